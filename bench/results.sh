#!/usr/bin/env bash
# The server's store of every result: its RSS growth for 10,000 results, and the time to
# serve /results.json of them, in a private network namespace of its own.
#
#   bench/results.sh TACHLINE_BINARY
#
# The results arrive as 10,000 GET /result requests on one keep-alive connection (at most
# RESULTS_SECONDS, default 120, for all of them), each at a place of its own, the page's
# worst case; the server's console goes to /dev/null.
# Targets: RSS growth at most 10 MiB, /results.json of 10,000 under 100 ms (median of 9), and
# the /results page showing them within 1 s at 1366x768 and 390x844 (bench/results-page.js).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if [ $# -ne 1 ] || [ ! -x "$1" ]; then
    echo "usage: $0 TACHLINE_BINARY" >&2
    exit 2
fi
server=$(realpath "$1")

. "$here/private_netns.sh"
in_private_netns "$here/results.sh" "python3" "$server"

: "${RESULTS_SECONDS:=120}"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tachline-results-bench.XXXXXX")
pid=""
cleanup() {
    if [ -n "$pid" ]; then kill "$pid" 2> /dev/null || true; wait "$pid" 2> /dev/null || true; fi
    rm -rf "$tmp"
}
trap cleanup EXIT

# The key is on the console's results line; the reports after it go nowhere.
"$server" > "$tmp/out" 2> "$tmp/err" &
pid=$!
for _ in $(seq 1 100); do grep -q 'results?key=' "$tmp/out" 2> /dev/null && break; sleep 0.1; done
key=$(grep -o 'results?key=[A-Za-z0-9_-]*' "$tmp/out" | head -1 | cut -d= -f2)
port=$(grep -o 'http://127.0.0.1:[0-9]*' "$tmp/out" | head -1 | cut -d: -f3)
[ -n "$key" ] && [ -n "$port" ] || { echo "no results line from the server" >&2; exit 1; }
: > "$tmp/out"

python3 - "$pid" "$port" "$key" "$RESULTS_SECONDS" <<'PY'
import http.client, statistics, sys, time

pid, port, key, seconds = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], float(sys.argv[4])

def rss_kib():
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise SystemExit("no VmRSS")

def get(conn, target):
    conn.request("GET", target)
    response = conn.getresponse()
    body = response.read()
    if response.status != 200:
        raise SystemExit(f"{target}: {response.status}")
    return body

conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
# Warm-up: the first result and answer set up what every later one reuses.
get(conn, "/result?ping=1.0&download=1.00&upload=1.00")
get(conn, f"/results.json?key={key}")
time.sleep(0.5)
before = rss_kib()
end = time.monotonic() + seconds
count = 10_000
for i in range(1, count):
    if time.monotonic() > end:
        raise SystemExit(f"only {i} results in {seconds:.0f} s")
    get(conn, f"/result?ping=1{i % 10}.{i % 7}&download=94{i % 10}.37&upload=8{i % 10}.05&downloadBytes=1234567890"
              f"&uploadBytes=98765432&jitter=0.{i % 10}&loadedDown=62.0&loadedUp=118&grade=C&rpm=714&label=place%20{i:05d}")
time.sleep(1)
grown = (rss_kib() - before) / 1024
timings = []
for _ in range(9):
    started = time.perf_counter()
    body = get(conn, f"/results.json?key={key}")
    timings.append((time.perf_counter() - started) * 1000)
held = body.count(b'"id":')
if held != count:
    raise SystemExit(f"/results.json holds {held} results, not {count}")
ms = statistics.median(timings)
print(f"results store, 10,000 results: RSS growth {grown:.1f} MiB (target at most 10 MiB: "
      f"{'met' if grown <= 10 else 'NOT met'})")
print(f"/results.json of 10,000 ({len(body) / 1048576:.1f} MiB): {ms:.1f} ms median of 9 (target under 100 ms: "
      f"{'met' if ms < 100 else 'NOT met'})")
PY

# The page that shows them, when the browser tests' tools are installed (make node-deps).
if command -v node > /dev/null && [ -d "$here/../node_modules/playwright-core" ] && command -v chromium > /dev/null; then
    node "$here/results-page.js" "http://127.0.0.1:$port" "$key"
else
    echo "/results page: not measured (needs node, playwright-core from make node-deps, and chromium)"
fi
