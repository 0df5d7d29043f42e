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
display_file=$(mktemp)
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -f "$display_file"
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 200); do grep -q . "$display_file" && break; sleep 0.1; done
  export DISPLAY=":$(head -n1 "$display_file")"
fi

ctest --preset "$preset" -j"$(nproc)" --timeout 300 "$@"
