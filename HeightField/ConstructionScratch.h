// ConstructionScratch: what the construction of a HeightField works on and frees once the tree
// is built: the per-sample grids of the sweeps and the merge, the sweeps' component store, the
// merge's path jumps and leaf queue and the epsilon collapse's queue. Its arrays are null and its
// grids empty after construction (HeightField derives from it, so the few fixed-size members
// stay).
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>

#include "Array3D.h"
#include "ContourTreeRecords.h"

struct ConstructionScratch {
    struct timeval startTime {
    }, lastTime{}, thisTime{}, thatTime{};  // construction's phase clocks

    Array3D<ComponentIndex> joinComponent, splitComponent;  // per sample; kNoComponent = none
    Array3D<int32_t> supernodeIndex;                        // per sample its supernode or -1 (merge only)
    // Next sample down the join path / up the split path (kBelowVolume / kAboveVolume past the
    // last sample); during the merge bit 31 of a joinArcs entry marks its sample as assigned to
    // an arc.
    Array3D<SampleRef> joinArcs, splitArcs;
    // Per sample, the sample kPathJumpSteps further along its join path / split path within the
    // same sweep record, or 0 when none is known; null where not worth building or no memory is
    // to be had (augmentation and merge only). Only ever used to fetch a path ahead of the
    // merge's walk, never to follow one. Both live in one mapping of pathJumpBytes, side by side
    // so that a sample's two share a cache line: sample s's at joinJumps[2 s] and splitJumps[2 s].
    SampleRef* joinJumps = nullptr;
    SampleRef* splitJumps = nullptr;
    size_t pathJumpBytes = 0;
    long memoryBeforeLoading = -1;  // bytes available before the samples were read; -1 unknown
    long memoryAfterSweeps = -1;    // bytes available once the sweeps are done; -1 unknown
    void ReleasePathJumps();
    long neighbourQueue[24][3] = {};
    long nNeighbours = 0;
    // Offsets of the leaves waiting to be cut off, FIFO; nSuperNodes + 1 entries.
    uint32_t* leafQueue = nullptr;
    long leafQSize = 0;
    long sweepIndex = 0;
    long* collapseQueue = nullptr;  // epsilon collapse only
    char* nodeCollapsed = nullptr;  // epsilon collapse only
    long collapseQSize = 0;
    Component* joinRoot = nullptr;
    Component* splitRoot = nullptr;

    // The sweeps' components live in one store (construction only), released all at once when
    // the merge is done: allocation is a bump of an index, records never move, and records made
    // close in sweep order lie close in memory.
    void ReleaseComponents();
    struct ComponentStore* componentStore = nullptr;
    Component* componentRecords = nullptr;    // the store's records, by ComponentIndex
    ComponentLink* componentLinks = nullptr;  // their union-find words, while the sweeps run
    Component* ComponentAt(ComponentIndex c) const {
        return c == kNoComponent ? nullptr : componentRecords + c;
    }
    ComponentIndex IndexOf(const Component* c) const { return (ComponentIndex)(c - componentRecords); }
};
