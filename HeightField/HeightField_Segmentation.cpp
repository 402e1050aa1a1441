// Segmentation: every sample labelled with the arc of the current tree (after the epsilon
// collapse and any pruning) whose region holds it.
//
// The merge puts every sample that is not a node on one arc of the unsimplified tree. From there
// each arc and node of that tree is followed to what took it as the tree shrank: the epsilon
// collapse fused the nodes joined by zero-height arcs (and the arcs) into the group's lowest
// node and merged the arcs at every node left regular; pruning moved a cut leaf arc and its leaf
// node into the node it hung from, and merged the arcs at a base that became regular. A merged
// arc takes both constituents and the node between them. What ends on a node of the current
// tree goes to one arc at that node (the node rule below). The pruning steps are read from the
// records without stepping the tree: from the current size up to the full tree, a step either
// relinks a pruned leaf or splits a merged arc, and the degrees seen on the way tell which end of
// a relinked leaf was the leaf.
#include <cstdio>
#include <vector>

#include "HeightField.h"

long TreeRecords::NodeArc(long node) const {
    const Supernode& n = supernodes[node];
    if (n.validID < 0) return -1;
    if (n.downDegree == 1) return n.downList;
    if (n.upDegree >= 1) return n.upList;
    if (n.downDegree >= 1) return n.downList;
    return -1;
}

long HeightField::NodeSamples(long node) const {
    const Supernode& n = supernodes[node];
    if (n.validID < 0) return 0;
    // Every sample lies on the far side of exactly one arc at the node, or is held by the node.
    long held = nVertices;
    long arc = n.downList;
    for (long k = 0; k < n.downDegree; k++, arc = superarcs[arc].nextDown) held -= superarcs[arc].nodesTop;
    arc = n.upList;
    for (long k = 0; k < n.upDegree; k++, arc = superarcs[arc].nextUp) held -= superarcs[arc].nodesBot;
    return held;
}

long HeightField::ArcNodeSamples(long arc) const {
    long held = 0;
    for (const long end : {(long)superarcs[arc].topID, (long)superarcs[arc].bottomID})
        if (NodeArc(end) == arc) held += NodeSamples(end);
    return held;
}

bool HeightField::SegmentationLabels(const int* mergeArcs, int32_t* labels) const {
    if (mergeArcs == nullptr || labels == nullptr) return false;
    const long arcRoom = 2 * (nSuperArcs > 0 ? nSuperArcs : 1);
    const long items = arcRoom + nSuperNodes;
    // parent[i]: the item that took item i (arcs 0..arcRoom-1, then the nodes); i itself while
    // nothing has.
    std::vector<int32_t> parent((size_t)items);
    for (long i = 0; i < items; i++) parent[(size_t)i] = (int32_t)i;
    auto nodeItem = [arcRoom](long node) { return arcRoom + node; };
    auto find = [&parent](long i) {
        while (parent[(size_t)i] != i) {
            parent[(size_t)i] = parent[(size_t)parent[(size_t)i]];
            i = parent[(size_t)i];
        }
        return i;
    };

    // The epsilon collapse: each group of nodes joined by zero-height arcs under its lowest node
    // (the one the collapse kept), the arcs with it.
    if (epsilonCollapsed)
        for (long a = 0; a < nSuperArcs; a++) {
            const Superarc& arc = superarcs[a];
            if (arc.topArc >= 0 || !ZeroHeight(arc)) continue;
            const long top = find(nodeItem(arc.topID)), bottom = find(nodeItem(arc.bottomID));
            if (top < bottom)
                parent[(size_t)bottom] = (int32_t)top;
            else if (bottom < top)
                parent[(size_t)top] = (int32_t)bottom;
            parent[(size_t)a] = (int32_t)nodeItem(arc.topID);
        }
    auto absorbMerged = [&](long merged) {
        const Superarc& m = superarcs[merged];
        parent[(size_t)m.topArc] = (int32_t)merged;
        parent[(size_t)m.bottomArc] = (int32_t)merged;
        parent[(size_t)nodeItem(superarcs[m.topArc].bottomID)] = (int32_t)merged;
    };
    // Arcs merged by the collapse (numbered before any pruning's) hold at every size.
    for (long a = nSuperArcs; a < baseNextSuperarc; a++)
        if (superarcs[a].topArc >= 0) absorbMerged(a);

    // Pruning, read upwards from the current size to the full tree.
    if (nValidArcs < fullTreeSize && collapseRecord != nullptr) {
        std::vector<unsigned char> valid((size_t)arcRoom, 0);
        for (long i = 0; i < nValidArcs; i++) valid[(size_t)validArcs[i]] = 1;
        std::vector<int32_t> degree((size_t)nSuperNodes);  // up plus down, as the step leaves it
        for (long n = 0; n < nSuperNodes; n++)
            degree[(size_t)n] = supernodes[n].upDegree + supernodes[n].downDegree;
        for (long k = nValidArcs; k < fullTreeSize; k++) {
            const long a = collapseRecord[k];
            if (a < 0 || a >= arcRoom) return false;
            const Superarc& arc = superarcs[a];
            if (valid[(size_t)a]) {
                if (arc.topArc < 0) return false;  // records that do not match the tree
                absorbMerged(a);
                valid[(size_t)a] = 0;
                valid[(size_t)arc.topArc] = valid[(size_t)arc.bottomArc] = 1;
                degree[(size_t)superarcs[arc.topArc].bottomID] = 2;
            } else {
                valid[(size_t)a] = 1;
                degree[(size_t)arc.topID]++;
                degree[(size_t)arc.bottomID]++;
                const bool upperLeaf = degree[(size_t)arc.topID] == 1;
                const long base = upperLeaf ? arc.bottomID : arc.topID;
                const long leaf = upperLeaf ? arc.topID : arc.bottomID;
                parent[(size_t)a] = (int32_t)nodeItem(base);
                parent[(size_t)find(nodeItem(leaf))] = (int32_t)nodeItem(base);
            }
        }
    }

    // Each item's label: the valid arc it ended in, or the node rule's arc of the node.
    auto label = [&](long item) -> int32_t {
        const long root = find(item);
        if (root < arcRoom) return superarcs[root].CheckFlag(kArcValid) ? (int32_t)root : -1;
        return (int32_t)NodeArc(root - arcRoom);
    };
    std::vector<int32_t> arcLabel((size_t)nSuperArcs);
    for (long a = 0; a < nSuperArcs; a++) arcLabel[(size_t)a] = label(a);
    for (long s = 0; s < nVertices; s++) {
        const int base = mergeArcs[s];
        labels[s] = base >= 0 && base < nSuperArcs ? arcLabel[(size_t)base] : -1;
    }
    for (long n = 0; n < nSuperNodes; n++) labels[SampleOffset(supernodes[n].value)] = label(nodeItem(n));
    return true;
}
