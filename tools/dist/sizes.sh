#!/bin/bash
# What a release weighs: sizes.sh VERSION BUILD_DIR OUT_DIR writes OUT_DIR/SIZES.md, the
# version and the size of every executable shipped and of every release file in OUT_DIR,
# measured on the files themselves (the README points here instead of keeping figures).
set -euo pipefail
export LC_ALL=C

version=$1
build=$2
out=$3

megabytes() { awk -v b="$1" 'BEGIN { printf "%.1f MB", b / 1e6 }'; }
row() { printf '| `%s` | %s | %s |\n' "$1" "$(megabytes "$2")" "$2"; }

{
    echo "# Tachline $version: release sizes"
    echo
    echo "Made by \`make dist\` and \`make deb\` from the build that made the files beside this one."
    echo
    echo '| executable | size | bytes |'
    echo '|---|---|---|'
    for platform in linux-x86_64 linux-arm64 linux-armhf windows; do
        for program in server/tachline client/tachline-client; do
            file=$build/$platform/src/$program
            [ "$platform" = windows ] && file=$file.exe
            [ -f "$file" ] && row "$platform/$(basename "$file")" "$(stat -c %s "$file")"
        done
    done
    echo
    echo '| release file | size | bytes |'
    echo '|---|---|---|'
    for file in "$out"/tachline-"$version"-* "$out"/tachline_"$version"_*.deb "$out"/tachline-"$version".oci.tar; do
        [ -f "$file" ] && row "$(basename "$file")" "$(stat -c %s "$file")"
    done
} > "$out/SIZES.md.new"
mv "$out/SIZES.md.new" "$out/SIZES.md"
