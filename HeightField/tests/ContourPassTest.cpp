// The two ways of using every core on contours (ContourPass.h) against the single-threaded trace
// of each arc alone: the same triangles per arc, vertex for vertex and bit for bit, as sets; and
// the same sequence whatever the number of threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ContourPass.h"
#include "HeightField.h"
#include "LevelSetOracle.h"
#include "MeshCollector.h"
#include "SurfaceMesh.h"
#include "TestVolumes.h"

namespace {

// Waves along three axes plus a tilt: many maxima, minima and saddles, so that a level set at a
// middle isovalue has many contours, some with handles, and the tree many arcs.
TestVolume Waves(long x, long y, long z) {
    return MakeVolume("waves", x, y, z, [](long i, long j, long k) {
        return std::lround(1000.0 * (3.0 + std::sin(0.55 * i + 0.3) + std::sin(0.47 * j + 1.1) +
                                     std::sin(0.61 * k + 0.7) + 0.6 * std::sin(0.23 * (i + j - k))) +
                           7.0 * i);
    });
}

// A triangle as its three vertices' bytes (position, normal, edge), rotated to start at the
// smallest, winding kept; a contour as the sorted list of its triangles.
using Triangle = std::array<std::array<unsigned char, sizeof(MeshVertex)>, 3>;
std::vector<Triangle> TriangleSet(const MeshBatch& batch) {
    std::vector<Triangle> set;
    for (size_t t = 0; t + 2 < batch.vertices.size(); t += 3) {
        Triangle triangle;
        for (int k = 0; k < 3; ++k) {
            MeshVertex v = batch.vertices[t + (size_t)k];
            std::memcpy(triangle[(size_t)k].data(), &v, sizeof v);
        }
        std::rotate(triangle.begin(), std::min_element(triangle.begin(), triangle.end()), triangle.end());
        set.push_back(triangle);
    }
    std::sort(set.begin(), set.end());
    return set;
}

struct Traced {
    std::vector<HeightField::ContourRequest> requests;
    std::vector<HeightField::ContourStart> starts;
    std::vector<char> found;
    std::vector<std::vector<Triangle>> alone;  // each arc traced alone on one thread
};

// Every active contour at the isovalue, traced alone, and where its flood starts.
Traced TraceAlone(HeightField& field, float isovalue) {
    Traced traced;
    field.SetIsosurface(isovalue);
    traced.requests = field.DrawnContours();
    for (const HeightField::ContourRequest& request : traced.requests) {
        MeshCollector collector;
        field.SetTriangleSink(&collector);
        field.FollowHierarchicalPathSeed(request.arc, request.isovalue);
        field.SetTriangleSink(nullptr);
        traced.alone.push_back(TriangleSet(collector.batches.at(0)));
        HeightField::ContourStart start;
        const long carrier = field.TraceCarrier(request.arc, request.isovalue);
        traced.found.push_back(field.LocateContour(request.isovalue, field.superarcs[carrier], start));
        traced.starts.push_back(start);
    }
    return traced;
}

bool FlagsClear(const HeightField& field) {
    for (long i = 0; i < field.nVertices; ++i)
        if (field.visitFlags.block[i] != 0) return false;
    return true;
}

class ContourPass : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        volume = new TestVolume(Waves(24, 21, 70));  // z past one 64-bit word of the pass's bits
        field = LoadTestVolume(*volume).release();
    }
    static void TearDownTestSuite() {
        delete field;
        delete volume;
    }
    static TestVolume* volume;
    static HeightField* field;
    // The data's 25th, 50th and 75th percentiles, halfway between integers.
    std::vector<float> Percentiles() const {
        std::vector<float> sorted = volume->samples;
        std::sort(sorted.begin(), sorted.end());
        std::vector<float> out;
        for (double q : {0.25, 0.5, 0.75})
            out.push_back(sorted[(size_t)(q * (double)(sorted.size() - 1))] + 0.5f);
        return out;
    }
};
TestVolume* ContourPass::volume = nullptr;
HeightField* ContourPass::field = nullptr;

TEST_F(ContourPass, EveryContourOfTheLevelSetIsItsArcsTraceOnAnyNumberOfThreads) {
    ASSERT_NE(field, nullptr);
    long contoursSeen = 0, withTwoOrMore = 0;
    for (float isovalue : Percentiles()) {
        SCOPED_TRACE("isovalue " + std::to_string(isovalue));
        const Traced traced = TraceAlone(*field, isovalue);
        contoursSeen += (long)traced.requests.size();
        withTwoOrMore += traced.requests.size() >= 2;
        std::vector<const HeightField::ContourStart*> starts;
        for (size_t i = 0; i < traced.starts.size(); ++i)
            starts.push_back(traced.found[i] ? &traced.starts[i] : nullptr);
        std::vector<MeshBatch> first;
        // Slabs of x slices meet at 1, 2 and 4 planes; the last case keeps the vertex ids of each
        // slab's two slices at hand in its hash table rather than in arrays.
        const struct {
            int threads;
            size_t windowBytes;
        } cases[] = {{1, kContourPassWindowBytes},
                     {2, kContourPassWindowBytes},
                     {3, kContourPassWindowBytes},
                     {5, kContourPassWindowBytes},
                     {3, 0}};
        for (const auto& [threads, windowBytes] : cases) {
            SCOPED_TRACE(std::to_string(threads) + " threads, window of " + std::to_string(windowBytes) +
                         " bytes");
            contourPassWindowBytes = windowBytes;
            std::vector<MeshCollector> sinks(traced.requests.size());
            std::vector<TriangleSink*> pointers;
            for (MeshCollector& sink : sinks) {
                sink.BeginTriangles(0);
                pointers.push_back(&sink);
            }
            TraceContoursByPass(*field, isovalue, starts, threads, ContourOutputs{pointers.data(), nullptr});
            EXPECT_TRUE(FlagsClear(*field));
            // As indexed meshes: the same stream welded by grid edge.
            std::vector<SurfaceMesh> meshes(sinks.size());
            TraceContoursByPass(*field, isovalue, starts, threads, ContourOutputs{nullptr, meshes.data()});
            contourPassWindowBytes = kContourPassWindowBytes;
            EXPECT_TRUE(FlagsClear(*field));
            for (size_t i = 0; i < sinks.size(); ++i)
                EXPECT_EQ(DiffersFromWelded(meshes[i], sinks[i].batches.at(0)), "")
                    << "arc " << traced.requests[i].arc;
            for (size_t i = 0; i < sinks.size(); ++i) {
                const std::vector<Triangle> made = TriangleSet(sinks[i].batches.at(0));
                EXPECT_TRUE(made == traced.alone[i])
                    << "arc " << traced.requests[i].arc << ": " << made.size() << " triangles against "
                    << traced.alone[i].size();
                if (first.size() < sinks.size()) {
                    first.push_back(sinks[i].batches[0]);
                } else {
                    // The pieces come in grid order whatever the number of threads.
                    ASSERT_EQ(sinks[i].batches[0].vertices.size(), first[i].vertices.size());
                    EXPECT_EQ(std::memcmp(sinks[i].batches[0].vertices.data(), first[i].vertices.data(),
                                          first[i].vertices.size() * sizeof(MeshVertex)),
                              0);
                }
            }
        }
    }
    // The volume is one with many contours at each of these isovalues, not a single sphere.
    EXPECT_GE(contoursSeen, 12);
    EXPECT_EQ(withTwoOrMore, 3);
}

TEST_F(ContourPass, ASharedFloodMakesTheContourItsArcTracesAlone) {
    ASSERT_NE(field, nullptr);
    for (float isovalue : Percentiles()) {
        SCOPED_TRACE("isovalue " + std::to_string(isovalue));
        const Traced traced = TraceAlone(*field, isovalue);
        for (size_t i = 0; i < traced.requests.size(); ++i) {
            if (!traced.found[i]) continue;
            std::vector<MeshVertex> first;
            for (int threads : {1, 2, 4}) {
                MeshCollector sink;
                sink.BeginTriangles(0);
                TriangleSink* pointer = &sink;
                // Helpers start at once, so that even the small contours are shared.
                TraceContourShared(*field, traced.requests[i].isovalue, traced.starts[i], threads,
                                   ContourOutputs{&pointer, nullptr}, 4);
                EXPECT_TRUE(FlagsClear(*field));
                SurfaceMesh mesh;
                TraceContourShared(*field, traced.requests[i].isovalue, traced.starts[i], threads,
                                   ContourOutputs{nullptr, &mesh}, 4);
                EXPECT_EQ(DiffersFromWelded(mesh, sink.batches[0]), "");
                const std::vector<Triangle> made = TriangleSet(sink.batches[0]);
                EXPECT_TRUE(made == traced.alone[i])
                    << "arc " << traced.requests[i].arc << ", " << threads << " threads: " << made.size()
                    << " triangles against " << traced.alone[i].size();
                if (first.empty()) first = sink.batches[0].vertices;
                ASSERT_EQ(sink.batches[0].vertices.size(), first.size());
                EXPECT_EQ(std::memcmp(sink.batches[0].vertices.data(), first.data(),
                                      first.size() * sizeof(MeshVertex)),
                          0);
            }
        }
    }
}

// The tracer's own marks (bits 0..3 of visitFlags) are left as they were.
TEST_F(ContourPass, TheTracersMarksSurviveBothWays) {
    ASSERT_NE(field, nullptr);
    const float isovalue = Percentiles()[1];
    const Traced traced = TraceAlone(*field, isovalue);
    ASSERT_FALSE(traced.requests.empty());
    for (long i = 0; i < field->nVertices; i += 7) field->visitFlags.block[i] = 5;
    std::vector<MeshCollector> sinks(traced.requests.size());
    std::vector<TriangleSink*> pointers;
    std::vector<const HeightField::ContourStart*> starts;
    for (size_t i = 0; i < sinks.size(); ++i) {
        sinks[i].BeginTriangles(0);
        pointers.push_back(&sinks[i]);
        starts.push_back(traced.found[i] ? &traced.starts[i] : nullptr);
    }
    TraceContoursByPass(*field, isovalue, starts, 3, ContourOutputs{pointers.data(), nullptr});
    MeshCollector shared;
    shared.BeginTriangles(0);
    TriangleSink* pointer = &shared;
    TraceContourShared(*field, isovalue, traced.starts[0], 3, ContourOutputs{&pointer, nullptr}, 4);
    EXPECT_TRUE(TriangleSet(shared.batches[0]) == traced.alone[0]);
    bool kept = true;
    for (long i = 0; i < field->nVertices; ++i)
        kept = kept && field->visitFlags.block[i] == (i % 7 == 0 ? 5ul : 0ul);
    EXPECT_TRUE(kept);
    for (long i = 0; i < field->nVertices; ++i) field->visitFlags.block[i] = 0;
}

}  // namespace
