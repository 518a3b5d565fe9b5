#!/bin/sh
# Runs inside a fresh Debian root where the kvrwiz package was just
# installed: the programs run from /usr/bin, the launcher starts the
# installed wizard from its own folder, and the files of the desktop, the
# manual pages, the completion and the firewalls are where their tools look.
set -eu
fail() { echo "FAIL: $*" >&2; exit 1; }
out=/tmp/kvrwiz-check.out
# The wizard hands over to a running instance found through the runtime
# folder: this root's own.
export XDG_RUNTIME_DIR=/tmp/runtime HOME=/root
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

for program in kvrwiz kvrrunwiz kvrctl kvrsim; do
  [ "$(command -v "$program")" = "/usr/bin/$program" ] || fail "$program is not /usr/bin/$program"
done
kvrctl --help > "$out" || fail "kvrctl --help"
grep -q '^  discover' "$out" || fail "kvrctl --help lists no discover: $(cat "$out")"
kvrwiz '/?' > "$out" || fail "kvrwiz /?"
grep -qx 'KVR Device Setup Wizard' "$out" || fail "kvrwiz /? shows no banner: $(cat "$out")"
kvrsim --help > "$out" || fail "kvrsim --help"
grep -q -- '--devices' "$out" || fail "kvrsim --help lists no --devices"
echo "kvrctl --help, kvrwiz /?, kvrsim --help: fine"

for page in kvrwiz kvrrunwiz kvrctl kvrsim; do
  MANWIDTH=80 man -P cat "$page" > "$out" 2>&1 || fail "man $page: $(cat "$out")"
  grep -q "^NAME" "$out" || fail "man $page shows no NAME section"
done
echo "man pages: fine"

bash -c '. /usr/share/bash-completion/bash_completion
  for p in kvrctl kvrsim; do _completion_loader "$p"; [[ $(complete -p "$p") == *"_$p"* ]] || exit 1; done' \
  || fail "bash-completion does not load the completion of kvrctl and kvrsim"
echo "bash completion: fine"

for file in /usr/share/applications/example.kvr.kvrwiz.desktop /usr/share/metainfo/example.kvr.kvrwiz.metainfo.xml \
    /usr/share/icons/hicolor/scalable/apps/kvrwiz.svg /usr/share/icons/hicolor/48x48/apps/kvrwiz.png \
    /usr/lib/firewalld/services/kvrwiz-qlnx.xml /etc/ufw/applications.d/kvrwiz-qlnx \
    /usr/share/kvrwiz/examples/demo.json /usr/share/doc/kvrwiz/copyright; do
  [ -f "$file" ] || fail "missing $file"
done
dpkg-query -W -f '${Conffiles}\n' kvrwiz > "$out"
grep -q ' /etc/ufw/applications.d/kvrwiz-qlnx ' "$out" || fail "the ufw profile is no conffile"
echo "desktop, icon, firewall and data files: fine"

# The launcher of the menu entry finds the wizard beside itself (PATH names
# no folder with it) and the wizard comes up (offscreen: no display here).
mkdir -p /tmp/home
env -i HOME=/tmp/home XDG_RUNTIME_DIR=/tmp/runtime PATH=/nonexistent QT_QPA_PLATFORM=offscreen \
  /usr/bin/kvrrunwiz /debug > /tmp/kvrrunwiz.log 2>&1 &
launcher=$!
wizard=
tries=0
while [ -z "$wizard" ] && [ $tries -lt 200 ] && kill -0 "$launcher" 2>/dev/null; do
  for dir in /proc/[0-9]*; do
    [ "$(readlink "$dir/exe" 2>/dev/null)" = /usr/bin/kvrwiz ] || continue
    [ "$(cut -d' ' -f4 "$dir/stat" 2>/dev/null)" = "$launcher" ] && wizard=${dir#/proc/}
  done
  [ -n "$wizard" ] || { sleep 0.1; tries=$((tries + 1)); }
done
[ -n "$wizard" ] || fail "kvrrunwiz did not start /usr/bin/kvrwiz: $(cat /tmp/kvrrunwiz.log)"
sleep 2
kill -0 "$wizard" 2>/dev/null || fail "the wizard ended at once: $(cat /tmp/kvrrunwiz.log)"
kill "$wizard"
wait "$launcher" || fail "kvrrunwiz ended with a failure"
echo "kvrrunwiz started /usr/bin/kvrwiz, which came up: fine"
echo "installed package: fine"
