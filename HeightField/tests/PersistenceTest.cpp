// Persistence pairs: hand-worked pairs of small volumes, and on random volumes the same
// persistences as the priorities of the leaves that pruning under "Height" removes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "HeightField.h"
#include "Persistence.h"
#include "Priority.h"
#include "TestVolumes.h"

namespace {

struct ExpectedPair {
    PersistencePair::Kind kind;
    float birth, death;
};

struct PairCase {
    TestVolume volume;
    std::vector<ExpectedPair> pairs;  // in pruning order
};

// Three bumps on a ramp, 1 x 2 x 8: row y = 1 along z is 9.5 | 5 | 5.5 7 | 3 | 3.25 4 6, row y =
// 0 the ramp 2, 2.125, .., 2.875 below it (the one minimum is its first sample). Peak B (7) meets
// A (9.5) at the saddle 5 after rising 2, C (6) meets the rest at 3 after 3; the trunk from 3 to
// the minimum (1 high) is the saddle's only arc down and waits, so the essential pair is last.
TestVolume ThreeBumps() {
    const float ridge[8] = {9.5f, 5.0f, 5.5f, 7.0f, 3.0f, 3.25f, 4.0f, 6.0f};
    return MakeVolume("three_bumps", 1, 2, 8,
                      [&](long, long y, long z) { return y == 1 ? ridge[z] : 2 + 0.125 * z; });
}

TestVolume Negated(TestVolume v, const char* name) {
    v.name = name;
    for (float& f : v.samples) f = -f;
    return v;
}

// A float line 0.5, 0.1, 0.45, 0.2, 0.9: the tree is the line, its inner extrema nodes with two
// arcs on one side. Heights are below one unit, so the integer priority cannot order them; the
// exact one does. The leaves are the ends: 0.5 over 0.1 (0.4) goes before 0.9 over 0.2 (0.7);
// then 0.1 is a leaf below 0.45 (0.35), then 0.45 above 0.2 (0.25), and 0.2 .. 0.9 is left.
TestVolume FloatLine() {
    const float line[5] = {0.5f, 0.1f, 0.45f, 0.2f, 0.9f};
    return MakeVolume("float_line", 1, 1, 5, [&](long, long, long z) { return line[z]; });
}

const std::vector<PairCase>& PairCases() {
    using K = PersistencePair;
    static const std::vector<PairCase> cases = {
        {ThreeBumps(), {{K::kMaximum, 7, 5}, {K::kMaximum, 6, 3}, {K::kEssential, 2, 9.5f}}},
        {Negated(ThreeBumps(), "three_pits"),
         {{K::kMinimum, -7, -5}, {K::kMinimum, -6, -3}, {K::kEssential, -9.5f, -2}}},
        {TwoMaximaOneSaddle(), {{K::kMaximum, 8, 2}, {K::kEssential, 0, 9}}},
        {FloatLine(),
         {{K::kMaximum, 0.5f, 0.1f},
          {K::kMinimum, 0.1f, 0.45f},
          {K::kMaximum, 0.45f, 0.2f},
          {K::kEssential, 0.2f, 0.9f}}},
        {MakeVolume("single_sample", 1, 1, 1, [](long, long, long) { return 3; }), {}},
    };
    return cases;
}

TEST(PersistenceTest, HandWorkedPairs) {
    for (const PairCase& c : PairCases()) {
        SCOPED_TRACE(c.volume.name);
        std::unique_ptr<HeightField> field = LoadTestVolume(c.volume);
        ASSERT_NE(field, nullptr);
        const long arcsBefore = field->nValidArcs;
        const std::vector<PersistencePair> pairs = PersistencePairs(*field);
        EXPECT_EQ(field->nValidArcs, arcsBefore);  // the tree itself is left alone
        ASSERT_EQ(pairs.size(), c.pairs.size());
        for (size_t i = 0; i < pairs.size(); i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(pairs[i].kind, c.pairs[i].kind);
            EXPECT_EQ(pairs[i].birth, c.pairs[i].birth);
            EXPECT_EQ(pairs[i].death, c.pairs[i].death);
            EXPECT_EQ(*field->supernodes[pairs[i].birthNode].value, pairs[i].birth);
            EXPECT_EQ(*field->supernodes[pairs[i].deathNode].value, pairs[i].death);
            EXPECT_DOUBLE_EQ(pairs[i].Persistence(), std::fabs((double)c.pairs[i].death - c.pairs[i].birth));
        }
    }
}

// Pruning under "Height" removes one leaf per pair; on integer samples without ties in the
// heights' order that matters, its priorities (truncated heights) are the pairs' persistences.
TEST(PersistenceTest, PersistencesArePruningPrioritiesUnderHeight) {
    for (unsigned seed = 1; seed <= 6; seed++) {
        TestVolume volume =
            RandomVolume("random" + std::to_string(seed), 5, 6, 7, seed % 2 == 0 ? 0 : 40, seed);
        SCOPED_TRACE(volume.name);
        std::unique_ptr<HeightField> field = LoadTestVolume(volume);
        ASSERT_NE(field, nullptr);
        std::vector<PersistencePair> pairs = PersistencePairs(*field);
        std::vector<long> persistences;
        // Every extremum (a node with no arc above or none below) is born once; one of them
        // is never paired with a saddle.
        long extrema = 0;
        for (long i = 0; i < field->nValidNodes; i++) {
            const Supernode& n = field->supernodes[field->validNodes[i]];
            extrema += n.upDegree == 0 || n.downDegree == 0;
        }
        for (const PersistencePair& p : pairs)
            if (p.kind != PersistencePair::kEssential) persistences.push_back((long)p.Persistence());
        EXPECT_EQ((long)pairs.size(), extrema - 1);
        ASSERT_EQ(pairs.back().kind, PersistencePair::kEssential);

        CaptureStdout([&] { field->ResetCollapsePriority(kPriorityHeight); });
        std::vector<long> priorities;
        CaptureStdout([&] {
            field->UpdateToFixedSize(field->fullTreeSize);
            while (field->nValidArcs > 1) {
                const long k = field->nValidArcs - 1;  // the step from k + 1 arcs to k
                const long arc = field->collapseRecord[k];
                if (field->superarcs[arc].CheckFlag(kArcValid))
                    priorities.push_back(field->collapseBound[k - 1]);
                field->SingleCollapse();
            }
        });
        std::sort(persistences.begin(), persistences.end());
        std::sort(priorities.begin(), priorities.end());
        EXPECT_EQ(persistences, priorities);
    }
}

TEST(PersistenceTest, DiagramHasOnePointPerPair) {
    std::unique_ptr<HeightField> field = LoadTestVolume(ThreeBumps());
    ASSERT_NE(field, nullptr);
    const std::string svg =
        PersistenceDiagramSvg(PersistencePairs(*field), field->MinHeight(), field->MaxHeight());
    auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t at = svg.find(what); at != std::string::npos; at = svg.find(what, at + 1)) n++;
        return n;
    };
    EXPECT_EQ(svg.rfind("<svg", 0), 0u);
    EXPECT_EQ(count("class=\"maximum\""), 2u);
    EXPECT_EQ(count("class=\"essential\""), 1u);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
}

}  // namespace
