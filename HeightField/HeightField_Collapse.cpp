#include "HeightField.h"

// ---------------- collapse of arcs and the epsilon collapse ----------------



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



