#!/usr/bin/env bash
# Makes the Debian package file-vandrel from a built tree, with debhelper:
#   scripts/package.sh [--no-build] [BUILD_DIR [OUTPUT_DIR]]
# BUILD_DIR (default build, the tree that ./run.sh and ./test.sh build) is configured and built
# first when it holds no desktop program, and brought up to date otherwise (--no-build leaves
# it as it is). The package is installed from it as it is, so a tested tree is the tree that is
# shipped. The .deb files go to OUTPUT_DIR (default BUILD_DIR/deb); the last line printed is
# the package's path.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build_it=1
if [ "${1:-}" = "--no-build" ]; then build_it=0; shift; fi
build=$(realpath -m "${1:-build}")
out=$(realpath -m "${2:-$build/deb}")

if [ ! -x "$build/ui/file-vandrel" ]; then
  [ $build_it -eq 1 ] || { echo "package.sh: $build holds no built desktop program" >&2; exit 1; }
  BUILD_DIR=$build source scripts/setup.sh -DVANDREL_TESTS=OFF
elif [ $build_it -eq 1 ]; then
  cmake --build "$build" -j"$(nproc)"
fi
for tool in dpkg-buildpackage dh lintian; do
  command -v $tool >/dev/null || { echo "package.sh: $tool is missing: run scripts/setup.sh as root" >&2; exit 1; }
done

version=$("$build/vandrel" --version | awk '{print $2}')
maintainer=$(sed -n 's/^Maintainer: //p' debian/control)
# The changelog's date is the sources' last commit, so that the same sources make the same package.
date=$(git -C "$root" log -1 --format=%cD 2>/dev/null || date -R)

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
src=$stage/file-vandrel-$version
mkdir -p "$src"
cp -r debian "$src/"
cat >"$src/debian/changelog" <<EOF
file-vandrel ($version) unstable; urgency=medium

  * File Vandrel $version.

 -- $maintainer  $date
EOF

(cd "$src" && VANDREL_BUILD_DIR=$build dpkg-buildpackage -b --no-sign) >"$stage/build.log" 2>&1 || {
  cat "$stage/build.log" >&2
  echo "package.sh: dpkg-buildpackage failed" >&2
  exit 1
}
mkdir -p "$out"
arch=$(dpkg --print-architecture)
mv "$stage"/*.deb "$out/"
ls "$stage"/*.ddeb >/dev/null 2>&1 && mv "$stage"/*.ddeb "$out/"
echo "$out/file-vandrel_${version}_$arch.deb"
