#!/usr/bin/env bash
# Makes the Debian package from this build with scripts/package.sh, checks it with lintian,
# unpacks it into a scratch root with dpkg -x and runs vandrel --version from there:
#   package_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source_dir=$1 build=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
start=$(date +%s%N)
# The debug symbols' package takes as long again to compress and is not looked at here.
deb=$(DEB_BUILD_OPTIONS=noautodbgsym "$source_dir/scripts/package.sh" --no-build "$build" "$work/out" | tail -1)
[ -f "$deb" ] || { echo "FAIL: scripts/package.sh made no package"; exit 1; }
echo "package built in $((($(date +%s%N) - start) / 1000000)) ms: $(basename "$deb")"

# lintian: no error and no warning; the informational tags left are the ones the README names.
tags=$(lintian --display-info "$deb" 2>&1)
echo "$tags"
grep -E '^[EW]: ' <<<"$tags" && fail "lintian reports errors or warnings"
for tag in $(sed -n 's/^I: [^ ]*: \([a-z0-9-]*\).*/\1/p' <<<"$tags" | sort -u); do
    grep -q "\`$tag\`" "$source_dir/README.md" || fail "the README does not name lintian's informational tag $tag"
done

# The package's dependencies come from dpkg-shlibdeps.
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libqt6core6 libqt6widgets6 libblkid1; do
    grep -q "$lib (>= " <<<"$depends" || fail "Depends lacks $lib: $depends"
done
# The libraries opened on first use, which dpkg-shlibdeps does not see, are named in debian/control.
for lib in libvhdi1 libvmdk1 libqcow1 libewf2 libsmraw1 libnbd0 libsystemd0; do
    grep -qE "(^|, )$lib(,|$| )" <<<"$depends" || fail "Depends lacks $lib: $depends"
done

root=$work/root
dpkg -x "$deb" "$root"
version=$("$root/usr/bin/vandrel" --version) || fail "vandrel --version from the package failed"
[ "$version" = "$("$build/vandrel" --version)" ] || fail "the package's vandrel says '$version'"
[[ $version =~ ^vandrel\ [0-9]+(\.[0-9]+)+$ ]] || fail "vandrel --version says '$version'"
"$root/usr/bin/file-vandrel" --version | grep -qx "file-vandrel ${version#vandrel }" || fail "file-vandrel --version"

completions=$(pkg-config --variable=completionsdir bash-completion)
for f in usr/share/man/man1/vandrel.1.gz usr/share/man/man1/file-vandrel.1.gz "${completions#/}/vandrel" \
         usr/share/applications/file-vandrel.desktop usr/share/doc/file-vandrel/help/index.html \
         usr/share/doc/file-vandrel/copyright; do
    [ -s "$root/$f" ] || fail "the package has no /$f"
done
for size in 16 32 48 64 128 256; do
    f=$root/usr/share/icons/hicolor/${size}x$size/apps/file-vandrel.png
    file "$f" 2>/dev/null | grep -q "PNG image data, $size x $size" || fail "no $size x $size icon"
done
ls "$root"/usr/share/metainfo/*.metainfo.xml >/dev/null 2>&1 || fail "the package has no AppStream metadata"
# The metadata, its desktop file and its icon as software centres find them in the tree.
out=$(appstreamcli validate-tree --no-net --no-color "$root" 2>&1) || fail "appstreamcli validate-tree: $out"
grep -E '^ *[EW]: ' <<<"$out" && fail "appstreamcli validate-tree reports errors or warnings"
# The installed manual page is the one made from this vandrel's help.
zcat "$root/usr/share/man/man1/vandrel.1.gz" | cmp -s - "$build/packaging/vandrel.1" || fail "vandrel.1 differs from the build's"

echo "package test: $failures failed"
exit $((failures > 0))
