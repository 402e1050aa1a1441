// Contour following and vertex placement: each drawn arc's contour is traced from the arc's seed,
// cell by cell through the faces the surface crosses, so that drawing costs time in proportion
// to the surface and not to the volume. Triangles go to the HeightField's TriangleSink.
#include <cmath>
#include <cstdio>
#include <vector>

#include "Colours.h"
#include "CubeCaseTables.h"
#include "HeightField.h"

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

// A cell's visitFlags word during a trace: bits 0..3 the marks of its pieces, and, while any is
// set, the cell's case in bits 8..15 with kCaseCached. During the emitting flood the upper half
// of a sample's word also holds 1 + the index of its entry in the trace's VertexCache (0: none);
// the flood clears those halves again before it returns.
static_assert(sizeof(unsigned long) == 8, "visitFlags words hold marks, case and a cache index");
constexpr unsigned long kPieceMarks = 15;
constexpr int kCaseShift = 8;
constexpr unsigned long kCaseCached = 1ul << 16;
constexpr unsigned long kLowHalf = 0xffffffffu;
constexpr int kCacheShift = 32;
constexpr size_t kPrefetchAhead = 32;  // queue entries

// A cube edge (0..11) as a grid edge: its lower end (the cube vertex nearer the cell's corner),
// its axis (0 x, 1 y, 2 z) and whether the table interpolates from its upper end. The same grid
// edge is seen from four cells, from either end: interpolation from one end or the other can
// differ in the last bit, so the two directions are cached apart.
struct GridEdge {
    int lower, axis, fromUpper;
};
constexpr GridEdge MakeGridEdge(int a, int b) {
    const int lower = a < b ? a : b, step = a ^ b;  // vertices differ in exactly one bit
    return {lower, step == 4 ? 0 : step == 2 ? 1 : 2, a > b ? 1 : 0};
}

// What one trace has computed at a sample that ends a crossed edge: its gradient, and the
// vertices of the edges that start there (one per axis), each in the directions used so far.
struct CachedSample {
    float gradient[3];
    bool hasGradient;
    int edgeVertex[3];  // index into VertexCache::vertices, -1: not yet
};
struct CachedVertex {
    float position[2][3];  // per direction: interpolated from the lower end (0) or the upper (1)
    float normal[2][3];
    unsigned char placed = 0;  // bit d: direction d computed
};
struct VertexCache {
    std::vector<CachedSample> samples;
    std::vector<long> owners;  // per sample entry its offset, whose word holds the index
    std::vector<CachedVertex> vertices;
};

// One entry of a flood: a cell (its lower corner) and the entry edge (0..35) through which the
// surface comes in, in the cell's own numbering.
struct CellSurface {
    long x, y, z, entryEdge;
    CellSurface(long x, long y, long z, long entryEdge) : x(x), y(y), z(z), entryEdge(entryEdge) {}
};

// First-in first-out ring of CellSurface entries that doubles when full; its memory follows the
// flood's front, not the number of entries ever pushed.
class CellSurfaceQueue {
  public:
    CellSurfaceQueue() : ring(256, CellSurface(0, 0, 0, 0)) {}
    bool Empty() const { return count == 0; }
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
        CellSurface entry = ring[head];
        head = (head + 1) & (ring.size() - 1);
        --count;
        return entry;
    }

  private:
    std::vector<CellSurface> ring;  // size a power of two
    size_t head = 0, count = 0;

    void Grow() {
        std::vector<CellSurface> larger;
        larger.reserve(2 * ring.size());
        for (size_t i = 0; i < count; ++i) larger.push_back(ring[(head + i) & (ring.size() - 1)]);
        larger.resize(2 * ring.size(), CellSurface(0, 0, 0, 0));
        ring.swap(larger);
        head = 0;
    }
};

constexpr GridEdge kGridEdges[kCubeEdges] = {
    MakeGridEdge(0, 1), MakeGridEdge(1, 3), MakeGridEdge(3, 2), MakeGridEdge(2, 0),
    MakeGridEdge(0, 4), MakeGridEdge(1, 5), MakeGridEdge(3, 7), MakeGridEdge(2, 6),
    MakeGridEdge(4, 5), MakeGridEdge(5, 7), MakeGridEdge(7, 6), MakeGridEdge(6, 4),
};

// The vertex on the edge from pA (sample value vA, gradient gA) to pB, and its unit normal: the
// gradients blended with the position's weight. The per-triangle and the cached path both come
// here, so that they agree to the last bit.
void PlaceVertex(const long pA[3], const long pB[3], float vA, float vB, const float gA[3], const float gB[3],
                 float isovalue, float position[3], float normal[3]) {
    InterpolatePoint(gA[0], gA[1], gA[2], vA, gB[0], gB[1], gB[2], vB, isovalue, normal);
    // The squared length in double precision: a float would overflow for steep fields.
    const double lengthSquared =
        (double)normal[0] * normal[0] + (double)normal[1] * normal[1] + (double)normal[2] * normal[2];
    if (lengthSquared > 0.0 && std::isfinite(lengthSquared)) {
        const double reciprocal = 1.0 / std::sqrt(lengthSquared);
        for (int i = 0; i < 3; ++i) normal[i] = (float)(normal[i] * reciprocal);
    } else {
        // A flat neighbourhood has no gradient: use the cube edge itself, pointing to its end
        // above the isovalue, which is still the side the triangle faces.
        const float towardsB = vB > isovalue ? 1.0f : -1.0f;
        for (int i = 0; i < 3; ++i) normal[i] = towardsB * (float)(pB[i] - pA[i]);
    }
    InterpolatePoint((float)pA[0], (float)pA[1], (float)pA[2], vA, (float)pB[0], (float)pB[1], (float)pB[2],
                     vB, isovalue, position);
}

// The cache entry of the sample at `offset`, made on first use; its index lives in the upper
// half of the sample's visitFlags word.
int CacheEntry(unsigned long* words, VertexCache& cache, long offset) {
    unsigned long& word = words[offset];
    if (word >> kCacheShift) return (int)(word >> kCacheShift) - 1;
    const int index = (int)cache.samples.size();
    cache.samples.push_back(CachedSample{{0.0f, 0.0f, 0.0f}, false, {-1, -1, -1}});
    cache.owners.push_back(offset);
    word |= (unsigned long)(index + 1) << kCacheShift;
    return index;
}

// The same vertex as InterpolateVertex, computed once per trace for each grid edge and direction
// and once per sample for each gradient.
void EmitCachedVertex(HeightField& field, VertexCache& cache, long x, long y, long z,
                      const long* cornerOffset, int edge, const float* values, float isovalue) {
    const GridEdge& grid = kGridEdges[edge];
    const long base = x * field.height.sliceSize + y * field.height.rowSize + z;
    const long lowerOffset = base + cornerOffset[grid.lower];
    const int lowerEntry = CacheEntry(field.visitFlags.block, cache, lowerOffset);
    int vertex = cache.samples[lowerEntry].edgeVertex[grid.axis];
    if (vertex < 0) {
        vertex = (int)cache.vertices.size();
        cache.vertices.emplace_back();
        cache.samples[lowerEntry].edgeVertex[grid.axis] = vertex;
    }
    CachedVertex& placed = cache.vertices[vertex];
    const int d = grid.fromUpper;
    if (!(placed.placed >> d & 1)) {
        const int A = edgeVertices[edge][0], B = edgeVertices[edge][1];
        const long pA[3] = {x + mcFollowVertexCoords[A][0], y + mcFollowVertexCoords[A][1],
                            z + mcFollowVertexCoords[A][2]};
        const long pB[3] = {x + mcFollowVertexCoords[B][0], y + mcFollowVertexCoords[B][1],
                            z + mcFollowVertexCoords[B][2]};
        const int entryA = CacheEntry(field.visitFlags.block, cache, base + cornerOffset[A]);
        const int entryB = CacheEntry(field.visitFlags.block, cache, base + cornerOffset[B]);
        CachedSample& sA = cache.samples[entryA];
        if (!sA.hasGradient)
            field.CentralDifferenceNormal(pA[0], pA[1], pA[2], sA.gradient), sA.hasGradient = true;
        CachedSample& sB = cache.samples[entryB];
        if (!sB.hasGradient)
            field.CentralDifferenceNormal(pB[0], pB[1], pB[2], sB.gradient), sB.hasGradient = true;
        PlaceVertex(pA, pB, values[A], values[B], sA.gradient, sB.gradient, isovalue, placed.position[d],
                    placed.normal[d]);
        placed.placed |= (unsigned char)(1 << d);
    }
    field.triangleSink->VertexOnEdge(3 * lowerOffset + grid.axis);
    field.triangleSink->Normal(placed.normal[d]);
    field.triangleSink->Vertex(placed.position[d]);
}

}  // namespace

// ---------------- drawing all contours ----------------

void HeightField::FlexibleContours(bool pick) {
    for (long i = 0; i < nActiveArcs; ++i) {
        const long arc = activeArcs[i];
        if (superarcs[arc].CheckFlag(kArcSuppressed) || superarcs[arc].CheckFlag(kArcSelected)) continue;
        RenderContour(arc, pick);
    }
    for (long i = 0; i < nSelectedArcs; ++i) RenderContour(selectedArcs[i], pick);
}

void HeightField::RenderContour(long arc, bool pick) {
    if (arc < 0 || arc >= nextSuperarc) {
        std::printf(kMsgDrawNoSuchArc, arc);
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
        std::printf(kMsgNoSeed, kSourceFile, __LINE__);
        return;
    }
    if (b == nullptr) {
        std::printf(kMsgIncompleteSeed, arcIndex);
        return;
    }
    if (WalkSeed(isovalue, upward, a, b, arcIndex)) FollowSurface(isovalue, a, b);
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
            std::printf(kMsgSeedWalkStuck, arcIndex, x, y, z, isovalue);
            return false;
        }
    }
    return true;
}

// ---------------- locating the seed ----------------

void HeightField::FollowSurface(float isovalue, float* from, float* to) {
    long f[3] = {-1, -1, -1}, t[3] = {-1, -1, -1};
    height.ComputeIndex(from, f[0], f[1], f[2]);
    height.ComputeIndex(to, t[0], t[1], t[2]);
    if (f[0] < 0 || t[0] < 0) return;  // not samples of the grid; ComputeIndex has said so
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
        std::printf(kMsgInvalidSeedEdge, fromVertex, toVertex);
        return;
    }
    for (int i = 0; i < 3; ++i)
        if (cell[i] < 0 || cell[i] > dims[i] - 2) return;  // an extent of 1: no cells at all

    float values[kCubeVertices];
    for (int v = 0; v < kCubeVertices; ++v)
        values[v] = *height(cell[0] + mcFollowVertexCoords[v][0], cell[1] + mcFollowVertexCoords[v][1],
                            cell[2] + mcFollowVertexCoords[v][2]);
    const int cubeCase = CubeCase(values, isovalue);
    const int piece = seedEdge2Surface[cubeCase][edge];
    if (piece == -1) {
        std::printf(kMsgSeedEdgeNotCrossed, (long)edge, (long)cubeCase);
        return;
    }
    // Within the same cell the piece's first exit edge leads back to the piece itself.
    const int entryEdge = surface2exitEdges[cubeCase][piece][0];
    // The emitting flood of IntersectSurface, which lists the cells it marks; clearing those
    // words leaves every mark at 0 as UnFlagSurface's second flood would, in one sequential pass
    // instead of a second walk over the surface.
    std::vector<long> marked;
    FloodSurface(isovalue, cell[0], cell[1], cell[2], entryEdge, true, &marked);
    for (long offset : marked) visitFlags.block[offset] = 0;
}

// ---------------- the two floods ----------------

void HeightField::IntersectSurface(float isovalue, long x, long y, long z, int entryEdge) {
    FloodSurface(isovalue, x, y, z, entryEdge, true);
}

void HeightField::UnFlagSurface(float isovalue, long x, long y, long z, int entryEdge) {
    FloodSurface(isovalue, x, y, z, entryEdge, false);
}

// Neighbours are queued without any test; the tests happen when they are taken out. A cell can
// be queued several times and hold several pieces of one contour; the per-piece marks make each
// piece appear once. Cost: a constant per queued entry, about six entries per piece.
//
// While a trace runs, a cell's word also caches its case next to the marks (kCaseCached), so
// that the repeated entries into a crossed cell, and nearly all of the clearing flood, read one
// word instead of eight samples. The cache goes with the cell's last mark.
void HeightField::FloodSurface(float isovalue, long x, long y, long z, int entryEdge, bool emit,
                               std::vector<long>* marked) {
    const long row = height.rowSize, slice = height.sliceSize;
    const long cornerOffset[kCubeVertices] = {0,     1,         row,         row + 1,
                                              slice, slice + 1, slice + row, slice + row + 1};
    CellSurfaceQueue queue;
    VertexCache cache;
    queue.Push(CellSurface(x, y, z, entryEdge));
    while (!queue.Empty()) {
        // The flood front wanders through the grid faster than the caches follow: fetch the word
        // and samples of an entry a little ahead while this one is worked on.
        if (const CellSurface* next = queue.Peek(kPrefetchAhead)) {
            const long ahead = next->x * slice + next->y * row + next->z;
            if (ahead >= 0 && ahead + slice + row + 1 < height.nElements) {
                __builtin_prefetch(visitFlags.block + ahead);
                __builtin_prefetch(height.block + ahead);
                __builtin_prefetch(height.block + ahead + row);
                __builtin_prefetch(height.block + ahead + slice);
                __builtin_prefetch(height.block + ahead + slice + row);
            }
        }
        const CellSurface entry = queue.Pop();
        if (entry.x < 0 || entry.x > xDim - 2 || entry.y < 0 || entry.y > yDim - 2 || entry.z < 0 ||
            entry.z > zDim - 2)
            continue;
        const long base = entry.x * slice + entry.y * row + entry.z;
        unsigned long& marks = visitFlags.block[base];
        float values[kCubeVertices];
        bool valuesRead = false;
        int cubeCase;
        if (marks & kCaseCached) {
            cubeCase = (int)(marks >> kCaseShift & 255);
        } else {
            for (int v = 0; v < kCubeVertices; ++v) values[v] = height.block[base + cornerOffset[v]];
            valuesRead = true;
            cubeCase = CubeCase(values, isovalue);
        }
        const int piece = entryEdge2Surface[cubeCase][entry.entryEdge];
        if (piece < 0) continue;  // never while following a surface: neighbours agree on faces
        const unsigned long bit = 1ul << piece;
        if (emit) {
            if (marks & bit) continue;
            if (marked != nullptr && (marks & kPieceMarks) == 0) marked->push_back(base);
            marks |= bit | kCaseCached | (unsigned long)cubeCase << kCaseShift;
            if (!valuesRead)
                for (int v = 0; v < kCubeVertices; ++v) values[v] = height.block[base + cornerOffset[v]];
            const int* edges = mcFollowTriangles[cubeCase][piece];
            for (int k = 0; k < 3 * nTriangles[cubeCase][piece]; ++k)
                EmitCachedVertex(*this, cache, entry.x, entry.y, entry.z, cornerOffset, edges[k], values,
                                 isovalue);
        } else {
            if (!(marks & bit)) continue;
            marks &= ~bit;
            if ((marks & kPieceMarks) == 0) marks = 0;
        }
        for (int i = 0; i < nExitEdges[cubeCase][piece]; ++i) {
            const int exit = surface2exitEdges[cubeCase][piece][i];
            const long nx = entry.x + exitDirection[exit][0], ny = entry.y + exitDirection[exit][1],
                       nz = entry.z + exitDirection[exit][2];
            const int nEntry = exit2entryEdge[exit];
            // Entries that would be discarded when taken out are not queued at all: cells outside
            // the grid, and pieces already marked (emitting) or already cleared (clearing). Marks
            // only grow while emitting and only shrink while clearing, so the answer is the same
            // now as later, and the order of everything emitted stays that of the plain flood.
            if (nx < 0 || nx > xDim - 2 || ny < 0 || ny > yDim - 2 || nz < 0 || nz > zDim - 2) continue;
            const unsigned long word = visitFlags.block[nx * slice + ny * row + nz];
            if (word & kCaseCached) {
                const int nPiece = entryEdge2Surface[word >> kCaseShift & 255][nEntry];
                if (nPiece >= 0 && (word >> nPiece & 1) == (emit ? 1u : 0u)) continue;
            } else if (!emit) {
                continue;  // no mark left in that cell
            }
            queue.Push(CellSurface(nx, ny, nz, nEntry));
        }
    }
    // The cache goes with the trace: only the marks and cached cases stay for the clearing flood.
    for (long owner : cache.owners) visitFlags.block[owner] &= kLowHalf;
}

// ---------------- vertex placement and shading ----------------

void InterpolatePoint(float x1, float y1, float z1, float s1, float x2, float y2, float z2, float s2,
                      float isovalue, float* out) {
    const float t = s1 != s2 ? (s1 - isovalue) / (s1 - s2) : 0.0f;
    out[0] = (1.0f - t) * x1 + t * x2;
    out[1] = (1.0f - t) * y1 + t * y2;
    out[2] = (1.0f - t) * z1 + t * z2;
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
