#include <sys/time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Colours.h"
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
const char* const kMsgNoMemory = "Unable to allocate the epsilon collapse work arrays of %ld nodes.\n";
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

namespace {
// Splices the source's whole circular list into the target's, directly after the target's head.
void SpliceList(Superarc* arcs, long& targetHead, long& targetDegree, long sourceHead, long sourceDegree,
                long Superarc::*next, long Superarc::*last) {
    if (targetDegree == 0) {
        targetHead = sourceHead;
        targetDegree = sourceDegree;
    } else if (sourceDegree != 0) {
        long after = arcs[targetHead].*next;
        long sourceLast = arcs[sourceHead].*last;
        arcs[targetHead].*next = sourceHead;
        arcs[sourceHead].*last = targetHead;
        arcs[sourceLast].*next = after;
        arcs[after].*last = sourceLast;
        targetDegree += sourceDegree;
    }
}
}  // namespace

// Constant time; the source is left with empty lists.
void HeightField::TransferArcLists(long target, long source) {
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
    appendTiming(kMsgBeforeCollapse, nSuperArcs);
    struct timeval collapseStart, collapseEnd;
    gettimeofday(&collapseStart, nullptr);
    const size_t nodeRoom = (size_t)(nSuperNodes > 0 ? nSuperNodes : 1);
    nodeCollapsed = static_cast<char*>(std::calloc(nodeRoom, sizeof(char)));
    collapseQueue = static_cast<long*>(std::calloc(nodeRoom, sizeof(long)));
    if (nodeCollapsed == nullptr || collapseQueue == nullptr) {
        std::printf(kMsgNoMemory, nSuperNodes);
        throw 0;  // only ever run during construction, where failures throw
    }

    // Walks both lists of a node (each arc's successor taken before the arc may be removed),
    // removing the zero-height arcs; the others are renamed to end at `survivor`.
    auto removeEpsilonArcs = [this](long node, long survivor) {
        for (int up = 0; up < 2; up++) {
            const Supernode& n = supernodes[node];
            long arc = up ? n.upList : n.downList;
            for (long k = 0, degree = up ? n.upDegree : n.downDegree; k < degree; k++) {
                Superarc& a = superarcs[arc];
                long next = up ? a.nextUp : a.nextDown;
                if (!RemoveEdgeIfEpsilonHeight(arc)) (up ? a.bottomID : a.topID) = survivor;
                arc = next;
            }
        }
    };

    for (long i = 0; i < nSuperNodes; i++) {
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
    appendTiming(kMsgPruned, nValidArcs, priorityBound);
    appendTiming(kMsgPruningTook, ElapsedSeconds(started, finished));
}

// ---------------- stepwise simplification ----------------

namespace {

const char* const kMsgUpdatedToSize = "Updated to size %ld\n";
const char* const kMsgActiveNotFlagged =
    "%20s:%5d: At collapse step %5ld, arc %3ld is on active list but active flag is not set\n";
const char* const kMsgActiveNotValid =
    "%20s:%5d: At collapse step %5ld, arc %3ld is on active list but valid flag is not set\n";
const char* const kCollapseUnitName = "HeightField/HeightField_Collapse";

constexpr long kShownTreeSize = 100;  // size shown after every re-pruning

// ln(max(bound, 1)): priorities of 0 (arcs less than one unit high, say) sit at the bottom of the
// logarithmic scale like 1 does, instead of at minus infinity.
float LogOfBound(long bound) { return std::log((float)(bound < 1 ? 1 : bound)); }

// x limited to 0..1; NaN counts as 0.
double UnitInterval(float x) {
    if (!(x > 0.0f)) return 0.0;
    if (x > 1.0f) return 1.0;
    return x;
}

}  // namespace

long HeightField::LowestReachableSize() const {
    // Before the first pruning run the records hold no step: only the full tree is reachable.
    if (lowestReachableSize < 1 || lowestReachableSize > fullTreeSize) return fullTreeSize;
    return lowestReachableSize;
}

// The record's convention gives the full tree the priority 1 (entry fullTreeSize - 1), and the
// lookups at the full size, one past the end, yield that same 1.
long HeightField::CollapseBoundAt(long size) const {
    if (size < 0 || size >= fullTreeSize || collapseBound == nullptr) return 1;
    return collapseBound[size];
}

void HeightField::UpdateLogSliders() {
    // A tree of one arc (or none) is its own full size: the slider sits at 1.
    float lnFull = std::log((float)fullTreeSize);
    logTreeSize = fullTreeSize > 1 ? std::log((float)nValidArcs) / lnFull : 1.0f;
    // A volume of one sample has no priorities to spread: the bound sits at 0.
    float lnVertices = std::log((float)nVertices);
    logPriorityBound = nVertices > 1 ? LogOfBound(CollapseBoundAt(nValidArcs)) / lnVertices : 0.0f;
}

void HeightField::SingleCollapse() {
    for (long i = 0; i < nActiveArcs; i++) {
        long a = activeArcs[i];
        if (!superarcs[a].CheckFlag(kArcActive))
            std::printf(kMsgActiveNotFlagged, kCollapseUnitName, __LINE__, nextSuperarc - baseNextSuperarc,
                        a);
        else if (!superarcs[a].CheckFlag(kArcValid))
            std::printf(kMsgActiveNotValid, kCollapseUnitName, __LINE__, nextSuperarc - baseNextSuperarc, a);
    }
    if (nValidArcs <= 1 || nValidArcs <= LowestReachableSize()) return;

    ClearRestorable();
    long a = collapseRecord[nValidArcs - 1];
    Superarc& arc = superarcs[a];
    if (!arc.CheckFlag(kArcValid)) {
        // Redo a merge; the constituents pass their contours and the selection root on. Their
        // suppressed marks go: the merged arc's marks are re-derived below.
        superarcs[arc.topArc].ClearFlag(kArcSuppressed);
        superarcs[arc.bottomArc].ClearFlag(kArcSuppressed);
        CollapseToSuperarc(a);
    } else {
        if (selectionArc == a)
            CommitSelection();
        else
            ClearSelection();
        if (arc.CheckFlag(kArcActive)) {
            arc.ClearFlag(kArcSuppressed);
            RemoveFromActive(a);
        }
        long top = arc.topID, bottom = arc.bottomID;
        bool upperLeaf = supernodes[top].IsUpperLeaf();
        RemoveArc(a);
        RemoveFromValidNodes(upperLeaf ? top : bottom);
    }
    if (selectionArc != -1)
        UpdateSelection(selectionValue);
    else
        ClearSuppressed();
    UpdateLogSliders();
}

void HeightField::SingleUnCollapse() {
    if (nValidArcs >= fullTreeSize) return;
    ClearRestorable();
    ClearSelection();
    long a = collapseRecord[nValidArcs];
    Superarc& arc = superarcs[a];
    const long t = arc.topID, b = arc.bottomID;
    if (!arc.CheckFlag(kArcValid)) {
        // A pruned leaf comes back with its own palette colour, different from its base node's.
        arc.colour = (short)(a % kPaletteSize);
        AddToValid(a);
        AddDownArc(t, a);
        AddUpArc(b, a);
        if (supernodes[t].IsUpperLeaf()) {
            AddToValidNodes(t);
            if (arc.colour == supernodes[b].colour) arc.colour = (short)((arc.colour + 1) % kPaletteSize);
            supernodes[t].colour = arc.colour;
        } else {
            AddToValidNodes(b);
            if (arc.colour == supernodes[t].colour)
                arc.colour = (short)((arc.colour + kPaletteSize - 1) % kPaletteSize);
            supernodes[b].colour = arc.colour;
        }
    } else {
        const long u = arc.topArc, d = arc.bottomArc, m = superarcs[u].bottomID;
        const bool wasActive = arc.CheckFlag(kArcActive);
        if (wasActive) {
            arc.ClearFlag(kArcSuppressed);
            RemoveFromActive(a);
        }
        RemoveArc(a);
        AddToValidNodes(m);
        AddDownArc(t, u);
        AddUpArc(m, u);
        AddDownArc(m, d);
        AddUpArc(b, d);
        AddToValid(u);
        AddToValid(d);
        supernodes[m].colour = superarcs[d].colour = superarcs[u].colour = arc.colour;
        const float middle = *supernodes[m].value;
        if (wasActive) {
            float c = arc.contourValue;
            AddToActive(c <= middle ? d : u, c);
        }
        if (selectionArc == a) selectionArc = selectionStartValue <= middle ? d : u;
        // Trees of at most 255 arcs take their positions from the dot layout.
        if (nValidArcs > 255) {
            const Supernode &top = supernodes[t], &bottom = supernodes[b];
            float span = *top.value - *bottom.value;
            if (span != 0.0f)
                supernodes[m].xPosn =
                    bottom.xPosn + (top.xPosn - bottom.xPosn) * (middle - *bottom.value) / span;
        }
    }
    if (selectionArc != -1)
        UpdateSelection(selectionValue);
    else
        ClearSuppressed();
    UpdateLogSliders();
}

void HeightField::UpdateToFixedSize(long size) {
    const long lowest = LowestReachableSize();
    if (size < lowest) size = lowest;
    if (size > fullTreeSize) size = fullTreeSize;
    // Every step changes the size by one; a step that does not means broken records, and the
    // loop ends rather than spin.
    while (nValidArcs < size) {
        long before = nValidArcs;
        SingleUnCollapse();
        if (nValidArcs == before) break;
    }
    while (nValidArcs > size) {
        long before = nValidArcs;
        SingleCollapse();
        if (nValidArcs == before) break;
    }
    UpdateLogSliders();
    std::printf(kMsgUpdatedToSize, nValidArcs);
}

long HeightField::FindLogTreeSize(float x) {
    long size = (long)std::pow((double)fullTreeSize, UnitInterval(x));
    if (size < 1) size = 1;
    if (size > fullTreeSize) size = fullTreeSize;
    return size;
}

void HeightField::UpdateFromLogTreeSize() { UpdateToFixedSize(FindLogTreeSize(logTreeSize)); }

long HeightField::FindLogBound(float x) {
    long bound = (long)std::pow((double)nVertices, UnitInterval(x));
    if (bound < 1) bound = 1;
    long top = CollapseBoundAt(1);
    if (bound > top) bound = top;
    return bound;
}

// Both loops stop at the ends of the reachable range, whatever the recorded bounds say.
void HeightField::UpdateFromLogPriorityBound() {
    const long bound = FindLogBound(logPriorityBound);
    while (nValidArcs < fullTreeSize && bound < CollapseBoundAt(nValidArcs)) {
        long before = nValidArcs;
        SingleUnCollapse();
        if (nValidArcs == before) break;
    }
    while (nValidArcs > LowestReachableSize() && CollapseBoundAt(nValidArcs - 1) < bound) {
        long before = nValidArcs;
        SingleCollapse();
        if (nValidArcs == before) break;
    }
    std::printf(kMsgUpdatedToSize, nValidArcs);
}

float HeightField::InitialLogPriorityBound() {
    if (nVertices <= 1) return 0.0f;
    return LogOfBound(CollapseBoundAt(1)) / std::log((float)nVertices);
}

void HeightField::ResetCollapsePriority(long measure) {
    CommitSelection();
    UpdateToFixedSize(fullTreeSize);
    collapsePriority = measure;
    // Merged arcs of the previous run are overwritten: a saved deleted root among them would
    // name a different arc.
    if (deletedSelectionArc >= baseNextSuperarc) deletedSelectionArc = -1;
    nextSuperarc = baseNextSuperarc;
    CollapseLeafPruning(1, nVertices);
    lowestReachableSize = nValidArcs;
    SetInitialColours();
    UpdateToFixedSize(kShownTreeSize);
}
