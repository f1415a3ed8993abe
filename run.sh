#!/usr/bin/env bash
# Builds File Vandrel and lists the erased files of the demo volume, or of the sources given:
#   ./run.sh                      the bundled demo volume
#   ./run.sh IMAGE|DEVICE[@N]...  your own images, devices or partitions
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh -DVANDREL_TESTS=OFF
sources=("$@")
[ ${#sources[@]} -gt 0 ] || sources=(examples/demo.img)
build/vandrel drives --no-devices "${sources[@]}"
for s in "${sources[@]}"; do
  echo
  echo "Erased files on $s:"
  build/vandrel scan --no-devices "$s"
done
