#!/bin/bash
# The Debian packages: deb_test.sh VERSION DEB...
# lintian finds no error or warning in any of them. The one of this machine's architecture
# goes through its life in a throwaway root, an overlay over this machine's own in a private
# mount and network namespace: installed (not enabled), enabled with systemctl, upgraded to
# the same package with a higher version, removed and purged, after which the root holds
# no file or link that was not there before. Its client runs from /usr/bin, its manual
# pages render without a warning and the client's lists what its --help lists, its unit
# passes systemd-analyze verify and rates 2.0 or better in systemd-analyze security. The
# life runs twice: as in CI, without systemd, and with /run/systemd/system and a systemctl
# that records its calls, to see the service stopped on removal and restarted on upgrade.
set -u

if [ "${TACHLINE_DEB_INSIDE:-}" != 1 ]; then
    [ $# -ge 2 ] || { echo "usage: $0 VERSION DEB..." >&2; exit 2; }
    debs=()
    for deb in "${@:2}"; do debs+=("$(realpath "$deb")"); done
    TACHLINE_DEB_INSIDE=1 exec unshare --mount --net --fork "$0" "$1" "${debs[@]}"
fi

version=$1
shift
failures=0
passes=0
check() {  # check WHAT COMMAND...
    local what=$1
    shift
    if "$@"; then
        echo "deb: ok: $what"
        passes=$((passes + 1))
    else
        echo "deb: FAILED: $what"
        failures=$((failures + 1))
    fi
}

# No error or warning left (the static-binary tag is overridden with its reason); the tags
# that remain are printed for the record.
lintian_clean() {
    local output status
    output=$(lintian --fail-on error,warning --display-info "$1" 2>&1)
    status=$?
    echo "$output" | grep -v 'running with root privileges'
    return $status
}
for deb in "$@"; do
    check "lintian finds no error or warning in $(basename "$deb")" lintian_clean "$deb"
done

native=$(dpkg --print-architecture)
deb=$(printf '%s\n' "$@" | grep "_${native}\.deb$" | head -1)
tools=$(realpath "$(dirname "$0")/../../tools/dist")
# The pages are dated by the commit, as the package's files are.
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$tools" log -1 --format=%ct 2>/dev/null || echo 0)}
date=$(date -u -d "@$epoch" +%Y-%m-%d)
mount --make-rprivate /
work=$(mktemp -d)
mount -t tmpfs tmpfs "$work"
trap 'umount -R "$work"; rmdir "$work"' EXIT
mkdir -p "$work/calls"
ip link set lo up

# What each package's preinst says to an install on each processor (uname -m stubbed): the
# armhf one, ARMv7 code, refuses an ARMv6 or older one and names the armel package.
preinst_verdicts() {  # preinst_verdicts DEB: MACHINE=ok|refused ...
    local dir=$work/preinst/$(basename "$1") arch machine said
    mkdir -p "$dir/bin" && dpkg-deb -e "$1" "$dir" || return 1
    arch=$(dpkg-deb -f "$1" Architecture)
    for machine in armv5tel armv6l armv7l aarch64 x86_64; do
        printf '#!/bin/sh\necho %s\n' "$machine" > "$dir/bin/uname"
        chmod 0755 "$dir/bin/uname"
        if said=$(PATH=$dir/bin:$PATH DPKG_MAINTSCRIPT_ARCH=$arch "$dir/preinst" install 2>&1); then
            printf '%s=ok ' "$machine"
        elif grep -q 'tachline_\*_armel\.deb' <<< "$said"; then
            printf '%s=refused ' "$machine"
        else
            printf '%s=failed(%s) ' "$machine" "$said"
        fi
    done
}
for package in "$@"; do
    verdicts=$(preinst_verdicts "$package")
    expected="armv5tel=ok armv6l=ok armv7l=ok aarch64=ok x86_64=ok " what="its preinst lets every processor through"
    if [[ $package == *_armhf.deb ]]; then
        expected="armv5tel=refused armv6l=refused armv7l=ok aarch64=ok x86_64=ok "
        what="its preinst refuses ARMv5 and ARMv6, naming the armel package, and lets ARMv7 and later through"
    fi
    check "$(basename "$package"): $what" eval '[ "$verdicts" = "$expected" ] || { echo "  $verdicts"; false; }'
done

# The same package a version later, as an upgrade finds it.
next_deb() {
    dpkg-deb -R "$deb" "$work/next" &&
        sed -i "s/^Version: .*/Version: $version+1/" "$work/next/DEBIAN/control" &&
        dpkg-deb --root-owner-group -Zxz -b "$work/next" "$work/next.deb" > /dev/null
}

# A systemctl that says systemd 252 and writes down what it was asked, and a policy-rc.d that
# lets every action through (a container's own forbids them all).
stub_systemctl() {
    mkdir -p "$1/usr/local/sbin" "$1/run/systemd/system" "$1/usr/sbin"
    printf '#!/bin/sh\nexit 0\n' > "$1/usr/sbin/policy-rc.d"
    chmod 0755 "$1/usr/sbin/policy-rc.d"
    cat > "$1/usr/local/sbin/systemctl" <<'STUB'
#!/bin/sh
echo "$*" >> /mnt/systemctl.calls
[ "$1" = --version ] && echo "systemd 252 (252)"
exit 0
STUB
    chmod 0755 "$1/usr/local/sbin/systemctl"
}

# new_root MODE: $root, an overlay over / whose changes go to $upper; the layer $stubs under
# it holds the recording systemctl in MODE systemd.
new_root() {
    local base=$work/$1
    root=$base/root upper=$base/upper stubs=$base/stubs
    mkdir -p "$root" "$upper" "$base/work" "$stubs/var/lib/man-db"
    [ "$1" = systemd ] && stub_systemctl "$stubs"
    # man-db's index is not rebuilt after each step (a whiteout hides its switch): seconds saved.
    mknod "$stubs/var/lib/man-db/auto-update" c 0 0
    mount -t overlay overlay -o "lowerdir=$stubs:/,upperdir=$upper,workdir=$base/work" "$root" || return 1
    mount --rbind /dev "$root/dev" && mount -t proc proc "$root/proc" && mount -t tmpfs tmpfs "$root/tmp" &&
        mount --bind "$work/calls" "$root/mnt"
}
in_root() { chroot "$root" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"; }
quietly() { "$@" > "$work/out" 2>&1 || { cat "$work/out"; return 1; }; }
calls() { cat "$work/calls/systemctl.calls" 2> /dev/null; : > "$work/calls/systemctl.calls"; }

# What the root holds now that it did not before: entries of the overlay's upper layer that
# are in neither lower one (a changed file of dpkg's own is no new entry), and whiteouts,
# files of this machine that went away.
left_behind() {
    (cd "$upper" && find . -mindepth 1 | sed 's|^\./|/|' | LC_ALL=C sort) | while read -r path; do
        if [ -c "$upper$path" ] && [ "$(stat -c %t%T "$upper$path")" = 00 ]; then
            echo "removed: $path"
        elif [ ! -e "$path" ] && [ ! -L "$path" ] && [ ! -e "$stubs$path" ] && [ ! -L "$stubs$path" ]; then
            echo "left: $path"
        fi
    done
}
nothing_left() {
    local left
    left=$(left_behind)
    [ -z "$left" ] || { echo "$left" | sed 's/^/  /'; return 1; }
}

unit=/lib/systemd/system/tachline.service
link=/etc/systemd/system/multi-user.target.wants/tachline.service
installed() { [ "$(in_root dpkg-query -W -f='${Status} ${Version}' tachline 2> /dev/null)" = "install ok installed $1" ]; }
not_installed() { ! in_root dpkg-query -W -f='${Status}' tachline 2> /dev/null | grep -q 'ok installed'; }
client_runs() { [ "$(in_root /usr/bin/tachline-client --version)" = "tachline-client $version" ]; }
pages_render() {
    local page warnings
    for page in tachline tachline-client; do
        [ -s "$root/usr/share/man/man1/$page.1.gz" ] || { echo "no page $page.1.gz"; return 1; }
        warnings=$(zcat "$root/usr/share/man/man1/$page.1.gz" | LC_ALL=C.UTF-8 groff -k -man -Tutf8 -ww -z 2>&1)
        [ -z "$warnings" ] || { echo "$warnings"; return 1; }
        zcat "$root/usr/share/man/man1/$page.1.gz" | grep -q "^\.TH [^ ]* 1 \"$date\" \"Tachline $version\"" ||
            { echo "$page.1 is not dated $date for $version"; return 1; }
    done
}
client_page_matches() {
    zcat "$root/usr/share/man/man1/tachline-client.1.gz" > "$work/tachline-client.1" &&
        "$tools/man_check.py" "$root/usr/bin/tachline-client" "$work/tachline-client.1"
}
# The check fails on a page that lost an option, one whose exit statuses differ and one with
# another default.
page_check_catches() {
    perl -0pe 's/\.TP\n\.BI \\-\\-label[^\n]*\n//' "$work/tachline-client.1" > "$work/no-label.1"
    sed 's/^\.B 130$/.B 131/' "$work/tachline-client.1" > "$work/status.1"
    sed 's/(default 6)/(default 7)/' "$work/tachline-client.1" > "$work/default.1"
    local page
    for page in no-label status default; do
        ! cmp -s "$work/$page.1" "$work/tachline-client.1" &&
            ! "$tools/man_check.py" "$root/usr/bin/tachline-client" "$work/$page.1" 2> /dev/null || return 1
    done
}
readme_installed() { zcat "$root/usr/share/doc/tachline/README.md.gz" | grep -q '^## The terminal client$'; }
unit_verifies() { in_root systemd-analyze verify --man=no "$unit"; }
# Exposure 2.0 of 10 is the threshold 20 of 100; the score is printed for the record.
unit_is_hardened() {
    local output
    output=$(in_root systemd-analyze security --offline=yes --threshold=20 "$unit" 2>&1)
    local status=$?
    echo "$output" | grep 'Overall exposure level'
    return $status
}
linked() { [ -L "$root$link" ] && [ "$(readlink "$root$link")" = "$unit" ]; }
called() { grep -qx -- "$1" <<< "$2"; }
not_called() { ! grep -q -- "$1" <<< "$2"; }

life() {  # life MODE: one package's life, none (no systemd, as in CI) or systemd
    local mode=$1 said
    new_root "$mode" || { check "a throwaway root ($mode)" false; return; }
    local label="($mode)"
    [ "$mode" = none ] && label="(no systemd)"
    [ "$mode" = systemd ] && label="(systemd running)"
    calls > /dev/null
    check "dpkg -i installs $(basename "$deb") $label" quietly in_root dpkg -i "/mnt/$(basename "$deb")"
    check "$version installed, not enabled $label" eval 'installed "$version" && [ ! -e "$root$link" ] && [ ! -L "$root$link" ]'
    said=$(calls)
    if [ "$mode" = none ]; then
        check "tachline-client --version runs from /usr/bin" client_runs
        check "both manual pages render without a warning, dated $date for $version" pages_render
        check "the client's page lists what its --help lists" client_page_matches
        check "that check fails on a page less an option, with another exit status or default" page_check_catches
        check "the README is in /usr/share/doc/tachline" readme_installed
        check "systemd-analyze verify passes" unit_verifies
        check "systemd-analyze security rates the unit 2.0 or better" unit_is_hardened
    else
        check "install starts nothing" not_called tachline "$said"
    fi
    check "systemctl enable links the unit $label" eval 'systemctl --root="$root" enable tachline.service > /dev/null 2>&1 && linked'
    check "dpkg -i upgrades to $version+1 $label" quietly in_root dpkg -i /mnt/next.deb
    check "the upgrade keeps the unit enabled $label" eval 'installed "$version+1" && linked'
    said=$(calls)
    [ "$mode" = systemd ] && check "the upgrade restarts the service if it runs" called 'try-restart tachline.service' "$said"
    check "dpkg -r removes the package $label" eval 'quietly in_root dpkg -r tachline && [ ! -e "$root/usr/bin/tachline" ] && [ ! -e "$root$unit" ]'
    said=$(calls)
    [ "$mode" = systemd ] && check "removal stops the service" called 'stop tachline.service' "$said"
    check "dpkg -P purges it $label" eval 'quietly in_root dpkg -P tachline && not_installed'
    check "no file or link of it is left $label" nothing_left
    umount -R "$root"
}

if [ -z "$deb" ]; then
    echo "deb: no package for $native"
    failures=$((failures + 1))
elif dpkg-query -W -f='${Status}' tachline 2> /dev/null | grep -q 'ok installed'; then
    # Its purge in the overlay would take this machine's files out of the picture compared.
    echo "deb: SKIPPED: tachline is installed on this machine, so its life is not tested here"
elif next_deb; then
    cp "$deb" "$work/calls/"
    cp "$work/next.deb" "$work/calls/next.deb"
    rm -rf "$work/next" "$work/next.deb"
    life none
    life systemd
else
    check "the package a version later" false
fi
echo "deb: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
