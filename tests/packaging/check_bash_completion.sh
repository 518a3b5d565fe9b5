#!/usr/bin/env bash
# Drives the bash completion of kvrctl, kvrsim and kvrtty as bash does (COMP_WORDS,
# COMP_CWORD) against the built programs and compares the candidates.
#   check_bash_completion.sh COMPLETION_FILE KVRCTL_DIR KVRSIM_DIR KVRTTY_DIR
set -uo pipefail
completion=$1
export PATH="$2:$3:$4:$PATH"
# shellcheck source=/dev/null
source "$completion"
for program in kvrctl kvrsim kvrtty; do
  complete -p "$program" >/dev/null || { echo "FAIL: no completion registered for $program"; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/state" && touch "$work/line.json" "$work/line.csv"

faults=0
# complete WORD...: COMPREPLY for the last word, sorted, in $got.
complete_words() {
  COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMPREPLY=()
  "_$1"
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | xargs)
}
# expect "CANDIDATES" WORD...: exactly these candidates.
expect() {
  local wanted=$1; shift
  complete_words "$@"
  if [[ $got != "$wanted" ]]; then
    echo "FAIL: '$*': got '$got', wanted '$wanted'"; faults=$((faults + 1))
  else
    echo "ok: '$*' -> $got"
  fi
}
# expect_has "CANDIDATES" WORD...: at least these candidates (lists that
# grow with new subcommands and options).
expect_has() {
  local wanted=$1 word; shift
  complete_words "$@"
  for word in $wanted; do
    if [[ " $got " != *" $word "* ]]; then
      echo "FAIL: '$*': got '$got', lacks '$word'"; faults=$((faults + 1)); return
    fi
  done
  echo "ok: '$*' -> $got"
}

expect_has "apply dhcp discover exec find plan profile reboot results set-ip" kvrctl ""
expect "discover" kvrctl di
expect_has "--help --interface --json --port" kvrctl discover --
expect "--json" kvrctl discover --port 2362 --j
expect "--interface" kvrctl find 00:20:4A:00:00:01 --i
expect "--password --password-file --password-stdin" kvrctl reboot 00:20:4A:00:00:01 --password
expect "new show" kvrctl profile ""
expect "--ports --product" kvrctl profile new --p
expect "$work/line.json" kvrctl profile new --product X -o "$work/line.j"
expect "--csv" kvrctl results --devices "$work/line.csv" --c
expect "$work/line.csv" kvrctl results --devices "$work/line.c"
expect "--commands" kvrctl profile show --com
expect "$work/line.csv $work/line.json" kvrctl apply --profile "$work/line"
expect "$work/line.json" kvrctl plan --devices x.csv --profile "$work/line.j"
expect "" kvrctl exec --port ""
expect "--qlnx-port" kvrsim --qlnx
expect "--device --devices" kvrsim --generate 3 --devic
expect "$work/state" kvrsim --state-dir "$work/st"
expect "lo" kvrsim --interface l
expect "$work/state" kvrsim --serial-dir "$work/st"
expect "port-check" kvrctl port-
expect "--echo" kvrctl port-check 127.0.0.1 2104 --ec
expect "--line" kvrtty --li
expect "7E1 7N2 7O1" kvrtty --line 7

if ((faults)); then echo "$faults fault(s)"; exit 1; fi
echo "completion fine"
