#!/usr/bin/env bash
# Goes through the wizard's main path with kvrwiz_tour on a virtual X server,
# pausing on every page, while scripts/atspi_dump.py reads the accessibility
# tree over the real AT-SPI bus and lists, per page, the interactive objects
# and any without a name. Then two more tours: "Apply to More Devices" after
# the save (three more devices of the kind, one without an address), and the
# discovery page with nothing answering and its "Details..." window. Needs
# at-spi2-core and python3-pyatspi (Debian).
#   scripts/atspi_check.sh [BUILD_DIR]      (default build/release)
# Runs in a private network namespace with its own session bus.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$(cd "${1:-$ROOT/build/release}" && pwd)"
if [[ "${KVR_ATSPI_INNER:-}" != 1 ]]; then
  export KVR_ATSPI_INNER=1
  if [[ $(id -u) -eq 0 ]]; then exec unshare -n dbus-run-session -- bash "$0" "$BUILD"
  else exec unshare -rn dbus-run-session -- bash "$0" "$BUILD"; fi
fi
ip link set lo up
WORK="$(mktemp -d)"
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$WORK"' EXIT
printf '[qlnx]\ninterfaces = 127.0.0.1\n' >"$WORK/kvrwiz.conf"
export KVR_CONFIG="$WORK/kvrwiz.conf" XDG_RUNTIME_DIR="$WORK/runtime" XDG_STATE_HOME="$WORK/xdg-state"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
Xvfb :89 -screen 0 1280x900x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
for _ in $(seq 50); do [[ -S /tmp/.X11-unix/X89 ]] && break; sleep 0.1; done
export DISPLAY=:89 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$WORK/bus.log" 2>&1 &
sleep 1
# The demo's devices and three more of the saved device's kind.
/usr/bin/python3 - "$ROOT/programs/kvrsim/examples/demo.json" "$WORK/more.json" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
solo = next(d for d in doc["devices"] if d["mac"] == "00:20:4A:00:00:01")
for n, ip in ((0x31, "127.0.0.31"), (0x32, ""), (0x33, "127.0.0.33")):
    d = dict(solo, mac="00:20:4A:00:01:%02X" % n)
    if ip: d["ip"] = ip
    else: d.pop("ip", None)
    doc["devices"].append(d)
json.dump(doc, open(sys.argv[2], "w"))
PY
status=0
# tour NAME KVRSIM_DEVICES TOUR_ARGS...: one tour with the reader beside it.
tour() {
  local name=$1 devices=$2; shift 2
  local sim=""
  if [[ -n "$devices" ]]; then
    "$BUILD/programs/kvrsim/kvrsim" --devices "$devices" --interface 127.0.0.1 --http-port 80 \
      --state-dir "$WORK/state-$name" >"$WORK/kvrsim-$name.log" 2>&1 &
    sim=$!
    sleep 1
  fi
  echo "=== tour: $name"
  KVR_TOUR_PAUSE_MS=2500 "$BUILD/programs/kvrwiz/kvrwiz_tour" "$WORK/tour-$name" "$@" >"$WORK/tour-$name.log" 2>&1 &
  local pid=$!
  /usr/bin/python3 "$ROOT/scripts/atspi_dump.py" 120 || status=1
  if wait "$pid"; then grep -v '\.png$' "$WORK/tour-$name.log" | sed 's/^/   tour: /' || true
  else echo "tour $name failed:"; cat "$WORK/tour-$name.log"; status=1; fi
  [[ -z "$sim" ]] || { kill "$sim"; wait "$sim" 2>/dev/null || true; }
}
tour main "$ROOT/programs/kvrsim/examples/demo.json" "${KVR_DEMO_MAC:-00:20:4A:00:00:01}"
tour more "$WORK/more.json" 00:20:4A:00:00:01 --more
tour nothing "" --nothing-answers
exit $status
