#!/bin/bash
# The release archives: make_dist.sh VERSION BUILD_DIR OUT_DIR PLATFORM...
# Writes tachline-VERSION-PLATFORM.tar.gz for each linux-* PLATFORM (from BUILD_DIR/PLATFORM)
# and tachline-VERSION-windows-x86_64.zip for windows-x86_64 (from BUILD_DIR/windows), each
# with both programs, the README and the licence texts of what is linked into them, and
# SHA256SUMS. The same commit gives the same bytes: every file carries the commit's time
# (SOURCE_DATE_EPOCH), the owner is root, and the members are in name order.
set -euo pipefail

[ $# -ge 4 ] || { echo "usage: $0 VERSION BUILD_DIR OUT_DIR PLATFORM..." >&2; exit 2; }
version=$1
build=$(realpath "$2")
out=$3
shift 3
platforms=("$@")
source_dir=$(realpath "$(dirname "$0")/../..")
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || echo 0)}

# The client states the version it was built with; the archives carry the same one.
said=$("$build/linux-x86_64/src/client/tachline-client" --version)
if [ "$said" != "tachline-client $version" ]; then
    echo "the client says '$said', the archives would say $version" >&2
    exit 1
fi

licence() {  # licence NAME FILE: the licence text or copyright statement of one part
    [ -f "$2" ] || { echo "no licence text at $2 (is its package installed?)" >&2; exit 1; }
    cp "$2" "$stage/LICENSES/$1"
}

# Every licence packaging/copyright names, as LICENSES/NAME: Debian's text where the stanza
# points to /usr/share/common-licenses, else the stanza's own text.
copyright=$source_dir/packaging/copyright
named_licences() {
    sed -n 's/^License: //p' "$copyright" | sed 's/ and /\n/g; s/ or /\n/g; s/ with /\n/g' \
        | sed 's/+$//' | LC_ALL=C sort -u
}
stanza_text() {  # the text of the stand-alone "License: NAME" paragraph, unfolded
    awk -v name="$1" '
        after_blank && ($0 == "License: " name || $0 == "License: " name "+") { inside = 1; next }
        { after_blank = ($0 == "") }
        inside && /^[^ ]/ { exit }
        inside && /^$/ { exit }
        inside { sub(/^ /, ""); if ($0 == ".") $0 = ""; print }' "$copyright"
}
named_texts() {
    cp "$copyright" "$stage/LICENSES/copyright"
    local name
    for name in $(named_licences); do
        if grep -q "/usr/share/common-licenses/$name\.\?\$" "$copyright"; then
            licence "$name" "/usr/share/common-licenses/$name"
        else
            stanza_text "$name" > "$stage/LICENSES/$name"
            [ -s "$stage/LICENSES/$name" ] || { echo "packaging/copyright has no text for $name" >&2; exit 1; }
        fi
    done
}

mkdir -p "$out"
out=$(realpath "$out")
rm -f "$out"/tachline-"$version"-*
staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT

for platform in "${platforms[@]}"; do
    name=tachline-$version-$platform
    stage=$staging/$name
    mkdir -p "$stage/LICENSES"
    "$(dirname "$0")/own_readme.sh" "$source_dir/README.md" "$stage/README.md"
    cp "$source_dir/LICENSE" "$stage/"
    named_texts
    licence web.md "$source_dir/web/License.md"
    licence boost.txt /usr/share/doc/libboost1.81-dev/copyright
    licence cli11.txt /usr/share/doc/libcli11-dev/copyright
    licence nlohmann-json.txt /usr/share/doc/nlohmann-json3-dev/copyright
    if [ "$platform" = windows-x86_64 ]; then
        cp "$build/windows/src/server/tachline.exe" "$build/windows/src/client/tachline-client.exe" "$stage/"
        licence gcc-runtime.txt /usr/share/doc/gcc-mingw-w64-base/copyright
        licence mingw-w64.txt /usr/share/doc/mingw-w64-common/copyright
    else
        licence gcc-runtime.txt /usr/share/doc/gcc-12-base/copyright
        cp "$build/$platform/src/server/tachline" "$build/$platform/src/client/tachline-client" "$stage/"
        # The service as one installs it from the archive: the programs in /usr/local/bin.
        { echo '# Goes to /etc/systemd/system/, with tachline in /usr/local/bin; systemd makes its user.'
          sed 's|^ExecStart=/usr/bin/|ExecStart=/usr/local/bin/|' "$source_dir/packaging/tachline.service"; } > "$stage/tachline.service"
        "$(dirname "$0")/man_pages.sh" "$version" "$stage/man/man1"
        licence glibc.txt /usr/share/doc/libc6/copyright
        licence openssl.txt /usr/share/doc/libssl-dev/copyright
        licence usrsctp.txt /usr/share/doc/libusrsctp-dev/copyright
    fi
    find "$stage" -type d -exec chmod 0755 {} +
    find "$stage" -type f -exec chmod 0644 {} +
    find "$stage" -type f \( -name tachline -o -name tachline-client -o -name '*.exe' \) -exec chmod 0755 {} +
    find "$stage" -exec touch -h -d "@$epoch" {} +
    if [ "$platform" = windows-x86_64 ]; then
        # Extra fields (owners, exact times) left out; zip keeps the local time, so UTC.
        (cd "$staging" && find "$name" | LC_ALL=C sort | TZ=UTC zip -q -X -D -@ "$out/$name.zip")
    else
        tar -C "$staging" --sort=name --mtime="@$epoch" --owner=0 --group=0 --numeric-owner \
            --format=gnu -cf - "$name" | gzip -9 -n > "$out/$name.tar.gz"
    fi
done
"$(dirname "$0")/sums.sh" "$out"
