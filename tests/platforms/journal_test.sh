#!/bin/bash
# How a report reaches the journal: journal_test.sh TACHLINE TACHLINE_CLIENT
# A journald of its own (in a private mount namespace, over a fresh /run and /var/log, and
# a private network namespace) takes the server's standard output over the same stream
# protocol as a unit's StandardOutput=journal; after one test the report is consecutive
# entries, one a line of its frame, ╔ to ╚: the 16 of every report and a row each for what
# else the client measured (jitter, the loaded ping per direction, the grade). journald keeps
# no entry for the empty line that ends the report on a console.
set -u

if [ "${TACHLINE_JOURNAL_INSIDE:-}" != 1 ]; then
    [ $# -eq 2 ] || { echo "usage: $0 TACHLINE TACHLINE_CLIENT" >&2; exit 2; }
    TACHLINE_JOURNAL_INSIDE=1 exec unshare --mount --net --fork "$0" "$(realpath "$1")" "$(realpath "$2")"
fi
mount --make-rprivate /
mount -t tmpfs tmpfs /run
mount -t tmpfs tmpfs /var/log
mkdir -p /run/systemd/journal
ip link set lo up

pids=()
stop() { for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null; wait "$pid" 2> /dev/null; done; }
trap stop EXIT
/lib/systemd/systemd-journald > /dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -S /run/systemd/journal/stdout ] && break; sleep 0.1; done
systemd-cat -t tachline "$1" &
pids+=($!)
for _ in $(seq 100); do journalctl -t tachline -o cat --no-pager 2> /dev/null | grep -q '服务启动成功' && break; sleep 0.1; done
"$2" --duration 1 --quiet localhost > /dev/null || { echo "journal: FAILED: the client run"; exit 1; }

for _ in $(seq 100); do
    journalctl -t tachline -o cat --no-pager > /tmp/journal.$$ 2> /dev/null
    grep -q '^╚═*╝$' /tmp/journal.$$ && break
    sleep 0.1
done
first=$(grep -n '^╔═*╗$' /tmp/journal.$$ | head -1 | cut -d: -f1)
last=$(grep -n '^╚═*╝$' /tmp/journal.$$ | head -1 | cut -d: -f1)
framed=0
if [ -n "$first" ] && [ -n "$last" ] && [ "$last" -gt "$first" ]; then
    # Entries from ╔ to ╚ that are not a line of the frame: none.
    framed=$(sed -n "${first},${last}p" /tmp/journal.$$ | grep -c '^[╔║╠╚]')
fi
rm -f /tmp/journal.$$
entries=$(( ${last:-0} - ${first:-0} + 1 ))
if [ -n "$first" ] && [ -n "$last" ] && [ "$entries" -ge 16 ] && [ "$framed" -eq "$entries" ]; then
    echo "journal: ok: the report is $entries consecutive journal entries, one a line of its frame"
    echo "journal: 1 passed, 0 failed"
else
    echo "journal: FAILED: the report's frame spans entries ${first:-?} to ${last:-?}, $framed of them lines of it"
    echo "journal: 0 passed, 1 failed"
    exit 1
fi
