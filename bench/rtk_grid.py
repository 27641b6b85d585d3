#!/usr/bin/env python3
"""The coverage report's work in plain Python over the standard sqlite3 module: the peer the
season benchmark runs beside `corvale rtk`. Reads x, y, fix status, satellites and time of every
sample with a position in id order, bins them into 2 m cells, counts each cell's passes (a gap of
more than 60 s between its sorted times starts one) and prints the ten most degraded cells."""
import math
import sqlite3
import sys
from collections import defaultdict

CELL_M, GAP_S = 2.0, 60.0
db = sqlite3.connect(f"file:{sys.argv[1]}?mode=ro", uri=True)
cells = defaultdict(lambda: [0, 0, 0, 0.0, 0, []])  # samples, good, marginal, sat sum, sat count, times
for x, y, status, sats, ts in db.execute(
        "SELECT x, y, rtk_status, rtk_sat_num, ts FROM samples WHERE x IS NOT NULL AND y IS NOT NULL ORDER BY id"):
    if status is None:
        continue
    cell = cells[(math.floor(x / CELL_M), math.floor(y / CELL_M))]
    cell[0] += 1
    cell[1] += status == 4
    cell[2] += status == 5
    if sats is not None:
        cell[3] += sats
        cell[4] += 1
    if ts is not None:
        cell[5].append(ts)
worst = []
for (ix, iy), (samples, good, marginal, sat_sum, sat_n, times) in cells.items():
    times.sort()
    passes = 1 + sum(1 for a, b in zip(times, times[1:]) if b - a > GAP_S)
    worst.append((1.0 - good / samples, ix, iy, passes, samples))
for degraded, ix, iy, passes, samples in sorted(worst, reverse=True)[:10]:
    print(f"{(ix + 0.5) * CELL_M:.1f}, {(iy + 0.5) * CELL_M:.1f}  {100 * degraded:5.1f}%  {passes:3}  {samples:6}")
