#!/usr/bin/env bash
# The server's memory per UDP session: its RSS with 4,000 live sessions (1,000 loopback
# addresses with 4 tokens each, every session sent a probe and answered) against none, in a
# private network namespace of its own.
#
#   bench/udp.sh TACHLINE_BINARY
#
# Target: at most 1 KiB per session (4 MiB for the store's 4,096 at most).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if [ $# -ne 1 ] || [ ! -x "$1" ]; then
    echo "usage: $0 TACHLINE_BINARY" >&2
    exit 2
fi
server=$(realpath "$1")

. "$here/private_netns.sh"
in_private_netns "$here/udp.sh" "python3" "$server"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tachline-udp-bench.XXXXXX")
pid=""
cleanup() {
    if [ -n "$pid" ]; then kill "$pid" 2> /dev/null || true; wait "$pid" 2> /dev/null || true; fi
    rm -rf "$tmp"
}
trap cleanup EXIT

"$server" > "$tmp/out" 2> "$tmp/err" &
pid=$!
for _ in $(seq 1 100); do grep -q 'http://127.0.0.1:' "$tmp/out" 2> /dev/null && break; sleep 0.1; done
port=$(grep -o 'http://127.0.0.1:[0-9]*' "$tmp/out" | head -1 | cut -d: -f3)
[ -n "$port" ] || { echo "no ready line from the server" >&2; exit 1; }

python3 - "$pid" "$port" <<'PY'
import http.client, json, socket, struct, sys, time

pid, port = int(sys.argv[1]), int(sys.argv[2])
addresses, per_address = 1000, 4

def rss_kib():
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise SystemExit("no VmRSS")

def session(source):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10, source_address=(source, 0))
    conn.request("GET", "/udp")
    response = conn.getresponse()
    body = response.read()
    conn.close()
    if response.status != 200:
        raise SystemExit(f"/udp from {source}: {response.status}")
    return bytes.fromhex(json.loads(body)["token"])

def probe(source, token, sequence):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind((source, 0))
        s.settimeout(2)
        request = b"TL\x01\x01" + token + struct.pack(">IQ", sequence, 0) + bytes(140)
        s.sendto(request, ("127.0.0.1", port))
        if len(s.recv(2048)) != len(request):
            raise SystemExit("an answer of another length")

# Warm-up: one session from another address sets up what every later one reuses.
probe("127.1.0.1", session("127.1.0.1"), 0)
time.sleep(0.5)
before = rss_kib()
for i in range(addresses):
    source = f"127.0.{i // 250}.{i % 250 + 1}"
    for k in range(per_address):
        probe(source, session(source), k)
time.sleep(0.5)
sessions = addresses * per_address
per_session = (rss_kib() - before) / sessions
print(f"UDP sessions, {sessions:,} live: RSS growth {per_session * 1024:.0f} bytes per session "
      f"(target at most 1 KiB: {'met' if per_session <= 1 else 'NOT met'})")
PY
