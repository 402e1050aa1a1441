#!/usr/bin/env python3
"""The table of bench/compare.sh's part "blocks": construction on 1, 2, 4, 8 and all cores with
the sweeps whole and in blocks, as speed-ups over our own one-core time (the median over the
rounds of each round's ratio: the rounds run back to back, so each ratio compares runs made at
nearly the same time), then where the time of the construction on all cores goes.

    blocks_report.py OUTDIR CORES
"""
import glob
import json
import os
import statistics
import sys

from report import part_stamp, part_volumes


def rounds(out, volume):
    """Per round, {(threads, sweeps): benchmark entry}."""
    result = []
    for path in sorted(glob.glob(os.path.join(out, "blocks-%s.*.json" % volume))):
        entries = {}
        for b in json.load(open(path))["benchmarks"]:
            parts = b["name"].split("/")
            entries[(int(parts[2]), int(parts[3]))] = b
        result.append(entries)
    return result


def main():
    out, cores = sys.argv[1], int(sys.argv[2])
    volumes = part_volumes(out, "blocks", "json")
    if not volumes:
        return
    stamp = part_stamp(out, "blocks")
    print("\n## Construction on several cores, sweeps whole and in blocks (%s)\n" % stamp)
    print("Speed-up over our one-core construction (median over the rounds of each round's ratio); "
          "target: at least 6x on all %d cores for volumes of 16M samples and more.\n" % cores)
    configs = [(2, 0), (4, 0), (8, 0), (0, 0), (4, 1), (8, 1), (0, 1)]
    names = ["2 whole", "4 whole", "8 whole", "%d whole" % cores, "4 blocks", "8 blocks", "%d blocks" % cores]
    print("| volume | samples | " + " | ".join(names) + " | target |")
    print("|---|---|" + "---|" * len(names) + "---|")
    phases = []
    for volume in volumes:
        rs = rounds(out, volume)
        if not rs:
            continue
        first = rs[0].get((1, 0))
        samples = int(first["samples"]) if first is not None and "samples" in first else None
        cells = []
        for config in configs:
            ratios = [r[(1, 0)]["real_time"] / r[config]["real_time"] for r in rs
                      if (1, 0) in r and config in r and r[config]["real_time"] > 0]
            cells.append("%.2fx" % statistics.median(ratios) if ratios else "-")
        best = rs[-1].get((0, 1))
        target = "-"
        if samples is not None and samples >= 16_000_000 and cells[6] != "-":
            target = "met" if float(cells[6][:-1]) >= 6.0 else "missed"
        print("| %s | %s | %s | %s |" % (volume, "%.1fM" % (samples / 1e6) if samples else "?",
                                        " | ".join(cells), target))
        if best is not None and first is not None:
            phases.append((volume, best, first))
    if phases:
        print("\nWhere the time goes on all cores, sweeps in blocks (seconds, last round; one core "
              "in brackets):\n")
        print("| volume | sort | join | split | augment | merge | total |")
        print("|---|---|---|---|---|---|---|")
        for volume, best, first in phases:
            print("| %s | " % volume + " | ".join(
                "%.3f (%.3f)" % (best.get(p, 0), first.get(p, 0))
                for p in ["sort", "join", "split", "augment", "merge", "total"]) + " |")
        print("\nThe block sweeps' phases per construction (all blocks, slowest block) are in "
              "blocks-VOLUME.ROUND.txt.")


if __name__ == "__main__":
    main()
