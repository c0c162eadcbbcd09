#!/usr/bin/env python3
"""The accuracy bench's table: medians per cell and direction, each figure's ratio to iperf3.

    accuracy-table.py accuracy.tsv

Columns: iperf3 goodput; the client's goodput and its ratio to iperf3; the client's mbps (the
page's arithmetic) and its ratio to 1.04 x iperf3, and to 1.04 x iperf3's goodput over the last
averaging span of its run ("x 1.04is": the part of the phase the page's figure averages); the
page's figure in Chromium (where run)
and its ratio to 1.04 x iperf3, and for upload the figure from upload progress alone in the
same run ("pg prog") and in a run refused the server's count ("pg unc"), with their ratios; the client's loaded-latency median beside the median of a
concurrent `ping -i 0.2`, and their ratio; the page's loaded-latency median beside the median of
the ping that ran beside it ("pg loaded", "pg ping"), and their ratio.
"""
import csv
import statistics
import sys

OVERHEAD = 1.04
# The direction column: the both phase's legs are "bd" (download) and "bu" (upload).
SHORT = {"both-down": "bd", "both-up": "bu"}


def median(values):
    values = [float(v) for v in values if v not in ("", None)]
    return statistics.median(values) if values else None


def fmt(value, digits=2):
    return "-" if value is None else f"{value:.{digits}f}"


def ratio(a, b):
    return None if a is None or not b else a / b


def main(path):
    rows = list(csv.DictReader(open(path), delimiter="\t"))
    cells = []
    for r in rows:
        key = (r["cell"], r["direction"])
        if key not in cells:
            cells.append(key)
    header = ("link Mbit/s", "queue", "loss", "delay", "dir", "iperf3", "client", "x iperf3",
              "mbps", "x 1.04ip", "x 1.04is", "page", "x 1.04ip", "x 1.04is", "pg prog", "x 1.04ip", "pg unc", "x 1.04ip",
              "loaded ms", "ping ms", "x ping", "n", "pg loaded", "pg ping", "x ping")
    widths = (11, 6, 5, 6, 4, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 9, 8, 7, 3, 9, 8, 7)
    line = " ".join(h.rjust(w) for h, w in zip(header, widths))
    print(line)
    print("-" * len(line))
    for cell, direction in cells:
        mine = [r for r in rows if r["cell"] == cell and r["direction"] == direction]
        first = mine[0]

        def of(tool, column):
            return median(r.get(column) for r in mine if r["tool"] == tool)

        iperf = of("iperf3", "goodput_mbps")
        goodput = of("tachline-client", "goodput_mbps")
        mbps = of("tachline-client", "mbps")
        page = of("page", "mbps")
        progress = of("page-progress", "mbps")
        uncorrected = of("page-uncorrected", "mbps")
        loaded = of("tachline-client", "loaded_median_ms")
        ping = of("tachline-client", "ping_median_ms")
        rounds = sum(1 for r in mine if r["tool"] == "tachline-client")
        page_loaded = of("page", "loaded_median_ms")
        page_ping = of("page", "ping_median_ms")
        reference = iperf * OVERHEAD if iperf else None
        span = of("iperf3", "span_goodput_mbps")
        span_reference = span * OVERHEAD if span else None
        values = (f"{first['down_mbit']}/{first['up_mbit']}", first["queue_ms"] + "ms", first["loss_pct"] + "%",
                  first["delay"], SHORT.get(direction, direction[:2]), fmt(iperf), fmt(goodput), fmt(ratio(goodput, iperf), 3), fmt(mbps),
                  fmt(ratio(mbps, reference), 3), fmt(ratio(mbps, span_reference), 3), fmt(page),
                  fmt(ratio(page, reference), 3), fmt(ratio(page, span_reference), 3), fmt(progress),
                  fmt(ratio(progress, reference), 3), fmt(uncorrected), fmt(ratio(uncorrected, reference), 3),
                  fmt(loaded, 1),
                  fmt(ping, 1), fmt(ratio(loaded, ping), 2), str(rounds),
                  fmt(page_loaded, 1), fmt(page_ping, 1), fmt(ratio(page_loaded, page_ping), 2))
        print(" ".join(v.rjust(w) for v, w in zip(values, widths)))


if __name__ == "__main__":
    main(sys.argv[1])
