"""Shared fixtures of the quorlex module tests: small volumes and independent flood-fill counts."""
import os

import numpy as np
import pytest
import quorlex
from scipy import ndimage

# ctest sets both; by hand (PYTHONPATH=build/release/python pytest python/tests) they follow from
# where the module and this file are.
os.environ.setdefault("QUORLEX_BATCH", os.path.join(os.path.dirname(quorlex.__file__), "..", "tools", "quorlex-batch"))
os.environ.setdefault("QUORLEX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))

# 6-connectivity for the sets above a height (the join sweep's face neighbours), 18 for the sets
# at or below it (faces and edges, the split sweep's).
FACES = ndimage.generate_binary_structure(3, 1)
FACES_AND_EDGES = ndimage.generate_binary_structure(3, 2)


def components(mask, structure):
    return ndimage.label(mask, structure=structure)[1]


def crossing_count(volume, h):
    """Arcs of the contour tree that cross height h, from flood fills alone: every component above
    h and every component at or below it, minus one (the tree has one arc fewer than it has
    regions)."""
    return components(volume > h, FACES) + components(volume <= h, FACES_AND_EDGES) - 1


def smooth_field(n, seed=0):
    """A sum of a few Gaussian bumps on an n^3 grid, values 0..~1 (float64)."""
    rng = np.random.default_rng(seed)
    g = np.mgrid[0:n, 0:n, 0:n].astype(np.float64) / (n - 1)
    f = np.zeros((n, n, n))
    for _ in range(5):
        c = rng.random(3)
        f += rng.uniform(0.5, 1.0) * np.exp(-((g[0] - c[0]) ** 2 + (g[1] - c[1]) ** 2 + (g[2] - c[2]) ** 2) / 0.03)
    return f


@pytest.fixture(scope="session")
def small_volumes():
    """name -> volume: random floats (no ties), few integer levels (many ties), a smooth field,
    and a thin slab."""
    rng = np.random.default_rng(7)
    return {
        "random_float32": rng.random((7, 6, 5)).astype(np.float32),
        "levels_uint8": rng.integers(0, 4, (6, 6, 6)).astype(np.uint8),
        "smooth_uint16": (smooth_field(12, seed=3) * 1000).astype(np.uint16),
        "slab_float64": rng.random((9, 8, 1)),
    }


def scan_crop():
    """A 16^3 crop of the shipped density map (uint16): many arcs, and leaves of equal volume."""
    path = os.path.join(os.environ["QUORLEX_SOURCE_DIR"], "data", "density_1jzv_u16.raw")
    scan = np.fromfile(path, dtype="<u2").reshape(70, 76, 96)
    return scan[20:36, 20:36, 30:46]
