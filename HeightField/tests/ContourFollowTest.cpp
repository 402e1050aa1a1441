// Contour following and active contours against independent references: the full-volume pass
// and flood-fill component counts (LevelSetOracle.h, TestVolumes.h), hand-derived small volumes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "Colours.h"
#include "CubeCaseTables.h"
#include "HeightField.h"
#include "LevelSetOracle.h"
#include "MeshCollector.h"
#include "TestVolumes.h"
#include "TreeInvariants.h"

namespace {

using ::testing::MatchesRegex;

// Integer-valued, so that isovalues halfway between values keep every vertex well inside its
// grid edge.
TestVolume Smooth32() {
    // Each bump is a * exp(-d2 / r^2): its full height a at the centre, a / e at distance r. The
    // 3.0 * x ramp tilts the background so that it is not one large plateau. At (8, 9, 10) the
    // first bump gives 600 and the ramp 24, the other bumps add about 0.1, and rounding leaves
    // 624.
    return MakeVolume("smooth_bumps_32", 32, 32, 32, [](long x, long y, long z) {
        auto bump = [&](double cx, double cy, double cz, double r, double a) {
            const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz);
            return a * std::exp(-d2 / (r * r));
        };
        return std::lround(bump(8, 9, 10, 5, 600) + bump(22, 20, 21, 7, 800) + bump(24, 6, 25, 4, 500) +
                           bump(6, 26, 24, 6, 700) + 3.0 * x);
    });
}

TestVolume Sphere32() {
    // The value is 40 times the distance from an off-grid centre, so an isovalue h gives roughly a
    // sphere of radius h / 40. The nearest grid face is 14.9 units from the centre, so surfaces
    // below about 596 stay closed inside the volume.
    return MakeVolume("sphere_32", 32, 32, 32, [](long x, long y, long z) {
        return std::lround(
            40.0 * std::sqrt((x - 15.3) * (x - 15.3) + (y - 16.1) * (y - 16.1) + (z - 15.7) * (z - 15.7)));
    });
}

// Few enough distinct values that an isovalue halfway between two of them keeps every vertex at
// least 1/500 of a grid unit from the samples, so that it names its grid edge unambiguously.
std::vector<TestVolume> TracingVolumes() {
    std::vector<TestVolume> volumes = SmallVolumes();
    volumes.push_back(Smooth32());
    volumes.push_back(Sphere32());
    volumes.push_back(RandomVolume("random_32_ties", 32, 32, 32, 12, 23));
    volumes.push_back(RandomVolume("random_32_values_200", 32, 32, 32, 200, 29));
    return volumes;
}

std::vector<TestVolume> LocalContourVolumes() {
    std::vector<TestVolume> volumes = TracingVolumes();
    // The distinct-valued volume is added here and not to TracingVolumes because its vertices can
    // fall too near a sample to name their grid edge. The local contour test copes with that
    // through TryBatchTriangles, which may decline a batch, while the tracing tests convert each
    // batch unconditionally.
    volumes.push_back(RandomVolume("random_32_distinct", 32, 32, 32, 0, 17));
    return volumes;
}

// Up to `count` isovalues halfway between neighbouring distinct values, spread over the range.
std::vector<float> IsovaluesBetweenSamples(const TestVolume& volume, int count) {
    const std::vector<float> values = DistinctValues(volume);
    std::vector<float> isovalues;
    // A constant volume has no gap between values to put an isovalue in, so the list stays empty
    // and the loops of the callers do nothing.
    if (values.size() < 2) return isovalues;
    for (int i = 1; i <= count; ++i) {
        // Picks the lower value of a gap at i / (count + 1) of the way through the sorted values.
        // With 9 values and a count of 3 the indices are 8 * 1 / 4 = 2, then 4 and 6. With 2
        // values all three come out as 0, and the duplicate check below leaves one isovalue.
        const size_t k = std::min(values.size() - 2, (values.size() - 1) * i / (count + 1));
        // The sum is taken in double so that it is not rounded before halving. If the two values
        // are neighbouring floats, the conversion back to float still lands on one of them, and
        // the strict comparisons below then drop that isovalue.
        const float h = (float)(0.5 * ((double)values[k] + values[k + 1]));
        if (h > values[k] && h < values[k + 1] &&
            std::find(isovalues.begin(), isovalues.end(), h) == isovalues.end())
            isovalues.push_back(h);
    }
    return isovalues;
}

// Cells lie between samples, so an extent of one along an axis leaves none. Such a volume still
// has a contour tree and active arcs, but no triangles.
bool HasCells(const TestVolume& v) { return v.xDim > 1 && v.yDim > 1 && v.zDim > 1; }

long MarkedCells(HeightField& field) {
    long marked = 0;
    // Counts the cells with a nonzero flag, not the pieces marked within them. Zero therefore
    // means that every mark in the grid has been taken back.
    for (long i = 0; i < field.visitFlags.NElements(); ++i) marked += field.visitFlags.block[i] != 0;
    return marked;
}

std::unique_ptr<HeightField> Load(const TestVolume& volume) {
    std::unique_ptr<HeightField> field = LoadTestVolume(volume);
    // The expectation records a failed load but does not stop the test, so a null pointer is still
    // returned and each caller has to assert on it before use.
    EXPECT_NE(field, nullptr) << volume.name;
    return field;
}

// The piece of the reference mesh that a trace is, all of it and nothing else; -1 (with the
// failure recorded) otherwise.
int WholePieceOf(const std::vector<KeyTriangle>& trace, const std::vector<KeyTriangle>& reference,
                 const std::vector<int>& pieceOf) {
    std::set<int> pieces;
    for (const KeyTriangle& t : trace) {
        // The binary search needs reference in ascending order. pieceOf runs parallel to it, so
        // the position found in one is the index into the other.
        auto it = std::lower_bound(reference.begin(), reference.end(), t);
        if (it == reference.end() || *it != t) {
            ADD_FAILURE() << "a traced triangle is not in the level set";
            return -1;
        }
        pieces.insert(pieceOf[it - reference.begin()]);
    }
    // An empty trace also ends here, reported as spanning 0 pieces.
    if (pieces.size() != 1) {
        ADD_FAILURE() << "one trace spans " << pieces.size() << " pieces";
        return -1;
    }
    // Every traced triangle is already known to belong to this one piece, so comparing sizes shows
    // whether some are missing. This presumes that the trace repeats no triangle; the tracing test
    // checks repetition itself by comparing the sorted union with the reference.
    if (std::count(pieceOf.begin(), pieceOf.end(), *pieces.begin()) != (long)trace.size()) {
        ADD_FAILURE() << "a trace is only part of its piece";
        return -1;
    }
    return *pieces.begin();
}

// The parameter is the volume, so each test of this suite runs once per entry of TracingVolumes
// and loads a field of its own.
class TracingTest : public ::testing::TestWithParam<TestVolume> {};

// The union of the traced contours is exactly the level set: the same triangles as the full pass,
// none twice, one arc per connected piece and each arc's trace one whole piece, closed except on
// the grid boundary, consistently wound, and no mark left behind.
TEST_P(TracingTest, TracedContoursAreExactlyTheLevelSet) {
    const TestVolume& volume = GetParam();
    std::unique_ptr<HeightField> field = Load(volume);
    ASSERT_NE(field, nullptr);
    MeshCollector collector;
    field->triangleSink = &collector;
    for (float h : IsovaluesBetweenSamples(volume, HasCells(volume) && volume.Count() > 1000 ? 3 : 5)) {
        SCOPED_TRACE("isovalue " + std::to_string(h));
        collector.Clear();
        field->SetIsosurface(h);
        ExpectTreeInvariants(*field);
        field->FlexibleContours(false);
        // Leftover marks would do harm later: a flood takes a marked piece as done and emits
        // nothing for it, so the next trace through that cell would come out short.
        EXPECT_EQ(MarkedCells(*field), 0);
        ASSERT_EQ((long)collector.batches.size(), field->nActiveArcs);
        // The level set's pieces are the edges of the tree of regions above and below h.
        const long above = ComponentsAbove(volume, h), below = ComponentsBelow(volume, h);
        // A tree with above + below nodes has one edge fewer. Two separate peaks over one
        // background give 2 + 1 - 1 = 2 surfaces, and a hollow shell, with one region above and
        // two below, also gives 2. If either side is empty, nothing separates them and the count
        // is 0.
        EXPECT_EQ(field->nActiveArcs, above > 0 && below > 0 ? above + below - 1 : 0);
        // The arc counts above hold for a grid without cells too; just the comparison of triangles
        // has to stop here, after checking that none were drawn.
        if (!HasCells(volume)) {
            EXPECT_EQ(collector.TriangleCount(), 0);
            continue;
        }

        const std::vector<KeyTriangle> reference = FullVolumeTriangles(volume, h);
        int nPieces = 0;
        const std::vector<int> pieceOf = MeshComponents(reference, &nPieces);
        // This counts the pieces a third way, from shared mesh connectivity, independent of both
        // the contour tree and the region counts.
        EXPECT_EQ(nPieces, field->nActiveArcs);
        std::vector<KeyTriangle> traced;
        std::set<int> piecesTraced;
        for (const MeshBatch& batch : collector.batches) {
            SCOPED_TRACE("arc " + std::to_string(batch.arc));
            const std::vector<KeyTriangle> mine = BatchTriangles(volume, batch);
            ASSERT_FALSE(mine.empty());
            EXPECT_EQ(ClosedExceptOnBoundary(volume, mine), "");
            const int piece = WholePieceOf(mine, reference, pieceOf);
            ASSERT_GE(piece, 0);
            // The insertion fails if an earlier arc already traced this piece. Together with the
            // equal number of batches and pieces, this pairs arcs and pieces one to one.
            EXPECT_TRUE(piecesTraced.insert(piece).second) << "a piece traced twice";
            traced.insert(traced.end(), mine.begin(), mine.end());
            for (const MeshVertex& v : batch.vertices)
                EXPECT_NEAR(std::sqrt(v.normal[0] * v.normal[0] + v.normal[1] * v.normal[1] +
                                      v.normal[2] * v.normal[2]),
                            1.0, 1e-5);
        }
        // Traces arrive in arc and flood order while the reference is sorted. Comparing sorted
        // vectors and not sets keeps repetitions visible: a triangle emitted twice makes the two
        // lists differ.
        std::sort(traced.begin(), traced.end());
        EXPECT_TRUE(traced == reference)
            << traced.size() << " triangles traced, " << reference.size() << " in the level set";
    }
}

// The indexed meshes are the per-vertex stream welded by grid edge, keeping each edge's first
// vertex: the same vertices to the bit in the order of first use, one per crossed edge, and the
// same triangles in the same order (the stream itself is checked against the full pass above).
TEST_P(TracingTest, IndexedMeshesAreTheStreamWeldedByEdge) {
    const TestVolume& volume = GetParam();
    std::unique_ptr<HeightField> field = Load(volume);
    ASSERT_NE(field, nullptr);
    for (float h : IsovaluesBetweenSamples(volume, 3)) {
        SCOPED_TRACE("isovalue " + std::to_string(h));
        field->SetIsosurface(h);
        const std::vector<HeightField::ContourRequest> drawn = field->DrawnContours();
        // The collectors are all created before their addresses are taken, because growing the
        // vector later would move them and leave the sink pointers dangling.
        std::vector<MeshCollector> streams(drawn.size());
        std::vector<TriangleSink*> sinks;
        for (MeshCollector& stream : streams) sinks.push_back(&stream);
        // Both overloads get the same requests, and result i belongs to request i. The first fills
        // one sink per contour with the plain vertex stream, the second one indexed mesh per
        // contour, which is then held against that stream.
        field->TraceContours(drawn, sinks.data());
        std::vector<SurfaceMesh> meshes(drawn.size());
        field->TraceContours(drawn, meshes.data());
        for (size_t i = 0; i < drawn.size(); ++i) {
            SCOPED_TRACE("arc " + std::to_string(drawn[i].arc));
            ASSERT_EQ(streams[i].batches.size(), 1u);
            EXPECT_EQ(meshes[i].arc, drawn[i].arc);
            // DiffersFromWelded describes the difference it finds as text, so the empty string
            // means that mesh and stream agree.
            EXPECT_EQ(DiffersFromWelded(meshes[i], streams[i].batches[0]), "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Volumes, TracingTest, ::testing::ValuesIn(TracingVolumes()),
                         [](const ::testing::TestParamInfo<TestVolume>& info) {
                             // The names must be unique and usable as googletest identifiers, so
                             // they are derived from the volume and not left as bare indices.
                             return VolumeTestName(info.param);
                         });

// SetLocal activates exactly the non-flat leaf arcs of the chosen kind, each at the same relative
// height; on volumes without ties those are the local extrema found by brute force.
class LocalContoursTest : public ::testing::TestWithParam<TestVolume> {};

TEST_P(LocalContoursTest, LocalContoursSitOnEveryLeafAtOneRelativeHeight) {
    const TestVolume& volume = GetParam();
    std::unique_ptr<HeightField> field = Load(volume);
    ASSERT_NE(field, nullptr);
    // True if no two samples share a value. Only then are a leaf of the tree and a strict local
    // extremum the same thing, since among equal samples the extremum is not decided by value
    // alone. A single sample is left out because it has no arc.
    const bool tieFree = (long)DistinctValues(volume).size() == volume.Count() && volume.Count() > 1;
    for (bool maxima : {true, false})
        for (float fraction : {0.0f, 0.37f, 1.0f}) {
            SCOPED_TRACE(std::string(maxima ? "maxima" : "minima") + " at " + std::to_string(fraction));
            field->SetLocal(fraction, maxima);
            ExpectTreeInvariants(*field);
            // The expected position along the arc is squeezed away from both ends: fraction 0
            // becomes 0.001 / 1.002, about 0.000998, and fraction 1 becomes 1.001 / 1.002, about
            // 0.999. On an arc from 10 to 20 the contours therefore sit near 10.01 and 19.99 and
            // never on a node.
            const double inside = (fraction + 0.001) / 1.002;
            long expected = 0;
            for (long i = 0; i < field->nValidArcs; ++i) {
                const long arc = field->validArcs[i];
                const Superarc& a = field->superarcs[arc];
                const Supernode& top = field->supernodes[a.topID];
                const Supernode& bottom = field->supernodes[a.bottomID];
                // A maximum is a top node with no arc above and exactly one below; a minimum is
                // the mirror image at the bottom node. Degrees are used and not values, so the
                // test does not depend on how ties are ordered.
                const bool leaf = maxima ? top.upDegree == 0 && top.downDegree == 1
                                         : bottom.downDegree == 0 && bottom.upDegree == 1;
                // An arc whose two ends have the same value holds no isovalue, so it must stay
                // inactive even when it is a leaf.
                const bool wanted = leaf && *top.value != *bottom.value;
                // Compared for every valid arc, so a wrongly activated interior arc fails just as
                // a missing leaf does.
                EXPECT_EQ(a.CheckFlag(kArcActive), wanted) << "arc " << arc;
                if (!wanted) continue;
                ++expected;
                const double value = (1 - inside) * *bottom.value + inside * *top.value;
                // The tolerance is relative for values beyond 1 in size and absolute below, since
                // contourValue is compared as a float with a result computed in double.
                EXPECT_NEAR(a.contourValue, value, 1e-5 * std::max(1.0, std::fabs(value))) << "arc " << arc;
                EXPECT_GE(a.contourValue, *bottom.value);
                // The top is excluded because a sample equal to the isovalue counts as below it; a
                // contour at the top value would have no sample above it on this arc.
                EXPECT_LT(a.contourValue, *top.value);
                if (tieFree) {
                    // A node's value points into the height block itself, so the pointer
                    // difference is the linear index of the sample.
                    const long extreme = (maxima ? top.value : bottom.value) - field->height.block;
                    EXPECT_TRUE(maxima ? IsLocalMaximum(volume, extreme) : IsLocalMinimum(volume, extreme));
                }
            }
            EXPECT_EQ(field->nActiveArcs, expected);
            if (tieFree) {
                long extrema = 0;
                for (long s = 0; s < volume.Count(); ++s)
                    extrema += maxima ? IsLocalMaximum(volume, s) : IsLocalMinimum(volume, s);
                EXPECT_EQ(field->nActiveArcs, extrema);
            }
            MeshCollector collector;
            field->triangleSink = &collector;
            field->FlexibleContours(false);
            // The collector is local to this iteration, so the field must let go of it before it
            // is destroyed.
            field->SetTriangleSink(nullptr);
            EXPECT_EQ(MarkedCells(*field), 0);
            // A few contours, each at its own isovalue, against the full pass at that isovalue.
            int compared = 0;
            // Here each contour has an isovalue of its own, so every comparison needs a separate
            // full pass over the volume. That is why at most three batches per setting are
            // compared, and batches that cannot be expressed in grid edges are passed over.
            for (const MeshBatch& batch : collector.batches) {
                std::vector<KeyTriangle> mine;
                if (!HasCells(volume) || compared == 3 || !TryBatchTriangles(volume, batch, &mine)) continue;
                ++compared;
                SCOPED_TRACE("arc " + std::to_string(batch.arc));
                const std::vector<KeyTriangle> reference =
                    FullVolumeTriangles(volume, field->superarcs[batch.arc].contourValue);
                int nPieces = 0;
                const std::vector<int> pieceOf = MeshComponents(reference, &nPieces);
                EXPECT_GE(WholePieceOf(mine, reference, pieceOf), 0);
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Volumes, LocalContoursTest, ::testing::ValuesIn(LocalContourVolumes()),
                         [](const ::testing::TestParamInfo<TestVolume>& info) {
                             return VolumeTestName(info.param);
                         });

TEST(ActiveContours, GlobalIsovalueOutsideTheDataActivatesNothingAndANodeValueTheArcsAbove) {
    const TestVolume volume = SmallVolumes()[1];  // two bumps and a saddle
    std::unique_ptr<HeightField> field = Load(volume);
    ASSERT_NE(field, nullptr);
    // Active arcs are those with bottom <= h < top. The maximum itself therefore activates
    // nothing, while the minimum, tested after this loop, activates the arcs that start there.
    for (float h : {field->MinHeight() - 1, field->MaxHeight(), field->MaxHeight() + 1}) {
        field->SetIsosurface(h);
        EXPECT_EQ(field->nActiveArcs, 0) << h;
    }
    field->SetIsosurface(field->MinHeight());
    EXPECT_GT(field->nActiveArcs, 0);
    for (long n = 0; n < field->nSuperNodes; ++n) {
        // Node slots with a validID of -1 are passed over, so that only nodes of the current tree
        // are used as isovalues.
        if (field->supernodes[n].validID == -1) continue;
        const float h = *field->supernodes[n].value;
        field->SetIsosurface(h);
        for (long i = 0; i < field->nValidArcs; ++i) {
            const Superarc& a = field->superarcs[field->validArcs[i]];
            // With h exactly at the node, an arc starting there includes h and an arc ending there
            // does not. Each surface at a node value is thus drawn by the arcs above the node and
            // not a second time by those below.
            if (a.bottomID == n) {
                EXPECT_TRUE(a.CheckFlag(kArcActive)) << "arc above node " << n;
            }
            if (a.topID == n) {
                EXPECT_FALSE(a.CheckFlag(kArcActive)) << "arc below node " << n;
            }
        }
    }
}

TEST(ActiveContours, ComponentHeightIsHeldInsideTheArc) {
    struct Case {
        const char* name;
        float bottom, top, requested, expected;  // expected < 0: just inside [bottom, top)
    };
    // Requests are clamped to [bottom, top). Subtracting 0.00001 works near 20, where floats are
    // about 0.000002 apart. Near 40000000 they are 4 apart, so the subtraction rounds back to the
    // top; on the arc from 1 to 1.000001 it would fall below the bottom. Those two cases accept
    // any value inside the range. A NaN compares false with everything and must still come out as
    // the bottom.
    const Case cases[] = {
        {"inside", 10, 20, 12.5f, 12.5f},
        {"at the bottom", 10, 20, 10, 10},
        {"below", 10, 20, 3, 10},
        {"at the top", 10, 20, 20, (float)(20 - 0.00001)},
        {"above", 10, 20, 99, (float)(20 - 0.00001)},
        {"above, large values", 30000000, 40000000, 5e7f, -1},
        {"above, very short arc", 1.0f, 1.000001f, 2, -1},
        {"not a number", 10, 20, std::nanf(""), 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two samples in a column give a tree with a single arc, running from c.bottom to c.top.
        const TestVolume volume =
            MakeVolume("ramp", 1, 1, 2, [&](long, long, long z) { return z ? c.top : c.bottom; });
        std::unique_ptr<HeightField> field = Load(volume);
        ASSERT_NE(field, nullptr);
        ASSERT_EQ(field->nValidArcs, 1);
        const long arc = field->validArcs[0];
        field->SetComponentHeight(arc, c.requested);
        const float value = field->superarcs[arc].contourValue;
        if (c.expected >= 0) {
            EXPECT_EQ(value, c.expected);
        } else {
            EXPECT_GE(value, c.bottom);
            EXPECT_LT(value, c.top);
        }
    }
}

// A merged record over an upper and a lower constituent must trace the upper one from the
// removed node's value upwards and the lower one below it.
TEST(ActiveContours, MergedArcTracesTheConstituentHoldingTheIsovalue) {
    const TestVolume volume = SmallVolumes()[1];
    std::unique_ptr<HeightField> field = Load(volume);
    ASSERT_NE(field, nullptr);
    // Any arc whose top node has arcs above it, and the first of those.
    long upper = -1, lower = -1;
    // Stops at the first arc whose top node is not a leaf. The arc above is taken from the node's
    // upList, so lower and upper meet at that node, and its value is what decides between them.
    for (long i = 0; i < field->nValidArcs && lower == -1; ++i) {
        const long arc = field->validArcs[i];
        if (field->supernodes[field->superarcs[arc].topID].upDegree == 0) continue;
        lower = arc;
        upper = field->supernodes[field->superarcs[arc].topID].upList;
    }
    ASSERT_NE(lower, -1);
    const float saddle = *field->supernodes[field->superarcs[lower].topID].value;
    const float belowSaddle = 0.5f * (saddle + *field->supernodes[field->superarcs[lower].bottomID].value);
    const long merged = field->nextSuperarc++;  // a free record: simplification's half of the array
    // Initialize takes the top node first and the bottom node second. The record spans both
    // constituents, from the top of the upper arc to the bottom of the lower one, as if the node
    // between them had been removed.
    field->superarcs[merged].Initialize(field->superarcs[upper].topID, field->superarcs[lower].bottomID);
    field->superarcs[merged].topArc = upper;
    field->superarcs[merged].bottomArc = lower;

    MeshCollector viaMerged, direct;
    // The first isovalue is the boundary itself, which belongs to the upper arc because an arc
    // excludes its top value. The second lies halfway down the lower arc.
    for (float h : {saddle, belowSaddle}) {
        SCOPED_TRACE(h);
        viaMerged.Clear();
        direct.Clear();
        field->triangleSink = &viaMerged;
        field->FollowHierarchicalPathSeed(merged, h);
        field->triangleSink = &direct;
        // FollowContour adds to the batch already open, so one has to be started by hand.
        // FollowHierarchicalPathSeed opens its own, labelled with the arc it was given.
        direct.BeginTriangles(-1);
        field->FollowContour(h, field->superarcs[h < saddle ? lower : upper]);
        ASSERT_EQ(viaMerged.batches.size(), 1u);
        EXPECT_EQ(viaMerged.batches[0].arc, merged);
        EXPECT_GT(viaMerged.TriangleCount(), 0);
        // The same trace vertex for vertex (at the node's value vertices sit on samples, so they
        // are compared as positions rather than by grid edge).
        const std::vector<MeshVertex>& mine = viaMerged.batches[0].vertices;
        const std::vector<MeshVertex>& theirs = direct.batches[0].vertices;
        ASSERT_EQ(mine.size(), theirs.size());
        for (size_t i = 0; i < mine.size(); ++i)
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(mine[i].position[k], theirs[i].position[k]) << "vertex " << i;
    }
}

TEST(ContourFollowing, DrawsActiveArcsThenSelectedOnesInTheirColours) {
    const TestVolume volume = SmallVolumes()[1];
    std::unique_ptr<HeightField> field = Load(volume);
    ASSERT_NE(field, nullptr);
    ASSERT_GE(field->nValidArcs, 3);
    const long a = field->validArcs[0], b = field->validArcs[1], c = field->validArcs[2];
    // Halfway between the two end values, which lies strictly inside any arc that is not flat.
    auto middle = [&](long arc) {
        const Superarc& r = field->superarcs[arc];
        return 0.5f * (*field->supernodes[r.topID].value + *field->supernodes[r.bottomID].value);
    };
    // Starts from empty active and selected lists, so that the three arcs added below are the only
    // candidates for drawing.
    field->ClearAllArrays();
    field->AddToActive(a, middle(a));
    field->AddToActive(b, middle(b));
    field->AddToActive(c, middle(c));
    // The three arcs cover the three outcomes: a is active with colour 3, b is active but
    // suppressed, and c is both active and selected. Since c is in both lists, it would show up
    // twice if the selection were not left out of the pass over active arcs.
    field->superarcs[a].colour = 3;
    field->superarcs[b].SetFlag(kArcSuppressed);
    field->AddToSelected(c);
    // The selected contour is drawn at selectionValue, so it is set to the same height at which c
    // was activated.
    field->selectionValue = middle(c);
    struct Case {
        bool coloured;
        const float* activeColour;
        const float* selectedColour;
    };
    // The basic colour changes sides between the modes. With colouring on, active arcs use their
    // own entry of surface_colour and the selection stands out in the basic colour; with it off,
    // active arcs are basic and the selection uses select_colour.
    for (const Case& mode :
         {Case{true, surface_colour[3], basic_colour}, Case{false, basic_colour, select_colour}}) {
        SCOPED_TRACE(mode.coloured ? "coloured" : "plain");
        MeshCollector collector;
        field->triangleSink = &collector;
        field->colouredContours = mode.coloured;
        field->FlexibleContours(false);
        ASSERT_EQ(collector.batches.size(), 2u);  // the suppressed arc is not drawn, the selected one once
        EXPECT_EQ(collector.batches[0].arc, a);
        EXPECT_EQ(collector.batches[1].arc, c);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(collector.batches[0].material[i], mode.activeColour[i]);
            EXPECT_EQ(collector.batches[1].material[i], mode.selectedColour[i]);
        }
        EXPECT_GT(collector.batches[1].TriangleCount(), 0);
    }
    // Without a colour the coloured mode falls back to the basic colour.
    field->superarcs[a].colour = -1;
    MeshCollector collector;
    field->triangleSink = &collector;
    field->colouredContours = true;
    field->RenderContour(a, false);
    ASSERT_EQ(collector.batches.size(), 1u);
    EXPECT_EQ(collector.batches[0].material[0], basic_colour[0]);
}

TEST(ContourFollowing, ArcsThatDoNotExistAreRefusedWithAMessage) {
    std::unique_ptr<HeightField> field = Load(SmallVolumes()[1]);
    ASSERT_NE(field, nullptr);
    MeshCollector collector;
    field->SetTriangleSink(&collector);
    // The two arc numbers just outside the range: one below the first record and one past the last
    // record in use.
    for (long arc : {-1L, field->nextSuperarc}) {
        SCOPED_TRACE(arc);
        const std::string number = std::to_string(arc);
        ::testing::internal::CaptureStdout();
        // Each of the three entry points must check the number itself before it indexes superarcs,
        // and must print exactly one line. The expected text relies on this order of calls.
        field->RenderContour(arc, false);
        field->FollowHierarchicalPathSeed(arc, 1);
        field->SetComponentHeight(arc, 1);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  "Error: attempt to draw arc " + number + ", which does not exist.\n" +
                      "Error: attempt to draw arc " + number + ", which does not exist.\n" +
                      "Error: attempt to set the contour height of arc " + number +
                      ", which does not exist.\n");
    }
    // No batch was even opened, so the refusal comes before the sink is touched.
    EXPECT_TRUE(collector.batches.empty());
}

TEST(ContourFollowing, PickingColoursSpellTheArcNumber) {
    const TestVolume volume = RandomVolume("random_12_distinct", 12, 12, 12, 0, 5);
    std::unique_ptr<HeightField> field = Load(volume);
    ASSERT_NE(field, nullptr);
    // Arc numbers up to 300 are drawn below, so the tree has to be large enough for them to exist.
    ASSERT_GT(field->nValidArcs, 300);
    MeshCollector collector;
    field->triangleSink = &collector;
    // Chosen around the carry from the first byte to the second: 255 gives (255, 0), 256 gives (0,
    // 1) and 300 gives (44, 1). The third byte stays 0 for these arcs.
    for (long arc : {0L, 255L, 256L, 300L}) {
        collector.Clear();
        field->RenderContour(arc, true);
        ASSERT_EQ(collector.batches.size(), 1u);
        EXPECT_TRUE(collector.batches[0].picking);
        EXPECT_EQ(collector.batches[0].pickColour[0], arc % 256) << arc;
        EXPECT_EQ(collector.batches[0].pickColour[1], arc / 256) << arc;
        EXPECT_EQ(collector.batches[0].pickColour[2], 0) << arc;
    }
    EXPECT_EQ(collector.batches[0].pickColour[0], 44);  // arc 300: bytes (44, 1, 0)
}

// A 3 x 3 x 3 volume, zero everywhere but 10 at the centre and 8 at one corner.
TestVolume CentreAndCorner() {
    // Below isovalue 8 the two high samples are separate regions. They are opposite corners of
    // cell (1, 1, 1), so that cell holds a piece of each surface, and a trace must not slip from
    // one to the other.
    return MakeVolume("centre_and_corner", 3, 3, 3, [](long x, long y, long z) {
        if (x == 1 && y == 1 && z == 1) return 10;
        if (x == 2 && y == 2 && z == 2) return 8;
        return 0;
    });
}

TEST(ContourFollowing, SeedEdgesLocateTheirCellAndPiece) {
    const TestVolume volume = CentreAndCorner();
    std::unique_ptr<HeightField> field = Load(volume);
    ASSERT_NE(field, nullptr);
    struct Case {
        const char* name;
        long from[3], to[3];
        float h;
        long triangles;
        const char* output;  // regular expression
    };
    // At isovalue 5 the centre is enclosed by eight cells, each cutting off one corner, hence 8
    // triangles. The sample at (2, 2, 2) touches only cell (1, 1, 1), hence 1; its seed lies in
    // the last sample planes, where no cell begins, so the lookup has to step back by one. In the
    // messages, a vertex number is 4x + 2y + z within the cell, so the body diagonal reads 0 to 7.
    const Case cases[] = {
        {"round the centre", {1, 1, 1}, {1, 1, 2}, 5, 8, ""},
        {"diagonal seed edge", {1, 1, 1}, {1, 2, 2}, 5, 8, ""},
        {"seed in the upper boundary planes", {2, 2, 2}, {2, 1, 2}, 5, 1, ""},
        {"a sample equal to the isovalue is below",
         {1, 1, 1},
         {1, 1, 2},
         10,
         0,
         "Major problem: Edge [0-9]+ in case 0 is not a valid seed edge\n"},
        {"the same sample twice",
         {1, 1, 1},
         {1, 1, 1},
         5,
         0,
         "Major problem: 0 to 0 is not a valid seed edge\n"},
        {"a body diagonal", {1, 1, 1}, {2, 2, 2}, 5, 0, "Major problem: 0 to 7 is not a valid seed edge\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeshCollector collector;
        field->triangleSink = &collector;
        // FollowSurface is called directly here and emits into the current batch, so one is opened
        // first.
        collector.BeginTriangles(-1);
        ::testing::internal::CaptureStdout();
        field->FollowSurface(c.h, field->height(c.from[0], c.from[1], c.from[2]),
                             field->height(c.to[0], c.to[1], c.to[2]));
        const std::string output = ::testing::internal::GetCapturedStdout();
        // The whole output has to match, so an empty pattern also demands that the successful
        // cases print nothing.
        EXPECT_THAT(output, MatchesRegex(c.output));
        EXPECT_EQ(collector.TriangleCount(), c.triangles);
        // Checked for refused seeds as well: a trace that stops early must not leave its starting
        // cell marked.
        EXPECT_EQ(MarkedCells(*field), 0);
        if (c.triangles > 1) {
            EXPECT_EQ(ClosedExceptOnBoundary(volume, BatchTriangles(volume, collector.batches[0])), "");
        }
    }
}

TEST(ContourFollowing, ArcsWhoseSeedCannotBeWalkedAreSkippedWithAMessage) {
    const TestVolume volume = CentreAndCorner();
    std::unique_ptr<HeightField> field = Load(volume);
    ASSERT_NE(field, nullptr);
    float* centre = field->height(1, 1, 1);
    float* beside = field->height(1, 1, 2);
    float* far = field->height(0, 0, 0);
    struct Case {
        const char* name;
        float *lowFrom, *lowTo, *highFrom, *highTo;
        float h;
        const char* output;  // regular expression
    };
    // The samples used are 10 at the centre and 0 at the other two. Climbing towards 20 ends at
    // the centre, the highest sample. Descending towards -1 ends on one of the many zeros, so the
    // pattern accepts any coordinates. In the last case both seed samples lie above -1 and every
    // corner does too, which is case 255 with no edge crossed.
    const Case cases[] = {
        {"no seed", nullptr, nullptr, nullptr, nullptr, 5,
         "Major error at HeightField/HeightField_Contour_Follow.cpp: [0-9]+: no seed available\n"},
        {"high seed without its second sample", nullptr, nullptr, centre, nullptr, 5,
         "Major problem: seed of arc [0-9]+ has no second sample\n"},
        {"climb ends at a maximum below the isovalue", far, beside, nullptr, nullptr, 20,
         "Major problem: seed walk of arc [0-9]+ stopped at \\(1, 1, 1\\) without crossing 20.000000\n"},
        {"descent ends at a minimum above the isovalue", nullptr, nullptr, centre, beside, -1,
         "Major problem: seed walk of arc [0-9]+ stopped at \\([0-9], [0-9], [0-9]\\) without crossing "
         "-1.000000\n"},
        {"both seed samples above the isovalue", beside, centre, nullptr, nullptr, -1,
         "Major problem: Edge [0-9]+ in case 255 is not a valid seed edge\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Arc 0 serves only as a holder for seeds. Each case overwrites both of them, so nothing
        // carries over from the case before.
        Superarc& arc = field->superarcs[0];
        // Seeds are stored as offsets, so the sample pointers are converted first; a null pointer
        // stands for a seed that is not there.
        arc.SetLowSeed(field->SeedOffset(c.lowFrom), field->SeedOffset(c.lowTo));
        arc.SetHighSeed(field->SeedOffset(c.highFrom), field->SeedOffset(c.highTo));
        MeshCollector collector;
        field->triangleSink = &collector;
        ::testing::internal::CaptureStdout();
        field->FollowContour(c.h, arc);
        const std::string output = ::testing::internal::GetCapturedStdout();
        EXPECT_THAT(output, MatchesRegex(c.output));
        EXPECT_EQ(collector.TriangleCount(), 0);
        EXPECT_EQ(MarkedCells(*field), 0);
    }
}

TEST(ContourFollowing, GridsWithAnExtentOfOneDrawNothingQuietly) {
    // The samples are 0 to 15 in a single sheet, so 7.5 lies between two of them and activates an
    // arc although there is no cell to walk through.
    const TestVolume volume = MakeVolume("slab", 1, 4, 4, [](long, long y, long z) { return y * 4 + z; });
    std::unique_ptr<HeightField> field = Load(volume);
    ASSERT_NE(field, nullptr);
    MeshCollector collector;
    field->triangleSink = &collector;
    field->SetIsosurface(7.5f);
    ASSERT_GT(field->nActiveArcs, 0);
    ::testing::internal::CaptureStdout();
    field->FlexibleContours(false);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(collector.TriangleCount(), 0);
}

// A sink that runs out of memory after `pieces` surface pieces, as a collecting sink can.
class FailingSink : public MeshCollector {
  public:
    explicit FailingSink(int pieces) : left(pieces) {}
    void Vertices(int count, const long* edges, const float* const* normals,
                  const float* const* positions) override {
        // The countdown is compared before it is decreased: with 3, three calls pass and the
        // fourth throws. After that the counter is negative, so later calls pass again and the
        // sink fails just once.
        if (left-- == 0) throw std::bad_alloc();
        MeshCollector::Vertices(count, edges, normals, positions);
    }

  private:
    int left;
};

// A trace cut short by an exception must leave nothing behind for the next: the same contours
// traced again, on one thread and on several, are exactly those of a field that never failed.
TEST(ContourFollowing, ATraceCutShortLeavesTheNextComplete) {
    const TestVolume volume = Smooth32();
    // Two fields are built from the same volume. Only one of them is ever interrupted, and the
    // other supplies the expected traces.
    std::unique_ptr<HeightField> failing = Load(volume), fresh = Load(volume);
    ASSERT_NE(failing, nullptr);
    ASSERT_NE(fresh, nullptr);
    const float isovalue = 0.5f * (fresh->MinHeight() + fresh->MaxHeight()) + 0.5f;
    failing->SetIsosurface(isovalue);
    fresh->SetIsosurface(isovalue);
    std::vector<HeightField::ContourRequest> requests;
    for (long i = 0; i < fresh->nActiveArcs; ++i) requests.push_back({fresh->activeArcs[i], isovalue});
    ASSERT_GE(requests.size(), 2u);
    std::vector<MeshCollector> expected(requests.size());
    std::vector<TriangleSink*> expectedSinks;
    for (MeshCollector& sink : expected) expectedSinks.push_back(&sink);
    fresh->TraceContours(requests, expectedSinks.data());
    for (const MeshCollector& sink : expected) ASSERT_GT(sink.TriangleCount(), 4);

    for (int threads : {1, 3}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        failing->options.traceThreads = threads;
        // Every request gets its own copy of the countdown, so each contour can fail by itself
        // whichever thread traces it.
        std::vector<FailingSink> broken(requests.size(), FailingSink(3));
        std::vector<TriangleSink*> brokenSinks;
        for (FailingSink& sink : broken) brokenSinks.push_back(&sink);
        // The exception has to reach the caller as it was thrown, also when it arises while
        // several threads are tracing.
        EXPECT_THROW(failing->TraceContours(requests, brokenSinks.data()), std::bad_alloc);
        FailingSink single(3);
        // The single-contour path, which writes to the field's own sink, is interrupted as well
        // before the repeat, so marks left by either path would show up in the next trace.
        failing->SetTriangleSink(&single);
        EXPECT_THROW(failing->FollowHierarchicalPathSeed(requests[0].arc, isovalue), std::bad_alloc);
        // The sink is local to this iteration and must not stay attached once it goes out of
        // scope.
        failing->SetTriangleSink(nullptr);

        std::vector<MeshCollector> again(requests.size());
        std::vector<TriangleSink*> againSinks;
        for (MeshCollector& sink : again) againSinks.push_back(&sink);
        failing->TraceContours(requests, againSinks.data());
        for (size_t i = 0; i < requests.size(); ++i) {
            ASSERT_EQ(again[i].batches.size(), 1u);
            ASSERT_EQ(again[i].batches[0].vertices.size(), expected[i].batches[0].vertices.size())
                << "contour " << i;
            // Compared byte for byte, which also fixes the order of the vertices. The sizes are
            // asserted first, because the byte count is taken from the expected trace.
            EXPECT_EQ(std::memcmp(again[i].batches[0].vertices.data(), expected[i].batches[0].vertices.data(),
                                  expected[i].batches[0].vertices.size() * sizeof(MeshVertex)),
                      0)
                << "contour " << i;
        }
    }
}

// ---------------- vertex placement ----------------

TEST(VertexPlacement, InterpolatePointMeetsTheIsovalueOnTheSegment) {
    struct Case {
        float s1, s2, h;
        float expected;  // position along x from 2 to 4
    };
    // The position is 2 + 2t with t = (h - s1) / (s2 - s1). For samples 3 and 1 at 2.5, t is 0.25
    // and the result 2.5, so falling segments work like rising ones. With equal samples that
    // division has no meaning, and the first end, 2, is expected.
    const Case cases[] = {{1, 3, 2, 3}, {1, 3, 1, 2}, {1, 3, 3, 4}, {3, 1, 2.5f, 2.5f}, {5, 5, 5, 2}};
    for (const Case& c : cases) {
        float out[3];
        InterpolatePoint(2, 7, -1, c.s1, 4, 7, -1, c.s2, c.h, out);
        EXPECT_FLOAT_EQ(out[0], c.expected) << c.s1 << " " << c.s2 << " " << c.h;
        // The other two coordinates are the same at both ends and must come through unchanged.
        EXPECT_FLOAT_EQ(out[1], 7);
        EXPECT_FLOAT_EQ(out[2], -1);
    }
}

TEST(VertexPlacement, GradientsAreCentralInsideAndDoubledOneSidedOnTheBoundary) {
    // f = x^2 + 2y + 3z^2 on 3 x 3 x 3 samples.
    const TestVolume volume =
        MakeVolume("quadratic", 3, 3, 3, [](long x, long y, long z) { return x * x + 2 * y + 3 * z * z; });
    std::unique_ptr<HeightField> field = Load(volume);
    ASSERT_NE(field, nullptr);
    struct Case {
        long x, y, z;
        float expected[3];
    };
    // Inner gradients are the plain difference over two steps, not halved, so one-sided
    // differences over one step are doubled to the same scale. The linear term 2y therefore gives
    // 4 at every sample. The last case mixes the kinds: x on the upper face gives 2 * (4 - 1) = 6,
    // y on the lower face 2 * 2 = 4, and z inside 12 - 0 = 12.
    const Case cases[] = {
        {0, 0, 0, {2, 4, 6}},   // 2 (f(1) - f(0)) on each axis
        {1, 1, 1, {4, 4, 12}},  // f(2) - f(0)
        {2, 2, 2, {6, 4, 18}},  // 2 (f(2) - f(1))
        {2, 0, 1, {6, 4, 12}},
    };
    for (const Case& c : cases) {
        float g[3];
        field->CentralDifferenceNormal(c.x, c.y, c.z, g);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(g[i], c.expected[i]) << c.x << c.y << c.z << " axis " << i;
    }
}

TEST(VertexPlacement, NormalsPointTowardsHigherValues) {
    const TestVolume volume = Sphere32();  // grows outwards from (15.3, 16.1, 15.7)
    std::unique_ptr<HeightField> field = Load(volume);
    ASSERT_NE(field, nullptr);
    MeshCollector collector;
    field->triangleSink = &collector;
    // The radius is about 300.5 / 40 = 7.5, well inside the grid, so the surface is one closed
    // sphere and comes as a single batch.
    field->SetIsosurface(300.5f);
    field->FlexibleContours(false);
    ASSERT_EQ(collector.batches.size(), 1u);
    ASSERT_GT(collector.TriangleCount(), 100);
    const float centre[3] = {15.3f, 16.1f, 15.7f};
    for (const MeshVertex& v : collector.batches[0].vertices) {
        float outward = 0;
        // Adds up the dot product of the normal with the direction from the centre. Values grow
        // outwards, so a normal towards higher values makes it positive.
        for (int i = 0; i < 3; ++i) outward += v.normal[i] * (v.position[i] - centre[i]);
        EXPECT_GT(outward, 0);
    }
    // And the triangles are wound counter-clockwise seen from outside.
    const std::vector<MeshVertex>& p = collector.batches[0].vertices;
    // Vertices come in threes, one triangle after another. The cross product of two edges from the
    // first vertex points to the side from which the triangle appears counter-clockwise, and that
    // has to be the outside, the same side as the vertex normals.
    for (size_t t = 0; t + 2 < p.size(); t += 3) {
        float u[3], w[3], n[3], outward = 0;
        for (int i = 0; i < 3; ++i) {
            u[i] = p[t + 1].position[i] - p[t].position[i];
            w[i] = p[t + 2].position[i] - p[t].position[i];
        }
        n[0] = u[1] * w[2] - u[2] * w[1];
        n[1] = u[2] * w[0] - u[0] * w[2];
        n[2] = u[0] * w[1] - u[1] * w[0];
        for (int i = 0; i < 3; ++i) outward += n[i] * (p[t].position[i] - centre[i]);
        EXPECT_GT(outward, 0);
    }
}

// f = 1, 0, 1, 0 along x: at x = 1 and x = 2 both central differences vanish, so the crossed
// edge between them has no gradient; its normal is the edge itself, towards the higher end.
TEST(VertexPlacement, AFlatNeighbourhoodGetsTheEdgeAsItsNormal) {
    const TestVolume volume = MakeVolume("comb", 4, 2, 2, [](long x, long, long) { return x % 2 ? 0 : 1; });
    std::unique_ptr<HeightField> field = Load(volume);
    ASSERT_NE(field, nullptr);
    MeshCollector collector;
    field->triangleSink = &collector;
    collector.BeginTriangles(-1);
    // The seed edge runs from value 0 at x = 1 to value 1 at x = 2, so isovalue 0.5 crosses it at
    // x = 1.5. The grid has one cell per step in x, and the surface in it is a square of two
    // triangles.
    field->FollowSurface(0.5f, field->height(1, 0, 0), field->height(2, 0, 0));
    ASSERT_EQ(collector.TriangleCount(), 2);
    for (const MeshVertex& v : collector.batches[0].vertices) {
        EXPECT_FLOAT_EQ(v.position[0], 1.5f);
        // The direction is +x because the higher sample is at x = 2. Exact equality is expected,
        // since an axis direction needs no rounding.
        EXPECT_EQ(v.normal[0], 1.0f);
        EXPECT_EQ(v.normal[1], 0.0f);
        EXPECT_EQ(v.normal[2], 0.0f);
    }
}

// A collector that also keeps the grid edge announced before each vertex.
class EdgeRecordingCollector : public MeshCollector {
  public:
    std::vector<long> edges;
    void VertexOnEdge(long edge) override {
        edges.push_back(edge);
        // The call is passed on, so the base collector still learns the edge of each vertex.
        MeshCollector::VertexOnEdge(edge);
    }
};

// The flood done the plain way: a set of the pieces emitted so far, and every triangle through
// RenderTriangle, which computes each of its vertices from the samples again.
void PlainFlood(HeightField& field, float h, long x, long y, long z, int entryEdge) {
    // Each entry is a cell and the edge through which the surface enters it. The queue is first
    // in, first out: the vertex stream is compared in order, so visiting the same cells in another
    // sequence would fail the test.
    std::deque<std::array<long, 4>> queue{{x, y, z, entryEdge}};
    std::set<std::array<long, 4>> emitted;
    while (!queue.empty()) {
        const std::array<long, 4> e = queue.front();
        queue.pop_front();
        // Cells are numbered by their lower corner, so the last one along an axis is the extent
        // minus 2. Exits through the grid boundary lead to entries outside that range, which are
        // dropped here and not when they are pushed.
        if (e[0] < 0 || e[0] > field.xDim - 2 || e[1] < 0 || e[1] > field.yDim - 2 || e[2] < 0 ||
            e[2] > field.zDim - 2)
            continue;
        float values[kCubeVertices];
        for (int v = 0; v < kCubeVertices; ++v)
            values[v] = *field.height(e[0] + mcFollowVertexCoords[v][0], e[1] + mcFollowVertexCoords[v][1],
                                      e[2] + mcFollowVertexCoords[v][2]);
        const int c = CubeCase(values, h);
        const int s = entryEdge2Surface[c][e[3]];
        // The key holds the piece as well as the cell, because a surface may pass through one cell
        // in several separate pieces. A piece can be queued from several neighbours; only the
        // first to be taken out emits it.
        if (s < 0 || !emitted.insert({e[0], e[1], e[2], s}).second) continue;
        for (int t = 0; t < nTriangles[c][s]; ++t) {
            const int* edges = &mcFollowTriangles[c][s][3 * t];
            field.RenderTriangle(h, e[0], e[1], e[2], values, edges[0], edges[1], edges[2]);
        }
        // Each exit edge leads to the neighbouring cell in its direction. The same grid edge has
        // another number when seen from there, and exit2entryEdge translates it.
        for (int i = 0; i < nExitEdges[c][s]; ++i) {
            const int exit = surface2exitEdges[c][s][i];
            queue.push_back({e[0] + exitDirection[exit][0], e[1] + exitDirection[exit][1],
                             e[2] + exitDirection[exit][2], exit2entryEdge[exit]});
        }
    }
}

bool SameBits(const std::vector<MeshVertex>& a, const std::vector<MeshVertex>& b) {
    // Comparing bytes is stricter than comparing floats, as it tells 0.0 from -0.0. Empty vectors
    // are handled first because their data pointers may be null, which memcmp does not allow.
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(MeshVertex)) == 0);
}

// The tracer shares each edge's vertex and normal within a trace; what it emits must still be
// what computing every vertex afresh gives, to the last bit and in the same order, from every
// start, through IntersectSurface and through the seed lookup of FollowSurface. Each vertex
// must also lie on the grid edge it announces.
TEST(ContourFollowing, SharedVerticesEqualVerticesComputedAfreshToTheBit) {
    std::vector<TestVolume> volumes{Smooth32(), Sphere32(),
                                    RandomVolume("random_32_ties", 32, 32, 32, 12, 23),
                                    RandomVolume("random_20_distinct", 20, 17, 23, 0, 5)};
    for (const TestVolume& volume : volumes) {
        SCOPED_TRACE(volume.name);
        std::unique_ptr<HeightField> field = Load(volume);
        ASSERT_NE(field, nullptr);
        long seeded = 0;
        for (float h : IsovaluesBetweenSamples(volume, 3)) {
            SCOPED_TRACE("isovalue " + std::to_string(h));
            // Starts spread over the crossed cells: each cell's first piece, from its first exit.
            long starts = 0, crossed = 0, seededStarts = 0;
            for (long x = 0; x + 1 < volume.xDim; ++x)
                for (long y = 0; y + 1 < volume.yDim; ++y)
                    for (long z = 0; z + 1 < volume.zDim; ++z) {
                        float values[kCubeVertices];
                        for (int v = 0; v < kCubeVertices; ++v)
                            values[v] =
                                volume.At(x + mcFollowVertexCoords[v][0], y + mcFollowVertexCoords[v][1],
                                          z + mcFollowVertexCoords[v][2]);
                        const int c = CubeCase(values, h);
                        // The counter advances only at crossed cells, as the test for surfaces
                        // comes first. Starts are therefore the 1st, 212th, 423rd and 634th
                        // crossed cell, fewer if the isovalue crosses fewer.
                        if (nSurfaces[c] == 0 || crossed++ % 211 != 0 || starts == 4) continue;
                        // The start is on the piece numbered nSurfaces - 1, entered through the
                        // first of its exit edges. The same piece is what the seed lookup has to
                        // find further down.
                        const int entry = surface2exitEdges[c][nSurfaces[c] - 1][0];
                        EdgeRecordingCollector traced;
                        MeshCollector plain;
                        field->triangleSink = &traced;
                        traced.BeginTriangles(-1);
                        field->IntersectSurface(h, x, y, z, entry);
                        // The marks stay until UnFlagSurface: a second emitting flood from the
                        // same start finds every piece done and emits nothing.
                        ASSERT_GT(MarkedCells(*field), 0);
                        const size_t emitted = traced.batches[0].vertices.size();
                        field->IntersectSurface(h, x, y, z, entry);
                        ASSERT_EQ(traced.batches[0].vertices.size(), emitted);
                        // The marks are removed by a second walk over the same surface, so it must
                        // get the same isovalue, cell and entry edge as the flood that set them.
                        field->UnFlagSurface(h, x, y, z, entry);
                        ASSERT_EQ(MarkedCells(*field), 0);
                        // The sink is exchanged before the plain flood, which otherwise would
                        // append its vertices to the trace it is compared with.
                        field->triangleSink = &plain;
                        plain.BeginTriangles(-1);
                        PlainFlood(*field, h, x, y, z, entry);
                        const std::vector<MeshVertex>& mine = traced.batches[0].vertices;
                        ASSERT_FALSE(mine.empty());
                        ASSERT_TRUE(SameBits(mine, plain.batches[0].vertices))
                            << "cell " << x << " " << y << " " << z << ": " << mine.size()
                            << " vertices against " << plain.batches[0].vertices.size();
                        ASSERT_EQ(traced.edges.size(), mine.size());
                        // The seed path: a crossed edge of the piece from the cell's lower corner
                        // (so that FollowSurface picks this cell and this entry edge) gives the
                        // same bits, and leaves no mark.
                        const int piece = nSurfaces[c] - 1;
                        // Vertices 1, 2 and 4 are the neighbours of corner 0 along z, y and x. One
                        // of these three edges is used as a seed only if it crosses the chosen
                        // piece; a cell where none does simply adds no seeded start.
                        for (int to : {1, 2, 4}) {
                            const int edge = vertex2edge[0][to];
                            if (seedEdge2Surface[c][edge] != piece) continue;
                            MeshCollector seeded;
                            field->triangleSink = &seeded;
                            seeded.BeginTriangles(-1);
                            field->FollowSurface(
                                h, field->height(x, y, z),
                                field->height(x + (to >> 2 & 1), y + (to >> 1 & 1), z + (to & 1)));
                            ASSERT_TRUE(SameBits(seeded.batches[0].vertices, plain.batches[0].vertices))
                                << "seeded from cell " << x << " " << y << " " << z << " towards vertex "
                                << to;
                            // Unlike IntersectSurface, FollowSurface clears its own marks, so no
                            // UnFlagSurface call is needed here.
                            ASSERT_EQ(MarkedCells(*field), 0);
                            ++seededStarts;
                            break;
                        }
                        for (size_t i = 0; i < mine.size(); ++i) {
                            // An edge id is three times the index of its lower sample plus the
                            // axis. In the 20 x 17 x 23 volume, id 2638 gives sample 879 and axis
                            // 1; 879 / 391 = 2, 879 / 23 % 17 = 4 and 879 % 23 = 5, so the edge
                            // runs from (2, 4, 5) along y.
                            const long lower = traced.edges[i] / 3, axis = traced.edges[i] % 3;
                            const long corner[3] = {lower / (volume.yDim * volume.zDim),
                                                    lower / volume.zDim % volume.yDim, lower % volume.zDim};
                            // (1 - t) * c + t * c rounds off c by an ulp or so.
                            for (int k = 0; k < 3; ++k) {
                                const double low = (double)corner[k], high = low + (k == axis ? 1.0 : 0.0);
                                EXPECT_GE(mine[i].position[k], low - 1e-4) << "axis " << k;
                                EXPECT_LE(mine[i].position[k], high + 1e-4) << "axis " << k;
                            }
                        }
                        ++starts;
                    }
            // Guards against passing without having compared anything at this isovalue.
            EXPECT_GT(starts, 0);
            seeded += seededStarts;
        }
        // Seeds are required only over all isovalues together, since a single isovalue may offer
        // no start with a suitable edge.
        EXPECT_GT(seeded, 0);
        field->triangleSink = nullptr;
    }
}

}  // namespace

namespace {

// Remembers the edge id announced before each vertex.
class EdgeRecorder : public MeshCollector {
  public:
    std::vector<long> edges;
    long pending = -1;
    void VertexOnEdge(long edge) override { pending = edge; }
    void Vertex(const float position[3]) override {
        edges.push_back(pending);
        // The announcement is used up by its vertex. A vertex that comes without one is recorded
        // as -1, which the test below rejects.
        pending = -1;
        MeshCollector::Vertex(position);
    }
};

// Every vertex names the grid edge it lies on: decoded by hand, the edge's ends straddle the
// isovalue and the vertex lies on the segment between them; equal ids mean the same point.
TEST(VertexPlacement, EachVertexNamesTheGridEdgeItLiesOn) {
    const TestVolume volume = MakeVolume("tilted_bowl", 7, 5, 6, [](long x, long y, long z) {
        return (x - 3) * (x - 3) + 2 * (y - 2) * (y - 2) + 3 * (z - 2) * (z - 3) + x;
    });
    std::unique_ptr<HeightField> field = Load(volume);
    ASSERT_NE(field, nullptr);
    EdgeRecorder recorder;
    field->triangleSink = &recorder;
    // The samples are integers, so none equals 9.5 and every crossed edge has one end strictly
    // above and one strictly below.
    const float iso = 9.5f;
    field->SetIsosurface(iso);
    field->FlexibleContours(false);
    ASSERT_GT(recorder.TriangleCount(), 20);
    std::vector<MeshVertex> all;
    // Batches are joined in the order they were drawn, the order in which the recorder saw the
    // vertices, so index i means the same vertex in both lists.
    for (const MeshBatch& b : recorder.batches) all.insert(all.end(), b.vertices.begin(), b.vertices.end());
    ASSERT_EQ(all.size(), recorder.edges.size());
    std::map<long, std::vector<float>> point;
    for (size_t i = 0; i < all.size(); i++) {
        const long id = recorder.edges[i];
        ASSERT_GE(id, 0);
        const int axis = (int)(id % 3);
        const long offset = id / 3;
        // For example, id 492 is axis 0 at offset 164: 164 / 30 = 5, 164 / 6 % 5 = 2 and 164 % 6 =
        // 2. The edge runs from (5, 2, 2) with value 9 to (6, 2, 2) with value 15, which do
        // straddle 9.5.
        const long low[3] = {offset / (volume.yDim * volume.zDim), offset / volume.zDim % volume.yDim,
                             offset % volume.zDim};
        long high[3] = {low[0], low[1], low[2]};
        high[axis]++;
        const float a = volume.At(low[0], low[1], low[2]), b = volume.At(high[0], high[1], high[2]);
        EXPECT_TRUE((a > iso) != (b > iso)) << id;
        // On the two axes across the edge low and high are equal, so the vertex must match the
        // grid coordinate exactly there; along the edge it may lie anywhere between the ends.
        for (int k = 0; k < 3; k++) {
            EXPECT_GE(all[i].position[k], (float)low[k]);
            EXPECT_LE(all[i].position[k], (float)high[k]);
        }
        std::vector<float> p(all[i].position, all[i].position + 3);
        // The first vertex seen for an id is kept as the reference. For a repeated id emplace
        // changes nothing and returns the stored point, which the new one is then compared with.
        auto [it, fresh] = point.emplace(id, p);
        // The same edge seen from two cells may be interpolated from either end: equal up to rounding.
        for (int k = 0; k < 3 && !fresh; k++) EXPECT_NEAR(it->second[k], p[k], 1e-5) << id;
    }
}

}  // namespace
