// Stepwise simplification: moving the current tree between recorded sizes, one step at a time or
// by the logarithmic tree-size and priority-bound sliders.
#include <sys/time.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Colours.h"
#include "HeightField.h"
#include "Priority.h"
#include "Timing.h"

namespace {

const char* const kMsgUpdatedToSize = "Updated to size %ld\n";
const char* const kMsgActiveNotFlagged =
    "%20s:%5d: At collapse step %5ld, arc %3ld is on active list but active flag is not set\n";
const char* const kMsgActiveNotValid =
    "%20s:%5d: At collapse step %5ld, arc %3ld is on active list but valid flag is not set\n";
const char* const kCollapseUnitName = "HeightField/HeightField_Collapse";

constexpr long kShownTreeSize = 100;  // size shown after every re-pruning

// x limited to 0..1; NaN counts as 0.
double UnitInterval(float x) {
    if (!(x > 0.0f)) return 0.0;
    if (x > 1.0f) return 1.0;
    return x;
}

}  // namespace

long SimplificationState::LowestReachableSize() const {
    // Before the first pruning run the records hold no step: only the full tree is reachable.
    if (lowestReachableSize < 1 || lowestReachableSize > fullTreeSize) return fullTreeSize;
    return lowestReachableSize;
}

// The record's convention gives the full tree the priority 1 (entry fullTreeSize - 1; 0 on volumes
// that are not whole-numbered), and the lookups at the full size, one past the end, yield the same.
double HeightField::CollapseBoundAt(long size) const {
    if (size < 0 || size >= fullTreeSize || collapseBound == nullptr) return integralSamples ? 1.0 : 0.0;
    return collapseBound[size];
}

// Once per pruning run, from its records.
void HeightField::SetPriorityUnit() {
    priorityUnit = 1.0;
    if (integralSamples || nVertices <= 1 || collapseBound == nullptr) return;
    double largest = 0.0;
    for (long k = LowestReachableSize(); k < fullTreeSize; k++)
        if (collapseBound[k - 1] > largest) largest = collapseBound[k - 1];
    if (largest > 0.0) priorityUnit = largest / (double)nVertices;
}

// ln(max(bound / unit, 1)) / ln(nVertices): bounds below one unit (0, or arcs less than one
// unit high on integer data) sit at the bottom of the scale like the unit does, instead of at
// minus infinity. Single precision, as the sliders always computed it.
float HeightField::SliderOfBound(double bound) const {
    if (nVertices <= 1) return 0.0f;
    const double units = bound / PriorityUnit();
    return std::log((float)(units < 1.0 ? 1.0 : units)) / std::log((float)nVertices);
}

void HeightField::UpdateLogSliders() {
    // A tree of one arc (or none) is its own full size: the slider sits at 1.
    float lnFull = std::log((float)fullTreeSize);
    logTreeSize = fullTreeSize > 1 ? std::log((float)nValidArcs) / lnFull : 1.0f;
    // A volume of one sample has no priorities to spread: the bound sits at 0.
    logPriorityBound = SliderOfBound(CollapseBoundAt(nValidArcs));
}

void HeightField::SingleCollapse() {
    for (long i = 0; i < nActiveArcs; i++) {
        long a = activeArcs[i];
        if (!superarcs[a].CheckFlag(kArcActive))
            logSink->Printf(kMsgActiveNotFlagged, kCollapseUnitName, __LINE__,
                            nextSuperarc - baseNextSuperarc, a);
        else if (!superarcs[a].CheckFlag(kArcValid))
            logSink->Printf(kMsgActiveNotValid, kCollapseUnitName, __LINE__, nextSuperarc - baseNextSuperarc,
                            a);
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
    logSink->Printf(kMsgUpdatedToSize, nValidArcs);
}

long SimplificationState::FindLogTreeSize(float x) {
    long size = (long)std::pow((double)fullTreeSize, UnitInterval(x));
    if (size < 1) size = 1;
    if (size > fullTreeSize) size = fullTreeSize;
    return size;
}

void HeightField::UpdateFromLogTreeSize() { UpdateToFixedSize(FindLogTreeSize(logTreeSize)); }

// Whole-numbered volumes: the whole number nVertices^x, as it always was; others the unit times
// nVertices^x. Limited to the unit from below and the one-arc tree's bound from above.
double HeightField::FindLogBound(float x) {
    const double unit = PriorityUnit();
    double bound = std::pow((double)nVertices, UnitInterval(x));
    bound = integralSamples ? (double)(long)bound : unit * bound;
    if (bound < unit) bound = unit;
    const double top = CollapseBoundAt(1);
    if (bound > top) bound = top;
    return bound;
}

// Both loops stop at the ends of the reachable range, whatever the recorded bounds say.
void HeightField::UpdateFromLogPriorityBound() {
    const double bound = FindLogBound(logPriorityBound);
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
    logSink->Printf(kMsgUpdatedToSize, nValidArcs);
}

float HeightField::InitialLogPriorityBound() { return SliderOfBound(CollapseBoundAt(1)); }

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
    SetPriorityUnit();
    SetInitialColours();
    UpdateToFixedSize(kShownTreeSize);
}
