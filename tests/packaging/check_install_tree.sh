#!/usr/bin/env bash
# Installs the build tree below a staging root (DESTDIR) and checks the
# layout: programs in the binary folder, the launcher's wizard beside it,
# data, desktop entry, metainfo, icons of the right sizes, manual pages,
# completion, firewall definitions; then runs the installed programs.
#   check_install_tree.sh BUILD_DIR PREFIX SYSCONFDIR APP_ID
set -uo pipefail
build=$1 prefix=$2 sysconfdir=$3 app_id=$4
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR="$root" cmake --install "$build" >/dev/null || { echo "FAIL: cmake --install"; exit 1; }
p="$root$prefix"
faults=0
fail() { echo "FAIL: $*"; faults=$((faults + 1)); }
need() { [[ -f $1 ]] || fail "missing ${1#"$root"}"; }

for program in kvrwiz kvrrunwiz kvrctl kvrsim kvrtty; do
  [[ -x $p/bin/$program ]] || fail "missing program bin/$program"
done
need "$p/share/kvrwiz/examples/demo.json"
need "$p/share/applications/$app_id.desktop"
need "$p/share/metainfo/$app_id.metainfo.xml"
need "$p/share/icons/hicolor/scalable/apps/kvrwiz.svg"
need "$p/share/doc/kvrwiz/copyright"
need "$p/lib/firewalld/services/kvrwiz-qlnx.xml"
need "$root$sysconfdir/ufw/applications.d/kvrwiz-qlnx"
need "$p/share/kvrwiz/examples/kvrtty.conf"
need "$p/lib/systemd/system/kvrtty@.service"
for program in kvrctl kvrsim kvrtty; do need "$p/share/bash-completion/completions/$program"; done
for program in kvrwiz kvrrunwiz kvrctl kvrsim kvrtty; do
  [[ -f $p/share/man/man1/$program.1.gz || -f $p/share/man/man1/$program.1 ]] || fail "missing manual page of $program"
done
# PNG: width and height are the big-endian words at bytes 16 and 20.
for size in 16 22 24 32 48 64 128 256; do
  png="$p/share/icons/hicolor/${size}x${size}/apps/kvrwiz.png"
  if [[ ! -f $png ]]; then fail "missing icon ${size}x${size}"; continue; fi
  read -r w h < <(od -An -tu1 -j16 -N8 "$png" | awk '{ print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }')
  [[ "$w $h" == "$size $size" ]] || fail "icon ${size}x${size} is ${w}x${h}"
done
# Nothing lands outside the prefix but the ufw profile.
while read -r file; do
  case $file in
    "$p"/* | "$root$sysconfdir"/ufw/*) ;;
    *) fail "installed outside the prefix: ${file#"$root"}" ;;
  esac
done < <(find "$root" -type f)

# The wizard hands over to a running instance found through the runtime
# folder: give it one of its own.
export XDG_RUNTIME_DIR="$root/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
# (The output is read whole: grep -q ending early would break the pipe.)
run_shows() {
  local wanted=$1 output; shift
  output=$("$@" 2>&1) || { fail "$*: exit code $?"; return; }
  grep -Eq -- "$wanted" <<<"$output" || fail "$* does not show '$wanted'"
}
run_shows '^  discover' "$p/bin/kvrctl" --help
run_shows '--devices' "$p/bin/kvrsim" --help
run_shows '--line' "$p/bin/kvrtty" --help
run_shows '^KVR Device Setup Wizard$' "$p/bin/kvrwiz" '/?'
run_shows '^KVR Device Setup Wizard$' "$p/bin/kvrrunwiz" '/?'

if ((faults)); then echo "$faults fault(s)"; exit 1; fi
echo "installed tree fine: $(find "$root" -type f | wc -l) files"
