#!/usr/bin/env bash
# scripts/stress.sh [ROUNDS] [LABELS] [BUILD]: runs the tests of LABELS (a
# ctest label expression, default "lab|ui"; "re:EXPR" selects by name with
# ctest -R instead) ROUNDS times in a row (default
# 10) in a private network namespace, with `stress-ng --cpu 2` loading both
# cores beside them, and prints a table: test, failures in ROUNDS. A test
# that fails even once on a busy machine is a fault to fix at its cause.
set -euo pipefail
rounds=${1:-10}
labels=${2:-lab|ui}
build=${3:-build/asan}
cd "$(dirname "$0")/.."
command -v stress-ng >/dev/null || { echo "stress-ng is not installed (apt-get install stress-ng)" >&2; exit 2; }
out=$(mktemp -d)
stress-ng --cpu 2 --quiet &
load=$!
trap 'kill $load 2>/dev/null; wait $load 2>/dev/null || true' EXIT
export QT_QPA_PLATFORM=offscreen ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:${ASAN_OPTIONS:-}"
select=(-L "$labels")
[[ "$labels" == re:* ]] && select=(-R "${labels#re:}")
for i in $(seq 1 "$rounds"); do
  start=$(date +%s)
  unshare -n bash -c 'ip link set lo up && exec "$@"' bash \
    ctest --test-dir "$build" "${select[@]}" -j 2 --timeout 600 --output-on-failure >"$out/round-$i.log" 2>&1 || true
  failed=$(grep -E '^\s+[0-9]+ - .* \((Failed|Timeout|SEGFAULT|Subprocess aborted|Exception)' "$out/round-$i.log" |
           sed -E 's/^\s+[0-9]+ - (.*) \(.*$/\1/' || true)
  echo "round $i: $(( $(date +%s) - start )) s, $(grep -oE '[0-9]+ tests failed out of [0-9]+|100% tests passed, 0 tests failed out of [0-9]+' "$out/round-$i.log" | tail -1)"
  [ -n "$failed" ] && printf '%s\n' "$failed" >>"$out/failures"
done
echo
echo "| test | failures in $rounds |"
echo "|---|---|"
all=$(grep -hoE 'Test +#[0-9]+: [^ ]+' "$out"/round-*.log | awk '{print $3}' | sort -u)
for t in $all; do
  n=$(grep -cxF "$t" "$out/failures" 2>/dev/null || true)
  echo "| $t | ${n:-0} |"
done
echo
echo "logs: $out"
