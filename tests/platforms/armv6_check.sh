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
failures=0
passes=0
# Each build's client and the exit status it must end with: 0, or 128 + SIGILL (qemu ends
# itself with the signal the program got).
while read -r build status what; do
    said=$(timeout 60 "${emulator[@]}" "$build/src/client/tachline-client" --version 2>&1)
    got=$?
    if [ "$got" = "$status" ] && { [ "$status" != 0 ] || [[ $said == "tachline-client "* ]]; }; then
        echo "armv6: ok: the $what under ${emulator[*]}"
        passes=$((passes + 1))
    else
        echo "armv6: FAILED: the $what under ${emulator[*]} (status $got: $said)"
        failures=$((failures + 1))
    fi
done <<CASES
$2 0 armel client runs
$3 132 armhf client stops with SIGILL
CASES
echo "armv6: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
