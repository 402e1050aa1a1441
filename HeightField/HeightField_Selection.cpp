// Active contours and their isovalues (one global value, local contours on the leaves), the
// moving selection with deletion and restoration, and arc colours, all through the arc sets.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "HeightField.h"

// ---------------- active contours and isovalues ----------------

namespace {
const char* const kMsgHeightNoSuchArc =
    "Error: attempt to set the contour height of arc %ld, which does not exist.\n";
}  // namespace

void TreeRecords::ClearAllArrays() {
    ClearActive();
    ClearSelection();
    ClearRestorable();
}

void HeightField::SetIsosurface(float isovalue) {
    ClearAllArrays();
    if (!validRangesKept) KeepValidRanges();
    // One contiguous pass over the valid arcs' ranges; only the arcs made active touch their
    // records. The active set follows validArcs order.
    for (long i = 0; i < nValidArcs; ++i) {
        const ArcRange range = validRanges[i];
        // The half-open range [bottom, top): at a node's value the arcs above it are drawn.
        if (range.top > isovalue && range.bottom <= isovalue) AddToActive(validArcs[i], isovalue);
    }
}

void HeightField::SetLocal(float fraction, bool maxima) {
    ClearAllArrays();
    // Keeps the contour strictly inside each arc for fractions 0..1.
    const float inside = (float)((fraction + 0.001) / 1.002);
    for (long i = 0; i < nValidArcs; ++i) {
        const long arc = validArcs[i];
        const Superarc& record = superarcs[arc];
        const bool leaf =
            maxima ? supernodes[record.topID].IsUpperLeaf() : supernodes[record.bottomID].IsLowerLeaf();
        const float top = *supernodes[record.topID].value, bottom = *supernodes[record.bottomID].value;
        if (!leaf || top == bottom) continue;
        const float upper = inside * top;
        AddToActive(arc, (float)((1.0 - inside) * bottom + upper));
    }
}

void HeightField::SetComponentHeight(long arc, float isovalue) {
    if (arc < 0 || arc >= nextSuperarc) {
        logSink->Printf(kMsgHeightNoSuchArc, arc);
        return;
    }
    Superarc& record = superarcs[arc];
    const float top = *supernodes[record.topID].value, bottom = *supernodes[record.bottomID].value;
    if (!(isovalue >= bottom)) isovalue = bottom;  // also a NaN
    if (isovalue >= top) {
        isovalue = (float)(top - 0.00001);
        // The step vanishes in single precision for values of large magnitude and overshoots the
        // bottom of very short arcs; the contour must still lie inside [bottom, top).
        if (isovalue >= top || isovalue < bottom) isovalue = std::max(bottom, std::nextafter(top, -INFINITY));
    }
    record.contourValue = isovalue;
}

void HeightField::FollowHierarchicalPathSeed(long arc, float isovalue) {
    if (arc < 0 || arc >= nextSuperarc) {
        logSink->Printf(kMsgDrawNoSuchArc, arc);
        return;
    }
    const long carrier = TraceCarrier(arc, isovalue);
    triangleSink->BeginTriangles(arc);
    FollowContour(isovalue, superarcs[carrier]);
    triangleSink->EndTriangles();
}

// Merged arcs carry no seeds: the descent to the unmerged constituent whose range holds the value.
long HeightField::TraceCarrier(long arc, float isovalue) const {
    long carrier = arc;
    while (superarcs[carrier].topArc != -1 && superarcs[carrier].bottomArc != -1) {
        const Superarc& merged = superarcs[carrier];
        const float removedNode = *supernodes[superarcs[merged.topArc].bottomID].value;
        carrier = isovalue < removedNode ? merged.bottomArc : merged.topArc;
    }
    return carrier;
}

// ---------------- selection, deletion and restoration ----------------

void HeightField::SelectComponent(int arc) { SelectComponent(arc, superarcs[arc].contourValue); }

void HeightField::SelectComponent(int arc, float value) {
    CommitSelection();
    SetComponentHeight(arc, value);
    AddToSelected(arc);
    selectionArc = arc;
    selectionValue = selectionStartValue = value;
}

// Rebuilds the selected set and the suppressed marks from the root arc. The first walk follows
// the moved contour through the tree; the second sweeps the region between the start and the new
// isovalue and marks every active contour found there as swallowed. Cost: proportional to the
// arcs of that region.
void HeightField::UpdateSelection(float value) {
    if (value < minHeight) value = minHeight;
    if (value > maxHeight) value = maxHeight;
    selectionValue = value;
    const float s = selectionValue, s0 = selectionStartValue;
    ClearSuppressed();
    ClearBackQueue();
    ClearSelection();
    if (selectionArc < 0) return;

    std::vector<long> queue, found;
    queue.reserve((size_t)nValidArcs);
    found.reserve((size_t)nValidArcs);
    queue.push_back(selectionArc);
    auto suppressIfActive = [this](long a) {
        if (superarcs[a].CheckFlag(kArcActive)) superarcs[a].SetFlag(kArcSuppressed);
    };
    auto reach = [this, &found](long a) {
        found.push_back(a);
        superarcs[a].SetFlag(kArcReached);
    };
    const bool down = s < s0;
    for (size_t q = 0; q < queue.size(); q++) {
        long a = queue[q];
        suppressIfActive(a);
        const Superarc& arc = superarcs[a];
        if (down ? *supernodes[arc.bottomID].value <= s : *supernodes[arc.topID].value > s) {
            reach(a);
            AddToSelected(a);
            continue;
        }
        const Supernode& end = supernodes[down ? arc.bottomID : arc.topID];
        long first = down ? end.downList : end.upList;
        long degree = down ? end.downDegree : end.upDegree;
        for (long k = 0, b = first; k < degree; k++, b = down ? superarcs[b].nextDown : superarcs[b].nextUp)
            queue.push_back(b);
    }
    for (size_t f = 0; f < found.size(); f++) {
        long a = found[f];
        suppressIfActive(a);
        const Superarc& arc = superarcs[a];
        if (down ? !(*supernodes[arc.topID].value <= s0) : !(*supernodes[arc.bottomID].value > s0)) continue;
        const Supernode& end = supernodes[down ? arc.topID : arc.bottomID];
        long first = down ? end.upList : end.downList;
        long degree = down ? end.upDegree : end.downDegree;
        for (long k = 0, b = first; k < degree; k++, b = down ? superarcs[b].nextUp : superarcs[b].nextDown)
            if (!superarcs[b].CheckFlag(kArcReached)) reach(b);
    }
    // The reached marks only keep this sweep from visiting an arc twice; a mark left behind would
    // stop the next sweep at that arc and leave swallowed contours on show.
    for (long a : found) superarcs[a].ClearFlag(kArcReached);
}

void HeightField::ProportionalUpdateSelection(float fraction) {
    if (selectionArc < 0) return;
    float bottom = *supernodes[superarcs[selectionArc].bottomID].value;
    float top = *supernodes[superarcs[selectionArc].topID].value;
    UpdateSelection(bottom + fraction * (top - bottom));
}

// Walks activeArcs by position; a removal moves the last entry into the slot, which is then
// examined again.
void HeightField::RemoveSuppressedFromActive() {
    long i = 0;
    while (i < nActiveArcs) {
        long a = activeArcs[i];
        if (superarcs[a].CheckFlag(kArcSuppressed)) {
            superarcs[a].ClearFlag(kArcSuppressed);
            RemoveFromActive(a);
        } else {
            i++;
        }
    }
}

void HeightField::CommitSelection() {
    for (long i = 0; i < nSelectedArcs; i++) {
        long a = selectedArcs[i];
        superarcs[a].ClearFlag(kArcSelected | kArcSuppressed);
        if (superarcs[a].CheckFlag(kArcActive))
            superarcs[a].contourValue = selectionValue;
        else
            AddToActive(a, selectionValue);
    }
    RemoveSuppressedFromActive();
    nSelectedArcs = 0;
    selectionArc = -1;
    ClearRestorable();
}

void TreeRecords::ClearSuppressed() {
    for (long i = 0; i < nActiveArcs; i++) superarcs[activeArcs[i]].ClearFlag(kArcSuppressed);
}

void TreeRecords::ClearBackQueue() {
    for (long i = 0; i < nActiveArcs; i++) superarcs[activeArcs[i]].ClearFlag(kArcReached);
}

void HeightField::DeleteSelection() {
    ClearRestorable();
    RemoveSuppressedFromActive();
    deletedComplement = 0;
    deletedSelectionArc = selectionArc;
    deletedSelectionValue = selectionValue;
    deletedSelectionStartValue = selectionStartValue;
    for (long i = 0; i < nSelectedArcs; i++) {
        long a = selectedArcs[i];
        // A suppressed mark must not travel with the arc: it would hide the contour once restored.
        superarcs[a].ClearFlag(kArcSuppressed);
        if (superarcs[a].CheckFlag(kArcActive)) RemoveFromActive(a);
        AddToRestorable(a);
    }
    ClearSelection();
    selectionArc = -1;
}

void HeightField::DeleteComplement() {
    ClearRestorable();
    while (nActiveArcs > 0) {
        long a = activeArcs[0];
        superarcs[a].ClearFlag(kArcSuppressed);
        RemoveFromActive(a);
        AddToRestorable(a);
    }
    deletedComplement = 1;
}

void HeightField::RestoreDeleted() {
    if (deletedComplement) {
        if (nRestorableArcs == 0) return;
        while (nRestorableArcs > 0) {
            long a = restorableArcs[0];
            RemoveFromRestorable(a);
            AddToActive(a, superarcs[a].contourValue);
        }
        // A live selection swallows some of the contours that came back.
        if (selectionArc >= 0) UpdateSelection(selectionValue);
        return;
    }
    // Nothing saved, or the saved root has left the tree: nothing to re-create.
    if (deletedSelectionArc < 0 || deletedSelectionArc >= nextSuperarc ||
        !superarcs[deletedSelectionArc].CheckFlag(kArcValid))
        return;
    float value = deletedSelectionValue;
    SelectComponent((int)deletedSelectionArc, deletedSelectionStartValue);
    UpdateSelection(value);
}

long TreeRecords::GetSuperarcColour(long arc) {
    if (arc < 0 || arc >= nextSuperarc) return -1;
    return superarcs[arc].colour;
}

void TreeRecords::SetSuperarcColour(long arc, long colour) {
    if (arc < 0 || arc >= nextSuperarc) return;
    // Drawing indexes the nine-entry palette with the colour; anything else is refused.
    if (colour < -1 || colour > 8) return;
    Superarc& a = superarcs[arc];
    if (supernodes[a.bottomID].colour == a.colour) supernodes[a.bottomID].colour = (short)colour;
    if (supernodes[a.topID].colour == a.colour) supernodes[a.topID].colour = (short)colour;
    a.colour = (short)colour;
}
