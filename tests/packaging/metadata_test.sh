#!/usr/bin/env bash
# The desktop file passes desktop-file-validate and the AppStream metadata appstreamcli
# validate, both without an error or a warning (hints and infos are allowed):
#   metadata_test.sh DESKTOP_FILE METAINFO_FILE
set -uo pipefail
desktop=$1 metainfo=$2
failures=0
out=$(desktop-file-validate "$desktop" 2>&1) || { echo "desktop-file-validate failed: $out"; failures=$((failures + 1)); }
if grep -Ei 'error|warning' <<<"$out"; then failures=$((failures + 1)); fi
grep -q '^Keywords=.' "$desktop" || { echo "the desktop file has no Keywords"; failures=$((failures + 1)); }
out=$(appstreamcli validate --no-net --no-color "$metainfo" 2>&1) || { echo "appstreamcli validate failed"; failures=$((failures + 1)); }
echo "$out"
if grep -E '^[EW]:' <<<"$out" >/dev/null; then echo "appstreamcli reports errors or warnings"; failures=$((failures + 1)); fi
exit $((failures > 0))
