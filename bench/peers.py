#!/usr/bin/python3
"""Times the peer tools on the benchmark volumes, single-threaded unless told otherwise, and
prints one JSON object per measurement: {"tool", "volume", "seconds" (median of the runs), "runs",
...}.

  peers.py maxtree NAME PATH SAMPLESIZE X Y Z [RUNS]
  peers.py flyingedges NAME PATH SAMPLESIZE X Y Z ISOVALUE [RUNS [THREADS]]

THREADS above 1 runs flying edges on VTK's TBB backend with that many threads.
"""
import json
import os
import statistics
import sys
import time

# One thread everywhere before the libraries load, unless flying edges is asked for more.
THREADS = int(sys.argv[10]) if len(sys.argv) > 10 and sys.argv[1] == "flyingedges" else 1
os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("VTK_SMP_BACKEND_IN_USE", "Sequential" if THREADS == 1 else "TBB")

import numpy as np


def load(path, sample_size, x, y, z):
    dtype = np.uint8 if sample_size == 1 else np.dtype("<u2")
    return np.fromfile(path, dtype=dtype, count=x * y * z).reshape((x, y, z))


def median_seconds(work, runs):
    times = []
    result = None
    for _ in range(runs):
        start = time.perf_counter()
        result = work()
        times.append(time.perf_counter() - start)
    return statistics.median(times), result


def max_tree(volume, runs):
    from skimage.morphology import max_tree as skimage_max_tree
    seconds, (parent, _) = median_seconds(lambda: skimage_max_tree(volume, connectivity=1), runs)
    return {"seconds": seconds, "nodes": int(parent.size)}


def flying_edges(volume, isovalue, runs, threads=1):
    import vtk
    from vtk.util import numpy_support
    vtk.vtkSMPTools.Initialize(threads)
    image = vtk.vtkImageData()
    x, y, z = volume.shape
    # VTK's x is the fastest axis: our z.
    image.SetDimensions(z, y, x)
    scalars = numpy_support.numpy_to_vtk(np.ascontiguousarray(volume).ravel().astype(np.float32),
                                         deep=True)
    image.GetPointData().SetScalars(scalars)

    def run():
        fe = vtk.vtkFlyingEdges3D()
        fe.SetInputData(image)
        fe.SetValue(0, isovalue)
        fe.ComputeNormalsOn()
        fe.ComputeGradientsOff()
        fe.ComputeScalarsOff()
        fe.Update()
        return fe.GetOutput().GetNumberOfCells()

    seconds, triangles = median_seconds(run, runs)
    return {"seconds": seconds, "triangles": int(triangles), "threads": threads,
            "backend": vtk.vtkSMPTools.GetBackend()}


def main(argv):
    tool, name, path = argv[1], argv[2], argv[3]
    sample_size, x, y, z = (int(v) for v in argv[4:8])
    volume = load(path, sample_size, x, y, z)
    if tool == "maxtree":
        runs = int(argv[8]) if len(argv) > 8 else 3
        out = max_tree(volume, runs)
    elif tool == "flyingedges":
        isovalue = float(argv[8])
        runs = int(argv[9]) if len(argv) > 9 else 3
        out = flying_edges(volume, isovalue, runs, THREADS)
        out["isovalue"] = isovalue
    else:
        sys.exit("unknown tool " + tool)
    out.update({"tool": tool, "volume": name, "runs": runs})
    print(json.dumps(out))


if __name__ == "__main__":
    main(sys.argv)
