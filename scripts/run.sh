#!/usr/bin/env bash
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
JOBS="${KVR_JOBS:-$(nproc)}"

say() { printf '\033[1m==> %s\033[0m\n' "$*" >&2; }

# Installs the Debian packages of scripts/packages.txt that are missing.
ensure_packages() {
  local missing=()
  while read -r pkg; do
    [[ -z "$pkg" || "$pkg" == \#* ]] && continue
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done < "$ROOT/scripts/packages.txt"
  [[ ${#missing[@]} -eq 0 ]] && return 0
  local apt=(apt-get)
  if [[ $(id -u) -ne 0 ]]; then
    if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
      apt=(sudo apt-get)
    else
      echo "Missing packages. Install them with:" >&2
      echo "  sudo apt-get install -y ${missing[*]}" >&2
      exit 1
    fi
  fi
  say "Installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive "${apt[@]}" update -q
  DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y -q --no-install-recommends "${missing[@]}"
}

# configure_and_build DIR [cmake args...]
configure_and_build() {
  local dir="$1"; shift
  say "Building in $dir"
  # ccache, when present, shares objects between build trees and checkouts
  # (paths below the checkout are hashed relative to it).
  local launcher=()
  if command -v ccache >/dev/null; then
    export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=1
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S "$ROOT" -B "$dir" -G Ninja "${launcher[@]}" "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
}

# Runs a command inside a private network namespace with only loopback up, so
# that nothing it does can reach a real network. Falls back to the host
# network only when no namespace can be made (the programs use loopback
# addresses by default anyway) and says so.
in_private_network() {
  local inner="ip link set lo up && exec \"\$@\""
  if [[ $(id -u) -eq 0 ]] && unshare -n true 2>/dev/null; then
    unshare -n bash -c "$inner" bash "$@"
  elif unshare -rn true 2>/dev/null; then
    unshare -rn bash -c "$inner" bash "$@"
  else
    say "No private network namespace available here; running on the host's loopback only"
    "$@"
  fi
}

cmd_build() {
  ensure_packages
  configure_and_build "$ROOT/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVR_BUILD_TESTS=OFF
}

cmd_test() {
  ensure_packages
  local dir="$ROOT/build/asan"
  configure_and_build "$dir" -DCMAKE_BUILD_TYPE=Debug -DKVR_SANITIZE=ON -DKVR_WERROR=ON
  say "Running the tests in a private network namespace"
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:${ASAN_OPTIONS:-}"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
  export QT_QPA_PLATFORM=offscreen
  # shellcheck disable=SC2086
  in_private_network ctest --test-dir "$dir" --output-on-failure -j "$JOBS" --timeout 300 ${KVR_TEST_ARGS:-}
  # Then the Debian package and its checks: in CI always; elsewhere when the
  # packaging tools are there, not for a choice of tests (KVR_TEST_ARGS), and
  # not with KVR_SKIP_PACKAGE=1.
  if [[ "${CI:-}" == true ]] || { [[ -z "${KVR_TEST_ARGS:-}" && "${KVR_SKIP_PACKAGE:-0}" != 1 ]] && have_packaging_tools; }; then
    cmd_package
  else
    say "Skipping the Debian package and its checks (./run package makes and checks it)"
  fi
}

# The tools of the package build and of its checks.
have_packaging_tools() {
  local tool
  for tool in cpack dpkg-shlibdeps help2man rsvg-convert lintian mmdebstrap; do
    command -v "$tool" >/dev/null || return 1
  done
}

# The Debian package: a release build with Debian's build flags (hardening),
# installed to /usr by CPack's DEB generator, then checked by ctest in the
# package tree: the package files, lintian and the installation into a fresh
# Debian root (tests/packaging).
cmd_package() {
  ensure_packages
  local dir="$ROOT/build/package"
  if command -v dpkg-buildflags >/dev/null; then
    # Debug information and the build-path maps are left out: the programs
    # are stripped, and without the maps ccache shares objects between checkouts.
    export DEB_BUILD_MAINT_OPTIONS="hardening=+all reproducible=-fixfilepath,-fixdebugpath"
    export DEB_CFLAGS_MAINT_STRIP=-g DEB_CXXFLAGS_MAINT_STRIP=-g
    CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
    CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
    LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
    export CFLAGS CXXFLAGS LDFLAGS
  fi
  local started=$SECONDS
  configure_and_build "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DKVR_BUILD_TESTS=OFF -DKVR_BUILD_BENCH=OFF -DKVR_PACKAGE_CHECKS=ON
  say "Making the Debian package"
  (cd "$dir" && cpack -G DEB)
  say "Package built in $((SECONDS - started)) s: $(ls "$dir"/kvrwiz_*.deb)"
  started=$SECONDS
  say "Checking the package (lintian, installation into a fresh root)"
  ctest --test-dir "$dir" --output-on-failure --timeout 900
  say "Package checked in $((SECONDS - started)) s"
}

cmd_demo() {
  ensure_packages
  configure_and_build "$ROOT/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVR_BUILD_TESTS=OFF
  exec bash "$ROOT/scripts/demo.sh" "$ROOT/build/release" "$@"
}

# Builds the libFuzzer targets with clang and runs each for SECS seconds on
# its kept corpus (fuzz/corpus/<target>, read only) and a working corpus of
# its own (build/fuzz/corpus/<target>). Every target runs, whatever an earlier
# one found; each one's end is reported (runs, runs/s, edges, findings), the
# findings are kept in build/fuzz/findings/<target>/, and the exit status is
# non-zero when any target found something (or could not run).
# KVR_FUZZ_PARALLEL=N runs N targets at a time (one core each).
cmd_fuzz() {
  ensure_packages
  local secs="${1:-60}"
  local dir="$ROOT/build/fuzz"
  local parallel="${KVR_FUZZ_PARALLEL:-1}"
  CC=clang CXX=clang++ configure_and_build "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVR_BUILD_FUZZ=ON \
    -DKVR_BUILD_UI=OFF -DKVR_BUILD_TESTS=OFF -DKVR_BUILD_BENCH=OFF
  local targets=()
  for f in "$dir"/fuzz/fuzz_*; do
    [[ -f "$f" && -x "$f" ]] && targets+=("$(basename "$f")")
  done
  [[ ${#targets[@]} -gt 0 ]] || { say "No fuzz targets were built"; exit 1; }
  mkdir -p "$dir/logs"
  local running=0 name
  for name in "${targets[@]}"; do
    fuzz_one "$dir" "$name" "$secs" &
    running=$((running + 1))
    if [[ $running -ge $parallel ]]; then
      wait -n || true
      running=$((running - 1))
    fi
  done
  wait || true
  # The table of every target's end.
  local failed=0 line
  printf '\n%-24s %12s %10s %8s %9s  %s\n' target runs runs/s edges findings end >&2
  for name in "${targets[@]}"; do
    line=$(cat "$dir/logs/$name.end" 2>/dev/null || echo "$name - - - - did-not-run")
    # shellcheck disable=SC2086
    printf '%-24s %12s %10s %8s %9s  %s\n' $line >&2
    [[ "$line" == *" ok" ]] || failed=1
  done
  if [[ $failed -ne 0 ]]; then
    say "Some targets found something or did not run: see build/fuzz/findings/ and build/fuzz/logs/"
    exit 1
  fi
  say "Every target ran ${secs}s without a finding"
}

# fuzz_one DIR TARGET SECS: one target's run; its end goes to logs/TARGET.end
# as "TARGET RUNS RUNS/S EDGES FINDINGS END".
fuzz_one() {
  local dir="$1" name="$2" secs="$3"
  local seeds="$ROOT/fuzz/corpus/$name" work="$dir/corpus/$name" findings="$dir/findings/$name"
  local log="$dir/logs/$name.log" status=0
  mkdir -p "$work" "$findings/earlier"
  # Findings of an earlier run are kept apart; this run's are counted.
  find "$findings" -maxdepth 1 -type f -exec mv -t "$findings/earlier" {} +
  if [[ ! -d "$seeds" ]]; then
    echo "$name - - - - no-seed-corpus" >"$dir/logs/$name.end"
    return 1
  fi
  say "Fuzzing $name for ${secs}s"
  # -max_total_time ends the run; timeouts (10 s) and out-of-memory are findings too.
  "$dir/fuzz/$name" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$work" "$seeds" >"$log" 2>&1 || status=$?
  local runs rate edges found end
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  edges=$( (grep -o 'cov: [0-9]*' "$log" || true) | tail -1 | cut -d' ' -f2)
  found=$(find "$findings" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
          -o -name 'oom-*' \) | wc -l)
  if [[ $status -eq 0 && $found -eq 0 ]]; then end=ok
  elif [[ $found -gt 0 ]]; then end=finding
  else end="exit-$status"
  fi
  echo "$name ${runs:--} ${rate:--} ${edges:--} $found $end" >"$dir/logs/$name.end"
  say "$name: $end (runs ${runs:--}, ${rate:--}/s, ${edges:--} edges, $found findings; log build/fuzz/logs/$name.log)"
  [[ $end == ok ]]
}

cmd_bench() {
  ensure_packages
  configure_and_build "$ROOT/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVR_BUILD_TESTS=OFF
  for b in "$ROOT"/build/release/bench/bench_*; do
    [[ -f "$b" && -x "$b" ]] || continue
    say "$(basename "$b")"
    QT_QPA_PLATFORM=offscreen in_private_network "$b"
  done
}

case "${1:-}" in
  build) shift; cmd_build "$@" ;;
  test) shift; cmd_test "$@" ;;
  demo) shift; cmd_demo "$@" ;;
  fuzz) shift; cmd_fuzz "$@" ;;
  bench) shift; cmd_bench "$@" ;;
  package) shift; cmd_package "$@" ;;
  *) sed -n '2,20p' "$ROOT/run" | sed 's/^# \{0,1\}//'; exit 2 ;;
esac
