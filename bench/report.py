#!/usr/bin/python3
"""Turns the measurements of compare.sh into tables of ratios (ours / theirs), from the
medians of the runs (for the construction and the contours, the median of the ratios of pairs run
back to back),
each marked against its target. Usage: report.py OUTDIR CORES"""
import glob
import json
import os
import re
import statistics
import subprocess
import sys


def medians(path):
    """name prefix (without the repetition suffixes) -> median entry of a benchmark JSON file."""
    if not os.path.exists(path):
        return {}
    try:
        benchmarks = json.load(open(path))["benchmarks"]
    except (ValueError, KeyError):  # a run that did not finish
        return {}
    out = {}
    for b in benchmarks:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        name = re.sub(r"/iterations:\d+|/manual_time|_median$", "", b["name"])
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b.get("time_unit", "ns")]
        b["seconds"] = b["real_time"] * scale
        out[name] = b
    return out


def json_lines(path):
    if not os.path.exists(path):
        return []
    return [json.loads(line) for line in open(path) if line.strip()]


def part_volumes(outdir, part, suffix="bench.json"):
    """The volumes a part's rounds were run on, from its files PART-VOLUME.ROUND.SUFFIX."""
    pattern = re.compile(re.escape(part) + r"-(.+)\.\d+\." + re.escape(suffix))
    return sorted({pattern.fullmatch(os.path.basename(p)).group(1)
                   for p in glob.glob(os.path.join(outdir, f"{part}-*.*.{suffix}"))})


def part_stamp(outdir, part):
    """The commit and date compare.sh recorded before a part's runs, or "" when it recorded none."""
    path = os.path.join(outdir, f"commit-{part}.txt")
    return open(path).read().strip() if os.path.exists(path) else ""


def contour_rounds(outdir):
    """volume -> per round, (our contour benchmarks by kind, VTK's passes by rounded isovalue).
    A round is our run and VTK's back to back (contours-NAME.R.json, flyingedges-NAME.R.json);
    a run from before the rounds (contours-NAME.json) counts as one round."""
    out = {}
    for path in sorted(glob.glob(os.path.join(outdir, "contours-*.json"))):
        m = re.fullmatch(r"contours-(.+?)(\.\d+)?\.json", os.path.basename(path))
        name, suffix = m.group(1), m.group(2) or ""
        ours = {bench.split("/")[1]: b for bench, b in medians(path).items()}
        fe = {round(p["isovalue"], 3): p
              for p in json_lines(os.path.join(outdir, f"flyingedges-{name}{suffix}.json"))}
        out.setdefault(name, []).append((ours, fe))
    return out


def peak_bytes_per_sample(path):
    if not os.path.exists(path):
        return None
    m = re.search(r"peak memory\s+\d+ bytes \(([\d.]+) bytes per sample\)", open(path).read())
    return float(m.group(1)) if m else None


def measured_on(outdir, part):
    """The commit the part's figures were measured on ("construction" or "contours"), as
    compare.sh recorded it before the runs ("-dirty" when the work tree had local changes), with
    the date of the measurement."""
    path = os.path.join(outdir, f"commit-{part}.txt")
    if not os.path.exists(path):  # a run from before the parts were stamped apart
        path = os.path.join(outdir, "commit.txt")
    if os.path.exists(path):
        commit, _, date = open(path).read().strip().partition(" ")
    else:  # figures from an older run: the commit checked out now is the best guess
        root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        try:
            commit = subprocess.run(["git", "-C", root, "describe", "--always", "--dirty", "--abbrev=10"],
                                    capture_output=True, text=True, check=True).stdout.strip()
        except (OSError, subprocess.CalledProcessError):
            commit = "unknown"
        return f"Measured on commit {commit} (assumed: the run recorded none)."
    return f"Measured on commit {commit}, {date}."


def fmt(v, digits=2):
    return "-" if v is None else f"{v:.{digits}f}"


def mark(value, target):
    """value against an upper bound: "0.93 (met)", "2.10 (missed, target 1.5)", or the value alone."""
    if value is None or target is None:
        return None
    return "met" if value <= target else f"missed: target {target:g}"


def cell(value, target, digits=2):
    verdict = mark(value, target)
    return fmt(value, digits) + (f" ({verdict})" if verdict else "")


# Targets (upper bounds of ratios ours / theirs, and of bytes per sample) by kind of volume.
def construction_target(name):
    return 2.5 if name.startswith("noise") else 1.5


def memory_target(name):
    return 120.0 if name.startswith("noise") else 48.0 if name.startswith("smooth") else None


CONTOUR_TARGETS = {"1pct": 0.2, "0.1pct": 0.033}
LEVEL_SET_TARGET = 1.0  # on the 256^3 and 384^3 volumes
SCALING_TARGET = 1.2


def main(outdir, cores):
    volumes = []
    for path in glob.glob(os.path.join(outdir, "construction-*.json")):
        name = os.path.basename(path)[len("construction-"):-len(".json")]
        ours = medians(path).get(f"Paired/{name}")
        two = medians(os.path.join(outdir, f"construction2-{name}.json")).get(f"Paired2Threads/{name}")
        if ours:
            volumes.append((ours["samples"], name, ours, two))
    volumes.sort(key=lambda v: (v[0], v[1]))

    print(measured_on(outdir, "construction"))
    print(f"Machine: {cores} cores; every figure on one core (taskset) except the two-thread columns "
          "(two cores) and the speed-up table. Each construction ran right after a run of the floor; the ratios to the floor are "
          "the median over 5 such pairs, the other columns medians over the same runs.")
    print("Targets: construction at most 1.5x the floor (2.5x on noise); at most 48 bytes per sample "
          "at the peak on smooth volumes, 120 on noise; time per sample smooth384 / smooth256 at most 1.2.\n")
    print("| volume | samples | construction / floor | two threads / floor | two threads / one | "
          "sort / floor sort | sweeps+merge / floor sweeps | join sweep / max_tree | construction / max_tree "
          "| peak bytes per sample |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    per_sample, floor_per_sample = {}, {}
    for samples, name, ours, two in volumes:
        phases = {k: v for k, v in ours.items() if k.endswith("_s") and isinstance(v, float)
                  and not k.startswith("floor_")}
        sort_s = sum(v for k, v in phases.items() if "sort" in k)
        join_s = sum(v for k, v in phases.items() if "join" in k)
        floor_sweeps = ours["floor_join6_s"] + ours["floor_split18_s"]
        # The benchmark's time is the construction without reading the file.
        one = ours["seconds"]
        per_sample[name] = one / samples
        floor_per_sample[name] = ours["floor_s"] / samples
        maxtree = next((m["seconds"] for m in json_lines(os.path.join(outdir, f"maxtree-{name}.json"))), None)
        peak = peak_bytes_per_sample(os.path.join(outdir, f"info-{name}.txt"))
        print(f"| {name} | {int(samples)} | {cell(ours['ratio'], construction_target(name))} | "
              f"{fmt(two['ratio'] if two else None)} | {fmt(two['ratio'] / ours['ratio'] if two else None)} | "
              f"{fmt(sort_s / ours['floor_sort_s'] if ours['floor_sort_s'] > 0 else None)} | "
              f"{fmt((one - sort_s) / floor_sweeps)} | "
              f"{fmt(join_s / maxtree if maxtree and join_s > 0 else None, 4)} | "
              f"{fmt(one / maxtree if maxtree else None, 4)} | "
              f"{cell(peak, memory_target(name), 1)} |")
    curve = []
    for samples, name, ours, two in volumes:
        counts = sorted(int(m.group(1)) for m in (re.match(rf"constructioncores(\d+)-{re.escape(name)}\.json$",
                                                           os.path.basename(p))
                                                  for p in glob.glob(os.path.join(outdir, "constructioncores*.json")))
                        if m)
        runs = {n: medians(os.path.join(outdir, f"constructioncores{n}-{name}.json")).get(f"PairedCores/{name}")
                for n in counts}
        curve.append((name, ours, two, {n: r for n, r in runs.items() if r}))
    if any(runs for _, _, _, runs in curve):
        all_counts = sorted({n for _, _, _, runs in curve for n in runs})
        print("\nSpeed-up with cores: our construction with the program's default threads on 1, 2, "
              + ", ".join(str(n) for n in all_counts)
              + " cores (the sweeps on two, the sort and the pass noting the neighbours met on up to 8, the path jumps on up to two beside the augmentation, the walks along the paths beside the merge where paths are long), as a ratio to the one-thread floor of the "
              "same pairs (median of 3 pairs beyond two cores), and in brackets the speed-up over one core. "
              "Stretch target: at most 0.8x of the floor with all cores.\n")
        print("| volume | 1 | 2 | " + " | ".join(str(n) for n in all_counts) + " |")
        print("|---|---|---|" + "---|" * len(all_counts))
        for name, ours, two, runs in curve:
            def at(run, last=False):
                if not run:
                    return "-"
                text = cell(run["ratio"], 0.8) if last else fmt(run["ratio"])
                return f"{text} ({fmt(ours['ratio'] / run['ratio'])}x)"
            cells = [fmt(ours["ratio"]), at(two)] + [at(runs.get(n), n == all_counts[-1]) for n in all_counts]
            print(f"| {name} | " + " | ".join(cells) + " |")
    if "smooth256" in per_sample and "smooth384" in per_sample:
        print(f"\nTime per sample, smooth384 / smooth256: "
              f"{cell(per_sample['smooth384'] / per_sample['smooth256'], SCALING_TARGET)} "
              f"(the floor's own: {fmt(floor_per_sample['smooth384'] / floor_per_sample['smooth256'])})")

    rows = []
    contours = contour_rounds(outdir)
    for name, rounds in sorted(contours.items()):
        for kind in sorted({kind for ours, _ in rounds for kind in ours}):
            paired = [(ours[kind], peers.get(round(ours[kind].get("isovalue", float("nan")), 3)))
                      for ours, peers in rounds if kind in ours]
            ratios = [b["seconds"] / peer["seconds"] for b, peer in paired if peer]
            b = dict(paired[0][0], seconds=statistics.median(b["seconds"] for b, _ in paired))
            peer = next((peer for _, peer in paired if peer), None)
            rows.append((name, kind, b, peer, statistics.median(ratios) if ratios else None))
    if rows:
        print(f"\n{measured_on(outdir, 'contours')}")
        pairs = max(len(rounds) for rounds in contours.values())
        if pairs > 1:
            print(f"Each of our runs ran right before VTK's at the same isovalues; the ratios are the median "
                  f"over {pairs} such rounds, the times per triangle the median of our runs.")
        print("Targets: a contour crossing 1% of the cells at most 0.2x, one "
              "crossing 0.1% at most 0.033x of flying edges' full-volume pass (one thread, normals on); the whole "
              "level set at a mid isovalue at most 1.0x on the 256^3 and 384^3 volumes.")
        print("\n| volume | contours | cells crossed | triangles (ours / VTK) | time ours / flying edges (full volume) "
              "| ns per triangle |")
        print("|---|---|---|---|---|---|")
        for name, kind, b, peer, ratio in rows:
            tri = f"{int(b.get('triangles', 0))} / {peer['triangles']}" if peer else "-"
            cells = f"{100 * b['cells_fraction']:.3f} %" if "cells_fraction" in b else ""
            if kind == "all":
                cells = f"level set, {cells}" if cells else "level set"
            target = CONTOUR_TARGETS.get(kind)
            if kind == "all" and name in ("smooth256", "smooth384"):
                target = LEVEL_SET_TARGET
            per_triangle = 1e9 * b["seconds"] / b["triangles"] if b.get("triangles") else None
            print(f"| {name} | {kind} | {cells} | {tri} | {cell(ratio, target, 3)} | {fmt(per_triangle, 0)} |")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else "?")
