#!/usr/bin/env bash
# The virtual LAN of the tests, by hand: network namespaces joined by veth
# pairs and a bridge, nothing linked to a real interface. Needs root.
#
#   scripts/lab.sh up              build it (state in $KVR_LAB_DIR, default /tmp/kvrlab-UID)
#   scripts/lab.sh exec NS CMD...  run CMD in namespace NS (pc, switch, a, b, m, c)
#   scripts/lab.sh status          the namespaces and their addresses
#   scripts/lab.sh loss PERCENT [DELAY_MS] [NS]
#                                  drop PERCENT % of the UDP datagrams arriving in namespace NS
#                                  (default pc) at random, and delay the datagrams it sends by
#                                  DELAY_MS where the kernel has netem; "loss 0" removes both
#   scripts/lab.sh down            remove it
#
# The same layout as CStandardLab in tests/lab/lab_network.h:
#   pc: card1 198.51.100.1/25 -> switch (bridge br0) -> a: eth0 198.51.100.2/25, devices 198.51.100.16/28
#                                                     -> b: eth0 without address, devices 198.51.100.32/28
#                                                     -> m: eth0 198.51.100.3/25, devices 198.51.100.48/28
#                                                           and the foreign 198.51.100.192/26
#       card2 203.0.113.1/24  -> c: eth0 203.0.113.2/24, devices 203.0.113.16/28
# Example:
#   scripts/lab.sh up
#   scripts/lab.sh exec b build/release/programs/kvrsim/kvrsim --interface eth0 --allow-non-loopback \
#       --device mac=00:20:4A:11:00:04,answer=broadcast &
#   scripts/lab.sh exec pc build/release/programs/kvrctl/kvrctl discover
#   scripts/lab.sh down
set -euo pipefail
DIR="${KVR_LAB_DIR:-/tmp/kvrlab-$(id -u)}"
NAMESPACES=(pc switch a b m c)
# The process that holds a namespace shows this command line.
HOLDER=(kvrlab-holder infinity)

die() { echo "lab.sh: $*" >&2; exit 1; }

# The state folder must be this user's own, a real folder that no one else
# may write: its PID files decide what 'down' ends.
check_dir() {
  [[ -L "$DIR" ]] && die "$DIR is a symbolic link; refusing it"
  [[ -d "$DIR" ]] || die "no lab state in $DIR (is the lab up?)"
  local owner mode
  owner=$(stat -c %u "$DIR") mode=$(stat -c %a "$DIR")
  [[ "$owner" == "$(id -u)" ]] || die "$DIR belongs to another user (uid $owner); refusing it"
  (( (8#$mode & 8#022) == 0 )) || die "$DIR may be written by other users (mode $mode); refusing it"
}

# The PID in NS's file when that process is this user's holder of the lab
# (its command line checked); else says why and fails.
holder_pid() {
  local f="$DIR/$1.pid" pid cmdline
  [[ -f "$f" && ! -L "$f" ]] || { echo "lab.sh: no namespace '$1' (is the lab up?)" >&2; return 1; }
  pid=$(head -c 32 "$f")
  [[ "$pid" =~ ^[1-9][0-9]*$ ]] || { echo "lab.sh: $f does not hold a process number" >&2; return 1; }
  cmdline=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) || cmdline=""
  if [[ "$cmdline" != "${HOLDER[*]} " || "$(stat -c %u "/proc/$pid" 2>/dev/null)" != "$(id -u)" ]]; then
    echo "lab.sh: process $pid of $f is not the lab's namespace holder; leaving it alone" >&2
    return 1
  fi
  echo "$pid"
}
pid_of() { holder_pid "$1" || exit 1; }
in_ns() { local ns="$1" pid; shift; pid=$(pid_of "$ns"); nsenter --net="/proc/$pid/ns/net" -- "$@"; }

cmd_up() {
  [[ $(id -u) -eq 0 ]] || die "needs root (network namespaces)"
  [[ -e "$DIR" || -L "$DIR" ]] && die "$DIR exists: the lab is up already (scripts/lab.sh down first)"
  # A fresh private folder (mktemp -d: mode 0700, a name no one could plant),
  # then renamed to its place; rename(2) never follows a link there.
  local made
  made=$(mktemp -d "$DIR.XXXXXX")
  mv -T "$made" "$DIR" || { rmdir "$made"; die "cannot make $DIR"; }
  check_dir
  for ns in "${NAMESPACES[@]}"; do
    # A sleeping process holds each namespace; it ends with 'down'.
    setsid unshare -n bash -c "exec -a ${HOLDER[0]} sleep ${HOLDER[1]}" </dev/null >/dev/null 2>&1 &
    echo $! >"$DIR/$ns.pid"
  done
  for ns in "${NAMESPACES[@]}"; do
    for _ in $(seq 100); do
      holder_pid "$ns" >/dev/null 2>&1 &&
        [[ "$(readlink "/proc/$(pid_of "$ns")/ns/net")" != "$(readlink /proc/self/ns/net)" ]] && break
      sleep 0.05
    done
    in_ns "$ns" ip link set lo up
  done
  # veth pairs are made inside the namespaces, never in the caller's.
  in_ns pc ip link add card1 type veth peer name p0 netns "$(pid_of switch)"
  in_ns pc ip link add card2 type veth peer name eth0 netns "$(pid_of c)"
  for d in a b m; do
    in_ns switch ip link add "p$d" type veth peer name eth0 netns "$(pid_of $d)"
  done
  in_ns switch ip link add br0 type bridge
  for p in p0 pa pb pm; do in_ns switch ip link set "$p" master br0; in_ns switch ip link set "$p" up; done
  in_ns switch ip link set br0 up
  in_ns pc ip addr add 198.51.100.1/25 dev card1; in_ns pc ip link set card1 up
  in_ns pc ip addr add 203.0.113.1/24 dev card2; in_ns pc ip link set card2 up
  in_ns a ip addr add 198.51.100.2/25 dev eth0; in_ns a ip link set eth0 up
  in_ns a ip route add local 198.51.100.16/28 dev lo
  in_ns b ip link set eth0 up
  in_ns b ip route add local 198.51.100.32/28 dev lo
  in_ns b ip route add 198.51.100.0/25 dev eth0
  in_ns m ip addr add 198.51.100.3/25 dev eth0; in_ns m ip link set eth0 up
  in_ns m ip route add local 198.51.100.48/28 dev lo
  in_ns m ip route add local 198.51.100.192/26 dev lo
  in_ns c ip addr add 203.0.113.2/24 dev eth0; in_ns c ip link set eth0 up
  in_ns c ip route add local 203.0.113.16/28 dev lo
  echo "lab up (state in $DIR); scripts/lab.sh exec pc CMD... runs CMD on the wizard's side"
}

cmd_down() {
  [[ -e "$DIR" || -L "$DIR" ]] || { echo "lab is not up"; return 0; }
  check_dir
  local ns pid
  for ns in "${NAMESPACES[@]}"; do
    [[ -f "$DIR/$ns.pid" ]] || continue
    # Only the lab's own holders are ended (pid_of checks each one).
    pid=$(holder_pid "$ns") || continue
    kill "$pid" 2>/dev/null || true
  done
  rm -rf "$DIR"
  echo "lab down"
}

cmd_status() {
  check_dir
  for ns in "${NAMESPACES[@]}"; do
    echo "== $ns (pid $(pid_of "$ns"))"
    in_ns "$ns" ip -brief addr
  done
}

# Random UDP loss (nftables, a table "kvrloss" of its own) and optional delay
# (tc netem on every card of the namespace) inside one lab namespace.
cmd_loss() {
  local percent="${1:-}" delay="${2:-0}" ns="${3:-pc}"
  [[ "$percent" =~ ^[0-9]+$ && "$percent" -le 100 ]] || die "usage: lab.sh loss PERCENT [DELAY_MS] [NS] (PERCENT 0 to 100)"
  [[ "$delay" =~ ^[0-9]+$ ]] || die "DELAY_MS must be a whole number of milliseconds"
  pid_of "$ns" >/dev/null
  in_ns "$ns" nft delete table inet kvrloss 2>/dev/null || true
  if [[ "$percent" -gt 0 ]]; then
    in_ns "$ns" nft add table inet kvrloss
    in_ns "$ns" nft add chain inet kvrloss input '{ type filter hook input priority -10 ; policy accept ; }'
    in_ns "$ns" nft add rule inet kvrloss input meta l4proto udp numgen random mod 100 '<' "$percent" drop
  fi
  local dev
  for dev in $(in_ns "$ns" ip -o link show | awk -F': ' '{print $2}' | cut -d@ -f1 | grep -v '^lo$'); do
    in_ns "$ns" tc qdisc del dev "$dev" root 2>/dev/null || true
    if [[ "$delay" -gt 0 ]]; then
      in_ns "$ns" tc qdisc add dev "$dev" root netem delay "${delay}ms" 2>/dev/null ||
        echo "lab.sh: no netem here; no delay on $dev" >&2
    fi
  done
  echo "namespace $ns: ${percent} % of arriving UDP datagrams dropped, ${delay} ms delay on sending"
}

case "${1:-}" in
  up) cmd_up ;;
  down) cmd_down ;;
  status) cmd_status ;;
  loss) shift; check_dir; cmd_loss "$@" ;;
  exec) shift; [[ $# -ge 2 ]] || die "usage: lab.sh exec NS CMD..."; check_dir; ns="$1"; shift; in_ns "$ns" "$@" ;;
  *) sed -n '2,24p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
esac
