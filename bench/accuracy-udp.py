#!/usr/bin/env python3
"""The accuracy bench's UDP cells: each tool's figures as TSV fields, and the cells' table.

    accuracy-udp.py client CLIENT.json PHASE     the client's UDP figures of a phase (udp_idle, upload)
    accuracy-udp.py irtt IRTT.json [--as NAME] [FROM TO ...]
                                                 irtt's, and RFC 3550's jitter over irtt's timestamps;
                                                 FROM TO (epoch s) keep the round trips sent within
                                                 those spans; --as names the lines (NAME, NAME-3550)
    accuracy-udp.py page PAGE.json               the page's stream figures (bench/accuracy-page.js --stream)
    accuracy-udp.py windows PAGE.json [PHASE]    the page's stream spans, "FROM TO ..." (epoch s), or one phase's
    accuracy-udp.py table udp.tsv                medians per cell and tool, each bound PASS or FAIL

Each figure line is: tool, sent, loss up %, loss down %, jitter up ms, jitter down ms, IPDV p99 up
ms, IPDV p99 down ms, round-trip median ms, bytes per datagram.

Like with like: irtt's jitter is the mean of |IPDV| per direction (the one-way delay of sequence
number i+1 less that of i, both answered); RFC 3550's J is a running mean of the same |D| with a
gain of 1/16, its expected value that mean, so the client's jitter is held to irtt's. The IPDV
p99 on both sides is the nearest-rank 99th percentile of |IPDV| over consecutive sequence numbers
(irtt's per-round-trip figures). The page's figures are its own: loss and IPDV p99 from the
report it sends the server, jitter (RFC 3550's J over its phases' arrivals) from the figures it
shows; "irtt-page" is irtt run at the same time, its round trips those sent within the spans of
the page's phases. The "irtt-3550" line is RFC 3550's J run over irtt's own
timestamps (in order of arrival; up: server receive less client send, down: client receive less
server send), which shows how far one J strays from the mean.
"""
import csv
import importlib.util
import json
import math
import os
import statistics
import sys

# The TCP table's median, number format and ratio, from the file beside this one.
_spec = importlib.util.spec_from_file_location("accuracy_table", os.path.join(os.path.dirname(__file__), "accuracy-table.py"))
_table = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_table)
median, fmt, ratio = _table.median, _table.fmt, _table.ratio

FIELDS = ("sent", "loss_up_pct", "loss_down_pct", "jitter_up_ms", "jitter_down_ms", "ipdv_up_p99_ms",
          "ipdv_down_p99_ms", "rtt_median_ms", "datagram_bytes")


def out(tool, values):
    print("\t".join([tool] + ["" if v is None else (f"{v:.4f}" if isinstance(v, float) else str(v)) for v in values]))


def nearest_rank(values, p):
    if not values:
        return None
    ordered = sorted(values)
    return ordered[max(0, math.ceil(p * len(ordered)) - 1)]


def rfc3550(pairs):
    """J after the last arrival; pairs are (send, arrival) ns on any two clocks, in arrival order."""
    if len(pairs) < 2:
        return None
    j = 0.0
    for (s0, a0), (s1, a1) in zip(pairs, pairs[1:]):
        d = (a1 - s1) - (a0 - s0)
        j += (abs(d) - j) / 16
    return j / 1e6


def client(path, phase):
    j = json.load(open(path))
    u = j.get(phase) if phase == "udp_idle" else (j.get(phase) or {}).get("udp")
    if not u:
        print(f"no UDP figures in {phase}: {j.get('udp_error') or (j.get(phase) or {}).get('udp_error')}", file=sys.stderr)
        out("tachline-client", [None] * len(FIELDS))
        return
    rtt = (u.get("rtt_ms") or {}).get("median")
    out("tachline-client", [u["sent"], u["loss_up_pct"], u["loss_down_pct"], u["jitter_up_ms"], u["jitter_down_ms"],
                            u["ipdv_up_p99_ms"], u["ipdv_down_p99_ms"], rtt, None])


def irtt(path, spans=(), name="irtt"):
    j = json.load(open(path))
    every = j["round_trips"] or []
    sent_at = lambda t: t["timestamps"]["client"]["send"]["wall"] / 1e9
    trips = [t for t in every if any(a <= sent_at(t) <= b for a, b in spans)] if spans else every
    stats = j["stats"]
    size = stats["bytes_sent"] // stats["packets_sent"] if stats["packets_sent"] else None
    # The server's times come back in its answer: only answered round trips have them.
    down = [t for t in trips if t["lost"] == "false"]
    # The monotonic clocks: each side's own, their offset drops out of D.
    ups = sorted(((t["timestamps"]["client"]["send"]["monotonic"], t["timestamps"]["server"]["receive"]["monotonic"])
                  for t in down), key=lambda p: p[1])
    downs = sorted(((t["timestamps"]["server"]["send"]["monotonic"], t["timestamps"]["client"]["receive"]["monotonic"])
                    for t in down), key=lambda p: p[1])
    ipdv_send = [abs(t["ipdv"]["send"]) / 1e6 for t in trips if "send" in t.get("ipdv", {})]
    ipdv_receive = [abs(t["ipdv"]["receive"]) / 1e6 for t in trips if "receive" in t.get("ipdv", {})]
    rtts = [t["delay"]["rtt"] / 1e6 for t in down if "rtt" in t.get("delay", {})]
    sent = len(trips)
    if not spans:
        # The whole test: irtt's own loss split (the server's count of what it received).
        loss_up, loss_down = stats["upstream_loss_percent"], stats["downstream_loss_percent"]
    elif trips and every and sent_at(every[-1]) >= max(b for _, b in spans) + 2:
        # Spans well before the test's end: each lost round trip's direction, from the
        # server's window of what it received.
        up = sum(t["lost"] == "true_up" for t in trips)
        down = sum(t["lost"] == "true_down" for t in trips)
        unknown = sum(t["lost"] == "true" for t in trips)
        loss_up = None if unknown else 100 * up / len(trips)
        loss_down = None if unknown or len(trips) == up else 100 * down / (len(trips) - up)
    else:
        # Part of a test cut short: its last round trips were still on their way.
        loss_up = loss_down = None
    mean = lambda v: statistics.fmean(v) if v else None
    out(name, [sent, loss_up, loss_down, mean(ipdv_send), mean(ipdv_receive), nearest_rank(ipdv_send, 0.99),
                 nearest_rank(ipdv_receive, 0.99), statistics.median(rtts) if rtts else None, size])
    out(name + "-3550", [sent, None, None, rfc3550(ups), rfc3550(downs), None, None, None, None])


def page(path):
    j = json.load(open(path))
    w, r = j.get("whole") or {}, j.get("result") or {}
    if not w:
        print(f"no stream figures from the page: {j.get('reason')}", file=sys.stderr)
    # 172 bytes per message, as the client's datagram; DTLS and SCTP add their headers on the wire.
    out("page", [w.get("sent"), r.get("lossUp"), r.get("lossDown"), w.get("jitterUp"), w.get("jitterDown"),
                 r.get("ipdvUp"), r.get("ipdvDown"), w.get("rttMedian"), 172 if w else None])
    # The idle phase alone, a link without the page's own load on it.
    i = (j.get("phases") or {}).get("idle")
    if i:
        out("page-idle", [i["sent"], i["lossUpPct"], i["lossDownPct"], i["jitterUp"], i["jitterDown"], i["ipdvUp"],
                          i["ipdvDown"], i["rttMedian"], 172])


def windows(path, only=None):
    print(" ".join(f"{a:.3f} {b:.3f}" for n, a, b in json.load(open(path)).get("windows") or [] if only in (None, n)))


def table(path):
    rows = list(csv.DictReader(open(path), delimiter="\t"))
    cells = []
    for r in rows:
        if r["cell"] not in cells:
            cells.append(r["cell"])
    failed = 0
    for cell in cells:
        mine = [r for r in rows if r["cell"] == cell]
        kind, a, b = (mine[0]["cell"].split("/") + ["", ""])[:3]
        rounds = len({r["round"] for r in mine})

        def of(tool, column):
            return median(r[column] for r in mine if r["tool"] == tool)

        checks = []  # (what, measured, reference, passed)
        print(f"{cell}  ({rounds} rounds, medians)")
        print(f"  {'tool':16} {'sent':>7} {'loss up %':>9} {'loss dn %':>9} {'jit up':>7} {'jit dn':>7} "
              f"{'ipdv99 up':>9} {'ipdv99 dn':>9} {'rtt ms':>8} {'bytes':>5}")
        for tool in ("tachline-client", "irtt", "irtt-3550", "page", "irtt-page", "irtt-page-3550", "page-idle",
                     "irtt-idle", "irtt-idle-3550", "ping"):
            if not any(r["tool"] == tool for r in mine):
                continue
            print(f"  {tool:16} {fmt(of(tool, 'sent'), 0):>7} {fmt(of(tool, 'loss_up_pct'), 3):>9} "
                  f"{fmt(of(tool, 'loss_down_pct'), 3):>9} {fmt(of(tool, 'jitter_up_ms'), 3):>7} "
                  f"{fmt(of(tool, 'jitter_down_ms'), 3):>7} {fmt(of(tool, 'ipdv_up_p99_ms'), 3):>9} "
                  f"{fmt(of(tool, 'ipdv_down_p99_ms'), 3):>9} {fmt(of(tool, 'rtt_median_ms'), 3):>8} "
                  f"{fmt(of(tool, 'datagram_bytes'), 0):>5}")
        if kind == "udp-loss":
            for direction, column, permille in (("up", "loss_up_pct", a), ("down", "loss_down_pct", b)):
                want = int(permille) / 10
                got = of("tachline-client", column)
                # A direction without loss made must stay clean; one with, near its rate.
                ok = got is not None and (got < 0.1 if want == 0 else abs(got - want) <= 0.5)
                bound = "under 0.1 %" if want == 0 else f"{want:g} % +- 0.5 pp"
                checks.append((f"client loss {direction} {fmt(got, 3)} %, set {want:g} % ({bound})", ok))
            if any(r["tool"] == "page" for r in mine):
                got = {}
                for direction, column, permille in (("up", "loss_up_pct", a), ("down", "loss_down_pct", b)):
                    want = int(permille) / 10
                    got[direction] = of("page", column)
                    checks.append((f"page loss {direction} {fmt(got[direction], 3)} %, set {want:g} % (+- 1 pp)",
                                   got[direction] is not None and abs(got[direction] - want) <= 1))
                # Each loss in its own direction: the one dropped more shows more.
                if a != b and None not in got.values():
                    more = "up" if int(a) > int(b) else "down"
                    less = "down" if more == "up" else "up"
                    checks.append((f"page loss {more} {fmt(got[more], 3)} % above {less} {fmt(got[less], 3)} %",
                                   got[more] > got[less]))
        elif kind == "udp-delay":
            for what in ("jitter_up_ms", "jitter_down_ms", "ipdv_up_p99_ms", "ipdv_down_p99_ms"):
                got, ref = of("tachline-client", what), of("irtt", what)
                r = ratio(got, ref)
                checks.append((f"client {what} {fmt(got)} / irtt's {fmt(ref)} = {fmt(r, 3)} (within 20 %)",
                               r is not None and abs(r - 1) <= 0.2))
            if any(r["tool"] == "page" for r in mine):
                # The page's jitter is J after its last arrival (the upload phase's, loaded), irtt's
                # mean |IPDV| the whole run's: J held to J over irtt's timestamps of the same spans.
                for what, reference in (("jitter_up_ms", "irtt-page-3550"), ("jitter_down_ms", "irtt-page-3550"),
                                        ("ipdv_up_p99_ms", "irtt-page"), ("ipdv_down_p99_ms", "irtt-page")):
                    got, ref = of("page", what), of(reference, what)
                    r = ratio(got, ref)
                    checks.append((f"page {what} {fmt(got)} / {reference}'s at the same time {fmt(ref)} = {fmt(r, 3)} "
                                   "(within 25 %)", r is not None and abs(r - 1) <= 0.25))
        elif kind == "udp-load":
            got, ref = of("tachline-client", "rtt_median_ms"), of("ping", "rtt_median_ms")
            r = ratio(got, ref)
            checks.append((f"client upload UDP rtt median {fmt(got)} ms / ping's {fmt(ref)} ms = {fmt(r, 3)} "
                           "(within 20 %)", r is not None and abs(r - 1) <= 0.2))
        if kind in ("udp-loss", "udp-delay"):
            size = of("irtt", "datagram_bytes")
            checks.append((f"irtt's datagrams {fmt(size, 0)} bytes of UDP payload, as the client's 172", size == 172))
        for what, ok in checks:
            print(f"  {'PASS' if ok else 'FAIL'}  {what}")
            failed += not ok
        print()
    return failed


def main():
    command = sys.argv[1]
    if command == "client":
        client(sys.argv[2], sys.argv[3])
    elif command == "irtt":
        rest, name = sys.argv[3:], "irtt"
        if rest[:1] == ["--as"]:
            name, rest = rest[1], rest[2:]
        times = [float(x) for x in rest]
        irtt(sys.argv[2], list(zip(times[::2], times[1::2])), name)
    elif command == "page":
        page(sys.argv[2])
    elif command == "windows":
        windows(*sys.argv[2:4])
    elif command == "table":
        table(sys.argv[2])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
