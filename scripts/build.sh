#!/usr/bin/env bash
# Configures and builds one preset (default: "default"). Warnings are errors in CI.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
werror=OFF
[ -n "${CI:-}" ] && werror=ON
cmake --preset "$preset" -DTALVO_WERROR=$werror >/dev/null
cmake --build --preset "$preset" -j"$(nproc)"
