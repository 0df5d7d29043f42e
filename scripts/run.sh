#!/usr/bin/env bash
# Sets up the machine, builds, and starts the programs that exist so far.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh default
echo "Built. talvo-server and talvo-client are not part of the build yet; see README.md for what exists."
