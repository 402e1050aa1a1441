// The mesh buffers, their cleaning and their scaling.
//
// CleanMesh against a brute-force cleaning written from its contract: vertices at a sample (all
// three coordinates whole by floor) that lie at the same position are one, the first; triangles
// with two corners on one vertex or a zero cross product (in double) go; vertices no triangle uses
// go, the others keep their order.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "SurfaceMesh.h"

namespace {

struct PlainMesh {
    std::vector<float> positions, normals;
    std::vector<uint32_t> triangles;
};

bool AtSampleByFloor(const float* p) {
    for (int k = 0; k < 3; k++)
        if (!(std::floor(p[k]) == p[k])) return false;
    return true;
}

bool SamePosition(const float* a, const float* b) {
    for (int k = 0; k < 3; k++)
        if (!(a[k] == b[k])) return false;  // -0 and +0 are one point
    return true;
}

PlainMesh CleanByBruteForce(const PlainMesh& in, long& welded, long& dropped) {
    const size_t nv = in.positions.size() / 3;
    std::vector<uint32_t> first(nv);
    welded = dropped = 0;
    for (size_t i = 0; i < nv; i++) {
        first[i] = (uint32_t)i;
        if (!AtSampleByFloor(&in.positions[3 * i])) continue;
        for (size_t j = 0; j < i; j++)
            if (first[j] == j && AtSampleByFloor(&in.positions[3 * j]) &&
                SamePosition(&in.positions[3 * i], &in.positions[3 * j])) {
                first[i] = (uint32_t)j;
                welded++;
                break;
            }
    }
    std::vector<uint32_t> kept;
    std::vector<bool> used(nv, false);
    for (size_t t = 0; t < in.triangles.size(); t += 3) {
        const uint32_t a = first[in.triangles[t]], b = first[in.triangles[t + 1]],
                       c = first[in.triangles[t + 2]];
        const float *pa = &in.positions[3 * a], *pb = &in.positions[3 * b], *pc = &in.positions[3 * c];
        double u[3], v[3];
        for (int k = 0; k < 3; k++) {
            u[k] = (double)pb[k] - pa[k];
            v[k] = (double)pc[k] - pa[k];
        }
        const bool flat = u[1] * v[2] - u[2] * v[1] == 0.0 && u[2] * v[0] - u[0] * v[2] == 0.0 &&
                          u[0] * v[1] - u[1] * v[0] == 0.0;
        if (a == b || b == c || a == c || flat) {
            dropped++;
            continue;
        }
        kept.insert(kept.end(), {a, b, c});
        used[a] = used[b] = used[c] = true;
    }
    PlainMesh out;
    std::vector<uint32_t> number(nv);
    for (size_t i = 0; i < nv; i++) {
        if (!used[i]) continue;
        number[i] = (uint32_t)(out.positions.size() / 3);
        out.positions.insert(out.positions.end(), &in.positions[3 * i], &in.positions[3 * i] + 3);
        out.normals.insert(out.normals.end(), &in.normals[3 * i], &in.normals[3 * i] + 3);
    }
    for (uint32_t k : kept) out.triangles.push_back(number[k]);
    // Nothing to drop: the mesh stays as it was, unused vertices included.
    if (welded == 0 && dropped == 0) return in;
    return out;
}

SurfaceMesh ToSurfaceMesh(const PlainMesh& in) {
    SurfaceMesh m;
    m.positions.ResizeExactly(in.positions.size());
    m.normals.ResizeExactly(in.normals.size());
    m.triangles.ResizeExactly(in.triangles.size());
    if (!in.positions.empty()) std::memcpy(m.positions.data(), in.positions.data(), 4 * in.positions.size());
    if (!in.normals.empty()) std::memcpy(m.normals.data(), in.normals.data(), 4 * in.normals.size());
    if (!in.triangles.empty()) std::memcpy(m.triangles.data(), in.triangles.data(), 4 * in.triangles.size());
    return m;
}

void ExpectSameBits(const float* a, const float* b, size_t n, const char* what) {
    for (size_t i = 0; i < n; i++) {
        uint32_t x, y;
        std::memcpy(&x, a + i, 4);
        std::memcpy(&y, b + i, 4);
        ASSERT_EQ(x, y) << what << " " << i;
    }
}

void ExpectCleanedAsBruteForce(const PlainMesh& in) {
    long welded, dropped;
    const PlainMesh want = CleanByBruteForce(in, welded, dropped);
    SurfaceMesh got = ToSurfaceMesh(in);
    const MeshCleaning done = CleanMesh(got);
    EXPECT_EQ(done.weldedVertices, welded);
    EXPECT_EQ(done.droppedTriangles, dropped);
    ASSERT_EQ(got.positions.size(), want.positions.size());
    ASSERT_EQ(got.triangles.size(), want.triangles.size());
    ExpectSameBits(got.positions.data(), want.positions.data(), want.positions.size(), "position");
    ExpectSameBits(got.normals.data(), want.normals.data(), want.normals.size(), "normal");
    for (size_t k = 0; k < want.triangles.size(); k++) ASSERT_EQ(got.triangles[k], want.triangles[k]) << k;
}

}  // namespace

// Hand-made meshes: each case one of the paths through the cleaning.
TEST(CleanMesh, HandMadeMeshesAsTheBruteForceCleaning) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<PlainMesh> cases = {
        // Two triangles inside edges: nothing changes.
        {{0.5f, 0, 0, 1, 0.25f, 0, 0, 1, 0.75f, 1, 1.5f, 1},
         std::vector<float>(12, 0.5f),
         {0, 1, 2, 1, 3, 2}},
        // No vertex on a sample, one triangle with collinear corners: it goes, its lone vertex too.
        {{0.5f, 0, 0, 1.5f, 0, 0, 2.5f, 0, 0, 0, 0.5f, 1}, std::vector<float>(12, 0.5f), {0, 1, 2, 0, 1, 3}},
        // -0 and +0 are one sample; 2^23 + 2 is whole although it is past int32's exactness test.
        {{0, -0.0f, 1, 0, 0, 1, 8388610.0f, 2, 3, 8388610.0f, 2, 3, 0.5f, 1, 1},
         std::vector<float>(15, 0.25f),
         {0, 4, 2, 1, 3, 4, 0, 1, 4}},
        // An infinity is whole (as floor says), NaN never: the infinite corners weld, the NaN ones
        // do not, and a NaN triangle has no zero cross product.
        {{inf, 1, 2, inf, 1, 2, 0.5f, 1, 2, nan, 1, 2, nan, 1, 2},
         std::vector<float>(15, 1.0f),
         {0, 1, 2, 3, 4, 2, 0, 2, 3}},
        // Just below and at 2^23, negative whole values.
        {{8388607.5f, -3, -4, 8388608.0f, -3, -4, 8388608.0f, -3, -4, -1, -2, -0.5f},
         std::vector<float>(12, 0.5f),
         {0, 1, 3, 0, 2, 3, 1, 2, 3}},
    };
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(i);
        ExpectCleanedAsBruteForce(cases[i]);
    }
}

// Random small meshes over a few coordinate values, whole and not, so that welds, collinear
// corners and repeated corners all occur.
TEST(CleanMesh, RandomMeshesAsTheBruteForceCleaning) {
    const float values[] = {0.0f, -0.0f, 1.0f, 2.0f, 0.5f, 1.25f, 3.0f, 16777216.0f, 1e-30f, -7.0f};
    std::mt19937 random(29);
    for (int round = 0; round < 300; round++) {
        PlainMesh m;
        const int nv = 3 + (int)(random() % 12), nt = 1 + (int)(random() % 16);
        for (int i = 0; i < 3 * nv; i++) {
            m.positions.push_back(values[random() % 10]);
            m.normals.push_back((float)(random() % 1000) / 999.0f);
        }
        for (int t = 0; t < 3 * nt; t++) m.triangles.push_back((uint32_t)(random() % (unsigned)nv));
        SCOPED_TRACE(round);
        ExpectCleanedAsBruteForce(m);
    }
}

// ScaleVertices against its formula taken vertex by vertex: position times the scale, normal over
// it, then times the reciprocal of its length or divided by the length (in double), a normal of
// length zero left as it is (or, by reciprocal, times one). Every vertex of odd and even ranges,
// zero and NaN normals among them, to the bit.
TEST(ScaleVertices, EveryVertexAsItsFormula) {
    std::mt19937 random(3);
    std::uniform_real_distribution<float> value(-2.0f, 2.0f);
    const size_t n = 37;
    SurfaceMesh mesh;
    mesh.positions.ResizeExactly(3 * n);
    mesh.normals.ResizeExactly(3 * n);
    for (size_t i = 0; i < 3 * n; i++) {
        mesh.positions[i] = 100.0f * value(random);
        mesh.normals[i] = value(random);
    }
    for (int k = 0; k < 3; k++) {
        mesh.normals[3 * 4 + k] = 0.0f;  // no gradient
        mesh.normals[3 * 9 + k] = k == 1 ? std::numeric_limits<float>::quiet_NaN() : 0.5f;
    }
    const float scales[][3] = {{1.0f, 1.0f, 1.0f}, {0.9f, 1.1f, 1.3f}, {2.0f, 1.0f, 1e-3f}};
    for (const float* scale : scales)
        for (Renormalise how : {Renormalise::kByReciprocal, Renormalise::kByDivision})
            for (size_t begin : {(size_t)0, (size_t)3}) {
                std::vector<float> positions(3 * n), normals(3 * n);
                ScaleVertices(mesh, begin, n, scale, how, positions.data(), normals.data());
                for (size_t i = begin; i < n; i++) {
                    float want[3], g[3];
                    double length = 0.0;
                    for (int k = 0; k < 3; k++) {
                        g[k] = mesh.normals[3 * i + k] / scale[k];
                        length += (double)g[k] * g[k];
                    }
                    for (int k = 0; k < 3; k++)
                        want[k] = how == Renormalise::kByReciprocal
                                      ? (float)(g[k] * (length > 0.0 ? 1.0 / std::sqrt(length) : 1.0))
                                      : (length > 0.0 ? (float)(g[k] / std::sqrt(length)) : g[k]);
                    const float position[3] = {mesh.positions[3 * i] * scale[0],
                                               mesh.positions[3 * i + 1] * scale[1],
                                               mesh.positions[3 * i + 2] * scale[2]};
                    SCOPED_TRACE(i);
                    ExpectSameBits(&positions[3 * (i - begin)], position, 3, "position");
                    ExpectSameBits(&normals[3 * (i - begin)], want, 3, "normal");
                }
            }
}

// A large block freed by one mesh is the next large mesh's of about its size, and a block is never
// two meshes' at once: meshes made and freed on several threads each keep what they wrote.
TEST(MeshBlocks, SeveralThreadsReuseLargeBlocksWithoutSharingThem) {
    const size_t n = (MeshBlocks::kLarge / sizeof(float)) * 5 + 4321;  // a size no other test frees
    const float* freed;
    {
        MeshBuffer<float> a;
        a.ResizeExactly(n);
        a[n - 1] = 1.0f;
        freed = a.data();
    }
    MeshBuffer<float> b;
    b.ResizeExactly(n - 100);
    EXPECT_EQ(b.data(), freed);
    EXPECT_EQ(b.size(), n - 100);

    std::vector<std::thread> threads;
    std::atomic<int> corrupted{0};
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 40; round++) {
                std::vector<MeshBuffer<float>> held(3);
                for (size_t k = 0; k < held.size(); k++) {
                    held[k].ResizeExactly(n + 1000 * (size_t)(round % 5) + k);
                    for (size_t i = 0; i < held[k].size(); i += 4096)
                        held[k][i] = (float)(t * 1000 + round * 10 + (int)k);
                }
                for (size_t k = 0; k < held.size(); k++)
                    for (size_t i = 0; i < held[k].size(); i += 4096)
                        if (held[k][i] != (float)(t * 1000 + round * 10 + (int)k)) corrupted++;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(corrupted.load(), 0);
}
