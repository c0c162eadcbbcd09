#!/bin/bash
# The Linux integration tests against tachline.exe under Wine: run.sh TACHLINE_EXE INTEGRATION_BIN_DIR WORK_DIR
set -u

. "$(dirname "$0")/wine_setup.sh"

# Wine marks every adapter address preferred, so the deprecated ones cannot be shown left out.
excluded='Interfaces.ListsOneLinePerNameWithItsPreferredAddresses'
# The Windows listener sets no address reuse (there it would let another program share the
# port), so a restarted server finds its port held by the killed one's closing connections.
excluded="$excluded:Startup.RestartRightAfterAKillWithConnectionsOpenTakesTheFirstPortAgain"
# Wine's wineserver makes the program's sockets, out of reach of a filter on the program's own calls.
excluded="$excluded:Startup.WithoutIpv6TakesTheFirstFreePortOnIpv4AndSaysSo:Startup.Ipv6SocketsRefusedForAnotherReasonFailEveryPort"
# Windows has no process 1 and no POSIX signals: under Wine these are Wine's own handling.
excluded="$excluded:Startup.StopSignalsEndTheServerAtOnceWithoutAWord"
# Wine lists its own adapters beside the test's veth, and the Windows build has no QR encoder.
excluded="$excluded:Interfaces.TheReadyLineIsFollowedByAnOpenableUrlPerAddressLoopbackLast:Interfaces.OnATerminalAPhoneCanScanTheFirstLanUrl"
# After the UDP session tests' server has ended, Wine's server now and then keeps its UDP
# socket (with a receive it still counts as pending) for the rest of the run, so the tests
# that need port 3000's UDP free or bound anew cannot run after it; the Linux runs hold them.
excluded="$excluded:UdpUnbound.*:UdpBound.*:UdpFlood.*"
# Wine has no message text for this Winsock error, so the server's fallback wording shows.
export TACHLINE_ADDRESS_IN_USE_TEXT='Unknown error 10048 (os error 10048)'

export TACHLINE_SERVER_COMMAND="$wine $exe"
# Debian has no OpenSSL for mingw: the Windows build answers POST /webrtc with 503.
export TACHLINE_SERVER_WEBRTC=0

. "$(dirname "$0")/../run_binaries.sh"
tests=()
for test in "$bin_dir"/*_test; do
    [ -x "$test" ] || continue
    # Without a test build of the server only the real deadline's minute on one idle
    # connection runs there, which waits beside the rest.
    if [ "$(basename "$test")" = deadline_test ]; then tests+=("wait:$test"); else tests+=("$test"); fi
done
run_binaries wine "$work_dir" "-$excluded" "${tests[@]}"
