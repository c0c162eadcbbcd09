#!/bin/bash
# The emulated processor of the armel suite is an ARMv6 one: armv6_check.sh "EMULATOR..." ARMEL_BUILD ARMHF_BUILD
# runs each build's client (build/linux-<platform>/src/client/tachline-client) under EMULATOR
# ("qemu-arm-static -cpu arm1176"): the armel one states its version, the armhf one, ARMv7
# code, stops with SIGILL, as on a Raspberry Pi 1 or Zero. Runs itself again in a private
# network namespace.
set -u

if [ "${TACHLINE_ARMV6_INSIDE:-}" != 1 ]; then
    [ $# -eq 3 ] || { echo "usage: $0 \"EMULATOR...\" ARMEL_BUILD ARMHF_BUILD" >&2; exit 2; }
    TACHLINE_ARMV6_INSIDE=1 exec unshare --net --fork "$0" "$@"
fi

read -ra emulator <<< "$1"
armel=$2/src/client/tachline-client
armhf=$3/src/client/tachline-client
failures=0
passes=0
check() {  # check WHAT COMMAND...
    local what=$1
    shift
    if "$@"; then
        echo "armv6: ok: $what"
        passes=$((passes + 1))
    else
        echo "armv6: FAILED: $what"
        failures=$((failures + 1))
    fi
}

runs() {
    local said
    said=$(timeout 60 "${emulator[@]}" "$armel" --version 2>&1) && [[ $said == "tachline-client "* ]] || { echo "$said"; return 1; }
}
# 128 + SIGILL (4); qemu reports the signal it was given as its own.
illegal() {
    local said status
    said=$(timeout 60 "${emulator[@]}" "$armhf" --version 2>&1)
    status=$?
    [ "$status" = 132 ] || { echo "status $status: $said"; return 1; }
}
check "the armel client runs under ${emulator[*]}" runs
check "the armhf client stops with SIGILL under ${emulator[*]}" illegal
echo "armv6: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
