#!/bin/bash
# The client's integration tests with tachline-client.exe under Wine against the Linux server:
#   client.sh CLIENT_EXE CLIENT_TEST_BIN_DIR WORK_DIR
set -u

. "$(dirname "$0")/wine_setup.sh"

# Wine's own wording of a refused connection.
export TACHLINE_REFUSED_TEXT=${TACHLINE_REFUSED_TEXT:-'Connection refused. (os error 10061)'}
# The server stays the Linux build.
export TACHLINE_CLIENT_COMMAND="$wine $exe"

if timeout -k 10 900 "$bin_dir/client_integration_test" > "$work_dir/client.log" 2>&1; then
    echo "wine: client_integration_test: $(grep -E '^\[  PASSED  \]' "$work_dir/client.log")"
else
    echo "wine: client_integration_test FAILED:"
    cat "$work_dir/client.log"
    exit 1
fi
