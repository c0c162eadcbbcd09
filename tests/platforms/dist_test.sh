#!/bin/bash
# The release files are reproducible: dist_test.sh VERSION BUILD_DIR DIST_DIR WORK_DIR makes
# the archives and packages of the same builds once more, a few seconds later, into
# WORK_DIR and compares them byte for byte with DIST_DIR's; each archive holds both programs,
# the README and the licence texts.
set -u

version=$1
build=$2
dist=$3
again=$4
tools=$(dirname "$0")/../../tools/dist
rm -rf "$again"
sleep 2
"$tools/make_dist.sh" "$version" "$build" "$again" > /dev/null || exit 1
for platform in x86_64:amd64 arm64:arm64 armhf:armhf; do
    "$tools/make_deb.sh" "$version" "${platform#*:}" "$build/linux-${platform%:*}" \
        "$build/linux-x86_64/src/client/tachline-client" "$again" > /dev/null || exit 1
done

failures=0
passes=0
for file in "$dist"/SHA256SUMS "$dist"/tachline-"$version"-* "$dist"/tachline_"$version"_*.deb; do
    if cmp -s "$file" "$again/$(basename "$file")"; then
        echo "dist: ok: $(basename "$file") is the same made twice"
        passes=$((passes + 1))
    else
        echo "dist: FAILED: $(basename "$file") differs made twice"
        failures=$((failures + 1))
    fi
done
for platform in linux-x86_64 linux-arm64 linux-armhf; do
    archive=$dist/tachline-$version-$platform.tar.gz
    members=$(tar -tzf "$archive" | sed "s|^tachline-$version-$platform/||" | grep -v -e '/$' -e '^$' | LC_ALL=C sort | tr '\n' ' ')
    expected="LICENSES/GPL-3 LICENSES/LGPL-2.1 LICENSES/boost.txt LICENSES/cli11.txt LICENSES/gcc-runtime.txt LICENSES/glibc.txt LICENSES/nlohmann-json.txt README.md tachline tachline-client "
    if [ "$members" = "$expected" ]; then
        echo "dist: ok: $(basename "$archive") holds $members"
        passes=$((passes + 1))
    else
        echo "dist: FAILED: $(basename "$archive") holds $members"
        failures=$((failures + 1))
    fi
done
zip=$dist/tachline-$version-windows-x86_64.zip
if unzip -Z1 "$zip" | grep -q '/tachline-client.exe$' && unzip -Z1 "$zip" | grep -q '/tachline.exe$'; then
    echo "dist: ok: $(basename "$zip") holds both programs"
    passes=$((passes + 1))
else
    echo "dist: FAILED: $(basename "$zip") lacks a program"
    failures=$((failures + 1))
fi
if (cd "$dist" && sha256sum --quiet -c SHA256SUMS); then passes=$((passes + 1)); else failures=$((failures + 1)); fi
echo "dist: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
