// Leaf pruning under the four measures: priorities against hand-worked values, pruning orders on
// volumes small enough to follow by hand, and the records replayed by a model that knows nothing
// of the pruning queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "HeightField.h"
#include "Priority.h"
#include "TestVolumes.h"
#include "Timing.h"
#include "TreeInvariants.h"

namespace {

using Ends = std::pair<float, float>;  // (top value, bottom value) of an arc

Ends ArcEnds(const HeightField& field, long arc) {
    const Superarc& a = field.superarcs[arc];
    return {*field.supernodes[a.topID].value, *field.supernodes[a.bottomID].value};
}

// Three bumps on a ramp, 1 x 2 x 8. Row y = 1 holds, along z: peak A (9.5) alone, saddle s1 (5),
// B (5.5, 7), saddle s2 (3), C (3.25, 4, 6); row y = 0 is the ramp 2, 2.125, .., 2.875 below
// it, whose first sample is the global minimum. A and B meet at s1, then C at s2:
//   A->s1    height 4.5, 1 sample        code 3 sum 4.5,  code 4 count*height 4.5
//   B->s1    height 2,   2 samples       sum 2.5,         count*height 4
//   C->s2    height 3,   3 samples       sum 4.25,        count*height 9
//   s2->min  height 1,   8 samples       sum 4.5,         count*height 8
// N * R = 16 * 7.5 = 120, and codes 3 and 4 scale by 10^6 / 120. The trunk s2->min is the
// cheapest leaf by height and cheaper than C by code 4, but it is s2's only arc down: it is
// skipped and comes back only merged.
TestVolume ThreeBumps() {
    const float ridge[8] = {9.5f, 5.0f, 5.5f, 7.0f, 3.0f, 3.25f, 4.0f, 6.0f};
    return MakeVolume("three_bumps", 1, 2, 8,
                      [&](long, long y, long z) { return y == 1 ? ridge[z] : 2 + 0.125 * z; });
}

// The same upside down: three pits under a ramp, the trunk now an upper leaf on a node whose
// only arc up it is.
TestVolume ThreePits() {
    TestVolume v = ThreeBumps();
    v.name = "three_pits";
    for (float& f : v.samples) f = -f;
    return v;
}

// A line 5, 0, 7, 1, 8, 8.25, 8.5, 9: the minima 0 and 1 each have two arcs up and none down, so
// pruning the leaf at 5 leaves the node at 0 a lower leaf whose arc is queued from below.
TestVolume TwoValleyLine() {
    const float line[8] = {5.0f, 0.0f, 7.0f, 1.0f, 8.0f, 8.25f, 8.5f, 9.0f};
    return MakeVolume("two_valley_line", 1, 1, 8, [&](long, long, long z) { return line[z]; });
}

std::unique_ptr<HeightField> Load(const TestVolume& volume) {
    std::unique_ptr<HeightField> field = LoadTestVolume(volume);
    EXPECT_NE(field, nullptr) << volume.name;
    return field;
}

void ResetTimingBuffer(HeightField& field) { field.logSink->StartTiming(); }

struct PruneOrderCase {
    TestVolume (*volume)();
    long code;
    std::vector<Ends> removed;   // collapseRecord[fullTreeSize - 1] down to collapseRecord[1]
    std::vector<double> bounds;  // collapseBound[fullTreeSize - 1] down to collapseBound[0]
    bool integral = false;       // pruned as a volume of whole-numbered samples (truncated priorities)
};

TEST(LeafPruning, RemovesArcsInMeasureOrderAndRecordsEveryStep) {
    // Height prunes B first (heights 4.5, 2, 3), Volume prunes A first (1, 2, 3 samples).
    // Each prune makes its saddle regular, so the merged arc follows one size lower with the
    // same bound. On the line the bound falls again (7 then 6): a leaf uncovered later can be
    // cheaper than one pruned before it. These volumes hold fractions, so their priorities keep
    // them and the full tree's bound is 0; scored as whole-numbered volumes are (truncated, the
    // full tree at 1), the same steps carry the whole parts.
    const double riemannB = 2.5 / 120 * 1e6, riemannC = 4.25 / 120 * 1e6;  // 20833.3, 35416.7
    const double countB = 4.0 / 120 * 1e6, countC = 9.0 / 120 * 1e6;       // 33333.3, 75000
    const std::vector<PruneOrderCase> cases = {
        {ThreeBumps, kPriorityHeight, {{7, 5}, {9.5f, 3}, {6, 3}, {9.5f, 2}}, {0, 2, 2, 3, 3}},
        {ThreeBumps, kPriorityVolume, {{9.5f, 5}, {7, 3}, {6, 3}, {7, 2}}, {0, 1, 1, 3, 3}},
        {ThreeBumps,
         kPriorityRiemannSum,
         {{7, 5}, {9.5f, 3}, {6, 3}, {9.5f, 2}},
         {0, riemannB, riemannB, riemannC, riemannC}},
        {ThreeBumps,
         kPriorityRiemannSum,
         {{7, 5}, {9.5f, 3}, {6, 3}, {9.5f, 2}},
         {1, 20833, 20833, 35416, 35416},
         true},
        {ThreeBumps,
         kPriorityHeightVolume,
         {{7, 5}, {9.5f, 3}, {6, 3}, {9.5f, 2}},
         {0, countB, countB, countC, countC}},
        {ThreeBumps,
         kPriorityHeightVolume,
         {{7, 5}, {9.5f, 3}, {6, 3}, {9.5f, 2}},
         {1, 33333, 33333, 75000, 75000},
         true},
        {ThreePits, kPriorityHeight, {{-5, -7}, {-3, -9.5f}, {-3, -6}, {-2, -9.5f}}, {0, 2, 2, 3, 3}},
        {ThreePits, kPriorityHeight, {{-5, -7}, {-3, -9.5f}, {-3, -6}, {-2, -9.5f}}, {1, 2, 2, 3, 3}, true},
        {ThreePits,
         kPriorityHeightVolume,
         {{-5, -7}, {-3, -9.5f}, {-3, -6}, {-2, -9.5f}},
         {0, countB, countB, countC, countC}},
        {TwoValleyLine, kPriorityHeight, {{5, 0}, {7, 0}, {7, 1}}, {0, 5, 7, 6}},
        {TwoValleyLine, kPriorityHeight, {{5, 0}, {7, 0}, {7, 1}}, {1, 5, 7, 6}, true},
        // From below the arc 7->0 encloses the two samples 5 and 0; counted from above it would
        // hold 5 and lose to the arc 9->1 (4 samples).
        {TwoValleyLine, kPriorityVolume, {{5, 0}, {7, 0}, {7, 1}}, {1, 1, 2, 3}, true},
    };
    for (const PruneOrderCase& c : cases) {
        const TestVolume volume = c.volume();
        SCOPED_TRACE(volume.name + " measure " + std::to_string(c.code) + (c.integral ? " integral" : ""));
        std::unique_ptr<HeightField> field = Load(volume);
        ASSERT_NE(field, nullptr);
        EXPECT_FALSE(field->integralSamples);
        field->integralSamples = c.integral;
        const long size = (long)c.removed.size() + 1;
        ASSERT_EQ(field->fullTreeSize, size);
        field->collapsePriority = c.code;
        field->CollapseLeafPruning(1, field->nVertices);
        ExpectTreeInvariants(*field);
        EXPECT_EQ(field->nValidArcs, 1);
        for (long k = size - 1; k >= 1; k--) {
            long arc = field->collapseRecord[k];
            ASSERT_GE(arc, 0);
            ASSERT_LT(arc, field->nextSuperarc);
            EXPECT_EQ(ArcEnds(*field, arc), c.removed[size - 1 - k]) << "record " << k;
        }
        for (long k = size - 1; k >= 0; k--)
            EXPECT_NEAR(field->collapseBound[k], c.bounds[size - 1 - k], 1e-9 * c.bounds[size - 1 - k])
                << "bound " << k;
    }
}

TEST(LeafPruning, MergedArcRemembersItsConstituents) {
    std::unique_ptr<HeightField> field = Load(ThreeBumps());
    ASSERT_NE(field, nullptr);
    field->collapsePriority = kPriorityHeight;
    field->CollapseLeafPruning(1, field->nVertices);
    // Size 3 is the arc A->s2 made when pruning B left s1 regular: A->s1 over s1->s2.
    const Superarc& merged = field->superarcs[field->collapseRecord[3]];
    ASSERT_GE(merged.topArc, 0);
    ASSERT_GE(merged.bottomArc, 0);
    EXPECT_EQ(ArcEnds(*field, merged.topArc), Ends(9.5f, 5));
    EXPECT_EQ(ArcEnds(*field, merged.bottomArc), Ends(5, 3));
    EXPECT_GE(field->collapseRecord[3], field->baseNextSuperarc);
}

struct StopCase {
    int target;
    long bound;  // -1: nVertices
    long code;
    long size;  // tree size the run ends at
};

TEST(LeafPruning, StopsAtTargetOrBoundButNotAtTheTopOfTheScale) {
    // A prune and the merge it causes are one step of the loop, so target 4 ends at 3 arcs.
    // Codes 3 and 4 score the bumps far above nVertices (16), yet a bound of nVertices still
    // prunes to one arc.
    const StopCase cases[] = {
        {1, 2, kPriorityHeight, 3},  {1, 1, kPriorityHeight, 5},        {4, -1, kPriorityHeight, 3},
        {3, -1, kPriorityVolume, 3}, {1, -1, kPriorityHeightVolume, 1}, {1, -1, kPriorityRiemannSum, 1},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE("target " + std::to_string(c.target) + " bound " + std::to_string(c.bound) +
                     " measure " + std::to_string(c.code));
        std::unique_ptr<HeightField> field = Load(ThreeBumps());
        ASSERT_NE(field, nullptr);
        field->collapsePriority = c.code;
        const long bound = c.bound < 0 ? field->nVertices : c.bound;
        ResetTimingBuffer(*field);
        field->CollapseLeafPruning(c.target, bound);
        EXPECT_EQ(field->nValidArcs, c.size);
        ExpectTreeInvariants(*field);
        const std::string report = std::string("Leaf-pruned tree to ") + std::to_string(c.size) +
                                   " arcs with priority bound of " + std::to_string(bound) +
                                   ".\nPruning took ";
        const std::string& timing = field->logSink->TimingText();
        EXPECT_EQ(timing.rfind(report, 0), 0u) << timing;
    }
}

// Replays the records upwards from the pruned tree, with nothing but the arc records: a pruned
// leaf comes back hanging from exactly one node of the current tree, a merged arc splits into
// its two constituents around one new node. Every size must be reached and the full tree come
// back.
void ExpectRecordsRebuildFullTree(const HeightField& field, const std::set<long>& fullArcs) {
    std::set<long> arcs;
    std::map<long, int> degree;  // arcs of the replayed tree at each node
    auto insert = [&](long a) {
        arcs.insert(a);
        degree[field.superarcs[a].topID]++;
        degree[field.superarcs[a].bottomID]++;
    };
    auto inTree = [&](long node) { return degree.count(node) != 0 && degree[node] > 0; };
    for (long i = 0; i < field.nValidArcs; i++) insert(field.validArcs[i]);
    for (long k = field.nValidArcs; k < field.fullTreeSize; k++) {
        SCOPED_TRACE("size " + std::to_string(k));
        const long a = field.collapseRecord[k];
        ASSERT_GE(a, 0);
        ASSERT_LT(a, field.nextSuperarc);
        const Superarc& arc = field.superarcs[a];
        if (arcs.count(a) != 0) {
            ASSERT_GE(a, field.baseNextSuperarc);
            const Superarc& up = field.superarcs[arc.topArc];
            const Superarc& down = field.superarcs[arc.bottomArc];
            EXPECT_EQ(up.topID, arc.topID);
            EXPECT_EQ(down.bottomID, arc.bottomID);
            EXPECT_EQ(up.bottomID, down.topID);
            EXPECT_FALSE(inTree(up.bottomID));
            arcs.erase(a);
            degree[arc.topID]--;
            degree[arc.bottomID]--;
            insert(arc.topArc);
            insert(arc.bottomArc);
        } else {
            EXPECT_NE(inTree(arc.topID), inTree(arc.bottomID)) << "arc " << a << " is no leaf";
            insert(a);
        }
        ASSERT_EQ((long)arcs.size(), k + 1);
    }
    EXPECT_EQ(arcs, fullArcs);
}

TEST(LeafPruning, EveryMeasurePrunesEveryVolumeToOneArcWithCompleteRecords) {
    for (const TestVolume& volume : SmallVolumes()) {
        for (long code : {kPriorityHeight, kPriorityVolume, kPriorityRiemannSum, kPriorityHeightVolume}) {
            SCOPED_TRACE(volume.name + " measure " + std::to_string(code));
            std::unique_ptr<HeightField> field = Load(volume);
            ASSERT_NE(field, nullptr);
            const long size = field->fullTreeSize;
            std::set<long> fullArcs(field->validArcs, field->validArcs + field->nValidArcs);
            field->collapsePriority = code;
            field->CollapseLeafPruning(1, field->nVertices);
            ExpectTreeInvariants(*field);
            // A volume of equal samples has no arc at all and nothing to prune.
            EXPECT_EQ(field->nValidArcs, std::min(size, 1L));
            const double fullTreeBound = field->integralSamples ? 1 : 0;
            if (size > 0) {
                EXPECT_EQ(field->collapseBound[size - 1], fullTreeBound);
            }
            EXPECT_EQ(field->collapseBound[size], fullTreeBound) << "the bound read at the full size";
            ExpectRecordsRebuildFullTree(*field, fullArcs);
        }
    }
}

TEST(LeafPruning, EveryMeasurePrunesTheDemoScanToOneArc) {
    // Real data: 18324 arcs after the epsilon collapse, many merges at nodes made regular.
    const std::string path = std::string(QUORLEX_SOURCE_DIR) + "/data/density_1jzv_u16.raw";
    for (long code : {kPriorityHeight, kPriorityVolume, kPriorityRiemannSum, kPriorityHeightVolume}) {
        SCOPED_TRACE("measure " + std::to_string(code));
        std::unique_ptr<HeightField> field = ConstructHeightField({"quorlex", path, "2", "70", "76", "96"});
        ASSERT_NE(field, nullptr);
        std::set<long> fullArcs(field->validArcs, field->validArcs + field->nValidArcs);
        field->collapsePriority = code;
        field->CollapseLeafPruning(1, field->nVertices);
        ASSERT_TRUE(ExpectTreeInvariants(*field));
        EXPECT_EQ(field->nValidArcs, 1);
        ExpectRecordsRebuildFullTree(*field, fullArcs);
    }
}

struct PriorityCase {
    const char* name;
    long code;
    bool lower;
    float top, bottom;  // node values
    long nodesTop, nodesBot;
    double ssTop, ssBot;
    long nVertices;
    float range;  // maxHeight - minHeight
    double expected;
    bool integral = true;  // scored as a volume of whole-numbered samples
};

TEST(Priority, ComputesEachMeasureFromTheArcCountsAndSums) {
    const PriorityCase cases[] = {
        {"height truncates", kPriorityHeight, false, 10.7f, 3.2f, 5, 5, 0, 0, 1000, 10, 7},
        {"height below one unit", kPriorityHeight, true, 3.9f, 3.2f, 5, 5, 0, 0, 1000, 10, 0},
        {"volume of upper leaf", kPriorityVolume, false, 4, 1, 3, 17, 0, 0, 1000, 10, 17},
        {"volume of lower leaf", kPriorityVolume, true, 4, 1, 3, 17, 0, 0, 1000, 10, 3},
        // Samples 1, 2, 3 below a top of 4: H = 3 * 4 - 6 = 6, and 6 / (1000 * 10) * 10^6.
        {"riemann sum of lower leaf", kPriorityRiemannSum, true, 4, 1, 3, 99, 6, 0, 1000, 10, 600},
        // Samples 5, 6, 7 above a bottom of 4: H = 18 - 3 * 4 = 6.
        {"riemann sum of upper leaf", kPriorityRiemannSum, false, 7, 4, 99, 3, 0, 18, 1000, 10, 600},
        {"unknown code is the riemann sum", 9, true, 4, 1, 3, 99, 6, 0, 1000, 10, 600},
        // 10^6 * 3 samples * height 3 / (1000 * 10).
        {"count times height", kPriorityHeightVolume, true, 4, 1, 3, 99, 6, 0, 1000, 10, 900},
        {"height beyond long saturates", kPriorityHeight, false, 3e38f, -3e38f, 5, 5, 0, 0, 1000, 10,
         (double)LONG_MAX},
        // On data with fractions the same arcs keep them: 10.7 - 3.2 and 3.9 - 3.2 in double
        // precision of the float samples.
        {"height keeps its fraction", kPriorityHeight, false, 10.7f, 3.2f, 5, 5, 0, 0, 1000, 10,
         (double)10.7f - (double)3.2f, false},
        {"height below one unit kept", kPriorityHeight, true, 3.9f, 3.2f, 5, 5, 0, 0, 1000, 10,
         (double)3.9f - (double)3.2f, false},
        // 6 / (1000 * 7) * 10^6 = 857.142857...
        {"riemann sum keeps its fraction", kPriorityRiemannSum, true, 4, 1, 3, 99, 6, 0, 1000, 7, 6e6 / 7000,
         false},
        {"height beyond long is kept", kPriorityHeight, false, 3e38f, -3e38f, 5, 5, 0, 0, 1000, 10,
         2 * (double)3e38f, false},
    };
    std::unique_ptr<HeightField> field = Load(TwoValleyLine());
    ASSERT_NE(field, nullptr);
    const long arc = field->validArcs[0];
    Superarc& a = field->superarcs[arc];
    for (const PriorityCase& c : cases) {
        SCOPED_TRACE(c.name);
        float top = c.top, bottom = c.bottom;
        field->supernodes[a.topID].value = &top;
        field->supernodes[a.bottomID].value = &bottom;
        a.nodesTop = c.nodesTop;
        a.nodesBot = c.nodesBot;
        a.ssTop = c.ssTop;
        a.ssBot = c.ssBot;
        field->nVertices = c.nVertices;
        field->minHeight = 0;
        field->maxHeight = c.range;
        field->collapsePriority = c.code;
        field->integralSamples = c.integral;
        EXPECT_NEAR(field->Priority(arc, c.lower), c.expected, 1e-12 * std::fabs(c.expected));
    }
}

// The Riemann sum divides by N * R formed in double precision. On the line 3.49 8.24 3.4 the
// lower leaf from 8.24 down to 3.49 holds one sample: H = 8.24 - 3.49 = 4.75 and N * R =
// 3 * (8.24 - 3.4) = 14.52, so 4.75 / 14.52 * 10^6 = 327134.99 (of the float samples), which a
// whole-numbered volume truncates to 327134 (a single precision N * R gives 327135).
TEST(Priority, RiemannSumNormalisesInDoublePrecision) {
    const float samples[3] = {3.49f, 8.24f, 3.4f};
    std::unique_ptr<HeightField> field =
        Load(MakeVolume("riemann_line", 1, 1, 3, [&](long, long, long z) { return samples[z]; }));
    ASSERT_NE(field, nullptr);
    long leaf = -1;
    for (long i = 0; i < field->nValidArcs; i++) {
        const Superarc& a = field->superarcs[field->validArcs[i]];
        if (field->supernodes[a.topID].value == &field->height.block[1] &&
            field->supernodes[a.bottomID].value == &field->height.block[0])
            leaf = field->validArcs[i];
    }
    ASSERT_NE(leaf, -1);
    field->collapsePriority = kPriorityRiemannSum;
    EXPECT_FALSE(field->integralSamples);
    const double exact = ((double)8.24f - (double)3.49f) / (3 * ((double)8.24f - (double)3.4f)) * 1e6;
    EXPECT_NEAR(field->Priority(leaf, true), exact, 1e-9);
    EXPECT_NEAR(exact, 327134.99, 0.01);
    field->integralSamples = true;  // scored as whole-numbered volumes are: the truncation
    EXPECT_EQ(field->Priority(leaf, true), 327134);
}

TEST(Priority, EachLabelSelectsTheMeasureItNames) {
    const std::pair<std::string, long> expected[] = {
        {"Height", 1}, {"Volume", 2}, {"Height * Vol", 4}, {"Riemann HV", 3}};
    for (int i = 0; i < kNumPriorityMeasures; i++) {
        EXPECT_EQ(priorityNames[i], expected[i].first);
        EXPECT_EQ(priorityValues[i], expected[i].second) << priorityNames[i];
    }
}

TEST(Priority, QueueHandsOutTheSmallestPriorityFirst) {
    std::vector<PriorityIndex> heap;
    for (long p : {5L, -2L, 9L, 0L, 5L, 3L}) {
        heap.emplace_back(heap.size(), p);
        std::push_heap(heap.begin(), heap.end(), PriorityCompare());
    }
    std::vector<long> popped;
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), PriorityCompare());
        popped.push_back(heap.back().priority);
        heap.pop_back();
    }
    EXPECT_EQ(popped, (std::vector<long>{-2, 0, 3, 5, 5, 9}));
}

}  // namespace
