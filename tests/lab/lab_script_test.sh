#!/usr/bin/env bash
# scripts/lab.sh against another local user (uid 65534): a state folder that
# is theirs, that others may write or that is a link is refused, and 'down'
# ends only the lab's own namespace holders, never a process a PID file
# merely names. Then the lab itself: 'up' makes a private folder, 'down'
# ends its holders. Needs root (setpriv, network namespaces); else skipped.
set -uo pipefail
LAB="$1"
if [[ $(id -u) -ne 0 ]] || ! command -v setpriv >/dev/null; then
  echo "needs root and setpriv"; exit 77
fi
work=$(mktemp -d)
chmod 1777 "$work"  # shared like /tmp
victim_pid=""
cleanup() {
  [[ -n "$victim_pid" ]] && kill "$victim_pid" 2>/dev/null
  KVR_LAB_DIR="$work/lab" bash "$LAB" down >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }
as_other() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }

sleep 600 &
victim_pid=$!

# Folders the lab must refuse: down exits non-zero, says why, ends nothing.
as_other mkdir -m 0700 "$work/theirs"
as_other sh -c "echo $victim_pid >'$work/theirs/pc.pid'"
mkdir -m 0777 "$work/open" && echo "$victim_pid" >"$work/open/pc.pid"
mkdir -m 0700 "$work/target" && echo "$victim_pid" >"$work/target/pc.pid"
as_other ln -s "$work/target" "$work/link"
for case in "theirs:belongs to another user (uid 65534)" "open:may be written by other users" \
            "link:is a symbolic link"; do
  name=${case%%:*} why=${case#*:}
  if out=$(KVR_LAB_DIR="$work/$name" bash "$LAB" down 2>&1); then
    fail "$name: down accepted the folder: $out"
  fi
  grep -qF "$why" <<<"$out" || fail "$name: no '$why' in: $out"
  kill -0 "$victim_pid" 2>/dev/null || fail "$name: the named process was killed"
  [[ -e "$work/$name" ]] || fail "$name: the folder was removed"
done

# A folder of our own whose PID files name other processes: down removes it,
# ends none of them and says so.
mkdir -m 0700 "$work/own"
echo "$victim_pid" >"$work/own/pc.pid"
echo "not a number" >"$work/own/a.pid"
out=$(KVR_LAB_DIR="$work/own" bash "$LAB" down 2>&1) || fail "own folder: down failed: $out"
grep -qF "process $victim_pid of $work/own/pc.pid is not the lab's namespace holder" <<<"$out" || fail "own folder: $out"
grep -qF "does not hold a process number" <<<"$out" || fail "own folder: $out"
kill -0 "$victim_pid" 2>/dev/null || fail "own folder: the named process was killed"
[[ ! -e "$work/own" ]] || fail "own folder: not removed"

# The lab itself: a private state folder, holders ended by down.
if unshare -n true 2>/dev/null; then
  out=$(KVR_LAB_DIR="$work/lab" bash "$LAB" up 2>&1) || fail "up: $out"
  [[ "$(stat -c '%a %u' "$work/lab")" == "700 0" ]] || fail "up: state folder is $(stat -c '%a %u' "$work/lab")"
  holders=$(cat "$work/lab"/*.pid)
  [[ $(wc -w <<<"$holders") -eq 6 ]] || fail "up: holders: $holders"
  out=$(KVR_LAB_DIR="$work/lab" bash "$LAB" down 2>&1) || fail "down: $out"
  for pid in $holders; do
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill -0 "$pid" 2>/dev/null && fail "down: holder $pid still runs"
  done
fi
[[ $status -eq 0 ]] && echo "lab.sh checks passed"
exit $status
