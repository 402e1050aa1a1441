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
// set, the cell's case in bits 8..15 with kCaseCached.
constexpr unsigned long kPieceMarks = 15;
constexpr int kCaseShift = 8;
constexpr unsigned long kCaseCached = 1ul << 16;
constexpr size_t kPrefetchAhead = 32;  // queue entries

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
    if (arc.lowSeedFrom != nullptr) {
        a = arc.lowSeedFrom;
        b = arc.lowSeedTo;
    } else if (arc.highSeedFrom != nullptr) {
        a = arc.highSeedFrom;
        b = arc.highSeedTo;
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
    IntersectSurface(isovalue, cell[0], cell[1], cell[2], entryEdge);
    UnFlagSurface(isovalue, cell[0], cell[1], cell[2], entryEdge);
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
void HeightField::FloodSurface(float isovalue, long x, long y, long z, int entryEdge, bool emit) {
    const long row = height.rowSize, slice = height.sliceSize;
    const long cornerOffset[kCubeVertices] = {0,     1,         row,         row + 1,
                                              slice, slice + 1, slice + row, slice + row + 1};
    CellSurfaceQueue queue;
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
            marks |= bit | kCaseCached | (unsigned long)cubeCase << kCaseShift;
            if (!valuesRead)
                for (int v = 0; v < kCubeVertices; ++v) values[v] = height.block[base + cornerOffset[v]];
            const int* triangles = mcFollowTriangles[cubeCase][piece];
            for (int t = 0; t < nTriangles[cubeCase][piece]; ++t)
                RenderTriangle(isovalue, entry.x, entry.y, entry.z, values, triangles[3 * t],
                               triangles[3 * t + 1], triangles[3 * t + 2]);
        } else {
            if (!(marks & bit)) continue;
            marks &= ~bit;
            if ((marks & kPieceMarks) == 0) marks = 0;
        }
        for (int i = 0; i < nExitEdges[cubeCase][piece]; ++i) {
            const int exit = surface2exitEdges[cubeCase][piece][i];
            queue.Push(CellSurface(entry.x + exitDirection[exit][0], entry.y + exitDirection[exit][1],
                                   entry.z + exitDirection[exit][2], exit2entryEdge[exit]));
        }
    }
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
    const float vA = values[A], vB = values[B];
    float gA[3], gB[3], normal[3];
    CentralDifferenceNormal(pA[0], pA[1], pA[2], gA);
    CentralDifferenceNormal(pB[0], pB[1], pB[2], gB);
    InterpolatePoint(gA[0], gA[1], gA[2], vA, gB[0], gB[1], gB[2], vB, isovalue, normal);
    // The squared length in double precision: a float would overflow for steep fields.
    const double lengthSquared =
        (double)normal[0] * normal[0] + (double)normal[1] * normal[1] + (double)normal[2] * normal[2];
    if (lengthSquared > 0.0 && std::isfinite(lengthSquared)) {
        const double reciprocal = 1.0 / std::sqrt(lengthSquared);
        for (float& component : normal) component = (float)(component * reciprocal);
    } else {
        // A flat neighbourhood has no gradient: use the cube edge itself, pointing to its end
        // above the isovalue, which is still the side the triangle faces.
        const float towardsB = vB > isovalue ? 1.0f : -1.0f;
        for (int i = 0; i < 3; ++i) normal[i] = towardsB * (float)(pB[i] - pA[i]);
    }
    triangleSink->Normal(normal);
    float position[3];
    InterpolatePoint((float)pA[0], (float)pA[1], (float)pA[2], vA, (float)pB[0], (float)pB[1], (float)pB[2],
                     vB, isovalue, position);
    const long* low = pA[0] + pA[1] + pA[2] < pB[0] + pB[1] + pB[2] ? pA : pB;  // the edge's lower end
    const int axis = pA[0] != pB[0] ? 0 : pA[1] != pB[1] ? 1 : 2;
    triangleSink->VertexOnEdge(3 * ((low[0] * yDim + low[1]) * zDim + low[2]) + axis);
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
