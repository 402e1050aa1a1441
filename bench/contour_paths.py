#!/usr/bin/python3
"""Python's contours() end to end, as a user calls it: the tree built from a numpy array (not
timed), then contours(isovalue=V) to the four arrays, per isovalue the median of the runs. Runs
on the cores the process may use (compare.sh pins it to one for the one-thread figures). Prints
one JSON object per isovalue: {"tool": "python", "volume", "isovalue", "seconds", "triangles",
"threads", "runs"}.

  contour_paths.py BUILD NAME PATH SAMPLESIZE X Y Z RUNS ISOVALUE ...
"""
import json
import os
import statistics
import sys
import time

import numpy as np


def main(argv):
    build, name, path = argv[1], argv[2], argv[3]
    sample_size, x, y, z, runs = (int(v) for v in argv[4:9])
    isovalues = [float(v) for v in argv[9:]]
    sys.path.insert(0, os.path.join(build, "python"))
    import quorlex
    dtype = np.uint8 if sample_size == 1 else np.dtype("<u2")
    volume = np.fromfile(path, dtype=dtype, count=x * y * z).reshape((x, y, z))
    tree = quorlex.ContourTree(volume)
    threads = len(os.sched_getaffinity(0))
    for iso in isovalues:
        times, triangles = [], 0
        for _ in range(runs):
            start = time.perf_counter()
            arrays = tree.contours(isovalue=iso)
            times.append(time.perf_counter() - start)
            triangles = len(arrays[2])
            del arrays  # freed outside the timing
        print(json.dumps({"tool": "python", "volume": name, "isovalue": iso, "seconds": statistics.median(times),
                          "triangles": triangles, "threads": threads, "runs": runs}))


if __name__ == "__main__":
    main(sys.argv)
