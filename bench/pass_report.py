#!/usr/bin/python3
"""The table of compare.sh's "pass" part: whole level sets of the full tree traced from seeds
("trace") and made by the pass over the grid ("pass"), and the largest contour alone, each over
VTK's flying edges with normals at the same isovalue: one thread against VTK on one thread, all
cores against VTK on all cores; per round the ratio of the two run back to back, the table the
median over the rounds. "model" is the cost model's choice on that many threads. Targets (whole
level sets): at most 1.0 either way.
Usage: pass_report.py OUTDIR CORES"""
import glob
import json
import os
import statistics
import sys

from report import part_stamp, part_volumes


def entries(path):
    try:
        benchmarks = json.load(open(path))["benchmarks"]
    except (OSError, ValueError, KeyError):
        return {}
    out = {}
    for b in benchmarks:
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b.get("time_unit", "ns")]
        b["seconds"] = b["real_time"] * scale
        parts = b["name"].split("/")
        # LevelSet/trace/VOLUME/pXX/one_thread or Largest/VOLUME/pXX/all_cores
        way = parts[1] if parts[0] == "LevelSet" else "largest"
        out[(way, parts[-2], parts[-1] == "one_thread")] = b
    return out


def main(argv):
    outdir = argv[1]
    volumes = part_volumes(outdir, "pass")
    print("\n## Whole level sets on every core, ours / VTK flying edges (median over rounds)")
    stamp = part_stamp(outdir, "pass")
    if stamp:
        print("\nMeasured on " + stamp + f", {argv[2]} cores.")
    print("\n| volume | isovalue | contours | crossed | triangles | trace 1 | pass 1 | trace all | pass all"
          " | model 1 / all | largest 1 | largest all | VTK 1 s | VTK all s |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    missed = []
    for volume in volumes:
        rounds = []
        for bench in sorted(glob.glob(os.path.join(outdir, f"pass-{volume}.*.bench.json"))):
            prefix = bench[: -len(".bench.json")]
            vtk = {}
            if not os.path.exists(prefix + ".flyingedges.json"):  # a round that did not finish
                continue
            for line in open(prefix + ".flyingedges.json"):
                if line.strip():
                    p = json.loads(line)
                    vtk[(round(p["isovalue"], 3), p.get("threads", 1) == 1)] = p["seconds"]
            rounds.append((entries(bench), vtk))
        if not rounds:
            continue
        first = rounds[0][0]
        for kind in ("p25", "p50", "p75"):
            level = first.get(("trace", kind, True))
            if level is None:
                continue
            iso = round(level["isovalue"], 3)
            row = [volume, f"{kind} ({level['isovalue']:g})", f"{int(level['contours'])}",
                   f"{100 * level['crossed']:.2f}%", f"{int(level['triangles']):,}"]
            vtk_seconds = {True: [], False: []}
            ratio_of = {}
            for one in (True, False):
                for way in ("trace", "pass"):
                    ratios = []
                    for ours, vtk in rounds:
                        if (way, kind, one) in ours and (iso, one) in vtk:
                            ratios.append(ours[(way, kind, one)]["seconds"] / vtk[(iso, one)])
                            if way == "trace":
                                vtk_seconds[one].append(vtk[(iso, one)])
                    ratio_of[(way, one)] = statistics.median(ratios) if ratios else None
            for one in (True, False):
                for way in ("trace", "pass"):
                    r = ratio_of[(way, one)]
                    row.append("-" if r is None else f"{r:.3f}")
            # What the model takes, and whether that meets the target.
            for one in (True, False):
                model = first.get(("trace", kind, one), {}).get("model_pass", 0)
                r = ratio_of[("pass" if model else "trace", one)]
                if r is not None and r > 1.0:
                    missed.append(f"{volume} {kind} {'one thread' if one else 'all cores'}: {r:.3f} > 1.0")
            row.append(" / ".join("pass" if first.get(("trace", kind, one), {}).get("model_pass", 0) else "trace"
                                  for one in (True, False)))
            for one in (True, False):
                ratios = [ours[("largest", kind, one)]["seconds"] / vtk[(iso, one)] for ours, vtk in rounds
                          if ("largest", kind, one) in ours and (iso, one) in vtk]
                row.append(f"{statistics.median(ratios):.3f}" if ratios else "-")
            for one in (True, False):
                row.append(f"{statistics.median(vtk_seconds[one]):.4f}" if vtk_seconds[one] else "-")
            print("| " + " | ".join(row) + " |")
    print("\nMissed (the model's choice, whole level sets, target 1.0): " + ("; ".join(missed) if missed else "none"))


if __name__ == "__main__":
    main(sys.argv)
