#!/bin/bash
# The client's integration tests with tachline-client.exe under Wine against the Linux server:
#   client.sh CLIENT_EXE CLIENT_TEST_BIN_DIR WORK_DIR
set -u

. "$(dirname "$0")/wine_setup.sh"

# Wine's own wording of a refused connection.
export TACHLINE_REFUSED_TEXT=${TACHLINE_REFUSED_TEXT:-'Connection refused. (os error 10061)'}
# The server stays the Linux build.
export TACHLINE_CLIENT_COMMAND="$wine $exe"

# The command line and the server's answers, then the misbehaving servers and the network.
for test in client_integration_test client_failure_test client_network_test; do
    if timeout -k 10 900 "$bin_dir/$test" > "$work_dir/$test.log" 2>&1; then
        echo "wine: $test: $(grep -E '^\[  PASSED  \]' "$work_dir/$test.log")"
    else
        echo "wine: $test FAILED:"
        cat "$work_dir/$test.log"
        exit 1
    fi
done
