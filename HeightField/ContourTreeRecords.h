// The three record types of the contour tree: arcs and nodes of the tree as it is kept for the
// program's lifetime, and the union-find components of the two construction sweeps.
//
// Arcs and nodes refer to each other by index into the HeightField's arrays (-1 = none);
// samples are referred to by their address in the height grid.
#pragma once

#include <cstdint>

// Arc flag bits.
enum : unsigned char {
    kArcValid = 1,
    kArcActive = 2,
    kArcSelected = 4,
    kArcRestorable = 8,
    kArcSuppressed = 16,
    kArcTouched = 32,  // set whenever the arc is activated or selected
    kArcReached = 64,  // reached by the selection walk
};

// Indices, counts and seed samples are 32-bit: a volume holds at most 10^8 samples, so every
// sample count and offset, node index and arc index (at most twice the nodes) fits. The fields
// are ordered so that the record has no padding inside (104 bytes). The height sums are doubles:
// a float would round a sum of millions of samples.
// The height range of an arc, its bottom and top node values: the arc's contours lie at the
// values of the half-open range [bottom, top).
struct ArcRange {
    float bottom, top;
};

struct Superarc {
    int32_t nextUp, lastUp;      // neighbours in the circular up-list of bottomID
    int32_t nextDown, lastDown;  // neighbours in the circular down-list of topID
    int32_t topID, bottomID;     // nodes at the upper and lower end
    int32_t validID;             // position in validArcs, -1 when not valid
    int32_t activeID;            // position in activeArcs while active, in restorableArcs while
                                 // restorable (never both), -1 otherwise
    int32_t nodesOn;             // samples lying on the arc (end nodes excluded)
    int32_t nodesTop;            // samples on the arc or on its bottom node's side
    int32_t nodesBot;            // samples on the arc or on its top node's side
    int32_t topArc, bottomArc;   // constituents of an arc merged at a removed regular node; -1 otherwise
    float contourValue;          // isovalue of the arc's contour while active
    double ssTop, ssBot, ssOn;   // height sums of the samples counted by nodesTop/Bot/On
    // Seed edges as offsets of samples in the height grid (a seed is always a sample of the
    // volume, never a virtual one), -1 = none; HeightField::SeedSample gives the address.
    int32_t highSeedFrom;  // high seed: (highSeedFrom, highSeedTo), descend from the top
    int32_t lowSeedFrom;   // low seed: (lowSeedFrom, lowSeedTo), climb from the bottom
    int32_t highSeedTo;
    int32_t lowSeedTo;
    short colour;         // palette index 0..8, -1 for none
    unsigned char flags;  // kArc* bits

    void Initialize(long top, long bottom) {
        topID = (int32_t)top;
        bottomID = (int32_t)bottom;
        nextUp = lastUp = nextDown = lastDown = -1;
        validID = activeID = -1;
        topArc = bottomArc = -1;
        nodesOn = nodesTop = nodesBot = 0;
        flags = 0;
        highSeedFrom = lowSeedFrom = highSeedTo = lowSeedTo = -1;
        contourValue = 0.0f;
        colour = -1;
        ssTop = ssBot = ssOn = 0.0;
    }
    void SetHighSeed(int32_t from, int32_t to) {
        highSeedFrom = from;
        highSeedTo = to;
    }
    void SetLowSeed(int32_t from, int32_t to) {
        lowSeedFrom = from;
        lowSeedTo = to;
    }
    void SetFlag(unsigned char bits) { flags |= bits; }
    void ClearFlag(unsigned char bits) { flags &= (unsigned char)~bits; }
    bool CheckFlag(unsigned char bits) const { return (flags & bits) != 0; }
};

struct Supernode {
    int32_t upList;    // first arc whose bottom is this node, -1 when empty
    int32_t downList;  // first arc whose top is this node, -1 when empty
    int32_t upDegree, downDegree;
    float* value;        // the node's sample
    float xPosn, yPosn;  // position in the tree drawing, 0..1
    int32_t validID;     // position in validNodes, -1 when not valid
    short colour;        // palette index, -1 for none

    void Initialize(float* sample) {
        value = sample;
        upList = downList = -1;
        upDegree = downDegree = 0;
        xPosn = yPosn = 0.5f;
        validID = -1;
        colour = -1;
    }
    bool IsUpperLeaf() const { return upDegree == 0 && downDegree == 1; }
    bool IsLowerLeaf() const { return upDegree == 1 && downDegree == 0; }
    bool IsRegular() const { return upDegree == 1 && downDegree == 1; }
};

// The sweeps' per-sample paths name samples by their offset in the height grid (at most 10^8,
// below 2^31), with values above every offset for the virtual samples below and above the volume
// and for none. Bit 31 is free for a mark of the caller's (the merge's "assigned").
using SampleRef = uint32_t;
constexpr SampleRef kNoSample = 0x7FFFFFFF;
constexpr SampleRef kBelowVolume = 0x7FFFFFFE;  // the address of minusInfinity
constexpr SampleRef kAboveVolume = 0x7FFFFFFD;  // the address of plusInfinity
constexpr SampleRef kFirstSentinel = kAboveVolume;

// Components live in one store owned by the HeightField and are named by their index there; the
// per-sample grids hold such indices. Index 0 is never a record: it means none, so that a grid
// fresh from calloc holds no component.
using ComponentIndex = uint32_t;
constexpr ComponentIndex kNoComponent = 0;

// One arc of the join or split tree, from hiEnd down to loEnd, linked into the circular lists
// around both of its end nodes. Its union-find word, which the sweeps use to tell which set a
// record belongs to, lives apart in a ComponentLink of the same index: a find reads nothing else
// of the records it passes. Eight 32-bit words, so that on a 32-byte boundary a record never
// straddles two cache lines and one fetch brings all of it.
struct Component {
    SampleRef hiEnd;
    SampleRef loEnd;
    ComponentIndex nextHi;  // circular list around the hiEnd node
    ComponentIndex lastHi;
    ComponentIndex nextLo;  // circular list around the loEnd node
    ComponentIndex lastLo;
    SampleRef seedFrom;  // sample at which the sweep last extended the component
    SampleRef seedTo;    // the neighbour inside the component it came through; kNoSample = no seed

    // Linked to nothing, without a seed.
    Component()
        : hiEnd(kNoSample),
          loEnd(kNoSample),
          nextHi(kNoComponent),
          lastHi(kNoComponent),
          nextLo(kNoComponent),
          lastLo(kNoComponent),
          seedFrom(kNoSample),
          seedTo(kNoSample) {}
};
static_assert(sizeof(Component) == 32, "a component is eight 32-bit words");

// The union-find word of the sweep record with the same index: 32 bits, sixteen to a cache line,
// so the finds, which hop between records of all ages, touch few lines. A find reads nothing
// else; the ranks, which only a union reads, lie apart, a byte per record.
//
// The union-find is linked by rank, apart from the arcs: a set's root records the set's current
// arc in its parent field, so that the arc a merge creates can hang below the root instead of
// above it, and the finds stay short however many merges a set goes through.
struct ComponentLink {
    static constexpr uint32_t kRoot = 1u << 31;  // record indices stay below it
    uint32_t word;                               // the parent; on a root kRoot | the set's current arc

    // The word of record `self`: a root of its own, its own current arc.
    explicit ComponentLink(ComponentIndex self = kNoComponent) : word(kRoot | self) {}
    bool IsRoot() const { return (word & kRoot) != 0; }
    // The union-find parent; on a root, the set's current arc.
    ComponentIndex Parent() const { return word & ~kRoot; }
    void SetParent(ComponentIndex parent) { word = parent; }
    void SetArc(ComponentIndex arc) { word = kRoot | arc; }

    // Find with path halving among the words `links`: every word on the way is pointed at its
    // grandparent, so that the records the sweep queries again and again (those stored per
    // sample) stay a few steps from the root. For a chain a -> b -> c (c the root), a ends at c
    // and b is unchanged. Returns the root's index.
    static ComponentIndex Root(ComponentLink* links, ComponentIndex i) {
        while (!links[i].IsRoot()) {
            const ComponentIndex p = links[i].word;
            if (links[p].IsRoot()) return p;
            const ComponentIndex grandparent = links[p].word;
            links[i].word = grandparent;
            i = grandparent;
        }
        return i;
    }
    // The current arc of the set of record i.
    static ComponentIndex Arc(ComponentLink* links, ComponentIndex i) {
        return links[Root(links, i)].Parent();
    }

    // Unites the sets of roots a and b by rank (`ranks`, by record index) and makes `arc` the
    // current arc of the union; `arc`, if it is a new record, joins the union below its root.
    // Returns the union's root.
    static ComponentIndex Unite(ComponentLink* links, uint8_t* ranks, ComponentIndex a, ComponentIndex b,
                                ComponentIndex arc) {
        if (ranks[a] < ranks[b]) {
            const ComponentIndex t = a;
            a = b;
            b = t;
        }
        if (ranks[a] == ranks[b]) ranks[a]++;
        links[b].SetParent(a);
        if (links[arc].IsRoot() && arc != a) links[arc].SetParent(a);
        links[a].SetArc(arc);
        return a;
    }
};
static_assert(sizeof(ComponentLink) == 4, "a union-find word is 4 bytes");
