"""Calls on one tree from two threads are serialised: each sees the tree before or after the
other's call, never a mixture."""
import threading

import numpy as np
import quorlex
from conftest import scan_crop


def partition(labels):
    """The labels renumbered by first appearance: merged arcs get new ids each time a tree is
    pruned, so two segmentations of one tree agree in the sets of samples, not in the ids."""
    _, first, inverse = np.unique(labels, return_index=True, return_inverse=True)
    rank = np.empty(len(first), np.int64)
    rank[np.argsort(first)] = np.arange(len(first))
    return rank[inverse].reshape(labels.shape), labels == -1


def same_partition(a, b):
    return all(np.array_equal(x, y) for x, y in zip(partition(a), partition(b)))


def test_segmentation_during_prune_gives_one_trees_labels():
    tree = quorlex.ContourTree(scan_crop())
    expected = {}
    for size in (5, 60):
        tree.prune("volume", size=size)
        assert tree.n_arcs == size
        expected[size] = tree.segmentation()
    assert not same_partition(expected[5], expected[60])

    done = threading.Event()
    failures = []

    def prune_back_and_forth():
        i = 0
        while not done.is_set() or i < 200:
            tree.prune("volume", size=(5, 60)[i % 2])
            i += 1
        if i % 2 == 1:
            tree.prune("volume", size=60)

    def segment():
        try:
            for _ in range(200):
                labels = tree.segmentation()
                if not any(same_partition(labels, e) for e in expected.values()):
                    failures.append(len(np.unique(labels)))
        finally:
            done.set()

    threads = [threading.Thread(target=prune_back_and_forth), threading.Thread(target=segment)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []
    # The last prune went to 60 arcs; the labels cached now are that tree's.
    labels = tree.segmentation()
    assert same_partition(labels, expected[60])
    assert set(np.unique(labels)) <= set(tree.arcs()["arc"]) | {-1}


def test_two_trees_on_two_threads_give_what_each_gives_alone():
    """Calls on different trees run at once: each thread's results are those of its tree alone."""
    rng = np.random.default_rng(11)
    volumes = [scan_crop(), (rng.random((14, 12, 10)) * 1000).astype(np.float32)]

    def work(volume):
        tree = quorlex.ContourTree(volume)
        out = []
        for size in (40, 7, 20):
            tree.prune("height", size=size)
            vertices, _, faces, arcs = tree.contours(local=0.5)
            out.append((tree.n_arcs, len(vertices), len(faces), tree.segmentation().sum()))
        return out

    alone = [work(v) for v in volumes]
    together = [None, None]

    def run(i):
        together[i] = [work(volumes[i]) for _ in range(3)]

    threads = [threading.Thread(target=run, args=(i,)) for i in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for i in range(2):
        assert together[i] == [alone[i]] * 3
