#!/usr/bin/env bash
# Accuracy on shaped links: tachline-client and iperf3 through one router, cell by cell.
#
#   bench/accuracy.sh TACHLINE_BINARY [CLIENT_BINARY]
#
# The shaped-network lab (tests/harness/netlab.sh): the client, a router and the server in
# three network namespaces joined by two veth pairs. The router shapes with tbf on its two
# interfaces (towards the client the download rate, towards the server the upload rate,
# `latency` the queue), drops packets at random with nftables (`numgen random`), and for the
# delay cells sends its server leg through a vde_switch hub and wirefilter on two tap devices
# (this kernel has no netem). For every cell, tachline-client --json and iperf3 run with the
# same streams and duration, one after the other, ROUNDS times, with a concurrent
# `ping -i 0.2` beside each client phase. The UDP cells hold the client's UDP stream against
# irtt (and under load against ping), both at once on the same link, with the same interval
# and datagram size.
#
# Environment:
#   CELLS     cells to run, space-separated DOWN/UP/QUEUE_MS/LOSS_PERMILLE/DELAY (DELAY is
#             0 or MS+JITTER), e.g. CELLS="100/40/100/0/0 100/40/10/5/20+5"; default the matrix;
#             and the UDP cells: udp-loss/UP/DOWN (random drops per mille towards the server and
#             towards the client, the idle stream for UDP_SECONDS), udp-delay/MS+JITTER (the idle
#             stream for UDP_DELAY_SECONDS), udp-load/UP_MBIT/QUEUE_MS (the upload phase's
#             stream beside a concurrent ping, DURATION s, 100 Mbit/s down)
#   UDP_SECONDS  the loss cells' stream (default 200: 10,000 datagrams at 20 ms)
#   UDP_DELAY_SECONDS  the delay cells' stream (default 60)
#   ROUNDS    rounds per cell (default 3)
#   DURATION  seconds each phase measures (default 12, the client's and the page's own)
#   STREAMS   parallel streams (default 6)
#   DIRECTIONS  the phases per cell and round, of download, upload and both (the client's
#             --test both beside iperf3 --bidir, one line per direction: both-down, both-up);
#             default "download upload"
#   PAGE=1    also run the page in Chromium on the 100/40 cells (needs node_modules and
#             chromium, see `make node-deps`): its figures and its latency under load beside a
#             concurrent ping, and from the same run the upload figure from upload progress
#             alone; and on the udp-loss and udp-delay cells a default test of the page (its
#             WebRTC stream through the idle and both loaded phases) beside irtt at the same
#             time, after the client's round; PAGE_UNCORRECTED=1 adds a second run refused
#             its count of what the server received; PAGE_ROUNDS (default 1);
#             PAGE_DEBUG=PREFIX keeps each page run's upload ticks and the server's answer in
#             PREFIX-TIME.json
#   CC        TCP congestion control in the client and server namespaces (default: the
#             machine's, net.ipv4.tcp_congestion_control)
#   OUT       results folder (default build/accuracy-results)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
if [ $# -lt 1 ] || [ ! -x "$1" ]; then
    echo "usage: $0 TACHLINE_BINARY [CLIENT_BINARY]" >&2
    exit 2
fi
[ "$(id -u)" = 0 ] || { echo "$0 needs root (network namespaces, tc, nft)" >&2; exit 2; }
server_bin=$(realpath "$1")
client_bin=$(realpath "${2:-$(dirname "$server_bin")/../client/tachline-client}")
[ -x "$client_bin" ] || { echo "no client binary at $client_bin" >&2; exit 2; }
for tool in iperf3 irtt ip tc nft vde_switch wirefilter ping python3; do
    command -v "$tool" > /dev/null || { echo "missing: $tool (make accuracy-deps installs it)" >&2; exit 2; }
done

# All rates x queues on a clean link; then loss and delay on 100/40 with a 10 and a 100 ms queue.
matrix() {
    local rate queue loss delay
    for rate in 20/5 100/40 1000/1000; do
        for queue in 10 100 300; do echo "$rate/$queue/0/0"; done
    done
    for queue in 10 100; do
        for loss in 5 20; do
            for delay in 0 20+5; do echo "100/40/$queue/$loss/$delay"; done
        done
        echo "100/40/$queue/0/20+5"
    done
    echo udp-loss/5/20 udp-loss/0/20 udp-delay/20+5 udp-load/20/300
}
CELLS=${CELLS:-$(matrix | tr '\n' ' ')}
ROUNDS=${ROUNDS:-3}
DURATION=${DURATION:-12}
STREAMS=${STREAMS:-6}
DIRECTIONS=${DIRECTIONS:-download upload}
PAGE=${PAGE:-0}
CC=${CC:-$(sysctl -n net.ipv4.tcp_congestion_control)}
PAGE_ROUNDS=${PAGE_ROUNDS:-1}
PAGE_UNCORRECTED=${PAGE_UNCORRECTED:-0}
UDP_SECONDS=${UDP_SECONDS:-200}
UDP_DELAY_SECONDS=${UDP_DELAY_SECONDS:-60}
# The client's defaults, a voice call's: irtt's -l counts the same UDP payload, its own
# headers (60 bytes with both timestamps on both clocks) inside it.
readonly UDP_INTERVAL_MS=20 UDP_SIZE=172
OUT=${OUT:-$root/build/accuracy-results}
mkdir -p "$OUT"
tsv="$OUT/accuracy.tsv"
log="$OUT/raw.log"
: > "$log"
udp_tsv="$OUT/udp.tsv"
printf 'cell\tround\ttool\tsent\tloss_up_pct\tloss_down_pct\tjitter_up_ms\tjitter_down_ms\tipdv_up_p99_ms\tipdv_down_p99_ms\trtt_median_ms\tdatagram_bytes\n' > "$udp_tsv"
printf 'cell\tdown_mbit\tup_mbit\tqueue_ms\tloss_pct\tdelay\tround\ttool\tdirection\tgoodput_mbps\tmbps\tloaded_median_ms\tping_median_ms\tping_replies\tbytes\tseconds\tspan_goodput_mbps\n' > "$tsv"

id=$$
# The lab's namespaces also have names, for `ip netns exec` (bench/accuracy-page.js).
ns_c=tlacc-c-$id ns_r=tlacc-r-$id ns_s=tlacc-s-$id
netlab=$root/tests/harness/netlab.sh
server_addr=$("$netlab" address server)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tachline-accuracy.XXXXXX")
lab=$tmp/lab
pids=()

stop_pid() { kill "$1" 2> /dev/null || true; wait "$1" 2> /dev/null || true; }
# The irtt client of a UDP round, while it runs.
irtt_pid=""
teardown() {
    local p
    for p in "${pids[@]}" $irtt_pid; do stop_pid "$p"; done
    pids=()
    irtt_pid=""
    "$netlab" down "$lab"
}
trap 'teardown; rm -rf "$tmp"' EXIT

# netlab.sh exec becomes the command, so that $! of one started in the background is the
# process to stop.
in_c() { "$netlab" exec "$lab" client "$@"; }
in_r() { "$netlab" exec "$lab" router "$@"; }
in_s() { "$netlab" exec "$lab" server "$@"; }

# The lab with its server and iperf3; $1 the wirefilter delay ("0" for a plain veth).
setup() {
    local delay=$1
    "$netlab" up "$lab" --owner $$ --names "$ns_c,$ns_r,$ns_s"
    in_c sysctl -qw net.ipv4.tcp_congestion_control="$CC"
    in_s sysctl -qw net.ipv4.tcp_congestion_control="$CC"
    "$netlab" shape "$lab" --delay "$delay"
    "$netlab" exec "$lab" server "$server_bin" > "$tmp/server.log" 2>&1 &
    pids+=($!)
    "$netlab" exec "$lab" server iperf3 -s -J -B "$server_addr" > /dev/null 2>&1 &
    pids+=($!)
    "$netlab" exec "$lab" server irtt server -b "$server_addr" > "$tmp/irtt-server.log" 2>&1 &
    pids+=($!)
    local ready=0
    for _ in $(seq 1 300); do
        if in_c bash -c "(: < /dev/tcp/$server_addr/3000) && (: < /dev/tcp/$server_addr/5201)" 2> /dev/null; then ready=1; break; fi
        sleep 0.05
    done
    [ "$ready" = 1 ] || { echo "server or iperf3 not reachable through the router" >&2; cat "$tmp"/*.log >&2; exit 1; }
}

# tbf on both router interfaces, the loss rule; $1 down, $2 up (Mbit/s), $3 queue ms, $4 loss per mille.
shape() {
    "$netlab" shape "$lab" --down "$1" --up "$2" --queue "$3" --loss "$4"
}

# Median of the ping replies received within the last $2 seconds before epoch time $1.
ping_median() {
    python3 - "$tmp/ping.txt" "$1" "$2" << 'PY'
import re, statistics, sys
end, span = float(sys.argv[2]), float(sys.argv[3])
times = []
for line in open(sys.argv[1]):
    m = re.match(r"\[(\d+\.\d+)\].*time=([\d.]+) ms", line)
    if m and end - span <= float(m.group(1)) <= end:
        times.append(float(m.group(2)))
print("%.2f\t%d" % (statistics.median(times), len(times)) if times else "\t0")
PY
}

# One client phase with a concurrent ping; prints goodput, mbps, loaded median, ping median, replies.
client_phase() {
    local direction=$1
    "$netlab" exec "$lab" client ping -D -n -i 0.2 "$server_addr" > "$tmp/ping.txt" 2>&1 &
    local ping_pid=$!
    if ! in_c "$client_bin" --test "$direction" --streams "$STREAMS" --duration "$DURATION" --json --no-report --quiet \
        "$server_addr" > "$tmp/client.json" 2> "$tmp/client.err"; then
        stop_pid "$ping_pid"
        echo "client failed: $(cat "$tmp/client.err")" >> "$log"
        printf '\t\t\t\t0\t\t\t\n'
        if [ "$direction" = both ]; then printf '\t\t\t\t0\t\t\t\n'; fi
        return
    fi
    local end
    end=$(date +%s.%N)
    stop_pid "$ping_pid"
    cat "$tmp/client.json" >> "$log"
    local figures seconds legs leg
    # The both phase has a leg per direction and one loaded latency beside them.
    if [ "$direction" = both ]; then legs="download upload"; else legs=$direction; fi
    for leg in $legs; do
        figures=$(python3 -c 'import json, sys
j = json.load(open(sys.argv[1]))
p = j[sys.argv[2]] if sys.argv[2] != "both" else j["both"][sys.argv[3]]
m = (j["both"] if sys.argv[2] == "both" else p)["loaded_latency_ms"]["median"]
print("%.3f\t%.3f\t%s\t%d\t%.3f" % (p["goodput_mbps"], p["mbps"], "" if m is None else "%.2f" % m, p["bytes"], p["seconds"]))' \
            "$tmp/client.json" "$direction" "$leg")
        seconds=${figures##*$'\t'}
        IFS=$'\t' read -r goodput mbps loaded bytes _ <<< "$figures"
        printf '%s\t%s\t%s\t%s\t%s\t%s\t\n' "$goodput" "$mbps" "$loaded" "$(ping_median "$end" "$seconds")" "$bytes" "$seconds"
    done
}

# One iperf3 run; prints the receiver's goodput in Mbit/s, its bytes and seconds, and its
# goodput over the run's last averaging span (what the page's figure averages: 0.6 of the
# duration, at most 7 s), from the receiver's one-second intervals.
iperf_phase() {
    local reverse=""
    [ "$1" = download ] && reverse=-R
    [ "$1" = both ] && reverse=--bidir
    if ! in_c iperf3 -c "$server_addr" -P "$STREAMS" -t "$DURATION" $reverse -J --get-server-output \
        > "$tmp/iperf.json" 2>&1; then
        echo "iperf3 failed: $(head -c 300 "$tmp/iperf.json")" >> "$log"
        printf '\t\t\t\n'
        if [ "$1" = both ]; then printf '\t\t\t\n'; fi
        return
    fi
    python3 -c 'import json, sys
run = json.load(open(sys.argv[1]))
duration = float(sys.argv[3])
span = min(0.6 * duration, 7.0)
# One line per direction measured: the download first.
legs = {"download": ["download"], "upload": ["upload"], "both": ["download", "upload"]}[sys.argv[2]]
for leg in legs:
    if sys.argv[2] == "both":
        s = run["end"]["sum_received_bidir_reverse" if leg == "download" else "sum_received"]
    else:
        s = run["end"]["sum_received"]
    # The receiver is the client for the download, else the server; with --bidir each side
    # has the intervals of both directions, and the receiving side is the one not sending.
    receiver = run if leg == "download" else run.get("server_output_json", {})
    moved = 0.0
    for interval in receiver.get("intervals", []):
        sums = [interval[k] for k in ("sum", "sum_bidir_reverse") if k in interval]
        i = next((x for x in sums if not x.get("sender", False)), interval["sum"])
        overlap = min(i["end"], duration) - max(i["start"], duration - span)
        if overlap > 0 and i["seconds"] > 0:
            moved += i["bytes"] * overlap / i["seconds"]
    span_mbps = "%.3f" % (moved * 8 / span / 1e6) if moved > 0 else ""
    print("%.3f\t%d\t%.3f\t%s" % (s["bits_per_second"] / 1e6, s["bytes"], s["seconds"], span_mbps))' \
        "$tmp/iperf.json" "$1" "$DURATION"
}

# Waits, up to 10 s, until no socket in the client's namespace has bytes left to send and
# the router's queues are empty: an upload's sockets go on sending what their buffers hold
# after they are closed, and that tail would share the link with the next run's start.
quiet() {
    local _
    for _ in $(seq 1 100); do
        if ! in_c ss -tnH | awk '$3 > 0 { busy = 1 } END { exit !busy }' &&
            ! in_r tc -s qdisc show | awk '$1 == "backlog" && $2 != "0b" { busy = 1 } END { exit !busy }'; then
            return 0
        fi
        sleep 0.1
    done
}

# The page in Chromium through the same router, with a concurrent `ping -i 0.2`: prints
# download and upload Mbps, the upload figure from progress alone, and per direction the
# page's loaded-latency median beside the ping's median over the same seconds and its
# replies; $1 is --uncorrected to refuse the page its request for what the server received.
page_run() {
    ip netns exec "$ns_c" ping -D -n -i 0.2 "$server_addr" > "$tmp/ping.txt" 2>&1 &
    local ping_pid=$! figures
    figures=$(node "$here/accuracy-page.js" "$ns_c" "http://$server_addr:3000/" "$@" 2>> "$log") || figures=""
    stop_pid "$ping_pid"
    local down up progress loaded_down down_from down_to loaded_up up_from up_to
    read -r down up progress loaded_down down_from down_to loaded_up up_from up_to <<< "$figures"
    printf '%s\t%s\t%s' "${down:-}" "${up:-}" "${progress:-}"
    local loaded from to
    for leg in "$loaded_down $down_from $down_to" "$loaded_up $up_from $up_to"; do
        read -r loaded from to <<< "$leg"
        if [ -n "$loaded" ] && [ "$loaded" != - ]; then
            printf '\t%s\t%s' "$loaded" "$(ping_median "$to" "$(awk -v a="$from" -v b="$to" 'BEGIN { print b - a }')")"
        else
            printf '\t\t\t'
        fi
    done
    printf '\n'
}

# irtt beside the client's UDP stream, on the same link at once: $1 seconds, $2 its JSON.
irtt_start() {
    # Not through in_c: $! is then irtt itself, which a SIGINT ends (a subshell would not pass it on).
    "$netlab" exec "$lab" client irtt client -i "${UDP_INTERVAL_MS}ms" -d "$1s" -l "$UDP_SIZE" -Q -o "$2" "$server_addr" \
        > "$tmp/irtt.err" 2>&1 &
    irtt_pid=$!
}

# The page's WebRTC stream in Chromium (its idle, download and upload phases: about 1,500
# datagrams each way) with irtt at the same time on the same link; appends the page's figure
# line and irtt's over the spans of the page's phases to $tmp/udp-lines.
page_stream_round() {
    # irtt outlasts the page and is ended once it is done, a few seconds past its last span.
    irtt_start 300 "$tmp/irtt-page.json"
    local status=0
    node "$here/accuracy-page.js" "$ns_c" "http://$server_addr:3000/" --stream > "$tmp/page.json" 2>> "$log" || status=$?
    sleep 3
    kill -INT "$irtt_pid" 2> /dev/null || true
    wait "$irtt_pid" 2> /dev/null || true
    irtt_pid=""
    if [ "$status" != 0 ] || [ ! -s "$tmp/page.json" ]; then
        echo "page failed" >> "$log"
        return
    fi
    cat "$tmp/page.json" >> "$log"
    python3 "$here/accuracy-udp.py" page "$tmp/page.json" >> "$tmp/udp-lines"
    local spans
    spans=$(python3 "$here/accuracy-udp.py" windows "$tmp/page.json")
    if [ -s "$tmp/irtt-page.json" ] && [ -n "$spans" ]; then
        # shellcheck disable=SC2086 # the spans are separate arguments
        python3 "$here/accuracy-udp.py" irtt "$tmp/irtt-page.json" --as irtt-page $spans >> "$tmp/udp-lines"
        # shellcheck disable=SC2046
        python3 "$here/accuracy-udp.py" irtt "$tmp/irtt-page.json" --as irtt-idle \
            $(python3 "$here/accuracy-udp.py" windows "$tmp/page.json" idle) >> "$tmp/udp-lines"
    else
        echo "irtt beside the page failed: $(cat "$tmp/irtt.err")" >> "$log"
    fi
}

# One round of a UDP cell; appends its figure lines (tool, figures) to $tmp/udp-lines.
udp_round() {
    local kind=$1 seconds=$2
    : > "$tmp/udp-lines"
    if [ "$kind" = udp-load ]; then
        "$netlab" exec "$lab" client ping -D -n -i 0.2 "$server_addr" > "$tmp/ping.txt" 2>&1 &
        local ping_pid=$!
        # irtt runs past the client's end; its round trips are taken over the same seconds as ping's.
        irtt_start $((DURATION + 30)) "$tmp/irtt.json"
        local status=0
        in_c "$client_bin" --test upload --streams "$STREAMS" --duration "$DURATION" --udp-idle 0 \
            --udp-interval "$UDP_INTERVAL_MS" --udp-size "$UDP_SIZE" --json --no-report --quiet "$server_addr" \
            > "$tmp/client.json" 2> "$tmp/client.err" || status=$?
        local end
        end=$(date +%s.%N)
        stop_pid "$ping_pid"
        # irtt ends its test on SIGINT and writes what it has.
        kill -INT "$irtt_pid" 2> /dev/null || true
        wait "$irtt_pid" 2> /dev/null || true
        irtt_pid=""
        if [ "$status" != 0 ]; then
            echo "client failed: $(cat "$tmp/client.err")" >> "$log"
            return
        fi
        cat "$tmp/client.json" >> "$log"
        local span
        span=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["upload"]["seconds"])' "$tmp/client.json")
        python3 "$here/accuracy-udp.py" client "$tmp/client.json" upload >> "$tmp/udp-lines"
        local median replies
        IFS=$'\t' read -r median replies <<< "$(ping_median "$end" "$span")"
        printf 'ping\t%s\t\t\t\t\t\t\t%s\t\n' "$replies" "$median" >> "$tmp/udp-lines"
        if [ -s "$tmp/irtt.json" ]; then
            python3 "$here/accuracy-udp.py" irtt "$tmp/irtt.json" "$(awk -v e="$end" -v s="$span" 'BEGIN { printf "%.3f", e - s }')" \
                "$end" | grep '^irtt	' >> "$tmp/udp-lines"
        else
            echo "irtt failed: $(cat "$tmp/irtt.err")" >> "$log"
        fi
        return
    fi
    irtt_start "$seconds" "$tmp/irtt.json"
    if in_c "$client_bin" --test loss --udp-idle "$seconds" --udp-interval "$UDP_INTERVAL_MS" --udp-size "$UDP_SIZE" \
        --json --no-report --quiet "$server_addr" > "$tmp/client.json" 2> "$tmp/client.err"; then
        cat "$tmp/client.json" >> "$log"
        python3 "$here/accuracy-udp.py" client "$tmp/client.json" udp_idle >> "$tmp/udp-lines"
    else
        echo "client failed: $(cat "$tmp/client.err")" >> "$log"
    fi
    local irtt_status=0
    wait "$irtt_pid" || irtt_status=$?
    irtt_pid=""
    if [ "$irtt_status" = 0 ] && [ -s "$tmp/irtt.json" ]; then
        python3 "$here/accuracy-udp.py" irtt "$tmp/irtt.json" >> "$tmp/udp-lines"
    else
        echo "irtt failed: $(cat "$tmp/irtt.err")" >> "$log"
    fi
    if [ "$PAGE" = 1 ] && [ "$3" -le "$PAGE_ROUNDS" ]; then page_stream_round; fi
}

# A UDP cell's link, then its rounds; each round's figures go to udp.tsv and to the screen.
udp_cell() {
    local cell=$1 kind a b seconds=$DURATION
    IFS=/ read -r kind a b <<< "$cell"
    "$netlab" shape "$lab" --off
    case $kind in
        udp-loss) "$netlab" shape "$lab" --loss-up "$a" --loss-down "$b"; seconds=$UDP_SECONDS ;;
        udp-delay) seconds=$UDP_DELAY_SECONDS ;;
        udp-load) shape 100 "$a" "$b" 0 ;;
        *) echo "unknown UDP cell $cell (udp-loss/UP/DOWN, udp-delay/MS+JITTER, udp-load/UP_MBIT/QUEUE_MS)" >&2; exit 2 ;;
    esac
    local round line
    for round in $(seq 1 "$ROUNDS"); do
        udp_round "$kind" "$seconds" "$round"
        while IFS= read -r line; do
            printf '%s\t%s\t%s\n' "$cell" "$round" "$line" >> "$udp_tsv"
            printf '%s round %s: %s\n' "$cell" "$round" "$line" | tr '\t' ' ' >&2
        done < "$tmp/udp-lines"
        if [ "$kind" = udp-load ]; then quiet; fi
    done
}

echo "accuracy bench: ROUNDS=$ROUNDS DURATION=${DURATION}s STREAMS=$STREAMS CC=$CC, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$log"
current_delay=""
tcp_cells=0
for cell in $CELLS; do
    case $cell in
        udp-delay/*) delay=${cell#udp-delay/} ;;
        udp-*) delay=0 ;;
        *) IFS=/ read -r down up queue loss delay <<< "$cell" ;;
    esac
    if [ "$delay" != "$current_delay" ]; then
        teardown
        setup "$delay"
        current_delay=$delay
    fi
    if [[ $cell == udp-* ]]; then
        echo "cell $cell" >> "$log"
        udp_cell "$cell"
        echo "done: $cell" >&2
        continue
    fi
    tcp_cells=$((tcp_cells + 1))
    shape "$down" "$up" "$queue" "$loss"
    loss_pct=$(awk -v p="$loss" 'BEGIN { printf "%g", p / 10 }')
    prefix="$cell\t$down\t$up\t$queue\t$loss_pct\t$delay"
    echo "cell $cell" >> "$log"
    for round in $(seq 1 "$ROUNDS"); do
        for direction in $DIRECTIONS; do
            # The both phase's lines are named by leg, the download's first.
            if [ "$direction" = both ]; then names="both-down both-up"; else names=$direction; fi
            # Alternate which tool goes first, round by round.
            if [ $((round % 2)) = 1 ]; then order="client iperf3"; else order="iperf3 client"; fi
            for tool in $order; do
                if [ "$tool" = client ]; then
                    client_phase "$direction" > "$tmp/lines"
                else
                    iperf_phase "$direction" > "$tmp/lines"
                fi
                for name in $names; do
                    IFS= read -r figures
                    if [ "$tool" = client ]; then
                        printf "$prefix\t%s\ttachline-client\t%s\t%s\n" "$round" "$name" "$figures" >> "$tsv"
                    else
                        IFS=$'\t' read -r goodput bytes seconds span_goodput <<< "$figures"
                        printf "$prefix\t%s\tiperf3\t%s\t%s\t\t\t\t\t%s\t%s\t%s\n" "$round" "$name" "${goodput:-}" "${bytes:-}" \
                            "${seconds:-}" "${span_goodput:-}" >> "$tsv"
                    fi
                done < "$tmp/lines"
                quiet
            done
        done
        if [ "$PAGE" = 1 ] && [ "$down/$up" = 100/40 ] && [ "$round" -le "$PAGE_ROUNDS" ]; then
            IFS=$'\t' read -r page_down page_up page_progress loaded_down ping_down replies_down loaded_up ping_up replies_up \
                < <(page_run || echo " ")
            [ "$page_progress" = - ] && page_progress=""
            printf "$prefix\t%s\tpage\tdownload\t\t%s\t%s\t%s\t%s\t\t\t\n" "$round" "${page_down:-}" \
                "${loaded_down:-}" "${ping_down:-}" "${replies_down:-}" >> "$tsv"
            printf "$prefix\t%s\tpage\tupload\t\t%s\t%s\t%s\t%s\t\t\t\n" "$round" "${page_up:-}" \
                "${loaded_up:-}" "${ping_up:-}" "${replies_up:-}" >> "$tsv"
            printf "$prefix\t%s\tpage-progress\tupload\t\t%s\t\t\t\t\t\t\n" "$round" "${page_progress:-}" >> "$tsv"
            if [ "$PAGE_UNCORRECTED" = 1 ]; then
                IFS=$'\t' read -r _ page_up _ < <(page_run --uncorrected || echo " ")
                printf "$prefix\t%s\tpage-uncorrected\tupload\t\t%s\t\t\t\t\t\t\n" "$round" "${page_up:-}" >> "$tsv"
            fi
        fi
    done
    echo "done: $cell" >&2
done
teardown
: > "$OUT/table.txt"
if [ "$tcp_cells" -gt 0 ]; then python3 "$here/accuracy-table.py" "$tsv" | tee "$OUT/table.txt"; fi
if [ "$(wc -l < "$udp_tsv")" -gt 1 ]; then python3 "$here/accuracy-udp.py" table "$udp_tsv" | tee -a "$OUT/table.txt"; fi
echo "results: $tsv, $udp_tsv, $OUT/table.txt, $log"
