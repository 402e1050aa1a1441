// The construction across ranks. The volume is cut into slabs along x (the slowest axis), one a
// rank, each slab's tree built over its slices and the next slab's first slice (its ghost slice),
// so that every edge of the grid lies in some slab's tree. Each rank builds the contour tree of
// its slab alone (the core's construction, merge arcs kept per sample) and keeps its tree's nodes
// and the slices it shares with its neighbours (the kept set). Rank 0 gathers the kept samples
// with the slab trees' arcs between them, each shared sample once, and sweeps them in the global
// height order over those arcs, which gives the join and split trees of the whole volume over the
// kept set, and merges them as the core's merge does (TreeMerge.h), once over the nodes of either
// tree (the numbering of the listing) and once over the whole kept set (the tree the slabs'
// samples are placed on). Every other sample is regular in the whole volume: its slab arc's ends
// are kept, the tree path between them descends monotonically, and the sample lies on the arc of
// that path that spans its height. Rank 0 sends every rank the listing's tree over its nodes and
// where each of its slab arcs' paths starts and ends in it; each rank walks its own paths, counts
// its samples per arc, and rank 0 adds them up. What a rank holds is its slab's construction and,
// on rank 0, the kept set's trees.
#include "MpiConstruction.h"

#include <fcntl.h>
#include <mpi.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

#include "HeightField.h"
#include "TreeMerge.h"
#include "Volume.h"

namespace {

const char* const kMsgConstructionFailed = "construction failed for %s";
const char* const kMsgRankFailed = "rank %d: %s";
const char* const kMsgSlabUnreadable = "cannot read slices %ld..%ld of %s";
const char* const kMsgTreesInconsistent = "Major error: the slabs' trees do not fit together (%s).\n";
const char* const kMsgSlabs =
    "Slabs along x on %d ranks: %ld kept samples of %ld (%.2f%%), %ld arc paths asked\n";
const char* const kMsgJoinNodes = "Join Tree has %ld supernodes, over the kept samples of every slab\n";
const char* const kMsgSplitNodes = "Split Tree has %ld supernodes, over the kept samples of every slab\n";
const char* const kMsgSlabTook = "Slab trees (slowest rank) took %8.5f seconds\n";
const char* const kMsgKeptTook = "Kept samples' trees and merges took %8.5f seconds\n";
const char* const kMsgCountsTook = "Arc counts took %8.5f seconds\n";

// Sums of whole numbers are exact in a double below this, in any order.
constexpr double kExactSum = 9007199254740992.0;  // 2^53

class QuietLog final : public LogSink {
  public:
    void Write(const char*, std::size_t) override {}
};

double Seconds() {
    timeval now;
    gettimeofday(&now, nullptr);
    return (double)now.tv_sec + 1e-6 * (double)now.tv_usec;
}

// Gathers each rank's entries on rank 0 (its own included), in rank order; `firsts` gets each
// rank's first entry and, last, the total. Other ranks get nothing back.
template <class T>
std::vector<T> GatherAll(const std::vector<T>& mine, std::vector<long>& firsts) {
    const int ranks = MpiRanks();
    long count = (long)mine.size();
    std::vector<long> counts((size_t)ranks, 0);
    MPI_Gather(&count, 1, MPI_LONG, counts.data(), 1, MPI_LONG, 0, MPI_COMM_WORLD);
    std::vector<T> all;
    firsts.assign((size_t)ranks + 1, 0);
    if (MpiRank() == 0) {
        for (int r = 0; r < ranks; r++) firsts[(size_t)r + 1] = firsts[(size_t)r] + counts[(size_t)r];
        all.resize((size_t)firsts.back());
        std::copy(mine.begin(), mine.end(), all.begin());
        for (int r = 1; r < ranks; r++)
            if (counts[(size_t)r] > 0)
                MPI_Recv(static_cast<void*>(all.data() + firsts[(size_t)r]),
                         (int)(counts[(size_t)r] * (long)sizeof(T)), MPI_BYTE, r, 1, MPI_COMM_WORLD,
                         MPI_STATUS_IGNORE);
    } else if (count > 0) {
        MPI_Send(static_cast<const void*>(mine.data()), (int)(count * (long)sizeof(T)), MPI_BYTE, 0, 1,
                 MPI_COMM_WORLD);
    }
    return all;
}

// Rank 0 sends each rank its own part of `all` (begins[r] .. ends[r], parts may overlap); every
// rank returns its part.
template <class T>
std::vector<T> ScatterRanges(const std::vector<T>& all, const std::vector<long>& begins,
                             const std::vector<long>& ends) {
    const int ranks = MpiRanks();
    std::vector<T> mine;
    if (MpiRank() == 0) {
        for (int r = 1; r < ranks; r++) {
            long count = ends[(size_t)r] - begins[(size_t)r];
            MPI_Send(&count, 1, MPI_LONG, r, 2, MPI_COMM_WORLD);
            if (count > 0)
                MPI_Send(all.data() + begins[(size_t)r], (int)(count * (long)sizeof(T)), MPI_BYTE, r, 3,
                         MPI_COMM_WORLD);
        }
        mine.assign(all.begin() + begins[0], all.begin() + ends[0]);
    } else {
        long count = 0;
        MPI_Recv(&count, 1, MPI_LONG, 0, 2, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        mine.resize((size_t)count);
        if (count > 0)
            MPI_Recv(mine.data(), (int)(count * (long)sizeof(T)), MPI_BYTE, 0, 3, MPI_COMM_WORLD,
                     MPI_STATUS_IGNORE);
    }
    return mine;
}

// Every rank's failure line, if any, reaches rank 0, which prints the first (rank order) and the
// command's own line; returns false on every rank when any failed.
bool AllRanksOk(const BatchArgs& args, const std::string& failureHere) {
    RestUntilAllArrive();
    std::vector<long> starts;
    const std::string text = failureHere.empty() ? std::string() : failureHere + '\n';
    std::vector<char> all = GatherAll(std::vector<char>(text.begin(), text.end()), starts);
    int failed = all.empty() ? 0 : 1;
    MPI_Bcast(&failed, 1, MPI_INT, 0, MPI_COMM_WORLD);
    if (failed == 0) return true;
    if (MpiRank() == 0) {
        for (size_t r = 0; r + 1 < starts.size(); r++) {
            if (starts[r + 1] == starts[r]) continue;
            std::string line(all.data() + starts[r], all.data() + starts[r + 1] - 1);
            if (r == 0)
                BatchReport().Printf("%s\n", line.c_str());
            else
                BatchReport().Printf(kMsgRankFailed, (int)r, (line + "\n").c_str());
            break;
        }
        BatchError(*args.command, kMsgConstructionFailed, args.positional[0].c_str());
    }
    return false;
}

// The loader's own text without its line end.
std::string Line(const char* text) {
    std::string line = text;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

// Rank 0's field of the whole volume from `source` (a Volume or a TreeFromCuts), its report in
// the tool's log; null with the refusal's line in `failure` when the core refuses it.
template <class Source>
std::unique_ptr<HeightField> Built(const Source& source, BatchLog& log, std::string& failure) {
    try {
        std::unique_ptr<HeightField> field = std::make_unique<HeightField>(source, Options{}, &log);
        log.flushTimingBuffer();
        return field;
    } catch (const ConstructionError& refusal) {
        failure = Line(refusal.what());
        return nullptr;
    }
}

// A whole number in 1..most written as plain decimal digits.
bool PlainCount(const std::string& word, long most, long& out) {
    if (word.empty() || word.size() > 9) return false;
    for (char c : word)
        if (c < '0' || c > '9') return false;
    out = std::stol(word);
    return out >= 1 && out <= most;
}

bool EndsWith(const std::string& text, const char* end) {
    const size_t n = std::strlen(end);
    return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

// Where the ranks may read their own slabs straight from the file: a RAW volume (1- or 2-byte
// samples from byte 0) whose arguments and size the loader would take without a word. Anything
// else goes through the loader on rank 0, whose lines then say what is wrong.
bool RawSlabsReadable(const BatchArgs& args, long dims[3], int& sampleBytes) {
    const std::string& path = args.positional[0];
    if (!(EndsWith(path, ".raw") || EndsWith(path, ".i01") || EndsWith(path, ".img") ||
          EndsWith(path, ".data")))
        return false;
    if (args.positional.size() != 5) return false;
    long size = 0;
    if (!PlainCount(args.positional[1], 2, size)) return false;
    for (int axis = 0; axis < 3; axis++)
        if (!PlainCount(args.positional[2 + (size_t)axis], 2048, dims[axis])) return false;
    struct stat file;
    if (stat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) return false;
    const long samples = dims[0] * dims[1] * dims[2];
    if (samples > MaxGridSamples() || (long)file.st_size != samples * size) return false;
    sampleBytes = (int)size;
    return true;
}

// What every rank knows of the volume before its slab is built.
struct VolumeShape {
    long dims[3] = {0, 0, 0};
    int type = 0;         // SampleType
    int mode = 0;         // kReadOwnSlab, kScattered, kWholeOnRankZero
    int sampleBytes = 0;  // RAW's sample size, 0 otherwise
    float spacing[3] = {1.0f, 1.0f, 1.0f};
};
constexpr int kReadOwnSlab = 0, kScattered = 1, kWholeOnRankZero = 2;

// Whether the samples' tree may be put together from slabs: values a float holds, whole numbers
// (so that the arcs' sums are exact in any order, and the priorities equal the whole volume's).
bool Distributable(const Volume& volume) {
    if (volume.type == SampleType::kFloat64) return false;
    if (volume.type != SampleType::kFloat32) return true;  // 8- and 16-bit integers
    const float* v = reinterpret_cast<const float*>(volume.samples.data());
    double largest = 0.0;
    for (long i = 0; i < volume.Count(); i++) {
        if (v[i] != std::trunc(v[i])) return false;
        largest = std::max(largest, (double)std::fabs(v[i]));
    }
    return largest * (double)volume.Count() < kExactSum;
}

// The slab's samples as floats, by local offset.
float SampleOf(const Volume& slab, long i) {
    const unsigned char* p = slab.samples.data();
    switch (slab.type) {
        case SampleType::kUInt8:
            return (float)p[i];
        case SampleType::kInt8:
            return (float)(int8_t)p[i];
        case SampleType::kUInt16: {
            uint16_t u;
            std::memcpy(&u, p + 2 * i, 2);
            return (float)u;
        }
        case SampleType::kInt16: {
            int16_t s;
            std::memcpy(&s, p + 2 * i, 2);
            return (float)s;
        }
        default: {
            float f;
            std::memcpy(&f, p + 4 * i, 4);
            return f;
        }
    }
}

// Height order of two samples by (value, grid offset): the core's compareHeight across slabs.
struct Height {
    float value;
    uint32_t offset;
    bool operator>(const Height& o) const {
        return value > o.value || (value == o.value && offset > o.offset);
    }
};

// A rank's question about one of its slab arcs: the kept samples of its chain nearest its own
// samples' span (at widest the arc's ends), and the highest and lowest of its own samples on it,
// so that the answer need only span those.
struct Question {
    int32_t top, bottom;
    Height highest, lowest;
};

// A kept sample as a rank sends it.
struct KeptSample {
    uint32_t offset;  // in the whole grid
    float value;
};

// One node of an answered path: the sample and the arc (of the listing's merge) below it.
struct PathNode {
    uint32_t offset;
    float value;
    int32_t arcBelow;  // -1 after the path's last node
};

// A rank's slices [first, end); where a slab follows, its first slice (end) is this slab's ghost
// slice too: the slab's tree is built over [first, end] then, so that every edge of the grid lies
// in some slab's tree, and the slice both trees share glues them. The shared slices are the kept
// faces: this slab's first (low) and its ghost (high).
struct Slab {
    long first = 0, end = 0;         // slices [first, end)
    bool low = false, high = false;  // a slab before it / after it
    std::vector<long> faces;         // the shared slices, ascending: first, then end
    long Slices() const { return end - first; }
    long Built() const { return end - first + (high ? 1 : 0); }  // slices of its tree
};

Slab SlabOf(const long dims[3], int rank, int ranks) {
    Slab s;
    s.first = dims[0] * rank / ranks;
    s.end = dims[0] * (rank + 1) / ranks;
    if (s.end > s.first) {
        s.low = s.first > 0;
        s.high = s.end < dims[0];
        if (s.low) s.faces.push_back(s.first);
        if (s.high) s.faces.push_back(s.end);
    }
    return s;
}

// Union-find over the kept samples, with each set's lowest (join) or highest (split) member so far.
struct SweepSets {
    std::vector<int32_t> parent, last;
    explicit SweepSets(size_t n) : parent(n), last(n) {
        std::iota(parent.begin(), parent.end(), 0);
        std::iota(last.begin(), last.end(), 0);
    }
    int32_t Find(int32_t i) {
        while (parent[(size_t)i] != i) {
            parent[(size_t)i] = parent[(size_t)parent[(size_t)i]];
            i = parent[(size_t)i];
        }
        return i;
    }
};

// A graph over the kept samples in compressed rows.
struct Adjacency {
    std::vector<long> first;
    std::vector<int32_t> to;
    template <class Edges>
    void Build(size_t n, const Edges& edges) {
        first.assign(n + 1, 0);
        for (const auto& e : edges) {
            first[(size_t)e.first + 1]++;
            first[(size_t)e.second + 1]++;
        }
        for (size_t i = 0; i < n; i++) first[i + 1] += first[i];
        to.resize((size_t)first[n]);
        std::vector<long> at(first.begin(), first.end() - 1);
        for (const auto& e : edges) {
            to[(size_t)at[(size_t)e.first]++] = e.second;
            to[(size_t)at[(size_t)e.second]++] = e.first;
        }
    }
};

// The sweep of the kept samples in `order` (the join sweep from the highest, the split sweep
// from the lowest) over the slab trees' chains: each sample's parent in the tree over the kept
// set (-1 for the last) and its children.
void SweepKept(const std::vector<int32_t>& order, const Adjacency& local, std::vector<int32_t>& parent,
               std::vector<int32_t>& children) {
    const size_t n = order.size();
    SweepSets sets(n);
    std::vector<char> swept(n, 0);
    parent.assign(n, -1);
    children.assign(n, 0);
    std::vector<int32_t> roots;
    auto meet = [&](int32_t m) {
        if (!swept[(size_t)m]) return;
        const int32_t r = sets.Find(m);
        if (std::find(roots.begin(), roots.end(), r) == roots.end()) roots.push_back(r);
    };
    for (int32_t k : order) {
        roots.clear();
        for (long e = local.first[(size_t)k]; e < local.first[(size_t)k + 1]; e++) meet(local.to[(size_t)e]);
        children[(size_t)k] = (int32_t)roots.size();
        for (int32_t r : roots) {
            parent[(size_t)sets.last[(size_t)r]] = k;
            sets.parent[(size_t)r] = k;
        }
        sets.last[(size_t)k] = k;
        swept[(size_t)k] = 1;
    }
}

}  // namespace

int MpiRank() {
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    return rank;
}

int MpiRanks() {
    int ranks = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &ranks);
    return ranks;
}

void RestUntilAllArrive() {
    MPI_Request arrived;
    MPI_Ibarrier(MPI_COMM_WORLD, &arrived);
    // Rank 0 comes last to the long waits, and finds the barrier done at once there.
    const timespec pause{0, 200000};  // 0.2 ms
    for (int done = 0;;) {
        MPI_Test(&arrived, &done, MPI_STATUS_IGNORE);
        if (done) return;
        nanosleep(&pause, nullptr);
    }
}

bool AnyRankFailed(bool failedHere) {
    int here = failedHere ? 1 : 0, any = 0;
    MPI_Allreduce(&here, &any, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    return any != 0;
}

namespace {

// Rank 0's part once the kept samples are gathered: the trees, the two merges, the listing's tree
// the ranks walk their paths on. Holds the kept set and what is made of it.
struct KeptTrees {
    std::vector<Height> kept;
    std::vector<int32_t> nodeOf;  // per kept sample its node of the listing's tree, or -1
    std::vector<int32_t> nodeKept;
    std::vector<MergeCut> cuts;  // the listing's merge, over the nodes
    std::vector<int32_t> arcOf;  // per kept sample that is no node: its arc (cut) of the listing
    // The listing's tree rooted at its highest node: per node its parent, the arc to it, its depth.
    std::vector<int32_t> up, upArc, depth;
    long joinNodes = 0, splitNodes = 0;
};

// Every edge of the grid lies in some slab's tree, and the slices two slabs share are one set of
// kept samples: the slab trees' chains alone connect the kept set.
// Each array goes as soon as it is used up: rank 0 holds this for the whole kept set.
std::string BuildKeptTrees(KeptTrees& t, std::vector<std::pair<int32_t, int32_t>>&& localEdges) {
    const size_t n = t.kept.size();
    Adjacency local;
    local.Build(n, localEdges);
    localEdges = {};
    // The height order as one 64-bit key a sample, (value, offset), sorted in place rather than
    // through the kept array: the value's bits made to order as unsigned words (negatives
    // flipped, a zero of either sign as +0, as the floats compare), the offset below them.
    std::vector<std::pair<uint64_t, int32_t>> keys(n);
    for (size_t k = 0; k < n; k++) {
        const float value = t.kept[k].value == 0.0f ? 0.0f : t.kept[k].value;
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        bits = (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
        keys[k] = {(uint64_t)bits << 32 | t.kept[k].offset, (int32_t)k};
    }
    std::sort(keys.begin(), keys.end());
    std::vector<int32_t> ascending(n);
    for (size_t i = 0; i < n; i++) ascending[i] = keys[i].second;
    keys = {};
    std::vector<int32_t> descending(ascending.rbegin(), ascending.rend());
    std::vector<int32_t> joinParent, joinChildren, splitParent, splitChildren;
    // The two sweeps read the same kept set and write their own trees: one on a thread of its
    // own (the other ranks rest meanwhile, their cores free).
    std::thread splitSweep([&] { SweepKept(ascending, local, splitParent, splitChildren); });
    SweepKept(descending, local, joinParent, joinChildren);
    splitSweep.join();
    local = Adjacency();
    // The nodes of either tree: extrema and saddles of the whole volume's sweeps.
    t.nodeOf.assign(n, -1);
    for (int32_t k : descending) {
        const bool joinNode = joinChildren[(size_t)k] != 1, splitNode = splitChildren[(size_t)k] != 1;
        t.joinNodes += joinNode;
        t.splitNodes += splitNode;
        if (joinNode || splitNode) {
            t.nodeOf[(size_t)k] = (int32_t)t.nodeKept.size();
            t.nodeKept.push_back(k);
        }
    }
    joinChildren = {};
    splitChildren = {};
    // The trees over the nodes alone: each node's parent is the first node along its kept path.
    const size_t nodes = t.nodeKept.size();
    std::vector<int32_t> joinNodeParent(n, -1), splitNodeParent(n, -1);
    for (int32_t k : ascending) {
        const int32_t p = joinParent[(size_t)k];
        joinNodeParent[(size_t)k] = p < 0 ? -1 : t.nodeOf[(size_t)p] >= 0 ? p : joinNodeParent[(size_t)p];
    }
    for (int32_t k : descending) {
        const int32_t p = splitParent[(size_t)k];
        splitNodeParent[(size_t)k] = p < 0 ? -1 : t.nodeOf[(size_t)p] >= 0 ? p : splitNodeParent[(size_t)p];
    }
    std::vector<int32_t> nodeDescending(nodes), jp(nodes), sp(nodes);
    for (size_t i = 0; i < nodes; i++) {
        const int32_t k = t.nodeKept[i];
        nodeDescending[i] = (int32_t)i;  // nodeKept is in descending order
        jp[i] = joinNodeParent[(size_t)k] < 0 ? -1 : t.nodeOf[(size_t)joinNodeParent[(size_t)k]];
        sp[i] = splitNodeParent[(size_t)k] < 0 ? -1 : t.nodeOf[(size_t)splitNodeParent[(size_t)k]];
    }
    joinNodeParent = {};
    splitNodeParent = {};
    ascending = {};
    // The merge over every kept sample (for the paths between slab arcs' ends) on a thread of its
    // own beside the listing's merge over the nodes: they share nothing.
    std::string failure, keptFailure;
    std::vector<MergeCut> keptCuts;
    std::thread keptMerge([&] {
        keptCuts =
            MergeJoinAndSplitTrees(descending, std::move(joinParent), std::move(splitParent), keptFailure);
    });
    t.cuts = MergeJoinAndSplitTrees(nodeDescending, std::move(jp), std::move(sp), failure);
    keptMerge.join();
    if (failure.empty()) failure = keptFailure;
    if (!failure.empty()) return failure;
    // Every node but the last is the leaf of one cut, so the arc between two nodes is the cut of
    // one of them: of the top if it was cut as an upper leaf, of the bottom as a lower one.
    std::vector<int32_t> cutOfLeaf(nodes, -1);
    for (size_t c = 0; c < t.cuts.size(); c++) cutOfLeaf[(size_t)t.cuts[c].leaf] = (int32_t)c;
    auto arcBetween = [&](int32_t topNode, int32_t bottomNode) {
        const int32_t c = cutOfLeaf[(size_t)topNode], d = cutOfLeaf[(size_t)bottomNode];
        if (c >= 0 && t.cuts[(size_t)c].upper && t.cuts[(size_t)c].far == bottomNode) return c;
        if (d >= 0 && !t.cuts[(size_t)d].upper && t.cuts[(size_t)d].far == topNode) return d;
        return -1;
    };
    descending = {};
    std::vector<std::pair<int32_t, int32_t>> treeEdges;
    treeEdges.reserve(keptCuts.size());
    for (const MergeCut& cut : keptCuts) treeEdges.push_back({cut.leaf, cut.far});
    keptCuts = {};
    Adjacency tree;
    tree.Build(n, treeEdges);
    treeEdges = {};
    // Each run of samples that are no node, down from a node, lies on one arc of the listing.
    t.arcOf.assign(n, -1);
    std::vector<int32_t> run;
    for (int32_t top : t.nodeKept)
        for (long e = tree.first[(size_t)top]; e < tree.first[(size_t)top + 1]; e++) {
            int32_t previous = top, at = tree.to[(size_t)e];
            if (!(t.kept[(size_t)top] > t.kept[(size_t)at])) continue;
            run.clear();
            while (t.nodeOf[(size_t)at] < 0) {
                run.push_back(at);
                if (tree.first[(size_t)at + 1] - tree.first[(size_t)at] != 2)
                    return "a kept sample is no node yet forks";
                const int32_t a = tree.to[(size_t)tree.first[(size_t)at]];
                const int32_t next = a != previous ? a : tree.to[(size_t)tree.first[(size_t)at] + 1];
                previous = at;
                at = next;
            }
            const int32_t arc = arcBetween(t.nodeOf[(size_t)top], t.nodeOf[(size_t)at]);
            if (arc < 0) return "a run of kept samples ends on no arc";
            for (int32_t k : run) t.arcOf[(size_t)k] = arc;
        }
    for (size_t k = 0; k < n; k++)
        if (t.nodeOf[k] < 0 && t.arcOf[k] < 0) return "a kept sample lies on no arc";
    // The listing's tree rooted at its highest node: parents, the arcs to them and depths, for
    // the paths between slab arcs' ends.
    std::vector<std::pair<int32_t, int32_t>> nodeEdges;
    nodeEdges.reserve(t.cuts.size());
    for (const MergeCut& cut : t.cuts) nodeEdges.push_back({cut.leaf, cut.far});
    Adjacency nodeTree;
    nodeTree.Build(nodes, nodeEdges);
    t.up.assign(nodes, -1);
    t.upArc.assign(nodes, -1);
    t.depth.assign(nodes, -1);
    std::vector<int32_t> stack{0};
    t.depth[0] = 0;
    while (!stack.empty()) {
        const int32_t u = stack.back();
        stack.pop_back();
        for (long e = nodeTree.first[(size_t)u]; e < nodeTree.first[(size_t)u + 1]; e++) {
            const int32_t v = nodeTree.to[(size_t)e];
            if (t.depth[(size_t)v] >= 0) continue;
            t.depth[(size_t)v] = t.depth[(size_t)u] + 1;
            t.up[(size_t)v] = u;
            stack.push_back(v);
        }
    }
    // Each edge's arc is the cut that made it; it belongs to the edge's deeper end.
    for (size_t c = 0; c < t.cuts.size(); c++) {
        const MergeCut& cut = t.cuts[c];
        const int32_t child = t.up[(size_t)cut.leaf] == cut.far ? cut.leaf : cut.far;
        t.upArc[(size_t)child] = (int32_t)c;
    }
    return "";
}

// A node of the listing's tree as every rank walks it: its sample, and the tree rooted at the
// highest node (its parent, the arc to it, its depth).
struct WalkNode {
    Height height;
    int32_t up, upArc, depth;
};

// Where a question's path runs in the listing's tree, from rank 0's kept trees: a question's top
// that is a node is x, one that is no node lies on arc arcA and x is that arc's bottom; its bottom
// likewise is y, or lies on arcB whose top is y (arcA, arcB -1 for nodes).
struct PathEnds {
    int32_t x, y, arcA, arcB;
};

PathEnds EndsOf(const KeptTrees& t, int32_t a, int32_t b) {
    auto end = [&](int32_t arc, bool top) {
        const MergeCut& cut = t.cuts[(size_t)arc];
        return top == cut.upper ? cut.leaf : cut.far;
    };
    PathEnds e;
    e.arcA = t.nodeOf[(size_t)a] < 0 ? t.arcOf[(size_t)a] : -1;
    e.arcB = t.nodeOf[(size_t)b] < 0 ? t.arcOf[(size_t)b] : -1;
    e.x = e.arcA >= 0 ? end(e.arcA, false) : t.nodeOf[(size_t)a];
    e.y = e.arcB >= 0 ? end(e.arcB, true) : t.nodeOf[(size_t)b];
    return e;
}

// The path of the listing's tree from kept sample a (height ha) down to b (hb), as PathNodes where
// the arc changes (its nodes), each with the arc below it; false where it does not descend. A kept
// sample that is no node leaves its arc through the arc's bottom toward anything below it, and is
// reached through the arc's top from anything above it: between, the path runs over nodes alone.
// Only the part from the last node above `highest` to the first below `lowest` is asked for: x's
// side descends to the meeting node and y's side climbs to it, so once x's side is below
// `lowest` (or y's above `highest`) all the rest of the path is too, and the walk ends there.
bool PathBetween(const std::vector<WalkNode>& nodes, const PathEnds& ends, const Height& ha, const Height& hb,
                 const Height& highest, const Height& lowest, std::vector<PathNode>& out) {
    auto sample = [&](const Height& h, int32_t arcBelow) { out.push_back({h.offset, h.value, arcBelow}); };
    auto node = [&](int32_t n, int32_t arcBelow) { sample(nodes[(size_t)n].height, arcBelow); };
    const size_t first = out.size();
    const int32_t arcA = ends.arcA, arcB = ends.arcB;
    if (arcA >= 0 && arcA == arcB) {
        sample(ha, arcA);
        sample(hb, -1);
    } else {
        int32_t x = ends.x, y = ends.y;
        if (arcA >= 0) sample(ha, arcA);
        // x's side toward the meeting node, and y's, with the arcs up from each; reused by every
        // call, which a rank makes once for each arc of its slab.
        static std::vector<int32_t> down, upFromY, downArcs, upArcs;
        down.clear(), upFromY.clear(), downArcs.clear(), upArcs.clear();
        auto heightOf = [&](int32_t n) { return nodes[(size_t)n].height; };
        // 1: x's side is below `lowest`, 2: y's side above `highest`.
        int ended = 0;
        auto stepX = [&]() {
            down.push_back(x), downArcs.push_back(nodes[(size_t)x].upArc), x = nodes[(size_t)x].up;
        };
        auto stepY = [&]() {
            upFromY.push_back(y), upArcs.push_back(nodes[(size_t)y].upArc), y = nodes[(size_t)y].up;
        };
        auto over = [&]() {
            if (lowest > heightOf(x))
                ended = 1;
            else if (heightOf(y) > highest)
                ended = 2;
            return ended != 0;
        };
        auto depth = [&](int32_t n) { return nodes[(size_t)n].depth; };
        while (!over() && depth(x) > depth(y)) stepX();
        while (ended == 0 && !over() && depth(y) > depth(x)) stepY();
        while (ended == 0 && !over() && x != y) stepX(), stepY();
        if (ended != 2)
            for (size_t i = 0; i < down.size(); i++) node(down[i], downArcs[i]);
        if (ended == 1) {
            node(x, -1);
        } else {
            // The meeting node, or y's side where it passed `highest`, then the rest of y's side.
            node(ended == 2 ? y : x, upArcs.empty() ? (arcB >= 0 ? arcB : -1) : upArcs.back());
            for (size_t i = upFromY.size(); i-- > 0;)
                node(upFromY[i], i > 0 ? upArcs[i - 1] : (arcB >= 0 ? arcB : -1));
            if (arcB >= 0) sample(hb, -1);
        }
    }
    for (size_t i = first; i + 1 < out.size(); i++)
        if (!(Height{out[i].value, out[i].offset} > Height{out[i + 1].value, out[i + 1].offset}) ||
            out[i].arcBelow < 0)
            return false;
    return out.back().arcBelow == -1;
}

// Sends rank 0's `all` to every rank, in pieces whose byte counts an int holds.
template <class T>
void BroadcastAll(std::vector<T>& all) {
    long count = (long)all.size();
    MPI_Bcast(&count, 1, MPI_LONG, 0, MPI_COMM_WORLD);
    all.resize((size_t)count);
    const long piece = (1L << 30) / (long)sizeof(T);
    for (long at = 0; at < count; at += piece)
        MPI_Bcast(static_cast<void*>(all.data() + at), (int)(std::min(piece, count - at) * (long)sizeof(T)),
                  MPI_BYTE, 0, MPI_COMM_WORLD);
}

}  // namespace

std::unique_ptr<HeightField> ConstructAcrossRanks(const BatchArgs& args, ReportTo report,
                                                  std::string* captured, bool& ok) {
    const int rank = MpiRank(), ranks = MpiRanks();
    std::unique_ptr<ReportToStderr> toStderr;
    if (rank == 0 && report == ReportTo::kStderr) toStderr = std::make_unique<ReportToStderr>();
    BatchLog& log = BatchReport();
    if (rank == 0) log.copy = captured;
    struct Uncopy {
        BatchLog& log;
        ~Uncopy() { log.copy = nullptr; }
    } uncopy{log};
    const double started = Seconds();
    const std::vector<std::string> loaderArguments(args.positional.begin() + 1, args.positional.end());
    const std::string& path = args.positional[0];
    ok = false;

    // Rank 0 decides how the samples reach the ranks.
    VolumeShape shape;
    Volume whole;
    const char* formatName = "RAW";
    std::string failure;
    if (rank == 0) {
        if (RawSlabsReadable(args, shape.dims, shape.sampleBytes)) {
            shape.mode = kReadOwnSlab;
            shape.type = (int)(shape.sampleBytes == 1 ? SampleType::kUInt8 : SampleType::kUInt16);
            log.Printf("File Type is RAW\n");
        } else {
            try {
                whole = LoadVolume(path, loaderArguments, log);
                shape.dims[0] = whole.xDim;
                shape.dims[1] = whole.yDim;
                shape.dims[2] = whole.zDim;
                shape.type = (int)whole.type;
                std::copy(whole.spacing, whole.spacing + 3, shape.spacing);
                formatName = whole.formatName;
                shape.mode = Distributable(whole) ? kScattered : kWholeOnRankZero;
            } catch (const ConstructionError& refusal) {
                failure = Line(refusal.what());
            }
        }
    }
    if (!AllRanksOk(args, failure)) return nullptr;
    MPI_Bcast(&shape, (int)sizeof shape, MPI_BYTE, 0, MPI_COMM_WORLD);

    if (shape.mode == kWholeOnRankZero) {
        // Values a float cannot hold, or sums a double would round: the whole tree on rank 0.
        std::unique_ptr<HeightField> field;
        if (rank == 0) {
            field = Built(whole, log, failure);
        }
        if (!AllRanksOk(args, failure)) return nullptr;
        ok = true;
        return field;
    }

    const long X = shape.dims[0], Y = shape.dims[1], Z = shape.dims[2];
    const long sliceSamples = Y * Z;
    std::vector<Slab> slabs;
    slabs.reserve((size_t)ranks);
    for (int r = 0; r < ranks; r++) slabs.push_back(SlabOf(shape.dims, r, ranks));
    const Slab& slab = slabs[(size_t)rank];
    const SampleType type = (SampleType)shape.type;
    const int bytes = SampleTypeBytes(type);

    // Each rank's own slab.
    Volume mine;
    mine.type = type;
    mine.xDim = slab.Built();
    mine.yDim = Y;
    mine.zDim = Z;
    if (shape.mode == kReadOwnSlab) {
        mine.samples.resize((size_t)(mine.Count() * bytes));
        const int fd = open(path.c_str(), O_RDONLY);
        size_t done = 0;
        const off_t at = (off_t)(slab.first * sliceSamples * bytes);
        while (fd >= 0 && done < mine.samples.size()) {
            const ssize_t got =
                pread(fd, mine.samples.data() + done, mine.samples.size() - done, at + (off_t)done);
            if (got <= 0) break;
            done += (size_t)got;
        }
        if (fd >= 0) close(fd);
        if (done < mine.samples.size())
            failure = FormatText(kMsgSlabUnreadable, slab.first, slab.end - 1, path.c_str());
    } else {
        std::vector<long> begins, ends;
        begins.reserve(slabs.size());
        ends.reserve(slabs.size());
        for (const Slab& s : slabs) {
            begins.push_back(s.first * sliceSamples * bytes);
            ends.push_back((s.first + s.Built()) * sliceSamples * bytes);
        }
        mine.samples = ScatterRanges(whole.samples, begins, ends);
        whole = Volume();
    }
    if (!AllRanksOk(args, failure)) return nullptr;

    // The slab's own tree, its merge arcs per sample.
    std::unique_ptr<HeightField> local;
    QuietLog quiet;
    double slabSum = 0.0;
    float slabMin = INFINITY, slabMax = -INFINITY;
    if (mine.Count() > 0) {
        Options options;
        options.collapseEpsilonEdgesOnConstruction = false;
        options.recordSampleArcs = true;
        options.constructionThreads = 1;
        try {
            local = std::make_unique<HeightField>(mine, options, &quiet);
            // Its own samples, not the ghost slice the next slab counts.
            for (long l = 0; l < slab.Slices() * sliceSamples; l++) {
                const float v = SampleOf(mine, l);
                slabSum += (double)v;
                slabMin = std::min(slabMin, v);
                slabMax = std::max(slabMax, v);
            }
        } catch (const ConstructionError& refusal) {
            failure = Line(refusal.what());
        }
    }
    if (!AllRanksOk(args, failure)) return nullptr;
    const double slabSeconds = Seconds() - started;
    const long base = slab.first * sliceSamples;  // the slab's first sample in the grid

    // The kept set: the face slices, then the slab tree's other nodes.
    std::vector<KeptSample> keptHere;
    std::vector<std::pair<int32_t, int32_t>> edgesHere;
    std::vector<Question> asked;    // per slab arc with samples of its own
    std::vector<int32_t> askOfArc;  // per slab arc its question, or -1
    auto onFace = [&](long localOffset) {
        const long x = slab.first + localOffset / sliceSamples;
        return std::find(slab.faces.begin(), slab.faces.end(), x) != slab.faces.end();
    };
    if (local != nullptr) {
        const HeightField& f = *local;
        auto keptOfFace = [&](long localOffset) {
            const long x = slab.first + localOffset / sliceSamples;
            const long slice = x == slab.faces.front() ? 0 : 1;
            return (int32_t)(slice * sliceSamples + localOffset % sliceSamples);
        };
        for (long x : slab.faces)
            for (long i = 0; i < sliceSamples; i++) {
                const long l = (x - slab.first) * sliceSamples + i;
                keptHere.push_back({(uint32_t)(base + l), f.height.block[l]});
            }
        std::vector<int32_t> nodeKept((size_t)f.nSuperNodes);
        for (long node = 0; node < f.nSuperNodes; node++) {
            const long l = f.supernodes[node].value - f.height.block;
            if (onFace(l)) {
                nodeKept[(size_t)node] = keptOfFace(l);
            } else {
                nodeKept[(size_t)node] = (int32_t)keptHere.size();
                keptHere.push_back({(uint32_t)(base + l), f.height.block[l]});
            }
        }
        // Each slab arc with the face samples on it, highest first, is a chain of kept samples.
        const long arcs = f.nSuperArcs;
        std::vector<std::vector<int32_t>> facesOn((size_t)arcs);
        std::vector<long> ownSamples((size_t)arcs, 0);
        std::vector<Height> highest((size_t)arcs), lowest((size_t)arcs);
        const int* arcOfSample = f.recordedSampleArcs.data();
        for (long l = 0; l < mine.Count(); l++) {
            const int a = arcOfSample[l];
            if (a < 0) continue;
            if (onFace(l)) {
                facesOn[(size_t)a].push_back(keptOfFace(l));
                continue;
            }
            const Height h{f.height.block[l], (uint32_t)(base + l)};
            if (ownSamples[(size_t)a]++ == 0) highest[(size_t)a] = lowest[(size_t)a] = h;
            if (h > highest[(size_t)a]) highest[(size_t)a] = h;
            if (lowest[(size_t)a] > h) lowest[(size_t)a] = h;
        }
        askOfArc.assign((size_t)arcs, -1);
        for (long a = 0; a < arcs; a++) {
            std::vector<int32_t>& chain = facesOn[(size_t)a];
            const long top = f.superarcs[a].topID, bottom = f.superarcs[a].bottomID;
            std::sort(chain.begin(), chain.end(), [&](int32_t p, int32_t q) {
                return Height{keptHere[(size_t)p].value, keptHere[(size_t)p].offset} >
                       Height{keptHere[(size_t)q].value, keptHere[(size_t)q].offset};
            });
            int32_t previous = nodeKept[(size_t)f.superarcs[a].topID];
            for (int32_t k : chain) {
                edgesHere.push_back({previous, k});
                previous = k;
            }
            edgesHere.push_back({previous, nodeKept[(size_t)bottom]});
            if (ownSamples[(size_t)a] > 0) {
                // The whole volume's path from the arc's top to its bottom runs through its chain
                // in order: the chain samples nearest its own samples' span bound the part asked.
                auto heightOf = [&](int32_t k) {
                    return Height{keptHere[(size_t)k].value, keptHere[(size_t)k].offset};
                };
                int32_t from = nodeKept[(size_t)top], to = nodeKept[(size_t)bottom];
                for (int32_t k : chain) {
                    if (heightOf(k) > highest[(size_t)a]) from = k;
                    if (lowest[(size_t)a] > heightOf(k)) {
                        to = k;
                        break;
                    }
                }
                askOfArc[(size_t)a] = (int32_t)asked.size();
                asked.push_back({from, to, highest[(size_t)a], lowest[(size_t)a]});
            }
        }
    }

    // Of the slab's construction only its samples' arcs are needed from here on.
    std::vector<int> sampleArcs;
    if (local != nullptr) sampleArcs = std::move(local->recordedSampleArcs);
    local.reset();

    // Rank 0: the kept set's trees, its merges and the paths asked for.
    std::vector<long> keptFirst, edgeFirst, askFirst;
    std::vector<KeptSample> allKept = GatherAll(keptHere, keptFirst);
    std::vector<std::pair<int32_t, int32_t>> allEdges = GatherAll(edgesHere, edgeFirst);
    std::vector<std::pair<int32_t, int32_t>> askedEnds;
    askedEnds.reserve(asked.size());
    for (const Question& q : asked) askedEnds.push_back({q.top, q.bottom});
    std::vector<std::pair<int32_t, int32_t>> allAsked = GatherAll(askedEnds, askFirst);
    askedEnds = {};
    double slowestSlab = 0.0, sampleSum = 0.0;
    float minHeight = 0.0f, maxHeight = 0.0f;
    MPI_Reduce(&slabSeconds, &slowestSlab, 1, MPI_DOUBLE, MPI_MAX, 0, MPI_COMM_WORLD);
    MPI_Reduce(&slabSum, &sampleSum, 1, MPI_DOUBLE, MPI_SUM, 0, MPI_COMM_WORLD);
    MPI_Reduce(&slabMin, &minHeight, 1, MPI_FLOAT, MPI_MIN, 0, MPI_COMM_WORLD);
    MPI_Reduce(&slabMax, &maxHeight, 1, MPI_FLOAT, MPI_MAX, 0, MPI_COMM_WORLD);
    const double keptStarted = Seconds();
    KeptTrees trees;
    std::vector<int32_t> remap;
    if (rank == 0) {
        // A slab's ghost slice is the next slab's first slice: its entries are that slab's, so
        // each shared sample is one kept sample. Entries of rank r at place i of its list become
        // kept sample remap[keptFirst[r] + i].
        remap.assign(allKept.size(), -1);
        std::vector<int> following((size_t)ranks, -1);
        for (int r = ranks - 1, next = -1; r >= 0; r--) {
            following[(size_t)r] = next;
            if (slabs[(size_t)r].Slices() > 0) next = r;
        }
        auto ghostStart = [&](int r) { return slabs[(size_t)r].low ? sliceSamples : 0L; };
        auto isGhost = [&](int r, long i) {
            return slabs[(size_t)r].high && i >= ghostStart(r) && i < ghostStart(r) + sliceSamples;
        };
        trees.kept.reserve(allKept.size());
        for (int r = 0; r < ranks; r++)
            for (long i = 0; i < keptFirst[(size_t)r + 1] - keptFirst[(size_t)r]; i++) {
                if (isGhost(r, i)) continue;
                const KeptSample& k = allKept[(size_t)(keptFirst[(size_t)r] + i)];
                remap[(size_t)(keptFirst[(size_t)r] + i)] = (int32_t)trees.kept.size();
                trees.kept.push_back({k.value, k.offset});
            }
        for (int r = 0; r < ranks; r++)
            if (slabs[(size_t)r].high)
                for (long i = 0; i < sliceSamples; i++)
                    remap[(size_t)(keptFirst[(size_t)r] + ghostStart(r) + i)] =
                        remap[(size_t)(keptFirst[(size_t)following[(size_t)r]] + i)];
        allKept = std::vector<KeptSample>();
        for (int r = 0; r < ranks; r++)
            for (long e = edgeFirst[(size_t)r]; e < edgeFirst[(size_t)r + 1]; e++) {
                auto& edge = allEdges[(size_t)e];
                edge.first = remap[(size_t)(edge.first + keptFirst[(size_t)r])];
                edge.second = remap[(size_t)(edge.second + keptFirst[(size_t)r])];
            }
        failure = BuildKeptTrees(trees, std::move(allEdges));
        allEdges = {};
        if (!failure.empty()) failure = FormatText(kMsgTreesInconsistent, failure.c_str());
    }
    if (!AllRanksOk(args, Line(failure.c_str()))) return nullptr;
    long nArcs = (long)trees.cuts.size();
    MPI_Bcast(&nArcs, 1, MPI_LONG, 0, MPI_COMM_WORLD);
    // Rank 0 resolves where each question's path starts and ends in the listing's tree and
    // sends every rank the tree's nodes and its own questions' ends; each rank walks its paths.
    std::vector<WalkNode> walkNodes;
    std::vector<PathEnds> allEnds;
    if (rank == 0) {
        walkNodes.reserve(trees.nodeKept.size());
        for (size_t n = 0; n < trees.nodeKept.size(); n++)
            walkNodes.push_back(
                {trees.kept[(size_t)trees.nodeKept[n]], trees.up[n], trees.upArc[n], trees.depth[n]});
        allEnds.reserve(allAsked.size());
        for (int r = 0; r < ranks; r++)
            for (long q = askFirst[(size_t)r]; q < askFirst[(size_t)r + 1]; q++)
                allEnds.push_back(EndsOf(trees,
                                         remap[(size_t)(allAsked[(size_t)q].first + keptFirst[(size_t)r])],
                                         remap[(size_t)(allAsked[(size_t)q].second + keptFirst[(size_t)r])]));
        remap = {};
        allAsked = {};
        trees.up = trees.upArc = trees.depth = {};
    }
    BroadcastAll(walkNodes);
    std::vector<PathEnds> myEnds =
        ScatterRanges(allEnds, askFirst, std::vector<long>(askFirst.begin() + 1, askFirst.end()));
    allEnds = {};
    // Each path goes only from the last node above the highest sample asked about to the first
    // below the lowest: its length, then its nodes.
    std::vector<PathNode> myAnswers, walk;
    for (size_t q = 0; q < asked.size() && failure.empty(); q++) {
        const Question& question = asked[q];
        const KeptSample& a = keptHere[(size_t)question.top];
        const KeptSample& b = keptHere[(size_t)question.bottom];
        walk.clear();
        if (!PathBetween(walkNodes, myEnds[q], Height{a.value, a.offset}, Height{b.value, b.offset},
                         question.highest, question.lowest, walk)) {
            failure = FormatText(kMsgTreesInconsistent, "a slab arc's ends are joined by no descending path");
            break;
        }
        auto height = [&](size_t i) { return Height{walk[i].value, walk[i].offset}; };
        size_t first = 0, last = walk.size() - 1;
        while (first + 1 < walk.size() && height(first + 1) > question.highest) first++;
        while (last > 0 && question.lowest > height(last - 1)) last--;
        myAnswers.push_back(PathNode{(uint32_t)(last - first + 1), 0.0f, 0});
        myAnswers.insert(myAnswers.end(), walk.begin() + (long)first, walk.begin() + (long)last + 1);
        myAnswers.back().arcBelow = -1;
    }
    walkNodes = {};
    myEnds = {};
    if (!AllRanksOk(args, Line(failure.c_str()))) return nullptr;
    const double keptSeconds = Seconds() - keptStarted;

    // Every sample of the slab that is not kept goes to the arc of its path that spans it.
    const double countsStarted = Seconds();
    std::vector<long long> counts((size_t)nArcs, 0);
    std::vector<double> sums((size_t)nArcs, 0.0);
    if (!sampleArcs.empty()) {
        std::vector<long> pathAt(asked.size());
        for (size_t q = 0, at = 0; q < asked.size(); q++) {
            pathAt[q] = (long)at;
            at += 1 + myAnswers[at].offset;
        }
        for (long l = 0; l < slab.Slices() * sliceSamples; l++) {
            const int a = sampleArcs[(size_t)l];
            if (a < 0 || onFace(l)) continue;
            const PathNode* path = myAnswers.data() + pathAt[(size_t)askOfArc[(size_t)a]];
            const long length = path->offset;
            path++;
            const Height s{SampleOf(mine, l), (uint32_t)(base + l)};
            // The last node above the sample: the path descends.
            long low = 0, high = length - 1;  // path[low] above s, path[high] below
            while (high - low > 1) {
                const long mid = (low + high) / 2;
                if (Height{path[mid].value, path[mid].offset} > s)
                    low = mid;
                else
                    high = mid;
            }
            const int32_t arc = path[low].arcBelow;
            counts[(size_t)arc]++;
            sums[(size_t)arc] += (double)s.value;
        }
    }
    sampleArcs = {};
    mine = Volume();
    std::vector<long long> allCounts(rank == 0 ? (size_t)nArcs : 0);
    std::vector<double> allSums(rank == 0 ? (size_t)nArcs : 0);
    MPI_Reduce(counts.data(), allCounts.data(), (int)nArcs, MPI_LONG_LONG, MPI_SUM, 0, MPI_COMM_WORLD);
    MPI_Reduce(sums.data(), allSums.data(), (int)nArcs, MPI_DOUBLE, MPI_SUM, 0, MPI_COMM_WORLD);
    const double countsSeconds = Seconds() - countsStarted;

    // Rank 0: the tree of the whole volume from the merge's cuts.
    std::unique_ptr<HeightField> field;
    if (rank == 0) {
        TreeFromCuts tree;
        std::copy(shape.dims, shape.dims + 3, tree.dims);
        std::copy(shape.spacing, shape.spacing + 3, tree.spacing);
        for (int32_t k : trees.nodeKept) {
            tree.nodeOffsets.push_back(trees.kept[(size_t)k].offset);
            tree.nodeValues.push_back(trees.kept[(size_t)k].value);
        }
        // Kept samples that are no node lie on the arc of their run.
        for (size_t k = 0; k < trees.kept.size(); k++)
            if (trees.nodeOf[k] < 0) {
                allCounts[(size_t)trees.arcOf[k]]++;
                allSums[(size_t)trees.arcOf[k]] += (double)trees.kept[k].value;
            }
        long long placed = (long long)trees.nodeKept.size();
        for (long a = 0; a < nArcs; a++) {
            tree.samplesOn.push_back((int32_t)allCounts[(size_t)a]);
            tree.sumOn.push_back(allSums[(size_t)a]);
            placed += allCounts[(size_t)a];
        }
        tree.cuts = trees.cuts;
        tree.sampleSum = sampleSum;
        tree.minHeight = minHeight;
        tree.maxHeight = maxHeight;
        tree.sampleSize = shape.mode == kReadOwnSlab ? shape.sampleBytes : 0;
        tree.formatName = formatName;
        tree.sampleTypeName = SampleTypeName(type);
        log.Printf(kMsgSlabs, ranks, (long)trees.kept.size(), X * sliceSamples,
                   100.0 * (double)trees.kept.size() / (double)(X * sliceSamples),
                   (long)(askFirst.empty() ? 0 : askFirst.back()));
        log.Printf(kMsgJoinNodes, trees.joinNodes);
        log.Printf(kMsgSplitNodes, trees.splitNodes);
        log.Printf(kMsgSlabTook, slowestSlab);
        log.Printf(kMsgKeptTook, keptSeconds);
        log.Printf(kMsgCountsTook, countsSeconds);
        trees = KeptTrees();
        if (placed != X * sliceSamples) {
            failure = Line(
                FormatText(kMsgTreesInconsistent, "the arcs' samples do not add up to the volume's").c_str());
        } else {
            field = Built(tree, log, failure);
        }
    }
    if (!AllRanksOk(args, failure)) return nullptr;
    ok = true;
    return field;
}
