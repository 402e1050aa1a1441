"""Contour trees built from numpy arrays, against flood fills and against the batch tool."""
import os
import subprocess

import numpy as np
import pytest
import quorlex
from conftest import FACES, FACES_AND_EDGES, crossing_count
from scipy import ndimage


def crossing_arcs(arcs, h):
    """Arcs whose range [bottom value, top value) holds h."""
    return int(np.count_nonzero((arcs["bottom_value"] <= h) & (h < arcs["top_value"])))


@pytest.mark.parametrize("name", ["random_float32", "levels_uint8", "smooth_uint16", "slab_float64"])
def test_arcs_crossing_every_height_match_flood_fill(small_volumes, name):
    volume = small_volumes[name]
    tree = quorlex.ContourTree(volume)
    arcs, nodes = tree.arcs(), tree.nodes()
    assert tree.n_arcs == len(arcs["arc"]) == tree.n_nodes - 1 == len(nodes["node"]) - 1
    values = np.unique(volume)
    heights = np.concatenate([values, (values[:-1] + values[1:]) / 2])
    for h in heights:
        assert crossing_arcs(arcs, h) == crossing_count(volume, h), f"h = {h}"
    # Every node and arc end names the sample it sits on.
    assert np.array_equal(volume[tuple(nodes["index"].T)].astype(np.float64), nodes["value"])
    assert np.array_equal(volume[tuple(arcs["top_index"].T)].astype(np.float64), arcs["top_value"])
    assert np.all(arcs["top_value"] >= arcs["bottom_value"])
    # Samples on arcs and on nodes make up the volume, less the samples that zero-height arcs
    # took into their nodes, which exist only where samples tie.
    on_tree = arcs["samples"].sum() + tree.n_nodes
    assert on_tree == volume.size if len(values) == volume.size else on_tree <= volume.size


def test_sample_types_give_one_tree(small_volumes):
    """The counting sort (uint8, uint16) and the comparison sort (float32, float64, int32) order
    equal samples alike, by grid offset, so every type gives the same tree."""
    volume = small_volumes["levels_uint8"]
    reference = quorlex.ContourTree(volume).arcs()
    for dtype in (np.uint16, ">u2", np.float32, ">f8", np.float16, np.int32, np.int8, np.int16, np.uint32,
                  np.int64):
        arcs = quorlex.ContourTree(volume.astype(dtype)).arcs()
        for key in reference:
            assert np.array_equal(arcs[key], reference[key], equal_nan=arcs[key].dtype.kind == "f"), (dtype, key)
    mask = volume > 1
    assert np.array_equal(quorlex.ContourTree(mask).arcs()["top_index"],
                          quorlex.ContourTree(mask.astype(np.uint8)).arcs()["top_index"])
    # A non-contiguous view is read in index order, not memory order.
    transposed = np.ascontiguousarray(volume.transpose(2, 1, 0)).transpose(2, 1, 0)
    assert not transposed.flags.c_contiguous
    arcs = quorlex.ContourTree(transposed).arcs()
    assert np.array_equal(arcs["top_index"], reference["top_index"])


def ranks(volume):
    """Position of every sample in the height order: by value, equal values by grid offset."""
    order = np.argsort(volume.ravel(), kind="stable")
    r = np.empty(volume.size, dtype=np.int64)
    r[order] = np.arange(volume.size)
    return r.reshape(volume.shape)


def component_of(mask, structure, index):
    labels, _ = ndimage.label(mask, structure=structure)
    return labels == labels[index]


@pytest.mark.parametrize("name", ["random_float32", "levels_uint8"])
def test_segmentation_matches_flood_fill(small_volumes, name):
    """A sample strictly inside arc a's value range lies on a exactly when a's top is in its
    superlevel component (the samples at or above it in the height order, face-connected) and a's
    bottom in its sublevel one (at or below it, connected through faces and edges): in a tree only
    one arc passes both tests. Where samples tie, the zero-height collapse merges nodes of one
    value at different places of the order, so the sets are taken by value there. A sample at a
    node's value (the node, its plateau) goes to an arc that ends at a node of that value."""
    volume = small_volumes[name]
    tree = quorlex.ContourTree(volume)
    labels = tree.segmentation()
    assert labels.shape == volume.shape and labels.dtype == np.int64
    arcs, nodes = tree.arcs(), tree.nodes()
    row = {a: i for i, a in enumerate(arcs["arc"])}
    ties = len(np.unique(volume)) < volume.size
    r = volume if ties else ranks(volume)
    for index in np.ndindex(volume.shape):
        label = labels[index]
        assert tree.arc_of(index) == label
        i = row[label]
        ends = (arcs["top_value"][i], arcs["bottom_value"][i])
        if volume[index] in ends:
            continue
        assert ends[1] < volume[index] < ends[0], (index, label)
        above = component_of(r >= r[index], FACES, index)
        below = component_of(r <= r[index], FACES_AND_EDGES, index)
        assert above[tuple(arcs["top_index"][i])], (index, label)
        assert below[tuple(arcs["bottom_index"][i])], (index, label)
    # Every sample is counted once: on its arc, or held by a node and given to one of its arcs.
    counts = np.bincount(labels.ravel(), minlength=int(arcs["arc"].max()) + 1)[arcs["arc"]]
    assert np.array_equal(counts, arcs["samples"] + arcs["node_samples"])
    for index, node in zip(map(tuple, nodes["index"]), nodes["node"]):
        i = row[labels[index]]
        assert node in (arcs["top"][i], arcs["bottom"][i])


def test_pruned_segmentation_names_current_arcs(small_volumes):
    volume = small_volumes["smooth_uint16"]
    tree = quorlex.ContourTree(volume)
    full = tree.segmentation()
    tree.prune("volume", size=3)
    assert tree.n_arcs == 3
    labels = tree.segmentation()
    current = set(tree.arcs()["arc"])
    assert set(np.unique(labels)) == current
    arcs = tree.arcs()
    counts = np.bincount(labels.ravel(), minlength=int(arcs["arc"].max()) + 1)[arcs["arc"]]
    assert np.array_equal(counts, arcs["samples"] + arcs["node_samples"])
    # An arc that pruning left alone keeps its samples.
    for arc in current & set(np.unique(full)):
        assert np.array_equal(labels[full == arc], np.full(np.count_nonzero(full == arc), arc))
    # Back at full size the labels are the full tree's again.
    tree.prune("volume")
    assert np.array_equal(tree.segmentation(), full)


def read_batch_tree(options, path, loader_args):
    batch = os.environ["QUORLEX_BATCH"]
    command = [batch, "tree", *options, path, *loader_args]
    out = subprocess.run(command, capture_output=True, text=True, check=True).stdout
    lines = out.splitlines()
    header = lines[0].split("\t")
    return [dict(zip(header, line.split("\t"))) for line in lines[1:]]


@pytest.mark.parametrize("prune", [None, ("Volume", 10), ("Height", 4)])
def test_same_arcs_as_the_batch_tool(tmp_path, prune):
    """The volume written as a raw file and read by quorlex-batch gives the same arcs, in the same
    order, with the same nodes, positions, values and sample counts."""
    from conftest import smooth_field

    volume = (smooth_field(16, seed=11) * 3000).astype(np.uint16)
    path = tmp_path / "volume.raw"
    volume.astype("<u2").tofile(path)
    options = [] if prune is None else ["--measure", prune[0], "--size", str(prune[1])]
    rows = read_batch_tree(options, str(path), ["2", *map(str, volume.shape)])
    tree = quorlex.ContourTree(volume)
    if prune is not None:
        tree.prune(prune[0], size=prune[1])
    arcs = tree.arcs()
    assert len(rows) == tree.n_arcs
    for i, row in enumerate(rows):
        assert int(row["arc"]) == arcs["arc"][i]
        assert int(row["top"]) == arcs["top"][i] and int(row["bottom"]) == arcs["bottom"][i]
        assert [int(row[k]) for k in ("top_x", "top_y", "top_z")] == list(arcs["top_index"][i])
        assert [int(row[k]) for k in ("bottom_x", "bottom_y", "bottom_z")] == list(arcs["bottom_index"][i])
        assert float(row["top_value"]) == arcs["top_value"][i]
        assert float(row["bottom_value"]) == arcs["bottom_value"][i]
        assert int(row["samples"]) == arcs["samples"][i]
        assert int(row["node_samples"]) == arcs["node_samples"][i]


def test_height_priorities_keep_the_fractions_of_float_data():
    """Peaks of heights 0.42, 0.40, 0.36, 0.098 and 0.055 above their valleys, on a line in
    [0, 1]: pruning by height to the three highest leaves keeps exactly those three peaks, and
    each leaf's priority is its height (whole-number truncation would score every one 0)."""
    line = np.array([0.0, 0.42, 0.0, 0.40, 0.0, 0.36, 0.0, 0.098, 0.0, 0.055, 0.0], dtype=np.float32)
    line[::2] += np.float32(0.001) * np.arange(6, dtype=np.float32)  # distinct valleys
    volume = line.reshape(1, 1, -1)
    tree = quorlex.ContourTree(volume)
    tree.prune("height")
    arcs = tree.arcs()
    leaf = ~np.isnan(arcs["priority"])
    assert np.allclose(arcs["priority"][leaf], (arcs["top_value"] - arcs["bottom_value"])[leaf])
    sizes = tree.sizes()
    assert sizes["bound"].dtype == np.float64 and sizes["bound"][-1] == 0
    assert np.all(sizes["bound"][:-1] > 0)
    # Within a bound of 0.2 the two low peaks go and the three high ones stay.
    tree.prune("height", bound=0.2)
    nodes = tree.nodes()
    assert np.allclose(np.sort(nodes["value"][nodes["up_degree"] == 0]), [0.36, 0.40, 0.42])
    with pytest.raises(ValueError, match="bound must be a number of at least 0"):
        tree.prune("height", bound=-1)


# Each case turns integer levels k (0..5, ties and a plateau) into samples of one type by a
# strictly increasing map; the tree must be the tree of the levels themselves, whatever a float32
# would have merged (2^24 + steps, 1 + k 1e-9, 1e9 + k 1e-3 all tie in float32).
RANKED_DTYPES = [
    ("uint8", lambda k: k.astype(np.uint8)),
    ("int8", lambda k: (k - 100).astype(np.int8)),
    ("uint16", lambda k: (k * 1000).astype(np.uint16)),
    ("uint16_big_endian", lambda k: (k * 1000).astype(">u2")),
    ("int16", lambda k: (k * 1000 - 30000).astype(np.int16)),
    ("uint32_beyond_2_24", lambda k: (k * 3 + 2 ** 30).astype(np.uint32)),
    ("int32_beyond_2_24", lambda k: (k - 2 ** 31 + 1).astype(np.int32)),
    ("int64_beyond_int32", lambda k: (k + 2 ** 40).astype(np.int64)),
    ("uint64_beyond_int32", lambda k: (k * 7 + 2 ** 52).astype(np.uint64)),
    ("float16", lambda k: (k * 0.25).astype(np.float16)),
    ("float32", lambda k: (k * 0.1 + 0.5).astype(np.float32)),
    ("float64_1e-9_steps", lambda k: 1 + k * 1e-9),
    ("float64_big_endian", lambda k: (1 + k * 1e-9).astype(">f8")),
    ("float64_1e9_plus_1e-3", lambda k: 1e9 + k * 1e-3),
    ("longdouble", lambda k: (k * 0.5).astype(np.longdouble)),
]


@pytest.mark.parametrize("name, convert", RANKED_DTYPES, ids=[c[0] for c in RANKED_DTYPES])
def test_every_dtype_ranks_exactly_like_its_levels(name, convert):
    rng = np.random.default_rng(5)
    levels = rng.integers(0, 6, (7, 6, 5))
    levels[2:5, 1:4, 1:4] = 3  # a plateau
    reference = quorlex.ContourTree(levels.astype(np.uint8))
    tree = quorlex.ContourTree(convert(levels))
    assert tree.n_arcs == reference.n_arcs > 10
    arcs, expected = tree.arcs(), reference.arcs()
    for key in ("top_index", "bottom_index", "samples", "node_samples"):
        assert np.array_equal(arcs[key], expected[key]), key
    assert np.array_equal(tree.segmentation(), reference.segmentation())
    # Node values are the exact samples, not their float32 roundings.
    volume = convert(levels)
    assert np.array_equal(arcs["top_value"], volume[tuple(arcs["top_index"].T)].astype(np.float64))


def test_pruning_to_a_size_gives_one_tree_whatever_came_before():
    """Leaves of equal priority are cut lowest arc first, so a fresh tree and one pruned before
    (stepped back to full size, its leaves queued in another order) prune alike."""
    from conftest import scan_crop

    def arcs_after(*sizes):
        tree = quorlex.ContourTree(scan_crop())
        for size in sizes:
            tree.prune("volume", size=size)
        arcs = tree.arcs()
        return sorted(zip(arcs["top"], arcs["bottom"], arcs["samples"]))

    once = arcs_after(5)
    assert len(once) == 5
    assert arcs_after(60, 5) == once
    assert arcs_after(5, 5) == once
