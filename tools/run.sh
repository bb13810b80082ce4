#!/usr/bin/env bash
# Runs a scan: against the adapter when one is attached, otherwise against
# the built-in simulator.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "The scan front-ends (window and quelbrix-scan) are not built yet;"
echo "run tools/test.sh to build and test what exists."
