// What the sweeps of HeightField_Sweeps.cpp share with the block sweeps of
// HeightField_BlockSweeps.cpp: the neighbour offsets, the two trees' ends, and the store their
// records come from. Private to the core's construction units.
#pragma once

#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "Array3D.h"
#include "ContourTreeRecords.h"

// Neighbour offsets: the first six (faces) for the join sweep, all eighteen for the split sweep.
inline constexpr int kNeighbourOffsets[18][3] = {
    {-1, 0, 0},  {+1, 0, 0},  {0, -1, 0},  {0, +1, 0},  {0, 0, -1},  {0, 0, +1},
    {-1, -1, 0}, {+1, +1, 0}, {+1, -1, 0}, {-1, +1, 0}, {0, -1, -1}, {0, +1, +1},
    {0, +1, -1}, {0, -1, +1}, {-1, 0, -1}, {+1, 0, +1}, {-1, 0, +1}, {+1, 0, -1},
};

// Whether neighbour i lies before the sample in memory, so that it comes first among equal
// samples in the height order: the first nonzero step of its offset, x before y before z, is -1.
inline constexpr bool NeighbourComesFirst(int i) {
    return kNeighbourOffsets[i][0] != 0   ? kNeighbourOffsets[i][0] < 0
           : kNeighbourOffsets[i][1] != 0 ? kNeighbourOffsets[i][1] < 0
                                          : kNeighbourOffsets[i][2] < 0;
}

// A join component gains samples at its lower end as the sweep falls, a split component at its
// upper end as the sweep rises; the other end stays at the node the arc hangs from. Naming the
// two ends and their link pairs lets one piece of code serve both trees.
struct TreeEnds {
    SampleRef Component::*grow;           // join: loEnd, split: hiEnd
    SampleRef Component::*fixed;          // join: hiEnd, split: loEnd
    ComponentIndex Component::*nextGrow;  // links in the list around the growing end
    ComponentIndex Component::*lastGrow;
    ComponentIndex Component::*nextFixed;  // links in the list around the fixed end
    ComponentIndex Component::*lastFixed;
};
inline const TreeEnds kJoinEnds{&Component::loEnd,  &Component::hiEnd,  &Component::nextLo,
                                &Component::lastLo, &Component::nextHi, &Component::lastHi};
inline const TreeEnds kSplitEnds{&Component::hiEnd,  &Component::loEnd,  &Component::nextHi,
                                 &Component::lastHi, &Component::nextLo, &Component::lastLo};

// Every component of one construction comes from one anonymous mapping reserved for the worst
// case, so that records never move and pages never touched cost nothing. It is cut into three
// regions, one per writer: the join sweep, the split sweep (which may run on a thread of its own)
// and the augmentation. Each makes at most one record per sample, so a region of nVertices + 1
// records cannot fill up (a smaller one, where the system grants no more, can: see
// EnsureComponentStore), and 3 * (10^8 + 1) + 1 indices fit in 32 bits.
enum ComponentRegion { kJoinRegion, kSplitRegion, kAugmentRegion };
struct ComponentStore {
    Component* records = nullptr;
    ComponentLink* links = nullptr;  // the sweep regions' union-find words, by record index
    uint8_t* ranks = nullptr;        // their union-find ranks, after the words
    size_t bytes = 0;
    size_t linkBytes = 0;  // the part of the mapping from `links` on
    // Per region the next free index and its end; apart, so the two sweeps share no cache line.
    struct alignas(64) Region {
        ComponentIndex next = 0, end = 0;
    } regions[3];
    ~ComponentStore() {
        if (records != nullptr) munmap(records, bytes);
    }
};

// `samples` only names the volume's size in the message of a failed allocation.
inline Component* TakeComponent(ComponentStore& store, ComponentRegion region, long samples) {
    ComponentStore::Region& r = store.regions[region];
    if (r.next == r.end) FailConstruction(Array3DMessages::kNoMemory, samples);
    const ComponentIndex index = r.next++;
    if (region != kAugmentRegion) {
        new (store.links + index) ComponentLink(index);
        store.ranks[index] = 0;
    }
    return new (store.records + index) Component();
}

// The neighbours met word of a sample (NoteNeighboursMet, HeightField_Sweeps.cpp): bit i (0..17)
// for neighbour i below the sample in the height order (the rising split sweep's), bit
// kJoinBits + i (i < 6) for face neighbour i above it (the falling join sweep's). A neighbour
// outside the volume has neither.
inline constexpr int kJoinBits = 18;
inline constexpr uint32_t kSplitNeighbourBits = (1u << 18) - 1;
inline constexpr uint32_t kJoinNeighbourBits = (1u << 6) - 1;

// One sample's step in a sweep: the sets of its neighbours swept before it join its set, one
// neighbour at a time in neighbour order. The single sweep and the block sweeps' boundary sweep
// both take it, so that they make the very same records, lists and seeds. Every neighbour handled
// so far is in C's set (it was there or has been united with it), so one whose entry repeats the
// last one handled, or names C itself, needs no find: on smooth data most of them.
struct SweepStep {
    Component* const records;
    ComponentLink* const links;
    uint8_t* const ranks;
    const TreeEnds& e;
    ComponentIndex* const components;  // the sweep's component grid
    SampleRef* const paths;            // its path grid; null: the caller links the paths itself
    SampleRef v = 0;                   // the sample
    Component* C = nullptr;            // the arc v joins
    ComponentIndex c = kNoComponent;   // its index
    ComponentIndex cRoot = kNoComponent, lastEntry = kNoComponent;
    int k = 0;  // sets met: 0, 1, 2 (v is a saddle) or more
    void Start(SampleRef sample) {
        v = sample;
        C = nullptr;
        c = cRoot = lastEntry = kNoComponent;
        k = 0;
    }
    // The neighbour at nOffset, swept before v, whose set `entry` (any record of it) names.
    // newComponent() makes a record of the sweep's region, newNode(offset) counts a node.
    template <class NewComponent, class NewNode>
    inline __attribute__((always_inline)) void Meet(ComponentIndex entry, SampleRef nOffset,
                                                    NewComponent&& newComponent, NewNode&& newNode) {
        if (entry == kNoComponent || entry == lastEntry || entry == c) return;
        lastEntry = entry;
        const ComponentIndex rRoot = ComponentLink::Root(links, entry);
        if (rRoot == cRoot) return;
        const ComponentIndex r = links[rRoot].Parent();
        Component* R = records + r;
        R->seedFrom = v;
        R->seedTo = nOffset;
        if (paths != nullptr) paths[R->*e.grow] = v;
        R->*e.grow = v;
        if (k == 0) {
            C = R;
            c = r;
            cRoot = rRoot;
            components[v] = r;
            k = 1;
        } else if (k == 1) {
            // v is a saddle: the new component hangs from v; R and C end at v.
            Component* saddle = newComponent();
            const ComponentIndex saddleIndex = (ComponentIndex)(saddle - records);
            saddle->hiEnd = saddle->loEnd = v;
            saddle->*e.nextFixed = c;
            saddle->*e.lastFixed = r;
            R->*e.nextGrow = saddleIndex;
            R->*e.lastGrow = c;
            C->*e.nextGrow = r;
            C->*e.lastGrow = saddleIndex;
            cRoot = ComponentLink::Unite(links, ranks, rRoot, cRoot, saddleIndex);
            C = saddle;
            c = saddleIndex;
            components[v] = saddleIndex;
            k = 2;
            newNode((long)v);
        } else {
            // A further component meets at the saddle: append it to the saddle's list.
            R->*e.nextGrow = c;
            R->*e.lastGrow = C->*e.lastFixed;
            records[C->*e.lastFixed].*e.nextGrow = r;
            C->*e.lastFixed = r;
            cRoot = ComponentLink::Unite(links, ranks, rRoot, cRoot, c);
        }
    }
    // After every neighbour: where v met no set it is an extremum (a maximum of the join sweep,
    // a minimum of the split sweep), with a record of its own.
    template <class NewComponent, class NewNode>
    inline __attribute__((always_inline)) void Finish(NewComponent&& newComponent, NewNode&& newNode) {
        if (C != nullptr) return;
        Component* extremum = newComponent();
        c = (ComponentIndex)(extremum - records);
        extremum->hiEnd = extremum->loEnd = v;
        extremum->nextHi = extremum->lastHi = extremum->nextLo = extremum->lastLo = c;
        components[v] = c;
        C = extremum;
        cRoot = c;
        newNode((long)v);
    }
};

// One axis cut into `parts` runs of nearly equal length; run k covers [first[k], first[k + 1]).
struct AxisCut {
    std::vector<int> first;
    std::vector<int> runOf;  // per coordinate
    void Cut(long n, int parts) {
        first.assign((size_t)parts + 1, 0);
        for (int k = 0; k <= parts; k++) first[(size_t)k] = (int)(n * k / parts);
        runOf.assign((size_t)n, 0);
        for (int k = 0; k < parts; k++)
            for (int c = first[(size_t)k]; c < first[(size_t)k + 1]; c++) runOf[(size_t)c] = k;
    }
};

// The grid's cut into blocks and the samples of each block in the height order, shared by both
// sweeps (the join sweep reads each block's list backwards).
struct SweepBlocks {
    long dims[3] = {0, 0, 0};
    int parts[3] = {1, 1, 1};
    AxisCut axes[3];
    int count = 1;
    int threads = 1;
    // Block by block, each in ascending height order; not cleared when made (the scatter that
    // fills it first writes its pages on many threads).
    std::unique_ptr<uint32_t[]> order;
    std::vector<long> start;  // per block its first place in `order`, then the samples
    int BlockAt(const long at[3]) const {
        return (axes[0].runOf[(size_t)at[0]] * parts[1] + axes[1].runOf[(size_t)at[1]]) * parts[2] +
               axes[2].runOf[(size_t)at[2]];
    }
    void Bounds(const long at[3], long low[3], long high[3]) const {
        for (int axis = 0; axis < 3; axis++) {
            const int run = axes[axis].runOf[(size_t)at[axis]];
            low[axis] = axes[axis].first[(size_t)run];
            high[axis] = axes[axis].first[(size_t)run + 1];
        }
    }
    void Coordinates(uint32_t offset, long at[3]) const {
        const uint32_t xy = offset / (uint32_t)dims[2];
        at[2] = (long)(offset - xy * (uint32_t)dims[2]);
        at[1] = (long)(xy % (uint32_t)dims[1]);
        at[0] = (long)(xy / (uint32_t)dims[1]);
    }
};
