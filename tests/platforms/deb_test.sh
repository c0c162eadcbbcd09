#!/bin/bash
# The Debian packages: deb_test.sh VERSION DEB...
# lintian finds no error in any of them; the one of this machine's architecture installs
# with dpkg -i, its client runs from /usr/bin, its unit passes systemd-analyze verify and
# rates 2.0 or better in systemd-analyze security, and dpkg -r removes every file it put
# there. The package is never left installed; one installed before is left alone.
set -u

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

# No error left (the static-binary tag is overridden with its reason); the tags that remain
# are printed for the record.
lintian_clean() {
    local output status
    output=$(lintian --fail-on error --display-info "$1" 2>&1)
    status=$?
    echo "$output" | grep -v 'running with root privileges'
    return $status
}
for deb in "$@"; do
    check "lintian finds no error in $(basename "$deb")" lintian_clean "$deb"
done

native=$(dpkg --print-architecture)
deb=$(printf '%s\n' "$@" | grep "_${native}\.deb$" | head -1)
unit=/lib/systemd/system/tachline.service
installed_by_us=false
remove() {
    if $installed_by_us; then
        dpkg -P tachline > /dev/null 2>&1
        installed_by_us=false
    fi
}
trap remove EXIT

client_runs() { [ "$(/usr/bin/tachline-client --version)" = "tachline-client $version" ]; }
manual_pages() { [ -s /usr/share/man/man1/tachline.1.gz ] && [ -s /usr/share/man/man1/tachline-client.1.gz ]; }
unit_verifies() { systemd-analyze verify --man=no "$unit"; }
# Exposure 2.0 of 10 is the threshold 20 of 100; the score is printed for the record.
unit_is_hardened() {
    local output
    output=$(systemd-analyze security --offline=yes --threshold=20 "$unit" 2>&1)
    local status=$?
    echo "$output" | grep 'Overall exposure level'
    return $status
}

if [ -z "$deb" ]; then
    echo "deb: no package for $native"
    failures=$((failures + 1))
elif dpkg-query -W -f='${Status}' tachline 2> /dev/null | grep -q 'ok installed'; then
    echo "deb: tachline is already installed on this machine; the install test is skipped"
else
    if dpkg -i "$deb" > /dev/null; then
        installed_by_us=true
        check "dpkg -i installs $(basename "$deb")" true
        check "tachline-client --version runs from /usr/bin" client_runs
        check "manual pages for both programs" manual_pages
        check "systemd-analyze verify passes" unit_verifies
        check "systemd-analyze security rates the unit 2.0 or better" unit_is_hardened
        mapfile -t files < <(dpkg -L tachline | while read -r path; do [ -f "$path" ] && echo "$path"; done)
        if dpkg -r tachline > /dev/null; then
            installed_by_us=false
            left=()
            for path in "${files[@]}"; do [ -e "$path" ] && left+=("$path"); done
            check "dpkg -r removes the ${#files[@]} files it installed" test ${#left[@]} -eq 0
            [ ${#left[@]} -eq 0 ] || printf '  left: %s\n' "${left[@]}"
            dpkg -P tachline > /dev/null 2>&1
        else
            check "dpkg -r tachline" false
        fi
    else
        check "dpkg -i installs $(basename "$deb")" false
    fi
fi
echo "deb: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
