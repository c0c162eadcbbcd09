# Sourced by the scripts that run the integration test binaries against another build:
#   run_binaries LABEL WORK_DIR GTEST_FILTER BINARY[@FILTER]...
# runs the binaries side by side (each has its own network namespace), at most nproc at once
# (RUN_BINARIES_JOBS when set),
# each log in WORK_DIR, and prints one line a binary and a closing count of binaries; fails
# when one did. BINARY@FILTER runs that binary with its own filter instead, so a binary whose
# suites each start a server on the same port can run as one process per suite. An entry
# written wait:BINARY[@FILTER] only waits (a real deadline of a minute on one idle connection):
# it starts first and runs beside the others, outside the count.
run_binaries() {
    local label=$1 work_dir=$2 filter=$3
    shift 3
    if [ $# -eq 0 ]; then
        echo "$label: no test binaries" >&2
        return 1
    fi
    local jobs_at_once test name failed=0
    jobs_at_once=${RUN_BINARIES_JOBS:-$(nproc)}
    # The log's name: the binary's, and its own filter's first suite when it has one.
    log_name() { local n=${1#wait:}; n=${n##*/}; [[ $n == *@* ]] && n=${n%%@*}.${n#*@} && n=${n//[^A-Za-z0-9_.-]/}; echo "$n"; }
    local waiting=() counted=() beside_pids=" "
    for test in "$@"; do
        if [[ $test == wait:* ]]; then waiting+=("$test"); else counted+=("$test"); fi
    done
    # The running jobs that count, those beside left out.
    running() { local n=0 p; for p in $(jobs -rp); do [[ $beside_pids == *" $p "* ]] || n=$((n + 1)); done; echo $n; }
    for test in "${waiting[@]}" "${counted[@]}"; do
        name=$(log_name "$test")
        local own=$filter beside=0
        [[ $test == wait:* ]] && beside=1 && test=${test#wait:}
        [[ $test == *@* ]] && own=${test#*@} && test=${test%%@*}
        while [ "$beside" = 0 ] && [ "$(running)" -ge "$jobs_at_once" ]; do wait -n; done
        ( timeout -k 10 900 "$test" --gtest_filter="$own" > "$work_dir/$name.log" 2>&1
          echo $? > "$work_dir/$name.status" ) &
        [ "$beside" = 1 ] && beside_pids+="$! "
    done
    wait
    for test in "$@"; do
        name=$(log_name "$test")
        if [ "$(cat "$work_dir/$name.status")" = 0 ]; then
            echo "$label: $name: $(grep -E '^\[  PASSED  \]' "$work_dir/$name.log")$(grep -E '^\[  SKIPPED \] [0-9]' "$work_dir/$name.log" | sed -E 's/^\[  SKIPPED \] ([0-9]+) tests?, listed below:/, \1 skipped/')"
        else
            failed=$((failed + 1))
            echo "$label: $name FAILED:"
            cat "$work_dir/$name.log"
        fi
    done
    # Test binaries passed and failed, in the closing form test runners use.
    echo "${label// /-}: $(($# - failed)) passed, $failed failed"
    [ "$failed" -eq 0 ]
}
