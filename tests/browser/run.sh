#!/bin/sh
# Runs the browser suite: each test file in a private network namespace of its own
# with only a loopback interface, so the server's fixed port and all test traffic
# stay inside it. Independent files run side by side, the ones marked
# "// Runs alone:" one at a time after them (see runner.js).
#
#   TACHLINE_BIN=path/to/tachline sh tests/browser/run.sh [test files...]
#
# Screenshots go to TACHLINE_SCREENSHOT_DIR, else to $TACHLINE_OUT/<file>/screenshots,
# else to screenshots/ in the build directory of the binary.
set -eu

: "${TACHLINE_BIN:?TACHLINE_BIN must name the tachline server binary}"
exec node "$(dirname "$0")/runner.js" "$@"
