#!/usr/bin/env bash
# Builds File Vandrel with its tests and runs the whole suite.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh -DVANDREL_TESTS=ON -DVANDREL_WERROR=ON
ctest --test-dir build --output-on-failure -j"$(nproc)"

# Once more under AddressSanitizer and UndefinedBehaviorSanitizer.
BUILD_DIR=build-asan
source scripts/setup.sh -DVANDREL_TESTS=ON -DVANDREL_WERROR=ON -DVANDREL_SANITIZE=ON -DVANDREL_DESKTOP=OFF
ctest --test-dir build-asan --output-on-failure -j"$(nproc)"
