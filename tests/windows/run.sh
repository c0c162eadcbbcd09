#!/bin/bash
# The Linux integration tests against tachline.exe under Wine: run.sh TACHLINE_EXE INTEGRATION_BIN_DIR WORK_DIR
set -u

. "$(dirname "$0")/wine_setup.sh"

# Wine marks every adapter address preferred, so the deprecated ones cannot be shown left out.
excluded='Interfaces.ListsOneLinePerNameWithItsPreferredAddresses'
# The Windows listener sets no address reuse (there it would let another program share the
# port), so a restarted server finds its port held by the killed one's closing connections.
excluded="$excluded:Startup.RestartRightAfterAKillWithConnectionsOpenTakesTheFirstPortAgain"
# Wine has no message text for this Winsock error, so the server's fallback wording shows.
export TACHLINE_ADDRESS_IN_USE_TEXT='Unknown error 10048 (os error 10048)'

export TACHLINE_SERVER_COMMAND="$wine $exe"

tests=()
for test in "$bin_dir"/*_test; do
    [ -x "$test" ] && tests+=("$test")
done
if [ ${#tests[@]} -eq 0 ]; then
    echo "no integration test binaries in $bin_dir" >&2
    exit 1
fi

# Each binary has its own namespace, Wine prefix and wineserver, so they run side by side.
jobs_at_once=$(nproc)
for test in "${tests[@]}"; do
    name=$(basename "$test")
    while [ "$(jobs -rp | wc -l)" -ge "$jobs_at_once" ]; do wait -n; done
    ( timeout -k 10 900 "$test" --gtest_filter="-$excluded" > "$work_dir/$name.log" 2>&1
      echo $? > "$work_dir/$name.status" ) &
done
wait

failed=0
for test in "${tests[@]}"; do
    name=$(basename "$test")
    if [ "$(cat "$work_dir/$name.status")" = 0 ]; then
        echo "wine: $name: $(grep -E '^\[  PASSED  \]' "$work_dir/$name.log")"
    else
        failed=$((failed + 1))
        echo "wine: $name FAILED:"
        cat "$work_dir/$name.log"
    fi
done
echo "wine: ${#tests[@]} test binaries, $failed failed"
[ "$failed" -eq 0 ]
