#!/usr/bin/env bash
# Installs the Debian package into a fresh minimal Debian root (mmdebstrap,
# variant minbase, the suite and mirror this machine's apt uses; apt pulls
# in the package's dependencies) and runs the installed programs there
# (installed_checks.sh), inside a network namespace of their own.
#   check_install_root.sh DEB CACHE_DIR
# CACHE_DIR keeps the packages of the last run, so that the next one
# downloads only what changed. As root mmdebstrap
# works in root mode; otherwise in unshare mode (needs subordinate ids in
# /etc/subuid and /etc/subgid). KVR_INSTALL_SUITE, KVR_INSTALL_MIRROR and
# KVR_INSTALL_MODE override the choices.
set -euo pipefail
deb=$(realpath "$1")
cache=$(mkdir -p "$2/archives" && realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)

# shellcheck source=/dev/null
. /etc/os-release
suite=${KVR_INSTALL_SUITE:-${VERSION_CODENAME:-bookworm}}
mirror=${KVR_INSTALL_MIRROR:-$(apt-get indextargets --no-release-info --format '$(REPO_URI) $(RELEASE)' \
  'Created-By: Packages' 2>/dev/null | awk -v suite="$suite" '$2 == suite && !found { print $1; found = 1 }')}
mirror=${mirror:-http://deb.debian.org/debian}
mode=${KVR_INSTALL_MODE:-$([[ $(id -u) -eq 0 ]] && echo root || echo unshare)}
if [[ $mode == unshare ]]; then
  user=$(id -un) uid=$(id -u)
  if ! grep -Eq "^($user|$uid):" /etc/subuid 2>/dev/null || ! grep -Eq "^($user|$uid):" /etc/subgid 2>/dev/null ||
      ! command -v newuidmap >/dev/null || ! unshare --user true 2>/dev/null; then
    echo "skipped: without root, mmdebstrap's unshare mode needs user namespaces, newuidmap (package uidmap)" \
      "and subordinate ids of $user in /etc/subuid and /etc/subgid"
    exit 77
  fi
fi
echo "installing $(basename "$deb") into a fresh $suite root from $mirror ($mode mode)"

started=$SECONDS
# The root gets only minbase, the package and what it depends on, plus man
# and bash-completion to read the manual pages and load the completion.
mmdebstrap --variant=minbase --mode="$mode" --quiet \
  --include="$deb" --include=man-db,bash-completion \
  --hook-dir=/usr/share/mmdebstrap/hooks/file-mirror-automount \
  --skip=essential/unlink \
  --setup-hook='mkdir -p "$1"/var/cache/apt/archives' \
  --setup-hook="sync-in '$cache/archives' /var/cache/apt/archives" \
  --customize-hook="find '$cache/archives' -maxdepth 1 -name '*.deb' -delete" \
  --customize-hook="sync-out /var/cache/apt/archives '$cache/archives'" \
  --customize-hook="copy-in '$here/installed_checks.sh' /tmp" \
  --customize-hook='unshare --net chroot "$1" /bin/sh /tmp/installed_checks.sh' \
  "$suite" /dev/null "$mirror"
echo "fresh root made, package installed and checked in $((SECONDS - started)) s"
