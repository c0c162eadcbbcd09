#!/usr/bin/env bash
# The terminal client against Tachline on loopback, beside iperf3, in one private network
# namespace: goodput in Gbit/s both ways, the client's CPU seconds per GiB and peak RSS.
#
#   bench/client.sh TACHLINE_BINARY [CLIENT_BINARY]
#
# CLIENT_BINARY defaults to client/tachline-client beside the server binary. Environment:
# CLIENT_SECONDS (phase length, default 6; QUICK=1 makes it 2), IPERF_SECONDS (default 4).
# Targets: goodput at least 0.9 x iperf3 with 6 processes in each direction, RSS at most 16 MiB.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if [ $# -lt 1 ] || [ ! -x "$1" ]; then
    echo "usage: $0 TACHLINE_BINARY [CLIENT_BINARY]" >&2
    exit 2
fi
server=$(realpath "$1")
client=$(realpath "${2:-$(dirname "$server")/../client/tachline-client}")
[ -x "$client" ] || { echo "no client binary at $client" >&2; exit 2; }

. "$here/private_netns.sh"
in_private_netns "$here/client.sh" "iperf3" "$server" "$client"

if [ "${QUICK:-0}" = 1 ]; then : "${CLIENT_SECONDS:=2}" "${IPERF_SECONDS:=2}"; fi
: "${CLIENT_SECONDS:=6}" "${IPERF_SECONDS:=4}"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tachline-client-bench.XXXXXX")
pids=()
cleanup() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2> /dev/null || true; wait "$p" 2> /dev/null || true; done
    rm -rf "$tmp"
}
trap cleanup EXIT

# iperf3 with 6 processes, one stream each; $1 is "" (client sends: upload) or -R (download).
iperf_gbps() {
    local i clients=()
    for i in $(seq 1 6); do
        iperf3 -c 127.0.0.1 -p $((5300 + i)) -t "$IPERF_SECONDS" -f g $1 > "$tmp/iperf.$i" 2>&1 &
        clients+=($!)
    done
    for i in "${clients[@]}"; do wait "$i"; done
    cat "$tmp"/iperf.* | awk '/receiver/ { for (i = 1; i <= NF; i++) if ($i == "Gbits/sec") s += $(i - 1) } END { printf "%.2f", s }'
}

for i in $(seq 1 6); do
    iperf3 -s -B 127.0.0.1 -p $((5300 + i)) > /dev/null 2>&1 &
    pids+=($!)
done
for i in $(seq 1 6); do
    for _ in $(seq 1 200); do (: < /dev/tcp/127.0.0.1/$((5300 + i))) 2> /dev/null && break; sleep 0.01; done
done
iperf_down=$(iperf_gbps -R)
iperf_up=$(iperf_gbps "")
for p in "${pids[@]}"; do kill "$p" 2> /dev/null || true; wait "$p" 2> /dev/null || true; done
pids=()

"$server" > "$tmp/server.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 500); do (: < /dev/tcp/127.0.0.1/3000) 2> /dev/null && break; sleep 0.01; done

# One client run: goodput Gbit/s, CPU seconds per GiB moved, peak RSS MiB.
client_row() {
    local phase=$1
    /usr/bin/time -f "%U %S %M" -o "$tmp/time" "$client" --test "$phase" --streams 6 --duration "$CLIENT_SECONDS" \
        --json --no-report --quiet 127.0.0.1 > "$tmp/client.json"
    python3 - "$tmp/client.json" "$tmp/time" "$phase" << 'PY'
import json, sys
result = json.load(open(sys.argv[1]))[sys.argv[3]]
user, system, rss_kib = open(sys.argv[2]).read().split()[-3:]
gib = result["bytes"] / 2**30
print("%.2f %.3f %.1f" % (result["goodput_mbps"] / 1000, (float(user) + float(system)) / gib, int(rss_kib) / 1024))
PY
}
read -r down_gbps down_cpu down_rss < <(client_row download)
read -r up_gbps up_cpu up_rss < <(client_row upload)

verdict() { awk -v a="$1" -v b="$2" 'BEGIN { r = (b > 0 ? a / b : 0); printf "%.2f x iperf3 %s", r, (r >= 0.9 ? "ok" : "BELOW 0.9") }'; }
rss_verdict() { awk -v m="$1" 'BEGIN { print (m <= 16 ? "ok" : "ABOVE 16 MiB") }'; }
echo
echo "tachline-client, 6 streams, ${CLIENT_SECONDS}s phases, loopback ($(nproc) cores)"
printf '%-10s %14s %14s %16s %14s  %s\n' direction "client Gbit/s" "iperf3 Gbit/s" "client CPU s/GiB" "peak RSS MiB" verdict
printf '%-10s %14s %14s %16s %14s  %s, RSS %s\n' download "$down_gbps" "$iperf_down" "$down_cpu" "$down_rss" \
    "$(verdict "$down_gbps" "$iperf_down")" "$(rss_verdict "$down_rss")"
printf '%-10s %14s %14s %16s %14s  %s, RSS %s\n' upload "$up_gbps" "$iperf_up" "$up_cpu" "$up_rss" \
    "$(verdict "$up_gbps" "$iperf_up")" "$(rss_verdict "$up_rss")"
