#!/usr/bin/env bash
# Tachline benchmark against nginx and iperf3, all inside one private network namespace.
#
#   bench/run.sh TACHLINE_BINARY LOADGEN_BINARY   (make bench builds both with CMake)
#
# Environment: QUICK=1 (short smoke run), ROUNDS, DL_SECONDS, UL_SECONDS, RPS_SECONDS,
# IPERF_SECONDS, STARTS, HOLD_SECONDS, DOWNLOADS_HELD, IDLE_CONNS, RPS_THREADS, IDLE_WAIT
# (seconds the idle connections wait for the servers' deadlines; 0 skips that row),
# NGINX_OUTPUT_BUFFERS (default "2 128k"), PROFILE=1 (perf profiles of Tachline afterwards).
# bench/client.sh, when it exists, adds the terminal client's rows after the table, and
# bench/results.sh the results store's two rows, and bench/udp.sh the server's memory per UDP session.
# The table is printed at the end and kept with the raw figures in build/bench-results/.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
results="$root/build/bench-results"

if [ $# -ne 2 ] || [ ! -x "$1" ] || [ ! -x "$2" ]; then
    echo "usage: $0 TACHLINE_BINARY LOADGEN_BINARY" >&2
    exit 2
fi
binary=$(realpath "$1")
loadgen=$(realpath "$2")

# ------------------------------------------------------------------ outside: build the client, enter a netns
if [ -z "${TACHLINE_BENCH_NETNS:-}" ]; then
    for tool in nginx iperf3 wrk unshare ip; do
        command -v "$tool" > /dev/null || { echo "missing: $tool (make bench-deps installs it)" >&2; exit 2; }
    done
    export TACHLINE_BENCH_NETNS=1
    if [ "$(id -u)" = 0 ]; then
        exec unshare -n -- bash "$here/run.sh" "$binary" "$loadgen"
    else
        exec unshare -rn -- bash "$here/run.sh" "$binary" "$loadgen"
    fi
fi

# ------------------------------------------------------------------ inside the private network namespace
if [ "${QUICK:-0}" = 1 ]; then
    : "${ROUNDS:=1}" "${DL_SECONDS:=3}" "${UL_SECONDS:=3}" "${RPS_SECONDS:=2}" "${IPERF_SECONDS:=2}"
    : "${STARTS:=5}" "${HOLD_SECONDS:=1}" "${IDLE_WAIT:=0}"
fi
: "${ROUNDS:=3}" "${DL_SECONDS:=10}" "${UL_SECONDS:=6}" "${RPS_SECONDS:=2}" "${IPERF_SECONDS:=4}"
: "${STARTS:=20}" "${HOLD_SECONDS:=1}" "${DOWNLOADS_HELD:=1000}" "${IDLE_CONNS:=10000}" "${RPS_THREADS:=6}"
: "${IDLE_WAIT:=80}" "${NGINX_OUTPUT_BUFFERS:=2 128k}" "${PROFILE:=0}"
# The server caps the connections of one client address: the hold figures spread theirs
# over loopback source addresses, this many each.
PER_SOURCE=200
STREAMS=6
BODY=31457280

ip link set lo up
ulimit -n "$(ulimit -Hn)" 2> /dev/null || true

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tachline-bench.XXXXXX")
cd "$tmp"
mkdir -p "$results"
figures="$results/figures.txt"
raw="$results/raw.log"
warnings="$results/warnings.txt"
: > "$figures"
: > "$raw"
: > "$warnings"

started=()  # every process this script started and has not yet stopped
tachline_pid=""
tachline_port=""
nginx_pid=""

forget() {
    local keep=() p
    for p in "${started[@]}"; do [ "$p" != "$1" ] && keep+=("$p"); done
    started=("${keep[@]}")
}

stop_pid() {
    local pid=$1
    [ -n "$pid" ] || return 0
    kill "$pid" 2> /dev/null || true
    for _ in $(seq 1 100); do
        kill -0 "$pid" 2> /dev/null || break
        sleep 0.05
    done
    kill -KILL "$pid" 2> /dev/null || true
    wait "$pid" 2> /dev/null || true
    forget "$pid"
}

# wait_started PID...: waits for processes this script started, then forgets them.
wait_started() {
    local p
    for p in "$@"; do
        wait "$p" 2> /dev/null || true
        forget "$p"
    done
}

cleanup() {
    local p
    for p in "${started[@]}"; do kill "$p" 2> /dev/null || true; done
    for p in "${started[@]}"; do wait "$p" 2> /dev/null || true; done
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

warn() { echo "warning: $*" | tee -a "$warnings" >&2; }
note() { echo "[$(date +%H:%M:%S)] $*" >&2; }

if [ "$(ulimit -n)" -lt $((IDLE_CONNS + 200)) ]; then
    warn "open-file limit $(ulimit -n) is below $IDLE_CONNS connections; holding $(($(ulimit -n) - 200))"
    IDLE_CONNS=$(($(ulimit -n) - 200))
fi

# value KEY LINE: the value of key=value in a loadgen line.
value() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<< " $2"; }

# record FIGURE SERVER VALUE [CLIENT_PCT]
record() { echo "$*" >> "$figures"; }

# ------------------------------------------------------------------ servers

start_tachline() {
    "$binary" > "$tmp/tachline.out" 2> "$tmp/tachline.err" &
    tachline_pid=$!
    started+=("$tachline_pid")
    for _ in $(seq 1 500); do
        if grep -q '服务启动成功' "$tmp/tachline.out" 2> /dev/null; then
            tachline_port=$(sed -n 's/.*服务启动成功.*:\([0-9][0-9]*\)\/.*/\1/p' "$tmp/tachline.out" | sed -n 1p)
            [ -n "$tachline_port" ] && return 0
        fi
        kill -0 "$tachline_pid" 2> /dev/null || break
        sleep 0.01
    done
    cat "$tmp/tachline.out" "$tmp/tachline.err" >&2
    echo "Tachline did not print its ready line" >&2
    exit 1
}

stop_tachline() {
    stop_pid "$tachline_pid"
    tachline_pid=""
}

nginx_children() { cat "/proc/$nginx_pid/task/$nginx_pid/children" 2> /dev/null || true; }

start_nginx() {
    mkdir -p "$tmp/www"
    [ -f "$tmp/www/downloading" ] || head -c "$BODY" /dev/zero > "$tmp/www/downloading"
    sed -e "s#@DIR@#$tmp#g" -e "s#@NOFILE@#$(ulimit -n)#g" \
        -e "s#output_buffers 2 128k;#output_buffers $NGINX_OUTPUT_BUFFERS;#" \
        "$here/nginx.conf.in" > "$tmp/nginx.conf"
    # A user namespace of its own where nginx is not root, so that it keeps our user for
    # its workers instead of switching to one that cannot read the temporary directory.
    unshare -U --map-user=1 --map-group=1 nginx -p "$tmp/" -c "$tmp/nginx.conf" -e "$tmp/nginx-error.log" \
        > /dev/null 2>> "$tmp/nginx-error.log" &
    nginx_pid=$!
    started+=("$nginx_pid")
    local n
    for _ in $(seq 1 500); do
        n=$(nginx_children | wc -w)
        if [ "$n" -ge 8 ] && (: < /dev/tcp/127.0.0.1/8080) 2> /dev/null && (: < /dev/tcp/127.0.0.1/8081) 2> /dev/null; then
            return 0
        fi
        kill -0 "$nginx_pid" 2> /dev/null || break
        sleep 0.01
    done
    cat "$tmp/nginx-error.log" >&2
    echo "nginx did not start" >&2
    exit 1
}

stop_nginx() {
    stop_pid "$nginx_pid"
    nginx_pid=""
}

nginx_pids() { echo "$nginx_pid $(nginx_children)" | tr -s ' ' ',' | sed 's/,$//'; }

# port_of SERVER / pids_of SERVER
port_of() {
    case $1 in
    tachline) echo "$tachline_port" ;;
    nginx) echo 8080 ;;
    nginx_sendfile) echo 8081 ;;
    esac
}
pids_of() {
    case $1 in
    tachline) echo "$tachline_pid" ;;
    *) nginx_pids ;;
    esac
}

# run_client LABEL SERVER ARGS...: runs loadgen, logs its line, prints it.
run_client() {
    local label=$1 server=$2 line
    shift 2
    line=$("$loadgen" "$@" --port "$(port_of "$server")" --pids "$(pids_of "$server")")
    echo "$label server=$server $line" >> "$raw"
    echo "$line"
}

check_errors() {
    local label=$1 server=$2 line=$3 errors
    errors=$(value errors "$line")
    if [ -n "$errors" ] && [ "$errors" != 0 ]; then warn "$label on $server: $errors errors"; fi
}

# order ROUND A B [C]: the servers in this round's order (reversed every other round).
order() {
    local round=$1
    shift
    if [ $((round % 2)) = 1 ]; then echo "$@"; else echo "$@" | tr ' ' '\n' | tac | tr '\n' ' '; fi
}

# ------------------------------------------------------------------ figures

measure_iperf() {
    note "iperf3 on loopback: 1 stream, then 6 processes (${IPERF_SECONDS}s each)"
    local i pids=() out
    for i in $(seq 1 6); do
        iperf3 -s -B 127.0.0.1 -p $((5200 + i)) > /dev/null 2>&1 &
        pids+=($!)
        started+=($!)
    done
    for i in $(seq 1 6); do
        for _ in $(seq 1 200); do (: < /dev/tcp/127.0.0.1/$((5200 + i))) 2> /dev/null && break; sleep 0.01; done
    done
    sleep 0.2
    out=$("$loadgen" cpu -- iperf3 -c 127.0.0.1 -p 5201 -t "$IPERF_SECONDS" -f g 2>&1)
    echo "iperf1 $out" | tr '\n' ' ' >> "$raw"
    echo >> "$raw"
    local g1 c1
    g1=$(awk '/receiver/ { for (i = 1; i <= NF; i++) if ($i == "Gbits/sec") v = $(i - 1) } END { print v }' <<< "$out")
    c1=$(value client_pct "$(grep '^CPU' <<< "$out")")
    [ -n "$g1" ] && record iperf_gbps_1 iperf3 "$g1" "$c1"
    sleep 0.5
    local clients=()
    for i in $(seq 1 6); do
        "$loadgen" cpu -- iperf3 -c 127.0.0.1 -p $((5200 + i)) -t "$IPERF_SECONDS" -f g > "$tmp/iperf.$i" 2>&1 &
        clients+=($!)
        started+=($!)
    done
    wait_started "${clients[@]}"
    local g6 c6
    g6=$(cat "$tmp"/iperf.* | awk '/receiver/ { for (i = 1; i <= NF; i++) if ($i == "Gbits/sec") s += $(i - 1) } END { print s }')
    c6=$(cat "$tmp"/iperf.* | awk '/^CPU/ { for (i = 1; i <= NF; i++) if ($i ~ /^client_pct=/) { sub("client_pct=", "", $i); s += $i } } END { print s }')
    cat "$tmp"/iperf.* | tr '\n' ' ' | sed 's/^/iperf6 /' >> "$raw"
    echo >> "$raw"
    [ -n "$g6" ] && record iperf_gbps_6 iperf3 "$g6" "$c6"
    for i in "${pids[@]}"; do stop_pid "$i"; done
}

measure_download() {
    local round=$1 server line gbps gib cpu
    for server in $(order "$round" tachline nginx nginx_sendfile); do
        note "round $round: download, $STREAMS streams x ${DL_SECONDS}s: $server"
        line=$(run_client "download r$round" "$server" download --streams "$STREAMS" --seconds "$DL_SECONDS" --spread)
        check_errors download "$server" "$line"
        gbps=$(value gbps "$line")
        gib=$(value gib "$line")
        cpu=$(value server_cpu_s "$line")
        record dl_gbps "$server" "$gbps" "$(value client_pct "$line")"
        record dl_cpu_per_gib "$server" "$(awk -v c="$cpu" -v g="$gib" 'BEGIN { printf "%.4f", (g > 0 ? c / g : 0) }')"
    done
}

measure_upload() {
    local round=$1 server line gbps gib cpu
    for server in $(order "$round" tachline nginx); do
        note "round $round: upload, $STREAMS streams x ${UL_SECONDS}s: $server"
        line=$(run_client "upload r$round" "$server" upload --streams "$STREAMS" --seconds "$UL_SECONDS" --size "$BODY" --spread)
        check_errors upload "$server" "$line"
        gbps=$(value gbps "$line")
        gib=$(value gib "$line")
        cpu=$(value server_cpu_s "$line")
        record ul_gbps "$server" "$gbps" "$(value client_pct "$line")"
        record ul_cpu_per_gib "$server" "$(awk -v c="$cpu" -v g="$gib" 'BEGIN { printf "%.4f", (g > 0 ? c / g : 0) }')"
        # The connections must have stayed alive: one per stream.
        if [ "$(value connects "$line")" != "$(( STREAMS + $(value respread "$line") ))" ]; then
            warn "upload on $server: connections were not kept alive ($(value connects "$line") connects)"
        fi
    done
}

measure_probes() {
    local round=$1 server line out rps cpu
    for server in $(order "$round" tachline nginx); do
        note "round $round: probes (2,000 sequential; 64 connections ${RPS_SECONDS}s; wrk): $server"
        line=$(run_client "latency r$round" "$server" latency --count 2000 --warmup 200)
        record probe_median_us "$server" "$(value median_us "$line")" "$(value client_pct "$line")"
        record probe_p99_us "$server" "$(value p99_us "$line")" "$(value client_pct "$line")"
        line=$(run_client "rps r$round" "$server" rps --connections 64 --threads "$RPS_THREADS" --seconds "$RPS_SECONDS")
        check_errors rps "$server" "$line"
        record probe_rps "$server" "$(value rps "$line")" "$(value client_pct "$line")"
        out=$("$loadgen" cpu -- wrk -c 64 -t 4 -d "${RPS_SECONDS}s" "http://127.0.0.1:$(port_of "$server")/upload" 2>&1)
        echo "wrk r$round server=$server $(tr '\n' ' ' <<< "$out")" >> "$raw"
        rps=$(awk '/^Requests\/sec:/ { print $2 }' <<< "$out")
        cpu=$(value client_pct "$(grep '^CPU' <<< "$out")")
        grep -qE 'Socket errors|Non-2xx' <<< "$out" && warn "wrk on $server: $(grep -E 'Socket errors|Non-2xx' <<< "$out")"
        [ -n "$rps" ] && record wrk_rps "$server" "$rps" "$cpu"
    done
}

# Memory: each figure on a freshly started server.
measure_memory() {
    local server line kib
    for server in $(order 1 tachline nginx); do
        note "memory: idle, $DOWNLOADS_HELD downloads held, $IDLE_CONNS idle connections: $server"
        if [ "$server" = tachline ]; then start_tachline; else start_nginx; fi
        sleep 0.5
        kib=$(value rss_kib "$("$loadgen" rss --pids "$(pids_of "$server")")")
        record rss_idle_mib "$server" "$(awk -v k="$kib" 'BEGIN { printf "%.1f", k / 1024 }')"
        line=$(run_client "hold-downloads" "$server" hold-downloads --connections "$DOWNLOADS_HELD" --seconds "$HOLD_SECONDS" \
            --per-source "$PER_SOURCE")
        record rss_downloads_mib "$server" "$(awk -v k="$(value rss_kib "$line")" 'BEGIN { printf "%.1f", k / 1024 }')"
        record downloads_failed "$server" "$(( $(value failed "$line") + $(value closed_by_server "$line") ))"
        record downloads_wanted "$server" "$DOWNLOADS_HELD"
        if [ "$server" = tachline ]; then stop_tachline; start_tachline; else stop_nginx; start_nginx; fi
        sleep 0.5
        kib=$(value rss_kib "$("$loadgen" rss --pids "$(pids_of "$server")")")
        record rss_idle_mib "$server" "$(awk -v k="$kib" 'BEGIN { printf "%.1f", k / 1024 }')"
        line=$(run_client "hold-idle" "$server" hold-idle --connections "$IDLE_CONNS" --seconds "$HOLD_SECONDS" \
            --per-source "$PER_SOURCE")
        record rss_idle_conns_mib "$server" "$(awk -v k="$(value rss_kib "$line")" 'BEGIN { printf "%.1f", k / 1024 }')"
        record idle_conns_failed "$server" "$(( $(value failed "$line") + $(value closed_by_server "$line") ))"
        record idle_conns_wanted "$server" "$IDLE_CONNS"
        # Downloads whose clients never read after the head: what the server holds for them.
        if [ "$server" = tachline ]; then stop_tachline; start_tachline; else stop_nginx; start_nginx; fi
        sleep 0.5
        line=$(run_client "hold-stalled" "$server" hold-downloads --stalled --connections "$DOWNLOADS_HELD" \
            --seconds "$HOLD_SECONDS" --per-source "$PER_SOURCE")
        record rss_stalled_mib "$server" "$(awk -v k="$(value rss_kib "$line")" 'BEGIN { printf "%.1f", k / 1024 }')"
        if [ "$server" = tachline ]; then stop_tachline; else stop_nginx; fi
    done
}

# Idle keep-alive connections left for IDLE_WAIT seconds: how many each server still holds.
# Both servers at once, on fresh processes, since the figure is a count, not a speed.
measure_idle_deadline() {
    [ "$IDLE_WAIT" -gt 0 ] || return 0
    note "deadlines: $IDLE_CONNS idle connections left alone for ${IDLE_WAIT}s, both servers at once"
    start_tachline
    start_nginx
    local server clients=()
    for server in tachline nginx; do
        "$loadgen" hold-idle --connections "$IDLE_CONNS" --seconds "$IDLE_WAIT" --per-source "$PER_SOURCE" \
            --port "$(port_of "$server")" --pids "$(pids_of "$server")" > "$tmp/idle-wait.$server" &
        clients+=($!)
        started+=($!)
    done
    wait_started "${clients[@]}"
    local line
    record idle_wait_s tachline "$IDLE_WAIT"
    for server in tachline nginx; do
        line=$(cat "$tmp/idle-wait.$server")
        echo "idle-wait server=$server $line" >> "$raw"
        record idle_open_80s "$server" "$(( $(value held "$line") - $(value closed_by_server "$line") ))"
    done
    stop_nginx
    stop_tachline
}

measure_startup() {
    note "start-up: $STARTS starts of Tachline"
    local line
    line=$("$loadgen" startup --count "$STARTS" -- "$binary")
    echo "startup $line" >> "$raw"
    record startup_ms tachline "$(value median_ms "$line")"
}

# perf profiles of Tachline under download, upload and probe load.
profile_tachline() {
    command -v perf > /dev/null || { warn "perf not found; no profiles"; return 0; }
    local what args
    for what in download upload rps; do
        case $what in
        download) args=(download --streams "$STREAMS" --seconds 4) ;;
        upload) args=(upload --streams "$STREAMS" --seconds 4 --size "$BODY") ;;
        rps) args=(rps --connections 64 --threads "$RPS_THREADS" --seconds 4) ;;
        esac
        note "profile: Tachline under $what"
        "$loadgen" "${args[@]}" --port "$tachline_port" --pids "$tachline_pid" > "$tmp/profile.$what" &
        local client=$!
        started+=("$client")
        sleep 1
        perf record -q -F 1999 -g -p "$tachline_pid" -o "$tmp/perf.$what.data" -- sleep 2 > /dev/null 2>&1 || true
        wait_started "$client"
        {
            echo "== Tachline under $what: $(cat "$tmp/profile.$what")"
            perf report -i "$tmp/perf.$what.data" --stdio --no-children -g none --sort dso 2> /dev/null | grep -v '^#' | grep '%' | awk 'NR <= 6'
            perf report -i "$tmp/perf.$what.data" --stdio --no-children -g none --sort sym 2> /dev/null |
                grep -v '^#' | grep '%' | awk 'NR <= 25' | cut -c1-150
            echo
        } >> "$results/profile.txt"
    done
}

# ------------------------------------------------------------------ the run

note "Tachline: $binary; results in build/bench-results/ (rounds $ROUNDS)"
{
    echo "machine: $(nproc) cores, $(uname -r); nginx $(nginx -v 2>&1 | sed 's/.*\///'), $(iperf3 -v | sed -n 1p | cut -d' ' -f1-2)"
    echo "settings: rounds=$ROUNDS download=${DL_SECONDS}s upload=${UL_SECONDS}s probes=${RPS_SECONDS}s rps_threads=$RPS_THREADS nginx output_buffers=$NGINX_OUTPUT_BUFFERS"
} > "$results/settings.txt"

measure_iperf
start_tachline
start_nginx
note "Tachline on port $tachline_port (pid $tachline_pid), nginx pids $(nginx_pids)"
# A short warm-up of both, not counted.
"$loadgen" download --streams "$STREAMS" --seconds 0.5 --port "$tachline_port" > /dev/null
"$loadgen" download --streams "$STREAMS" --seconds 0.5 --port 8080 > /dev/null
for round in $(seq 1 "$ROUNDS"); do measure_download "$round"; done
for round in $(seq 1 "$ROUNDS"); do measure_upload "$round"; done
for round in $(seq 1 "$ROUNDS"); do measure_probes "$round"; done
if [ "$PROFILE" = 1 ]; then : > "$results/profile.txt"; profile_tachline; fi
stop_nginx
stop_tachline
measure_memory
measure_idle_deadline
measure_startup

{
    echo
    cat "$results/settings.txt"
    echo
    "$loadgen" report "$figures"
    if [ -s "$warnings" ]; then
        echo
        cat "$warnings"
    fi
} | tee "$results/table.txt"
if [ "$PROFILE" = 1 ]; then
    echo
    cat "$results/profile.txt"
fi

# The terminal client beside the same tools, when its benchmark is there.
if [ -x "$here/client.sh" ]; then env -u TACHLINE_BENCH_NETNS "$here/client.sh" "$binary" | tee -a "$results/table.txt"; fi
# The results store's memory and its /results.json, on a server of its own.
env -u TACHLINE_BENCH_NETNS "$here/results.sh" "$binary" | tee -a "$results/table.txt"
# The memory per UDP session, on a server of its own.
env -u TACHLINE_BENCH_NETNS "$here/udp.sh" "$binary" | tee -a "$results/table.txt"
# The static x86-64 build's start-up beside this build's, when it is built (make bench does).
static_binary="$root/build/linux-x86_64/src/server/tachline"
if [ -x "$static_binary" ]; then "$here/static.sh" "$binary" "$static_binary" "$loadgen" | tee -a "$results/table.txt"; fi
