#!/bin/bash
# The client's integration tests with tachline-client.exe under Wine against the Linux server:
#   client.sh CLIENT_EXE CLIENT_TEST_BIN_DIR WORK_DIR
set -u

exe=$(realpath "$1")
bin_dir=$(realpath "$2")
work_dir=$3

wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
if [ ! -x "$wine" ]; then
    echo "wine64 not found" >&2
    exit 1
fi

# Wine's own wording of a refused connection.
export TACHLINE_REFUSED_TEXT=${TACHLINE_REFUSED_TEXT:-'Connection refused. (os error 10061)'}
# The harness makes the Wine prefix and its wineserver inside the test's namespace; the
# server stays the Linux build.
export TACHLINE_WINE=$wine
export TACHLINE_CLIENT_COMMAND="$wine $exe"
rm -rf "$work_dir"
mkdir -p "$work_dir"
export TMPDIR=$(realpath "$work_dir")

if timeout -k 10 900 "$bin_dir/client_integration_test" > "$work_dir/client.log" 2>&1; then
    echo "wine: client_integration_test: $(grep -E '^\[  PASSED  \]' "$work_dir/client.log")"
else
    echo "wine: client_integration_test FAILED:"
    cat "$work_dir/client.log"
    exit 1
fi
