#!/usr/bin/env bash
# Start-up to the ready line of the static x86-64 build beside the dynamic one:
#   bench/static.sh DYNAMIC_TACHLINE STATIC_TACHLINE LOADGEN
# Runs in a private network namespace (run.sh's, or one of its own); ROUNDS rounds of
# STARTS starts each, the two builds in turn, so a busy moment of the machine falls on both.
set -euo pipefail

if [ $# -ne 3 ]; then
    echo "usage: $0 DYNAMIC_TACHLINE STATIC_TACHLINE LOADGEN" >&2
    exit 2
fi
if [ -z "${TACHLINE_BENCH_NETNS:-}" ]; then
    export TACHLINE_BENCH_NETNS=1
    exec unshare -n -- "$0" "$@"
fi
ip link set lo up 2> /dev/null || true
: "${ROUNDS:=3}" "${STARTS:=20}"

dynamic=() static=()
for _ in $(seq 1 "$ROUNDS"); do
    dynamic+=("$("$3" startup --count "$STARTS" -- "$1" | sed -n 's/.* median_ms=\([^ ]*\).*/\1/p')")
    static+=("$("$3" startup --count "$STARTS" -- "$2" | sed -n 's/.* median_ms=\([^ ]*\).*/\1/p')")
done
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
d=$(median "${dynamic[@]}")
s=$(median "${static[@]}")
echo
echo "start-up to ready line (median of $ROUNDS rounds of $STARTS): dynamic $d ms, static x86-64 $s ms ($(awk -v s="$s" -v d="$d" 'BEGIN {printf "%.2fx", s / d}'))"
