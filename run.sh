#!/usr/bin/env bash
# Builds File Vandrel. With a display it opens the desktop program on the demo volume (or on
# the sources given); without one, or with --cli, it lists the erased files instead:
#   ./run.sh                      the bundled demo volume
#   ./run.sh IMAGE|DEVICE[@N]...  your own images, devices or partitions
#   ./run.sh --cli [SOURCE...]    the command-line listing even where a display exists
set -euo pipefail
cd "$(dirname "$0")"
cli=0
if [ "${1:-}" = "--cli" ]; then cli=1; shift; fi
source scripts/setup.sh -DVANDREL_TESTS=OFF
sources=("$@")
[ ${#sources[@]} -gt 0 ] || sources=(examples/demo.img)
if [ $cli -eq 0 ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; } && [ -x build/ui/file-vandrel ]; then
  exec build/ui/file-vandrel --no-devices "${sources[@]}"
fi
build/vandrel drives --no-devices "${sources[@]}"
for s in "${sources[@]}"; do
  echo
  echo "Erased files on $s:"
  build/vandrel scan --no-devices "$s"
done
