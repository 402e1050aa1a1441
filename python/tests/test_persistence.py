"""Persistence pairs against the elder rule computed by a plain union-find over the grid."""
import numpy as np
import quorlex


def elder_rule_maxima(volume):
    """(birth, death) of every maximum of the superlevel sets (face neighbours) that dies, by the
    elder rule: samples from the highest down (equal values by offset), and where two components
    meet the one with the lower maximum dies at the meeting sample."""
    flat = volume.ravel()
    order = np.lexsort((np.arange(flat.size), flat))[::-1]
    parent = np.full(flat.size, -1)
    peak = {}

    def find(i):
        while parent[i] != i:
            parent[i] = parent[parent[i]]
            i = parent[i]
        return i

    pairs = []
    shape = volume.shape
    for s in order:
        parent[s] = s
        peak[s] = s
        idx = np.unravel_index(s, shape)
        for axis in range(3):
            for step in (-1, 1):
                n = list(idx)
                n[axis] += step
                if not 0 <= n[axis] < shape[axis]:
                    continue
                t = np.ravel_multi_index(n, shape)
                if parent[t] < 0:
                    continue
                a, b = find(s), find(t)
                if a == b:
                    continue
                # The elder maximum: higher value, or the same value at the higher offset. A
                # sample joining a component is no maximum: it is the younger, at no height.
                pa, pb = peak[a], peak[b]
                elder, younger = (pa, pb) if (flat[pa], pa) > (flat[pb], pb) else (pb, pa)
                if younger != s:
                    pairs.append((float(flat[younger]), float(flat[s])))
                parent[b] = a
                peak[a] = elder
    return sorted(pairs)


def test_pairs_of_a_join_tree_are_the_elder_rule():
    rng = np.random.default_rng(7)
    x, y, z = np.indices((9, 8, 7))
    # A ramp (one minimum, in the corner) with distinct values and bumps that make maxima.
    volume = (x + y + z + rng.permutation(9 * 8 * 7).reshape(9, 8, 7) * 1e-3).astype(np.float32)
    bumps = rng.random(volume.shape) < 0.08
    volume[bumps] += rng.uniform(1, 6, np.count_nonzero(bumps)).astype(np.float32)
    tree = quorlex.ContourTree(volume)
    nodes = tree.nodes()
    assert np.count_nonzero(nodes["down_degree"] == 0) == 1  # one minimum: the tree is the join tree

    pairs = tree.persistence()
    kinds = pairs["kind"]
    assert kinds[-1] == "essential" and np.all(kinds[:-1] == "maximum")
    assert pairs["birth"][-1] == volume.min() and pairs["death"][-1] == volume.max()
    found = sorted(zip(pairs["birth"][:-1].astype(float), pairs["death"][:-1].astype(float)))
    assert len(found) > 10
    assert found == elder_rule_maxima(volume)
    # Nodes and indices name the samples they sit on.
    assert np.array_equal(volume[tuple(pairs["birth_index"].T)], pairs["birth"])
    assert np.array_equal(volume[tuple(pairs["death_index"].T)], pairs["death"])
    assert np.allclose(pairs["persistence"], np.abs(pairs["death"] - pairs["birth"]))
    # Pruned the smallest first: the order is by persistence among the leaves left.
    assert pairs["persistence"][0] == pairs["persistence"][:-1].min()
