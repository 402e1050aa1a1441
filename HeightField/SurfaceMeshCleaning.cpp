// Cleaning of traced meshes: coinciding vertices welded, zero-area triangles dropped; the flip to
// the other normal convention; the scaling of vertices to physical units; and the meshes' kept
// blocks.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "SurfaceMesh.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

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
// is whole (infinities too), NaN is not; below that, adding 2^23 to the magnitude rounds it to a
// whole number (the floats from 2^23 to 2^24 are the whole numbers), and subtracting 2^23 again
// is exact. Only adds and compares, so that a loop of them vectorises.
int32_t Whole(float v) {
#if FLT_EVAL_METHOD == 0
    const float magnitude = std::fabs(v);
    const float rounded = (magnitude + 8388608.0f) - 8388608.0f;
    return (int32_t)(rounded == magnitude) | (int32_t)(magnitude >= 8388608.0f);
#else  // sums kept in a wider type would not round
    return (int32_t)(std::floor(v) == v);
#endif
}

// Whether a position in grid units lies on a sample: all three coordinates whole.
bool AtSample(const float* p) { return (Whole(p[0]) & Whole(p[1]) & Whole(p[2])) != 0; }

// Whether any of the n vertices lies on a sample. In blocks: first every coordinate's test, a
// loop over consecutive floats, then the three of each vertex together.
bool AnyAtSample(const float* positions, size_t n) {
    constexpr size_t kBlock = 256;  // vertices
    int32_t whole[3 * kBlock] = {};
    for (size_t begin = 0; begin < n; begin += kBlock) {
        const size_t count = n - begin < kBlock ? n - begin : kBlock;
        const float* p = positions + 3 * begin;
        for (size_t j = 0; j < 3 * count; j++) whole[j] = Whole(p[j]);
        int32_t any = 0;
        for (size_t i = 0; i < count; i++) any |= whole[3 * i] & whole[3 * i + 1] & whole[3 * i + 2];
        if (any != 0) return true;
    }
    return false;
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

namespace {

void ScaleVerticesOneByOne(const float* position, const float* normal, size_t n, const float scale[3],
                           Renormalise how, float* to, float* toNormal) {
    for (size_t i = 0; i < n; i++) {
        float g[3];
        double length = 0.0;
        for (int k = 0; k < 3; k++) {
            to[3 * i + k] = position[3 * i + k] * scale[k];
            g[k] = normal[3 * i + k] / scale[k];
            length += (double)g[k] * g[k];
        }
        if (how == Renormalise::kByReciprocal) {
            const double reciprocal = length > 0.0 ? 1.0 / std::sqrt(length) : 1.0;
            for (int k = 0; k < 3; k++) toNormal[3 * i + k] = (float)(g[k] * reciprocal);
        } else {
            const double root = std::sqrt(length);
            for (int k = 0; k < 3; k++) toNormal[3 * i + k] = length > 0.0 ? (float)(g[k] / root) : g[k];
        }
    }
}

}  // namespace

// With SSE2, two vertices at a time in the lanes of packed doubles: the same operations in the
// same order, each rounded as the scalar one is (products, sums, quotients and square roots are
// correctly rounded in both), so the same bits; the rest one by one.
void ScaleVertices(const SurfaceMesh& mesh, size_t begin, size_t end, const float scale[3], Renormalise how,
                   float* to, float* toNormal) {
    const float* position = mesh.positions.data() + 3 * begin;
    const float* normal = mesh.normals.data() + 3 * begin;
    const size_t n = end - begin;
    size_t done = 0;
#if defined(__SSE2__)
    const bool unit = scale[0] == 1.0f && scale[1] == 1.0f && scale[2] == 1.0f;  // x * 1 and x / 1 are x
    const __m128d one = _mm_set1_pd(1.0), zero = _mm_setzero_pd();
    for (; done + 2 <= n; done += 2) {
        const float* p = position + 3 * done;
        const float* g = normal + 3 * done;
        float* q = to + 3 * done;
        float* m = toNormal + 3 * done;
        float a[6];
        for (int k = 0; k < 6; k++) {
            q[k] = unit ? p[k] : p[k] * scale[k % 3];
            a[k] = unit ? g[k] : g[k] / scale[k % 3];
        }
        __m128d c[3], length = zero;
        for (int k = 0; k < 3; k++) {
            c[k] = _mm_set_pd((double)a[3 + k], (double)a[k]);
            length = _mm_add_pd(length, _mm_mul_pd(c[k], c[k]));
        }
        const __m128d positive = _mm_cmpgt_pd(length, zero);  // false for NaN
        double out[3][2];
        if (how == Renormalise::kByReciprocal) {
            const __m128d reciprocal = _mm_or_pd(_mm_and_pd(positive, _mm_div_pd(one, _mm_sqrt_pd(length))),
                                                 _mm_andnot_pd(positive, one));
            for (int k = 0; k < 3; k++) _mm_storeu_pd(out[k], _mm_mul_pd(c[k], reciprocal));
        } else {
            const __m128d root = _mm_sqrt_pd(length);
            for (int k = 0; k < 3; k++)
                _mm_storeu_pd(out[k], _mm_or_pd(_mm_and_pd(positive, _mm_div_pd(c[k], root)),
                                                _mm_andnot_pd(positive, c[k])));
        }
        for (int k = 0; k < 3; k++) {
            m[k] = (float)out[k][0];
            m[3 + k] = (float)out[k][1];
        }
    }
#endif
    ScaleVerticesOneByOne(position + 3 * done, normal + 3 * done, n - done, scale, how, to + 3 * done,
                          toNormal + 3 * done);
}

namespace {

struct KeptBlock {
    void* block;
    size_t bytes;    // usable
    int passedOver;  // takes since it was kept that did not take it
};

struct KeptBlocks {
    static constexpr size_t kMostBlocks = 16, kMostBytes = 256u << 20, kMostPassedOver = 16;
    std::mutex mutex;
    std::vector<KeptBlock> blocks;  // oldest first
    size_t bytes = 0;
};

// Never destroyed: meshes can be freed during the exit, after static objects.
KeptBlocks& Kept() {
    static KeptBlocks* kept = new KeptBlocks;
    return *kept;
}

}  // namespace

void* MeshBlocks::Take(size_t bytes) {
#if defined(__GLIBC__)
    KeptBlocks& kept = Kept();
    std::vector<void*> unused;
    void* taken = nullptr;
    {
        std::lock_guard<std::mutex> lock(kept.mutex);
        size_t best = kept.blocks.size();
        for (size_t i = 0; i < kept.blocks.size(); i++) {
            const size_t size = kept.blocks[i].bytes;
            if (size >= bytes && size <= 2 * bytes &&
                (best == kept.blocks.size() || size < kept.blocks[best].bytes))
                best = i;
        }
        size_t at = 0;
        for (size_t i = 0; i < kept.blocks.size(); i++) {
            KeptBlock b = kept.blocks[i];
            if (i == best) {
                taken = b.block;
                kept.bytes -= b.bytes;
                continue;
            }
            if (++b.passedOver >= (int)KeptBlocks::kMostPassedOver) {
                unused.push_back(b.block);
                kept.bytes -= b.bytes;
                continue;
            }
            kept.blocks[at++] = b;
        }
        kept.blocks.resize(at);
    }
    for (void* block : unused) std::free(block);
    return taken;
#else
    (void)bytes;
    return nullptr;
#endif
}

void MeshBlocks::Free(void* block) {
#if defined(__GLIBC__)
    if (block == nullptr) return;
    const size_t bytes = malloc_usable_size(block);
    if (bytes < kLarge || bytes > KeptBlocks::kMostBytes) {
        std::free(block);
        return;
    }
    KeptBlocks& kept = Kept();
    std::vector<void*> oldest;
    {
        std::lock_guard<std::mutex> lock(kept.mutex);
        while (!kept.blocks.empty() && (kept.blocks.size() >= KeptBlocks::kMostBlocks ||
                                        kept.bytes + bytes > KeptBlocks::kMostBytes)) {
            oldest.push_back(kept.blocks.front().block);
            kept.bytes -= kept.blocks.front().bytes;
            kept.blocks.erase(kept.blocks.begin());
        }
        kept.blocks.push_back({block, bytes, 0});
        kept.bytes += bytes;
    }
    for (void* b : oldest) std::free(b);
#else
    std::free(block);
#endif
}
