// Leaf pruning: the four priority measures, in constant time per arc, and the pruning run that
// records every step.
#include <sys/time.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <vector>

#include "HeightField.h"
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
const char* const kMsgPruned = "Leaf-pruned tree to %ld arcs with priority bound of %s.\n";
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

const char* FormatPriority(double priority, char* out, unsigned long size) {
    if (priority == std::trunc(priority) && std::fabs(priority) < 9.2e18)
        std::snprintf(out, size, "%ld", (long)priority);
    else
        std::snprintf(out, size, "%.9g", priority);
    return out;
}

double HeightField::Priority(long arc, bool lower) {
    const Superarc& a = superarcs[arc];
    // Whole-numbered volumes keep the whole-number priorities they always had (and so the same
    // pruning order); any other keeps the fraction.
    auto kept = [this](double value) { return integralSamples ? (double)TruncateToLong(value) : value; };
    if (ExactlyRanked()) {
        // Values a float cannot hold: every measure from the exact values, in double precision.
        const double top = NodeValue(a.topID), bottom = NodeValue(a.bottomID);
        const long count = lower ? a.nodesTop : a.nodesBot;
        const double riemann = lower ? (double)count * top - a.ssTop : a.ssBot - (double)count * bottom;
        const double volumeTimesRange = (double)nVertices * (exactValues.back() - exactValues.front());
        switch (collapsePriority) {
            case kPriorityHeight:
                return kept(top - bottom);
            case kPriorityVolume:
                return (double)count;
            case kPriorityHeightVolume:
                return volumeTimesRange == 0.0
                           ? 0.0
                           : kept(1e6 * (double)count * (top - bottom) / volumeTimesRange);
            default:
                return volumeTimesRange == 0.0 ? 0.0 : kept(riemann / volumeTimesRange * 1e6);
        }
    }
    const float top = *supernodes[a.topID].value;
    const float bottom = *supernodes[a.bottomID].value;
    const float delta = top - bottom;
    // The enclosed region: the leaf's side of the base node together with the arc's interior.
    const long count = lower ? a.nodesTop : a.nodesBot;
    const double riemann = lower ? (double)count * top - a.ssTop : a.ssBot - (double)count * bottom;
    // N * R, the normaliser of the two scaled measures: the count-times-height measure forms it in
    // single precision, the Riemann sum in double.
    const float volumeTimesRange = (float)nVertices * (maxHeight - minHeight);
    const double volumeTimesRangeDouble = (double)nVertices * ((double)maxHeight - (double)minHeight);

    switch (collapsePriority) {
        case kPriorityHeight:
            return integralSamples ? (double)TruncateToLong(delta) : (double)top - (double)bottom;
        case kPriorityVolume:
            return (double)count;
        case kPriorityHeightVolume:
            if (volumeTimesRange == 0.0f) return 0;
            return kept((1e6 * (double)count * (double)delta) / (double)volumeTimesRange);
        default:
            if (volumeTimesRangeDouble == 0.0) return 0;
            return kept((riemann / volumeTimesRangeDouble) * 1e6);
    }
}

bool HeightField::LeafPriority(long arc, double& priority) {
    const Superarc& a = superarcs[arc];
    if (supernodes[a.topID].IsUpperLeaf()) {
        priority = Priority(arc, false);
        return true;
    }
    if (supernodes[a.bottomID].IsLowerLeaf()) {
        priority = Priority(arc, true);
        return true;
    }
    return false;
}

// Cost: each arc enters the queue a bounded number of times (twice at most as a leaf of the full
// tree, once more as a merged arc or as the last arc of a base node), one heap operation each,
// so O(n log n) in the arcs of the tree.
void HeightField::CollapseLeafPruning(int targetSize, double priorityBound) {
    struct timeval started, finished;
    gettimeofday(&started, nullptr);
    std::vector<PriorityIndex> queue;
    queue.reserve((size_t)(2 * nValidArcs + 1));
    // Queues the one arc of a node that is a leaf, with the priority of the region on the leaf's
    // side; does nothing for any other node. keepHeap false leaves the heap order to be made.
    auto queueLeafArcOf = [this, &queue](long node, bool keepHeap) {
        const Supernode& n = supernodes[node];
        if (n.IsUpperLeaf())
            queue.emplace_back(n.downList, Priority(n.downList, false));
        else if (n.IsLowerLeaf())
            queue.emplace_back(n.upList, Priority(n.upList, true));
        else
            return;
        if (keepHeap) std::push_heap(queue.begin(), queue.end(), PriorityCompare());
    };

    // The initial leaves are gathered first and heapified at once: linear instead of n log n.
    for (long i = 0; i < nValidNodes; i++) queueLeafArcOf(validNodes[i], false);
    std::make_heap(queue.begin(), queue.end(), PriorityCompare());
    // A tree without arcs (a constant volume) has no step and no entry to write.
    // The full tree's own bound: 1 on whole-numbered volumes, as it always was; 0 on others,
    // whose priorities may all lie below 1.
    const double fullTreeBound = integralSamples ? 1.0 : 0.0;
    if (nValidArcs > 0) collapseBound[nValidArcs - 1] = fullTreeBound;
    collapseBound[fullTreeSize] = fullTreeBound;
    const bool bounded = priorityBound < (double)nVertices;
    const long recordRoom = 2 * nSuperArcs;

    while (!queue.empty() && nValidArcs > targetSize) {
        std::pop_heap(queue.begin(), queue.end(), PriorityCompare());
        const PriorityIndex entry = queue.back();
        queue.pop_back();
        const long a = entry.arc;
        const double p = entry.priority;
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
            logSink->Printf(kMsgNotALeaf, a);
            break;
        }
        collapseRecord[nValidArcs] = a;
        collapseBound[nValidArcs - 1] = p;

        if (supernodes[base].IsRegular()) {
            if (nextSuperarc >= recordRoom) {
                logSink->Printf(kMsgNoRoomForMerge, base, nextSuperarc, recordRoom);
                break;
            }
            const long m = CollapseVertex(base);
            collapseBound[nValidArcs - 1] = p;
            // The merged arc is a leaf when either end is: its top can only be an upper leaf,
            // its bottom only a lower one.
            const Superarc& merged = superarcs[m];
            queueLeafArcOf(supernodes[merged.topID].IsUpperLeaf() ? merged.topID : merged.bottomID, true);
            collapseRecord[nValidArcs] = m;
        } else {
            queueLeafArcOf(base, true);
        }
    }

    gettimeofday(&finished, nullptr);
    char boundText[32];
    logSink->appendTiming(kMsgPruned, nValidArcs, FormatPriority(priorityBound, boundText, sizeof boundText));
    logSink->appendTiming(kMsgPruningTook, ElapsedSeconds(started, finished));
}
