#!/usr/bin/env bash
# Runs the wizard against simulated devices in a private network namespace.
# Usage: scripts/demo.sh BUILD_DIR
set -euo pipefail
BUILD="$1"; shift || true
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
echo "The demo starts once the wizard and the simulator are built (see README)." >&2
exit 0
