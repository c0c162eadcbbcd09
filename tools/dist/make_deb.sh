#!/bin/bash
# One Debian package of both programs: make_deb.sh VERSION DEB_ARCH PLATFORM_BUILD_DIR HOST_CLIENT OUT_DIR
# PLATFORM_BUILD_DIR is the build/linux-<platform> tree of that architecture; HOST_CLIENT a
# client this machine runs, whose --help the client's manual page is checked against.
set -euo pipefail

version=$1
arch=$2
build=$(realpath "$3")
host_client=$(realpath "$4")
out=$5
source_dir=$(realpath "$(dirname "$0")/../..")
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || echo 0)}

# The C and C++ libraries linked in: this machine's own for its architecture, else those of
# the architecture's cross compiler.
if [ "$arch" = "$(dpkg --print-architecture)" ]; then
    libc_dev=libc6-dev:$arch libstdcxx_dev=libstdc++-12-dev:$arch
else
    libc_dev=libc6-dev-$arch-cross libstdcxx_dev=libstdc++-12-dev-$arch-cross
fi
for package in "$libc_dev" "$libstdcxx_dev"; do
    dpkg-query -W "$package" > /dev/null 2>&1 || { echo "no build for $arch: $package is not installed" >&2; exit 2; }
done

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/DEBIAN" "$stage/usr/bin" "$stage/usr/share/man/man1" "$stage/usr/share/doc/tachline" \
         "$stage/lib/systemd/system" "$stage/usr/share/lintian/overrides"

install -m 0755 "$build/src/server/tachline" "$build/src/client/tachline-client" "$stage/usr/bin/"
install -m 0644 "$source_dir/packaging/tachline.service" "$stage/lib/systemd/system/"
"$(dirname "$0")/man_pages.sh" "$version" "$stage/man"
# The client's page lists what its --help lists: a page that drifted stops the build. Its
# --json run asks no server (a name under .invalid); a network namespace where one can be made.
private_net=()
if unshare --net true 2> /dev/null; then private_net=(unshare --net)
elif unshare --net --map-root-user true 2> /dev/null; then private_net=(unshare --net --map-root-user)
fi
"${private_net[@]}" "$(dirname "$0")/man_check.py" "$host_client" "$stage/man/tachline-client.1"
for page in tachline.1 tachline-client.1; do
    gzip -9n < "$stage/man/$page" > "$stage/usr/share/man/man1/$page.gz"
done
rm -r "$stage/man"
"$(dirname "$0")/own_readme.sh" "$source_dir/README.md" "$stage/README.md"
gzip -9n < "$stage/README.md" > "$stage/usr/share/doc/tachline/README.md.gz"
rm "$stage/README.md"
install -m 0644 "$source_dir/packaging/copyright" "$stage/usr/share/doc/tachline/copyright"
date_text=$(date -u -R -d "@$SOURCE_DATE_EPOCH")
printf 'tachline (%s) unstable; urgency=medium\n\n  * Release %s.\n\n -- Tachline developers <developers@tachline.org>  %s\n' \
    "$version" "$version" "$date_text" | gzip -9n > "$stage/usr/share/doc/tachline/changelog.gz"
install -m 0644 "$source_dir/packaging/lintian-overrides" "$stage/usr/share/lintian/overrides/tachline"
for script in preinst postinst prerm postrm; do
    install -m 0755 "$source_dir/packaging/$script" "$stage/DEBIAN/$script"
done

# The libraries linked in, as the archive's sources name them.
built_using=$(dpkg-query -W -f='${source:Package} (= ${source:Version})' "$libc_dev"), \
built_using+=$(dpkg-query -W -f='${source:Package} (= ${source:Version})' "$libstdcxx_dev")
cat > "$stage/DEBIAN/control" <<CONTROL
Package: tachline
Version: $version
Architecture: $arch
Maintainer: Tachline developers <developers@tachline.org>
Installed-Size: $(du -sk --exclude=DEBIAN "$stage" | cut -f1)
Built-Using: $built_using
Section: net
Priority: optional
Description: network speed-test server for the local network
 Tachline is one program that serves a speed-test page to the browsers of the
 local network: open the address it prints on a phone, laptop or television,
 press Start, and learn the latency, jitter, download and upload speed of the
 Wi-Fi or cable in between. The page is compiled into the program, which reads
 no file and keeps nothing on disk, and prints a report of every test.
 .
 The package holds the server, its systemd service (not enabled on install:
 systemctl enable --now tachline) and tachline-client, which runs the same test
 from a terminal and prints the figures, or JSON.
CONTROL

(cd "$stage" && find usr lib -type f | LC_ALL=C sort | xargs md5sum > DEBIAN/md5sums)
find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
mkdir -p "$out"
dpkg-deb --root-owner-group -Zxz --build "$stage" "$out/tachline_${version}_${arch}.deb" > /dev/null
"$(dirname "$0")/sums.sh" "$out" > /dev/null
echo "$out/tachline_${version}_${arch}.deb"
