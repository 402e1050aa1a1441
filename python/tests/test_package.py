"""The module as a package: pip install into a fresh environment, its version and stubs, pickling,
repr, the named contours, one-line refusals, and quorlex.load against the batch tool."""
import copy
import os
import pickle
import shutil
import subprocess
import sys

import numpy as np
import pytest
import quorlex
from test_tree import read_batch_tree

SOURCE = os.environ["QUORLEX_SOURCE_DIR"]


def test_pip_installs_the_module_into_a_virtual_environment(tmp_path):
    """pip install --no-build-isolation . (offline, Debian's setuptools, cmake and pybind11) builds
    the module into a venv; the installed module imports there with its version and stubs."""
    venv = tmp_path / "env"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True, timeout=120)
    python = str(venv / "bin" / "python")
    env = dict(os.environ, PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1")
    env.pop("PYTHONPATH", None)  # the build tree's module must not stand in for the installed one
    # A copy of the sources without their build trees, as a user's checkout would be.
    source = tmp_path / "src"
    shutil.copytree(SOURCE, source, ignore=shutil.ignore_patterns("build", "build-*", ".git", "dot", "ppm"))
    subprocess.run([python, "-m", "pip", "install", "-q", "--no-build-isolation", str(source)], env=env,
                   check=True, timeout=1200)
    probe = ("import quorlex, os, numpy as np; "
             "t = quorlex.ContourTree(np.arange(27.0).reshape(3, 3, 3)); "
             "print(quorlex.__version__, t.n_arcs, os.path.dirname(quorlex.__file__))")
    out = subprocess.run([python, "-c", probe], env=env, cwd=str(tmp_path), capture_output=True, text=True,
                         check=True, timeout=120).stdout.split()
    assert out[0] == quorlex.__version__
    assert out[1] == "1"
    site = subprocess.run([python, "-c", "import sysconfig; print(sysconfig.get_paths()['platlib'])"], env=env,
                          capture_output=True, text=True, check=True).stdout.strip()
    assert os.path.realpath(out[2]) == os.path.realpath(site)
    assert os.path.exists(os.path.join(site, "quorlex.pyi"))


def test_version_is_the_projects():
    with open(os.path.join(SOURCE, "CMakeLists.txt"), encoding="utf-8") as cmake_lists:
        assert f"project(quorlex VERSION {quorlex.__version__} " in cmake_lists.read()


def test_pickle_and_copy_keep_samples_and_simplification():
    rng = np.random.default_rng(2)
    volume = rng.integers(0, 50, (9, 8, 7)).astype(np.int16)
    tree = quorlex.ContourTree(volume, spacing=(1, 2, 3), threads=1)
    tree.prune("height", size=6)
    volume[:] = 0  # the caller's array may change: the tree kept its own samples
    for other in (pickle.loads(pickle.dumps(tree)), copy.copy(tree), copy.deepcopy(tree)):
        assert other is not tree
        assert repr(other) == repr(tree) == "ContourTree(shape=(9, 8, 7), dtype=int16, arcs=6 of %d, " \
            "measure='height')" % tree.sizes()["size"][-1]
        assert other.spacing == tree.spacing
        for key, value in tree.arcs().items():
            assert np.array_equal(other.arcs()[key], value, equal_nan=True), key
        assert np.array_equal(other.segmentation(), tree.segmentation())


def test_contours_are_a_named_tuple():
    volume = np.fromfunction(lambda x, y, z: (x - 4) ** 2 + (y - 4) ** 2 + (z - 4) ** 2, (9, 9, 9))
    result = quorlex.ContourTree(volume).contours(isovalue=6.5)
    assert isinstance(result, quorlex.Contours) and isinstance(result, tuple)
    vertices, normals, faces, arcs = result
    assert result.faces is faces and result.vertices.shape == normals.shape and len(arcs) == len(faces) > 0


@pytest.mark.parametrize("kwargs, error, message", [
    ({"spacing": "abc"}, TypeError, "spacing must be a sequence of three numbers (x, y, z), not str"),
    ({"threads": "2"}, TypeError, "threads must be a whole number of at least 0, not str"),
    ({"threads": -1}, ValueError, "threads must be a whole number of at least 0, not -1"),
])
def test_wrong_arguments_raise_one_short_line(kwargs, error, message):
    volume = np.zeros((50, 50, 50), np.uint8)
    with pytest.raises(error) as raised:
        quorlex.ContourTree(volume, **kwargs)
    assert str(raised.value) == message  # never pybind11's report with the array printed in it
    with pytest.raises(ValueError, match="unknown measure 'tallness'"):
        quorlex.ContourTree(np.arange(8.0).reshape(2, 2, 2)).prune("tallness")


@pytest.mark.parametrize("call, message", [
    (lambda t: t.prune("height", size="3"), "size must be a whole number, not str"),
    (lambda t: t.prune("height", size=2.5), "size must be a whole number, not float"),
    (lambda t: t.prune("height", size=-2), "size must be at least 1, got -2"),
    (lambda t: t.prune(3), "measure must be a measure name (str), not int"),
    (lambda t: t.contours(isovalue="1"), "isovalue must be a number, not str"),
    (lambda t: t.contours(isovalue=1.0, raw="yes"), "raw must be True or False, not str"),
    (lambda t: t.arc_of("abc"), "index must be three whole numbers (x, y, z), not str"),
])
def test_wrong_method_arguments_raise_one_short_line(call, message):
    tree = quorlex.ContourTree(np.zeros((40, 40, 40), np.uint8))
    with pytest.raises((TypeError, ValueError)) as raised:
        call(tree)
    assert str(raised.value) == message


def test_load_reads_what_the_batch_tool_reads_in_its_axis_order(tmp_path):
    """A NRRD file (first size the fastest axis) loads as the batch tool reads it: the array's axis
    0 is x, the file's slowest; the tree of the loaded array is the batch tool's tree."""
    rng = np.random.default_rng(4)
    volume = rng.integers(0, 1000, (4, 5, 6)).astype(np.uint16)  # x, y, z
    path = tmp_path / "v.nrrd"
    with open(path, "wb") as f:
        f.write(b"NRRD0004\ntype: ushort\ndimension: 3\nsizes: 6 5 4\nendian: little\nencoding: raw\n"
                b"spacings: 0.5 2 3\n\n")
        f.write(volume.astype("<u2").tobytes())
    samples, spacing = quorlex.load(str(path))
    assert samples.dtype == np.uint16 and np.array_equal(samples, volume)
    assert spacing == (3.0, 2.0, 0.5)  # x, y, z: the file's spacings reversed like its sizes
    tree = quorlex.ContourTree(samples, spacing=spacing)
    rows = read_batch_tree([], str(path), [])
    arcs = tree.arcs()
    assert [int(r["arc"]) for r in rows] == list(arcs["arc"])
    assert [[int(r[k]) for k in ("top_x", "top_y", "top_z")] for r in rows] == arcs["top_index"].tolist()
    raw = tmp_path / "v.raw"
    volume.astype("<u2").tofile(raw)
    again, _ = quorlex.load(str(raw), 2, (4, 5, 6))
    assert np.array_equal(again, volume)
    with pytest.raises(ValueError, match="Unable to open"):
        quorlex.load(str(tmp_path / "missing.raw"), 2, (4, 5, 6))
