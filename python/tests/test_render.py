"""tree.render(): off-screen pictures, checked against the geometry of what they show and against
quorlex-batch render's PNG of the same view."""
import os
import subprocess

import numpy as np
import pytest
import quorlex

SHAPE = (40, 40, 40)


def ellipsoid(axes):
    """1000 at the centre falling off as the ellipsoidal radius: the level 500 is the ellipsoid of
    half axes `axes` (grid steps, x y z) round the grid's centre (19.5, 19.5, 19.5)."""
    x, y, z = np.indices(SHAPE).astype(np.float64) - 19.5
    r = np.sqrt((x / axes[0]) ** 2 + (y / axes[1]) ** 2 + (z / axes[2]) ** 2)
    return np.round(1000 - 500 * r + 0.001 * (x + 2 * y + 3 * z)).astype(np.float32)


def silhouette(picture):
    drawn = np.any(picture != 255, axis=2)
    rows, cols = np.nonzero(drawn)
    return drawn, rows, cols


def test_a_sphere_is_a_centred_disc_of_its_projected_radius():
    tree = quorlex.ContourTree(ellipsoid((10, 10, 10)))
    picture = tree.render(isovalue=500)
    assert picture.shape == (720, 720, 3) and picture.dtype == np.uint8
    drawn, rows, cols = silhouette(picture)
    # The view: the grid's 40 steps scaled by 10^(0 + 0.25) / 40 into [-1, 1] over 720 pixels.
    radius = 10 * 10 ** 0.25 / 40 * 360
    assert abs(drawn.sum() / (np.pi * radius ** 2) - 1) < 0.05
    assert abs(rows.mean() - 359.5) < 2 and abs(cols.mean() - 359.5) < 2
    # Lit, not flat: the shading spans many grey levels.
    assert len(np.unique(picture[drawn][:, 0])) > 50


@pytest.mark.parametrize("view,wide,tall", [((1, 0, 0), 12, 8), ((0, 0, 1), 4, 8), ((0, 1, 0), 12, 4)])
def test_the_view_direction_shows_the_two_other_axes(view, wide, tall):
    """Half axes 4, 8, 12 along x, y, z: from +x the picture spans z across and y up, from +z x
    and y, from +y z and x (in some order across and up: the ratio is what is checked)."""
    tree = quorlex.ContourTree(ellipsoid((4, 8, 12)))
    _, rows, cols = silhouette(tree.render(isovalue=500, view=view, width=400, height=400))
    across, up = cols.max() - cols.min() + 1, rows.max() - rows.min() + 1
    assert sorted([across / up, up / across])[1] == pytest.approx(max(wide, tall) / min(wide, tall), rel=0.08)


def test_the_batch_tool_draws_the_same_picture(tmp_path):
    volume = ellipsoid((4, 8, 12))
    path = tmp_path / "ellipsoid.raw"
    volume.astype("<u2").tofile(path)
    # Pruned and back to the full tree, as the window starts (and the batch tool renders): the arcs
    # get the colours the window shows.
    tree = quorlex.ContourTree(volume.astype(np.uint16)).prune("volume")
    picture = tree.render(isovalue=500.5, view=(1, 1, 1), width=300, height=200, zoom=0.3)
    png = tmp_path / "out.png"
    run = subprocess.run([os.environ["QUORLEX_BATCH"], "render", "--iso", "500.5", "--view", "1,1,1", "--width",
                          "300", "--height", "200", "--zoom", "0.3", "--out", str(png), str(path), "2", "40", "40",
                          "40"], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    ppm = subprocess.run(["convert", str(png), "ppm:-"], capture_output=True, check=True).stdout
    header, pixels = ppm.split(b"\n", 3)[:3], ppm.split(b"\n", 3)[3]
    assert header[1] == b"300 200"
    assert np.array_equal(np.frombuffer(pixels, np.uint8).reshape(200, 300, 3), picture)


def test_the_tree_pane_and_refusals():
    tree = quorlex.ContourTree(ellipsoid((10, 10, 10)))
    picture = tree.render(tree=True, width=200, height=300)
    assert picture.shape == (300, 200, 3)
    assert np.any(np.all(picture == 0, axis=2))  # the black frame
    with pytest.raises(ValueError, match="exactly one of isovalue and local"):
        tree.render()
    with pytest.raises(ValueError, match="tree=True draws the tree"):
        tree.render(isovalue=500, tree=True)
    with pytest.raises(ValueError, match="each side must be 1 to 8192"):
        tree.render(isovalue=500, width=0)
    with pytest.raises(ValueError, match="not zero"):
        tree.render(isovalue=500, view=(0, 0, 0))
