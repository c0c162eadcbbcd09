#!/bin/bash
# The static executables in a root that holds nothing else: the server starts, lists the
# interfaces, serves the page and prints the report of a test; the client tests it by name
# (localhost, from the root's hosts file) and by address; the report's time is UTC without
# TZ and follows TZ when it is set.
#   empty_root.sh TACHLINE TACHLINE_CLIENT WORK_DIR [EMULATOR]
# With EMULATOR (a static qemu-user, with its options: "qemu-arm-static -cpu arm1176"), it
# is copied into the root and runs both programs.
# Runs itself again in a private network and mount namespace.
set -u

if [ "${TACHLINE_EMPTY_ROOT_INSIDE:-}" != 1 ]; then
    [ $# -ge 3 ] || { echo "usage: $0 TACHLINE TACHLINE_CLIENT WORK_DIR [EMULATOR]" >&2; exit 2; }
    TACHLINE_EMPTY_ROOT_INSIDE=1 exec unshare --net --mount --fork "$0" "$@"
fi

server_bin=$(realpath "$1")
client_bin=$(realpath "$2")
work=$3
emulator_words=()
read -ra emulator_words <<< "${4:-}"
emulator=${emulator_words[0]:-}
label=$(basename "$(dirname "$(dirname "$(dirname "$server_bin")")")")  # build/PLATFORM/src/server/tachline

rm -rf "$work"
mkdir -p "$work"
work=$(realpath "$work")
root=$work/root
. "$(dirname "$0")/make_root.sh"
make_root "$root" "$server_bin" "$client_bin" "$emulator" || exit 1
chroot=$(command -v chroot)
run=()
[ -n "$emulator" ] && run=("/$(basename "$emulator")" "${emulator_words[@]:1}")

ip link set lo up

failures=0
passes=0
check() {  # check WHAT COMMAND...: runs the test, says how it went
    local what=$1
    shift
    if "$@"; then
        echo "empty root ($label): ok: $what"
        passes=$((passes + 1))
    else
        echo "empty root ($label): FAILED: $what"
        failures=$((failures + 1))
    fi
}

server_pid=
port=
start_server() {  # start_server [ENV=VALUE...]: the server in the root, output in $work/server.out
    : > "$work/server.out"
    env -i "$@" "$chroot" "$root" "${run[@]}" /tachline > "$work/server.out" 2> "$work/server.err" &
    server_pid=$!
    for _ in $(seq 200); do
        # A port left in TIME_WAIT by the server before is taken: the next one is used.
        port=$(grep -o '服务启动成功.*:[0-9]*/' "$work/server.out" | grep -o '[0-9]*/$' | tr -d /)
        [ -n "$port" ] && return 0
        kill -0 "$server_pid" 2> /dev/null || break
        sleep 0.1
    done
    echo "the server did not get ready:"; cat "$work/server.out" "$work/server.err"
    return 1
}
stop_server() {
    [ -n "$server_pid" ] && kill "$server_pid" 2> /dev/null && wait "$server_pid" 2> /dev/null
    server_pid=
}
trap stop_server EXIT

client() {  # client ARGS...: the client in the root, output in $work/client.out and .err
    env -i "$chroot" "$root" "${run[@]}" /tachline-client "$@" > "$work/client.out" 2> "$work/client.err"
}

lists_interfaces() { grep -Eq '^  lo: 127\.0\.0\.1  ::1$' "$work/server.out"; }

serves_page() {
    local response
    exec 3<> /dev/tcp/127.0.0.1/$port || return 1
    printf 'GET / HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nConnection: close\r\n\r\n' "$port" >&3
    response=$(timeout 20 cat <&3)
    exec 3<&-
    [[ $response == "HTTP/1.1 200 OK"* ]] && [[ $response == *"<html"* ]]
}

full_run_by_name() {
    client --duration 1 --json "localhost:$port" || { cat "$work/client.err"; return 1; }
    grep -q '"server":"http://localhost:'"$port"'/"' "$work/client.out" && grep -q '"report_sent":true' "$work/client.out"
}

ping_by_address() {
    client --test ping --json "$1" || { cat "$work/client.err"; return 1; }
    grep -q '"ping_ms"' "$work/client.out"
}

unknown_name_fails() {
    ! client --test ping nowhere.invalid && grep -q 'cannot resolve nowhere.invalid' "$work/client.err"
}

# The report's server time less UTC now, in seconds, once a report is out.
report_offset() {
    local shown
    for _ in $(seq 100); do
        shown=$(grep -o '服务器时间: [0-9-]* [0-9:]*' "$work/server.out" | tail -1 | cut -d' ' -f2-)
        [ -n "$shown" ] && break
        sleep 0.1
    done
    [ -n "$shown" ] || return 1
    echo $(( $(date -u -d "$shown" +%s) - $(date -u +%s) ))
}

# The time in the report is within a minute of the expected offset from UTC.
report_time_is() {
    local offset
    offset=$(report_offset) || { echo "no report in the server's output"; return 1; }
    [ $(( offset - $1 )) -gt -60 ] && [ $(( offset - $1 )) -lt 60 ] || { echo "report time off UTC by ${offset}s"; return 1; }
}

if start_server; then
    check "server starts and lists the interfaces" lists_interfaces
    check "server serves the page" serves_page
    check "client tests the server by name (localhost from /etc/hosts)" full_run_by_name
    check "client pings the server by IPv4 address" ping_by_address "127.0.0.1:$port"
    check "client pings the server by IPv6 address" ping_by_address "[::1]:$port"
    check "client names an unknown host" unknown_name_fails
    check "report's time is UTC without /etc/localtime" report_time_is 0
    stop_server
else
    failures=$((failures + 1))
fi
# A POSIX TZ rule needs no zone file: five and a half hours east of UTC.
if start_server TZ=XYZ-5:30; then
    client --test ping --json "127.0.0.1:$port"
    check "report's time follows TZ" report_time_is 19800
    stop_server
else
    failures=$((failures + 1))
fi

echo "empty-root-$label: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
