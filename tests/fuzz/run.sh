#!/usr/bin/env bash
# Runs every fuzz target for its share of SECONDS on a copy of its seed corpus, as many side
# by side as there are usable cores (each fuzzer is one process on one core, so each gets its
# whole share); any crash, sanitizer report or failed property fails the run, and the input
# is kept in FINDINGS_DIR.
#
#   tests/fuzz/run.sh FUZZ_BIN_DIR SECONDS FINDINGS_DIR
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if [ $# -ne 3 ]; then
    echo "usage: $0 FUZZ_BIN_DIR SECONDS FINDINGS_DIR" >&2
    exit 2
fi
bin_dir=$1
seconds=$2
findings=$3

targets=(request_parser_fuzz query_fuzz percent_fuzz report_fuzz dns_answer_fuzz udp_datagram_fuzz)
# The WebRTC targets where the build has them.
for optional in stun_fuzz sdp_offer_fuzz dcep_fuzz; do
    [ -x "$bin_dir/$optional" ] && targets+=("$optional")
done
share=$((seconds / ${#targets[@]}))
[ "$share" -ge 1 ] || share=1
rm -rf "$findings"
mkdir -p "$findings"
# One target: its result line on stdout, or its failure and log on stderr; the status file says which.
fuzz_one() {
    local target=$1
    # The committed seeds stay as they are: what a run finds goes to a scratch corpus.
    local work="$findings/$target.corpus"
    mkdir -p "$work"
    local log="$findings/$target.log"
    # Request heads may be as long as the server's 64 KiB limit, and longer to pass it.
    local max_len=4096
    [ "$target" = request_parser_fuzz ] && max_len=70000
    if "$bin_dir/$target" -max_total_time="$share" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$findings/$target-" "$work" "$here/corpus/${target%_fuzz}" > "$log" 2>&1; then
        local runs rate
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
        echo "fuzz $target: ${runs:-?} inputs in ${share}s (${rate:-?}/s), $(ls "$work" | wc -l) in its corpus, no finding" > "$findings/$target.result"
        echo 0 > "$findings/$target.status"
    else
        { echo "fuzz $target: FAILED (log and input in $findings)"; tail -n 40 "$log"; } > "$findings/$target.result"
        echo 1 > "$findings/$target.status"
    fi
}

at_once=$(nproc)
for target in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$at_once" ]; do wait -n || true; done
    fuzz_one "$target" &
done
wait
status=0
for target in "${targets[@]}"; do
    if [ "$(cat "$findings/$target.status" 2>/dev/null)" = 0 ]; then
        cat "$findings/$target.result"
    else
        cat "$findings/$target.result" >&2 2>/dev/null || echo "fuzz $target: FAILED (no result)" >&2
        status=1
    fi
done
exit "$status"
