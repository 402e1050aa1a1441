// Contour following and vertex placement: each drawn arc's contour is traced from the arc's seed,
// cell by cell through the faces the surface crosses, so that drawing costs time in proportion
// to the surface and not to the volume. Triangles go to the HeightField's TriangleSink.
#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "CellGeometry.h"
#include "Colours.h"
#include "ContourPass.h"
#include "CubeCaseTables.h"
#include "HeightField.h"
#include "HugePages.h"
#include "Parts.h"

using namespace cell_geometry;

namespace {

// ---- messages ----
const char* const kMsgNoSeed = "Major error at %s: %d: no seed available\n";
const char* const kMsgInvalidSeedEdge = "Major problem: %d to %d is not a valid seed edge\n";
const char* const kMsgSeedEdgeNotCrossed = "Major problem: Edge %ld in case %ld is not a valid seed edge\n";
// A high seed whose second sample was never found (no lower neighbour of the arc's top).
const char* const kMsgIncompleteSeed = "Major problem: seed of arc %ld has no second sample\n";
// A walk that reaches a local extremum before the isovalue: the arc's range does not hold it.
const char* const kMsgSeedWalkStuck =
    "Major problem: seed walk of arc %ld stopped at (%ld, %ld, %ld) without crossing %f\n";
const char* const kSourceFile = "HeightField/HeightField_Contour_Follow.cpp";

constexpr unsigned long kPieceMarks = 15;  // bits 0..3 of a visitFlags word
constexpr size_t kPrefetchAhead = 16;      // queue entries, one piece each
// Memory of a trace's tables kept for the next trace (bytes): enough for the contours of a 384^3
// volume, a small share of what such a volume takes; a larger trace's state goes with it.
constexpr size_t kKeptTraceBytes = 256ul << 20;

// One entry of a flood: a cell (its lower corner) and the entry edge (0..35) through which the
// surface comes in, in the cell's own numbering. 32-bit fields: extents are at most 10^8. The
// emitting flood also carries the cell's case and the piece, known since the entry was claimed.
// The small fields are packed in one word: stores of bytes may alias anything, and would make
// the compiler reload the flood's pointers after each push.
struct CellSurface {
    int32_t x, y, z;
    uint32_t info;  // entry edge | case << 8 | piece << 16 | from flood << 24
    static CellSurface Of(long x, long y, long z, int entryEdge, int cubeCase, int piece, bool fromFlood) {
        const uint32_t info =
            (uint32_t)entryEdge | (uint32_t)cubeCase << 8 | (uint32_t)piece << 16 | (uint32_t)fromFlood << 24;
        return {(int32_t)x, (int32_t)y, (int32_t)z, info};
    }
    int EntryEdge() const { return (int)(info & 255); }
    int CubeCase() const { return (int)(info >> 8 & 255); }
    int Piece() const { return (int)(info >> 16 & 255); }
    // Pushed by the flood from the cell across the entry edge (not a start).
    bool FromFlood() const { return (info >> 24) != 0; }
};

// First-in first-out ring of CellSurface entries that doubles when full; its memory follows the
// flood's front, not the number of entries ever pushed. Kept between traces.
class CellSurfaceQueue {
  public:
    CellSurfaceQueue() : ring(256) {}
    bool Empty() const { return count == 0; }
    void Clear() { head = count = 0; }
    void Push(const CellSurface& entry) {
        if (count == ring.size()) Grow();
        ring[(head + count) & (ring.size() - 1)] = entry;
        ++count;
    }
    // The entry `ahead` places behind the front, or null.
    const CellSurface* Peek(size_t ahead) const {
        return ahead < count ? &ring[(head + ahead) & (ring.size() - 1)] : nullptr;
    }
    CellSurface Pop() {
        const CellSurface entry = ring[head];
        head = (head + 1) & (ring.size() - 1);
        --count;
        return entry;
    }

  private:
    std::vector<CellSurface> ring;  // size a power of two
    size_t head = 0, count = 0;

    void Grow() {
        std::vector<CellSurface> larger(2 * ring.size());
        for (size_t i = 0; i < count; ++i) larger[i] = ring[(head + i) & (ring.size() - 1)];
        ring.swap(larger);
        head = 0;
    }
};

// A sample met by the trace: the cell whose lower corner it is (its case and the marks of its
// pieces, once the cell has been claimed) and the vertices of the three grid edges that start at
// it. A cell's twelve cube edges start at seven of its corners, and its face neighbours in +x, +y
// and +z are three of them, so one cell's state lies in a few neighbouring slots.
struct SampleSlot {
    uint32_t vertex[3] = {};  // per axis (0 x, 1 y, 2 z): index + 1 in the trace's output, 0 none
    // The cell's case (bits 0..7, valid with kClaimed) and marks: bit 8 + s, piece s queued or
    // emitted (emitted once the queue is empty). One word, not bytes: see CellSurface.
    uint32_t state = 0;
    unsigned Marks() const { return state >> kMarksShift & kPieceMarks; }
    static constexpr int kMarksShift = 8;
};
static_assert(std::is_trivially_copyable<SampleSlot>::value, "empty slots are zero bytes");
static_assert(sizeof(SampleSlot) == 16, "four slots to a cache line");
constexpr uint32_t kClaimed = 16u << SampleSlot::kMarksShift;  // in SampleSlot::state: the case is known

// The trace's state per sample, in bricks of 4 x 4 x 4 samples made on first touch: a directory
// with one 32-bit word per brick of the grid (a brick's number + 1, 0 for none; 1/16 byte per
// sample) and the bricks in the order made, in one block. A slot is found by two loads and no
// probing, and a cell's corners and face neighbours lie in one brick but for the cells on a
// brick's faces: z neighbours share a cache line, y neighbours are the next line, x neighbours
// 256 bytes on. Memory follows the surface (about 1 KB per brick it passes through), not the grid
// but for the directory. Cleared through the list of bricks made, so that a small trace after a
// large one pays for its own size only; the block is kept.
class SampleBricks {
  public:
    static constexpr int kSlots = 64;  // per brick, x slowest and z fastest
    SampleBricks() = default;
    SampleBricks(const SampleBricks&) = delete;
    SampleBricks& operator=(const SampleBricks&) = delete;
    ~SampleBricks() {
        std::free(pool);
        std::free(directory);
    }
    // Sets the directory up for a grid of the given extents; needs the table empty (Clear).
    void Fit(long xDim, long yDim, long zDim) {
        const long bx = (xDim + 3) >> 2, by = (yDim + 3) >> 2, bz = (zDim + 3) >> 2;
        if (directory != nullptr && bx == bricksX && by == bricksY && bz == bricksZ) return;
        std::free(directory);
        directory = nullptr;
        bricksX = bricksY = bricksZ = 0;
        // calloc: a large directory comes as untouched zero pages, which only the trace's bricks
        // make resident.
        const size_t bytes = (size_t)(bx * by * bz) * sizeof(uint32_t);
        directory = static_cast<uint32_t*>(std::calloc(bytes, 1));
        if (directory == nullptr) throw std::bad_alloc();
        AdviseHugePages(directory, bytes);
        bricksX = bx, bricksY = by, bricksZ = bz;
    }
    // Room for `more` new bricks without moving the block, so that references to slots stay
    // valid until they are made.
    void Reserve(size_t more) {
        if (made.size() + more <= capacity) return;
        size_t grown = capacity < 64 ? 64 : 2 * capacity;
        while (grown < made.size() + more) grown *= 2;
        constexpr size_t kBrickBytes = kSlots * sizeof(SampleSlot);
        // A new block rather than realloc: from 2 MB on it is aligned to huge pages and asks for
        // them before the first touch.
        const size_t bytes = grown * kBrickBytes;
        void* block = nullptr;
        if (bytes < kHugePage)
            block = std::malloc(bytes);
        else if (posix_memalign(&block, kHugePage, bytes) != 0)
            block = nullptr;
        if (block == nullptr) throw std::bad_alloc();
        AdviseHugePages(block, bytes);
        // The first block has no bricks before it (and no pool to copy from).
        if (pool != nullptr) std::memcpy(block, (const void*)pool, made.size() * kBrickBytes);
        std::free(pool);
        pool = static_cast<SampleSlot*>(block);
        capacity = grown;
        made.reserve(capacity);
    }
    // The slot of sample (x, y, z), all zero when first met. Needs room (Reserve).
    SampleSlot& At(long x, long y, long z) { return Made(Brick(x, y, z))[Local(x, y, z)]; }
    // The first slot of the brick at directory index b (Brick), made if need be. Needs room.
    SampleSlot* Made(long b) {
        uint32_t id = directory[b];
        if (__builtin_expect(id == 0, 0)) {
            // Zeroed when made, not when the trace ends: its lines are about to be used.
            std::memset((void*)(pool + made.size() * kSlots), 0, kSlots * sizeof(SampleSlot));
            made.push_back((uint32_t)b);
            id = directory[b] = (uint32_t)made.size();
        }
        return pool + (size_t)(id - 1) * kSlots;
    }
    // The first slot of the brick at directory index b, or null where it has not been made.
    const SampleSlot* Found(long b) const {
        const uint32_t id = directory[b];
        return id != 0 ? pool + (size_t)(id - 1) * kSlots : nullptr;
    }
    // Fetches the cache line of the slot of sample (x, y, z) (four z neighbours), where its brick
    // has been made.
    void Prefetch(long x, long y, long z) const {
        const uint32_t id = directory[Brick(x, y, z)];
        if (id != 0) __builtin_prefetch(pool + (size_t)(id - 1) * kSlots + Local(x, y, z));
    }
    // Directory steps between neighbouring bricks along x, y and z.
    long StepX() const { return bricksY * bricksZ; }
    long StepY() const { return bricksZ; }
    long Brick(long x, long y, long z) const { return ((x >> 2) * bricksY + (y >> 2)) * bricksZ + (z >> 2); }
    static int Local(long x, long y, long z) { return (int)((x & 3) << 4 | (y & 3) << 2 | (z & 3)); }
    // Fetches the directory words PrefetchCell(x, y, z) reads (but for the diagonal neighbours
    // of the cell's brick), so that it does not wait for them.
    void PrefetchDirectory(long x, long y, long z) const {
        const uint32_t* at = directory + Brick(x, y, z);
        __builtin_prefetch(at);
        const long sx = bricksY * bricksZ;
        if ((x & 3) == 3) __builtin_prefetch(at + sx);
        if ((x & 3) == 0 && x > 0) __builtin_prefetch(at - sx);
        if ((y & 3) == 3) __builtin_prefetch(at + bricksZ);
        if ((y & 3) == 0 && y > 0) __builtin_prefetch(at - bricksZ);
    }
    // The same for every slot a flood entry of the cell at (x, y, z) reads: its corners and the
    // face neighbours in -x, -y and -z.
    void PrefetchCell(long x, long y, long z) const {
        for (int dx = 0; dx < 2; ++dx)
            for (int dy = 0; dy < 2; ++dy) {
                Prefetch(x + dx, y + dy, z);
                if ((z & 3) == 3) Prefetch(x + dx, y + dy, z + 1);
            }
        if (x > 0) Prefetch(x - 1, y, z);
        if (y > 0) Prefetch(x, y - 1, z);
        if ((z & 3) == 0 && z > 0) Prefetch(x, y, z - 1);
    }
    // Memory held, in bytes.
    size_t Bytes() const {
        return capacity * kSlots * sizeof(SampleSlot) + made.capacity() * sizeof(uint32_t) +
               (size_t)(bricksX * bricksY * bricksZ) * sizeof(uint32_t);
    }
    // Empties the table; the block is kept.
    void Clear() {
        for (uint32_t b : made) directory[b] = 0;
        made.clear();
    }
    // Every slot of every brick made, with its sample's coordinates, brick by brick.
    template <class Visit>
    void ForEach(Visit visit) const {
        for (size_t k = 0; k < made.size(); ++k) {
            const long b = made[k];
            const long x0 = b / (bricksY * bricksZ) * 4, y0 = b / bricksZ % bricksY * 4, z0 = b % bricksZ * 4;
            for (int i = 0; i < kSlots; ++i)
                visit(x0 + (i >> 4), y0 + (i >> 2 & 3), z0 + (i & 3), pool[k * kSlots + i]);
        }
    }

  private:
    SampleSlot* pool = nullptr;  // capacity bricks, the first made.size() in use
    size_t capacity = 0;
    uint32_t* directory = nullptr;
    long bricksX = 0, bricksY = 0, bricksZ = 0;
    std::vector<uint32_t> made;  // directory index of each brick made, in the order made
};

// An edge's vertex in both directions of interpolation: from its lower end (0), from its upper (1).
// Every interior crossed y or z edge is seen from four cells, two in each direction, so both are
// placed at once, from one pair of gradients; x edges are only interpolated from their lower end.
struct CachedVertex {
    float position[2][3];
    float normal[2][3];
};

// The vertices a trace has placed, in the order placed. Room is made before each piece (Reserve),
// so that placing needs no test; CachedVertex is trivially copyable, so growing is a realloc.
class VertexStore {
  public:
    VertexStore() = default;
    VertexStore(const VertexStore&) = delete;
    VertexStore& operator=(const VertexStore&) = delete;
    ~VertexStore() { std::free(block); }
    size_t size() const { return count; }
    size_t Bytes() const { return capacity * sizeof(CachedVertex); }
    void clear() { count = 0; }
    // Room for `more` vertices beyond those placed.
    void Reserve(size_t more) {
        if (count + more <= capacity) return;
        size_t grown = capacity < 1024 ? 1024 : 2 * capacity;
        while (grown < count + more) grown *= 2;
        void* moved = std::realloc(block, grown * sizeof(CachedVertex));
        if (moved == nullptr) throw std::bad_alloc();
        block = static_cast<CachedVertex*>(moved);
        capacity = grown;
    }
    // The next vertex's storage; needs room (Reserve).
    CachedVertex& Add() { return block[count++]; }
    const CachedVertex& operator[](size_t i) const { return block[i]; }

  private:
    CachedVertex* block = nullptr;
    size_t count = 0, capacity = 0;
};
static_assert(std::is_trivially_copyable<CachedVertex>::value, "vertices move by realloc");

}  // namespace

// What one trace works on; kept between traces so that its memory is reused, never shared by two
// traces at once.
struct ContourTraceWork {
    SampleBricks samples;
    VertexStore vertices;
    CellSurfaceQueue queue;
    // A small contour's indexed mesh while it is traced (MeshOutput).
    MeshBuffer<float> smallPositions, smallNormals;
    MeshBuffer<uint32_t> smallTriangles;
    // Offsets that follow from the grid's layout, kept for the next trace of the same layout:
    // making them took about 430 instructions a trace, 3% of noise128's tiny contours' traces.
    long exitOffset[kExitEdges] = {};   // per exit edge, the offset of the cell across its face
    long brickStep[27] = {};            // per brick next to a cell's own, its step in the directory
    long layout[4] = {-1, -1, -1, -1};  // row, slice and the directory's steps they were made for
    void FitLayout(long row, long slice) {
        const long now[4] = {row, slice, samples.StepX(), samples.StepY()};
        if (std::equal(now, now + 4, layout)) return;
        for (int e = 0; e < kExitEdges; ++e)
            exitOffset[e] = exitDirection[e][0] * slice + exitDirection[e][1] * row + exitDirection[e][2];
        for (int b = 0; b < 27; ++b)
            brickStep[b] = (b / 9 - 1) * now[2] + (b / 3 % 3 - 1) * now[3] + (b % 3 - 1);
        std::copy(now, now + 4, layout);
    }
    size_t Bytes() const {
        return samples.Bytes() + vertices.Bytes() + smallPositions.Bytes() + smallNormals.Bytes() +
               smallTriangles.Bytes();
    }
};

namespace {

// The slots an entry of the emitting flood looks at, relative to its cell: corners 0..6 (in the
// cube tables' vertex order) and the face neighbours in -z, -y and -x.
constexpr int kNearSlots = 10;
// Per near slot, its sample's offset from the cell's lower corner along x, y and z.
constexpr int8_t kNearDelta[kNearSlots][3] = {{0, 0, 0}, {0, 0, 1}, {0, 1, 0},  {0, 1, 1},  {1, 0, 0},
                                              {1, 0, 1}, {1, 1, 0}, {0, 0, -1}, {0, -1, 0}, {-1, 0, 0}};
// A brick next to a cell's own (or the own one) as a number 0..26: 9 (dx + 1) + 3 (dy + 1) + dz + 1
// for the steps dx, dy, dz in -1..1 between them.
constexpr int kNeighbourBricks = 27;
static_assert(sizeof(ContourTraceWork::brickStep) == kNeighbourBricks * sizeof(long), "one step per brick");
// Where each near slot of a cell lies, by the cell's place in its brick (SampleBricks::Local):
// the brick holding it and its slot there, so that an entry finds its slots from one brick
// number and a step in the directory per slot, without the grid coordinates of each.
struct NearPlace {
    uint8_t brick, slot;
};
const struct NearPlaces {
    NearPlace at[SampleBricks::kSlots][kNearSlots];
    NearPlaces() : at{} {
        for (int l = 0; l < SampleBricks::kSlots; ++l) {
            const int local[3] = {l >> 4, l >> 2 & 3, l & 3};
            for (int i = 0; i < kNearSlots; ++i) {
                int brick = 0, slot = 0;
                for (int a = 0; a < 3; ++a) {
                    const int c = local[a] + kNearDelta[i][a];  // -1..4
                    const int step = c < 0 ? -1 : c > 3 ? 1 : 0;
                    brick = 3 * brick + step + 1;
                    slot = 4 * slot + (c - 4 * step);
                }
                at[l][i] = {(uint8_t)brick, (uint8_t)slot};
            }
        }
    }
} kNearPlaces;
// For each exit edge, the one of those slots that is the neighbour across its face.
const struct ExitSlots {
    int slot[kExitEdges];
    ExitSlots() {
        for (int e = 0; e < kExitEdges; ++e) {
            const int* d = exitDirection[e];
            slot[e] = d[0] > 0 ? 4 : d[0] < 0 ? 9 : d[1] > 0 ? 2 : d[1] < 0 ? 8 : d[2] > 0 ? 1 : 7;
        }
    }
    int operator[](int e) const { return slot[e]; }
} kExitSlot;

// Per piece of each case, everything the emitting flood reads from the case tables for it:
// - its distinct cube edges in the order of first use in its triangles, each as the corner it
//   starts at (a near slot, 0..6) and its axis, so that placing them in that order places each
//   vertex when the triangles first need it;
// - per triangle vertex, its distinct edge and the direction (GridEdge::fromUpper) that edge is
//   interpolated in, as 2 * edge + direction; per distinct edge the direction of its first use,
//   the one an indexed mesh keeps;
// - its exit segments, each with the near slot of the cell across it.
struct PiecePlan {
    uint8_t nEdges, nUses, nExits;
    uint8_t corner[kCubeEdges], axis[kCubeEdges], cubeEdge[kCubeEdges], direction[kCubeEdges];
    uint8_t use[3 * kMaxTriangles];
    uint8_t exit[kMaxExitEdgesPerSurface], exitSlot[kMaxExitEdgesPerSurface];
};
const struct PiecePlans {
    PiecePlan piece[kCubeCases][kMaxSurfaces];
    PiecePlans() : piece{} {
        for (int c = 0; c < kCubeCases; ++c)
            for (int p = 0; p < kMaxSurfaces; ++p) {
                PiecePlan& t = piece[c][p];
                t.nUses = (uint8_t)NumberPieceEdges(c, p, t.cubeEdge, t.use, t.nEdges);
                for (int i = 0; i < t.nEdges; ++i) {
                    const GridEdge& grid = kGridEdges[t.cubeEdge[i]];
                    t.corner[i] = (uint8_t)grid.lower;
                    t.axis[i] = (uint8_t)grid.axis;
                    t.direction[i] = (uint8_t)grid.fromUpper;
                }
                t.nExits = (uint8_t)(t.nUses == 0 ? 0 : nExitEdges[c][p]);
                for (int i = 0; i < t.nExits; ++i) {
                    const int exit = surface2exitEdges[c][p][i];
                    t.exit[i] = (uint8_t)exit;
                    t.exitSlot[i] = (uint8_t)kExitSlot[exit];
                }
            }
    }
} kPiecePlans;

// The ends of cube edge `edge` of cell (x, y, z) as grid points, lower end first, and the
// field's gradients there. `lower` is the offset of the edge's lower end; `interior` says that
// the cell is a sample away from every face of the grid (both ends' central differences then
// stay inside it).
struct EdgeEnds {
    long pL[3], pU[3];
    float gL[3], gU[3];
};
inline __attribute__((always_inline)) void ReadEdgeEnds(HeightField& field, long x, long y, long z, int edge,
                                                        long lower, bool interior, EdgeEnds& ends) {
    const GridEdge& grid = kGridEdges[edge];
    const int L = grid.lower, U = grid.upper;
    for (int i = 0; i < 3; ++i) {
        const long at[3] = {x, y, z};
        ends.pL[i] = at[i] + mcFollowVertexCoords[L][i];
        ends.pU[i] = at[i] + mcFollowVertexCoords[U][i];
    }
    const long row = field.height.rowSize, slice = field.height.sliceSize;
    if (interior || (ends.pL[0] > 0 && ends.pL[1] > 0 && ends.pL[2] > 0 && ends.pU[0] < field.xDim - 1 &&
                     ends.pU[1] < field.yDim - 1 && ends.pU[2] < field.zDim - 1)) {
        // Both ends inside: the central differences of CentralDifferenceNormal, without the call.
        const float* f = field.height.block + lower;
        const float* g = f + (grid.axis == 0 ? slice : grid.axis == 1 ? row : 1);
        ends.gL[0] = f[slice] - f[-slice];
        ends.gL[1] = f[row] - f[-row];
        ends.gL[2] = f[1] - f[-1];
        ends.gU[0] = g[slice] - g[-slice];
        ends.gU[1] = g[row] - g[-row];
        ends.gU[2] = g[1] - g[-1];
    } else {
        field.CentralDifferenceNormal(ends.pL[0], ends.pL[1], ends.pL[2], ends.gL);
        field.CentralDifferenceNormal(ends.pU[0], ends.pU[1], ends.pU[2], ends.gU);
    }
}

// Places the vertex of cube edge `edge` of cell (x, y, z) in both directions, as InterpolateVertex
// does, as the next of work.vertices (which needs room), and returns its index there.
inline uint32_t PlaceCachedVertex(HeightField& field, ContourTraceWork& work, long x, long y, long z,
                                  int edge, long lower, const float* values, float isovalue, bool interior) {
    const GridEdge& grid = kGridEdges[edge];
    const uint32_t index = (uint32_t)work.vertices.size();
    CachedVertex& placed = work.vertices.Add();
    EdgeEnds e;
    ReadEdgeEnds(field, x, y, z, edge, lower, interior, e);
    const float vL = values[grid.lower], vU = values[grid.upper];
    PlaceVertex(e.pL, e.pU, vL, vU, e.gL, e.gU, isovalue, placed.position[0], placed.normal[0]);
    // The cube tables interpolate every x edge from its lower end: its other direction is never
    // sent.
    if (kAxisFromUpper[grid.axis])
        PlaceVertex(e.pU, e.pL, vU, vL, e.gU, e.gL, isovalue, placed.position[1], placed.normal[1]);
    return index;
}

// Where the emitting flood puts a piece: its vertices are placed when a piece first needs them
// (Place returns an index, kept per grid edge in the trace's table), then the piece is sent
// (Piece, with the index of each of its distinct edges in the plan's order).

// The per-vertex stream of a TriangleSink: every vertex placed in both directions and cached, a
// piece's vertices sent in one call.
struct SinkOutput {
    TriangleSink* sink;
    void Begin(ContourTraceWork&) {}
    void End(ContourTraceWork&) {}
    void Reserve(ContourTraceWork& work) { work.vertices.Reserve(kCubeEdges); }
    uint32_t Place(HeightField& field, ContourTraceWork& work, long x, long y, long z, const PiecePlan& plan,
                   int u, long lower, const float* values, float isovalue, bool interior) {
        return PlaceCachedVertex(field, work, x, y, z, plan.cubeEdge[u], lower, values, isovalue, interior);
    }
    void Piece(const PiecePlan& plan, const uint32_t* edgeVertex, long base, const CellCorners& corners,
               ContourTraceWork& work) {
        const int count = plan.nUses;
        long ids[3 * kMaxTriangles];
        const float* normals[3 * kMaxTriangles];
        const float* positions[3 * kMaxTriangles];
        for (int k = 0; k < count; ++k) {
            const int u = plan.use[k] >> 1, d = plan.use[k] & 1;
            const CachedVertex& placed = work.vertices[edgeVertex[u]];
            ids[k] = 3 * (base + corners.offset[plan.corner[u]]) + plan.axis[u];
            normals[k] = placed.normal[d];
            positions[k] = placed.position[d];
        }
        sink->Vertices(count, ids, normals, positions);
    }
};

// An indexed mesh: each vertex placed once, in the direction of its first use, straight into
// buffers; a piece appends its index triples. A small contour goes into the work's buffers,
// kept between traces, and is copied into the mesh's at the end, in blocks of its exact size: one
// allocation per buffer instead of a chain of doublings and a trim, which for contours of a few
// dozen triangles cost more than their trace. One that outgrows them moves to the mesh's own
// buffers, which then grow as they would have.
struct MeshOutput {
    SurfaceMesh* mesh;
    MeshBuffer<float>* positions = nullptr;
    MeshBuffer<float>* normals = nullptr;
    MeshBuffer<uint32_t>* triangles = nullptr;
    bool small = false;  // tracing into the work's buffers
    // Bounds of the work's buffers, in values: 4,096 vertices and 8,192 triangles (256 KB).
    static constexpr size_t kSmallFloats = 3 * 4096, kSmallIndices = 3 * 8192;

    void Begin(ContourTraceWork& work) {
        work.smallPositions.Clear();
        work.smallNormals.Clear();
        work.smallTriangles.Clear();
        positions = &work.smallPositions;
        normals = &work.smallNormals;
        triangles = &work.smallTriangles;
        small = true;
    }
    void Reserve(ContourTraceWork&) {
        if (small && (positions->size() + 3 * kCubeEdges > kSmallFloats ||
                      triangles->size() + 3 * kMaxTriangles > kSmallIndices))
            MoveToMesh();
        positions->Reserve(3 * kCubeEdges);
        normals->Reserve(3 * kCubeEdges);
        triangles->Reserve(3 * kMaxTriangles);
    }
    // Ends the trace: a small contour's buffers copied to the mesh.
    void End(ContourTraceWork&) {
        if (!small) return;
        mesh->positions.AssignExactly(*positions);
        mesh->normals.AssignExactly(*normals);
        mesh->triangles.AssignExactly(*triangles);
        small = false;
    }
    uint32_t Place(HeightField& field, ContourTraceWork&, long x, long y, long z, const PiecePlan& plan,
                   int u, long lower, const float* values, float isovalue, bool interior) {
        const int edge = plan.cubeEdge[u];
        const GridEdge& grid = kGridEdges[edge];
        const uint32_t index = (uint32_t)(positions->size() / 3);
        float* position = positions->Extend(3);
        float* normal = normals->Extend(3);
        EdgeEnds e;
        ReadEdgeEnds(field, x, y, z, edge, lower, interior, e);
        const float vL = values[grid.lower], vU = values[grid.upper];
        if (plan.direction[u] == 0)
            PlaceVertex(e.pL, e.pU, vL, vU, e.gL, e.gU, isovalue, position, normal);
        else
            PlaceVertex(e.pU, e.pL, vU, vL, e.gU, e.gL, isovalue, position, normal);
        return index;
    }
    void Piece(const PiecePlan& plan, const uint32_t* edgeVertex, long, const CellCorners&,
               ContourTraceWork&) {
        uint32_t* out = triangles->Extend(plan.nUses);
        for (int k = 0; k < plan.nUses; ++k) out[k] = edgeVertex[plan.use[k] >> 1];
    }

  private:
    // `to` holds what `from` holds, with room for `room` more values beyond.
    template <class T>
    static void CopyInto(MeshBuffer<T>& to, const MeshBuffer<T>& from, size_t room) {
        const size_t n = from.size();
        to.Clear();
        to.Reserve(n + room);
        to.Extend(n);
        if (n > 0) std::memcpy(to.data(), from.data(), n * sizeof(T));
    }
    void MoveToMesh() {
        // Room for as many again, as the doubling would have had.
        CopyInto(mesh->positions, *positions, positions->size());
        CopyInto(mesh->normals, *normals, normals->size());
        CopyInto(mesh->triangles, *triangles, triangles->size());
        positions = &mesh->positions;
        normals = &mesh->normals;
        triangles = &mesh->triangles;
        small = false;
    }
};

}  // namespace

// ---------------- drawing all contours ----------------

void HeightField::FlexibleContours(bool pick) {
    for (const ContourRequest& contour : DrawnContours()) RenderContour(contour.arc, pick);
}

std::vector<HeightField::ContourRequest> HeightField::DrawnContours() const {
    std::vector<ContourRequest> drawn;
    drawn.reserve((size_t)(nActiveArcs + nSelectedArcs));
    for (long i = 0; i < nActiveArcs; ++i) {
        const long arc = activeArcs[i];
        if (superarcs[arc].CheckFlag(kArcSuppressed) || superarcs[arc].CheckFlag(kArcSelected)) continue;
        drawn.push_back({arc, superarcs[arc].contourValue});
    }
    for (long i = 0; i < nSelectedArcs; ++i) {
        const long arc = selectedArcs[i];
        // An arc that does not exist stays in the list, so that a trace says so in its place.
        const bool exists = arc >= 0 && arc < nextSuperarc;
        drawn.push_back({arc, !exists                                  ? 0.0f
                              : superarcs[arc].CheckFlag(kArcSelected) ? selectionValue
                                                                       : superarcs[arc].contourValue});
    }
    return drawn;
}

void HeightField::RenderContour(long arc, bool pick) {
    if (arc < 0 || arc >= nextSuperarc) {
        logSink->Printf(kMsgDrawNoSuchArc, arc);
        return;
    }
    const Superarc& record = superarcs[arc];
    const bool selected = record.CheckFlag(kArcSelected);
    if (pick) {
        // Lighting is off while picking, so the pixels carry the arc number.
        triangleSink->SetPickColour((unsigned char)(arc % 256), (unsigned char)(arc / 256 % 256),
                                    (unsigned char)(arc / 65536 % 256));
    } else if (selected) {
        triangleSink->SetMaterial(colouredContours ? basic_colour : select_colour);
    } else if (colouredContours && record.colour >= 0 && record.colour < kPaletteSize) {
        triangleSink->SetMaterial(surface_colour[record.colour]);
    } else {
        // Also an arc without a colour (-1) while colouredContours is set: the palette has no
        // entry for it.
        triangleSink->SetMaterial(basic_colour);
    }
    FollowHierarchicalPathSeed(arc, selected ? selectionValue : record.contourValue);
}

// ---------------- the seed walk ----------------

void HeightField::FollowContour(float isovalue, Superarc& arc) {
    ContourStart start;
    if (LocateContour(isovalue, arc, start))
        TraceSurface(isovalue, start.x, start.y, start.z, start.entryEdge, false);
}

bool HeightField::LocateContour(float isovalue, Superarc& arc, ContourStart& start) {
    const long arcIndex = &arc - superarcs;
    float* a = nullptr;
    float* b = nullptr;
    bool upward = true;
    if (arc.lowSeedFrom != -1) {
        a = SeedSample(arc.lowSeedFrom);
        b = SeedSample(arc.lowSeedTo);
    } else if (arc.highSeedFrom != -1) {
        a = SeedSample(arc.highSeedFrom);
        b = SeedSample(arc.highSeedTo);
        upward = false;
    } else {
        logSink->Printf(kMsgNoSeed, kSourceFile, __LINE__);
        return false;
    }
    if (b == nullptr) {
        logSink->Printf(kMsgIncompleteSeed, arcIndex);
        return false;
    }
    return WalkSeed(isovalue, upward, a, b, arcIndex) && LocateSurface(isovalue, a, b, start);
}

// Climbing (the join sweep's 6 face neighbours) while b is not above the isovalue, b becomes the
// highest neighbour of a if that is higher than a; descending (the split sweep's 18 neighbours)
// while b is above it, the lowest if lower. Every step moves strictly in the height order, so
// the walk ends; a step that finds no such neighbour ends it with a message.
bool HeightField::WalkSeed(float isovalue, bool upward, float*& a, float*& b, long arcIndex) {
    while (upward ? !(*b > isovalue) : *b > isovalue) {
        a = b;
        long x = -1, y = -1, z = -1;
        height.ComputeIndex(a, x, y, z);
        if (upward)
            QueueJoinNeighbours(x, y, z);
        else
            QueueSplitNeighbours(x, y, z);
        for (long i = 0; i < nNeighbours; ++i) {
            float* p = height(neighbourQueue[i][0], neighbourQueue[i][1], neighbourQueue[i][2]);
            if (p != b && (compareHeight(p, b) > 0) == upward) b = p;
        }
        if (b == a) {
            logSink->Printf(kMsgSeedWalkStuck, arcIndex, x, y, z, isovalue);
            return false;
        }
    }
    return true;
}

// ---------------- locating the seed ----------------

void HeightField::FollowSurface(float isovalue, float* from, float* to) {
    ContourStart start;
    if (LocateSurface(isovalue, from, to, start))
        TraceSurface(isovalue, start.x, start.y, start.z, start.entryEdge, false);
}

bool HeightField::LocateSurface(float isovalue, const float* from, const float* to, ContourStart& start) {
    long f[3] = {-1, -1, -1}, t[3] = {-1, -1, -1};
    height.ComputeIndex(from, f[0], f[1], f[2]);
    height.ComputeIndex(to, t[0], t[1], t[2]);
    if (f[0] < 0 || t[0] < 0) return false;  // not samples of the grid; ComputeIndex has said so
    const long dims[3] = {xDim, yDim, zDim};
    long cell[3];
    bool neighbours = true;
    for (int i = 0; i < 3; ++i) {
        cell[i] = f[i] < t[i] ? f[i] : t[i];
        // A seed in the upper boundary plane of an axis is traced from the cell below it.
        if (cell[i] == dims[i] - 1) --cell[i];
        neighbours = neighbours && f[i] - cell[i] <= 1 && t[i] - cell[i] <= 1;
    }
    const int fromVertex = (int)(4 * (f[0] - cell[0]) + 2 * (f[1] - cell[1]) + (f[2] - cell[2]));
    const int toVertex = (int)(4 * (t[0] - cell[0]) + 2 * (t[1] - cell[1]) + (t[2] - cell[2]));
    const int edge = neighbours ? vertex2edge[fromVertex][toVertex] : -1;
    if (edge == -1) {
        logSink->Printf(kMsgInvalidSeedEdge, fromVertex, toVertex);
        return false;
    }
    for (int i = 0; i < 3; ++i)
        if (cell[i] < 0 || cell[i] > dims[i] - 2) return false;  // an extent of 1: no cells at all

    // The cell lies inside the grid (above): its corners are read without a bounds check each.
    float values[kCubeVertices];
    const int cubeCase =
        CellCorners(height.rowSize, height.sliceSize)
            .Read(height.block + cell[0] * height.sliceSize + cell[1] * height.rowSize + cell[2], isovalue,
                  values);
    const int piece = seedEdge2Surface[cubeCase][edge];
    if (piece == -1) {
        logSink->Printf(kMsgSeedEdgeNotCrossed, (long)edge, (long)cubeCase);
        return false;
    }
    // Within the same cell the piece's first exit edge leads back to the piece itself.
    start = {cell[0], cell[1], cell[2], surface2exitEdges[cubeCase][piece][0]};
    return true;
}

// ---------------- several contours at once ----------------

void HeightField::RunTraces(const std::vector<ContourRequest>& contours, TraceOne traceOne, void* context,
                            const ContourOutputs& outputs) {
    // The descent, the seed walk and the seed's cell on this thread, in order: they use the
    // neighbour list and print what a trace prints. What is left for the threads, the floods,
    // reads the field and writes nothing in it.
    struct Job {
        bool drawn = false, found = false;
        ContourStart start;
    };
    const size_t n = contours.size();
    std::vector<Job> jobs(n);
    size_t floods = 0;
    size_t largest = n;  // the contour likely the largest, traced first on this thread
    long largestRegion = 0;
    for (size_t i = 0; i < n; ++i) {
        const long arc = contours[i].arc;
        if (arc < 0 || arc >= nextSuperarc) {
            logSink->Printf(kMsgDrawNoSuchArc, arc);
            continue;
        }
        jobs[i].drawn = true;
        Superarc& carrier = superarcs[TraceCarrier(arc, contours[i].isovalue)];
        jobs[i].found = LocateContour(contours[i].isovalue, carrier, jobs[i].start);
        floods += jobs[i].found;
        // The samples on the smaller side of the arc: the larger the region a contour bounds,
        // the larger the contour, as a rule.
        const long region = std::min(carrier.nodesTop, carrier.nodesBot);
        if (jobs[i].found && (largest == n || region > largestRegion)) largest = i, largestRegion = region;
    }
    auto trace = [&](size_t i, std::shared_ptr<ContourTraceWork>& work) {
        if (jobs[i].drawn) traceOne(context, i, jobs[i].found ? &jobs[i].start : nullptr, work);
    };
    const int cores = options.traceThreads > 0 ? options.traceThreads : CoresAvailable();
    // A whole level set by one pass over the grid where that pays, or the largest contour's
    // flood shared by every core (ContourPass.h); the triangles are the same either way.
    std::vector<const ContourStart*> starts(n, nullptr);
    std::vector<char> drawn(n, 0);
    for (size_t i = 0; i < n; ++i) {
        drawn[i] = jobs[i].drawn;
        if (jobs[i].found) starts[i] = &jobs[i].start;
    }
    if (TraceLevelSetByPass(*this, contours, starts, drawn, cores, outputs)) return;
    const ContourOutputs largestOutput{outputs.sinks ? outputs.sinks + largest : nullptr,
                                       outputs.meshes ? outputs.meshes + largest : nullptr};
    if (largest < n && TraceLargestShared(*this, contours[largest], jobs[largest].start, largestRegion,
                                          std::min(cores, kMaxSharedThreads), largestOutput)) {
        jobs[largest].drawn = false;
        --floods;
        largest = n;
    }
    const int threads = (int)std::min<size_t>((size_t)cores, floods);
    if (threads <= 1) {
        for (size_t i = 0; i < n; ++i) trace(i, traceWork);
        return;
    }
    // Contours go to whichever thread is free next, so that one large contour does not hold up
    // the rest; each one's triangles depend on its own flood alone, so who traces it does not
    // matter. The first failure (out of memory) stops the others and is thrown here.
    if (helperTraceWork.size() < (size_t)threads - 1) helperTraceWork.resize((size_t)threads - 1);
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr failure;
    // The likely largest goes to this thread, whose memory from earlier traces is at hand: a
    // helper's fresh allocations of that size would cost their page faults every time.
    RunInParts(threads, threads, [&](int part, long, long) {
        std::shared_ptr<ContourTraceWork>& work = part == 0 ? traceWork : helperTraceWork[(size_t)part - 1];
        try {
            if (part == 0 && largest < n) trace(largest, work);
            for (size_t i; !failed.load(std::memory_order_relaxed) && (i = next.fetch_add(1)) < n;)
                if (i != largest) trace(i, work);
        } catch (...) {
            if (!failed.exchange(true)) failure = std::current_exception();
        }
    });
    // The works kept for the next call hold at most what one thread keeps, all together: a
    // helper whose contours were small keeps its work, many that traced large ones do not.
    size_t kept = traceWork ? traceWork->Bytes() : 0;
    for (std::shared_ptr<ContourTraceWork>& work : helperTraceWork)
        if (work && (kept += work->Bytes()) > kKeptTraceBytes) work.reset();
    if (failure) std::rethrow_exception(failure);
}

void HeightField::TraceContours(const std::vector<ContourRequest>& contours, TriangleSink* const* sinks) {
    struct Context {
        HeightField* field;
        const std::vector<ContourRequest>* contours;
        TriangleSink* const* sinks;
    } context{this, &contours, sinks};
    RunTraces(
        contours,
        [](void* c, size_t i, const ContourStart* start, std::shared_ptr<ContourTraceWork>& work) {
            const Context& at = *static_cast<Context*>(c);
            TriangleSink* sink = at.sinks[i];
            const ContourRequest& contour = (*at.contours)[i];
            sink->BeginTriangles(contour.arc);
            if (start != nullptr)
                at.field->TraceSurface(contour.isovalue, start->x, start->y, start->z, start->entryEdge,
                                       false, sink, work);
            sink->EndTriangles();
        },
        &context, ContourOutputs{sinks, nullptr});
}

void HeightField::TraceContours(const std::vector<ContourRequest>& contours, SurfaceMesh* meshes) {
    for (size_t i = 0; i < contours.size(); ++i) {
        meshes[i].Clear();
        meshes[i].arc = -1;
    }
    struct Context {
        HeightField* field;
        const std::vector<ContourRequest>* contours;
        SurfaceMesh* meshes;
    } context{this, &contours, meshes};
    RunTraces(
        contours,
        [](void* c, size_t i, const ContourStart* start, std::shared_ptr<ContourTraceWork>& work) {
            const Context& at = *static_cast<Context*>(c);
            SurfaceMesh& mesh = at.meshes[i];
            const ContourRequest& contour = (*at.contours)[i];
            mesh.arc = contour.arc;
            if (start == nullptr) return;
            MeshOutput output{&mesh};
            at.field->Flood(contour.isovalue, start->x, start->y, start->z, start->entryEdge, false, output,
                            work);
            mesh.ShrinkToFit();
        },
        &context, ContourOutputs{nullptr, meshes});
}

// ---------------- the two floods ----------------

void HeightField::IntersectSurface(float isovalue, long x, long y, long z, int entryEdge) {
    TraceSurface(isovalue, x, y, z, entryEdge, true);
}

// Clears what IntersectSurface marked from the same start: the flood again, through the marked
// pieces only. Neighbours whose cell holds no mark are not queued: their entries would end at
// once, and marks only shrink while clearing.
void HeightField::UnFlagSurface(float isovalue, long x, long y, long z, int entryEdge) {
    if (x < 0 || x > xDim - 2 || y < 0 || y > yDim - 2 || z < 0 || z > zDim - 2) return;
    const long row = height.rowSize, slice = height.sliceSize;
    const CellCorners corners(row, slice);
    CellSurfaceQueue queue;
    queue.Push(CellSurface::Of(x, y, z, entryEdge, 0, 0, false));
    while (!queue.Empty()) {
        const CellSurface entry = queue.Pop();
        const long base = entry.x * slice + entry.y * row + entry.z;
        float values[kCubeVertices];
        const int cubeCase = corners.Read(height.block + base, isovalue, values);
        const int piece = entryEdge2Surface[cubeCase][entry.EntryEdge()];
        if (piece < 0 || !(visitFlags.block[base] >> piece & 1)) continue;
        visitFlags.block[base] &= ~(1ul << piece);
        for (int i = 0; i < nExitEdges[cubeCase][piece]; ++i) {
            const int exit = surface2exitEdges[cubeCase][piece][i];
            const long nx = entry.x + exitDirection[exit][0], ny = entry.y + exitDirection[exit][1],
                       nz = entry.z + exitDirection[exit][2];
            if (nx < 0 || nx > xDim - 2 || ny < 0 || ny > yDim - 2 || nz < 0 || nz > zDim - 2) continue;
            if ((visitFlags.block[nx * slice + ny * row + nz] & kPieceMarks) == 0) continue;
            queue.Push(CellSurface::Of(nx, ny, nz, exit2entryEdge[exit], 0, 0, false));
        }
    }
}

// The emitting flood. A piece is marked when it is first queued, and only entries for unmarked
// pieces of cells inside the grid are queued, so the queue holds each piece once and every entry
// taken out emits. The plain flood, which queues every neighbour and discards at take-out time,
// emits at the first entry of each piece; that entry sits at the same place of the queue here,
// so the triangles come out in the same order. A cell can hold several pieces of one contour;
// the per-piece marks make each appear once.
//
// The trace's state (cases and marks of the crossed cells, the vertices of the crossed edges)
// lives in bricks of samples made where the surface passes (SampleBricks), whose memory follows
// the surface, so that it stays in cache; the samples are the only per-sample data it reads. With
// `honourMarks`, pieces already marked in visitFlags count as emitted, and the marks set are written back
// there at the end (IntersectSurface); without, visitFlags is neither read nor written. Cost: a constant per
// crossed cell and per piece.
void HeightField::TraceSurface(float isovalue, long x, long y, long z, int entryEdge, bool honourMarks) {
    TraceSurface(isovalue, x, y, z, entryEdge, honourMarks, triangleSink, traceWork);
}

void HeightField::TraceSurface(float isovalue, long x, long y, long z, int entryEdge, bool honourMarks,
                               TriangleSink* sink, std::shared_ptr<ContourTraceWork>& kept) {
    SinkOutput output{sink};
    Flood(isovalue, x, y, z, entryEdge, honourMarks, output, kept);
}

template <class Output>
void HeightField::Flood(float isovalue, long x, long y, long z, int entryEdge, bool honourMarks,
                        Output& output, std::shared_ptr<ContourTraceWork>& kept) {
    if (x < 0 || x > xDim - 2 || y < 0 || y > yDim - 2 || z < 0 || z > zDim - 2) return;
    if (!kept) kept = std::make_shared<ContourTraceWork>();
    // A trace cut short (out of memory) leaves its claims in the table: the next trace must not
    // start on them, so the work goes with the exception.
    struct DropOnThrow {
        std::shared_ptr<ContourTraceWork>& work;
        bool done = false;
        ~DropOnThrow() {
            if (!done) work.reset();
        }
    } guard{kept};
    ContourTraceWork& work = *kept;
    output.Begin(work);
    SampleBricks& samples = work.samples;
    samples.Fit(xDim, yDim, zDim);
    const long row = height.rowSize, slice = height.sliceSize;
    // The trace writes through pointers the compiler cannot tell from the members: read once.
    const float* const samplesAt = height.block;
    const long lastCellX = xDim - 2, lastCellY = yDim - 2, lastCellZ = zDim - 2;
    const CellCorners corners(row, slice);
    work.FitLayout(row, slice);
    // Per neighbouring brick (NearPlace::brick), its step in the directory from the own brick.
    const long* const brickStep = work.brickStep;
    // Marks the piece of the cell at offset `at` that the entry edge leads to, and says whether it
    // was unmarked; the piece and the cell's case come back in `piece` and `cubeCase`. The
    // cell's case is found on first sight (and, with honourMarks, the marks already in
    // visitFlags are taken over).
    auto claim = [&](SampleSlot& cell, long at, int entry, int& cubeCase, int& piece) -> bool {
        uint32_t state = cell.state;
        if (!(state & kClaimed)) {
            float values[kCubeVertices];
            const uint32_t marks = (uint32_t)(honourMarks ? visitFlags.block[at] & kPieceMarks : 0);
            state = (uint32_t)corners.Read(samplesAt + at, isovalue, values) | kClaimed |
                    marks << SampleSlot::kMarksShift;
            cell.state = state;
        }
        cubeCase = (int)(state & 255u);
        piece = entryEdge2Surface[cubeCase][entry];
        // piece < 0 never happens while following a surface: neighbours agree on their faces.
        if (piece < 0 || (state >> (SampleSlot::kMarksShift + piece) & 1)) return false;
        cell.state = state | 1u << (SampleSlot::kMarksShift + piece);
        return true;
    };
    // Per exit edge, the offset of the cell across its face.
    const long* const exitOffset = work.exitOffset;
    CellSurfaceQueue& queue = work.queue;
    queue.Clear();
    samples.Reserve(1);
    int startCase = 0, startPiece = 0;
    const long start = x * slice + y * row + z;
    if (claim(samples.At(x, y, z), start, entryEdge, startCase, startPiece))
        queue.Push(CellSurface::Of(x, y, z, entryEdge, startCase, startPiece, false));
    while (!queue.Empty()) {
        // The flood front wanders through the grid faster than the caches follow: fetch the
        // state and samples of an entry a little ahead while this one is worked on.
        if (const CellSurface* far = queue.Peek(2 * kPrefetchAhead))
            samples.PrefetchDirectory(far->x, far->y, far->z);
        if (const CellSurface* next = queue.Peek(kPrefetchAhead)) {
            const long ahead = next->x * slice + next->y * row + next->z;
            // The slots of the cell's corners and its face neighbours.
            samples.PrefetchCell(next->x, next->y, next->z);
            for (long r : {0l, row, slice, slice + row}) __builtin_prefetch(samplesAt + ahead + r);
            // The rows beyond the cell that the corners' central differences and the face
            // neighbours' cases read. Near the grid's faces some lie outside it: a prefetch never
            // faults, and the address is formed as an integer.
            for (long r : {-slice, -slice + row, 2 * slice, 2 * slice + row, -row, slice - row, 2 * row,
                           slice + 2 * row})
                __builtin_prefetch(
                    (const void*)((uintptr_t)samplesAt + (uintptr_t)(ahead + r) * sizeof(float)));
        }
        const CellSurface entry = queue.Pop();
        const long base = entry.x * slice + entry.y * row + entry.z;
        const PiecePlan& plan = kPiecePlans.piece[entry.CubeCase()][entry.Piece()];
        float values[kCubeVertices];
        for (int v = 0; v < kCubeVertices; ++v) values[v] = samplesAt[base + corners.offset[v]];
        const bool interior = entry.x >= 1 && entry.x < lastCellX && entry.y >= 1 && entry.y < lastCellY &&
                              entry.z >= 1 && entry.z < lastCellZ;
        // The slots the piece reads, each from the cell's brick number and the slot's place
        // (NearPlaces); room for all is made first, so that no new brick moves them.
        samples.Reserve(kNearSlots);
        const long ownIndex = samples.Brick(entry.x, entry.y, entry.z);
        const NearPlace* places = kNearPlaces.at[SampleBricks::Local(entry.x, entry.y, entry.z)];
        // No test for the own brick: which slots lie in it changes from cell to cell, and a
        // branch on it would be mispredicted where a directory word in the L1 cache is not.
        auto slotAt = [&](int i) -> SampleSlot& {
            const NearPlace p = places[i];
            return samples.Made(ownIndex + brickStep[p.brick])[p.slot];
        };
        // The piece goes out once all its vertices are placed (placing one can move the others).
        output.Reserve(work);
        uint32_t edgeVertex[kCubeEdges];  // per distinct edge: its vertex index in the output
        for (int u = 0; u < plan.nEdges; ++u) {
            const int corner = plan.corner[u], axis = plan.axis[u];
            const long lower = base + corners.offset[corner];
            uint32_t& placed = slotAt(corner).vertex[axis];
            if (placed == 0)
                placed = output.Place(*this, work, entry.x, entry.y, entry.z, plan, u, lower, values,
                                      isovalue, interior) +
                         1;
            edgeVertex[u] = placed - 1;
        }
        output.Piece(plan, edgeVertex, base, corners, work);
        // An entry of the flood came in through a segment from a piece claimed before it: the
        // exit back through that segment would find it marked.
        const int cameFrom = entry.FromFlood() ? entry.EntryEdge() : -1;
        for (int i = 0; i < plan.nExits; ++i) {
            const int exit = plan.exit[i];
            if (exit == cameFrom) continue;
            const int* d = exitDirection[exit];
            if (!interior) {
                const long nx = entry.x + d[0], ny = entry.y + d[1], nz = entry.z + d[2];
                if (nx < 0 || nx > lastCellX || ny < 0 || ny > lastCellY || nz < 0 || nz > lastCellZ)
                    continue;
            }
            const int nEntry = exit2entryEdge[exit];
            int nCase = 0, nPiece = 0;
            if (claim(slotAt(plan.exitSlot[i]), base + exitOffset[exit], nEntry, nCase, nPiece))
                queue.Push(CellSurface::Of(entry.x + d[0], entry.y + d[1], entry.z + d[2], nEntry, nCase,
                                           nPiece, true));
        }
    }
    if (honourMarks)
        samples.ForEach([&](long sx, long sy, long sz, const SampleSlot& c) {
            if (c.state & kClaimed) visitFlags.block[sx * slice + sy * row + sz] |= c.Marks();
        });
    output.End(work);
    // Kept for the next trace up to a bound; the state of a contour larger than that goes with it.
    if (work.Bytes() > kKeptTraceBytes) return;  // the guard drops it
    samples.Clear();
    work.vertices.clear();
    guard.done = true;
}

// ---------------- vertex placement and shading ----------------

void InterpolatePoint(float x1, float y1, float z1, float s1, float x2, float y2, float z2, float s2,
                      float isovalue, float* out) {
    const float p1[3] = {x1, y1, z1}, p2[3] = {x2, y2, z2};
    Interpolate(p1, s1, p2, s2, isovalue, out);
}

void HeightField::RenderTriangle(float isovalue, long x, long y, long z, float* values, int e1, int e2,
                                 int e3) {
    InterpolateVertex(x, y, z, e1, values, isovalue);
    InterpolateVertex(x, y, z, e2, values, isovalue);
    InterpolateVertex(x, y, z, e3, values, isovalue);
}

void HeightField::InterpolateVertex(long x, long y, long z, int edge, float* values, float isovalue) {
    const int A = edgeVertices[edge][0], B = edgeVertices[edge][1];
    const long pA[3] = {x + mcFollowVertexCoords[A][0], y + mcFollowVertexCoords[A][1],
                        z + mcFollowVertexCoords[A][2]};
    const long pB[3] = {x + mcFollowVertexCoords[B][0], y + mcFollowVertexCoords[B][1],
                        z + mcFollowVertexCoords[B][2]};
    float gA[3], gB[3], position[3], normal[3];
    CentralDifferenceNormal(pA[0], pA[1], pA[2], gA);
    CentralDifferenceNormal(pB[0], pB[1], pB[2], gB);
    PlaceVertex(pA, pB, values[A], values[B], gA, gB, isovalue, position, normal);
    const GridEdge& grid = kGridEdges[edge];
    const long lower[3] = {x + mcFollowVertexCoords[grid.lower][0], y + mcFollowVertexCoords[grid.lower][1],
                           z + mcFollowVertexCoords[grid.lower][2]};
    triangleSink->VertexOnEdge(3 * (lower[0] * height.sliceSize + lower[1] * height.rowSize + lower[2]) +
                               grid.axis);
    triangleSink->Normal(normal);
    triangleSink->Vertex(position);
}

void HeightField::CentralDifferenceNormal(long x, long y, long z, float* out) {
    out[0] = out[1] = out[2] = 0.0f;
    if (x < 0 || x >= xDim || y < 0 || y >= yDim || z < 0 || z >= zDim) {
        height(x, y, z);  // prints the out-of-bounds line
        return;
    }
    const float* f = height.block + x * height.sliceSize + y * height.rowSize + z;
    if (x > 0 && x < xDim - 1 && y > 0 && y < yDim - 1 && z > 0 && z < zDim - 1) {
        // Nearly every sample: central differences on all three axes.
        out[0] = f[height.sliceSize] - f[-height.sliceSize];
        out[1] = f[height.rowSize] - f[-height.rowSize];
        out[2] = f[1] - f[-1];
        return;
    }
    const long index[3] = {x, y, z}, extent[3] = {xDim, yDim, zDim};
    const long stride[3] = {height.sliceSize, height.rowSize, 1};
    for (int i = 0; i < 3; ++i) {
        // One-sided differences are doubled to the scale of a central one over two samples. An
        // extent of 1 (no cells along that axis) has no difference at all.
        if (extent[i] == 1)
            out[i] = 0.0f;
        else if (index[i] == 0)
            out[i] = 2.0f * (f[stride[i]] - f[0]);
        else if (index[i] == extent[i] - 1)
            out[i] = 2.0f * (f[0] - f[-stride[i]]);
        else
            out[i] = f[stride[i]] - f[-stride[i]];
    }
}
