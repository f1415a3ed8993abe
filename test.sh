#!/usr/bin/env bash
# Builds File Vandrel with its tests and runs the whole suite.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh -DVANDREL_TESTS=ON
ctest --test-dir build --output-on-failure -j"$(nproc)"
