#!/usr/bin/env python3
"""The table of bench/compare.sh's part "mpi": quorlex-mpi under mpirun -np 2, 4 and 8 against
quorlex-batch on one core and on 8 cores (its own threads), each a whole process, as ratios
within a round (the median over the rounds), and each rank's peak memory against its slab's
share of the one-process peak.

    mpi_report.py OUTDIR
"""
import glob
import os
import re
import statistics
import sys

from report import part_stamp, part_volumes

RANKS = (2, 4, 8)


def read(path):
    """(wall seconds, peak bytes of the process or of rank 0, [peak of each rank]) of one run."""
    text = open(path).read()
    if "failed:" in text:
        return None
    wall = 1e-9 * int(re.search(r"^wall_ns (\d+)", text, re.M).group(1))
    peak = int(re.search(r"peak memory +(\d+) bytes", text).group(1))
    ranks = re.search(r"peak memory per rank +([\d ]+)$", text, re.M)
    return wall, peak, [int(p) for p in ranks.group(1).split()] if ranks else [peak]


def main():
    out = sys.argv[1]
    volumes = part_volumes(out, "mpi", "batch1.txt")
    if not volumes:
        return
    stamp = part_stamp(out, "mpi")
    print("\n## quorlex-mpi on 2, 4 and 8 ranks (%s)\n" % stamp)
    print("Speed-up over quorlex-batch on one core, and time of 8 ranks over 8 threads on 8 cores "
          "(target at most 1.5x); memory: the largest rank's peak over its slab's share of the "
          "one-process peak (target at most 1.3x), and rank 0's. Whole processes, the median over "
          "the rounds of each round's ratio.\n")
    header = "| volume | " + " | ".join("np %d" % n for n in RANKS) + \
        " | 8 ranks / 8 threads | " + " | ".join("mem np %d (rank 0)" % n for n in RANKS) + " |"
    print(header)
    print("|" + "---|" * (header.count("|") - 1))
    for volume in volumes:
        speed = {n: [] for n in RANKS}
        versus8, memory, memory0 = [], {n: [] for n in RANKS}, {n: [] for n in RANKS}
        for one in sorted(glob.glob(os.path.join(out, "mpi-%s.*.batch1.txt" % volume))):
            base = one[:-len("batch1.txt")]
            single, threads8 = read(one), read(base + "batch8.txt")
            if single is None:
                continue
            for n in RANKS:
                run = read(base + "mpi%d.txt" % n)
                if run is None:
                    continue
                speed[n].append(single[0] / run[0])
                share = single[1] / n
                memory[n].append(max(run[2]) / share)
                memory0[n].append(run[2][0] / share)
                if n == 8 and threads8 is not None:
                    versus8.append(run[0] / threads8[0])
        cell = lambda values, fmt: fmt % statistics.median(values) if values else "-"
        row = [volume] + [cell(speed[n], "%.2fx") for n in RANKS] + [cell(versus8, "%.2f")]
        row += ["%s (%s)" % (cell(memory[n], "%.2f"), cell(memory0[n], "%.2f")) for n in RANKS]
        print("| " + " | ".join(row) + " |")


if __name__ == "__main__":
    main()
