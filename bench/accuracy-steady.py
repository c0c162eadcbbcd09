#!/usr/bin/env python3
"""Start-up-free rates from two accuracy runs of the same cells that differ only in DURATION.

    accuracy-steady.py SHORT.tsv LONG.tsv

Each tool's start-up (connecting, the first round trips, slow start, the client's streams
starting 300 ms apart) costs the same in both runs, so the difference of the byte counts
over the difference of the times is the rate after it. Printed per cell and direction: each
tool's whole-run goodput in the long run, its start-up-free rate, and the client/iperf3
ratio of both; and the start-up cost of each tool in seconds of the link's steady rate.
"""
import csv
import statistics
import sys


def load(path):
    out = {}
    for r in csv.DictReader(open(path), delimiter="\t"):
        if r["tool"] not in ("tachline-client", "iperf3") or not r.get("bytes"):
            continue
        out.setdefault((r["cell"], r["direction"], r["tool"]), []).append((float(r["bytes"]), float(r["seconds"])))
    return {k: (statistics.median(b for b, _ in v), statistics.median(s for _, s in v)) for k, v in out.items()}


def main(short_path, long_path):
    short, long = load(short_path), load(long_path)
    keys = []
    for cell, direction, _ in long:
        if (cell, direction) not in keys:
            keys.append((cell, direction))
    print(f"{'cell':>20} {'dir':>3} {'client':>8} {'iperf3':>8} {'ratio':>6}  {'client*':>8} {'iperf3*':>8} {'ratio*':>6}"
          f"  {'start-up s client':>17} {'iperf3':>6}   (* start-up free)")
    for cell, direction in keys:
        row = {}
        for tool in ("tachline-client", "iperf3"):
            if (cell, direction, tool) not in long or (cell, direction, tool) not in short:
                break
            (b1, s1), (b2, s2) = short[(cell, direction, tool)], long[(cell, direction, tool)]
            whole = b2 * 8 / s2 / 1e6
            steady = (b2 - b1) * 8 / (s2 - s1) / 1e6
            # seconds of the steady rate that the start-up cost in the long run
            cost = s2 - b2 * 8 / 1e6 / steady
            row[tool] = (whole, steady, cost)
        if len(row) < 2:
            continue
        c, i = row["tachline-client"], row["iperf3"]
        print(f"{cell:>20} {direction[:2]:>3} {c[0]:8.2f} {i[0]:8.2f} {c[0] / i[0]:6.3f}  {c[1]:8.2f} {i[1]:8.2f}"
              f" {c[1] / i[1]:6.3f}  {c[2]:17.2f} {i[2]:6.2f}")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
