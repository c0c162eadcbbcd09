#!/bin/bash
# Test suites side by side: each line of SUITES_FILE is one suite, a command run with
# bash; the suites run at once, each in a process of its own with its binaries shared out of
# the usable cores (RUN_BINARIES_JOBS), and each suite's output is printed whole, in the
# file's order, when all have ended. Fails when one of them did.
#   run_suites.sh WORK_DIR SUITES_FILE
# For suites whose time is mostly their tests waiting out deadlines (the platforms' suites,
# each bounded by the one-minute real deadline; the Wine runs): side by side they take about
# as long as the longest.
set -u

work_dir=$1
suites_file=$2
mkdir -p "$work_dir"
mapfile -t suites < <(grep -v -e '^\s*#' -e '^\s*$' "$suites_file")
[ "${#suites[@]}" -gt 0 ] || { echo "suites: none in $suites_file" >&2; exit 2; }
jobs=$(( ($(nproc) + ${#suites[@]} - 1) / ${#suites[@]} ))
export RUN_BINARIES_JOBS=$jobs
start=$SECONDS
pids=()
for i in "${!suites[@]}"; do
    bash -c "${suites[$i]}" > "$work_dir/suite-$i.log" 2>&1 &
    pids+=("$!")
done
failed=0
for i in "${!suites[@]}"; do
    wait "${pids[$i]}"
    echo "$?" > "$work_dir/suite-$i.status"
done
for i in "${!suites[@]}"; do
    cat "$work_dir/suite-$i.log"
    if [ "$(cat "$work_dir/suite-$i.status")" != 0 ]; then
        echo "suites: FAILED: ${suites[$i]}"
        failed=$((failed + 1))
    fi
done
echo "suites: $((${#suites[@]} - failed)) passed, $failed failed, side by side in $((SECONDS - start)) s"
[ "$failed" -eq 0 ]
