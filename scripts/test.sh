#!/usr/bin/env bash
# Sets up the machine, builds, and runs the tests of one preset.
#   scripts/test.sh [preset] [ctest arguments...]   e.g. scripts/test.sh asan -L unit
set -euo pipefail
cd "$(dirname "$0")/.."
preset=default
if [ $# -gt 0 ] && [[ "$1" != -* ]]; then preset=$1; shift; fi
scripts/setup.sh
scripts/build.sh "$preset"

# Tests that need a display start their own Xvfb; this one serves any that just use $DISPLAY.
xvfb_pid=
cleanup() { if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi; }
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  exec 3< <(Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null & echo "pid $!")
  read -r _ xvfb_pid <&3
  read -r display_number <&3
  export DISPLAY=":$display_number"
fi

ctest --preset "$preset" -j"$(nproc)" --timeout 300 "$@"
