#!/usr/bin/env bash
# Renders every page and dialog of the wizard to PNG files.
#   scripts/screenshots.sh [BUILD_DIR] [OUTPUT_DIR]
# Builds kvrwiz_screenshots in BUILD_DIR (default build/screenshots-build, a
# release build with the tests, where the renderer lives) and runs it
# on the offscreen platform in a private network namespace, at normal and at
# double pixel density (OUTPUT_DIR/1x and OUTPUT_DIR/2x; default
# build/screenshots).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/screenshots-build}
out=${2:-build/screenshots}
if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKVR_BUILD_TESTS=ON -DKVR_BUILD_BENCH=OFF
fi
cmake --build "$build" --target kvrwiz_screenshots
tool=$(find "$build" -name kvrwiz_screenshots -type f -perm -u+x | head -n1)
run_isolated() {
  if [ "$(id -u)" = 0 ]; then unshare -n sh -c 'ip link set lo up; "$@"' sh "$@"
  else unshare -rn sh -c 'ip link set lo up; "$@"' sh "$@"; fi
}
export QT_QPA_PLATFORM=offscreen
run_isolated env QT_SCALE_FACTOR=1 "$tool" "$out/1x"
run_isolated env QT_SCALE_FACTOR=2 "$tool" "$out/2x"
echo "screenshots in $out"
