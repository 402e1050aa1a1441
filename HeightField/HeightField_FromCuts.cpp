// A contour tree from the merge's cuts (TreeMerge.h): the merge of two trees given over a node
// set, and the HeightField that records its cuts as the construction's merge does, then runs the
// construction's later steps (epsilon collapse, simplification arrays) unchanged.
#include <sys/time.h>

#include <cmath>
#include <cstdlib>

#include "HeightField.h"
#include "Timing.h"
#include "TreeMerge.h"

namespace {

const char* const kMsgNoLeafEnd = "a leaf of the merge has no node at its other end";
const char* const kMsgQueueDry = "the merge ran out of leaves";
const char* const kMsgNoMemory = "Not enough memory for the contour tree of %ld nodes.\n";
const char* const kMsgBadCuts = "The merge's cuts do not fit its %ld nodes.\n";
const char* const kMsgMergeTook = "Merge from the given trees took %8.5f seconds\n";

}  // namespace

// The construction's merge on the trees alone: a leaf's arc runs to its parent in the leaf's
// tree, and in the other tree the leaf is regular, so its one child there takes over its parent.
// Children are kept as a count and the exclusive or of their indices, which names the child
// wherever there is exactly one. The leaf test on a cut's far end is the construction's: no
// child in the join tree and one in the split tree (an upper leaf), or the reverse.
std::vector<MergeCut> MergeJoinAndSplitTrees(const std::vector<int32_t>& descending,
                                             std::vector<int32_t> joinParent,
                                             std::vector<int32_t> splitParent, std::string& failure) {
    const size_t n = joinParent.size();
    std::vector<int32_t> joinChildren(n, 0), joinXor(n, 0), splitChildren(n, 0), splitXor(n, 0);
    for (size_t i = 0; i < n; i++) {
        if (joinParent[i] >= 0) {
            joinChildren[(size_t)joinParent[i]]++;
            joinXor[(size_t)joinParent[i]] ^= (int32_t)i;
        }
        if (splitParent[i] >= 0) {
            splitChildren[(size_t)splitParent[i]]++;
            splitXor[(size_t)splitParent[i]] ^= (int32_t)i;
        }
    }
    auto isLeaf = [&](int32_t w) {
        return (joinChildren[(size_t)w] == 0 && splitChildren[(size_t)w] == 1) ||
               (splitChildren[(size_t)w] == 0 && joinChildren[(size_t)w] == 1);
    };
    std::vector<int32_t> queue;
    queue.reserve(n);
    for (int32_t v : descending)
        if (isLeaf(v)) queue.push_back(v);
    std::vector<MergeCut> cuts;
    cuts.reserve(n > 0 ? n - 1 : 0);
    // Removes the regular node v from a tree: its one child takes over its parent.
    auto bypass = [](std::vector<int32_t>& parent, std::vector<int32_t>& children, std::vector<int32_t>& xors,
                     int32_t v) {
        const int32_t child = xors[(size_t)v], above = parent[(size_t)v];
        parent[(size_t)child] = above;
        if (above >= 0) xors[(size_t)above] ^= v ^ child;
        children[(size_t)v] = 0;
    };
    for (size_t k = 0; k + 1 < n; k++) {
        if (k >= queue.size()) {
            failure = kMsgQueueDry;
            return {};
        }
        const int32_t v = queue[k];
        const bool upper = joinChildren[(size_t)v] == 0;
        std::vector<int32_t>& leafParent = upper ? joinParent : splitParent;
        const int32_t far = leafParent[(size_t)v];
        if (far < 0) {
            failure = kMsgNoLeafEnd;
            return {};
        }
        std::vector<int32_t>& farChildren = upper ? joinChildren : splitChildren;
        std::vector<int32_t>& farXor = upper ? joinXor : splitXor;
        farChildren[(size_t)far]--;
        farXor[(size_t)far] ^= v;
        if (upper)
            bypass(splitParent, splitChildren, splitXor, v);
        else
            bypass(joinParent, joinChildren, joinXor, v);
        cuts.push_back({v, far, upper});
        if (isLeaf(far)) queue.push_back(far);
    }
    return cuts;
}

HeightField::HeightField(const TreeFromCuts& tree, const Options& options, LogSink* log) : options(options) {
    if (log != nullptr) logSink = log;
    logSink->StartTiming();
    gettimeofday(&startTime, nullptr);
    thatTime = startTime;
    const long nodes = (long)tree.nodeOffsets.size();
    // The destructor does not run for a constructor that throws: the plain arrays go here.
    try {
        xDim = tree.dims[0];
        yDim = tree.dims[1];
        zDim = tree.dims[2];
        nVertices = xDim * yDim * zDim;
        for (int axis = 0; axis < 3; axis++) spacing[axis] = tree.spacing[axis];
        formatName = tree.formatName;
        sampleTypeName = tree.sampleTypeName;
        sampleSize = tree.sampleSize;
        sampleSum = tree.sampleSum;
        minHeight = tree.minHeight;
        maxHeight = tree.maxHeight;
        if (nodes < 1 || tree.nodeValues.size() != (size_t)nodes || tree.cuts.size() != (size_t)(nodes - 1) ||
            tree.samplesOn.size() != tree.cuts.size() || tree.sumOn.size() != tree.cuts.size())
            FailConstruction(kMsgBadCuts, nodes);
        // Only the nodes' samples are ever written: the rest of the grid stays untouched zero
        // pages, which hold no memory. The nodes keep their samples' addresses, as everywhere.
        height.ConstructOrThrow(xDim, yDim, zDim);
        // A grid of at least one sample has storage (ConstructOrThrow throws otherwise).
        if (height.block == nullptr) FailConstruction(kMsgNoMemory, nodes);
        for (long i = 0; i < nodes; i++) {
            if (tree.nodeOffsets[(size_t)i] >= (uint32_t)nVertices) FailConstruction(kMsgBadCuts, nodes);
            height.block[tree.nodeOffsets[(size_t)i]] = tree.nodeValues[(size_t)i];
        }
        nSuperNodes = nodes;
        nSuperArcs = nodes - 1;
        const size_t arcRoom = (size_t)(2 * nSuperArcs > 0 ? 2 * nSuperArcs : 1);
        superarcs = static_cast<Superarc*>(std::calloc(arcRoom, sizeof(Superarc)));
        supernodes = static_cast<Supernode*>(std::calloc((size_t)nodes, sizeof(Supernode)));
        validArcs = static_cast<int32_t*>(std::calloc(arcRoom, sizeof(int32_t)));
        validRanges = static_cast<ArcRange*>(std::calloc(arcRoom, sizeof(ArcRange)));
        validNodes = static_cast<int32_t*>(std::calloc((size_t)nodes, sizeof(int32_t)));
        if (superarcs == nullptr || supernodes == nullptr || validArcs == nullptr || validRanges == nullptr ||
            validNodes == nullptr)
            FailConstruction(kMsgNoMemory, nodes);
        nextSupernode = nextSuperarc = 0;
        nValidArcs = nValidNodes = 0;
        // Nodes are numbered on first use, the top of each arc before its bottom, as the merge
        // numbers them.
        std::vector<int32_t> number((size_t)nodes, -1);
        auto nodeOf = [&](int32_t i) {
            if (number[(size_t)i] < 0) {
                supernodes[nextSupernode].Initialize(height.block + tree.nodeOffsets[(size_t)i]);
                number[(size_t)i] = (int32_t)nextSupernode;
                AddToValidNodes(nextSupernode);
                nextSupernode++;
            }
            return (long)number[(size_t)i];
        };
        for (size_t k = 0; k < tree.cuts.size(); k++) {
            const MergeCut& cut = tree.cuts[k];
            if (cut.leaf < 0 || cut.leaf >= nodes || cut.far < 0 || cut.far >= nodes)
                FailConstruction(kMsgBadCuts, nodes);
            const long top = nodeOf(cut.upper ? cut.leaf : cut.far);
            const long bottom = nodeOf(cut.upper ? cut.far : cut.leaf);
            const long created = AddSuperarc(top, bottom, nullptr, nullptr, nullptr, nullptr);
            MeasureGivenArc(created, cut.upper, tree.nodeValues[(size_t)cut.leaf], tree.samplesOn[k],
                            tree.sumOn[k]);
        }
        nodeOf(tree.cuts.empty() ? 0 : tree.cuts.back().far);
        gettimeofday(&thisTime, nullptr);
        logSink->appendTiming(kMsgMergeTook, ElapsedSeconds(thatTime, thisTime));
        FinishMergedTree();
        KeepValidRanges();
        PrepareSimplification();
    } catch (...) {
        ReleaseArrays();
        throw;
    }
}

// The cut arc's measures, from its own samples and the arcs already cut at the leaf: everything
// but the leaf's side is on the arc or beyond it. "Leaf" names the measure of the side facing
// the leaf's end (nodesTop for an upper leaf). The lists around the leaf's node are complete:
// once cut off, the leaf ends no further arc. The construction's merge measures its cuts here too.
void HeightField::MeasureGivenArc(long created, bool upper, double leafValue, int32_t samplesOn,
                                  double sumOn) {
    int32_t Superarc::*leafCount = upper ? &Superarc::nodesTop : &Superarc::nodesBot;
    int32_t Superarc::*otherCount = upper ? &Superarc::nodesBot : &Superarc::nodesTop;
    double Superarc::*leafSum = upper ? &Superarc::ssTop : &Superarc::ssBot;
    double Superarc::*otherSum = upper ? &Superarc::ssBot : &Superarc::ssTop;
    int32_t Superarc::*nextSame = upper ? &Superarc::nextDown : &Superarc::nextUp;
    int32_t Superarc::*nextOpposite = upper ? &Superarc::nextUp : &Superarc::nextDown;
    Superarc& arc = superarcs[created];
    const Supernode& node = supernodes[upper ? arc.topID : arc.bottomID];
    const long oppositeHead = upper ? node.upList : node.downList;
    arc.nodesOn = samplesOn;
    arc.ssOn = sumOn;
    arc.*leafCount = arc.*otherCount = (int32_t)(nVertices - 1);
    arc.*leafSum = sampleSum - leafValue;
    for (long d = arc.*nextSame; d != created; d = superarcs[d].*nextSame) {
        arc.*leafCount -= superarcs[d].*leafCount;
        arc.*leafSum -= superarcs[d].*leafSum;
    }
    if (oppositeHead != -1) {
        long u = oppositeHead;
        do {
            arc.*leafCount -= superarcs[u].*otherCount;
            arc.*leafSum -= superarcs[u].*otherSum;
            u = superarcs[u].*nextOpposite;
        } while (u != oppositeHead);
    }
    arc.*otherCount = (int32_t)(arc.nodesOn + nVertices - arc.*leafCount);
    arc.*otherSum = sampleSum - arc.*leafSum + arc.ssOn;
}
