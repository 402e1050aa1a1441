// The join and split sweeps in blocks: the grid is cut into bricks, each brick sweeps its own
// samples on a thread of its own, and a sweep of the few samples that decide how the bricks'
// pieces join (their local nodes and the samples on their faces) glues them into the tree of the
// whole. The result is the single sweep's, entry for entry: the same records with the same
// indices, ends, lists and seeds, the same component of every sample and the same path through
// every sample, so that augmentation and merge cannot tell the two apart.
//
// The join and split trees are fixed by the total height order alone, so the blocks only change
// who computes what. The design is that of distributed merge trees by boundary-tree exchange: a
// local tree per block, then the global tree from the blocks' boundary samples and local nodes,
// then each block's samples labelled from it. Four phases per sweep:
//   1. local (parallel, per block): a sweep of the block's samples over neighbours inside the
//      block, with a union-find of its own. A sample is kept for phase 2 when it is a local node
//      (extremum or saddle), has a neighbour in another block, or is the first or last sample of
//      the whole order. Every other sample met one local set and nothing outside the block, so it
//      is regular in the whole sweep too. For each kept sample the block lists what phase 2 will
//      read: the kept samples that stand for its neighbours swept before it.
//   2. boundary (one thread): the single sweep's own steps over the kept samples alone, in the
//      global order. A neighbour in another block is kept itself; a neighbour in the same block
//      stands for its local set through the set's upper node, which was kept and swept before it.
//      The sets met, their order and the seed edges are the single sweep's; so are the records,
//      made at the same nodes in the same order.
//   3. labels (parallel, per block): every other sample joins the current record of its set. A
//      local set's record only changes at the global saddles its set passes: from the record of
//      the last kept sample of the set, the walk down the records' lower ends that lie before the
//      sample finds it.
//   4. paths (one thread): each sample's entry in the path grid names the next sample of its
//      record in the order, or the node the record ends at.
#include <sys/mman.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "HeightField.h"
#include "HugePages.h"
#include "MemoryBudget.h"
#include "Parts.h"
#include "SweepShared.h"
#include "Timing.h"

namespace {

const char* const kMsgBlockSweep =
    "%s sweep in %d blocks on %d threads: local %8.5f s (slowest block %8.5f s), boundary %8.5f s "
    "over %ld samples, labels %8.5f s (slowest block %8.5f s), paths %8.5f s\n";
const char* const kMsgBlockSweepPerBlock = "%s sweep per block, local and labels seconds:%s\n";

// In the path grid, while phases 1 to 3 use it for the local records: bit 31 marks a sample kept
// for the boundary sweep, the bits below name its local record (1 on; 0 = not swept yet).
constexpr uint32_t kKept = 0x80000000u;
constexpr uint32_t kLocalMask = 0x7FFFFFFFu;

double Since(const timeval& from) {
    timeval now;
    gettimeofday(&now, nullptr);
    return ElapsedSeconds(from, now);
}

// The side bits of kNeighbourOffsets' neighbour i: bit 2 * axis for a step down the axis, one
// above for a step up. A sample whose sides (same bits: on the low or high face of the volume or
// of its block) share a bit with them has no such neighbour in the volume (or in the block).
struct NeighbourSides {
    unsigned of[18];
    NeighbourSides() : of{} {
        for (int i = 0; i < 18; i++)
            for (int axis = 0; axis < 3; axis++)
                if (kNeighbourOffsets[i][axis] != 0)
                    of[i] |= 1u << (2 * axis + (kNeighbourOffsets[i][axis] > 0));
    }
};
const NeighbourSides kSides;

unsigned SidesOf(const long at[3], const long low[3], const long high[3]) {
    unsigned sides = 0;
    for (int axis = 0; axis < 3; axis++)
        sides |= (unsigned)(at[axis] == low[axis]) << (2 * axis) | (unsigned)(at[axis] == high[axis] - 1)
                                                                       << (2 * axis + 1);
    return sides;
}

// The local sweeps' union-find lives in the component grid, which the boundary sweep fills only
// afterwards: a local record is named by the sample offset of its node (the sample it hangs
// from), and the node's entry holds kLocalRoot | the set's current record on a root, else its
// parent. Nothing is allocated per record, on any thread.
constexpr uint32_t kLocalRoot = 0x80000000u;
uint32_t LocalFind(uint32_t* words, uint32_t i) {
    while (!(words[i] & kLocalRoot)) {
        const uint32_t p = words[i];
        if (words[p] & kLocalRoot) return p;
        words[i] = words[p];  // path halving
        i = words[p];
    }
    return i;
}

// The huge pages of a grid, populated writable by threads with nothing else to do, so that the
// phase that first writes them finds them there: on this kind of machine a first write to a page
// waits for the page to be cleared (a fifth of the threads' time in smooth384's construction),
// and the grid's first writes come in the boundary sweep and the labels. Populating keeps what
// the grid holds (the local sweeps write it meanwhile); where the system cannot, nothing changes.
class PagesToPopulate {
  public:
    PagesToPopulate(void* block, size_t bytes)
        : begin_((uintptr_t)block),
          end_((uintptr_t)block + bytes),
          next_((uintptr_t)block & ~(uintptr_t)(kHugePage - 1)) {}
    // Populates huge pages not yet taken until none are left.
    void Take() {
        for (uintptr_t p; (p = next_.fetch_add(kHugePage)) < end_;) {
            const uintptr_t from = std::max(p, begin_), to = std::min(p + kHugePage, end_);
            if (madvise((void*)from, to - from, MADV_POPULATE_WRITE) != 0 && errno == EINVAL) {
                next_.store(end_);  // not on this system
                return;
            }
        }
    }

  private:
    const uintptr_t begin_, end_;
    std::atomic<uintptr_t> next_;
};

// Runs work(block) for every block on `threads` threads, blocks handed out in order, and then
// idle() on each thread that finds none left; the first failure is rethrown once all have
// stopped.
template <class Idle, class Work>
void ForEachBlock(int blocks, int threads, Idle idle, Work work) {
    std::atomic<int> next{0};
    std::exception_ptr failure;
    std::atomic<bool> failed{false};
    auto run = [&] {
        for (int b; !failed.load(std::memory_order_relaxed) && (b = next.fetch_add(1)) < blocks;) {
            try {
                work(b);
            } catch (...) {
                if (!failed.exchange(true)) failure = std::current_exception();
            }
        }
        if (!failed.load(std::memory_order_relaxed)) idle();
    };
    std::vector<std::thread> helpers;
    try {
        for (int t = 1; t < std::min(threads, blocks); t++) helpers.emplace_back(run);
    } catch (const std::system_error&) {
        // Fewer threads: those there are take more blocks each.
    }
    run();
    for (std::thread& h : helpers) h.join();
    if (failure) std::rethrow_exception(failure);
}
template <class Work>
void ForEachBlock(int blocks, int threads, Work work) {
    const auto nothing = [] {};
    ForEachBlock(blocks, threads, nothing, work);
}

}  // namespace

namespace {

// Blocks along x, y and z for `threads` threads on a grid of these extents, unless the caller
// chose: about twice as many blocks as threads, to even out their loads, cut so that the fewest
// samples lie on a block's faces (those are kept for the boundary sweep, the one part on a single
// thread): the sum over the axes of blocks per extent is least. No block is thinner than four
// samples where the grid allows.
void ChooseBlocks(const int chosen[3], const long dims[3], int threads, int parts[3]) {
    for (int axis = 0; axis < 3; axis++) parts[axis] = chosen[axis];
    if (parts[0] > 0 || parts[1] > 0 || parts[2] > 0) {
        for (int axis = 0; axis < 3; axis++) parts[axis] = (int)std::clamp<long>(parts[axis], 1, dims[axis]);
        return;
    }
    const long wanted = 2L * threads;
    long most[3];
    for (int axis = 0; axis < 3; axis++) most[axis] = std::max(1L, std::min(dims[axis] / 4, wanted));
    parts[0] = parts[1] = parts[2] = 1;
    double best = -1;
    for (long px = 1; px <= most[0]; px++)
        for (long py = 1; py <= most[1]; py++)
            for (long pz = 1; pz <= most[2]; pz++) {
                const long count = px * py * pz;
                if (count < wanted || count > 2 * wanted) continue;
                const double faces = (double)px / dims[0] + (double)py / dims[1] + (double)pz / dims[2];
                if (best < 0 || faces < best) {
                    best = faces;
                    parts[0] = (int)px;
                    parts[1] = (int)py;
                    parts[2] = (int)pz;
                }
            }
}

}  // namespace

// The share of samples that are extrema over their face neighbours, from every sample of about
// one row in a hundred: the local sweeps keep every local node for the boundary sweep, so where
// nodes are dense (noise: one sample in four) the blocks only add work, where they are sparse
// (smooth fields, scans) the boundary sweep is short.
double HeightField::SampledExtremumShare() const {
    const long rows = xDim * yDim;
    const long stride = std::max(1L, rows / std::max(1L, std::min(rows, 2000L)));
    long seen = 0, extrema = 0;
    for (long r = stride / 2; r < rows; r += stride) {
        const long x = r / yDim, y = r % yDim;
        if (x == 0 || x == xDim - 1 || y == 0 || y == yDim - 1) continue;
        const float* at = height.block + x * height.sliceSize + y * height.rowSize;
        for (long z = 1; z + 1 < zDim; z++) {
            int below = 0;
            for (int i = 0; i < 6; i++) {
                const long d = kNeighbourOffsets[i][0] * height.sliceSize +
                               kNeighbourOffsets[i][1] * height.rowSize + kNeighbourOffsets[i][2];
                const float w = at[z + d], v = at[z];
                below += NeighbourComesFirst(i) ? w <= v : w < v;
            }
            extrema += below == 0 || below == 6;
            seen++;
        }
    }
    return seen > 0 ? (double)extrema / (double)seen : 1.0;
}

bool HeightField::BlockSweepsWanted(int threads) const {
    const int* const chosen = options.sweepBlocks;
    if (chosen[0] > 0 || chosen[1] > 0 || chosen[2] > 0)
        return (long)std::max(1, chosen[0]) * std::max(1, chosen[1]) * std::max(1, chosen[2]) > 1;
    if (threads < 4 || xDim < 16) return false;
    // With the threads left to the program, only volumes large enough to gain: in one run of
    // bench/compare.sh part blocks on 15 cores the MRI template (7.1M samples) took 1.14x as long
    // in blocks, smooth256 (16.8M) broke even, smooth384 and the 99.9M volume gained 1.06x and
    // 1.43x. A caller that names four threads or more gets blocks at any size.
    if (options.constructionThreads == 0 && nVertices < kSamplesWorthBlocks) return false;
    // Beside the construction's peak the blocks take, while the sweeps run, 4 bytes per sample
    // for their height order and up to 2 for the paths' table of the slices, and a few more for
    // the kept samples and the records' notes: asked for as the neighbours met are, on 8 bytes.
    const long available = memoryBeforeLoading;
    if (available >= 0 && available < nVertices * (PerSampleBytesAtPeak() + 8)) return false;
    return SampledExtremumShare() < kMostExtremaForBlocks;
}

std::unique_ptr<SweepBlocks> HeightField::PrepareSweepBlocks(int threads) {
    auto blocks = std::make_unique<SweepBlocks>();
    SweepBlocks& s = *blocks;
    s.dims[0] = xDim;
    s.dims[1] = yDim;
    s.dims[2] = zDim;
    s.threads = std::max(1, threads);
    ChooseBlocks(options.sweepBlocks, s.dims, s.threads, s.parts);
    for (int axis = 0; axis < 3; axis++) s.axes[axis].Cut(s.dims[axis], s.parts[axis]);
    s.count = s.parts[0] * s.parts[1] * s.parts[2];
    // Not cleared: clearing it on one thread was about half of the 0.14 s smooth384's order took.
    s.order.reset(new uint32_t[(size_t)nVertices]);
    AdviseHugePages(s.order.get(), (size_t)nVertices * sizeof(uint32_t));
    // A stable scatter of the height order by block: slice t of the order counts its samples per
    // block, and its samples of block k go after those of slices 0 .. t-1.
    const int slices = PartsFor(nVertices, s.threads, 1 << 16);
    std::vector<uint32_t> places((size_t)slices * (size_t)s.count, 0);
    const uint32_t* sorted = heightSort;
    RunInParts(nVertices, slices, [&](int t, long begin, long end) {
        uint32_t* count = places.data() + (size_t)t * (size_t)s.count;
        long at[3];
        for (long i = begin; i < end; i++) {
            s.Coordinates(sorted[i], at);
            count[s.BlockAt(at)]++;
        }
    });
    s.start.assign((size_t)s.count + 1, 0);
    PlacesInSliceOrder(s.count, slices, [&](int t, long k) -> uint32_t& {
        return places[(size_t)t * (size_t)s.count + (size_t)k];
    });
    for (int k = 0; k < s.count; k++) s.start[(size_t)k] = places[(size_t)k];
    s.start[(size_t)s.count] = nVertices;
    RunInParts(nVertices, slices, [&](int t, long begin, long end) {
        uint32_t* place = places.data() + (size_t)t * (size_t)s.count;
        long at[3];
        for (long i = begin; i < end; i++) {
            s.Coordinates(sorted[i], at);
            s.order[place[s.BlockAt(at)]++] = sorted[i];
        }
    });
    return blocks;
}

Component* HeightField::BlockSweep(bool join, std::vector<long>* nodes, const SweepBlocks& blocks,
                                   const uint32_t* met) {
    const TreeEnds& e = join ? kJoinEnds : kSplitEnds;
    ComponentIndex* const components = join ? joinComponent.block : splitComponent.block;
    SampleRef* const paths = join ? joinArcs.block : splitArcs.block;
    Component* const records = componentRecords;
    ComponentLink* const links = componentLinks;
    uint8_t* const ranks = componentStore->ranks;
    const float* const heights = height.block;
    long& nTreeNodes = join ? nJoinSupernodes : nSplitSupernodes;
    const int nOffsets = join ? 6 : 18;
    // With the neighbours met noted beforehand (`met`), a sample's word names exactly the
    // neighbours before it in this sweep's order, in the volume: no neighbour not yet swept is
    // read, nor any height compared.
    const int metShift = join ? kJoinBits : 0;
    const uint32_t metBits = join ? kJoinNeighbourBits : kSplitNeighbourBits;
    auto metAt = [&](uint32_t v) { return met[v] >> metShift & metBits; };
    const long slice = height.sliceSize, row = height.rowSize;
    long delta[18];
    for (int i = 0; i < 18; i++)
        delta[i] = kNeighbourOffsets[i][0] * slice + kNeighbourOffsets[i][1] * row + kNeighbourOffsets[i][2];
    const long volumeLow[3] = {0, 0, 0};
    const long* const volumeHigh = blocks.dims;
    const uint32_t firstSample = heightSort[join ? nVertices - 1 : 0];
    const uint32_t lastSample = heightSort[join ? 0 : nVertices - 1];
    // Whether sample a comes before sample b in this sweep's order.
    auto before = [heights, join](uint32_t a, uint32_t b) {
        const float ha = heights[a], hb = heights[b];
        return join ? (ha > hb || (ha == hb && a > b)) : (ha < hb || (ha == hb && a < b));
    };
    // The height-ordered walks scatter over the grids: the rows holding a sample's neighbours (its
    // own and the four beside it, and for the split sweep the four diagonal ones) are fetched a
    // few samples ahead.
    const int nRows = join ? 5 : 9;
    constexpr long kRowSteps[9][2] = {{0, 0},   {-1, 0}, {1, 0},  {0, -1}, {0, 1},
                                      {-1, -1}, {1, 1},  {1, -1}, {-1, 1}};
    long rowDelta[9];
    for (int r = 0; r < 9; r++) rowDelta[r] = kRowSteps[r][0] * slice + kRowSteps[r][1] * row;
    const long nSamples = nVertices;
    auto fetchRows = [&](const uint32_t* grid, uint32_t v) __attribute__((always_inline)) {
        for (int r = 0; r < nRows; r++) {
            const long at = (long)v + rowDelta[r];
            if (at >= 0 && at < nSamples) __builtin_prefetch(grid + at);
        }
    };
    constexpr long kAhead = 12;
    std::vector<double> localSeconds((size_t)blocks.count), labelSeconds((size_t)blocks.count);
    SweepBlockTimes& times = join ? joinBlockTimes : splitBlockTimes;
    times = SweepBlockTimes{};
    times.blocks = blocks.count;
    times.threads = blocks.threads;
    timeval phaseStarted;

    // Bit v % 64 of keptBits[v / 64]: sample v is kept. The boundary sweep's list is drawn from the
    // height order through these bits, an eighth of a byte per sample that the caches hold,
    // rather than through the path grid's words, a line from memory per sample.
    std::vector<uint64_t> keptBits((size_t)(nVertices + 63) / 64, 0);
    // Per block, for each of its kept samples in the block's order: the neighbours swept before
    // it in neighbour order, each as the kept sample that stands for it in the boundary sweep and
    // the neighbour's index, a sample already listed for the step left out (its set is the one
    // met then, or has been united with it since). The local sweep has just read what this takes
    // (a neighbour in the block stands for its local set by the set's node, one in another block
    // for itself); looked up in the boundary sweep, on lines from memory, it took most of
    // smooth384's 109 ns a step. About 5 bytes per neighbour listed: 0.7 bytes per sample for
    // smooth384's split sweep, 0.3 for its join sweep.
    struct StandIns {
        std::vector<uint32_t> standing;
        std::vector<uint8_t> neighbours, counts;
    };
    std::vector<StandIns> standIns((size_t)blocks.count);
    // ---- 1. local sweeps ----
    gettimeofday(&phaseStarted, nullptr);
    PagesToPopulate componentPages(components, (size_t)nVertices * sizeof(ComponentIndex));
    auto populate = [&] { componentPages.Take(); };
    ForEachBlock(blocks.count, blocks.threads, populate, [&](int b) {
        timeval started;
        gettimeofday(&started, nullptr);
        const long begin = blocks.start[(size_t)b], end = blocks.start[(size_t)b + 1];
        long at[3], low[3], high[3];
        if (begin < end) {
            blocks.Coordinates(blocks.order[(size_t)begin], at);
            blocks.Bounds(at, low, high);
        }
        const long length = end - begin;
        for (long k = 0; k < length; k++) {
            // The word of the neighbours met is read half as far ahead below, to fetch for the
            // finds: without its own fetch that read waited on memory (a quarter of smooth256's
            // local sweeps).
            if (met != nullptr && k + 2 * kAhead < length)
                __builtin_prefetch(
                    met + blocks.order[(size_t)(join ? end - 1 - k - 2 * kAhead : begin + k + 2 * kAhead)]);
            if (k + kAhead < length)
                fetchRows(paths, blocks.order[(size_t)(join ? end - 1 - k - kAhead : begin + k + kAhead)]);
            // Half as far ahead the neighbours' words have arrived: fetch the nodes they name,
            // where the finds start.
            if (k + kAhead / 2 < length) {
                const uint32_t ahead =
                    blocks.order[(size_t)(join ? end - 1 - k - kAhead / 2 : begin + k + kAhead / 2)];
                uint32_t lastFetched = 0;
                const uint32_t pendingAll = met != nullptr ? metAt(ahead) : (1u << nOffsets) - 1;
                for (uint32_t pending = pendingAll; pending != 0; pending &= pending - 1) {
                    const long at = (long)ahead + delta[__builtin_ctz(pending)];
                    if (at < 0 || at >= nSamples) continue;
                    // The neighbour may lie in another block, whose thread may be writing its
                    // word: read (and written below) as relaxed atomics, plain moves on x86.
                    const uint32_t w = __atomic_load_n(&paths[at], __ATOMIC_RELAXED) & kLocalMask;
                    if (w == 0 || w == lastFetched) continue;
                    lastFetched = w;
                    __builtin_prefetch(components + (w - 1));
                }
            }
            const uint32_t v = blocks.order[(size_t)(join ? end - 1 - k : begin + k)];
            blocks.Coordinates(v, at);
            const unsigned outside = SidesOf(at, volumeLow, volumeHigh), edge = SidesOf(at, low, high);
            uint32_t roots[18];
            int nRoots = 0;
            // Neighbours in a row often share a record, and most lie on the record the sample
            // joins: one find for those.
            uint32_t lastWord = 0, joined = 0;
            // On a face between blocks (a block's face that is no face of the volume), a sample
            // has neighbours in another block.
            bool kept = v == firstSample || v == lastSample || (edge & ~outside) != 0;
            auto meetLocal = [&](int i) __attribute__((always_inline)) {
                const uint32_t w = paths[v + delta[i]] & kLocalMask;
                if (w == 0 || w == lastWord || w == joined) return;  // not swept yet, or a set met
                lastWord = w;
                const uint32_t r = LocalFind(components, w - 1);
                if (nRoots == 0) joined = (components[r] & ~kLocalRoot) + 1;
                bool seen = false;
                for (int j = 0; j < nRoots; j++) seen = seen || roots[j] == r;
                if (!seen) roots[nRoots++] = r;
            };
            if (met != nullptr) {
                for (uint32_t pending = metAt(v); pending != 0; pending &= pending - 1) {
                    const int i = __builtin_ctz(pending);
                    if (!(edge & kSides.of[i])) meetLocal(i);  // in this block
                }
            } else {
                for (int i = 0; i < nOffsets; i++)
                    if (!(outside & kSides.of[i]) && !(edge & kSides.of[i])) meetLocal(i);
            }
            uint32_t record;
            if (nRoots == 1) {
                record = components[roots[0]] & ~kLocalRoot;
            } else if (nRoots == 0) {
                kept = true;  // a local extremum: a record and a set of its own
                record = v;
                components[v] = kLocalRoot | v;
            } else {
                // A local saddle: a record of its own, below the first set's root, which the
                // other sets join; that root's node is already deep in the tree of finds, the
                // saddle's own is not.
                kept = true;
                record = v;
                for (int j = 1; j < nRoots; j++) components[roots[j]] = roots[0];
                components[roots[0]] = kLocalRoot | v;
                components[v] = roots[0];
            }
            // Offsets from 1 on, so that 0 still means not swept.
            __atomic_store_n(&paths[v], (record + 1) | (kept ? kKept : 0u), __ATOMIC_RELAXED);
            // Blocks meet inside a word: set with an atomic or.
            if (kept) {
                __atomic_fetch_or(&keptBits[v / 64], 1ull << (v % 64), __ATOMIC_RELAXED);
                StandIns& list = standIns[(size_t)b];
                const size_t listed = list.standing.size();
                // A neighbour in this block was swept before v where it has a local record; one
                // in another block, where it comes first in the order.
                auto stand = [&](int i, uint32_t x) __attribute__((always_inline)) {
                    for (size_t j = listed; j < list.standing.size(); j++)
                        if (list.standing[j] == x) return;
                    list.standing.push_back(x);
                    list.neighbours.push_back((uint8_t)i);
                };
                auto standFor = [&](int i) __attribute__((always_inline)) {
                    const uint32_t u = (uint32_t)(v + delta[i]);
                    if (!(edge & kSides.of[i])) {
                        const uint32_t w = paths[u] & kLocalMask;
                        if (w != 0) stand(i, w - 1);
                    } else if (met != nullptr || before(u, v)) {
                        stand(i, u);
                    }
                };
                if (met != nullptr) {
                    for (uint32_t pending = metAt(v); pending != 0; pending &= pending - 1)
                        standFor(__builtin_ctz(pending));
                } else {
                    for (int i = 0; i < nOffsets; i++)
                        if (!(outside & kSides.of[i])) standFor(i);
                }
                list.counts.push_back((uint8_t)(list.standing.size() - listed));
            }
        }
        // Entries beyond the last, read to fetch ahead: samples.
        standIns[(size_t)b].standing.resize(standIns[(size_t)b].standing.size() + 8, 0);
        localSeconds[(size_t)b] = Since(started);
        // The progress counts the blocks' samples as they are swept; the boundary sweep after
        // them is not counted.
        AddConstructionWork(end - begin);
    });
    times.local = Since(phaseStarted);

    // ---- 2. the boundary sweep over the kept samples, in the global order ----
    gettimeofday(&phaseStarted, nullptr);
    std::vector<uint32_t> kept, keptBlock;  // the kept samples in the order, and their blocks
    {
        const int slices = PartsFor(nVertices, blocks.threads, 1 << 16);
        std::vector<long> counts((size_t)slices + 1, 0);
        RunInParts(nVertices, slices, [&](int t, long begin, long end) {
            long n = 0;
            for (long i = begin; i < end; i++) n += keptBits[heightSort[i] / 64] >> (heightSort[i] % 64) & 1;
            counts[(size_t)t + 1] = n;
        });
        for (int t = 0; t < slices; t++) counts[(size_t)t + 1] += counts[(size_t)t];
        kept.resize((size_t)counts[(size_t)slices]);
        keptBlock.resize(kept.size());
        RunInParts(nVertices, slices, [&](int t, long begin, long end) {
            long place = counts[(size_t)t];
            for (long i = begin; i < end; i++)
                if (keptBits[heightSort[i] / 64] >> (heightSort[i] % 64) & 1) {
                    long at[3];
                    blocks.Coordinates(heightSort[i], at);
                    keptBlock[(size_t)place] = (uint32_t)blocks.BlockAt(at);
                    kept[(size_t)place++] = heightSort[i];
                }
        });
    }
    std::vector<uint64_t>().swap(keptBits);
    times.kept = (long)kept.size();
    auto newNode = [&](long offset) { CountSweepNode(join, nodes, offset); };
    const ComponentRegion regionName = join ? kJoinRegion : kSplitRegion;
    const ComponentIndex regionStart = componentStore->regions[regionName].next;
    auto newComponent = [&] { return TakeComponent(*componentStore, regionName, nVertices); };
    nTreeNodes = 0;
    const long nKept = (long)kept.size();
    // The steps read their stand-ins from the blocks' lists in order, a cursor per block, and
    // fetch the lists' lines and the component entries they name ahead.
    SweepStep meeting{records, links, ranks, e, components, nullptr};
    std::vector<size_t> listAt((size_t)blocks.count, 0), countAt((size_t)blocks.count, 0);
    auto keptPlace = [&](long step) { return (size_t)(join ? nKept - 1 - step : step); };
    for (long step = 0; step < nKept; step++) {
        if (step + 16 < nKept) {
            const size_t ahead = keptPlace(step + 16);
            const StandIns& list = standIns[keptBlock[ahead]];
            __builtin_prefetch(components + kept[ahead], 1);
            __builtin_prefetch(list.counts.data() + countAt[keptBlock[ahead]]);
            __builtin_prefetch(list.standing.data() + listAt[keptBlock[ahead]]);
            __builtin_prefetch(list.neighbours.data() + listAt[keptBlock[ahead]]);
        }
        if (step + 8 < nKept) {
            const uint32_t block = keptBlock[keptPlace(step + 8)];
            const uint32_t* x = standIns[block].standing.data() + listAt[block];
            for (int j = 0; j < 4; j++) __builtin_prefetch(components + x[j]);
        }
        const size_t place = keptPlace(step);
        const uint32_t v = kept[place];
        const uint32_t block = keptBlock[place];
        const StandIns& list = standIns[block];
        const int n = list.counts[countAt[block]++];
        const uint32_t* const standing = list.standing.data() + listAt[block];
        const uint8_t* const neighbours = list.neighbours.data() + listAt[block];
        listAt[block] += (size_t)n;
        meeting.Start((SampleRef)v);
        for (int j = 0; j < n; j++)
            meeting.Meet(components[standing[j]], (SampleRef)(v + delta[neighbours[j]]), newComponent,
                         newNode);
        meeting.Finish(newComponent, newNode);
    }
    std::vector<StandIns>().swap(standIns);
    std::vector<uint32_t>().swap(keptBlock);
    Component* const C = meeting.C;
    const SampleRef beyond = join ? kBelowVolume : kAboveVolume;
    C->*e.grow = beyond;
    C->*e.nextGrow = C->*e.lastGrow = IndexOf(C);
    times.boundary = Since(phaseStarted);

    // ---- 3. labels: every other sample joins the current record of its local set's set ----
    gettimeofday(&phaseStarted, nullptr);
    // Where saddles are dense (noise) a set passes many of them between two of its samples in a
    // block, and walks of many local sets pass along the same records. Each record notes a later
    // record of its chain that some walk reached (all blocks share the notes; a note is only a
    // hint, taken where its node lies before the sample, so any note a walk reads is a sound
    // place to go on from).
    const ComponentIndex recordsEnd = componentStore->regions[regionName].next;
    std::vector<ComponentIndex> reached((size_t)(recordsEnd - regionStart), kNoComponent);
    auto currentRecord = [&](ComponentIndex g, uint32_t v) __attribute__((always_inline)) {
        ComponentIndex passed[16];
        int nPassed = 0;
        for (;;) {
            const ComponentIndex h = __atomic_load_n(&reached[g - regionStart], __ATOMIC_RELAXED);
            ComponentIndex next;
            if (h != kNoComponent && before(records[h].*e.fixed, v)) {
                next = h;
            } else {
                const SampleRef s = records[g].*e.grow;
                if (s >= kFirstSentinel || !before(s, v)) break;
                next = components[s];
            }
            if (nPassed == 16) nPassed = 0;  // the earlier ones keep their notes
            passed[nPassed++] = g;
            g = next;
        }
        for (int i = 0; i < nPassed; i++)
            __atomic_store_n(&reached[passed[i] - regionStart], g, __ATOMIC_RELAXED);
        return g;
    };
    ForEachBlock(blocks.count, blocks.threads, [&](int b) {
        timeval started;
        gettimeofday(&started, nullptr);
        const long begin = blocks.start[(size_t)b], end = blocks.start[(size_t)b + 1];
        const long length = end - begin;
        for (long k = 0; k < length; k++) {
            if (k + kAhead < length) {
                const uint32_t ahead =
                    blocks.order[(size_t)(join ? end - 1 - k - kAhead : begin + k + kAhead)];
                __builtin_prefetch(paths + ahead);
                __builtin_prefetch(components + ahead, 1);
                // The walk compares the sample's height with the records' ends: without this fetch
                // that load was four tenths of the phase.
                __builtin_prefetch(heights + ahead);
            }
            const uint32_t v = blocks.order[(size_t)(join ? end - 1 - k : begin + k)];
            // The entry of a local record's node, once its own word is read, holds the global
            // record the local one is on so far.
            const uint32_t word = paths[v];
            ComponentIndex& cursor = paths[(word & kLocalMask) - 1];
            if (word & kKept) {
                cursor = components[v];
                continue;
            }
            cursor = components[v] = currentRecord(cursor, v);
        }
        labelSeconds[(size_t)b] = Since(started);
    });
    times.labels = Since(phaseStarted);
    times.slowestLocal = *std::max_element(localSeconds.begin(), localSeconds.end());
    times.slowestLabels = *std::max_element(labelSeconds.begin(), labelSeconds.end());
    times.localPerBlock = std::move(localSeconds);
    times.labelsPerBlock = std::move(labelSeconds);
    kept.clear();
    kept.shrink_to_fit();

    // ---- 4. paths: each sample to the next of its record, the last to the record's lower node ----
    // In slices of the order at once: each slice links its own samples and notes per record its
    // first and last, and the slices' runs are then chained in order. Where records are many the
    // table of firsts and lasts allows fewer slices.
    gettimeofday(&phaseStarted, nullptr);
    const ComponentIndex regionEnd = componentStore->regions[regionName].next;
    const size_t nRecords = (size_t)(regionEnd - regionStart);
    // The table takes 8 bytes per record and slice: at most 2 bytes per sample.
    const long slicesAffordable = 2 * nVertices / std::max<long>(1, (long)(nRecords * 2 * sizeof(SampleRef)));
    const int pathSlices =
        PartsFor(nVertices, (int)std::clamp<long>(slicesAffordable, 1, blocks.threads), 1 << 12);
    std::vector<SampleRef> ends((size_t)pathSlices * 2 * nRecords, kNoSample);  // per slice: first, last
    RunInParts(nVertices, pathSlices, [&](int t, long begin, long end) {
        SampleRef* first = ends.data() + (size_t)t * 2 * nRecords;
        SampleRef* last = first + nRecords;
        for (long step = begin; step < end; step++) {
            const long index = join ? nVertices - 1 - step : step;
            if (step + 16 < end) __builtin_prefetch(components + heightSort[join ? index - 16 : index + 16]);
            const uint32_t v = heightSort[index];
            const size_t r = components[v] - regionStart;
            if (last[r] != kNoSample)
                paths[last[r]] = v;
            else
                first[r] = v;
            last[r] = v;
        }
    });
    for (size_t r = 0; r < nRecords; r++) {
        SampleRef previous = kNoSample;
        for (int t = 0; t < pathSlices; t++) {
            const SampleRef* first = ends.data() + (size_t)t * 2 * nRecords;
            if (first[r] == kNoSample) continue;
            if (previous != kNoSample) paths[previous] = first[r];
            previous = first[nRecords + r];
        }
        paths[previous] = records[regionStart + r].*e.grow;
    }
    times.paths = Since(phaseStarted);
    return C;
}

void HeightField::AppendBlockSweepTimes() const {
    for (const SweepBlockTimes* t : {&joinBlockTimes, &splitBlockTimes}) {
        if (t->blocks == 0) continue;
        logSink->appendTiming(kMsgBlockSweep, t == &joinBlockTimes ? "Join" : "Split", t->blocks, t->threads,
                              t->local, t->slowestLocal, t->boundary, t->kept, t->labels, t->slowestLabels,
                              t->paths);
        // Each block's own times, so that the blocks' balance can be read.
        std::string perBlock;
        char entry[48];
        for (size_t b = 0; b < t->localPerBlock.size(); b++) {
            std::snprintf(entry, sizeof entry, " %zu: %.4f %.4f", b, t->localPerBlock[b],
                          b < t->labelsPerBlock.size() ? t->labelsPerBlock[b] : 0.0);
            perBlock += entry;
        }
        logSink->appendTiming(kMsgBlockSweepPerBlock, t == &joinBlockTimes ? "Join" : "Split",
                              perBlock.c_str());
    }
}
