#!/usr/bin/env bash
# Goes through the wizard's main path with kvrwiz_tour on a virtual X server,
# pausing on every page, while scripts/atspi_dump.py reads the accessibility
# tree over the real AT-SPI bus and lists, per page, the interactive objects
# and any without a name. Needs at-spi2-core and python3-pyatspi (Debian).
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
"$BUILD/simulator/kvrsim" --devices "$ROOT/simulator/examples/demo.json" --interface 127.0.0.1 --http-port 80 \
  >"$WORK/kvrsim.log" 2>&1 &
printf '[qlnx]\ninterfaces = 127.0.0.1\n' >"$WORK/kvrwiz.conf"
export KVR_CONFIG="$WORK/kvrwiz.conf" XDG_RUNTIME_DIR="$WORK/runtime"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
Xvfb :89 -screen 0 1280x900x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
for _ in $(seq 50); do [[ -S /tmp/.X11-unix/X89 ]] && break; sleep 0.1; done
export DISPLAY=:89 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$WORK/bus.log" 2>&1 &
sleep 1
KVR_TOUR_PAUSE_MS=2500 "$BUILD/shell/kvrwiz_tour" "$WORK/tour" "${KVR_DEMO_MAC:-00:20:4A:00:00:01}" \
  >"$WORK/tour.log" 2>&1 &
/usr/bin/python3 "$ROOT/scripts/atspi_dump.py" 40
