#!/bin/bash
# The release files are reproducible: dist_test.sh VERSION BUILD_DIR DIST_DIR WORK_DIR PLATFORM=DEB_ARCH...
# makes the archives and packages of the same builds (BUILD_DIR/PLATFORM for each Linux
# PLATFORM, Windows beside them) once more, a few seconds later, into
# WORK_DIR (and the image, given IMAGE_PLATFORMS as make_image.py takes them) and compares
# them byte for byte with DIST_DIR's; each archive holds both programs,
# the README and the licence texts, the Linux ones the service and the manual pages too.
set -u

[ $# -ge 5 ] || { echo "usage: $0 VERSION BUILD_DIR DIST_DIR WORK_DIR PLATFORM=DEB_ARCH..." >&2; exit 2; }
version=$1
build=$2
dist=$3
again=$4
shift 4
linux=()
for pair in "$@"; do linux+=("${pair%%=*}"); done
tools=$(dirname "$0")/../../tools/dist
rm -rf "$again"
sleep 2
"$tools/make_dist.sh" "$version" "$build" "$again" "${linux[@]}" windows-x86_64 > /dev/null || exit 1
for pair in "$@"; do
    "$tools/make_deb.sh" "$version" "${pair#*=}" "$build/${pair%%=*}" \
        "$build/linux-x86_64/src/client/tachline-client" "$again" > /dev/null || exit 1
done

image=()
if [ -n "${IMAGE_PLATFORMS:-}" ]; then
    # shellcheck disable=SC2086 # one word per platform
    "$tools/make_image.py" "$version" "$again" "$again/tachline-$version.oci.tar" $IMAGE_PLATFORMS > /dev/null &&
        "$tools/sums.sh" "$again" > /dev/null || exit 1
    image=("$dist/tachline-$version.oci.tar")
fi

failures=0
passes=0
# Every platform's archive and package is there, and nothing else.
expected=$(for pair in "$@"; do echo "tachline-$version-${pair%%=*}.tar.gz"; echo "tachline_${version}_${pair#*=}.deb"; done
           echo "tachline-$version-windows-x86_64.zip")
found=$(cd "$dist" && ls -1 tachline-"$version"-*.tar.gz tachline-"$version"-*.zip tachline_"$version"_*.deb 2> /dev/null)
if [ "$(LC_ALL=C sort <<< "$expected")" = "$(LC_ALL=C sort <<< "$found")" ]; then
    echo "dist: ok: an archive and a package for each of ${linux[*]}, and the zip"
    passes=$((passes + 1))
else
    echo "dist: FAILED: the release files are $(echo $found), not $(echo $expected)"
    failures=$((failures + 1))
fi
for file in "$dist"/SHA256SUMS "$dist"/tachline-"$version"-* "$dist"/tachline_"$version"_*.deb "${image[@]}"; do
    if cmp -s "$file" "$again/$(basename "$file")"; then
        echo "dist: ok: $(basename "$file") is the same made twice"
        passes=$((passes + 1))
    else
        echo "dist: FAILED: $(basename "$file") differs made twice"
        failures=$((failures + 1))
    fi
done
for platform in "${linux[@]}"; do
    archive=$dist/tachline-$version-$platform.tar.gz
    # The service and the manual pages are checked below; LICENSES/ by licence_test.py.
    members=$(tar -tzf "$archive" | sed "s|^tachline-$version-$platform/||" | grep -v -e '/$' -e '^$' -e '^man/' -e '^tachline\.service$' -e '^LICENSES/' | LC_ALL=C sort | tr '\n' ' ')
    expected="LICENSE README.md tachline tachline-client "
    if [ "$members" = "$expected" ]; then
        echo "dist: ok: $(basename "$archive") holds $members"
        passes=$((passes + 1))
    else
        echo "dist: FAILED: $(basename "$archive") holds $members"
        failures=$((failures + 1))
    fi
done
# Each Linux archive carries the service, to be installed with the programs in /usr/local/bin,
# and both manual pages, which render without a warning and carry the version; the README
# of every archive reads there, each of its relative links resolving inside the archive.
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
service_and_pages() {
    local top=$1 page warnings
    grep -qx 'ExecStart=/usr/local/bin/tachline' "$top/tachline.service" &&
        grep -qx 'DynamicUser=yes' "$top/tachline.service" || { echo "no unit for /usr/local/bin"; return 1; }
    systemd-analyze security --offline=yes --threshold=20 "$top/tachline.service" > /dev/null 2>&1 ||
        { echo "the archive's unit rates worse than 2.0"; return 1; }
    for page in tachline tachline-client; do
        grep -q "^\.TH [^ ]* 1 \"[0-9-]*\" \"Tachline $version\"" "$top/man/man1/$page.1" 2> /dev/null ||
            { echo "no page $page.1 of $version"; return 1; }
        warnings=$(LC_ALL=C.UTF-8 groff -k -man -Tutf8 -ww -z "$top/man/man1/$page.1" 2>&1)
        [ -z "$warnings" ] || { echo "$warnings"; return 1; }
    done
}
for platform in "${linux[@]}" windows-x86_64; do
    name=tachline-$version-$platform
    if [ "$platform" = windows-x86_64 ]; then
        unzip -q "$dist/$name.zip" -d "$unpacked"
    else
        tar -xzf "$dist/$name.tar.gz" -C "$unpacked"
        if service_and_pages "$unpacked/$name"; then
            echo "dist: ok: $name holds the service for /usr/local/bin and both manual pages"
            passes=$((passes + 1))
        else
            echo "dist: FAILED: $name lacks the service or a manual page"
            failures=$((failures + 1))
        fi
    fi
    if "$(dirname "$0")/readme_links.py" "$unpacked/$name" README.md; then
        echo "dist: ok: every link of $name's README resolves in it"
        passes=$((passes + 1))
    else
        echo "dist: FAILED: a link of $name's README leads out of it"
        failures=$((failures + 1))
    fi
done

# The pages' date is the commit's, or SOURCE_DATE_EPOCH's when set, never the day of the build.
pages_dated() {
    local epoch
    epoch=$(git -C "$tools" log -1 --format=%ct) &&
        "$tools/man_pages.sh" "$version" "$unpacked/pages" && SOURCE_DATE_EPOCH=86400 "$tools/man_pages.sh" "$version" "$unpacked/pages-1970" &&
        grep -q "^\.TH TACHLINE 1 \"$(date -u -d "@$epoch" +%Y-%m-%d)\" " "$unpacked/pages/tachline.1" &&
        grep -q '^\.TH TACHLINE\\-CLIENT 1 "1970-01-02" ' "$unpacked/pages-1970/tachline-client.1"
}
if pages_dated; then
    echo "dist: ok: the manual pages carry the commit's date, or SOURCE_DATE_EPOCH's"
    passes=$((passes + 1))
else
    echo "dist: FAILED: the manual pages' date is not the commit's"
    failures=$((failures + 1))
fi

zip=$dist/tachline-$version-windows-x86_64.zip
if unzip -Z1 "$zip" | grep -q '/tachline-client.exe$' && unzip -Z1 "$zip" | grep -q '/tachline.exe$'; then
    echo "dist: ok: $(basename "$zip") holds both programs"
    passes=$((passes + 1))
else
    echo "dist: FAILED: $(basename "$zip") lacks a program"
    failures=$((failures + 1))
fi
if (cd "$dist" && sha256sum --quiet -c SHA256SUMS); then passes=$((passes + 1)); else failures=$((failures + 1)); fi
# SIZES.md, which the README points to, gives every release file and executable as it is now.
stale=""
programs=()
for platform in "${linux[@]}"; do programs+=("$build/$platform/src/server/tachline" "$build/$platform/src/client/tachline-client"); done
for file in "$dist"/tachline-"$version"-* "$dist"/tachline_"$version"_*.deb "${image[@]}" "${programs[@]}" \
            "$build"/windows/src/server/tachline.exe "$build"/windows/src/client/tachline-client.exe; do
    [ -f "$file" ] || continue
    grep -q "| $(stat -c %s "$file") |\$" "$dist/SIZES.md" 2>/dev/null || stale+=" $(basename "$file")"
done
if [ -z "$stale" ]; then
    echo "dist: ok: SIZES.md gives the size of every release file and executable"
    passes=$((passes + 1))
else
    echo "dist: FAILED: SIZES.md lacks the size of$stale"
    failures=$((failures + 1))
fi
echo "dist: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
