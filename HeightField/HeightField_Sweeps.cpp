// The join and split sweeps over the sorted samples, the augmentation that gives both trees the
// same node set, and their merge into the contour tree.
//
// Components double as the arcs of the tree being built: an arc from hiEnd down to loEnd, linked
// into the circular list around each end node (nextHi/lastHi at its upper end, nextLo/lastLo at
// its lower end). The join sweep connects face neighbours (6), the split sweep face and edge
// neighbours (18), so that superlevel and sublevel sets use complementary connectivities.
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <initializer_list>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "HeightField.h"
#include "HugePages.h"
#include "MemoryBudget.h"
#include "Parts.h"
#include "SweepShared.h"
#include "Timing.h"

namespace {

const char* const kMsgNoDescendingNeighbour = "Major error at %s:%d: couldn't find descending neighbour.\n";
const char* const kMsgJoinTree = "Join Tree has %ld supernodes, and took %8.5f seconds to compute\n";
const char* const kMsgSplitTree = "Split Tree has %ld supernodes, and took %8.5f seconds to compute\n";
const char* const kMsgAugmentation = "Augmentation took %8.5f seconds to compute\n";
const char* const kMsgMergeStart = "Starting to merge join and split trees at %ld: %ld\n";
const char* const kMsgMergeEnd = "Finished merging trees at %ld: %ld\n";
const char* const kMsgMergeTook = "Merging took %8.5f seconds to compute: contour tree has %1ld supernodes\n";
const char* const kMsgMergeWalks = "Merge: %ld cuts in %8.5f s, their walks on %d threads in %8.5f s\n";
// The merge consumes one queued leaf per arc; these report a broken sweep instead of walking off
// the end of a path or the queue.
const char* const kMsgLeafQueueEmpty = "Major error: leaf queue ran dry after %ld of %ld superarcs.\n";
const char* const kMsgLeafQueueFull = "Major error: leaf queue overflow at node sample %ld.\n";
const char* const kMsgNoMemory = "Not enough memory for the contour tree of %ld nodes.\n";
const char* const kMsgPathBroken = "Major error: sweep path from sample %ld never reached its node.\n";

// The sweeps visit samples in height order, which scatters every access over the whole volume:
// huge pages on the per-sample grids remove most of the TLB misses.
template <typename T>
void AdviseHugePages(Array3D<T>& grid) {
    ::AdviseHugePages(grid.block, (size_t)grid.nElements * sizeof(T));
}

// The samples are written by the loader before any sweep runs, so the hint above comes too late
// for them; a synchronous collapse (Linux 6.1 and later) moves them into huge pages once, which
// both sweeps and every later contour trace read in scattered order. Where it is not supported
// the call fails and nothing changes.
#ifndef MADV_COLLAPSE
#define MADV_COLLAPSE 25
#endif
template <typename T>
void CollapseIntoHugePages(Array3D<T>& grid, int threads) {
    uintptr_t begin = ((uintptr_t)grid.block + kHugePage - 1) & ~(kHugePage - 1);
    uintptr_t end = ((uintptr_t)(grid.block + grid.nElements)) & ~(kHugePage - 1);
    if (grid.block == nullptr || end <= begin) return;
    madvise((void*)begin, end - begin, MADV_HUGEPAGE);
    // The collapse copies every page it gathers: on one thread the 99.9M-sample volume's 400 MB
    // took 0.97 s before its sweeps (under a load of 27 on 15 cores), 0.16-0.45 s on 8 threads. Slices of
    // whole huge pages, a thread each.
    const long pages = (long)((end - begin) / kHugePage);
    RunInParts(pages, PartsFor(pages, threads, 16), [begin](int, long first, long last) {
        madvise((void*)(begin + (uintptr_t)first * kHugePage), (size_t)(last - first) * kHugePage,
                MADV_COLLAPSE);
    });
}

// Samples ahead in the sweep whose neighbourhood is fetched early: the height-ordered walk jumps
// across the volume, so without it every neighbour row is a cache miss on the critical path.
constexpr long kPrefetchDistance = 16;
constexpr long kRecordPrefetchDistance = 8;
// The augmentation's slices, all threads reading memory at once, wait longer for each line.
constexpr long kSlicedPrefetchDistance = 48;
// Leaves ahead in the merge's queue whose grid entries, then records, then the far end's grid
// entries and the records the cut relinks, then the far end's records are fetched early.
constexpr long kMergePrefetchDistance = 24;
constexpr long kMergeRecordPrefetchDistance = 12;
constexpr long kMergeNeighbourPrefetchDistance = 6;
constexpr long kMergeFarEndPrefetchDistance = 4;
// Steps along a path between a sample and its jump: about as many walk steps as a fetch from
// memory takes, so that the walk finds each sample's entries already in cache.
constexpr int kPathJumpSteps = 16;
// While a sweep has made no more records than this (320 KB, well inside the core's 512 KB L2)
// they stay cached, and fetching them ahead costs a second pass over the neighbours' entries
// for nothing; smooth volumes never leave that regime, noise does within its first slices.
constexpr ComponentIndex kRecordsInCache = 8192;
// Beyond that the records are fetched ahead only while the sweep makes more than one per this
// many samples. The fetch names the record in a neighbour's grid entry, but the find then goes on
// to the set's current arc, a different record for most neighbours; where records are dense
// (noise's join sweep: one per 4 samples) enough of the fetches still land to pay for the pass,
// where they are sparse (the MRI template: one per 36 and per 100) the pass costs more than it
// saves: 1.5 times the split sweep's time there.
constexpr long kSamplesPerRecordFetched = 8;

// The rows of a sample's neighbours in a component grid (the sweeps read no neighbour's height:
// whether it is swept already is in the grid, or in the word noted for the sample): the sample's
// own row and the four beside it hold its face neighbours, the join sweep's six; the four
// diagonal rows add the split sweep's edge neighbours. Fetched into the outer caches only, which
// leaves the first-level cache to the samples at hand; the record pass eight samples later reads
// them from there soon enough. A row the sweep never reads (one without a neighbour met, where
// the words say so) would only take a fetch from those it does.
// Forced inline: a function that only prefetches has no effect the compiler must keep, and GCC
// drops every call to one it compiles apart; without these fetches the MRI template's sweeps take
// twice as long. The core_keeps_its_prefetches test counts them in the object code.
constexpr int kFaceRows = 5, kFaceAndEdgeRows = 9;
// The rows as steps in x and y from the sample's own: the face rows first.
constexpr int kRowSteps[kFaceAndEdgeRows][2] = {{0, 0},   {-1, 0}, {1, 0},  {0, -1}, {0, 1},
                                                {-1, -1}, {1, 1},  {1, -1}, {-1, 1}};
// Bit r of `rows` asks for row r of kRowSteps; `zRows` names the rows that hold neighbours
// along z (the sample's own alone among the join sweep's face neighbours, it and the four beside
// it among the split sweep's edge neighbours).
inline __attribute__((always_inline)) void PrefetchNeighbourhood(const Array3D<float>& height,
                                                                 const ComponentIndex* components,
                                                                 long offset, unsigned rows, unsigned zRows) {
    const long slice = height.sliceSize, row = height.rowSize;
    long deltas[kFaceAndEdgeRows];
    for (int i = 0; i < kFaceAndEdgeRows; i++) deltas[i] = kRowSteps[i][0] * slice + kRowSteps[i][1] * row;
    for (int i = 0; i < kFaceAndEdgeRows; i++) {
        const long at = offset + deltas[i];
        if (!(rows >> i & 1) || at < 0 || at >= height.nElements) continue;
        __builtin_prefetch(components + at, 0, 1);
    }
    // A sample at either end of its cache line has its neighbours along z in the line beside it.
    constexpr uintptr_t kLine = 64;
    const uintptr_t lane = (uintptr_t)(components + offset) & (kLine - 1);
    const long dz = lane == 0 ? -1 : lane == kLine - sizeof(ComponentIndex) ? 1 : 0;
    if (dz == 0) return;
    for (int i = 0; i < kFaceRows; i++) {
        const long at = offset + deltas[i] + dz;
        if (!(rows & zRows >> i & 1) || at < 0 || at >= height.nElements) continue;
        __builtin_prefetch(components + at, 0, 1);
    }
}

// The rows of kRowSteps (as bits) that hold a set of neighbours (bit i for neighbour i), from
// two tables of nine neighbours each.
const struct NeighbourRows {
    uint16_t low[512], high[512];
    NeighbourRows() : low{}, high{} {
        int rowOf[18] = {};
        for (int i = 0; i < 18; i++)
            for (int r = 0; r < kFaceAndEdgeRows; r++)
                if (kRowSteps[r][0] == kNeighbourOffsets[i][0] && kRowSteps[r][1] == kNeighbourOffsets[i][1])
                    rowOf[i] = r;
        for (unsigned m = 0; m < 512; m++)
            for (int b = 0; b < 9; b++)
                if (m >> b & 1) {
                    low[m] |= (uint16_t)(1u << rowOf[b]);
                    high[m] |= (uint16_t)(1u << rowOf[9 + b]);
                }
    }
    unsigned Of(uint32_t neighbours) const { return low[neighbours & 511] | high[neighbours >> 9 & 511]; }
} kNeighbourRows;

// Below about a million samples the whole construction takes a fraction of a second, and the
// sweeps stay one after the other: each sweep's grids are then asked for, and a shortage
// reported, in the order of the sweeps' reports.
constexpr long kSamplesWorthAThread = 1 << 20;
// The passes beyond the sweeps (the sort's slices, the neighbours met, the path jumps) are bound
// by memory, which a few cores already keep busy.
constexpr int kMostPassThreads = 8;
constexpr long kSamplesPerPassThread = 1 << 19;

bool HasSeed(const Component* c) { return c->seedFrom != kNoSample; }

// Which neighbours of a sample each sweep has met before it (kJoinBits and the masks in
// SweepShared.h), noted for every sample in one pass in grid order before the sweeps. The sweeps
// then read one word for a sample instead of finding out from the component entries of all its
// neighbours: on a field of few nodes about half of the neighbours have none yet, and their rows
// need not come from memory at all. The pass itself reads the samples in order, which the caches
// follow.

// Whether neighbour i, of value w, comes before a sample of value v in compareHeight's order: by
// value, equal values by place in memory.
inline bool ComesBefore(int i, float w, float v) { return NeighbourComesFirst(i) ? w <= v : w < v; }

// The words of samples [begin, end) of a row whose neighbours are all inside the volume
// (`deltas` their offsets): one neighbour at a time along the row, which the compiler turns into
// vector compares.
void InteriorNeighbourBits(const float* at, uint32_t* words, long begin, long end, const long* deltas) {
    for (long z = begin; z < end; z++) words[z] = 0;
    for (int i = 0; i < 18; i++) {
        const float* neighbour = at + deltas[i];
        const uint32_t below = 1u << i, above = i < 6 ? 1u << (kJoinBits + i) : 0u;
        // The test apart from the loops, which then compile to vector compares.
        if (NeighbourComesFirst(i))
            for (long z = begin; z < end; z++) words[z] |= neighbour[z] <= at[z] ? below : above;
        else
            for (long z = begin; z < end; z++) words[z] |= neighbour[z] < at[z] ? below : above;
    }
}

// The word of any sample, neighbours outside the volume left out.
uint32_t NeighbourBits(const Array3D<float>& height, long x, long y, long z, const long* deltas) {
    const long dims[3] = {height.XDim(), height.YDim(), height.ZDim()};
    const long at[3] = {x, y, z};
    const float* sample = height.block + x * height.sliceSize + y * height.rowSize + z;
    uint32_t bits = 0;
    for (int i = 0; i < 18; i++) {
        bool inside = true;
        for (int axis = 0; axis < 3; axis++) {
            const long n = at[axis] + kNeighbourOffsets[i][axis];
            inside = inside && n >= 0 && n < dims[axis];
        }
        if (!inside) continue;
        const bool below = ComesBefore(i, sample[deltas[i]], *sample);
        bits |= (uint32_t)below << i;
        if (i < 6) bits |= (uint32_t)!below << (kJoinBits + i);
    }
    return bits;
}

// Fills words[offset] for every sample, rows in slices of `parts`.
void NoteNeighboursMet(const Array3D<float>& height, uint32_t* words, int parts) {
    const long X = height.XDim(), Y = height.YDim(), Z = height.ZDim();
    const long slice = height.sliceSize, row = height.rowSize;
    long deltas[18];
    for (int i = 0; i < 18; i++)
        deltas[i] = kNeighbourOffsets[i][0] * slice + kNeighbourOffsets[i][1] * row + kNeighbourOffsets[i][2];
    RunInParts(X * Y, parts, [&](int, long begin, long end) {
        for (long r = begin; r < end; r++) {
            const long x = r / Y, y = r % Y, first = x * slice + y * row;
            const bool interiorRow = x > 0 && x < X - 1 && y > 0 && y < Y - 1;
            if (!interiorRow || Z < 3) {
                for (long z = 0; z < Z; z++) words[first + z] = NeighbourBits(height, x, y, z, deltas);
                continue;
            }
            words[first] = NeighbourBits(height, x, y, 0, deltas);
            InteriorNeighbourBits(height.block + first, words + first, 1, Z - 1, deltas);
            words[first + Z - 1] = NeighbourBits(height, x, y, Z - 1, deltas);
        }
    });
}

// While the merge runs, bit 31 of a sample's joinArcs entry marks the sample as assigned to an
// arc: offsets and sentinels stay below 2^31. Keeping the mark there rather than in a grid of its
// own saves a grid at the merge, the peak of the construction, and leaves visitFlags untouched
// (zero) until the first contour trace. Paths are read through PathNext, which masks the mark.
constexpr SampleRef kAssignedMark = 0x80000000u;
inline bool IsAssigned(const SampleRef* joinArcs, long offset) {
    return (joinArcs[offset] & kAssignedMark) != 0;
}
inline void MarkAssigned(SampleRef* joinArcs, long offset) { joinArcs[offset] |= kAssignedMark; }
inline SampleRef PathNext(const SampleRef* path, long offset) { return path[offset] & ~kAssignedMark; }
static_assert(kMaxIndexableSamples < (long)kFirstSentinel, "sample offsets stay below the sentinels");
static_assert(3 * ((unsigned long)kMaxIndexableSamples + 1) + 1 < ComponentLink::kRoot,
              "record indices stay below a union-find word's root flag");
static_assert(kAssignedMark > kNoSample, "the assigned mark lies above every offset and sentinel");

// In the list around `node`, a component is linked through its fixed-end pair when its fixed end
// is the node, otherwise through its growing-end pair. These redirect the one link of
// `neighbour` that pointed at the component being replaced.
void SetNextAround(Component& neighbour, SampleRef node, const TreeEnds& e, ComponentIndex to) {
    if (neighbour.*e.fixed == node)
        neighbour.*e.nextFixed = to;
    else
        neighbour.*e.nextGrow = to;
}
void SetLastAround(Component& neighbour, SampleRef node, const TreeEnds& e, ComponentIndex to) {
    if (neighbour.*e.fixed == node)
        neighbour.*e.lastFixed = to;
    else
        neighbour.*e.lastGrow = to;
}

}  // namespace

// The join sweep counts its nodes into nSuperNodes, the split sweep lists them (CountSharedNodes
// counts those not shared once both are done); each counts its own tree's.
void HeightField::CountSweepNode(bool join, std::vector<long>* nodes, long offset) {
    if (join)
        nSuperNodes++;
    else
        nodes->push_back(offset);
    (join ? nJoinSupernodes : nSplitSupernodes)++;
}

// Bytes of 1 + 3 * perRegion records, page-aligned, after which the union-find words of the two
// sweep regions begin.
static size_t RecordBytes(size_t perRegion) {
    constexpr size_t kPage = 4096;
    return ((1 + 3 * perRegion) * sizeof(Component) + kPage - 1) & ~(kPage - 1);
}

// Address space for 1 + 3 * perRegion records and the union-find words of the sweep regions.
static size_t StoreBytes(size_t perRegion) {
    return RecordBytes(perRegion) + (1 + 2 * perRegion) * (sizeof(ComponentLink) + sizeof(uint8_t));
}

// Reserves StoreBytes(perRegion), or returns null.
static void* ReserveRecords(size_t perRegion, size_t& bytes) {
    bytes = StoreBytes(perRegion);
    void* records =
        mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return records == MAP_FAILED ? nullptr : records;
}

// Regions below this many records are not worth a fallback: the volume's grids need far more.
constexpr size_t kSmallestRegion = 1 << 16;

// The store for a volume of nVertices samples; index 0 stays unused (kNoComponent).
//
// The worst case, a record per sample in each region, is reserved and not committed: pages
// never touched cost nothing, and real volumes touch a small part (0.4 records per sample on
// noise, a few hundred records in all on a smooth field). Where the address space is limited
// (ulimit -v, as batch schedulers set it) or every mapping is committed in full (strict
// overcommit), that reservation alone can exceed the limit for a volume that fits with room to
// spare. The store then takes half of the largest reservation the system grants and leaves the
// other half to the grids and the tree still to come; a region that fills up reports the
// shortage as any other allocation does.
static void EnsureComponentStore(HeightField& field) {
    if (field.componentStore != nullptr) return;
    size_t perRegion = (size_t)field.nVertices + 1;
    // Under an address-space limit the worst case may be granted and leave too little for the
    // grids and the tree: then a higher limit would fail where a lower one succeeds. The store
    // takes at most half of what the limit leaves, as it does when the worst case is refused.
    const long limitLeft = AddressSpaceLeftBytes();
    if (limitLeft >= 0)
        while (perRegion > kSmallestRegion && StoreBytes(perRegion) > (size_t)limitLeft / 2) perRegion /= 2;
    size_t bytes = 0;
    void* records = ReserveRecords(perRegion, bytes);
    if (records == nullptr) {
        while (records == nullptr && perRegion > kSmallestRegion) {
            perRegion /= 2;
            records = ReserveRecords(perRegion, bytes);
        }
        if (records != nullptr && perRegion > kSmallestRegion) {
            munmap(records, bytes);
            perRegion /= 2;
            records = ReserveRecords(perRegion, bytes);
        }
    }
    if (records == nullptr) {
        FailConstruction(Array3DMessages::kNoMemory, field.nVertices);
    }
    auto* store = new ComponentStore;
    store->records = static_cast<Component*>(records);
    store->bytes = bytes;
    store->links = reinterpret_cast<ComponentLink*>(static_cast<char*>(records) + RecordBytes(perRegion));
    store->ranks = reinterpret_cast<uint8_t*>(store->links + 1 + 2 * perRegion);
    store->linkBytes = bytes - RecordBytes(perRegion);
    // Records are reached in scattered order too, and on noise there are millions: huge pages
    // spare those TLB misses. A region's first 2 MB (65536 records) keep small pages, so that
    // a volume of few nodes (any smooth one) pays no partly used huge page.
    auto adviseAfterFirstHugePage = [](const void* first, const void* last) {
        const uintptr_t begin = ((uintptr_t)first + kHugePage + kHugePage - 1) & ~(kHugePage - 1);
        const uintptr_t end = (uintptr_t)last & ~(kHugePage - 1);
        if (end > begin) madvise((void*)begin, end - begin, MADV_HUGEPAGE);
    };
    for (int r = 0; r < 3; r++) {
        const ComponentIndex next = (ComponentIndex)(1 + r * perRegion);
        const ComponentIndex end = (ComponentIndex)(1 + (r + 1) * perRegion);
        store->regions[r].next = next;
        store->regions[r].end = end;
        adviseAfterFirstHugePage(store->records + next, store->records + end);
        // The same for the sweep regions' union-find words, an eighth as large.
        if (r != kAugmentRegion) adviseAfterFirstHugePage(store->links + next, store->links + end);
    }
    field.componentStore = store;
    field.componentRecords = store->records;
    field.componentLinks = store->links;
}

// Once both sweeps are done nothing asks which set a record is in: the union-find words give
// their memory back before the merge, the peak of the construction. Their address space stays
// reserved, untouched, until the store goes.
static void ReleaseComponentLinks(HeightField& field) {
    ComponentStore* store = field.componentStore;
    if (store == nullptr || store->linkBytes == 0) return;
    madvise(store->links, store->linkBytes, MADV_DONTNEED);
    field.componentLinks = nullptr;
}

Component* HeightField::NewComponent() {
    EnsureComponentStore(*this);
    return TakeComponent(*componentStore, kAugmentRegion, nVertices);
}

void ConstructionScratch::ReleaseComponents() {
    delete componentStore;
    componentStore = nullptr;
    componentRecords = nullptr;
    componentLinks = nullptr;
}

void HeightField::QueueNeighbour(long x, long y, long z) {
    if (x < 0 || x >= xDim || y < 0 || y >= yDim || z < 0 || z >= zDim) return;
    neighbourQueue[nNeighbours][0] = x;
    neighbourQueue[nNeighbours][1] = y;
    neighbourQueue[nNeighbours][2] = z;
    nNeighbours++;
}

void HeightField::QueueJoinNeighbours(long x, long y, long z) {
    nNeighbours = 0;
    for (int i = 0; i < 6; i++)
        QueueNeighbour(x + kNeighbourOffsets[i][0], y + kNeighbourOffsets[i][1], z + kNeighbourOffsets[i][2]);
}

void HeightField::QueueSplitNeighbours(long x, long y, long z) {
    nNeighbours = 0;
    for (int i = 0; i < 18; i++)
        QueueNeighbour(x + kNeighbourOffsets[i][0], y + kNeighbourOffsets[i][1], z + kNeighbourOffsets[i][2]);
}

float* HeightField::FindDescendingNeighbour(float* sample) {
    long x = 0, y = 0, z = 0;
    height.ComputeIndex(sample, x, y, z);
    QueueSplitNeighbours(x, y, z);
    for (long i = 0; i < nNeighbours; i++) {
        float* n = height(neighbourQueue[i][0], neighbourQueue[i][1], neighbourQueue[i][2]);
        if (compareHeight(n, sample) < 0) return n;
    }
    logSink->Printf(kMsgNoDescendingNeighbour, __FILE__, __LINE__);
    return nullptr;
}

// The grids one sweep writes, allocated (zeroed, untouched) before it starts, so that huge pages
// can still be asked for.
int HeightField::PassThreads() const {
    if (options.constructionThreads != 0) return options.constructionThreads;
    if (nVertices < kSamplesWorthAThread) return 1;
    // Each slice counts into a histogram of its own (256 KB for two-byte samples): a slice of
    // fewer samples than that is not worth its thread.
    return PartsFor(nVertices, std::min(CoresAvailable(), kMostPassThreads), kSamplesPerPassThread);
}

static void PrepareSweepGrids(HeightField& field, bool join) {
    Array3D<ComponentIndex>& components = join ? field.joinComponent : field.splitComponent;
    Array3D<SampleRef>& arcs = join ? field.joinArcs : field.splitArcs;
    components.ConstructOrThrow(field.xDim, field.yDim, field.zDim);
    arcs.ConstructOrThrow(field.xDim, field.yDim, field.zDim);
    AdviseHugePages(components);
    AdviseHugePages(arcs);
}

void HeightField::CreateJoinTree(const uint32_t* met, const timeval* passStarted) {
    PrepareSweepGrids(*this, true);
    CollapseIntoHugePages(height, PassThreads());
    nSuperNodes = 0;
    EnsureComponentStore(*this);
    timeval started, ended;
    // Taken again at the second sample, where the report starts, unless the report starts with
    // the pass that noted the neighbours met.
    if (passStarted != nullptr)
        started = *passStarted;
    else
        gettimeofday(&started, nullptr);
    joinRoot = Sweep(true, nullptr, passStarted != nullptr ? nullptr : &started, met);
    sweepIndex = -1;
    gettimeofday(&ended, nullptr);
    logSink->appendTiming(kMsgJoinTree, nJoinSupernodes, ElapsedSeconds(started, ended));
    logSink->flushTimingBuffer();
}

void HeightField::CreateSplitTree(const uint32_t* met) {
    timeval started, ended;
    gettimeofday(&started, nullptr);
    PrepareSweepGrids(*this, false);
    EnsureComponentStore(*this);
    std::vector<long> splitNodes;
    splitRoot = Sweep(false, &splitNodes, nullptr, met);
    sweepIndex = nVertices;
    CountSharedNodes(splitNodes);
    ReleaseComponentLinks(*this);
    gettimeofday(&ended, nullptr);
    logSink->appendTiming(kMsgSplitTree, nSplitSupernodes, ElapsedSeconds(started, ended));
    logSink->flushTimingBuffer();
}

// A node of the split tree that is already a join node is counted once. Asked only at nodes: the
// join record of every sample would be one more cache miss per sample.
void HeightField::CountSharedNodes(const std::vector<long>& splitNodes) {
    for (long offset : splitNodes)
        if (componentRecords[joinComponent.block[offset]].hiEnd != (SampleRef)offset) nSuperNodes++;
}

namespace {
// The words of NoteNeighboursMet for one construction's two sweeps, or none: they are an aid
// that takes 4 bytes per sample while the sweeps run, asked for only where the machine had that
// much beside the construction's own peak (and `alsoHeld` bytes per sample of other aids) before
// the samples were read (or could not say); without them the sweeps find out from the grids.
struct NeighboursMet {
    uint32_t* words = nullptr;
    size_t bytes = 0;
    explicit NeighboursMet(HeightField& field, long alsoHeld = 0) {
        if (!field.options.sweepsNoteNeighbours) return;
        const size_t wanted = (size_t)field.nVertices * sizeof(uint32_t);
        const long available = field.memoryBeforeLoading;
        if (available >= 0 && (size_t)available < wanted + (size_t)field.nVertices *
                                                               (size_t)(PerSampleBytesAtPeak() + alsoHeld))
            return;
        void* block = mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) return;
        madvise(block, wanted, MADV_HUGEPAGE);
        words = static_cast<uint32_t*>(block);
        bytes = wanted;
        NoteNeighboursMet(field.height, words, field.PassThreads());
    }
    ~NeighboursMet() {
        if (words != nullptr) munmap(words, bytes);
    }
    NeighboursMet(const NeighboursMet&) = delete;
    NeighboursMet& operator=(const NeighboursMet&) = delete;
};
}  // namespace

// The grids and the store of both sweeps, before either starts.
static void PrepareBothSweeps(HeightField& field) {
    PrepareSweepGrids(field, true);
    PrepareSweepGrids(field, false);
    CollapseIntoHugePages(field.height, field.PassThreads());
    field.nSuperNodes = 0;
    EnsureComponentStore(field);
}

// Both sweeps by sweep(join, nodes), the split sweep on a thread of its own beside the join sweep
// where `apart` (before it where no thread is to be had), else after it; the first failure is
// rethrown once both have stopped. Then the nodes both trees share are counted once, the
// union-find words go, and both reports are buffered, each sweep's time from `started`.
template <class SweepFn>
static void SweepBoth(HeightField& field, bool apart, const timeval& started, SweepFn sweep) {
    std::vector<long> splitNodes;
    Component* split = nullptr;
    std::exception_ptr joinFailure, splitFailure;
    timeval joinEnded, splitEnded;
    auto splitSweep = [&] {
        try {
            split = sweep(false, &splitNodes);
        } catch (...) {
            splitFailure = std::current_exception();
        }
        gettimeofday(&splitEnded, nullptr);
    };
    std::thread splitThread;
    if (apart) {
        try {
            splitThread = std::thread(splitSweep);
        } catch (const std::system_error&) {
            splitSweep();  // no thread to be had: one after the other
        }
    }
    try {
        field.joinRoot = sweep(true, nullptr);
    } catch (...) {
        joinFailure = std::current_exception();
    }
    gettimeofday(&joinEnded, nullptr);
    if (splitThread.joinable())
        splitThread.join();
    else if (!apart && !joinFailure)
        splitSweep();
    if (joinFailure) std::rethrow_exception(joinFailure);
    if (splitFailure) std::rethrow_exception(splitFailure);
    field.splitRoot = split;
    field.sweepIndex = field.nVertices;
    field.CountSharedNodes(splitNodes);
    ReleaseComponentLinks(field);
    field.logSink->appendTiming(kMsgJoinTree, field.nJoinSupernodes, ElapsedSeconds(started, joinEnded));
    field.logSink->appendTiming(kMsgSplitTree, field.nSplitSupernodes, ElapsedSeconds(started, splitEnded));
}

// Both sweeps in blocks (HeightField_BlockSweeps.cpp), on two threads at once where there are
// two: the blocks' height order is made once for both.
void HeightField::CreateTreesInBlocks(int threads) {
    PrepareBothSweeps(*this);
    timeval started;
    gettimeofday(&started, nullptr);
    const std::unique_ptr<SweepBlocks> blocks = PrepareSweepBlocks(threads);
    const NeighboursMet met(*this, (long)sizeof(uint32_t));  // beside the blocks' order
    SweepBoth(*this, threads >= 2, started, [&](bool join, std::vector<long>* nodes) {
        return BlockSweep(join, nodes, *blocks, met.words);
    });
    AppendBlockSweepTimes();
    logSink->flushTimingBuffer();
}

void HeightField::CreateJoinAndSplitTrees() {
    joinBlockTimes = splitBlockTimes = SweepBlockTimes{};
    // Each sweep adds its samples as it goes: the share is of both sweeps' samples together.
    EnterConstructionPhase(ConstructionProgress::kSweeps, 2 * nVertices);
    const int blockThreads = options.constructionThreads != 0    ? options.constructionThreads
                             : nVertices >= kSamplesWorthAThread ? CoresAvailable()
                                                                 : 1;
    if (nVertices > 1 && BlockSweepsWanted(blockThreads)) {
        CreateTreesInBlocks(blockThreads);
        return;
    }
    const bool together =
        options.constructionThreads >= 2 ||
        (options.constructionThreads == 0 && CoresAvailable() >= 2 && nVertices >= kSamplesWorthAThread);
    if (!together) {
        // The pass goes first and counts in the join sweep's time.
        timeval passStarted;
        gettimeofday(&passStarted, nullptr);
        const NeighboursMet met(*this);
        CreateJoinTree(met.words, &passStarted);
        CreateSplitTree(met.words);
        return;
    }
    PrepareBothSweeps(*this);
    // Both sweeps' times include the pass that notes the neighbours met, which serves both.
    timeval started;
    gettimeofday(&started, nullptr);
    const NeighboursMet met(*this);
    SweepBoth(*this, true, started,
              [&](bool join, std::vector<long>* nodes) { return Sweep(join, nodes, nullptr, met.words); });
    logSink->flushTimingBuffer();
}

// One sweep: the join sweep from the highest sample down over face neighbours, or the split
// sweep from the lowest up over face and edge neighbours. Returns the one component left.
// Cost: one pass over the samples with near-constant union-find finds; one component per node.
// Touches no state of the HeightField that the other sweep uses, so the two can run at once:
// the join sweep counts its nodes into nSuperNodes, the split sweep lists them in `nodes`.
// `started`, when given, is taken again at the second sample.
Component* HeightField::Sweep(bool join, std::vector<long>* nodes, timeval* started, const uint32_t* met) {
    const TreeEnds& e = join ? kJoinEnds : kSplitEnds;
    ComponentIndex* components = join ? joinComponent.block : splitComponent.block;
    Component* const records = componentRecords;
    ComponentLink* const links = componentLinks;
    SampleRef* arcs = join ? joinArcs.block : splitArcs.block;
    long& nTreeNodes = join ? nJoinSupernodes : nSplitSupernodes;
    const int nOffsets = join ? 6 : 18;
    const long slice = height.sliceSize, row = height.rowSize;
    long neighbourDelta[18];
    // Per neighbour the faces of the volume (bit 2 * axis for the low face, one above for the
    // high face) a sample must not lie on to have that neighbour: one test per neighbour.
    unsigned neighbourSides[18];
    for (int i = 0; i < 18; i++) {
        neighbourDelta[i] =
            kNeighbourOffsets[i][0] * slice + kNeighbourOffsets[i][1] * row + kNeighbourOffsets[i][2];
        neighbourSides[i] = 0;
        for (int axis = 0; axis < 3; axis++)
            if (kNeighbourOffsets[i][axis] != 0)
                neighbourSides[i] |= 1u << (2 * axis + (kNeighbourOffsets[i][axis] > 0));
    }
    // Offsets stay below 2^31: 32-bit divisions take a fraction of the 64-bit ones' time.
    const uint32_t yDim32 = (uint32_t)yDim, zDim32 = (uint32_t)zDim;
    auto newNode = [&](long offset) { CountSweepNode(join, nodes, offset); };
    ComponentStore& store = *componentStore;
    uint8_t* const ranks = store.ranks;
    auto newComponent = [&] { return TakeComponent(store, join ? kJoinRegion : kSplitRegion, nVertices); };
    const ComponentStore::Region& region = store.regions[join ? kJoinRegion : kSplitRegion];
    const ComponentIndex regionStart = region.next;
    nTreeNodes = 0;
    SweepStep meeting{records, links, ranks, e, components, arcs};
    // With the neighbours met noted beforehand, a step reads its sample's word, and only the
    // rows holding neighbours met are fetched ahead; the word itself is fetched twice as far.
    const int metShift = join ? kJoinBits : 0;
    const uint32_t metBits = join ? kJoinNeighbourBits : kSplitNeighbourBits;
    const unsigned allRows = join ? (1u << kFaceRows) - 1 : (1u << kFaceAndEdgeRows) - 1;
    for (long step = 0; step < nVertices; step++) {
        const long index = join ? nVertices - 1 - step : step;
        if (started != nullptr && step == 1) gettimeofday(started, nullptr);
        if ((step & (ConstructionProgress::kStep - 1)) == ConstructionProgress::kStep - 1)
            AddConstructionWork(ConstructionProgress::kStep);
        const long offset = heightSort[index];
        if (met != nullptr && step + 2 * kPrefetchDistance < nVertices)
            __builtin_prefetch(
                met + heightSort[join ? index - 2 * kPrefetchDistance : index + 2 * kPrefetchDistance]);
        if (step + kPrefetchDistance < nVertices) {
            const long ahead = heightSort[join ? index - kPrefetchDistance : index + kPrefetchDistance];
            const unsigned rows =
                met != nullptr ? kNeighbourRows.Of(met[ahead] >> metShift & metBits) : allRows;
            PrefetchNeighbourhood(height, components, ahead, rows, join ? 1u : (1u << kFaceRows) - 1);
            // The path entry of a sample is written when the next sample of its arc arrives, on
            // smooth fields a step or two later: fetch it for writing now.
            __builtin_prefetch(arcs + ahead, 1, 1);
        }
        // Half as far ahead, the neighbours' grid entries have arrived: fetch the records they
        // point to, where the finds will start, once there are too many records to stay cached
        // and while they are dense. Entries not yet swept are still kNoComponent.
        const long recordsMade = (long)(region.next - regionStart);
        if (step + kRecordPrefetchDistance < nVertices && recordsMade > kRecordsInCache &&
            recordsMade * kSamplesPerRecordFetched > step) {
            const long ahead =
                heightSort[join ? index - kRecordPrefetchDistance : index + kRecordPrefetchDistance];
            ComponentIndex lastFetched = kNoComponent;  // neighbours in a row often share a record
            auto fetchRecordAt = [&](long at) __attribute__((always_inline)) {
                const ComponentIndex e = components[at];
                if (e == kNoComponent || e == lastFetched) return;
                lastFetched = e;
                __builtin_prefetch(links + e);
                __builtin_prefetch(records + e);
            };
            if (met != nullptr) {
                // The neighbours met before it: the others have no record yet.
                for (uint32_t pending = met[ahead] >> metShift & metBits; pending != 0;
                     pending &= pending - 1)
                    fetchRecordAt(ahead + neighbourDelta[__builtin_ctz(pending)]);
            } else {
                for (int i = 0; i < nOffsets; i++) {
                    const long at = ahead + neighbourDelta[i];
                    if (at >= 0 && at < nVertices) fetchRecordAt(at);
                }
            }
        }
        meeting.Start((SampleRef)offset);
        // Neighbour i, if it is swept already: its set joins v's. Only neighbours already swept
        // have a component: the grid answers for the height order without a load of the
        // neighbour's height.
        auto meet = [&](int i) __attribute__((always_inline)) {
            const long nOffset = offset + neighbourDelta[i];
            meeting.Meet(components[nOffset], (SampleRef)nOffset, newComponent, newNode);
        };
        if (met != nullptr) {
            // Exactly the neighbours swept already, in the order of the loop below.
            for (uint32_t pending = met[offset] >> metShift & metBits; pending != 0; pending &= pending - 1)
                meet(__builtin_ctz(pending));
        } else {
            const uint32_t o = (uint32_t)offset, xy = o / zDim32;
            const long z = (long)(o - xy * zDim32), y = (long)(xy % yDim32), x = (long)(xy / yDim32);
            const unsigned sides = (unsigned)(x == 0) | (unsigned)(x == xDim - 1) << 1 |
                                   (unsigned)(y == 0) << 2 | (unsigned)(y == yDim - 1) << 3 |
                                   (unsigned)(z == 0) << 4 | (unsigned)(z == zDim - 1) << 5;
            for (int i = 0; i < nOffsets; i++)
                if (!(sides & neighbourSides[i])) meet(i);  // not outside the volume
        }
        meeting.Finish(newComponent, newNode);
    }
    Component* const C = meeting.C;
    // The last sample is the global extremum; its component is the one root left, and it runs on
    // to the virtual sample beyond the volume.
    const SampleRef beyond = join ? kBelowVolume : kAboveVolume;
    arcs[C->*e.grow] = beyond;
    C->*e.grow = beyond;
    C->*e.nextGrow = C->*e.lastGrow = IndexOf(C);
    return C;
}

namespace {
// The last kPathJumpSteps samples met of each of a few records, direct-mapped by record index:
// a record whose slot another takes over starts again, and its samples meanwhile get no jump.
// Few records are open at any height of a smooth field; on noise the paths are a few samples
// long and need no jumps.
class PathJumpRings {
  public:
    // Notes the sample as the next one met of the record; returns the one met kPathJumpSteps
    // before it, or 0.
    SampleRef Note(ComponentIndex record, SampleRef sample) {
        Ring& r = rings[(record * 2654435769u) >> (32 - kRingBits)];
        if (r.record != record) {
            r.record = record;
            r.count = 0;
        }
        const uint32_t at = r.count % kPathJumpSteps;
        const SampleRef earlier = r.count >= (uint32_t)kPathJumpSteps ? r.samples[at] : 0;
        r.samples[at] = sample;
        r.count++;
        return earlier;
    }

  private:
    static constexpr int kRingBits = 6;
    struct Ring {
        ComponentIndex record = kNoComponent;
        uint32_t count = 0;
        SampleRef samples[kPathJumpSteps];
    };
    Ring rings[1 << kRingBits];
};

// A sweep appends each sample to its record's path: a join record's samples in descending
// order, a split record's in ascending order, so a descending pass meets each record's path in
// order (join) or in reverse (split). The last kPathJumpSteps samples met of a few recently seen
// records give each sample its jump: for the join path the sample met kPathJumpSteps later, for
// the split path the one met as long before.
struct PathJumpNotes {
    SampleRef* jumps;  // joinJumps or splitJumps (stride 2)
    bool join;
    PathJumpRings rings;
    // Notes the sample met next in the descending pass, of the given record.
    void Note(ComponentIndex record, SampleRef sample) {
        if (const SampleRef earlier = rings.Note(record, sample)) {
            if (join)
                jumps[2 * (size_t)earlier] = sample;
            else
                jumps[2 * (size_t)sample] = earlier;
        }
    }
};
}  // namespace

// The jumps pay where paths are long: on a field of few nodes the merge's walk is most of its
// time, one cache miss per sample, and the jumps take it to a fifth for a little more work in
// the augmentation. Where the paths average fewer samples than a jump spans (noise), they would
// only cost. They are an aid, not a need: without memory to spare for them (8 bytes per sample)
// the merge runs without.
void HeightField::AllocatePathJumps() {
    ReleasePathJumps();
    if (nSuperNodes <= 0 || nVertices < (long)kPathJumpSteps * nSuperNodes) return;
    const size_t bytes = 2 * (size_t)nVertices * sizeof(SampleRef);
    if (memoryAfterSweeps >= 0 && TreeBytesForNodes(nSuperNodes) + (long)bytes > memoryAfterSweeps) return;
    // Under an address-space limit or strict overcommit the jumps must leave room for what the
    // merge still allocates (supernodeIndex, the per-node arrays): all of it is asked for at once
    // first, and without it the merge runs without jumps.
    const size_t headroom =
        bytes + (size_t)nVertices * sizeof(int32_t) + (size_t)TreeBytesForNodes(nSuperNodes);
    void* room =
        mmap(nullptr, headroom, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room == MAP_FAILED) return;
    munmap(room, headroom);
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return;
    madvise(block, bytes, MADV_HUGEPAGE);
    joinJumps = static_cast<SampleRef*>(block);
    splitJumps = joinJumps + 1;
    pathJumpBytes = bytes;
}

void ConstructionScratch::ReleasePathJumps() {
    if (joinJumps != nullptr) munmap(joinJumps, pathJumpBytes);
    joinJumps = splitJumps = nullptr;
    pathJumpBytes = 0;
}

// Inserts every node of each tree into the other, top down, and queues the initial leaves
// (maxima and minima, highest first).
void HeightField::AugmentTrees() {
    EnterConstructionPhase(ConstructionProgress::kAugmenting);
    gettimeofday(&thatTime, nullptr);
    nextSupernode = 0;
    nextSuperarc = 0;
    nSuperArcs = nSuperNodes - 1;
    // calloc of at least one record each, so that a one-node tree still has valid arrays.
    const size_t arcRoom = (size_t)(2 * nSuperArcs > 0 ? 2 * nSuperArcs : 1);
    const size_t nodeRoom = (size_t)(nSuperNodes > 0 ? nSuperNodes : 1);
    superarcs = static_cast<Superarc*>(std::calloc(arcRoom, sizeof(Superarc)));
    supernodes = static_cast<Supernode*>(std::calloc(nodeRoom, sizeof(Supernode)));
    leafQueue = static_cast<uint32_t*>(std::calloc(nodeRoom + 1, sizeof(uint32_t)));
    validArcs = static_cast<int32_t*>(std::calloc(arcRoom, sizeof(int32_t)));
    validRanges = static_cast<ArcRange*>(std::calloc(arcRoom, sizeof(ArcRange)));
    validNodes = static_cast<int32_t*>(std::calloc(nodeRoom, sizeof(int32_t)));
    leafQSize = 0;
    nValidArcs = nValidNodes = 0;
    if (superarcs == nullptr || supernodes == nullptr || leafQueue == nullptr || validArcs == nullptr ||
        validRanges == nullptr || validNodes == nullptr) {
        FailConstruction(kMsgNoMemory, nSuperNodes);
    }

    ComponentIndex* joins = joinComponent.block;
    ComponentIndex* splits = splitComponent.block;
    Component* const records = componentRecords;
    AllocatePathJumps();
    // The jumps are noted in this pass, or, with threads to spare, in passes of their own beside
    // it: on one thread a second pass would read every sample's grid entries again, a cache miss
    // each, and on two its time is hidden. The passes beside it read the grids as the sweeps left
    // them, so this pass then keeps the entries it changes for afterwards: it never reads them
    // again (the sample's own, and entries of samples above it). The jumps are the same either
    // way.
    // With four threads or more, the pass over every sample is cut into slices instead, one a
    // thread, each noting the jumps of its own samples (a record's first samples in a slice get
    // none from the slice above: a fetch lost, nothing else) and marking the samples that are a
    // node of one tree only, from the records as the sweeps left them: the insertions below change
    // no record in a way that would change that for a sample not reached yet (they move upper ends
    // to the sample at hand, above every such sample, and give new records only to entries at
    // the sample and above it). The insertions then visit the marked samples alone, in the same
    // order, and make the same records.
    const bool sliced = joinJumps != nullptr && PassThreads() >= 4;
    const int threads = joinJumps != nullptr && !sliced ? PassThreads() : 1;
    const bool beside = threads >= 2;
    PathJumpNotes joinNotes{joinJumps, true, {}}, splitNotes{splitJumps, false, {}};
    // A pass noting one path, or both.
    struct NotePass {
        PathJumpNotes* a;
        const ComponentIndex* aGrid;
        PathJumpNotes* b;
        const ComponentIndex* bGrid;
    };
    auto notePass = [this](NotePass p) {
        for (long i = nVertices - 1; i >= 0; i--) {
            if (i >= kPrefetchDistance) {
                const long ahead = heightSort[i - kPrefetchDistance];
                __builtin_prefetch(p.aGrid + ahead);
                if (p.b != nullptr) __builtin_prefetch(p.bGrid + ahead);
                // Its split jump is written when it comes up, its join jump kPathJumpSteps
                // samples of its record later.
                __builtin_prefetch(joinJumps + 2 * ahead, 1);
            }
            const long offset = heightSort[i];
            p.a->Note(p.aGrid[offset], (SampleRef)offset);
            if (p.b != nullptr) p.b->Note(p.bGrid[offset], (SampleRef)offset);
        }
    };
    NotePass passes[2] = {{&joinNotes, joins, &splitNotes, splits}, {}};
    int nPasses = beside ? 1 : 0;
    if (threads >= 3) {
        passes[0] = {&joinNotes, joins, nullptr, nullptr};
        passes[1] = {&splitNotes, splits, nullptr, nullptr};
        nPasses = 2;
    }
    // Room for every entry this pass changes (one per node at most), before any thread starts.
    std::vector<std::pair<ComponentIndex*, ComponentIndex>> keptEntries;  // (entry, its new record)
    if (beside) keptEntries.reserve((size_t)nSuperNodes);
    std::vector<std::thread> noters;
    // A failure in this pass waits for the passes beside it before it goes on up.
    struct JoinAll {
        std::vector<std::thread>& threads;
        ~JoinAll() {
            for (std::thread& t : threads)
                if (t.joinable()) t.join();
        }
    } joinAll{noters};
    int started = 0;
    try {
        for (; started < nPasses; started++) noters.emplace_back(notePass, passes[started]);
    } catch (const std::system_error&) {
        // Fewer threads than asked for: the passes left run after this one, on this thread.
    }
    auto setEntry = [&](ComponentIndex* grid, long offset, ComponentIndex value) {
        if (beside)
            keptEntries.push_back({grid + offset, value});
        else
            grid[offset] = value;
    };
    const bool notesHere = joinJumps != nullptr && !beside && !sliced;
    // At place i of the descending pass, the place's first in the pass `lowest`: the height order
    // scatters these reads as it does the sweeps', so the two grid entries ahead are fetched, then
    // the records they name, and with `jumps` the jump entries (a sample's split jump is written
    // when it comes up, its join jump kPathJumpSteps samples of its record later).
    auto fetchAhead = [&](long i, long lowest, bool jumps, long distance = kPrefetchDistance,
                          long recordDistance = kRecordPrefetchDistance) __attribute__((always_inline)) {
        if (i - distance >= lowest) {
            const long ahead = heightSort[i - distance];
            __builtin_prefetch(joins + ahead);
            __builtin_prefetch(splits + ahead);
            if (jumps) __builtin_prefetch(joinJumps + 2 * ahead, 1);
        }
        if (i - recordDistance >= lowest) {
            const long ahead = heightSort[i - recordDistance];
            __builtin_prefetch(records + joins[ahead]);
            __builtin_prefetch(records + splits[ahead]);
        }
    };
    // The insertion at sample `offset`, where it is a node of one tree only.
    auto insertNode = [&](long offset, ComponentIndex j, ComponentIndex s) __attribute__((always_inline)) {
        const SampleRef vRef = (SampleRef)offset;
        Component* J = records + j;
        Component* S = records + s;
        bool joinNode = J->hiEnd == vRef;
        bool splitNode = S->loEnd == vRef;
        if (joinNode && !splitNode) {
            // Split S at v: N is the upper part, above v.
            Component* N = NewComponent();
            const ComponentIndex n = IndexOf(N);
            N->hiEnd = S->hiEnd;
            N->loEnd = vRef;
            S->hiEnd = vRef;
            if (S->nextHi == s) {
                N->nextHi = N->lastHi = n;
            } else {
                N->nextHi = S->nextHi;
                N->lastHi = S->lastHi;
                SetLastAround(records[N->nextHi], N->hiEnd, kSplitEnds, n);
                SetNextAround(records[N->lastHi], N->hiEnd, kSplitEnds, n);
            }
            N->seedFrom = S->seedFrom;
            N->seedTo = S->seedTo;
            S->seedFrom = S->seedTo = kNoSample;
            N->nextLo = N->lastLo = s;
            S->nextHi = S->lastHi = n;
            setEntry(splits, offset, n);
            nSplitSupernodes++;
            if (J->nextHi == j) leafQueue[leafQSize++] = (uint32_t)offset;
        } else if (!joinNode && splitNode) {
            // Split J at v: N is the upper part, above v; the seed stays at J's lower end.
            Component* N = NewComponent();
            const ComponentIndex n = IndexOf(N);
            N->hiEnd = J->hiEnd;
            N->loEnd = vRef;
            J->hiEnd = vRef;
            if (J->nextHi == j) {
                N->nextHi = N->lastHi = n;
            } else {
                // Around a join node only the arc below it is linked at its upper end, so both
                // neighbours are arcs above, linked at their lower end.
                N->nextHi = J->nextHi;
                N->lastHi = J->lastHi;
                records[N->nextHi].lastLo = n;
                records[N->lastHi].nextLo = n;
            }
            N->nextLo = N->lastLo = j;
            J->nextHi = J->lastHi = n;
            setEntry(joins, N->hiEnd, n);
            nJoinSupernodes++;
            if (S->nextLo == s) leafQueue[leafQSize++] = (uint32_t)offset;
        }
    };
    if (sliced) {
        // Bit i % 64 of marks[i / 64]: the sample at place i of the height order is a node of one
        // tree only. Slices meet inside a word: the bits are set with atomic ors.
        std::vector<uint64_t> marks((size_t)(nVertices + 63) / 64, 0);
        RunInParts(nVertices, PartsFor(nVertices, PassThreads(), kSamplesPerPassThread),
                   [&](int, long begin, long end) {
                       PathJumpNotes joinSlice{joinJumps, true, {}}, splitSlice{splitJumps, false, {}};
                       for (long i = end - 1; i >= begin; i--) {
                           fetchAhead(i, begin, true, kSlicedPrefetchDistance, kSlicedPrefetchDistance / 2);
                           const long offset = heightSort[i];
                           const SampleRef vRef = (SampleRef)offset;
                           const ComponentIndex j = joins[offset], s = splits[offset];
                           joinSlice.Note(j, vRef);
                           splitSlice.Note(s, vRef);
                           if ((records[j].hiEnd == vRef) != (records[s].loEnd == vRef))
                               __atomic_fetch_or(&marks[(size_t)i / 64], 1ull << (i % 64), __ATOMIC_RELAXED);
                       }
                   });
        for (long w = (long)marks.size() - 1; w >= 0; w--)
            for (uint64_t bits = marks[(size_t)w]; bits != 0;) {
                const int bit = 63 - __builtin_clzll(bits);
                bits &= ~(1ull << bit);
                sweepIndex = w * 64 + bit;
                const long offset = heightSort[sweepIndex];
                insertNode(offset, joins[offset], splits[offset]);
            }
        sweepIndex = -1;
    }
    for (sweepIndex = sliced ? -1 : nVertices - 1; sweepIndex >= 0; sweepIndex--) {
        fetchAhead(sweepIndex, 0, notesHere);
        const long offset = heightSort[sweepIndex];
        const SampleRef vRef = (SampleRef)offset;
        const ComponentIndex j = joins[offset], s = splits[offset];
        if (notesHere) {
            joinNotes.Note(j, vRef);
            splitNotes.Note(s, vRef);
        }
        insertNode(offset, j, s);
    }
    for (; started < nPasses; started++) notePass(passes[started]);
    for (std::thread& noter : noters) noter.join();
    for (const auto& [entry, value] : keptEntries) *entry = value;

    gettimeofday(&thisTime, nullptr);
    logSink->appendTiming(kMsgAugmentation, ElapsedSeconds(thatTime, thisTime));
    logSink->flushTimingBuffer();
}

// What the walk along a cut's path and the cut arc's measures need of the cut: they depend on
// nothing a later cut changes, only on the walks of earlier cuts (a sample goes to the first arc
// whose walk passes it), so that they can follow the cuts in their order on a thread of their own.
struct PathCut {
    uint32_t leaf;  // offset of the leaf cut off
    SampleRef far;  // the far end of its arc
    int32_t arc;    // the arc recorded
    bool upper;     // an upper leaf, whose path is the join sweep's
};

// Assigns the samples of the sweep path from the leaf to the far end that no earlier arc took,
// to the cut's arc; returns their count and their sum, summed in path order as the arc's ssOn
// always has been.
void HeightField::WalkCutPath(const PathCut& cut, int32_t& samplesOn, double& sumOn) {
    const long vOffset = cut.leaf;
    const SampleRef* path = cut.upper ? joinArcs.block : splitArcs.block;
    samplesOn = 0;
    sumOn = 0.0;
    // A sound path reaches the far end within nVertices steps and never leaves the volume.
    long steps = 0;
    MarkAssigned(joinArcs.block, vOffset);
    const SampleRef* jumps = cut.upper ? joinJumps : splitJumps;
    for (SampleRef s = PathNext(path, vOffset); s != cut.far; s = PathNext(path, s)) {
        if (s >= kFirstSentinel || ++steps > nVertices) {
            FailConstruction(kMsgPathBroken, vOffset);
        }
        // The walk is a chain of dependent loads: fetch what it reads kPathJumpSteps on now.
        if (const SampleRef ahead = jumps != nullptr ? jumps[2 * (size_t)s] : 0) {
            __builtin_prefetch(path + ahead);
            __builtin_prefetch(jumps + 2 * (size_t)ahead);
            __builtin_prefetch(joinArcs.block + ahead);
            __builtin_prefetch(height.block + ahead);
        }
        if (!IsAssigned(joinArcs.block, s)) {
            MarkAssigned(joinArcs.block, s);
            if (mergeSampleArcs != nullptr) mergeSampleArcs[s] = (int)cut.arc;
            samplesOn++;
            sumOn += SampleValue(s);
        }
    }
}

// The cut arc's measures, from its own samples and the arcs already cut at the leaf
// (MeasureGivenArc, which the tree made from given cuts shares).
void HeightField::MeasureCutArc(const PathCut& cut, int32_t samplesOn, double sumOn) {
    MeasureGivenArc(cut.arc, cut.upper, SampleValue(cut.leaf), samplesOn, sumOn);
}

// The walks of the cuts once all are made, on threads: a sample goes to the first cut in their
// order whose walk passes it (its leaf included), so the walks may run at once, each claiming
// what it passes for the least cut index seen; the join component grid, which nothing reads once
// the cuts are made, holds the claims. A cut's count and sum are then those of its claimed
// samples but its leaf. The walk one cut after the other sums them in path order; where every
// value is whole and below 2^21 in magnitude, every partial sum of fewer than 2^32 samples is a
// whole number below 2^53, exact in a double, so a sum in any order has the same bits and one
// pass over the grid gives counts and sums. Other values keep the path order: a second walk of
// each cut sums its own samples. On smooth fields the walks are most of the merge (the 99.9M
// volume: 175 cuts walk 100.6M samples, the longest 19.4M; the cuts themselves take 0.06 s).
bool HeightField::WalkCutsOnThreads(const std::vector<PathCut>& cuts, int threads) {
    const long nCuts = (long)cuts.size();
    std::vector<int64_t> counts, wholeSums;
    std::vector<double> orderedSums;
    try {
        counts.assign((size_t)nCuts, 0);
        wholeSums.assign((size_t)nCuts, 0);
        orderedSums.assign((size_t)nCuts, 0.0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    uint32_t* const claims = joinComponent.block;
    constexpr uint32_t kUnclaimed = 0xFFFFFFFFu;
    static_assert(sizeof(*joinComponent.block) == sizeof(uint32_t), "a claim fits a component entry");
    const int slices = PartsFor(nVertices, threads, 1 << 16);
    RunInParts(nVertices, slices,
               [&](int, long begin, long end) { std::fill(claims + begin, claims + end, kUnclaimed); });
    // visit(s) for every sample of the cut's path after its leaf, up to its far end; false where the
    // path is broken.
    auto walk = [&](const PathCut& cut, auto visit) __attribute__((always_inline)) {
        const SampleRef* path = cut.upper ? joinArcs.block : splitArcs.block;
        const SampleRef* jumps = cut.upper ? joinJumps : splitJumps;
        long steps = 0;
        for (SampleRef s = PathNext(path, cut.leaf); s != cut.far; s = PathNext(path, s)) {
            if (s >= kFirstSentinel || ++steps > nVertices) return false;
            if (const SampleRef ahead = jumps != nullptr ? jumps[2 * (size_t)s] : 0) {
                __builtin_prefetch(path + ahead);
                __builtin_prefetch(jumps + 2 * (size_t)ahead);
                __builtin_prefetch(claims + ahead);
                __builtin_prefetch(height.block + ahead);
            }
            visit(s);
        }
        return true;
    };
    // perCut(k) for every cut on the threads, the last cuts first: on smooth fields theirs are the
    // longest paths. The least cut whose path is broken is the one the walk in order stops at.
    std::atomic<long> broken{nCuts};
    auto onThreads = [&](auto perCut) {
        std::atomic<long> next{0};
        RunInParts(threads, threads, [&](int, long, long) {
            for (long i; (i = next.fetch_add(1, std::memory_order_relaxed)) < nCuts;) {
                const long k = nCuts - 1 - i;
                if (perCut(k)) continue;
                for (long b = broken.load(); k < b && !broken.compare_exchange_weak(b, k);) {
                }
            }
        });
        if (broken.load() < nCuts) FailConstruction(kMsgPathBroken, (long)cuts[(size_t)broken.load()].leaf);
    };
    onThreads([&](long k) {
        const uint32_t mine = (uint32_t)k;
        auto claim = [&](SampleRef s) __attribute__((always_inline)) {
            uint32_t seen = __atomic_load_n(claims + s, __ATOMIC_RELAXED);
            while (mine < seen && !__atomic_compare_exchange_n(claims + s, &seen, mine, true,
                                                               __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
            }
        };
        claim(cuts[(size_t)k].leaf);
        return walk(cuts[(size_t)k], claim);
    });
    // Counts and whole sums over the grid; a slice adds its run of one cut's samples at once (on
    // smooth fields a row is mostly one arc's).
    std::atomic<bool> whole{true};
    RunInParts(nVertices, slices, [&](int, long begin, long end) {
        uint32_t run = kUnclaimed;
        long runLeaf = -1;
        int64_t count = 0, sum = 0;
        bool allWhole = true;
        auto flush = [&] {
            if (run != kUnclaimed && count > 0) {
                __atomic_fetch_add(&counts[run], count, __ATOMIC_RELAXED);
                __atomic_fetch_add(&wholeSums[run], sum, __ATOMIC_RELAXED);
            }
            count = sum = 0;
        };
        for (long s = begin; s < end; s++) {
            const uint32_t k = claims[s];
            if (k == kUnclaimed) continue;  // on no walk: the node left at the end
            if (k != run) {
                flush();
                run = k;
                runLeaf = cuts[k].leaf;
            }
            if (s == runLeaf) continue;
            const double v = SampleValue(s);
            allWhole = allWhole && v == std::trunc(v) && std::fabs(v) < 2097152.0;
            count++;
            sum += allWhole ? (int64_t)v : 0;
            if (mergeSampleArcs != nullptr) mergeSampleArcs[s] = (int)cuts[k].arc;
        }
        flush();
        if (!allWhole) whole.store(false, std::memory_order_relaxed);
    });
    if (whole.load())
        for (long k = 0; k < nCuts; k++) orderedSums[(size_t)k] = (double)wholeSums[(size_t)k];
    else
        onThreads([&](long k) {
            double sum = 0.0;
            walk(cuts[(size_t)k], [&](SampleRef s) {
                if (claims[s] == (uint32_t)k) sum += SampleValue(s);
            });
            orderedSums[(size_t)k] = sum;
            return true;
        });
    for (long k = 0; k < nCuts; k++)
        MeasureCutArc(cuts[(size_t)k], (int32_t)counts[(size_t)k], orderedSums[(size_t)k]);
    return true;
}

// Cuts the leaf v off both trees and records the cut arc; returns the arc's other end. An upper
// leaf hangs from its join component down to the node below; a lower leaf from its split
// component up to the node above. In the other tree v is regular, and the two arcs there fuse.
// With `deferred`, the walk along the arc's path and the arc's measures are left to the caller,
// who gets what they need there. Cost: proportional to the arcs already cut at v and the samples
// on the new arc.
float* HeightField::CutLeaf(float* v, bool upper, PathCut* deferred) {
    const TreeEnds& leafEnds = upper ? kJoinEnds : kSplitEnds;
    const TreeEnds& otherEnds = upper ? kSplitEnds : kJoinEnds;
    ComponentIndex* leafComponents = upper ? joinComponent.block : splitComponent.block;
    ComponentIndex* otherComponents = upper ? splitComponent.block : joinComponent.block;
    Component* const records = componentRecords;
    const long vOffset = SampleOffset(v);
    const SampleRef vRef = (SampleRef)vOffset;
    Component* X = records + leafComponents[vOffset];
    const SampleRef farRef = X->*leafEnds.grow;
    float* far = SampleAt(farRef);

    // An upper leaf's component carries the low seed at its lower end; a lower leaf's the high
    // seed at its upper end.
    float* top = upper ? v : far;
    float* bottom = upper ? far : v;
    // In the other tree v is regular: Y hangs from v and Z, the component on the arc's side,
    // ends at v.
    const ComponentIndex y = otherComponents[vOffset];
    Component* Y = records + y;
    const ComponentIndex z = Y->*otherEnds.nextFixed;
    Component* Z = records + z;
    // The arc that AddSuperarc numbers next. The walk goes first: it depends on v and the far end
    // alone, so its cache misses overlap those of the arc's creation below.
    const PathCut cut{(uint32_t)vOffset, farRef, (int32_t)nextSuperarc, upper};
    int32_t samplesOn = 0;
    double sumOn = 0.0;
    if (deferred == nullptr) WalkCutPath(cut, samplesOn, sumOn);

    if (!HasSeed(X)) {
        // Without a seed of its own the arc needs an edge into its own branch. Where several
        // branches met at v in the other tree (a zero-height branch cut off earlier, say), the
        // first neighbour on the arc's side of v may lie in another branch, and a walk from it
        // never meets this arc's contour. Z runs along this arc; when its sweep reached v itself,
        // its seed is exactly such an edge. Otherwise v was regular in that sweep, every
        // neighbour on that side lies in the one branch, and the first lower one will do.
        if (HasSeed(Z) && Z->seedFrom == vRef && Z->seedTo != kNoSample)
            upper ? AddSuperarc(top, bottom, v, SampleAt(Z->seedTo), nullptr, nullptr)
                  : AddSuperarc(top, bottom, nullptr, nullptr, v, SampleAt(Z->seedTo));
        else
            AddSuperarc(top, bottom, top, FindDescendingNeighbour(top), nullptr, nullptr);
    } else if (upper)
        AddSuperarc(top, bottom, nullptr, nullptr, SampleAt(X->seedFrom), SampleAt(X->seedTo));
    else
        AddSuperarc(top, bottom, SampleAt(X->seedFrom), SampleAt(X->seedTo), nullptr, nullptr);

    if (deferred != nullptr)
        *deferred = cut;
    else
        MeasureCutArc(cut, samplesOn, sumOn);

    // Take X out of the list around the far end.
    SetLastAround(records[X->*leafEnds.nextGrow], farRef, leafEnds, X->*leafEnds.lastGrow);
    SetNextAround(records[X->*leafEnds.lastGrow], farRef, leafEnds, X->*leafEnds.nextGrow);
    leafComponents[vOffset] = kNoComponent;
    (upper ? nJoinSupernodes : nSplitSupernodes)--;

    // In the other tree Z takes over Y's far end, links and seed.
    if (Y->*otherEnds.nextGrow == y) {
        Z->*otherEnds.nextGrow = Z->*otherEnds.lastGrow = z;
    } else {
        Z->*otherEnds.nextGrow = Y->*otherEnds.nextGrow;
        Z->*otherEnds.lastGrow = Y->*otherEnds.lastGrow;
        SetLastAround(records[Y->*otherEnds.nextGrow], Y->*otherEnds.grow, otherEnds, z);
        SetNextAround(records[Y->*otherEnds.lastGrow], Y->*otherEnds.grow, otherEnds, z);
    }
    Z->*otherEnds.grow = Y->*otherEnds.grow;
    Z->seedFrom = Y->seedFrom;
    Z->seedTo = Y->seedTo;
    otherComponents[vOffset] = kNoComponent;
    (upper ? nSplitSupernodes : nJoinSupernodes)--;
    return far;
}

namespace {
// The cuts of the merge in their order, from the thread that makes them to the thread that walks
// their paths: a ring of a few thousand, so that the maker runs ahead by that much at most and
// the ring stays in cache. Each side waits on the other's count; a side that stops (the walker on
// a broken path, the maker on any failure) says so, and the other stops waiting.
class CutRing {
  public:
    static constexpr long kSize = 4096;
    // The maker's slot for cut k, once the walker is done with the cut kSize before it; null if
    // the walker has stopped.
    PathCut* SlotFor(long k) {
        for (int spins = 0; k - consumed.load(std::memory_order_acquire) >= kSize; spins++) {
            if (walkerStopped.load(std::memory_order_acquire)) return nullptr;
            Wait(spins);
        }
        return &cuts[k % kSize];
    }
    void Publish(long count) { published.store(count, std::memory_order_release); }
    // The maker makes no more cuts.
    void Close() { makerDone.store(true, std::memory_order_release); }
    // The walker's cut k once it is published; null once none will be.
    const PathCut* Next(long k) {
        for (int spins = 0; published.load(std::memory_order_acquire) <= k; spins++) {
            if (makerDone.load(std::memory_order_acquire) && published.load(std::memory_order_acquire) <= k)
                return nullptr;
            Wait(spins);
        }
        return &cuts[k % kSize];
    }
    // Cut k if it is published already, else null: for fetching ahead. Its slot stays as it is
    // until the walker has consumed it.
    const PathCut* Peek(long k) const {
        return published.load(std::memory_order_acquire) > k ? &cuts[k % kSize] : nullptr;
    }
    void Consumed(long count) { consumed.store(count, std::memory_order_release); }
    // The walker walks no more (a broken path).
    void WalkerStopped() { walkerStopped.store(true, std::memory_order_release); }

  private:
    // A short spin first: the other side is usually a few cuts away. Then the core is given up,
    // which matters where both threads share one.
    static void Wait(int spins) {
        if (spins < 64)
            std::atomic_signal_fence(std::memory_order_seq_cst);
        else
            std::this_thread::yield();
    }
    alignas(64) std::atomic<long> published{0};
    alignas(64) std::atomic<long> consumed{0};
    alignas(64) std::atomic<bool> makerDone{false};
    std::atomic<bool> walkerStopped{false};
    alignas(64) PathCut cuts[kSize];
};

// What the walk reads of a sample on the path: its join entry (the assigned mark), its split
// entry on a split path, and its height.
inline __attribute__((always_inline)) void FetchPathSample(const HeightField& field, SampleRef s,
                                                           bool upper) {
    __builtin_prefetch(field.joinArcs.block + s);
    if (!upper) __builtin_prefetch(field.splitArcs.block + s);
    __builtin_prefetch(field.height.block + s);
}

// Fetches what the walk reads of the sample `steps` places along the path from `offset` (1: the
// first after it), reading the path entries before it, which earlier fetches brought in; nothing
// where the path reaches the far end or a sentinel first.
inline __attribute__((always_inline)) void FetchPathAhead(const HeightField& field, long offset, bool upper,
                                                          SampleRef far, int steps) {
    const SampleRef* path = upper ? field.joinArcs.block : field.splitArcs.block;
    SampleRef s = (SampleRef)offset;
    for (int k = 0; k < steps; k++) {
        s = PathNext(path, s);
        if (s >= kFirstSentinel || s == far) return;
    }
    FetchPathSample(field, s, upper);
}
}  // namespace

// Cuts one leaf at a time off both trees and records the cut arc. Each sample is assigned once:
// the walks along joinArcs/splitArcs pass over samples already assigned without counting them.
void HeightField::CombineTrees() {
    EnterConstructionPhase(ConstructionProgress::kMerging);
    gettimeofday(&thatTime, nullptr);
    logSink->appendTiming(kMsgMergeStart, (long)(thatTime.tv_sec % 1000), (long)thatTime.tv_usec);
    logSink->flushTimingBuffer();

    // The height order is no longer needed, and its block (4 bytes per sample, already in
    // memory) becomes the node index grid: a fresh grid would cost its page faults and their
    // zeroing, a tenth of the merge on a volume of few nodes.
    static_assert(sizeof(*heightSort) == sizeof(*supernodeIndex.block), "the order's block fits the grid");
    if (heightSort != nullptr) {
        supernodeIndex.ConstructOrThrow(xDim, yDim, zDim, reinterpret_cast<int32_t*>(heightSort));
        heightSort = nullptr;  // (moving the block onto huge pages costs more than it saves)
    } else {
        supernodeIndex.ConstructOrThrow(xDim, yDim, zDim);
        AdviseHugePages(supernodeIndex);
    }
    // A grid of at least one sample has storage (ConstructOrThrow throws otherwise).
    if (supernodeIndex.block == nullptr) FailConstruction(Array3DMessages::kNoMemory, nVertices);
    // The merge creates the arc and node records in order but reads and relinks them in the
    // leaves' order, all over both arrays; nothing has touched them since their calloc.
    AdviseHugePages(superarcs, (size_t)nSuperArcs * sizeof(Superarc));
    AdviseHugePages(supernodes, (size_t)nSuperNodes * sizeof(Supernode));
    // 400 MB on the 99.9M-sample volume: in slices.
    RunInParts(nVertices, PartsFor(nVertices, PassThreads(), 1 << 20), [this](int, long begin, long end) {
        std::fill(supernodeIndex.block + begin, supernodeIndex.block + end, -1);
    });
    ComponentIndex* joins = joinComponent.block;
    ComponentIndex* splits = splitComponent.block;

    // The queue names the leaves to come, and each cut is a chain of dependent loads from the
    // leaf's grid entries to its records, the far end's entries and records, both end nodes and
    // the arcs at the heads of their lists. Each stage below fetches one link of that chain for a
    // leaf a few places ahead, reading only what the stage before it fetched for that leaf, so
    // that the cut itself finds all of it cached. Cuts in between may change what a stage reads;
    // a stale hint costs a miss later, never a wrong result.
    Component* const records = componentRecords;
    // The augmentation allocated the records (and refused the construction without them).
    if (superarcs == nullptr || supernodes == nullptr || leafQueue == nullptr)
        FailConstruction(kMsgNoMemory, nSuperNodes);
    Superarc* const arcs = superarcs;
    const int32_t* const nodeIndex = supernodeIndex.block;
    // Node and arc records (40 and 104 bytes) straddle cache lines: both lines of what a cut
    // reads are fetched (a node's lists, degrees and sample; an arc's links, counts and sums). A
    // component record, 32 bytes on a 32-byte boundary in its store, lies in one line.
    auto FetchRecord = [](const void* record, size_t bytes) __attribute__((always_inline)) {
        __builtin_prefetch(record);
        __builtin_prefetch(static_cast<const char*>(record) + bytes - 1);
    };
    static_assert(64 % sizeof(Component) == 0, "a component record never straddles a cache line");
    auto FetchComponent = [&](ComponentIndex c) __attribute__((always_inline)) {
        __builtin_prefetch(records + c);
    };
    auto FetchNode = [&](int32_t node) __attribute__((always_inline)) {
        if (node >= 0) FetchRecord(supernodes + node, offsetof(Supernode, value) + sizeof(float*));
    };
    auto FetchArc = [&](int32_t arc) __attribute__((always_inline)) {
        if (arc >= 0) FetchRecord(arcs + arc, offsetof(Superarc, ssOn));
    };
    // On two threads or more, where paths are long, the walks along the cuts' paths and the arcs'
    // measures follow the cuts on a thread of their own (see CutRing); this thread then reads no
    // path entry, the other one's to write, and leaves their fetching to it.
    bool walkApart = false;
    // With four threads or more, where paths are long, the cuts are all made first and walked
    // after on every thread (WalkCutsOnThreads).
    const int walkThreads = PassThreads();
    bool walksLater = walkThreads >= 4 && nSuperArcs > 0 && nVertices >= (long)kPathJumpSteps * nSuperNodes;
    std::vector<PathCut> madeCuts;
    if (walksLater) {
        try {
            madeCuts.resize((size_t)nSuperArcs);
        } catch (const std::bad_alloc&) {
            walksLater = false;
        }
    }
    auto FetchPathAhead = [&](long offset, bool upper, SampleRef far, int steps)
        __attribute__((always_inline)) {
        if (!walkApart && !walksLater) ::FetchPathAhead(*this, offset, upper, far, steps);
    };
    // The far end of the arc the leaf at `offset` hangs from, or a sentinel.
    auto FarEnd = [&](long offset, bool& upper) __attribute__((always_inline)) {
        const ComponentIndex j = joins[offset];
        upper = records[j].nextHi == j;
        return upper ? records[j].loEnd : records[splits[offset]].hiEnd;
    };
    // The leaf `at` places ahead in the queue and the far end of its arc; false when there is
    // no such leaf or its arc ends beyond the volume.
    auto LeafAhead = [&](long at, long& offset, bool& upper, SampleRef& far) __attribute__((always_inline)) {
        if (at >= leafQSize) return false;
        offset = leafQueue[at];
        far = FarEnd(offset, upper);
        return far < kFirstSentinel;
    };
    auto PrefetchGrid = [&](long at) __attribute__((always_inline)) {
        if (at >= leafQSize) return;
        const long offset = leafQueue[at];
        __builtin_prefetch(joins + offset);
        __builtin_prefetch(splits + offset);
        __builtin_prefetch(joinArcs.block + offset);
        __builtin_prefetch(splitArcs.block + offset);
        __builtin_prefetch(nodeIndex + offset);
        __builtin_prefetch(height.block + offset);
    };
    auto PrefetchRecords = [&](long at) __attribute__((always_inline)) {
        if (at >= leafQSize) return;
        const long offset = leafQueue[at];
        FetchComponent(joins[offset]);
        FetchComponent(splits[offset]);
        FetchNode(nodeIndex[offset]);
    };
    // The leaf's two records have arrived: fetch the far end's grid entries, the records the cut
    // relinks, the first sample of the path to the far end and the heads of the leaf's lists.
    auto PrefetchNeighbours = [&](long at) __attribute__((always_inline)) {
        if (at >= leafQSize) return;
        const long offset = leafQueue[at];
        bool upper;
        const SampleRef far = FarEnd(offset, upper);
        const Component& X = records[upper ? joins[offset] : splits[offset]];
        const Component& Y = records[upper ? splits[offset] : joins[offset]];
        if (far < kFirstSentinel) {
            __builtin_prefetch(joins + far);
            __builtin_prefetch(splits + far);
            __builtin_prefetch(nodeIndex + far);
        }
        FetchComponent(upper ? Y.nextLo : Y.nextHi);  // Z
        FetchComponent(upper ? X.nextLo : X.nextHi);
        FetchComponent(upper ? X.lastLo : X.lastHi);
        FetchComponent(upper ? Y.nextHi : Y.nextLo);
        FetchComponent(upper ? Y.lastHi : Y.lastLo);
        FetchPathAhead(offset, upper, far, 1);
        if (nodeIndex[offset] >= 0) {
            const Supernode& n = supernodes[nodeIndex[offset]];
            FetchArc(n.upList);
            FetchArc(n.downList);
        }
    };
    // The far end's grid entries have arrived: fetch its records and its node, the path's second
    // sample, the tail of the leaf's list that the new arc joins and the second arc of its other
    // list.
    auto PrefetchFarEnd = [&](long at) __attribute__((always_inline)) {
        long offset;
        bool upper;
        SampleRef far;
        if (!LeafAhead(at, offset, upper, far)) return;
        FetchComponent(joins[far]);
        FetchComponent(splits[far]);
        FetchNode(nodeIndex[far]);
        FetchPathAhead(offset, upper, far, 2);
        if (nodeIndex[offset] >= 0) {
            const Supernode& n = supernodes[nodeIndex[offset]];
            const int32_t head = upper ? n.downList : n.upList;
            if (head >= 0) FetchArc(upper ? arcs[head].lastDown : arcs[head].lastUp);
            // The measures sum over the arcs already cut at the leaf on its other side.
            const int32_t opposite = upper ? n.upList : n.downList;
            if (opposite >= 0) FetchArc(upper ? arcs[opposite].nextUp : arcs[opposite].nextDown);
        }
    };
    // The head of the far end's list that the new arc joins, from the far end's node.
    auto FarListHead = [&](bool upper, SampleRef far) __attribute__((always_inline)) {
        if (nodeIndex[far] < 0) return -1;
        const Supernode& n = supernodes[nodeIndex[far]];
        return upper ? n.upList : n.downList;
    };
    // The far end's node has arrived: fetch the head of its list that the new arc joins; the
    // path's second sample has too: fetch the third.
    auto PrefetchFarHead = [&](long at) __attribute__((always_inline)) {
        long offset;
        bool upper;
        SampleRef far;
        if (!LeafAhead(at, offset, upper, far)) return;
        FetchArc(FarListHead(upper, far));
        FetchPathAhead(offset, upper, far, 3);
    };
    // The far end's records and its list's head have arrived: fetch the tail of that list, the
    // third record the leaf test on the far end reads, and the path's fourth sample.
    auto PrefetchFarLists = [&](long at) __attribute__((always_inline)) {
        long offset;
        bool upper;
        SampleRef far;
        if (!LeafAhead(at, offset, upper, far)) return;
        const ComponentIndex jw = joins[far], sw = splits[far];
        if (records[jw].nextHi == jw) FetchComponent(records[sw].nextLo);
        if (records[sw].nextLo == sw) FetchComponent(records[jw].nextHi);
        const int32_t head = FarListHead(upper, far);
        if (head >= 0) FetchArc(upper ? arcs[head].lastUp : arcs[head].lastDown);
        FetchPathAhead(offset, upper, far, 4);
    };
    // The walker: each cut's walk and measures in the cuts' order, fetching ahead along the paths
    // of the cuts to come as the stages above do for the cuts themselves.
    std::unique_ptr<CutRing> ring;
    std::exception_ptr walkFailure;
    auto walkCuts = [this, &ring, &walkFailure, arcs, FetchArc, FetchNode] {
        CutRing& cuts = *ring;
        try {
            for (long k = 0;; k++) {
                const PathCut* next = cuts.Next(k);
                if (next == nullptr) break;
                for (auto [distance, steps] : {std::pair{10, 0}, {8, 1}, {6, 2}, {4, 3}, {2, 4}})
                    if (const PathCut* ahead = cuts.Peek(k + distance))
                        ::FetchPathAhead(*this, ahead->leaf, ahead->upper, ahead->far, steps);
                // What the measures read, which this thread's cache has not seen: the new arc
                // (written by the other thread just now), then its leaf's node, then the heads
                // of that node's lists.
                if (const PathCut* ahead = cuts.Peek(k + 6)) FetchArc(ahead->arc);
                if (const PathCut* ahead = cuts.Peek(k + 4)) {
                    const Superarc& a = arcs[ahead->arc];
                    FetchNode(ahead->upper ? a.topID : a.bottomID);
                }
                if (const PathCut* ahead = cuts.Peek(k + 2)) {
                    const Superarc& a = arcs[ahead->arc];
                    const Supernode& n = supernodes[ahead->upper ? a.topID : a.bottomID];
                    FetchArc(ahead->upper ? a.nextDown : a.nextUp);
                    FetchArc(ahead->upper ? n.upList : n.downList);
                }
                const PathCut cut = *next;
                int32_t samplesOn = 0;
                double sumOn = 0.0;
                WalkCutPath(cut, samplesOn, sumOn);
                MeasureCutArc(cut, samplesOn, sumOn);
                cuts.Consumed(k + 1);
            }
        } catch (...) {
            walkFailure = std::current_exception();
            cuts.WalkerStopped();
        }
    };
    // Where the paths are short (noise: a few samples per node) the walks are a small part of the
    // merge, and handing each cut over costs more than they do: the walker takes over only where
    // the paths average at least a jump's length, as the path jumps do.
    std::thread walker;
    if (!walksLater && PassThreads() >= 2 && nSuperArcs > 0 &&
        nVertices >= (long)kPathJumpSteps * nSuperNodes) {
        ring = std::make_unique<CutRing>();
        try {
            walker = std::thread(walkCuts);
            walkApart = true;
        } catch (const std::system_error&) {
            // No thread to be had: the cuts walk their own paths.
        }
    }
    // However the loop ends, the walker is told and waited for before anything it reads goes.
    struct WalkerJoin {
        CutRing* ring;
        std::thread& walker;
        void Finish() {
            if (!walker.joinable()) return;
            ring->Close();
            walker.join();
        }
        ~WalkerJoin() { Finish(); }
    } walkerJoin{ring.get(), walker};

    // The node left over when every arc is cut; its flag is cleared last. Only a field of one
    // sample makes no arc, and then that sample is the node.
    float* lastTested = nVertices > 0 ? height.block : nullptr;
    for (sweepIndex = 0; sweepIndex < nSuperArcs; sweepIndex++) {
        if (sweepIndex >= leafQSize) {
            FailConstruction(kMsgLeafQueueEmpty, sweepIndex, nSuperArcs);
        }
        PrefetchGrid(sweepIndex + kMergePrefetchDistance);
        PrefetchRecords(sweepIndex + kMergeRecordPrefetchDistance);
        PrefetchNeighbours(sweepIndex + kMergeNeighbourPrefetchDistance);
        PrefetchFarEnd(sweepIndex + kMergeFarEndPrefetchDistance);
        PrefetchFarHead(sweepIndex + 2);
        PrefetchFarLists(sweepIndex + 1);
        float* v = height.block + leafQueue[sweepIndex];
        // v is an upper leaf when nothing lies above it in the join tree.
        const ComponentIndex j = joins[leafQueue[sweepIndex]];
        const bool upper = componentRecords[j].nextHi == j;
        float* w = nullptr;
        if (walksLater) {
            w = CutLeaf(v, upper, &madeCuts[(size_t)sweepIndex]);
        } else if (walkApart) {
            PathCut* slot = ring->SlotFor(sweepIndex);
            if (slot == nullptr) break;  // the walker has stopped: its failure is thrown below
            w = CutLeaf(v, upper, slot);
            ring->Publish(sweepIndex + 1);
        } else {
            w = CutLeaf(v, upper);
        }

        // Leaf test on the other end: no arc above it in the join tree and one below it in the
        // split tree, or the reverse.
        long wOffset = SampleOffset(w);
        const ComponentIndex jw = joins[wOffset], sw = splits[wOffset];
        const Component& Jw = componentRecords[jw];
        const Component& Sw = componentRecords[sw];
        lastTested = w;
        if ((Jw.nextHi == jw && componentRecords[Sw.nextLo].nextHi == sw) ||
            (Sw.nextLo == sw && componentRecords[Jw.nextHi].nextLo == jw)) {
            if (leafQSize > nSuperNodes) {
                FailConstruction(kMsgLeafQueueFull, wOffset);
            }
            leafQueue[leafQSize++] = (uint32_t)wOffset;
        }
    }
    walkerJoin.Finish();
    if (walkFailure) std::rethrow_exception(walkFailure);
    if (walksLater) {
        timeval cutsMade, walked;
        gettimeofday(&cutsMade, nullptr);
        if (WalkCutsOnThreads(madeCuts, walkThreads)) {
            gettimeofday(&walked, nullptr);
            logSink->appendTiming(kMsgMergeWalks, (long)madeCuts.size(), ElapsedSeconds(thatTime, cutsMade),
                                  walkThreads, ElapsedSeconds(cutsMade, walked));
        } else {
            for (const PathCut& cut : madeCuts) {
                int32_t samplesOn = 0;
                double sumOn = 0.0;
                WalkCutPath(cut, samplesOn, sumOn);
                MeasureCutArc(cut, samplesOn, sumOn);
            }
        }
    }
    // The node never taken from the queue: clear its flag. Every component, cut or not, goes with
    // the store.
    if (lastTested != nullptr) {
        // A field of one sample makes no arc, so its one node has not been created yet.
        GetSupernode(lastTested);
        MarkAssigned(joinArcs.block, SampleOffset(lastTested));
    }
    ReleaseComponents();
    supernodeIndex.Construct(0, 0, 0);
    ReleasePathJumps();
    joinRoot = splitRoot = nullptr;

    gettimeofday(&thisTime, nullptr);
    logSink->appendTiming(kMsgMergeEnd, (long)(thisTime.tv_sec % 1000), (long)thisTime.tv_usec);
    logSink->appendTiming(kMsgMergeTook, ElapsedSeconds(thatTime, thisTime), nSuperNodes);
    logSink->flushTimingBuffer();
}
