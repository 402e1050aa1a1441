// TreeRecords: the contour tree of a HeightField as arrays of its records (ContourTreeRecords.h)
// and the sets of arcs and nodes threaded through them: valid, active, selected and restorable
// arcs, valid nodes. Each set is held twice, a mark on the record and an array of numbers with a
// back-index in the record. The operations that touch only these, the sets' (HeightField_Sets.cpp)
// and the arc lists' around a node, are its own. HeightField derives from it.
#pragma once

#include <cstdint>

#include "ContourTreeRecords.h"
#include "Log.h"

struct TreeRecords {
    Superarc* superarcs = nullptr;  // room for 2 * nSuperArcs: tree arcs, then simplification arcs
    Supernode* supernodes = nullptr;
    long nSuperArcs = 0;  // nSuperNodes - 1
    long nSuperNodes = 0;
    long nValidArcs = 0, nActiveArcs = 0, nSelectedArcs = 0, nRestorableArcs = 0, nValidNodes = 0;
    // Arc and node numbers, 32-bit like the records' own indices.
    int32_t* validArcs = nullptr;       // 2 * nSuperArcs entries
    int32_t* activeArcs = nullptr;      // nSuperArcs entries
    int32_t* selectedArcs = nullptr;    // nSuperArcs entries
    int32_t* restorableArcs = nullptr;  // nSuperArcs entries
    int32_t* validNodes = nullptr;      // nSuperNodes entries
    // The end node values of validArcs[i] at validRanges[i] (same room, moved with it), so that
    // choosing the arcs of a level set reads 8 contiguous bytes an arc instead of the records
    // and the two samples. Kept only from KeepValidRanges on, once construction has finished:
    // until then the grid may hold ranks instead of samples, and writing them as the merge makes
    // its arcs would cost a cold sample load an arc.
    ArcRange* validRanges = nullptr;
    bool validRangesKept = false;
    long nJoinSupernodes = 0, nSplitSupernodes = 0;
    long nextSuperarc = 0;
    long baseNextSuperarc = 0;  // arcs numbered from here were made by pruning
    long nextSupernode = 0;

    // Every line the field reports, and its timing buffer (the HeightField's one sink: the sets
    // write their misuse lines to it). Never null; not owned.
    LogSink* logSink = &StandardOutput();

    // ---- arc and node sets (HeightField_Sets.cpp) ----
    // Adding appends; removing moves the last entry into the freed slot, so every operation is
    // constant time. Misuse writes one "Error: attempt to" line and changes nothing.
    void AddToValid(long arc);
    void RemoveFromValid(long arc);  // also leaves the active and restorable sets
    void AddToValidNodes(long node);
    void RemoveFromValidNodes(long node);
    void AddToActive(long arc, float value);
    void RemoveFromActive(long arc);
    void ClearActive();
    void AddToSelected(long arc);
    void ClearSelection();
    void AddToRestorable(long arc);
    void RemoveFromRestorable(long arc);
    void ClearRestorable();
    void ClearAllArrays();  // the active, selected and restorable sets emptied
    // Writes validRanges for every valid arc from the node values and keeps it from then on.
    void KeepValidRanges();
    void ClearSuppressed();  // the suppressed mark off every active arc
    void ClearBackQueue();   // the reached mark off every active arc

    // ---- arc colours (HeightField_Selection.cpp) ----
    long GetSuperarcColour(long arc);  // -1 for an arc never made
    // Palette index 0..8 or -1; an end node of the arc's old colour takes the new one. Other
    // colours and arcs never made are ignored.
    void SetSuperarcColour(long arc, long colour);

    // The node rule (HeightField_Segmentation.cpp): the one arc below a node with exactly one
    // below, otherwise the first arc of its up-list, otherwise the first of its down-list; -1 for
    // a node not in the current tree.
    long NodeArc(long node) const;

    // ---- arc lists around a node (HeightField_TreeRecords.cpp, HeightField_Collapse.cpp) ----
    void AddDownArc(long node, long arc);  // appends at the end of the node's circular down-list
    void AddUpArc(long node, long arc);
    // Moves every arc of source's up- and down-lists onto target's; source is left with none.
    void TransferArcLists(long target, long source);
};
