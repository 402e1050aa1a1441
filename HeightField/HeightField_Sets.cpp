// The valid, active, selected and restorable arc sets and the valid node set. Each is held twice:
// a mark on the record and an array of numbers with a back-index in the record. Adding appends;
// removing moves the last entry into the freed slot, so every operation is constant time.
// Misuse prints one "Error: attempt to" line and changes nothing.
#include <cstdio>

#include "TreeRecords.h"

namespace {
const char* const kMsgAlreadyValid = "Error: attempt to make arc %1ld valid when it is already valid.\n";
const char* const kMsgNotValid = "Error: attempt to make arc %1ld invalid when it is not already valid.\n";
const char* const kMsgNodeAlreadyValid = "Error: attempt to make node %1ld valid when it is already valid.\n";
const char* const kMsgNodeNotValid = "Error: attempt to make node %1ld invalid when it is already invalid.\n";
const char* const kMsgAlreadyActive = "Error: attempt to activate arc %1ld that is already active.\n";
const char* const kMsgNotActive = "Error: attempt to deactivate arc %1ld that is not already active.\n";
const char* const kMsgAlreadySelected =
    "Error: attempt to add arc %1ld to selection when it is already selected.\n";
const char* const kMsgAlreadyRestorable =
    "Error: attempt to make arc %1ld restorable when it is already restorable.\n";
const char* const kMsgNotRestorable =
    "Error: attempt to remove arc %1ld from restorable[] when it is not already restorable.\n";
// Removes the member at `slot`: the last entry moves into the slot and gets it as back-index.
template <typename Record>
void RemoveAt(int32_t* members, long& count, long slot, Record* records, int32_t Record::*backIndex) {
    // The count drops first, so the last entry sits at the new count. With members {4, 7, 9} and
    // slot 0, the count becomes 2, 9 moves to slot 0 and record 9 gets back-index 0. The count
    // must be at least 1 on entry.
    const int32_t last = members[--count];
    members[slot] = last;
    records[last].*backIndex = (int32_t)slot;
}
}  // namespace

void TreeRecords::AddToValid(long arc) {
    Superarc& a = superarcs[arc];
    if (a.CheckFlag(kArcValid)) {
        logSink->Printf(kMsgAlreadyValid, arc);
        return;
    }
    a.validID = nValidArcs;
    a.SetFlag(kArcValid);
    if (validRangesKept)
        validRanges[nValidArcs] = {*supernodes[a.bottomID].value, *supernodes[a.topID].value};
    validArcs[nValidArcs++] = arc;
}

void TreeRecords::RemoveFromValid(long arc) {
    Superarc& a = superarcs[arc];
    if (!a.CheckFlag(kArcValid)) {
        logSink->Printf(kMsgNotValid, arc);
        return;
    }
    if (a.CheckFlag(kArcActive)) RemoveFromActive(arc);
    if (a.CheckFlag(kArcRestorable)) RemoveFromRestorable(arc);
    if (validRangesKept) validRanges[a.validID] = validRanges[nValidArcs - 1];  // moves as RemoveAt moves
    RemoveAt(validArcs, nValidArcs, a.validID, superarcs, &Superarc::validID);
    a.validID = -1;
    a.ClearFlag(kArcValid);
}

void TreeRecords::KeepValidRanges() {
    // The samples lie all over the volume: each arc's are fetched a few arcs ahead.
    constexpr long kAhead = 8;
    for (long i = 0; i < nValidArcs; i++) {
        if (i + kAhead < nValidArcs) {
            const Superarc& ahead = superarcs[validArcs[i + kAhead]];
            __builtin_prefetch(supernodes[ahead.bottomID].value);
            __builtin_prefetch(supernodes[ahead.topID].value);
        }
        const Superarc& a = superarcs[validArcs[i]];
        validRanges[i] = {*supernodes[a.bottomID].value, *supernodes[a.topID].value};
    }
    validRangesKept = true;
}

void TreeRecords::AddToValidNodes(long node) {
    Supernode& n = supernodes[node];
    if (n.validID != -1) {
        logSink->Printf(kMsgNodeAlreadyValid, node);
        return;
    }
    n.validID = nValidNodes;
    validNodes[nValidNodes++] = node;
}

void TreeRecords::RemoveFromValidNodes(long node) {
    Supernode& n = supernodes[node];
    if (n.validID == -1) {
        logSink->Printf(kMsgNodeNotValid, node);
        return;
    }
    RemoveAt(validNodes, nValidNodes, n.validID, supernodes, &Supernode::validID);
    n.validID = -1;
}

void TreeRecords::AddToActive(long arc, float value) {
    Superarc& a = superarcs[arc];
    if (a.CheckFlag(kArcActive)) {
        logSink->Printf(kMsgAlreadyActive, arc);
        return;
    }
    a.activeID = nActiveArcs;
    a.SetFlag(kArcActive);
    a.contourValue = value;
    activeArcs[nActiveArcs++] = arc;
}

void TreeRecords::RemoveFromActive(long arc) {
    Superarc& a = superarcs[arc];
    if (!a.CheckFlag(kArcActive)) {
        logSink->Printf(kMsgNotActive, arc);
        return;
    }
    RemoveAt(activeArcs, nActiveArcs, a.activeID, superarcs, &Superarc::activeID);
    a.activeID = -1;
    a.ClearFlag(kArcActive);
}

// One record touched per member: removing members one by one would rewrite the back-index of
// the entry moved into each freed slot as well.
void TreeRecords::ClearActive() {
    for (long i = 0; i < nActiveArcs; i++) {
        Superarc& a = superarcs[activeArcs[i]];
        a.activeID = -1;
        a.ClearFlag(kArcActive);
    }
    nActiveArcs = 0;
}

void TreeRecords::AddToSelected(long arc) {
    Superarc& a = superarcs[arc];
    if (a.CheckFlag(kArcSelected)) {
        logSink->Printf(kMsgAlreadySelected, arc);
        return;
    }
    a.SetFlag(kArcSelected);
    selectedArcs[nSelectedArcs++] = arc;
}

void TreeRecords::ClearSelection() {
    for (long i = 0; i < nSelectedArcs; i++) superarcs[selectedArcs[i]].ClearFlag(kArcSelected);
    nSelectedArcs = 0;
}

void TreeRecords::AddToRestorable(long arc) {
    Superarc& a = superarcs[arc];
    if (a.CheckFlag(kArcRestorable)) {
        logSink->Printf(kMsgAlreadyRestorable, arc);
        return;
    }
    a.activeID = nRestorableArcs;
    a.SetFlag(kArcRestorable);
    restorableArcs[nRestorableArcs++] = arc;
}

void TreeRecords::RemoveFromRestorable(long arc) {
    Superarc& a = superarcs[arc];
    if (!a.CheckFlag(kArcRestorable)) {
        logSink->Printf(kMsgNotRestorable, arc);
        return;
    }
    RemoveAt(restorableArcs, nRestorableArcs, a.activeID, superarcs, &Superarc::activeID);
    a.activeID = -1;
    a.ClearFlag(kArcRestorable);
}

void TreeRecords::ClearRestorable() {
    while (nRestorableArcs > 0) RemoveFromRestorable(restorableArcs[0]);
}
