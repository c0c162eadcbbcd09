#!/bin/bash
# The client's integration tests with tachline-client.exe under Wine against the Linux server:
#   client.sh CLIENT_EXE CLIENT_TEST_BIN_DIR WORK_DIR
set -u

. "$(dirname "$0")/wine_setup.sh"

# Wine's own wording of a refused connection.
export TACHLINE_REFUSED_TEXT=${TACHLINE_REFUSED_TEXT:-'Connection refused. (os error 10061)'}
# The server stays the Linux build. The failure tests run the client's test build, which
# lies beside it.
export TACHLINE_CLIENT_COMMAND="$wine $exe"
export TACHLINE_CLIENT_TEST_BUILD_COMMAND="$wine $(dirname "$exe")/tachline-client_test_build.exe"

# The command line and the server's answers, the misbehaving servers and the network, side
# by side as the platform runs have them: each binary's tests wait out time-outs, mostly idle.
. "$(dirname "$0")/../run_binaries.sh"
run_binaries "wine client" "$work_dir" "*" "$bin_dir/client_integration_test" "$bin_dir/client_failure_test" \
    "$bin_dir/client_network_test" "$bin_dir/client_ports_test" "$bin_dir/client_interim_test" "$bin_dir/client_udp_test"
