#!/usr/bin/env bash
# Starts the desktop program under Xvfb on the demo volume and writes three pictures of its
# main window to docs/screenshots/: idle, scanning (the bird in flight) and after the scan, one of
# each dialog, one of the main window after a batch recovery with failed rows, one after a scan
# with Some Files in force, and one of the main window in German after the scan.
# Needs xvfb, xdotool and imagemagick.
set -euo pipefail
cd "$(dirname "$0")/.."
need=()
command -v xvfb-run >/dev/null || need+=(xvfb)
command -v xdotool >/dev/null || need+=(xdotool)
command -v import >/dev/null || need+=(imagemagick)
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then echo "Missing packages. Install them with: sudo apt-get install -y ${need[*]}" >&2; exit 1; fi
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi
[ -x build/ui/file-vandrel ] && [ -x build/bench/hpfs_make_image ] || ./run.sh --cli >/dev/null
out=docs/screenshots
mkdir -p "$out"
config=$(mktemp -d)
trap 'rm -rf "$config"' EXIT
# A large HPFS volume keeps the scan running long enough to see the bird fly.
big="$config/big.img"
build/bench/hpfs_make_image "$big" 4000 60 >/dev/null

shoot() {  # image, then the pictures to take: idle scanning done
  XDG_CONFIG_HOME="$config" xvfb-run -a -s '-screen 0 1024x700x24' bash -c '
    build/ui/file-vandrel --no-devices "$1" -n & pid=$!
    for i in $(seq 50); do xdotool search --name "File Vandrel" >/dev/null 2>&1 && break; sleep 0.2; done
    sleep 1
    win=$(xdotool search --name "File Vandrel - (Recover|Gel)" | head -1)
    xdotool windowmove "$win" 0 0; xdotool windowfocus --sync "$win" 2>/dev/null || true; sleep 0.5
    shift
    for what in "$@"; do
      case $what in
        idle) import -window "$win" "'"$out"'/main-idle.png" ;;
        scanning) xdotool key F5; sleep 0.5; import -window "$win" "'"$out"'/main-scanning.png" ;;
        done) xdotool key F5; sleep 3; import -window "$win" "'"$out"'/main-scanned.png" ;;
        german) xdotool key F5; sleep 3; import -window "$win" "'"$out"'/main-german.png" ;;
      esac
    done
    kill $pid' _ "$@"
}
shoot examples/demo.img idle done
shoot "$big" scanning
LANG=de_DE.UTF-8 LANGUAGE=de shoot examples/demo.img german
# Every dialog as it opens, drawn by the dialogs themselves.
XDG_CONFIG_HOME="$config" xvfb-run -a -s '-screen 0 1024x700x24' build/dialogs/dialog_screenshots examples/demo.img "$out"
ls -l "$out"
