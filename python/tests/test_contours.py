"""Contours traced from the tree's seeds, against scikit-image's marching cubes and mesh rules."""
import numpy as np
import pytest
import quorlex
from conftest import smooth_field
from skimage import measure


def area(vertices, faces):
    a, b, c = (vertices[faces[:, k]].astype(np.float64) for k in range(3))
    return 0.5 * np.linalg.norm(np.cross(b - a, c - a), axis=1).sum()


def edge_uses(faces):
    """Each undirected side of the mesh and how many faces use it."""
    sides = np.sort(np.concatenate([faces[:, [0, 1]], faces[:, [1, 2]], faces[:, [2, 0]]]), axis=1)
    return np.unique(sides, axis=0, return_counts=True)


def ball(n, centre, radius):
    g = np.mgrid[0:n, 0:n, 0:n].astype(np.float64)
    return radius - np.sqrt(((g - np.reshape(centre, (3, 1, 1, 1))) ** 2).sum(axis=0))


@pytest.mark.parametrize("spacing", [None, (1.0, 2.0, 0.5)])
def test_level_set_area_matches_marching_cubes(spacing):
    volume = smooth_field(40, seed=5).astype(np.float32)
    h = float(np.percentile(volume, 70))
    tree = quorlex.ContourTree(volume, spacing=spacing)
    vertices, normals, faces, arcs = tree.contours(isovalue=h)
    theirs_v, theirs_f, _, _ = measure.marching_cubes(volume, h, spacing=spacing or (1.0, 1.0, 1.0))
    ours, theirs = area(vertices, faces), area(theirs_v, theirs_f)
    assert abs(ours - theirs) < 0.03 * theirs, (ours, theirs)
    assert vertices.dtype == normals.dtype == np.float32 and faces.dtype == np.int32 and arcs.dtype == np.int64
    assert np.allclose(np.linalg.norm(normals, axis=1), 1.0, atol=1e-5)
    # Every face belongs to an arc whose range holds the isovalue.
    tree_arcs = tree.arcs()
    crossing = set(tree_arcs["arc"][(tree_arcs["bottom_value"] <= h) & (h < tree_arcs["top_value"])])
    assert set(np.unique(arcs)) == crossing


def test_closed_contours_share_their_vertices():
    """Two balls inside the grid: two closed contours, each a sphere: every side used by two
    faces, Euler characteristic V - E + F = 2, normals pointing outwards of higher values."""
    n = 32
    volume = np.maximum(ball(n, (9.3, 10.1, 9.7), 6.2), ball(n, (21.6, 20.4, 22.2), 5.4)).astype(np.float32)
    tree = quorlex.ContourTree(volume, spacing=(0.5, 0.5, 0.5))
    vertices, normals, faces, arcs = tree.contours(isovalue=0.013, physical=False)
    assert len(np.unique(arcs)) == 2
    for arc in np.unique(arcs):
        piece = faces[arcs == arc]
        used = np.unique(piece)
        sides, uses = edge_uses(piece)
        assert np.all(uses == 2), "every side of a closed contour is shared by exactly two faces"
        assert len(used) - len(sides) + len(piece) == 2
    # Higher values lie inside the balls: normals point inwards, against the outward direction.
    centre = np.where((vertices[:, 0] < n / 2)[:, None], [9.3, 10.1, 9.7], [21.6, 20.4, 22.2])
    assert np.all(np.einsum("ij,ij->i", normals, vertices - centre) < 0)
    # At isovalue 0 some samples lie on the contour: the vertices there are one vertex, the
    # triangles that collapse so are gone, and the area stays that of the unwelded mesh.
    welded_v, _, welded_f, _ = tree.contours(isovalue=0.0, physical=False)
    assert np.all((welded_f[:, 0] != welded_f[:, 1]) & (welded_f[:, 1] != welded_f[:, 2]) & (welded_f[:, 0] != welded_f[:, 2]))
    theirs_v, theirs_f, _, _ = measure.marching_cubes(volume, 0.0)
    assert abs(area(welded_v, welded_f) - area(theirs_v, theirs_f)) < 0.03 * area(theirs_v, theirs_f)
    # Winding: counter-clockwise seen from the higher side, so the face normal follows the gradient.
    a, b, c = (vertices[faces[:, k]] for k in range(3))
    assert np.all(np.einsum("ij,ij->i", np.cross(b - a, c - a), normals[faces[:, 0]]) > 0)


def test_contour_arrays_own_the_traced_buffers():
    """The traced buffers become the arrays without a copy, and stay theirs: they outlive the
    tree and a second call, and two calls do not share memory."""
    n = 20
    tree = quorlex.ContourTree(ball(n, (9.3, 10.1, 9.7), 6.2).astype(np.float32))
    first = tree.contours(isovalue=0.5, physical=False)
    kept = [a.copy() for a in first]
    second = tree.contours(isovalue=0.5, physical=False)
    for a in first[:3]:
        assert not a.flags.owndata and a.base is not None and a.flags.c_contiguous and a.flags.writeable
    assert not any(np.shares_memory(a, b) for a, b in zip(first, second))
    first[0][:] = -1.0  # writing one call's arrays leaves the other's alone
    del tree, second
    assert all(np.array_equal(a, b) for a, b in zip(first[1:], kept[1:]))
    assert np.all(first[0] == -1.0) and len(kept[2]) > 0


def test_arrays_made_in_freed_blocks_hold_the_new_contours():
    """Blocks of freed arrays are reused by the next call: every element of what it returns is
    written anew, equal to the same call's arrays made while nothing could be reused."""
    g = np.mgrid[0:48, 0:48, 0:48].astype(np.float32)
    tree = quorlex.ContourTree(np.sin(0.55 * g[0]) + np.sin(0.61 * g[1]) + np.sin(0.67 * g[2]))
    for iso in (0.1, 0.35):
        held = tree.contours(isovalue=iso)
        assert len(held.faces) > 40000  # large enough for blocks of their own
        expected = [a.copy() for a in held]
        for a in held:
            a[...] = -1  # what a reused block holds before the call writes it
        del held
        again = tree.contours(isovalue=iso)
        assert all(a.dtype == b.dtype and np.array_equal(a, b) for a, b in zip(again, expected))
        assert not np.shares_memory(again.vertices, again.normals)


def test_local_contours_one_per_leaf():
    volume = smooth_field(24, seed=2).astype(np.float32)
    tree = quorlex.ContourTree(volume)
    tree_arcs = tree.arcs()
    up_degree = dict(zip(tree.nodes()["node"], tree.nodes()["up_degree"]))
    for minima in (False, True):
        _, _, faces, arcs = tree.contours(local=0.5, minima=minima)
        if minima:
            leaves = {a for a, b in zip(tree_arcs["arc"], tree_arcs["bottom"]) if up_degree[b] == 1 and
                      dict(zip(tree.nodes()["node"], tree.nodes()["down_degree"]))[b] == 0}
        else:
            leaves = {a for a, t in zip(tree_arcs["arc"], tree_arcs["top"]) if up_degree[t] == 0}
        assert set(np.unique(arcs)) == leaves
    with pytest.raises(ValueError, match="exactly one"):
        tree.contours()
    with pytest.raises(ValueError, match="exactly one"):
        tree.contours(isovalue=0.5, local=0.5)
    with pytest.raises(ValueError, match="0..1"):
        tree.contours(local=1.5)


def test_pruned_tree_contours_follow_the_current_arcs():
    volume = smooth_field(24, seed=4).astype(np.float32)
    tree = quorlex.ContourTree(volume)
    h = float(np.percentile(volume, 60))
    full_faces = len(tree.contours(isovalue=h)[2])
    tree.prune("height * vol", size=3)
    _, _, faces, arcs = tree.contours(isovalue=h)
    assert set(np.unique(arcs)) <= set(tree.arcs()["arc"])
    assert 0 < len(faces) <= full_faces


def test_no_zero_area_triangle_at_a_sample_value_and_the_flip():
    """Levels 0..3 traced at the level 2 itself: the tracer's raw mesh has triangles with
    coinciding corners, the returned one none, with one vertex per distinct position per arc; the
    flip reverses normals and windings; an isovalue above the data gives empty arrays."""
    rng = np.random.default_rng(8)
    volume = rng.integers(0, 4, (10, 9, 8)).astype(np.uint8)
    tree = quorlex.ContourTree(volume)
    raw = tree.contours(isovalue=2.0, raw=True)
    clean = tree.contours(isovalue=2.0)

    def zero_area(mesh):
        v = mesh.vertices.astype(np.float64)
        f = mesh.faces
        return np.all(np.cross(v[f[:, 1]] - v[f[:, 0]], v[f[:, 2]] - v[f[:, 0]]) == 0, axis=1)

    assert np.count_nonzero(zero_area(raw)) > 0
    assert not np.any(zero_area(clean))
    kept = ~zero_area(raw)
    assert len(clean.faces) == np.count_nonzero(kept)
    distinct = sum(len(np.unique(raw.vertices[np.unique(raw.faces[kept & (raw.arcs == a)])], axis=0))
                   for a in np.unique(raw.arcs))
    assert len(clean.vertices) == distinct
    flipped = tree.contours(isovalue=2.0, flip=True)
    assert np.array_equal(flipped.vertices, clean.vertices)
    assert np.array_equal(flipped.normals, -clean.normals)
    assert np.array_equal(flipped.faces, clean.faces[:, [0, 2, 1]])
    empty = tree.contours(isovalue=10.0)
    assert empty.faces.shape == (0, 3) and empty.vertices.shape == (0, 3)
