// TreeRecords: the contour tree of a HeightField as arrays of its records (ContourTreeRecords.h)
// and the sets of arcs and nodes threaded through them: valid, active, selected and restorable
// arcs, valid nodes. Each set is held twice, a mark on the record and an array of numbers with a
// back-index in the record (the operations on them: HeightField_Sets.cpp). HeightField derives
// from it.
#pragma once

#include <cstdint>

#include "ContourTreeRecords.h"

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
    long nJoinSupernodes = 0, nSplitSupernodes = 0;
    long nextSuperarc = 0;
    long baseNextSuperarc = 0;  // arcs numbered from here were made by pruning
    long nextSupernode = 0;
};
