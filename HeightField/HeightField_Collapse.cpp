#include <sys/time.h>

#include <cstdio>
#include <cstdlib>

#include "HeightField.h"
#include "Timing.h"

// ---------------- collapse of arcs and the epsilon collapse ----------------

namespace {
const char* const kMsgCollapseNotRegular =
    "Major error: attempt to collapse a vertex with up-degree %1ld and down-degree %1ld. (both "
    "should be 1).\n";
const char* const kMsgBeforeCollapse = "Before collapse: %ld arcs.\n";
const char* const kMsgEpsilonCollapsed = "Epsilon-collapsed tree to %ld arcs.\n";
const char* const kMsgCollapseTook = "Collapse took %8.5f seconds\n";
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
        std::printf(kMsgCollapseNotRegular, n.upDegree, n.downDegree);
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

// "Epsilon" is exact: the two end values compare equal as floats.
bool HeightField::RemoveEdgeIfEpsilonHeight(long arc) {
    const Superarc& a = superarcs[arc];
    if (*supernodes[a.topID].value != *supernodes[a.bottomID].value) return false;
    if (!(nodeCollapsed[a.topID] & kNodeHandled)) collapseQueue[collapseQSize++] = a.topID;
    if (!(nodeCollapsed[a.bottomID] & kNodeHandled)) collapseQueue[collapseQSize++] = a.bottomID;
    RemoveArc(arc);
    return true;
}

// Splices in constant time; the source is left with empty lists.
void HeightField::TransferArcLists(long target, long source) {
    Supernode& t = supernodes[target];
    Supernode& s = supernodes[source];
    if (t.upDegree == 0) {
        t.upList = s.upList;
        t.upDegree = s.upDegree;
    } else if (s.upDegree != 0) {
        long head = t.upList;
        long after = superarcs[head].nextUp;
        long sourceHead = s.upList;
        long sourceLast = superarcs[sourceHead].lastUp;
        superarcs[head].nextUp = sourceHead;
        superarcs[sourceHead].lastUp = head;
        superarcs[sourceLast].nextUp = after;
        superarcs[after].lastUp = sourceLast;
        t.upDegree += s.upDegree;
    }
    if (t.downDegree == 0) {
        t.downList = s.downList;
        t.downDegree = s.downDegree;
    } else if (s.downDegree != 0) {
        long head = t.downList;
        long after = superarcs[head].nextDown;
        long sourceHead = s.downList;
        long sourceLast = superarcs[sourceHead].lastDown;
        superarcs[head].nextDown = sourceHead;
        superarcs[sourceHead].lastDown = head;
        superarcs[sourceLast].nextDown = after;
        superarcs[after].lastDown = sourceLast;
        t.downDegree += s.downDegree;
    }
    s.upDegree = s.downDegree = 0;
    s.upList = s.downList = -1;
}

// Removes every zero-height arc, fuses each group of equal-valued nodes joined by such arcs into
// its lowest-numbered node, and merges the arcs at every node left regular. Linear in the tree:
// every node is handled once, every arc examined a bounded number of times.
void HeightField::CollapseEpsilonEdges() {
    appendTiming(kMsgBeforeCollapse, nSuperArcs);
    struct timeval collapseStart, collapseEnd;
    gettimeofday(&collapseStart, nullptr);
    const size_t nodeRoom = (size_t)(nSuperNodes > 0 ? nSuperNodes : 1);
    nodeCollapsed = static_cast<char*>(std::calloc(nodeRoom, sizeof(char)));
    collapseQueue = static_cast<long*>(std::calloc(nodeRoom, sizeof(long)));

    // Walks `degree` arcs of a list, taking each successor before the arc may be removed.
    auto removeEpsilonArcs = [this](long head, long degree, bool up) {
        long arc = head;
        for (long k = 0; k < degree; k++) {
            long next = up ? superarcs[arc].nextUp : superarcs[arc].nextDown;
            RemoveEdgeIfEpsilonHeight(arc);
            arc = next;
        }
    };

    for (long i = 0; i < nSuperNodes; i++) {
        if (nodeCollapsed[i] & kNodeHandled) continue;
        nodeCollapsed[i] |= kNodeHandled;
        collapseQSize = 0;
        long readPosition = 0;
        removeEpsilonArcs(supernodes[i].upList, supernodes[i].upDegree, true);
        removeEpsilonArcs(supernodes[i].downList, supernodes[i].downDegree, false);
        while (readPosition < collapseQSize) {
            long j = collapseQueue[readPosition++];
            nodeCollapsed[j] |= kNodeHandled;
            long arc = supernodes[j].upList;
            for (long k = 0, degree = supernodes[j].upDegree; k < degree; k++) {
                long next = superarcs[arc].nextUp;
                if (!RemoveEdgeIfEpsilonHeight(arc)) superarcs[arc].bottomID = i;
                arc = next;
            }
            arc = supernodes[j].downList;
            for (long k = 0, degree = supernodes[j].downDegree; k < degree; k++) {
                long next = superarcs[arc].nextDown;
                if (!RemoveEdgeIfEpsilonHeight(arc)) superarcs[arc].topID = i;
                arc = next;
            }
            TransferArcLists(i, j);
            RemoveFromValidNodes(j);
        }
        if (supernodes[i].IsRegular()) CollapseVertex(i);
    }

    fullTreeSize = nValidArcs;
    std::free(nodeCollapsed);
    nodeCollapsed = nullptr;
    std::free(collapseQueue);
    collapseQueue = nullptr;
    gettimeofday(&collapseEnd, nullptr);
    appendTiming(kMsgEpsilonCollapsed, nValidArcs);
    appendTiming(kMsgCollapseTook, ElapsedSeconds(collapseStart, collapseEnd));
}



// ---------------- leaf pruning and priority measures ----------------

#include <sys/time.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <vector>

#include "Priority.h"
#include "Timing.h"

const char* const priorityNames[kNumPriorityMeasures] = {"Height", "Volume", "Height * Vol", "Riemann HV"};
// Each label selects the measure it names: "Height * Vol" is count times height (code 4) and
// "Riemann HV" the Riemann sum (code 3).
const long priorityValues[kNumPriorityMeasures] = {kPriorityHeight, kPriorityVolume, kPriorityHeightVolume,
                                                   kPriorityRiemannSum};

namespace {

const char* const kMsgNotALeaf = "Major error: attempt to prune edge %ld which is not actually a leaf.\n";
const char* const kMsgNoRoomForMerge =
    "Major error: no room for the arc merged at node %ld (%ld arc records used of %ld).\n";
const char* const kMsgPruned = "Leaf-pruned tree to %ld arcs with priority bound of %ld.\n";
const char* const kMsgPruningTook = "Pruning took %8.5f seconds\n";

// Truncation toward zero that stays defined for any double: NaN gives 0, values beyond the
// range of long saturate.
long TruncateToLong(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 9.2233720368547758e18) return LONG_MAX;
    if (value <= -9.2233720368547758e18) return LONG_MIN;
    return (long)value;
}

}  // namespace

long HeightField::Priority(long arc, bool lower) {
    const Superarc& a = superarcs[arc];
    const float top = *supernodes[a.topID].value;
    const float bottom = *supernodes[a.bottomID].value;
    const float delta = top - bottom;
    // The enclosed region: the leaf's side of the base node together with the arc's interior.
    const long count = lower ? a.nodesTop : a.nodesBot;
    const double riemann = lower ? (double)count * top - a.ssTop : a.ssBot - (double)count * bottom;
    const float volumeTimesRange = (float)nVertices * (maxHeight - minHeight);

    switch (collapsePriority) {
        case kPriorityHeight:
            return TruncateToLong(delta);
        case kPriorityVolume:
            return count;
        case kPriorityHeightVolume:
            if (volumeTimesRange == 0.0f) return 0;
            return TruncateToLong((1e6 * (double)count * (double)delta) / (double)volumeTimesRange);
        default:
            if (volumeTimesRange == 0.0f) return 0;
            return TruncateToLong((riemann / (double)volumeTimesRange) * 1e6);
    }
}

// Cost: each arc enters the queue a bounded number of times (twice at most as a leaf of the full
// tree, once more as a merged arc or as the last arc of a base node), one heap operation each,
// so O(n log n) in the arcs of the tree.
void HeightField::CollapseLeafPruning(int targetSize, long priorityBound) {
    struct timeval started, finished;
    gettimeofday(&started, nullptr);
    std::vector<PriorityIndex> queue;
    queue.reserve((size_t)(2 * nValidArcs + 1));
    auto push = [&queue](long arc, long priority) {
        queue.emplace_back(arc, priority);
        std::push_heap(queue.begin(), queue.end(), PriorityCompare());
    };
    // Pushes the arc of a node that is now a leaf; does nothing for any other node.
    auto pushLeafArcOf = [this, &push](long node) {
        const Supernode& n = supernodes[node];
        if (n.IsUpperLeaf())
            push(n.downList, Priority(n.downList, false));
        else if (n.IsLowerLeaf())
            push(n.upList, Priority(n.upList, true));
    };

    for (long i = 0; i < nValidNodes; i++) pushLeafArcOf(validNodes[i]);
    // A tree without arcs (a constant volume) has no step and no entry to write.
    if (nValidArcs > 0) collapseBound[nValidArcs - 1] = 1;
    collapseBound[fullTreeSize] = 1;
    const bool bounded = priorityBound < nVertices;
    const long recordRoom = 2 * nSuperArcs;

    while (!queue.empty() && nValidArcs > targetSize) {
        std::pop_heap(queue.begin(), queue.end(), PriorityCompare());
        const PriorityIndex entry = queue.back();
        queue.pop_back();
        const long a = entry.arc;
        const long p = entry.priority;
        if (bounded && p > priorityBound) break;
        if (!superarcs[a].CheckFlag(kArcValid)) continue;

        const long top = superarcs[a].topID;
        const long bottom = superarcs[a].bottomID;
        long base;
        if (supernodes[top].IsUpperLeaf()) {
            // The last arc upwards from its base is not a leaf to cut: it comes back merged.
            if (supernodes[bottom].upDegree == 1) continue;
            RemoveArc(a);
            RemoveFromValidNodes(top);
            base = bottom;
        } else if (supernodes[bottom].IsLowerLeaf()) {
            if (supernodes[top].downDegree == 1) continue;
            RemoveArc(a);
            RemoveFromValidNodes(bottom);
            base = top;
        } else {
            std::printf(kMsgNotALeaf, a);
            break;
        }
        collapseRecord[nValidArcs] = a;
        collapseBound[nValidArcs - 1] = p;

        if (supernodes[base].IsRegular()) {
            if (nextSuperarc >= recordRoom) {
                std::printf(kMsgNoRoomForMerge, base, nextSuperarc, recordRoom);
                break;
            }
            const long m = CollapseVertex(base);
            collapseBound[nValidArcs - 1] = p;
            if (supernodes[superarcs[m].topID].IsUpperLeaf())
                push(m, Priority(m, false));
            else if (supernodes[superarcs[m].bottomID].IsLowerLeaf())
                push(m, Priority(m, true));
            collapseRecord[nValidArcs] = m;
        } else {
            pushLeafArcOf(base);
        }
    }

    gettimeofday(&finished, nullptr);
    appendTiming(kMsgPruned, nValidArcs, priorityBound);
    appendTiming(kMsgPruningTook, ElapsedSeconds(started, finished));
}



// ---------------- stepwise simplification ----------------



