#!/bin/sh
# Runs the browser suite in a private network namespace with only a loopback
# interface, so the server's fixed port and all test traffic stay inside it.
#
#   TACHLINE_BIN=path/to/tachline sh tests/browser/run.sh [test files...]
#
# Screenshots go to TACHLINE_SCREENSHOT_DIR, else to $TACHLINE_OUT/screenshots,
# else to screenshots/ in the build directory of the binary.
set -eu

here=$(cd "$(dirname "$0")" && pwd)

if [ "${TACHLINE_IN_NETNS:-}" != 1 ]; then
  : "${TACHLINE_BIN:?TACHLINE_BIN must name the tachline server binary}"
  if [ "$(id -u)" -eq 0 ]; then
    exec unshare --net env TACHLINE_IN_NETNS=1 sh "$0" "$@"
  else
    exec unshare --user --map-root-user --net env TACHLINE_IN_NETNS=1 sh "$0" "$@"
  fi
fi

ip link set lo up

if [ "$#" -eq 0 ]; then
  set -- "$here"/*.test.js
fi
# One file at a time: the timing checks and the shaped-link measurement
# need the machine's cores to themselves.
exec node --test --test-concurrency=1 "$@"
