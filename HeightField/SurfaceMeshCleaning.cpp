// Cleaning of traced meshes: coinciding vertices welded, zero-area triangles dropped; and the
// flip to the other normal convention.
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "SurfaceMesh.h"

namespace {

// A position's bits, -0 as +0 (the two are one point).
struct PositionKey {
    uint32_t bits[3];
    bool operator==(const PositionKey& o) const {
        return bits[0] == o.bits[0] && bits[1] == o.bits[1] && bits[2] == o.bits[2];
    }
};

struct PositionHash {
    size_t operator()(const PositionKey& k) const {
        uint64_t h = 0x9E3779B97F4A7C15ull;
        for (uint32_t b : k.bits) h = (h ^ b) * 0x100000001B3ull;
        return (size_t)(h ^ (h >> 29));
    }
};

PositionKey KeyOf(const float* p) {
    PositionKey k;
    for (int i = 0; i < 3; i++) {
        const float v = p[i] == 0.0f ? 0.0f : p[i];
        std::memcpy(&k.bits[i], &v, 4);
    }
    return k;
}

// Whether v is a whole number, as floor(v) == v decides it: every float of magnitude 2^23 or more
// is whole (infinities too), NaN is not; below that the truncation to int32 is exact. Without
// branches on the value.
bool Whole(float v) {
    const float magnitude = std::fabs(v);
    const bool small = magnitude < 8388608.0f;  // 2^23; false for NaN
    const float clipped = small ? v : 0.0f;     // in range for the conversion
    return small ? (float)(int32_t)clipped == clipped : magnitude == magnitude;
}

// Whether a position in grid units lies on a sample: all three coordinates whole.
bool AtSample(const float* p) { return Whole(p[0]) && Whole(p[1]) && Whole(p[2]); }

// Whether any of the n vertices lies on a sample.
bool AnyAtSample(const float* positions, size_t n) {
    bool any = false;
    for (size_t i = 0; i < n; i++) any |= AtSample(positions + 3 * i);
    return any;
}

// Whether the triangle's corners are collinear: its cross product, in double, is zero.
bool ZeroArea(const float* a, const float* b, const float* c) {
    const double u[3] = {(double)b[0] - a[0], (double)b[1] - a[1], (double)b[2] - a[2]};
    const double v[3] = {(double)c[0] - a[0], (double)c[1] - a[1], (double)c[2] - a[2]};
    return u[1] * v[2] - u[2] * v[1] == 0.0 && u[2] * v[0] - u[0] * v[2] == 0.0 &&
           u[0] * v[1] - u[1] * v[0] == 0.0;
}

}  // namespace

MeshCleaning CleanMesh(SurfaceMesh& mesh) {
    MeshCleaning done;
    const size_t nv = (size_t)mesh.VertexCount();
    // Each vertex to the first vertex at its position; left empty while no vertex lies on a
    // sample (then every vertex is its own first).
    std::vector<uint32_t> first;
    if (AnyAtSample(mesh.positions.data(), nv)) {
        first.resize(nv);
        // Positions are in grid units, one vertex per crossed grid edge: a vertex inside its edge
        // has a coordinate that is not whole, and two edges meet only at a sample, so only
        // vertices at a sample (three whole coordinates) can coincide with another. Only those
        // are hashed; at an isovalue between sample values there are none.
        std::unordered_map<PositionKey, uint32_t, PositionHash> seen;
        for (size_t i = 0; i < nv; i++) {
            const float* p = mesh.positions.data() + 3 * i;
            first[i] = (uint32_t)i;
            if (!AtSample(p)) continue;
            auto [entry, added] = seen.emplace(KeyOf(p), (uint32_t)i);
            first[i] = entry->second;
            if (!added) done.weldedVertices++;
        }
    }
    if (done.weldedVertices == 0) {
        // Distinct vertices; a zero-area triangle can still have collinear corners, though the
        // tracer's do not: check them all the same.
        bool any = false;
        for (size_t t = 0; t + 2 < mesh.triangles.size() && !any; t += 3) {
            const uint32_t* k = mesh.triangles.data() + t;
            any = k[0] == k[1] || k[1] == k[2] || k[0] == k[2] ||
                  ZeroArea(mesh.positions.data() + 3 * k[0], mesh.positions.data() + 3 * k[1],
                           mesh.positions.data() + 3 * k[2]);
        }
        if (!any) return done;
    }
    if (first.empty()) {
        first.resize(nv);
        for (size_t i = 0; i < nv; i++) first[i] = (uint32_t)i;
    }
    // Triangles on the welded vertices, the degenerate ones dropped.
    std::vector<unsigned char> used(nv, 0);
    size_t kept = 0;
    uint32_t* tri = mesh.triangles.data();
    for (size_t t = 0; t + 2 < mesh.triangles.size(); t += 3) {
        const uint32_t a = first[tri[t]], b = first[tri[t + 1]], c = first[tri[t + 2]];
        if (a == b || b == c || a == c ||
            ZeroArea(mesh.positions.data() + 3 * a, mesh.positions.data() + 3 * b,
                     mesh.positions.data() + 3 * c)) {
            done.droppedTriangles++;
            continue;
        }
        tri[kept] = a;
        tri[kept + 1] = b;
        tri[kept + 2] = c;
        kept += 3;
        used[a] = used[b] = used[c] = 1;
    }
    // The vertices still used, in their order.
    std::vector<uint32_t> renumber(nv, 0);
    size_t next = 0;
    for (size_t i = 0; i < nv; i++) {
        if (!used[i]) continue;
        renumber[i] = (uint32_t)next;
        if (next != i) {
            std::memcpy(mesh.positions.data() + 3 * next, mesh.positions.data() + 3 * i, 12);
            std::memcpy(mesh.normals.data() + 3 * next, mesh.normals.data() + 3 * i, 12);
        }
        next++;
    }
    for (size_t t = 0; t < kept; t++) tri[t] = renumber[tri[t]];
    mesh.positions.Truncate(3 * next);
    mesh.normals.Truncate(3 * next);
    mesh.triangles.Truncate(kept);
    return done;
}

void FlipOrientation(SurfaceMesh& mesh) {
    for (size_t i = 0; i < mesh.normals.size(); i++) mesh.normals[i] = -mesh.normals[i];
    uint32_t* tri = mesh.triangles.data();
    for (size_t t = 0; t + 2 < mesh.triangles.size(); t += 3) std::swap(tri[t + 1], tri[t + 2]);
}
