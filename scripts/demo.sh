#!/usr/bin/env bash
# Runs the wizard against simulated devices in a private network namespace.
#
# Usage: scripts/demo.sh BUILD_DIR [DEVICE_FILE]
#
# Inside a fresh network namespace (only loopback, nothing reaches a real
# network) it starts kvrsim with the example devices on 127.0.0.21 and up,
# lists them with `kvrctl discover`, and opens the wizard with discovery
# limited to 127.0.0.1. With a display (DISPLAY or WAYLAND_DISPLAY on a local
# socket) the wizard opens there; without one the main path is clicked through
# by a script (kvrwiz_tour) on a virtual X server for the device
# $KVR_DEMO_MAC (default the single-port one), with a picture of every page in
# BUILD_DIR/demo/tour/, and what the device received is printed. The demo
# ends with a byte through a port: the wizard saved port 1 as a TCP server, and
# a line typed into the port's instrument end (kvrsim --serial-dir) comes out
# of its TCP port.
set -euo pipefail
BUILD="$(cd "$1" && pwd)"; shift
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
DEVICES="${1:-$ROOT/programs/kvrsim/examples/demo.json}"

if [[ "${KVR_DEMO_IN_NETNS:-}" != 1 ]]; then
  export KVR_DEMO_IN_NETNS=1
  if [[ $(id -u) -eq 0 ]] && unshare -n true 2>/dev/null; then
    exec unshare -n bash "$0" "$BUILD" "$DEVICES"
  elif unshare -rn true 2>/dev/null; then
    exec unshare -rn bash "$0" "$BUILD" "$DEVICES"
  else
    echo "kvrwiz demo: cannot create a private network namespace (unshare -n / unshare -rn)." >&2
    echo "The demo would then share the host's network; it refuses to run that way." >&2
    exit 1
  fi
fi

ip link set lo up
WORK="$BUILD/demo"
mkdir -p "$WORK/state"
rm -f "$WORK"/state/*.json

cat > "$WORK/kvrwiz.conf" <<CONF
; Settings of the demo: discover on loopback only.
[qlnx]
interfaces = 127.0.0.1
CONF
export KVR_CONFIG="$WORK/kvrwiz.conf"
if [[ -z "${XDG_RUNTIME_DIR:-}" ]]; then
  export XDG_RUNTIME_DIR="$WORK/runtime"
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
fi

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

echo "==> Starting simulated devices from $DEVICES" >&2
rm -rf "$WORK/serial"
coproc SIM { exec "$BUILD/programs/kvrsim/kvrsim" --devices "$DEVICES" --interface 127.0.0.1 --http-port 80 \
  --state-dir "$WORK/state" --serial-dir "$WORK/serial" 2>"$WORK/kvrsim.log"; }
pids+=("$SIM_PID")
if ! read -r -t 20 line <&"${SIM[0]}" || [[ "$line" != ready ]]; then
  echo "kvrsim did not start; see $WORK/kvrsim.log:" >&2
  cat "$WORK/kvrsim.log" >&2
  exit 1
fi

echo "==> Devices answering on the private network (kvrctl discover):" >&2
"$BUILD/programs/kvrctl/kvrctl" discover --interface 127.0.0.1 || true

# The end of the path: a line typed into the instrument end of the saved
# device's serial port 1 comes out of the port's TCP server (2100 + 1).
byte_through_port() {
  local mac=$1 state="$WORK/state/${1//:/-}.json"
  [[ -f $state ]] || return 0
  python3 - "$state" "$WORK/serial/${mac//:/-}-1" <<'PY'
import json, os, select, socket, subprocess, sys
state = json.load(open(sys.argv[1]))
link = sys.argv[2]
port1 = next((p for p in state.get("ports", []) if p.get("port") == 1), {})
if port1.get("profiles", {}).get("profile") != "tcpsockets" or not os.path.exists(link):
    sys.exit(0)
host = state["network"]["ip"]
line = next((l for l in state.get("lines", []) if l["port"] == 1), {})
print("==> Serial port 1 is a TCP server at %d baud (the instrument end: %s, stty says '%s')" % (
    line.get("baud", 0), link, subprocess.run(["stty", "-F", link, "speed"], capture_output=True, text=True).stdout.strip()),
    file=sys.stderr)
sock = socket.create_connection((host, 2101), timeout=10)
fd = os.open(link, os.O_RDWR | os.O_NOCTTY)
text = b"Hello from the instrument on serial port 1\r\n"
got = b""
for _ in range(20):  # until the device has taken the connection
    os.write(fd, text)
    if select.select([sock], [], [], 0.5)[0]:
        while not got.endswith(b"\n"):
            got += sock.recv(200)
        break
print("typed into the instrument end:  %r" % text)
print("came out of TCP %s:2101:   %r" % (host, got))
sys.exit(0 if got == text else 1)
PY
}

display_usable() {
  [[ -n "${WAYLAND_DISPLAY:-}" ]] && return 0
  [[ "${DISPLAY:-}" =~ ^:([0-9]+) ]] && [[ -S "/tmp/.X11-unix/X${BASH_REMATCH[1]}" ]]
}

if display_usable; then
  echo "==> Opening the wizard (the simulated devices stop when it closes)" >&2
  "$BUILD/programs/kvrwiz/kvrwiz" "$@" || true
else
  # No display: a scripted run of the main path on a virtual X server, as a
  # user would click it, with a picture of every page.
  MAC="${KVR_DEMO_MAC:-00:20:4A:00:00:01}"
  echo "==> No local display: the wizard's main path for $MAC, scripted, on a virtual X server" >&2
  Xvfb :87 -screen 0 1280x900x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
  pids+=("$!")
  for _ in $(seq 50); do [[ -S /tmp/.X11-unix/X87 ]] && break; sleep 0.1; done
  rm -rf "$WORK/tour"
  set +e
  DISPLAY=:87 "$BUILD/programs/kvrwiz/kvrwiz_tour" "$WORK/tour" "$MAC" >"$WORK/tour.log" 2>&1
  tour=$?
  set -e
  sed -n '/\.png$/!p' "$WORK/tour.log"
  echo "==> Pictures of every page: $WORK/tour/" >&2
  state="$WORK/state/${MAC//:/-}.json"
  if [[ -f "$state" ]]; then
    echo "==> What the device received ($state):" >&2
    python3 - "$state" <<'PY' || true
import json, sys
for c in json.load(open(sys.argv[1])).get("commands", []):
    print(f'{c.get("channel")}: {c.get("text")}')
PY
  fi
  if ((tour == 0)); then byte_through_port "$MAC" || tour=1; fi
  echo "==> Device states written by kvrsim: $WORK/state/" >&2
  exit "$tour"
fi
echo "==> Device states written by kvrsim: $WORK/state/" >&2
