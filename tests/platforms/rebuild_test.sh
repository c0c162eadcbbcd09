#!/bin/bash
# Another checkout builds the same release files: rebuild_test.sh VERSION BUILD_DIR DIST_DIR WORK_DIR PLATFORM...
# copies the source into a fresh tree at another path (of another length), builds the shipped
# programs for Windows and static x86-64 Linux there from nothing (no compiler cache), makes
# the archives and compares the zip, the x86-64 archive and their programs byte for byte with
# BUILD_DIR's and DIST_DIR's (in CI the checkout is itself a fresh clone: two clean trees).
# TREES=2 builds a second copy as well and compares the two. PLATFORM are the archives'
# (make_dist.sh); the other Linux ones take BUILD_DIR's programs: their builds share every
# flag with the x86-64 one (cmake/linux-static.cmake).
set -u

[ $# -ge 5 ] || { echo "usage: $0 VERSION BUILD_DIR DIST_DIR WORK_DIR PLATFORM..." >&2; exit 2; }
version=$1
build=$(realpath "$2")
dist=$(realpath "$3")
work=$(realpath -m "$4")
shift 4
platforms=("$@")
source_dir=$(realpath "$(dirname "$0")/../..")
jobs=${JOBS:-$(nproc)}
# The copies are no git checkouts: they take the commit's time from here.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$source_dir" log -1 --format=%ct)}
export CCACHE_DISABLE=1

rm -rf "$work"
trees=("$work/another/longer/path/tachline-copy")
[ "${TREES:-1}" = 2 ] && trees+=("$work/b/tachline")
failures=0
passes=0
check() {  # check WHAT FILE_A FILE_B
    if cmp -s "$2" "$3"; then
        echo "rebuild: ok: $1"
        passes=$((passes + 1))
    else
        echo "rebuild: FAILED: $1 ($2 and $3 differ)"
        failures=$((failures + 1))
    fi
}

for tree in "${trees[@]}"; do
    mkdir -p "$tree"
    # The tracked files and new ones not ignored, as they are in the work tree.
    (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard \
        | xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh \
        | tar --null -T - -cf -) | tar -C "$tree" -xf - || exit 1
    for platform in linux-x86_64:cmake/linux-x86_64.cmake windows:cmake/mingw-w64-x86_64.cmake; do
        dir=$tree/build/${platform%%:*}
        cmake -S "$tree" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$tree/${platform#*:}" \
            -DCMAKE_BUILD_TYPE=Release -DTACHLINE_TESTS=OFF > /dev/null || exit 1
        cmake --build "$dir" -j "$jobs" --target tachline tachline-client > "$dir.log" 2>&1 \
            || { tail -20 "$dir.log"; exit 1; }
    done
    for platform in "${platforms[@]}"; do
        [ -e "$tree/build/$platform" ] || [ "$platform" = windows-x86_64 ] || ln -s "$build/$platform" "$tree/build/$platform"
    done
    "$tree/tools/dist/make_dist.sh" "$version" "$tree/build" "$tree/dist" "${platforms[@]}" > /dev/null || exit 1
done

for tree in "${trees[@]}"; do
    for program in windows/src/server/tachline.exe windows/src/client/tachline-client.exe \
                   linux-x86_64/src/server/tachline linux-x86_64/src/client/tachline-client; do
        check "$program is the same built at ${tree#"$work"/}" "$build/$program" "$tree/build/$program"
    done
    for file in tachline-$version-windows-x86_64.zip tachline-$version-linux-x86_64.tar.gz; do
        check "$file is the same made at ${tree#"$work"/}" "$dist/$file" "$tree/dist/$file"
    done
done
echo "rebuild: $passes passed, $failures failed"
[ "$failures" -eq 0 ] && rm -rf "$work"
[ "$failures" -eq 0 ]
