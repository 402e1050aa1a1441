#!/usr/bin/python3
"""The table of compare.sh's "paths" part: contours end to end through each user path (the
window's geometry cache, quorlex-batch mesh to tmpfs, Python's contours()) over VTK's flying
edges with normals at the same isovalue, per round the ratio of the two run back to back, the
table the median over the rounds. One thread against VTK on one thread; all cores against VTK on
all cores. Targets: a whole level set at most 1.0 either way; on one thread a 1% contour at most
0.2 and a 0.1% contour at most 0.033; a traced mesh at most 40 bytes per triangle.
Usage: paths_report.py OUTDIR CORES"""
import glob
import os
import statistics
import sys

from report import json_lines, medians, part_stamp, part_volumes

TARGETS = {"p25": 1.0, "p50": 1.0, "p75": 1.0, "1pct": 0.2, "0.1pct": 0.033}
MAX_BYTES_PER_TRIANGLE = 40.0


def bench_entries(path):
    """(path, kind, threads) -> benchmark entry, seconds added."""
    return {(name.split("/")[0].lower(), name.split("/")[1], int(b["threads"])): b
            for name, b in medians(path).items()}


def rounds(outdir, volume):
    """Per round: {(path, kind, threads): (ours seconds, VTK seconds)}, and the bench entries."""
    out = []
    for bench in sorted(glob.glob(os.path.join(outdir, f"paths-{volume}.*.bench.json"))):
        prefix = bench[: -len(".bench.json")]
        ours = bench_entries(bench)
        vtk = {(round(p["isovalue"], 3), p.get("threads", 1)): p["seconds"]
               for p in json_lines(prefix + ".flyingedges.json")}
        kinds = {kind: b["isovalue"] for (_, kind, _), b in ours.items()}
        pairs = {}
        for (path, kind, threads), b in ours.items():
            theirs = vtk.get((round(b["isovalue"], 3), threads))
            if theirs:
                pairs[(path, kind, "1" if threads == 1 else "all")] = (b["seconds"], theirs)
        for tag, file in (("1", ".python1.json"), ("all", ".pythonall.json")):
            for p in json_lines(prefix + file):
                kind = next((k for k, iso in kinds.items() if round(iso, 3) == round(p["isovalue"], 3)), None)
                vtk_threads = 1 if tag == "1" else max(t for (_, t) in vtk) if vtk else 1
                theirs = vtk.get((round(p["isovalue"], 3), vtk_threads))
                if kind and theirs:
                    pairs[("python", kind, tag)] = (p["seconds"], theirs)
        out.append((pairs, ours))
    return out


def main(argv):
    outdir = argv[1]
    volumes = part_volumes(outdir, "paths")
    stamp = part_stamp(outdir, "paths")
    print("\n## Contours end to end, ours / VTK flying edges (median over rounds)")
    if stamp:
        print("\nMeasured on " + stamp + f", {argv[2]} cores.")
    print("\n| volume | contours | cells | triangles | B/tri | cache 1 | mesh 1 | python 1 | cache all | mesh all"
          " | python all | VTK 1 thread s | VTK all s | target |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    missed = []
    for volume in volumes:
        rs = rounds(outdir, volume)
        if not rs:
            continue
        ours0 = rs[0][1]
        for kind in TARGETS:
            entry = ours0.get(("cache", kind, 1))
            if entry is None:
                continue
            cells = entry.get("cells_fraction", 0) * 100
            row = [volume, kind + (" (all arcs)" if kind.startswith("p") else ""), f"{cells:.2f}%",
                   f"{int(entry['triangles']):,}", f"{entry['bytes_per_triangle']:.1f}"]
            vtk_seconds = {"1": [], "all": []}
            for tag in ("1", "all"):
                for path in ("cache", "mesh", "python"):
                    ratios = []
                    for pairs, _ in rs:
                        if (path, kind, tag) in pairs:
                            ours, theirs = pairs[(path, kind, tag)]
                            ratios.append(ours / theirs)
                            vtk_seconds[tag].append(theirs)
                    if not ratios:
                        row.append("-")
                        continue
                    ratio = statistics.median(ratios)
                    # On all cores only the whole level sets have a target.
                    limit = TARGETS[kind] if tag == "1" or kind.startswith("p") else None
                    ok = limit is None or ratio <= limit
                    row.append(f"{ratio:.3f}" + ("" if ok else " ✗"))
                    if not ok:
                        missed.append(f"{volume} {kind} {path} {tag}: {ratio:.3f} > {limit}")
            for tag in ("1", "all"):
                row.append(f"{statistics.median(vtk_seconds[tag]):.4f}" if vtk_seconds[tag] else "-")
            row.append(f"≤ {TARGETS[kind]}")
            if entry["bytes_per_triangle"] > MAX_BYTES_PER_TRIANGLE:
                missed.append(f"{volume} {kind}: {entry['bytes_per_triangle']:.1f} bytes per triangle")
            print("| " + " | ".join(row) + " |")
    print("\nMissed: " + ("; ".join(missed) if missed else "none"))


if __name__ == "__main__":
    main(sys.argv)
