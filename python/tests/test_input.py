"""Refused input raises ValueError with the core's message; construction can be interrupted."""
import os
import signal
import threading

import numpy as np
import pytest
import quorlex


@pytest.mark.parametrize(
    "volume, message",
    [
        (np.zeros((4, 4)), "must be a 3D array, not 2D"),
        (np.zeros((2, 2, 2, 2)), "must be a 3D array, not 4D"),
        (np.zeros((0, 3, 3), np.uint8), "Sample buffer of shape 0 x 3 x 3 has no samples."),
        (np.zeros((3, 3, 3), np.complex64), "dtype complex64 is not a real number type"),
        (np.array([[["a"]]]), "is not a real number type"),
        (np.where(np.arange(27).reshape(3, 3, 3) == 14, np.nan, 1.0), r"Sample buffer has a NaN sample at \(1, 1, 2\)."),
        (np.where(np.arange(27).reshape(3, 3, 3) == 5, -np.inf, 1.0).astype(np.float32),
         r"Sample buffer has a sample at \(0, 1, 2\) that is infinite"),
        # A double beyond the float range would become infinite.
        (np.full((2, 2, 2), 1e300), r"at \(0, 0, 0\) that is infinite or beyond the range of a float."),
        # 64-bit integers a float64 cannot hold exactly would tie with their neighbours.
        (np.full((2, 2, 2), -(2 ** 60)), r"64-bit sample -1152921504606846976 beyond \+-2\^53"),
        (np.full((2, 2, 2), 2 ** 53 + 1, np.uint64), r"64-bit sample 9007199254740993 beyond \+-2\^53"),
        # 2.5e11 samples, a view of one byte: refused before any copy of its size is made.
        (np.broadcast_to(np.uint8(1), (5000, 5000, 10000)),
         "Requested array size 5000 x 5000 x 10000 has 250000000000 elements: more than the 715000000 elements allowed."),
    ],
    ids=["2d", "4d", "empty", "complex", "string", "nan", "infinite", "beyond_float", "int64_range",
         "uint64_range", "huge"],
)
def test_refused_arrays_raise_value_error(volume, message):
    with pytest.raises(ValueError, match=message):
        quorlex.ContourTree(volume)


def test_refused_arguments_raise_value_error():
    volume = np.arange(27, dtype=np.float32).reshape(3, 3, 3)
    for spacing in ((1, 2), (1, 0, 1), (1, float("nan"), 1), (1e-50, 1, 1), (1, 1, 1e39), (1, -1, 1)):
        with pytest.raises(ValueError, match="spacing must be three positive finite numbers"):
            quorlex.ContourTree(volume, spacing=spacing)
    tree = quorlex.ContourTree(volume)
    with pytest.raises(ValueError, match="no pruning yet"):
        tree.sizes()
    with pytest.raises(ValueError, match="unknown measure 'size'"):
        tree.prune("size")
    with pytest.raises(ValueError, match="size or bound, not both"):
        tree.prune(size=1, bound=3)
    with pytest.raises(ValueError, match="size must be at least 1"):
        tree.prune(size=0)
    with pytest.raises(IndexError, match=r"index \(3, 0, 0\) lies outside the volume of shape \(3, 3, 3\)"):
        tree.arc_of((3, 0, 0))


def test_measure_names_and_recorded_sizes():
    rng = np.random.default_rng(3)
    volume = rng.random((10, 10, 10)).astype(np.float32)
    tree = quorlex.ContourTree(volume)
    full = tree.n_arcs
    for measure in ("height", "Volume", "height * vol", "Riemann HV", "riemannhv"):
        assert tree.prune(measure, size=5) is tree
        assert tree.n_arcs == 5
        sizes = tree.sizes()
        assert sizes["size"][0] == 1 and sizes["size"][-1] == full
        assert sizes["bound"][-1] == 0  # the full tree's own entry (1 on whole-numbered data)
    # With a bound the tree shrinks while each recorded step stays within it.
    tree.prune("volume", bound=20)
    sizes = tree.sizes()
    steps = sizes["bound"][::-1][1:]  # priorities of the steps from the full tree down
    expected = full - (np.argmax(steps > 20) if np.any(steps > 20) else len(steps))
    assert tree.n_arcs == expected
    tree.prune("volume", size=10 ** 9)
    assert tree.n_arcs == full


def test_construction_stops_at_a_phase_boundary_on_ctrl_c():
    volume = np.random.default_rng(1).random((20, 20, 20)).astype(np.float32)
    phases = []

    def progress(phase):
        phases.append(phase)
        if phase == "join tree":
            os.kill(os.getpid(), signal.SIGINT)  # a real Ctrl-C, delivered to this process

    with pytest.raises(KeyboardInterrupt):
        quorlex.ContourTree(volume, progress=progress)
    assert phases == ["loading", "join tree"]
    # Nothing is left half-built: the next construction runs every phase.
    phases.clear()
    tree = quorlex.ContourTree(volume, progress=phases.append)
    assert phases == ["loading", "join tree", "split tree", "augmentation", "merge"]
    assert tree.n_arcs > 0


def test_progress_exception_propagates():
    def progress(phase):
        if phase == "split tree":
            raise RuntimeError("stop here")

    with pytest.raises(RuntimeError, match="stop here"):
        quorlex.ContourTree(np.zeros((3, 3, 3), np.uint8), progress=progress)


def test_construction_releases_the_gil():
    """Another thread runs Python code while the tree is built: it counts in the phases between
    the progress reports, which come from the constructing thread."""
    volume = np.random.default_rng(2).random((60, 60, 60)).astype(np.float32)
    counter = {"n": 0, "stop": False}
    started = threading.Event()

    def count():
        started.set()
        while not counter["stop"]:
            counter["n"] += 1

    seen = []
    worker = threading.Thread(target=count)
    worker.start()
    started.wait()
    quorlex.ContourTree(volume, progress=lambda phase: seen.append(counter["n"]))
    counter["stop"] = True
    worker.join()
    # The count moved between the first and the last phase report.
    assert seen[-1] > seen[0]


def test_readme_example_runs_and_prints_nothing_of_the_core(tmp_path):
    """The README's Python example, run as a script on the shipped scan: it writes an OBJ of the
    largest contour, and the core's reports never reach the interpreter's output, not even at
    exit."""
    import re
    import subprocess
    import sys

    source = os.environ["QUORLEX_SOURCE_DIR"]
    readme = open(os.path.join(source, "README.md")).read()
    example = re.search(r"```python\n(.*?)```", readme, re.S).group(1)
    example = example.replace('"data/', '"' + os.path.join(source, "data") + "/")
    environment = dict(os.environ, PYTHONPATH=os.path.dirname(quorlex.__file__))
    run = subprocess.run([sys.executable, "-c", example], cwd=tmp_path, capture_output=True, text=True,
                         env=environment)
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    assert len(lines) == 2 and lines[0].startswith("10 arcs:"), run.stdout
    obj = open(tmp_path / "largest_contour.obj").read().splitlines()
    n_vertices = sum(line.startswith("v ") for line in obj)
    faces = np.array([[int(c.split("//")[0]) for c in line.split()[1:]] for line in obj if line.startswith("f ")])
    assert n_vertices > 0 and faces.min() == 1 and faces.max() == n_vertices


def test_a_tree_without_init_raises_type_error():
    empty = quorlex.ContourTree.__new__(quorlex.ContourTree)
    for call in (empty.arcs, empty.nodes, empty.segmentation, empty.prune, lambda: empty.n_arcs,
                 lambda: empty.measure, lambda: empty.contours(isovalue=1.0)):
        with pytest.raises(TypeError, match="__init__ has not run"):
            call()
    # Initialised late, it works.
    empty.__init__(np.arange(27, dtype=np.float32).reshape(3, 3, 3))
    assert empty.n_arcs == 1


def test_init_again_on_a_built_tree_raises_and_keeps_the_tree():
    tree = quorlex.ContourTree(np.arange(27, dtype=np.float32).reshape(3, 3, 3))
    for volume in (np.zeros((2, 2)), np.random.default_rng(2).random((5, 5, 5))):
        with pytest.raises(TypeError, match="called again on a built tree"):
            tree.__init__(volume)
    assert tree.n_arcs == 1 and tree.shape == (3, 3, 3)


def test_contours_at_nan_raise_value_error():
    tree = quorlex.ContourTree(np.arange(27, dtype=np.float32).reshape(3, 3, 3))
    with pytest.raises(ValueError, match="isovalue must be a number, not nan"):
        tree.contours(isovalue=float("nan"))
