#!/bin/bash
# What a release weighs: sizes.sh VERSION BUILD_DIR OUT_DIR PLATFORM... writes OUT_DIR/SIZES.md,
# the version and the size of every executable shipped (those of BUILD_DIR/PLATFORM, of
# BUILD_DIR/windows for windows-x86_64) and of every release file in OUT_DIR,
# measured on the files themselves (the README points here instead of keeping figures).
set -euo pipefail
export LC_ALL=C

[ $# -ge 4 ] || { echo "usage: $0 VERSION BUILD_DIR OUT_DIR PLATFORM..." >&2; exit 2; }
version=$1
build=$2
out=$3
shift 3

megabytes() { awk -v b="$1" 'BEGIN { printf "%.1f MB", b / 1e6 }'; }
row() { printf '| `%s` | %s | %s |\n' "$1" "$(megabytes "$2")" "$2"; }

{
    echo "# Tachline $version: release sizes"
    echo
    echo "Made by \`make dist\` and \`make deb\` from the build that made the files beside this one."
    echo
    echo '| executable | size | bytes |'
    echo '|---|---|---|'
    for platform in "$@"; do
        [ "$platform" = windows-x86_64 ] && platform=windows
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
