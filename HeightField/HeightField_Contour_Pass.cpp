// Contours on every core: a shared flood for one large contour, and a pass over the whole grid
// for a whole level set (ContourPass.h). Both find their pieces first and make the triangles after,
// in grid order, each thread on its own share of the pieces; a vertex is placed from the same
// samples by the same arithmetic as in the tracer, so it is the same to the last bit whoever
// places it.
#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "CellGeometry.h"
#include "ContourPass.h"
#include "CubeCaseTables.h"
#include "HeightField.h"
#include "Parts.h"

// Measured on the 15-core machine (bench/compare.sh, part pass; docs/performance.md, "The pass in
// flying-edges style"), on one thread pinned: the pass 80-100 ns per crossed cell on the smooth
// volumes and the MRI template (noise128 120-190, more with many contours), its scan of the
// cells not crossed a fraction of a nanosecond each; tracing 85-90 ns per crossed cell on the
// smooth volumes, 85-135 on the MRI template, 120-145 on noise128; with 161,667 contours
// (noise128 p75) the pass about 0.9 us more per contour than with 4,628 (its counts per slab and
// its meshes' blocks). On all 15 cores of a machine loaded by other work the pass ran 2.1-4.5x
// faster than on one; its threads are started once per pass (about 30 us each); tracing a level
// set is no faster on several threads than on one where one contour holds most of it. The switch:
// on one thread from about 3% of the cells crossed (below it the pass took 0.96-1.16x of tracing
// on the smooth volumes, 1.2x on the MRI's 2.3%), and not where the contours are about one per
// ten crossed cells (noise128 p75); on 15 threads from about 0.15%.
const ContourPassModel kContourPassModel = {
    /* scanPerCell */ 0.3,
    /* passPerCrossed */ 90.0,
    /* passEfficiency */ 0.2,
    /* passPerThread */ 40000.0,
    /* passPerContour */ 900.0,
    /* tracePerCrossed */ 100.0,
    /* traceSpeedUp */ 1.0,
    /* minimumCells */ 1l << 18,
};

using namespace cell_geometry;

namespace {

// Keys of surface pieces: the cell's offset (its lower corner) times 4 plus the piece, so that
// sorting them sorts the pieces in grid order.
static_assert(kMaxArrayElements * 4 < (1l << 32), "piece keys are 32-bit");
// Bits of a visitFlags word the shared flood uses; the tracer's marks keep bits 0..3.
constexpr int kSharedShift = 8;                               // a bit per piece
constexpr unsigned long kSharedMarks = 15ul << kSharedShift;  // bits 8..11

// Per piece of each case: its distinct edges in the order its triangles first use them, and per
// triangle vertex that edge and its direction (2 * edge + fromUpper), as the tracer places and
// sends them.
struct PieceEdges {
    uint8_t nEdges, nUses;
    uint8_t cubeEdge[kCubeEdges];
    uint8_t use[3 * kMaxTriangles];
};
const struct PieceEdgeTables {
    PieceEdges piece[kCubeCases][kMaxSurfaces];
    PieceEdgeTables() : piece{} {
        for (int c = 0; c < kCubeCases; ++c)
            for (int p = 0; p < kMaxSurfaces; ++p) {
                PieceEdges& t = piece[c][p];
                t.nUses = (uint8_t)NumberPieceEdges(c, p, t.cubeEdge, t.use, t.nEdges);
            }
    }
} kPieceEdges;

// A grid edge's vertex in both directions of interpolation (0: from its lower end).
struct EdgeVertex {
    float position[2][3];
    float normal[2][3];
};

// Open-addressing map from a grid edge (3 * lower + axis, plus one) to its vertex's index;
// linear probing, at most half full. One per thread, never shared.
class EdgeIndex {
  public:
    EdgeIndex() { Rehash(1024); }
    // The slot of `key`: its value when found (true), or where to store it (false).
    bool Find(uint32_t key, uint32_t*& value) {
        if (2 * (used + 1) > keys.size()) Rehash(2 * keys.size());
        for (size_t i = Home(key);; i = (i + 1) & mask) {
            if (keys[i] == key) {
                value = &values[i];
                return true;
            }
            if (keys[i] == 0) {
                keys[i] = key;
                ++used;
                value = &values[i];
                return false;
            }
        }
    }

  private:
    std::vector<uint32_t> keys, values;
    size_t used = 0, mask = 0;
    int shift = 0;
    size_t Home(uint32_t key) const { return (size_t)((uint32_t)(key * 2654435769u) >> shift); }
    void Rehash(size_t size) {
        std::vector<uint32_t> oldKeys(size, 0), oldValues(size, 0);
        oldKeys.swap(keys);
        oldValues.swap(values);
        mask = size - 1;
        shift = 32 - __builtin_ctzl(size);
        used = 0;
        for (size_t j = 0; j < oldKeys.size(); ++j)
            if (oldKeys[j] != 0) {
                uint32_t* value = nullptr;
                Find(oldKeys[j], value);
                *value = oldValues[j];
            }
    }
};

// The vertex indices (plus one; 0: none) of the grid edges that start in two neighbouring x
// slices of samples, by place in the slice and axis. The cells come in grid order, so the edges a
// cell at x uses start in slices x and x + 1, and each is looked up in an array, not a table. The
// entries set are noted, so that moving on clears only those. Where two slices would take more
// than contourPassWindowBytes the edges go to a table instead (EdgeIndex).
class EdgeWindow {
  public:
    explicit EdgeWindow(long slice) : plane(slice) {}
    bool Fits() const { return 2 * 3 * (size_t)plane * sizeof(uint32_t) <= contourPassWindowBytes; }
    // Makes slices x and x + 1 the two at hand.
    void MoveTo(long x) {
        if (x == first) return;
        if (slots[0].empty()) {
            slots[0].assign(3 * (size_t)plane, 0);
            slots[1].assign(3 * (size_t)plane, 0);
        }
        Clear(0);
        if (x == first + 1) {
            slots[0].swap(slots[1]);
            touched[0].swap(touched[1]);
        } else {
            Clear(1);
        }
        first = x;
    }
    // The entry of the edge starting at `inPlane` in slice lowerX (x or x + 1) along `axis`.
    uint32_t& At(long lowerX, long inPlane, int axis) {
        const int s = (int)(lowerX - first);
        const size_t i = 3 * (size_t)inPlane + (size_t)axis;
        uint32_t& entry = slots[s][i];
        if (entry == 0) touched[s].push_back((uint32_t)i);
        return entry;
    }

  private:
    const long plane;
    long first = -2;
    std::vector<uint32_t> slots[2], touched[2];
    void Clear(int s) {
        for (uint32_t i : touched[s]) slots[s][i] = 0;
        touched[s].clear();
    }
};

// The vertex of grid edge `grid` of the cell (x, y, z) whose lower corner `lower` is, interpolated
// from the edge's lower end (direction 0) or its upper end (1), with its normal, as the tracer's
// cached placement makes it: the central differences inline inside the grid, the field's own at
// its boundary. `values` are the cell's corner values.
inline void PlaceEdge(HeightField& field, float isovalue, long x, long y, long z, const GridEdge& grid,
                      long lower, const float* values, int direction, float position[3], float normal[3]) {
    const int L = grid.lower, U = grid.upper;
    const long pL[3] = {x + mcFollowVertexCoords[L][0], y + mcFollowVertexCoords[L][1],
                        z + mcFollowVertexCoords[L][2]};
    const long pU[3] = {x + mcFollowVertexCoords[U][0], y + mcFollowVertexCoords[U][1],
                        z + mcFollowVertexCoords[U][2]};
    float gL[3], gU[3];
    const long row = field.height.rowSize, slice = field.height.sliceSize;
    if (pL[0] > 0 && pL[1] > 0 && pL[2] > 0 && pU[0] < field.xDim - 1 && pU[1] < field.yDim - 1 &&
        pU[2] < field.zDim - 1) {
        const float* f = field.height.block + lower;
        const float* g = f + (grid.axis == 0 ? slice : grid.axis == 1 ? row : 1);
        gL[0] = f[slice] - f[-slice];
        gL[1] = f[row] - f[-row];
        gL[2] = f[1] - f[-1];
        gU[0] = g[slice] - g[-slice];
        gU[1] = g[row] - g[-row];
        gU[2] = g[1] - g[-1];
    } else {
        field.CentralDifferenceNormal(pL[0], pL[1], pL[2], gL);
        field.CentralDifferenceNormal(pU[0], pU[1], pU[2], gU);
    }
    if (direction == 0)
        PlaceVertex(pL, pU, values[L], values[U], gL, gU, isovalue, position, normal);
    else
        PlaceVertex(pU, pL, values[U], values[L], gU, gL, isovalue, position, normal);
}

// The triangles of pieces made on one thread, kept until they are delivered: per piece the
// vertex and direction of each triangle vertex, and a tag (the contour it is for); per vertex its
// grid edge and both placements.
class PieceTriangles {
  public:
    struct Use {
        uint32_t vertex, direction;
    };
    PieceTriangles(HeightField& field, float isovalue)
        : field(field),
          isovalue(isovalue),
          corners(field.height.rowSize, field.height.sliceSize),
          window(field.height.sliceSize),
          windowed(window.Fits()) {}

    size_t PieceCount() const { return tags.size(); }
    int32_t Tag(size_t piece) const { return tags[piece]; }
    size_t VertexCount() const { return vertices.size(); }
    const EdgeVertex& Vertex(uint32_t v) const { return vertices[v]; }
    long Edge(uint32_t v) const { return edges[v]; }
    const Use* UsesBegin(size_t piece) const { return uses.data() + (piece == 0 ? 0 : ends[piece - 1]); }
    const Use* UsesEnd(size_t piece) const { return uses.data() + ends[piece]; }

    // Makes piece `piece` of the cell (x, y, z) at `offset` (case `cubeCase`, corner values
    // `values`). Cells come in grid order.
    void Make(long x, long y, long z, long offset, int cubeCase, int piece, const float* values,
              int32_t tag) {
        const PieceEdges& plan = kPieceEdges.piece[cubeCase][piece];
        const long slice = field.height.sliceSize;
        if (windowed) window.MoveTo(x);
        uint32_t vertex[kCubeEdges];
        for (int u = 0; u < plan.nEdges; ++u) {
            const GridEdge& grid = kGridEdges[plan.cubeEdge[u]];
            const long lower = offset + corners.offset[grid.lower];
            const long edge = 3 * lower + grid.axis;
            uint32_t* index = nullptr;
            bool found;
            if (windowed) {
                const long lowerX = x + mcFollowVertexCoords[grid.lower][0];
                index = &window.At(lowerX, lower - lowerX * slice, grid.axis);
                found = *index != 0;
            } else {
                found = edgeIndex.Find((uint32_t)(edge + 1), index);
            }
            if (!found) {
                *index = Place(x, y, z, grid, lower, values) + 1;
                edges.push_back(edge);
            }
            vertex[u] = *index - 1;
        }
        for (int k = 0; k < plan.nUses; ++k)
            uses.push_back({vertex[plan.use[k] >> 1], (uint32_t)(plan.use[k] & 1)});
        ends.push_back((uint32_t)uses.size());
        tags.push_back(tag);
    }

    // Sends piece `piece` to the sink, as the tracer sends a piece: one call.
    void Send(size_t piece, TriangleSink* sink) const {
        long ids[3 * kMaxTriangles];
        const float* normals[3 * kMaxTriangles];
        const float* positions[3 * kMaxTriangles];
        int count = 0;
        for (const Use* use = UsesBegin(piece); use != UsesEnd(piece); ++use, ++count) {
            ids[count] = edges[use->vertex];
            normals[count] = vertices[use->vertex].normal[use->direction];
            positions[count] = vertices[use->vertex].position[use->direction];
        }
        if (count > 0) sink->Vertices(count, ids, normals, positions);
    }

  private:
    HeightField& field;
    const float isovalue;
    const CellCorners corners;
    EdgeWindow window;
    const bool windowed;
    EdgeIndex edgeIndex;  // where the window does not fit
    std::vector<EdgeVertex> vertices;
    std::vector<long> edges;  // per vertex, its grid edge as the tracer names it
    std::vector<Use> uses;
    std::vector<uint32_t> ends;  // per piece, the end of its uses
    std::vector<int32_t> tags;

    // Places the edge's vertex both ways, as the tracer's cached placement does.
    uint32_t Place(long x, long y, long z, const GridEdge& grid, long lower, const float* values) {
        vertices.emplace_back();
        EdgeVertex& placed = vertices.back();
        PlaceEdge(field, isovalue, x, y, z, grid, lower, values, 0, placed.position[0], placed.normal[0]);
        if (grid.axis != 0)  // x edges are only ever sent from their lower end
            PlaceEdge(field, isovalue, x, y, z, grid, lower, values, 1, placed.position[1], placed.normal[1]);
        return (uint32_t)(vertices.size() - 1);
    }
};

// Threads kept for the steps of one pass (or one shared flood's making): started once, each step
// handed to them by a new epoch in `state`, its parts taken from the part counter in the same
// word, so that a thread that wakes late finds the step it woke for over and takes nothing of the
// next by mistake (the step's description is written in an epoch of its own in which no part can
// be taken). A thread with nothing to take spins a little (the next step of a pass follows
// within microseconds) and then sleeps until the next step. The caller takes parts too; where no thread
// can be had, it runs every part itself. Run rethrows the first exception a part threw, once
// every part is done.
class Workers {
  public:
    explicit Workers(int threads) {
        try {
            for (int t = 1; t < threads; ++t) helpers.emplace_back([this] { Serve(); });
        } catch (const std::system_error&) {
            // No more threads: those started and the caller share the parts.
        }
    }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;
    ~Workers() {
        stopping.store(true, std::memory_order_release);
        state.fetch_add(kEpoch, std::memory_order_acq_rel);
        WakeAll();
        for (std::thread& helper : helpers) helper.join();
    }
    int Threads() const { return 1 + (int)helpers.size(); }

    // Runs body(part) for part 0 .. parts-1 on the kept threads and the caller's.
    template <class Body>
    void Run(int parts, Body body) {
        if (parts <= 0) return;
        failure = nullptr;
        completed.store(0, std::memory_order_relaxed);
        // First an epoch of its own in which no part can be taken, then the step's description,
        // then the step's epoch with its first part: a thread that read the last step's word and
        // then this step's description cannot take a part with that old word (its exchange
        // fails), so that no part runs twice.
        const uint64_t closed = (state.load(std::memory_order_relaxed) & ~kPartMask) + kEpoch;
        state.store(closed | kPartMask, std::memory_order_relaxed);
        call.store(&Call<Body>, std::memory_order_release);
        context.store(&body, std::memory_order_release);
        count.store((uint32_t)parts, std::memory_order_release);
        const uint64_t epoch = closed + kEpoch;
        state.store(epoch, std::memory_order_release);
        if (!helpers.empty()) WakeAll();
        while (TakeAndRun(epoch)) {
        }
        auto over = [&] { return completed.load(std::memory_order_acquire) >= (uint32_t)parts; };
        for (int spin = 0; !over() && spin < kSpins; ++spin) _mm_pause();
        if (!over()) {
            std::unique_lock<std::mutex> hold(sleepLock);
            doneSignal.wait(hold, over);
        }
        if (failure) std::rethrow_exception(failure);
    }

  private:
    static constexpr uint64_t kEpoch = 1ull << 32, kPartMask = kEpoch - 1;
    static constexpr int kSpins = 4000;  // about 0.1 ms of pause
    std::vector<std::thread> helpers;
    std::atomic<uint64_t> state{0};  // the step's epoch (high half) and its next part (low half)
    std::atomic<void (*)(void*, int)> call{nullptr};
    std::atomic<void*> context{nullptr};
    std::atomic<uint32_t> count{0};  // the step's parts
    std::atomic<uint32_t> completed{0};
    std::atomic<bool> stopping{false};
    std::mutex failureLock;
    std::exception_ptr failure;
    // Where threads sleep once their spin is over: for a new step (wake) or, the caller, for the
    // last part of its step (doneSignal). Each signal is sent under the lock, after the state
    // that ends the wait is stored, so that none is lost.
    std::mutex sleepLock;
    std::condition_variable wake, doneSignal;

    void WakeAll() {
        std::lock_guard<std::mutex> hold(sleepLock);
        wake.notify_all();
    }

    template <class Body>
    static void Call(void* body, int part) {
        (*static_cast<Body*>(body))(part);
    }

    // Takes the next part of the step of `epoch` and runs it; false when that step has no part
    // left (or is over).
    bool TakeAndRun(uint64_t epoch) {
        uint64_t now = state.load(std::memory_order_acquire);
        for (;;) {
            if ((now & ~kPartMask) != (epoch & ~kPartMask)) return false;
            // Read before the part is taken: should they be a later step's, the caller closed
            // this word's epoch before writing them, and the exchange below fails.
            void (*const function)(void*, int) = call.load(std::memory_order_acquire);
            void* const body = context.load(std::memory_order_acquire);
            const uint32_t parts = count.load(std::memory_order_acquire);
            const uint32_t part = (uint32_t)(now & kPartMask);
            if (part >= parts) return false;
            if (!state.compare_exchange_weak(now, now + 1, std::memory_order_acq_rel,
                                             std::memory_order_acquire))
                continue;
            try {
                function(body, (int)part);
            } catch (...) {
                std::lock_guard<std::mutex> hold(failureLock);
                if (!failure) failure = std::current_exception();
            }
            if (completed.fetch_add(1, std::memory_order_acq_rel) + 1 == parts) {
                std::lock_guard<std::mutex> hold(sleepLock);
                doneSignal.notify_all();
            }
            return true;
        }
    }

    void Serve() {
        uint64_t seen = 0;
        for (;;) {
            auto fresh = [&] {
                return (state.load(std::memory_order_acquire) & ~kPartMask) != (seen & ~kPartMask);
            };
            for (int spin = 0; !fresh() && spin < kSpins; ++spin) _mm_pause();
            if (!fresh()) {
                std::unique_lock<std::mutex> hold(sleepLock);
                wake.wait(hold, fresh);
            }
            const uint64_t now = state.load(std::memory_order_acquire);
            if (stopping.load(std::memory_order_acquire)) return;
            seen = now;
            while (TakeAndRun(now)) {
            }
        }
    }
};

// Pieces made in parts of consecutive x slices of cells: part s holds the pieces of the cells with
// xBegin[s] <= x < xBegin[s + 1], in grid order, each on the thread that made them.
struct MadeParts {
    std::vector<PieceTriangles> made;
    std::vector<long> xBegin;  // per part, then one past the last part's slices
};

// Each of the n contours' meshes (those with owner[t] == t) in blocks of exactly its size,
// vertexTotal[t] vertices and cornerTotal[t] corners, made on `parts` parts of the workers: a level
// set can hold a hundred thousand small contours.
void SizeMeshesExactly(Workers& workers, int parts, size_t n, const std::vector<int32_t>& owner,
                       const std::vector<uint32_t>& vertexTotal, const std::vector<uint32_t>& cornerTotal,
                       const ContourOutputs& out) {
    std::atomic<size_t> next{0};
    workers.Run(parts, [&](int) {
        for (size_t t; (t = next.fetch_add(1)) < n;) {
            if (owner[t] != (int32_t)t) continue;
            SurfaceMesh& mesh = out.meshes[t];
            mesh.positions.ResizeExactly(3 * (size_t)vertexTotal[t]);
            mesh.normals.ResizeExactly(3 * (size_t)vertexTotal[t]);
            mesh.triangles.ResizeExactly(cornerTotal[t]);
        }
    });
}

// A contour that is another's piece of the level set (owner[i] != i) gets a copy of its mesh.
void CopySharedMeshes(const std::vector<int32_t>& owner, const ContourOutputs& out) {
    for (size_t i = 0; i < owner.size(); ++i) {
        if (owner[i] < 0 || owner[i] == (int32_t)i) continue;
        const SurfaceMesh& from = out.meshes[(size_t)owner[i]];
        SurfaceMesh& mesh = out.meshes[i];
        mesh.positions.AssignExactly(from.positions);
        mesh.normals.AssignExactly(from.normals);
        mesh.triangles.AssignExactly(from.triangles);
    }
}

// Hands contour i (0 .. n-1) the pieces tagged owner[i] (nothing when owner[i] < 0), part after
// part: to sinks[i] piece by piece (between the caller's BeginTriangles and EndTriangles), or as
// meshes[i], welded by grid edge in that order (each vertex with the placement of its first use,
// as a weld of the sink's stream keeps it). Parts run on threads of their own; a sink is called
// from one thread at a time.
void Deliver(Workers& workers, HeightField& field, MadeParts& parts, size_t n,
             const std::vector<int32_t>& owner, const ContourOutputs& out) {
    const int count = (int)parts.made.size();
    // Per part, its pieces by tag, in grid order within a tag.
    std::vector<std::vector<uint32_t>> firstOfTag((size_t)count), byTag((size_t)count);
    workers.Run(count, [&](int s) {
        const PieceTriangles& part = parts.made[(size_t)s];
        std::vector<uint32_t>& first = firstOfTag[(size_t)s];
        first.assign(n + 1, 0);
        for (size_t piece = 0; piece < part.PieceCount(); ++piece) ++first[(size_t)part.Tag(piece) + 1];
        for (size_t i = 0; i < n; ++i) first[i + 1] += first[i];
        std::vector<uint32_t> next(first.begin(), first.end() - 1);
        std::vector<uint32_t>& order = byTag[(size_t)s];
        order.resize(part.PieceCount());
        for (size_t piece = 0; piece < part.PieceCount(); ++piece)
            order[next[(size_t)part.Tag(piece)]++] = (uint32_t)piece;
    });
    if (out.meshes == nullptr) {
        // Sinks are sent to from several threads only when no sink serves two contours.
        std::vector<TriangleSink*> distinct(out.sinks, out.sinks + n);
        std::sort(distinct.begin(), distinct.end());
        const bool shareable = std::adjacent_find(distinct.begin(), distinct.end()) == distinct.end();
        std::atomic<size_t> next{0};
        workers.Run(shareable ? std::min(count, (int)std::max<size_t>(n, 1)) : 1, [&](int) {
            for (size_t i; (i = next.fetch_add(1)) < n;) {
                if (owner[i] < 0) continue;
                const size_t t = (size_t)owner[i];
                for (int s = 0; s < count; ++s)
                    for (uint32_t k = firstOfTag[(size_t)s][t]; k < firstOfTag[(size_t)s][t + 1]; ++k)
                        parts.made[(size_t)s].Send(byTag[(size_t)s][k], out.sinks[i]);
            }
        });
        return;
    }
    const long slice = field.height.sliceSize;
    auto planeOf = [slice](long edge) { return edge % 3 == 0 ? -1 : edge / 3 / slice; };  // -1: an x edge
    // A vertex on the plane between two parts is made by both; the later part's copy stands for
    // the earlier's, which its first use placed. Per part: the edges on its upper plane.
    std::vector<std::vector<std::pair<long, uint32_t>>> upper((size_t)count);
    workers.Run(count, [&](int s) {
        const PieceTriangles& part = parts.made[(size_t)s];
        for (uint32_t v = 0; v < part.VertexCount(); ++v)
            if (planeOf(part.Edge(v)) == parts.xBegin[(size_t)s + 1])
                upper[(size_t)s].emplace_back(part.Edge(v), v);
        std::sort(upper[(size_t)s].begin(), upper[(size_t)s].end());
    });
    constexpr uint32_t kNone = UINT32_MAX;
    struct Numbered {
        std::vector<uint32_t> index, alias;       // per vertex: its number in its contour's part, or the
                                                  // earlier part's vertex it stands for
        std::vector<uint8_t> direction;           // of its first use
        std::vector<uint32_t> vertices, corners;  // per tag, in this part
    };
    std::vector<Numbered> numbered((size_t)count);
    workers.Run(count, [&](int s) {
        const PieceTriangles& part = parts.made[(size_t)s];
        Numbered& at = numbered[(size_t)s];
        at.index.assign(part.VertexCount(), kNone);
        at.alias.assign(part.VertexCount(), kNone);
        at.direction.assign(part.VertexCount(), 0);
        at.vertices.assign(n, 0);
        at.corners.assign(n, 0);
        if (s > 0) {
            const std::vector<std::pair<long, uint32_t>>& below = upper[(size_t)s - 1];
            for (uint32_t v = 0; v < part.VertexCount(); ++v) {
                if (planeOf(part.Edge(v)) != parts.xBegin[(size_t)s]) continue;
                auto found = std::lower_bound(below.begin(), below.end(), std::make_pair(part.Edge(v), 0u));
                if (found != below.end() && found->first == part.Edge(v)) at.alias[v] = found->second;
            }
        }
        for (size_t t = 0; t < n; ++t)
            for (uint32_t k = firstOfTag[(size_t)s][t]; k < firstOfTag[(size_t)s][t + 1]; ++k) {
                const uint32_t piece = byTag[(size_t)s][k];
                for (const PieceTriangles::Use* use = part.UsesBegin(piece); use != part.UsesEnd(piece);
                     ++use) {
                    ++at.corners[t];
                    if (at.alias[use->vertex] != kNone || at.index[use->vertex] != kNone) continue;
                    at.index[use->vertex] = at.vertices[t]++;
                    at.direction[use->vertex] = (uint8_t)use->direction;
                }
            }
    });
    // Where each part's share of each mesh begins.
    std::vector<std::vector<uint32_t>> vertexAt((size_t)count, std::vector<uint32_t>(n, 0)),
        cornerAt((size_t)count, std::vector<uint32_t>(n, 0));
    std::vector<uint32_t> vertexTotal(n, 0), cornerTotal(n, 0);
    for (size_t t = 0; t < n; ++t) {
        if (owner[t] != (int32_t)t) continue;
        for (int s = 0; s < count; ++s) {
            vertexAt[(size_t)s][t] = vertexTotal[t];
            cornerAt[(size_t)s][t] = cornerTotal[t];
            vertexTotal[t] += numbered[(size_t)s].vertices[t];
            cornerTotal[t] += numbered[(size_t)s].corners[t];
        }
    }
    SizeMeshesExactly(workers, count, n, owner, vertexTotal, cornerTotal, out);
    // Every part writes its own stretch of each mesh.
    workers.Run(count, [&](int s) {
        const PieceTriangles& part = parts.made[(size_t)s];
        const Numbered& at = numbered[(size_t)s];
        std::vector<uint8_t> written(part.VertexCount(), 0);
        for (size_t t = 0; t < n; ++t) {
            if (firstOfTag[(size_t)s][t] == firstOfTag[(size_t)s][t + 1]) continue;
            SurfaceMesh& mesh = out.meshes[t];
            uint32_t* corner = mesh.triangles.data() + cornerAt[(size_t)s][t];
            for (uint32_t k = firstOfTag[(size_t)s][t]; k < firstOfTag[(size_t)s][t + 1]; ++k) {
                const uint32_t piece = byTag[(size_t)s][k];
                for (const PieceTriangles::Use* use = part.UsesBegin(piece); use != part.UsesEnd(piece);
                     ++use) {
                    const uint32_t v = use->vertex;
                    if (at.alias[v] != kNone) {
                        *corner++ = vertexAt[(size_t)s - 1][t] + numbered[(size_t)s - 1].index[at.alias[v]];
                        continue;
                    }
                    const uint32_t index = vertexAt[(size_t)s][t] + at.index[v];
                    *corner++ = index;
                    if (written[v]) continue;
                    written[v] = 1;
                    const EdgeVertex& placed = part.Vertex(v);
                    std::memcpy(mesh.positions.data() + 3 * (size_t)index, placed.position[at.direction[v]],
                                3 * sizeof(float));
                    std::memcpy(mesh.normals.data() + 3 * (size_t)index, placed.normal[at.direction[v]],
                                3 * sizeof(float));
                }
            }
        }
    });
    CopySharedMeshes(owner, out);
}

// ---- the shared flood ----

// An entry of the flood: a cell's coordinates and the segment the surface enters it by.
// Bit 56 says it came from a neighbour's piece through that segment (not the start).
inline uint64_t PackEntry(long x, long y, long z, int entry, bool fromFlood) {
    return (uint64_t)x | (uint64_t)y << 16 | (uint64_t)z << 32 | (uint64_t)entry << 48 |
           (uint64_t)fromFlood << 56;
}

class SharedFlood {
  public:
    SharedFlood(HeightField& field, float isovalue, int threads, size_t startHelpersAt)
        : field(field),
          isovalue(isovalue),
          threads(threads),
          startHelpersAt(std::max<size_t>(1, startHelpersAt)),
          corners(field.height.rowSize, field.height.sliceSize),
          keys((size_t)threads) {}

    // Floods from the start; every claimed piece's key ends in keys[thread].
    void Run(const HeightField::ContourStart& start) {
        std::vector<uint64_t> front;
        front.push_back(PackEntry(start.x, start.y, start.z, start.entryEdge, false));
        std::vector<std::thread> helpers;
        try {
            Work(0, front, &helpers);
        } catch (...) {
            Fail(std::current_exception());
        }
        for (std::thread& helper : helpers) helper.join();
        if (failure) {
            Unmark();
            std::rethrow_exception(failure);
        }
    }
    std::vector<std::vector<uint32_t>>& Keys() { return keys; }
    // Clears every mark the flood set (after it is done).
    void Unmark() {
        unsigned long* flags = field.visitFlags.block;
        for (const std::vector<uint32_t>& list : keys)
            for (uint32_t key : list) flags[key >> 2] &= ~kSharedMarks;
    }

  private:
    // Entries handed from one thread to another in blocks of this many; a thread shares once it
    // holds twice as many.
    static constexpr size_t kBlock = 256;
    HeightField& field;
    const float isovalue;
    const int threads;
    const size_t startHelpersAt;
    const CellCorners corners;
    std::vector<std::vector<uint32_t>> keys;
    std::mutex lock;
    std::condition_variable wake;
    std::vector<std::vector<uint64_t>> pool;  // blocks of entries waiting for a thread
    int taking = 1;                           // threads that are flooding; the rest wait in Refill
    int idle = 0;
    std::atomic<int> hungry{0};  // threads waiting for a block
    bool done = false;
    std::exception_ptr failure;

    void Fail(std::exception_ptr error) {
        std::lock_guard<std::mutex> hold(lock);
        if (!failure) failure = std::move(error);
        done = true;
        wake.notify_all();
    }

    // Takes a block from the pool into `front`; false when the flood is over (every thread idle
    // with nothing in the pool, or a failure).
    bool Refill(std::vector<uint64_t>& front) {
        std::unique_lock<std::mutex> hold(lock);
        ++idle;
        hungry.fetch_add(1, std::memory_order_relaxed);
        while (pool.empty() && !done) {
            if (idle == taking) {
                done = true;
                wake.notify_all();
                break;
            }
            wake.wait(hold);
        }
        hungry.fetch_sub(1, std::memory_order_relaxed);
        if (done) return false;
        front.swap(pool.back());
        pool.pop_back();
        --idle;
        return true;
    }

    void Share(std::vector<uint64_t>& front) {
        const size_t size = std::min(kBlock, front.size() / 2);
        std::vector<uint64_t> block(front.end() - (long)size, front.end());
        front.resize(front.size() - size);
        std::lock_guard<std::mutex> hold(lock);
        pool.push_back(std::move(block));
        wake.notify_one();
    }

    void StartHelpers(std::vector<std::thread>& helpers) {
        {
            std::lock_guard<std::mutex> hold(lock);
            taking = threads;
        }
        int started = 1;
        try {
            for (; started < threads; ++started)
                helpers.emplace_back([this, started] {
                    try {
                        std::vector<uint64_t> front;
                        Work(started, front, nullptr);
                    } catch (...) {
                        Fail(std::current_exception());
                    }
                });
        } catch (const std::system_error&) {
            // No more threads: those started share the flood.
            std::lock_guard<std::mutex> hold(lock);
            taking = started;
            if (idle == taking) done = true;
            wake.notify_all();
        }
    }

    // One thread's flood: claims pieces of the entries it takes, queues their neighbours.
    void Work(int part, std::vector<uint64_t>& front, std::vector<std::thread>* helpers) {
        unsigned long* const flags = field.visitFlags.block;
        const float* const samples = field.height.block;
        const long row = field.height.rowSize, slice = field.height.sliceSize;
        const long lastX = field.xDim - 2, lastY = field.yDim - 2, lastZ = field.zDim - 2;
        std::vector<uint32_t>& claimed = keys[(size_t)part];
        for (;;) {
            if (front.empty() && !Refill(front)) return;
            const uint64_t entry = front.back();
            front.pop_back();
            const long x = (long)(entry & 0xffff), y = (long)(entry >> 16 & 0xffff),
                       z = (long)(entry >> 32 & 0xffff);
            const int entryEdge = (int)(entry >> 48 & 63);
            const int cameFrom = entry >> 56 ? entryEdge : -1;
            const long base = x * slice + y * row + z;
            float values[kCubeVertices];
            const int cubeCase = corners.Read(samples + base, isovalue, values);
            const int piece = entryEdge2Surface[cubeCase][entryEdge];
            if (piece < 0) continue;
            const unsigned long bit = 1ul << (kSharedShift + piece);
            if (__atomic_load_n(&flags[base], __ATOMIC_RELAXED) & bit) continue;
            // Noted before it is claimed, so that a failure to note leaves no mark behind.
            claimed.push_back((uint32_t)(base << 2 | piece));
            if (__atomic_fetch_or(&flags[base], bit, __ATOMIC_RELAXED) & bit) {
                claimed.pop_back();
                continue;
            }
            for (int i = 0; i < nExitEdges[cubeCase][piece]; ++i) {
                const int exit = surface2exitEdges[cubeCase][piece][i];
                if (exit == cameFrom) continue;  // leads back to the piece it came from
                const int* d = exitDirection[exit];
                const long nx = x + d[0], ny = y + d[1], nz = z + d[2];
                if (nx < 0 || nx > lastX || ny < 0 || ny > lastY || nz < 0 || nz > lastZ) continue;
                front.push_back(PackEntry(nx, ny, nz, exit2entryEdge[exit], true));
            }
            if (helpers != nullptr && helpers->empty() && threads > 1 && front.size() >= startHelpersAt)
                StartHelpers(*helpers);
            if (front.size() >= std::min<size_t>(2 * kBlock, 2 * startHelpersAt) &&
                hungry.load(std::memory_order_relaxed) > 0)
                Share(front);
        }
    }
};

// Sorts the keys of several lists into at most `parts` ranges of whole x slices of cells, each
// sorted, for a thread each; their first slices go to xBegin, then one past the last.
std::vector<std::vector<uint32_t>> SortedRanges(Workers& workers, std::vector<std::vector<uint32_t>>& lists,
                                                int parts, long slice, long cellsX,
                                                std::vector<long>& xBegin) {
    workers.Run((int)lists.size(),
                [&](int t) { std::sort(lists[(size_t)t].begin(), lists[(size_t)t].end()); });
    size_t total = 0;
    for (const std::vector<uint32_t>& list : lists) total += list.size();
    // Parts of a few hundred pieces at least: below that the parts cost more than they share.
    parts = (int)std::max<size_t>(1, std::min<size_t>((size_t)parts, total / 256));
    // Splitters from a sample of every list, at the start of a slice.
    std::vector<uint32_t> sample;
    for (const std::vector<uint32_t>& list : lists)
        for (size_t i = 0; i < list.size(); i += 64) sample.push_back(list[i]);
    std::sort(sample.begin(), sample.end());
    xBegin.assign(1, 0);
    for (int p = 1; p < parts; ++p) {
        const long x =
            sample.empty() ? 0 : (long)(sample[sample.size() * (size_t)p / (size_t)parts] >> 2) / slice;
        if (x > xBegin.back()) xBegin.push_back(x);
    }
    xBegin.push_back(cellsX);
    parts = (int)xBegin.size() - 1;
    std::vector<std::vector<uint32_t>> ranges((size_t)parts);
    workers.Run(parts, [&](int p) {
        std::vector<uint32_t>& range = ranges[(size_t)p];
        const uint32_t low = (uint32_t)(xBegin[(size_t)p] * slice) << 2;
        for (const std::vector<uint32_t>& list : lists) {
            auto from = std::lower_bound(list.begin(), list.end(), low);
            auto to = p + 1 == parts ? list.end()
                                     : std::lower_bound(list.begin(), list.end(),
                                                        (uint32_t)(xBegin[(size_t)p + 1] * slice) << 2);
            range.insert(range.end(), from, to);
        }
        std::sort(range.begin(), range.end());
    });
    return ranges;
}

}  // namespace

void TraceContourShared(HeightField& field, float isovalue, const HeightField::ContourStart& start,
                        int threads, const ContourOutputs& out, size_t startHelpersAt) {
    if (out.meshes != nullptr) out.meshes[0].Clear();
    if (start.x < 0 || start.x > field.xDim - 2 || start.y < 0 || start.y > field.yDim - 2 || start.z < 0 ||
        start.z > field.zDim - 2)
        return;
    threads = std::max(1, threads);
    SharedFlood flood(field, isovalue, threads, startHelpersAt);
    flood.Run(start);
    Workers workers(threads);
    MadeParts parts;
    std::vector<std::vector<uint32_t>> ranges;
    try {
        ranges = SortedRanges(workers, flood.Keys(), threads, field.height.sliceSize, field.xDim - 1,
                              parts.xBegin);
    } catch (...) {
        flood.Unmark();
        throw;
    }
    flood.Keys().clear();
    // Each range's cells are its own, so each thread clears the marks it reads.
    parts.made.reserve(ranges.size());
    for (size_t p = 0; p < ranges.size(); ++p) parts.made.emplace_back(field, isovalue);
    const CellCorners corners(field.height.rowSize, field.height.sliceSize);
    workers.Run((int)ranges.size(), [&](int p) {
        unsigned long* const flags = field.visitFlags.block;
        const std::vector<uint32_t>& range = ranges[(size_t)p];
        size_t i = 0;
        try {
            for (; i < range.size(); ++i) {
                const long offset = range[i] >> 2;
                float values[kCubeVertices];
                const int cubeCase = corners.Read(field.height.block + offset, isovalue, values);
                flags[offset] &= ~kSharedMarks;
                const long x = offset / field.height.sliceSize,
                           y = offset / field.height.rowSize % field.yDim, z = offset % field.height.rowSize;
                parts.made[(size_t)p].Make(x, y, z, offset, cubeCase, (int)(range[i] & 3), values, 0);
            }
        } catch (...) {
            for (; i < range.size(); ++i) flags[range[i] >> 2] &= ~kSharedMarks;
            throw;
        }
    });
    Deliver(workers, field, parts, 1, std::vector<int32_t>(1, 0), out);
}

// ---------------- the pass over the grid ----------------

namespace {

// Per piece of each case, the segments by which it leaves the cell through its upper faces (those
// through the lower faces are joined from the cell below): the face (0: +z, the next cell of the
// row; 1: +y; 2: +x) and the segment's number seen from the cell across, so that the join reads
// two small tables per segment and tests no direction.
const struct ForwardExitTables {
    uint8_t count[kCubeCases][kMaxSurfaces];
    uint8_t face[kCubeCases][kMaxSurfaces][kMaxExitEdgesPerSurface];
    uint8_t entry[kCubeCases][kMaxSurfaces][kMaxExitEdgesPerSurface];
    ForwardExitTables() : count{}, face{}, entry{} {
        for (int c = 0; c < kCubeCases; ++c)
            for (int p = 0; p < nSurfaces[c]; ++p)
                for (int i = 0; i < nExitEdges[c][p]; ++i) {
                    const int exit = surface2exitEdges[c][p][i];
                    const int* d = exitDirection[exit];
                    if (d[0] < 0 || d[1] < 0 || d[2] < 0) continue;
                    const int k = count[c][p]++;
                    face[c][p][k] = (uint8_t)(d[2] > 0 ? 0 : d[0] > 0 ? 2 : 1);
                    entry[c][p][k] = (uint8_t)exit2entryEdge[exit];
                }
    }
} kForwardExits;

// The cells of one slab of x slices that the level set crosses, in grid order, and their pieces'
// numbers, which follow on from the slabs before.
struct SlabCells {
    long xBegin = 0, xEnd = 0;      // cells with xBegin <= x < xEnd
    std::vector<uint32_t> offsets;  // of the crossed cells, in grid order
    std::vector<uint8_t> cases;     // per crossed cell, its case
    std::vector<uint32_t> firstOf;  // per crossed cell, its first piece's number in the slab
    // Per row of cells (x - xBegin) * cellsY + y, where its crossed cells begin in offsets; then
    // their end.
    std::vector<uint32_t> rowBegin;
    uint32_t firstPiece = 0, pieces = 0;
    std::vector<std::pair<uint32_t, uint32_t>> seams;  // pieces joined across the face to the next slab
};

// Per sample, whether it lies above the isovalue (the case tables' strict compare, false for
// NaN), one bit each, for the two x slices a row of cells reads; slices are made as a slab's cells
// reach them, in order.
class AboveBits {
  public:
    AboveBits(const HeightField& field, float isovalue)
        : field(field),
          isovalue(isovalue),
          words((field.zDim + 63) / 64),
          slices{std::vector<uint64_t>((size_t)(field.yDim * words)),
                 std::vector<uint64_t>((size_t)(field.yDim * words))} {}

    // Calls crossed(z) for each cell (x, y, z), in z order, whose eight samples are not all above
    // or all not above the isovalue.
    template <class Crossed>
    void ForEachCrossed(long x, long y, Crossed crossed) {
        if (x != first) MoveTo(x);
        const uint64_t* a = slices[0].data() + y * words;
        const uint64_t* b = a + words;
        const uint64_t* c = slices[1].data() + y * words;
        const uint64_t* d = c + words;
        const long cellsZ = field.zDim - 1;
        for (long i = 0; i < words; ++i) {
            const bool more = i + 1 < words;
            const uint64_t any = a[i] | b[i] | c[i] | d[i], all = a[i] & b[i] & c[i] & d[i];
            const uint64_t anyNext = more ? a[i + 1] | b[i + 1] | c[i + 1] | d[i + 1] : 0;
            const uint64_t allNext = more ? a[i + 1] & b[i + 1] & c[i + 1] & d[i + 1] : 0;
            // Over a cell's samples z and z + 1 (the next word's first bit for the last z).
            uint64_t mixed = (any | (any >> 1 | anyNext << 63)) & ~(all & (all >> 1 | allNext << 63));
            const long valid = cellsZ - 64 * i;  // cells of this word inside the grid
            if (valid <= 0) break;
            if (valid < 64) mixed &= (1ull << valid) - 1;
            for (; mixed != 0; mixed &= mixed - 1) crossed(64 * i + __builtin_ctzll(mixed));
        }
    }

  private:
    const HeightField& field;
    const float isovalue;
    const long words;  // per row of samples
    std::vector<uint64_t> slices[2];
    long first = -2;  // slices[0] holds x slice `first`, slices[1] slice first + 1

    void MoveTo(long x) {
        if (x == first + 1) {
            slices[0].swap(slices[1]);
        } else {
            Fill(slices[0], x);
        }
        Fill(slices[1], x + 1);
        first = x;
    }
    void Fill(std::vector<uint64_t>& out, long x) {
        const long zDim = field.zDim;
        const __m128 h = _mm_set1_ps(isovalue);
        for (long y = 0; y < field.yDim; ++y) {
            const float* samples = field.height.block + x * field.height.sliceSize + y * field.height.rowSize;
            uint64_t* word = out.data() + y * words;
            for (long z0 = 0; z0 < zDim; z0 += 64) {
                const long n = std::min<long>(64, zDim - z0);
                uint64_t bits = 0;
                long k = 0;
                for (; k + 4 <= n; k += 4)
                    bits |= (uint64_t)_mm_movemask_ps(_mm_cmpgt_ps(_mm_loadu_ps(samples + z0 + k), h)) << k;
                for (; k < n; ++k) bits |= (uint64_t)(samples[z0 + k] > isovalue) << k;
                word[z0 / 64] = bits;
            }
        }
    }
};

uint32_t Find(std::vector<uint32_t>& parent, uint32_t p) {
    while (parent[p] != p) {
        parent[p] = parent[parent[p]];
        p = parent[p];
    }
    return p;
}
// The root of p without writing (so that several threads may look at once).
uint32_t Root(const std::vector<uint32_t>& parent, uint32_t p) {
    while (parent[p] != p) p = parent[p];
    return p;
}
// Joins the sets of a and b under the smaller root.
void Join(std::vector<uint32_t>& parent, uint32_t a, uint32_t b) {
    a = Find(parent, a);
    b = Find(parent, b);
    if (a < b)
        parent[b] = a;
    else if (b < a)
        parent[a] = b;
}

// Per piece of each case and each boundary mask (bit 0: the cell lies at x == 0, bit 1: at
// y == 0, bit 2: at z == 0), the piece's edge slots that the cell brings in: the first use of a
// crossed grid edge in grid order is in the lowest of the (up to four) cells around it, and that
// is this cell exactly when, in each of the two axes across the edge, the edge lies on the
// cell's upper side or the cell is the grid's first. A mesh numbers its vertices in that order
// and places each as that first use does.
const struct FreshEdgeTables {
    uint16_t slots[kCubeCases][kMaxSurfaces][8];
    uint8_t count[kCubeCases][kMaxSurfaces][8];
    FreshEdgeTables() : slots{}, count{} {
        for (int c = 0; c < kCubeCases; ++c)
            for (int p = 0; p < kMaxSurfaces; ++p)
                for (int mask = 0; mask < 8; ++mask) {
                    const PieceEdges& plan = kPieceEdges.piece[c][p];
                    for (int u = 0; u < plan.nEdges; ++u) {
                        const GridEdge& grid = kGridEdges[plan.cubeEdge[u]];
                        bool fresh = true;
                        for (int axis = 0; axis < 3; ++axis)
                            if (axis != grid.axis)
                                fresh = fresh &&
                                        (mcFollowVertexCoords[grid.lower][axis] == 1 || (mask >> axis & 1));
                        if (fresh) {
                            slots[c][p][mask] |= (uint16_t)(1u << u);
                            ++count[c][p][mask];
                        }
                    }
                }
    }
} kFreshEdges;

// A mesh's vertex id per grid edge for the cells of one slab, as its vertices are brought in: the
// two x slices at hand in arrays (EdgeWindow), or a table where they would not fit.
class EdgeIds {
  public:
    explicit EdgeIds(long slice) : slice(slice), window(slice), windowed(window.Fits()) {}
    void MoveTo(long x) {
        if (windowed) window.MoveTo(x);
    }
    // The id plus one of the edge starting at `inPlane` of slice lowerX (0: none yet).
    uint32_t& At(long lowerX, long inPlane, int axis) {
        if (windowed) return window.At(lowerX, inPlane, axis);
        uint32_t* value = nullptr;
        if (!index.Find((uint32_t)(3 * (lowerX * slice + inPlane) + axis + 1), value)) *value = 0;
        return *value;
    }

  private:
    const long slice;
    EdgeWindow window;
    const bool windowed;
    EdgeIndex index;
};

// A corner of a slab's first slice of cells whose vertex the slab before brought in (a y or z edge
// on the plane between them): its mesh, its place there, and the edge (3 * inPlane + axis).
struct PendingCorner {
    uint32_t tag, corner, key;
};

// What one slab writes into the meshes: per tag its vertices and corners (counted, then where
// they begin), the vertices it brings in on its upper plane (key, id), sorted, for the slab
// after, and its corners waiting for the slab before.
struct SlabMesh {
    std::vector<uint32_t> vertices, corners;
    std::vector<std::pair<uint32_t, uint32_t>> upper;
    std::vector<PendingCorner> pending;
};

// The meshes of the pass, each vertex and corner written once into its place: every slab counts,
// per contour, the vertices it brings in and the corners it makes; those counts give where each
// slab's share of each mesh begins; every slab then places its vertices and writes its triangles
// there, on its own thread, and its first slice's corners on vertices of the slab before are
// filled in last. `piece` holds each piece's root on entry and its contour's tag (UINT32_MAX:
// none) after; tag[root] is the contour asked for (owner[i] == i) that takes the root's piece.
void WriteMeshesByPass(Workers& workers, HeightField& field, float isovalue,
                       const std::vector<SlabCells>& slabs, std::vector<uint32_t>& piece, const uint32_t* tag,
                       const std::vector<int32_t>& owner, const ContourOutputs& out) {
    constexpr uint32_t kNone = UINT32_MAX;
    const size_t n = owner.size();
    const int parts = (int)slabs.size();
    const long cellsY = field.yDim - 1;
    const long row = field.height.rowSize, slice = field.height.sliceSize;
    std::vector<SlabMesh> written((size_t)parts);
    workers.Run(parts, [&](int s) {
        const SlabCells& slab = slabs[(size_t)s];
        SlabMesh& mine = written[(size_t)s];
        mine.vertices.assign(n, 0);
        mine.corners.assign(n, 0);
        for (long x = slab.xBegin; x < slab.xEnd; ++x)
            for (long y = 0; y < cellsY; ++y) {
                const size_t r = (size_t)((x - slab.xBegin) * cellsY + y);
                const long rowStart = x * slice + y * row;
                const int maskXY = (x == 0 ? 1 : 0) | (y == 0 ? 2 : 0);
                for (uint32_t c = slab.rowBegin[r]; c < slab.rowBegin[r + 1]; ++c) {
                    const int cubeCase = slab.cases[c];
                    const int mask = maskXY | ((long)slab.offsets[c] == rowStart ? 4 : 0);
                    const uint32_t first = slab.firstPiece + slab.firstOf[c];
                    for (int p = 0; p < nSurfaces[cubeCase]; ++p) {
                        const uint32_t t = tag[piece[first + (uint32_t)p]];
                        piece[first + (uint32_t)p] = t;
                        if (t == kNone) continue;
                        mine.vertices[t] += kFreshEdges.count[cubeCase][p][mask];
                        mine.corners[t] += kPieceEdges.piece[cubeCase][p].nUses;
                    }
                }
            }
    });
    // Each slab's counts become where its share of each mesh begins.
    std::vector<uint32_t> vertexTotal(n, 0), cornerTotal(n, 0);
    for (size_t t = 0; t < n; ++t) {
        if (owner[t] != (int32_t)t) continue;
        for (SlabMesh& mine : written) {
            const uint32_t vertices = mine.vertices[t], corners = mine.corners[t];
            mine.vertices[t] = vertexTotal[t];
            mine.corners[t] = cornerTotal[t];
            vertexTotal[t] += vertices;
            cornerTotal[t] += corners;
        }
    }
    SizeMeshesExactly(workers, parts, n, owner, vertexTotal, cornerTotal, out);
    workers.Run(parts, [&](int s) {
        const SlabCells& slab = slabs[(size_t)s];
        SlabMesh& mine = written[(size_t)s];
        std::vector<uint32_t>& vertexNext = mine.vertices;
        std::vector<uint32_t>& cornerNext = mine.corners;
        const float* const samples = field.height.block;
        const CellCorners cell(row, slice);
        constexpr uint32_t kAhead = 8;
        EdgeIds ids(slice);
        for (long x = slab.xBegin; x < slab.xEnd; ++x) {
            bool moved = false;
            for (long y = 0; y < cellsY; ++y) {
                const size_t r = (size_t)((x - slab.xBegin) * cellsY + y);
                const long rowStart = x * slice + y * row;
                const int maskXY = (x == 0 ? 1 : 0) | (y == 0 ? 2 : 0);
                for (uint32_t c = slab.rowBegin[r]; c < slab.rowBegin[r + 1]; ++c) {
                    // The samples a crossed cell a few ahead reads for its corners and gradients
                    // (x - 1 .. x + 2 and y - 1 .. y + 2 around it), asked for now: the pass meets
                    // its crossed cells in grid order, and a sparse level set's rows are misses.
                    if (c + kAhead < slab.offsets.size()) {
                        const float* ahead = samples + slab.offsets[c + kAhead];
                        for (long dx = -1; dx <= 2; ++dx)
                            for (long dy = -1; dy <= 2; ++dy)
                                if ((dx == -1 || dx == 2) + (dy == -1 || dy == 2) < 2)
                                    __builtin_prefetch(ahead + dx * slice + dy * row);
                    }
                    const long offset = slab.offsets[c];
                    const long z = offset - rowStart;
                    const int cubeCase = slab.cases[c];
                    const int mask = maskXY | (z == 0 ? 4 : 0);
                    const uint32_t first = slab.firstPiece + slab.firstOf[c];
                    float values[kCubeVertices];
                    bool read = false;
                    for (int p = 0; p < nSurfaces[cubeCase]; ++p) {
                        const uint32_t t = piece[first + (uint32_t)p];
                        if (t == kNone) continue;
                        if (!read) {
                            cell.Read(samples + offset, isovalue, values);
                            read = true;
                            if (!moved) ids.MoveTo(x), moved = true;
                        }
                        const PieceEdges& plan = kPieceEdges.piece[cubeCase][p];
                        const unsigned fresh = kFreshEdges.slots[cubeCase][p][mask];
                        SurfaceMesh& mesh = out.meshes[t];
                        uint32_t vertex[kCubeEdges], key[kCubeEdges];
                        for (int u = 0; u < plan.nEdges; ++u) {
                            const GridEdge& grid = kGridEdges[plan.cubeEdge[u]];
                            const long lower = offset + cell.offset[grid.lower];
                            const long lowerX = x + mcFollowVertexCoords[grid.lower][0];
                            const long inPlane = lower - lowerX * slice;
                            if (fresh >> u & 1) {
                                const uint32_t id = vertexNext[t]++;
                                PlaceEdge(field, isovalue, x, y, z, grid, lower, values, grid.fromUpper,
                                          mesh.positions.data() + 3 * (size_t)id,
                                          mesh.normals.data() + 3 * (size_t)id);
                                ids.At(lowerX, inPlane, grid.axis) = id + 1;
                                if (lowerX == slab.xEnd)
                                    mine.upper.emplace_back((uint32_t)(3 * inPlane + grid.axis), id);
                                vertex[u] = id;
                            } else if (lowerX == x && x == slab.xBegin && x > 0 && grid.axis != 0) {
                                // Brought in by the cell below in x, in the slab before.
                                vertex[u] = kNone;
                                key[u] = (uint32_t)(3 * inPlane + grid.axis);
                            } else {
                                vertex[u] = ids.At(lowerX, inPlane, grid.axis) - 1;
                            }
                        }
                        uint32_t* corner = mesh.triangles.data() + cornerNext[t];
                        for (int k = 0; k < plan.nUses; ++k) {
                            const int u = plan.use[k] >> 1;
                            corner[k] = vertex[u];
                            if (vertex[u] == kNone)
                                mine.pending.push_back({t, cornerNext[t] + (uint32_t)k, key[u]});
                        }
                        cornerNext[t] += plan.nUses;
                    }
                }
            }
        }
        std::sort(mine.upper.begin(), mine.upper.end());
    });
    workers.Run(parts, [&](int s) {
        if (s == 0) return;
        const std::vector<std::pair<uint32_t, uint32_t>>& below = written[(size_t)s - 1].upper;
        for (const PendingCorner& p : written[(size_t)s].pending) {
            auto found = std::lower_bound(below.begin(), below.end(), std::make_pair(p.key, 0u));
            if (found != below.end() && found->first == p.key)
                out.meshes[p.tag].triangles[p.corner] = found->second;
        }
    });
    CopySharedMeshes(owner, out);
}

}  // namespace

void TraceContoursByPass(HeightField& field, float isovalue,
                         const std::vector<const HeightField::ContourStart*>& starts, int threads,
                         const ContourOutputs& out) {
    if (out.meshes != nullptr)
        for (size_t i = 0; i < starts.size(); ++i) out.meshes[i].Clear();
    const long cellsX = field.xDim - 1, cellsY = field.yDim - 1, cellsZ = field.zDim - 1;
    if (cellsX < 1 || cellsY < 1 || cellsZ < 1) return;
    const long row = field.height.rowSize, slice = field.height.sliceSize;
    const float* const samples = field.height.block;
    const CellCorners corners(row, slice);
    const int parts = PartsFor(cellsX, std::max(1, threads), 2);
    std::vector<SlabCells> slabs((size_t)parts);
    Workers workers(parts);
    for (int s = 0; s < parts; ++s) {
        slabs[(size_t)s].xBegin = (long)((__int128)cellsX * s / parts);
        slabs[(size_t)s].xEnd = (long)((__int128)cellsX * (s + 1) / parts);
    }
    // 1. Each slab's crossed cells, row of cells by row, with their cases and first pieces. Each
    // sample is compared with the isovalue once, into a bit per sample; a row of cells is crossed
    // where the bits of its four sample rows are not all equal over a cell's two z, so that rows
    // the level set does not cross cost a few word operations.
    workers.Run(parts, [&](int s) {
        SlabCells& slab = slabs[(size_t)s];
        slab.rowBegin.reserve((size_t)((slab.xEnd - slab.xBegin) * cellsY + 1));
        uint32_t pieces = 0;
        AboveBits bits(field, isovalue);
        for (long x = slab.xBegin; x < slab.xEnd; ++x)
            for (long y = 0; y < cellsY; ++y) {
                slab.rowBegin.push_back((uint32_t)slab.offsets.size());
                const long rowStart = x * slice + y * row;
                bits.ForEachCrossed(x, y, [&](long z) {
                    float values[kCubeVertices];
                    const int cubeCase = corners.Read(samples + rowStart + z, isovalue, values);
                    if (nSurfaces[cubeCase] == 0) return;
                    slab.offsets.push_back((uint32_t)(rowStart + z));
                    slab.cases.push_back((uint8_t)cubeCase);
                    slab.firstOf.push_back(pieces);
                    pieces += (uint32_t)nSurfaces[cubeCase];
                });
            }
        slab.rowBegin.push_back((uint32_t)slab.offsets.size());
        slab.pieces = pieces;
    });
    uint32_t total = 0;
    for (SlabCells& slab : slabs) {
        slab.firstPiece = total;
        total += slab.pieces;
    }
    std::vector<uint32_t> parent(total), root(total);
    // 2. Pieces joined across every face the surface crosses, each face from its lower cell;
    // inside a slab on its thread, across slabs after. The cell across a face in +y or +x is found
    // by a cursor moving along that row of cells with this one, so that the join reads only the
    // slabs' lists, never the grid.
    workers.Run(parts, [&](int s) {
        SlabCells& slab = slabs[(size_t)s];
        const SlabCells* next = s + 1 < parts ? &slabs[(size_t)s + 1] : nullptr;
        for (uint32_t p = slab.firstPiece; p < slab.firstPiece + slab.pieces; ++p) parent[p] = p;
        for (long x = slab.xBegin; x < slab.xEnd; ++x)
            for (long y = 0; y < cellsY; ++y) {
                const size_t r = (size_t)((x - slab.xBegin) * cellsY + y);
                const uint32_t begin = slab.rowBegin[r], end = slab.rowBegin[r + 1];
                if (begin == end) continue;
                // The rows of cells across the +y and +x faces: their slab, their range, their start.
                struct Across {
                    const SlabCells* slab = nullptr;
                    uint32_t at = 0, end = 0;
                    long rowStart = 0;
                } across[2];
                if (y + 1 < cellsY) {
                    across[0] = {&slab, slab.rowBegin[r + 1], slab.rowBegin[r + 2],
                                 x * slice + (y + 1) * row};
                }
                // The last slab ends at cellsX, so that a next slab is there whenever x + 1 is
                // beyond this one.
                const SlabCells* owner = x + 1 < slab.xEnd ? &slab : next;
                if (x + 1 < cellsX && owner != nullptr) {
                    const size_t q = (size_t)((x + 1 - owner->xBegin) * cellsY + y);
                    across[1] = {owner, owner->rowBegin[q], owner->rowBegin[q + 1],
                                 (x + 1) * slice + y * row};
                }
                const long rowStart = x * slice + y * row;
                for (uint32_t c = begin; c < end; ++c) {
                    const long z = (long)slab.offsets[c] - rowStart;
                    const int cubeCase = slab.cases[c];
                    const uint32_t first = slab.firstPiece + slab.firstOf[c];
                    for (int piece = 0; piece < nSurfaces[cubeCase]; ++piece)
                        for (int i = 0; i < kForwardExits.count[cubeCase][piece]; ++i) {
                            const int face = kForwardExits.face[cubeCase][piece][i];
                            const SlabCells* owner;
                            uint32_t j;
                            if (face == 0) {  // the next cell of this row
                                if (c + 1 >= end || (long)slab.offsets[c + 1] - rowStart != z + 1) continue;
                                owner = &slab;
                                j = c + 1;
                            } else {
                                Across& a = across[face == 2 ? 1 : 0];
                                if (a.slab == nullptr) continue;
                                while (a.at < a.end && (long)a.slab->offsets[a.at] - a.rowStart < z) ++a.at;
                                if (a.at >= a.end || (long)a.slab->offsets[a.at] - a.rowStart != z) continue;
                                owner = a.slab;
                                j = a.at;
                            }
                            const int otherPiece =
                                entryEdge2Surface[owner->cases[j]][kForwardExits.entry[cubeCase][piece][i]];
                            if (otherPiece < 0) continue;
                            const uint32_t q = owner->firstPiece + owner->firstOf[j] + (uint32_t)otherPiece;
                            if (owner == &slab)
                                Join(parent, first + (uint32_t)piece, q);
                            else
                                slab.seams.emplace_back(first + (uint32_t)piece, q);
                        }
                }
            }
    });
    for (const SlabCells& slab : slabs)
        for (const std::pair<uint32_t, uint32_t>& seam : slab.seams) Join(parent, seam.first, seam.second);
    // Per piece, its root, and the tag of a root: the contour asked for that takes its piece of
    // the level set (UINT32_MAX: none), set below.
    std::unique_ptr<uint32_t[]> tag(new uint32_t[total]);
    workers.Run(parts, [&](int s) {
        const SlabCells& slab = slabs[(size_t)s];
        for (uint32_t p = slab.firstPiece; p < slab.firstPiece + slab.pieces; ++p) {
            root[p] = Root(parent, p);
            tag[p] = UINT32_MAX;
        }
    });
    parent = std::vector<uint32_t>();
    // 3. The contour each traced start asks for, by the root of its piece; a piece asked for twice
    // is made once, for the first start on it, and sent to both. On threads: a level set can hold
    // a hundred thousand contours, each start a few misses.
    const size_t n = starts.size();
    std::vector<int32_t> owner(n, -1);
    std::vector<uint32_t> startRoot(n, UINT32_MAX);
    const int startParts = (int)std::min<size_t>((size_t)parts, std::max<size_t>(1, n / 1024));
    auto startsOf = [n, startParts](int part, size_t& begin, size_t& end) {
        begin = n * (size_t)part / (size_t)startParts;
        end = n * (size_t)(part + 1) / (size_t)startParts;
    };
    workers.Run(startParts, [&](int part) {
        size_t begin, end;
        startsOf(part, begin, end);
        for (size_t i = begin; i < end; ++i) {
            const HeightField::ContourStart* start = starts[i];
            if (start == nullptr || start->x < 0 || start->x >= cellsX || start->y < 0 ||
                start->y >= cellsY || start->z < 0 || start->z >= cellsZ)
                continue;
            const SlabCells* slab = &slabs[0];
            for (const SlabCells& s : slabs)
                if (start->x >= s.xBegin && start->x < s.xEnd) slab = &s;
            const size_t r = (size_t)((start->x - slab->xBegin) * cellsY + start->y);
            const uint32_t offset = (uint32_t)(start->x * slice + start->y * row + start->z);
            const uint32_t* rowEnd = slab->offsets.data() + slab->rowBegin[r + 1];
            const uint32_t* at = std::lower_bound(slab->offsets.data() + slab->rowBegin[r], rowEnd, offset);
            if (at == rowEnd || *at != offset) continue;
            const size_t c = (size_t)(at - slab->offsets.data());
            const int piece = entryEdge2Surface[slab->cases[c]][start->entryEdge];
            if (piece < 0) continue;
            const uint32_t r0 = root[slab->firstPiece + slab->firstOf[c] + (uint32_t)piece];
            startRoot[i] = r0;
            // The lowest start on the root's piece takes it.
            uint32_t held = __atomic_load_n(&tag[r0], __ATOMIC_RELAXED);
            while ((uint32_t)i < held && !__atomic_compare_exchange_n(&tag[r0], &held, (uint32_t)i, true,
                                                                      __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
            }
        }
    });
    workers.Run(startParts, [&](int part) {
        size_t begin, end;
        startsOf(part, begin, end);
        for (size_t i = begin; i < end; ++i)
            if (startRoot[i] != UINT32_MAX) owner[i] = (int32_t)tag[startRoot[i]];
    });
    if (out.meshes != nullptr) {
        WriteMeshesByPass(workers, field, isovalue, slabs, root, tag.get(), owner, out);
        return;
    }
    // 4. The pieces asked for, made in grid order in each slab.
    MadeParts made;
    made.made.reserve((size_t)parts);
    for (int s = 0; s < parts; ++s) {
        made.made.emplace_back(field, isovalue);
        made.xBegin.push_back(slabs[(size_t)s].xBegin);
    }
    made.xBegin.push_back(cellsX);
    workers.Run(parts, [&](int s) {
        const SlabCells& slab = slabs[(size_t)s];
        for (long x = slab.xBegin; x < slab.xEnd; ++x)
            for (long y = 0; y < cellsY; ++y) {
                const size_t r = (size_t)((x - slab.xBegin) * cellsY + y);
                const long rowStart = x * slice + y * row;
                for (uint32_t c = slab.rowBegin[r]; c < slab.rowBegin[r + 1]; ++c) {
                    const long offset = slab.offsets[c];
                    const int cubeCase = slab.cases[c];
                    const uint32_t first = slab.firstPiece + slab.firstOf[c];
                    float values[kCubeVertices];
                    bool read = false;
                    for (int piece = 0; piece < nSurfaces[cubeCase]; ++piece) {
                        const uint32_t wanted = tag[root[first + (uint32_t)piece]];
                        if (wanted == UINT32_MAX) continue;
                        if (!read) corners.Read(samples + offset, isovalue, values), read = true;
                        made.made[(size_t)s].Make(x, y, offset - rowStart, offset, cubeCase, piece, values,
                                                  (int32_t)wanted);
                    }
                }
            }
    });
    parent = std::vector<uint32_t>();
    root = std::vector<uint32_t>();
    for (SlabCells& slab : slabs) slab = SlabCells();
    // 5. Each contour its pieces, slab after slab.
    Deliver(workers, field, made, n, owner, out);
}

// ---------------- the cost model ----------------

long EstimateCrossedCells(const HeightField& field, float isovalue) {
    const long cellsX = field.xDim - 1, cellsY = field.yDim - 1, cellsZ = field.zDim - 1;
    if (cellsX < 1 || cellsY < 1 || cellsZ < 1) return 0;
    // Every 16th slice of cells (all of them on grids of fewer than 32), through the pass's bits:
    // a few word operations per 64 cells where the level set does not pass.
    const long step = cellsX >= 32 ? 16 : 1;
    AboveBits bits(field, isovalue);
    long crossed = 0, slices = 0;
    for (long x = 0; x < cellsX; x += step, ++slices)
        for (long y = 0; y < cellsY; ++y) bits.ForEachCrossed(x, y, [&](long) { ++crossed; });
    return (long)((double)crossed * (double)cellsX / (double)slices);
}

int contourPassChoice = 0;
size_t contourPassWindowBytes = kContourPassWindowBytes;
bool shareLargestContour = false;

bool FullPassPays(const HeightField& field, long crossed, double tracedShare, int threads, long contours) {
    const ContourPassModel& m = kContourPassModel;
    const double cells = (double)std::max(0l, field.xDim - 1) * (double)std::max(0l, field.yDim - 1) *
                         (double)std::max(0l, field.zDim - 1);
    if (cells < (double)m.minimumCells || tracedShare <= 0.0) return false;
    // The pass cuts the grid into slabs of at least two slices, a thread each.
    const double slabs = (double)std::min<long>(std::max(1, threads), std::max(1l, (field.xDim - 1) / 2));
    const double pass =
        m.passPerThread * (slabs - 1) +
        (m.scanPerCell * cells + m.passPerCrossed * (double)crossed + m.passPerContour * (double)contours) /
            (1.0 + m.passEfficiency * (slabs - 1));
    const double trace =
        m.tracePerCrossed * tracedShare * (double)crossed / std::min<double>(threads, m.traceSpeedUp);
    return pass < trace;
}

// ---------------- TraceContours' choices ----------------

bool TraceLevelSetByPass(HeightField& field, const std::vector<HeightField::ContourRequest>& contours,
                         const std::vector<const HeightField::ContourStart*>& starts,
                         const std::vector<char>& drawn, int threads, const ContourOutputs& out) {
    const size_t n = contours.size();
    if (n == 0 || field.nValidArcs != field.fullTreeSize || contourPassChoice == 1) return false;
    const double cells = (double)std::max(0l, field.xDim - 1) * (double)std::max(0l, field.yDim - 1) *
                         (double)std::max(0l, field.zDim - 1);
    // Where the pass cannot pay (a small grid), before the walk over every arc and the estimate's
    // scan of a sixteenth of the grid: a small contour costs its own cells, not the tree's arcs
    // (0.1 ms against 8 ms for a 0.1% contour on noise128). On one thread the pass makes meshes
    // only, so that the sinks' calls keep the tracer's order there.
    if (contourPassChoice != 2 &&
        (cells < (double)kContourPassModel.minimumCells || (threads < 2 && out.meshes == nullptr)))
        return false;
    // One isovalue, and every arc of the tree whose range holds it, once.
    const float isovalue = contours[0].isovalue;
    std::vector<long> arcs;
    for (size_t i = 0; i < n; ++i) {
        // The same bits: the isovalue the contour was traced at, -0 and NaN included.
        // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
        const bool same = std::memcmp(&contours[i].isovalue, &isovalue, sizeof isovalue) == 0;
        if (!drawn[i] || !same) return false;
        arcs.push_back(contours[i].arc);
    }
    std::sort(arcs.begin(), arcs.end());
    if (std::adjacent_find(arcs.begin(), arcs.end()) != arcs.end()) return false;
    // Stops at the first arc beyond those asked for: a single contour of a level set of many
    // (the one dragged) walks only until a second arc holds the isovalue.
    // The kept ranges where construction has written them (8 contiguous bytes an arc), else the
    // records and their two samples.
    long holding = 0;
    if (field.validRangesKept) {
        for (long i = 0; i < field.nValidArcs && holding <= (long)n; ++i)
            holding += field.validRanges[i].top > isovalue && field.validRanges[i].bottom <= isovalue;
    } else {
        for (long i = 0; i < field.nValidArcs && holding <= (long)n; ++i) {
            const Superarc& record = field.superarcs[field.validArcs[i]];
            holding += *field.supernodes[record.topID].value > isovalue &&
                       *field.supernodes[record.bottomID].value <= isovalue;
        }
    }
    if (holding != (long)n) return false;
    if (contourPassChoice != 2 &&
        !FullPassPays(field, EstimateCrossedCells(field, isovalue), 1.0, threads, (long)n))
        return false;
    if (out.meshes == nullptr)
        for (size_t i = 0; i < n; ++i) out.sinks[i]->BeginTriangles(contours[i].arc);
    TraceContoursByPass(field, isovalue, starts, threads, out);
    for (size_t i = 0; i < n; ++i) {
        if (out.meshes != nullptr)
            out.meshes[i].arc = contours[i].arc;
        else
            out.sinks[i]->EndTriangles();
    }
    return true;
}

bool TraceLargestShared(HeightField& field, const HeightField::ContourRequest& contour,
                        const HeightField::ContourStart& start, long region, int threads,
                        const ContourOutputs& out) {
    if (!shareLargestContour || threads < 2 || region < kSharedRegion) return false;
    if (out.meshes == nullptr) {
        out.sinks[0]->BeginTriangles(contour.arc);
        TraceContourShared(field, contour.isovalue, start, threads, out);
        out.sinks[0]->EndTriangles();
    } else {
        TraceContourShared(field, contour.isovalue, start, threads, out);
        out.meshes[0].arc = contour.arc;
    }
    return true;
}
