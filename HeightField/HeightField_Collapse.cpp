// Collapse of arcs: removing an arc, merging the two arcs at a regular node, undoing a merge, and
// the epsilon collapse of zero-height arcs after construction.
#include <sys/time.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "Colours.h"
#include "HeightField.h"
#include "Timing.h"

namespace {
const char* const kMsgCollapseNotRegular =
    "Major error: attempt to collapse a vertex with up-degree %1ld and down-degree %1ld. (both "
    "should be 1).\n";
const char* const kMsgBeforeCollapse = "Before collapse: %ld arcs.\n";
const char* const kMsgEpsilonCollapsed = "Epsilon-collapsed tree to %ld arcs.\n";
const char* const kMsgCollapseTook = "Collapse took %8.5f seconds\n";
const char* const kMsgNoMemory = "Not enough memory for the epsilon collapse of %ld nodes.\n";
constexpr char kNodeHandled = 1;  // nodeCollapsed bit
}  // namespace

void HeightField::RemoveArc(long arc) {
    Superarc& a = superarcs[arc];
    Supernode& top = supernodes[a.topID];
    Supernode& bottom = supernodes[a.bottomID];
    if (a.nextDown == arc) {
        top.downList = -1;
    } else {
        if (top.downList == arc) top.downList = a.nextDown;
        superarcs[a.lastDown].nextDown = a.nextDown;
        superarcs[a.nextDown].lastDown = a.lastDown;
    }
    if (a.nextUp == arc) {
        bottom.upList = -1;
    } else {
        if (bottom.upList == arc) bottom.upList = a.nextUp;
        superarcs[a.lastUp].nextUp = a.nextUp;
        superarcs[a.nextUp].lastUp = a.lastUp;
    }
    top.downDegree--;
    bottom.upDegree--;
    RemoveFromValid(arc);
}

// The merged arc keeps its constituents' records untouched (so the merge can be undone) and
// derives its counts from them: nodesTop from the upper, nodesBot from the lower constituent.
long HeightField::CollapseVertex(long node) {
    const Supernode& n = supernodes[node];
    if (!n.IsRegular()) {
        logSink->Printf(kMsgCollapseNotRegular, (long)n.upDegree, (long)n.downDegree);
        return -1;
    }
    long up = n.upList;
    long down = n.downList;
    long top = superarcs[up].topID;
    long bottom = superarcs[down].bottomID;
    RemoveArc(up);
    RemoveArc(down);
    RemoveFromValidNodes(node);
    long merged = AddSuperarc(top, bottom, nullptr, nullptr, nullptr, nullptr);
    Superarc& m = superarcs[merged];
    m.topArc = up;
    m.bottomArc = down;
    m.nodesTop = superarcs[up].nodesTop;
    m.nodesBot = superarcs[down].nodesBot;
    m.nodesOn = m.nodesTop + m.nodesBot - nVertices;
    m.ssTop = superarcs[up].ssTop;
    m.ssBot = superarcs[down].ssBot;
    m.ssOn = m.ssTop + m.ssBot - sampleSum;
    return merged;
}

void HeightField::CollapseToSuperarc(long arc) {
    Superarc& m = superarcs[arc];
    long up = m.topArc;
    long down = m.bottomArc;
    long middle = superarcs[up].bottomID;
    bool upActive = superarcs[up].CheckFlag(kArcActive);
    bool downActive = superarcs[down].CheckFlag(kArcActive);
    if (upActive) RemoveFromActive(up);
    if (downActive) RemoveFromActive(down);
    RemoveArc(up);
    RemoveArc(down);
    RemoveFromValidNodes(middle);
    AddDownArc(m.topID, arc);
    AddUpArc(m.bottomID, arc);
    AddToValid(arc);
    // When both were active the upper constituent's isovalue wins.
    if (upActive)
        AddToActive(arc, superarcs[up].contourValue);
    else if (downActive)
        AddToActive(arc, superarcs[down].contourValue);
    if (selectionArc == up || selectionArc == down) selectionArc = arc;
}

namespace {
// Removes a zero-height arc, queueing each end not yet handled (top first) to be fused.
void RemoveEpsilonArc(HeightField& f, long arc) {
    const Superarc& a = f.superarcs[arc];
    if (!(f.nodeCollapsed[a.topID] & kNodeHandled)) f.collapseQueue[f.collapseQSize++] = a.topID;
    if (!(f.nodeCollapsed[a.bottomID] & kNodeHandled)) f.collapseQueue[f.collapseQSize++] = a.bottomID;
    f.RemoveArc(arc);
}
}  // namespace

// "Epsilon" is exact: the two end values compare equal as floats.
bool HeightField::RemoveEdgeIfEpsilonHeight(long arc) {
    const Superarc& a = superarcs[arc];
    if (*supernodes[a.topID].value != *supernodes[a.bottomID].value) return false;
    RemoveEpsilonArc(*this, arc);
    return true;
}

namespace {
// Splices the source's whole circular list into the target's, directly after the target's head.
void SpliceList(Superarc* arcs, int32_t& targetHead, int32_t& targetDegree, int32_t sourceHead,
                int32_t sourceDegree, int32_t Superarc::*next, int32_t Superarc::*last) {
    if (targetDegree == 0) {
        targetHead = sourceHead;
        targetDegree = sourceDegree;
    } else if (sourceDegree != 0) {
        const int32_t after = arcs[targetHead].*next;
        const int32_t sourceLast = arcs[sourceHead].*last;
        arcs[targetHead].*next = sourceHead;
        arcs[sourceHead].*last = targetHead;
        arcs[sourceLast].*next = after;
        arcs[after].*last = sourceLast;
        targetDegree += sourceDegree;
    }
}
}  // namespace

// Constant time; the source is left with empty lists.
void TreeRecords::TransferArcLists(long target, long source) {
    Supernode& t = supernodes[target];
    Supernode& s = supernodes[source];
    SpliceList(superarcs, t.upList, t.upDegree, s.upList, s.upDegree, &Superarc::nextUp, &Superarc::lastUp);
    SpliceList(superarcs, t.downList, t.downDegree, s.downList, s.downDegree, &Superarc::nextDown,
               &Superarc::lastDown);
    s.upDegree = s.downDegree = 0;
    s.upList = s.downList = -1;
}

// Removes every zero-height arc, fuses each group of equal-valued nodes joined by such arcs into
// its lowest-numbered node, and merges the arcs at every node left regular. Linear in the tree:
// every node is handled once, every arc examined a bounded number of times.
void HeightField::CollapseEpsilonEdges() {
    logSink->appendTiming(kMsgBeforeCollapse, nSuperArcs);
    struct timeval collapseStart, collapseEnd;
    gettimeofday(&collapseStart, nullptr);
    const size_t nodeRoom = (size_t)(nSuperNodes > 0 ? nSuperNodes : 1);
    nodeCollapsed = static_cast<char*>(std::calloc(nodeRoom, sizeof(char)));
    collapseQueue = static_cast<long*>(std::calloc(nodeRoom, sizeof(long)));
    // Node values side by side (4 bytes a node, freed below): the test of an arc then reads two
    // entries of one small array instead of two scattered node records and their two samples.
    float* nodeValues = static_cast<float*>(std::calloc(nodeRoom, sizeof(float)));
    if (nodeCollapsed == nullptr || collapseQueue == nullptr || nodeValues == nullptr) {
        std::free(nodeValues);
        FailConstruction(kMsgNoMemory,
                         nSuperNodes);  // only ever run during construction, where failures throw
    }
    // Node samples lie all over the volume: each is fetched a few nodes ahead.
    constexpr long kValueAhead = 16;
    for (long k = 0; k < nextSupernode; k++) {
        if (k + kValueAhead < nextSupernode) __builtin_prefetch(supernodes[k + kValueAhead].value);
        nodeValues[k] = *supernodes[k].value;
    }

    // Walks both lists of a node, the up-list first (each arc's successor taken before the arc
    // may be removed), removing the zero-height arcs; the others are renamed to end at
    // `survivor`. The walk order fixes the order of removals, and so the order of the valid arc
    // and node sets that listings and equal-priority pruning follow.
    auto removeEpsilonArcs = [this, nodeValues](long node, long survivor) {
        for (int pass = 0; pass < 2; pass++) {
            const bool up = pass == 0;
            const Supernode& n = supernodes[node];
            long arc = up ? n.upList : n.downList;
            for (long k = 0, degree = up ? n.upDegree : n.downDegree; k < degree; k++) {
                Superarc& a = superarcs[arc];
                long next = up ? a.nextUp : a.nextDown;
                // The copies of the end values decide, as the values themselves would: the
                // nodes' samples are not read again. (An arc of the node being handled already
                // ends at the survivor: no write.)
                if (nodeValues[a.topID] == nodeValues[a.bottomID])
                    RemoveEpsilonArc(*this, arc);
                else if (node != survivor)
                    (up ? a.bottomID : a.topID) = survivor;
                arc = next;
            }
        }
    };

    // The nodes are handled in index order, their arcs in no order at all: the arcs at the
    // heads of a node's lists are fetched kArcsAhead nodes ahead, and once they have arrived the
    // arcs after them and the values of their ends. Also the record of the valid set's last arc,
    // which each removal from the set moves.
    constexpr long kArcsAhead = 16, kEndsAhead = 8;
    auto FetchArc = [this](long arc) __attribute__((always_inline)) {
        __builtin_prefetch(superarcs + arc);
        __builtin_prefetch(reinterpret_cast<const char*>(superarcs + arc) + offsetof(Superarc, ssTop) - 1);
    };
    auto PrefetchHeads = [&](long node) __attribute__((always_inline)) {
        if (node >= nSuperNodes) return;
        const Supernode& n = supernodes[node];
        if (n.upList >= 0) FetchArc(n.upList);
        if (n.downList >= 0) FetchArc(n.downList);
    };
    auto PrefetchAfterHeads = [&](long node) __attribute__((always_inline)) {
        if (node >= nSuperNodes) return;
        const Supernode& n = supernodes[node];
        if (n.upList >= 0) {
            const Superarc& a = superarcs[n.upList];
            __builtin_prefetch(nodeValues + a.topID);
            if (n.upDegree > 1) FetchArc(a.nextUp);
        }
        if (n.downList >= 0) {
            const Superarc& a = superarcs[n.downList];
            __builtin_prefetch(nodeValues + a.bottomID);
            if (n.downDegree > 1) FetchArc(a.nextDown);
        }
    };
    for (long i = 0; i < nSuperNodes; i++) {
        PrefetchHeads(i + kArcsAhead);
        PrefetchAfterHeads(i + kEndsAhead);
        if (nValidArcs > 0) __builtin_prefetch(superarcs + validArcs[nValidArcs - 1]);
        if (nodeCollapsed[i] & kNodeHandled) continue;
        nodeCollapsed[i] |= kNodeHandled;
        collapseQSize = 0;
        long readPosition = 0;
        removeEpsilonArcs(i, i);
        while (readPosition < collapseQSize) {
            long j = collapseQueue[readPosition++];
            nodeCollapsed[j] |= kNodeHandled;
            removeEpsilonArcs(j, i);
            TransferArcLists(i, j);
            RemoveFromValidNodes(j);
        }
        if (supernodes[i].IsRegular()) CollapseVertex(i);
    }

    fullTreeSize = nValidArcs;
    std::free(nodeValues);
    std::free(nodeCollapsed);
    nodeCollapsed = nullptr;
    std::free(collapseQueue);
    collapseQueue = nullptr;
    gettimeofday(&collapseEnd, nullptr);
    logSink->appendTiming(kMsgEpsilonCollapsed, nValidArcs);
    logSink->appendTiming(kMsgCollapseTook, ElapsedSeconds(collapseStart, collapseEnd));
}
