// Arc surgery (RemoveArc, CollapseVertex, CollapseToSuperarc) on the hand-derived three-arc tree,
// and the epsilon collapse against the groups of equal-valued nodes of the merged tree and, on a
// slab worked out by hand, in the order it leaves the valid arcs.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "HeightField.h"
#include "TestVolumes.h"
#include "TreeInvariants.h"

namespace {

// Nodes of the three-arc tree: 0 = max 9, 1 = saddle 2, 2 = max 8, 3 = min 0.
constexpr long kMax9 = 0, kSaddle = 1, kMax8 = 2, kMin = 3;

TEST(Collapse, CollapseVertexRefusesANodeThatIsNotRegular) {
    struct Case {
        long node;
        const char* message;
    } cases[] = {
        {kMax9,
         "Major error: attempt to collapse a vertex with up-degree 0 and down-degree 1. "
         "(both should be 1).\n"},
        {kMin,
         "Major error: attempt to collapse a vertex with up-degree 1 and down-degree 0. "
         "(both should be 1).\n"},
        {kSaddle,
         "Major error: attempt to collapse a vertex with up-degree 2 and down-degree 1. "
         "(both should be 1).\n"},
    };
    std::unique_ptr<HeightField> f = LoadTestVolume(TwoMaximaOneSaddle());
    ASSERT_NE(f, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        long result = 0;
        EXPECT_EQ(CaptureStdout([&] { result = f->CollapseVertex(c.node); }), c.message);
        EXPECT_EQ(result, -1);
        EXPECT_EQ(f->nValidArcs, 3);
        EXPECT_EQ(f->nextSuperarc, 3);
        EXPECT_TRUE(ExpectTreeInvariants(*f));
    }
}

// Pruning the leaf from 8 leaves the saddle regular; merging there gives one arc from 9 to 0.
TEST(Collapse, PruningALeafThenMergingAtTheSaddleDerivesTheCountsFromTheConstituents) {
    std::unique_ptr<HeightField> f = LoadTestVolume(TwoMaximaOneSaddle());
    ASSERT_NE(f, nullptr);
    f->RemoveArc(1);
    EXPECT_EQ(f->supernodes[kMax8].downList, -1);
    EXPECT_EQ(f->supernodes[kMax8].downDegree, 0);
    EXPECT_TRUE(f->supernodes[kSaddle].IsRegular());
    EXPECT_EQ(f->superarcs[1].topID, kMax8);  // the record keeps its ends for relinking
    f->RemoveFromValidNodes(kMax8);
    ASSERT_TRUE(ExpectTreeInvariants(*f));

    long m = f->CollapseVertex(kSaddle);
    ASSERT_EQ(m, 3);
    ASSERT_TRUE(ExpectTreeInvariants(*f));
    const Superarc& a = f->superarcs[m];
    EXPECT_EQ(a.topID, kMax9);
    EXPECT_EQ(a.bottomID, kMin);
    EXPECT_EQ(a.topArc, 0);
    EXPECT_EQ(a.bottomArc, 2);
    // Everything but the two end samples lies on the merged arc (the pruned branch included):
    // the samples 2, 8, 1, 3.
    EXPECT_EQ(a.nodesOn, 4);
    EXPECT_EQ(a.nodesTop, 5);
    EXPECT_EQ(a.nodesBot, 5);
    EXPECT_EQ(a.ssOn, 14.0);
    EXPECT_EQ(a.ssTop, 14.0);
    EXPECT_EQ(a.ssBot, 23.0);
    EXPECT_EQ(a.highSeedFrom, -1);
    EXPECT_EQ(a.lowSeedFrom, -1);
    EXPECT_EQ(f->supernodes[kSaddle].validID, -1);
}

// Redoing a merge passes the constituents' contour on, the upper one winning, and the selection.
TEST(Collapse, CollapseToSuperarcPassesOnTheActiveContourAndTheSelection) {
    struct Case {
        bool upActive, downActive;
        bool mergedActive;
        float value;
    } cases[] = {{true, true, true, 3.0f},
                 {false, true, true, 1.0f},
                 {true, false, true, 3.0f},
                 {false, false, false, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.upActive) + std::to_string(c.downActive));
        std::unique_ptr<HeightField> f = LoadTestVolume(TwoMaximaOneSaddle());
        ASSERT_NE(f, nullptr);
        f->RemoveArc(1);
        f->RemoveFromValidNodes(kMax8);
        long m = f->CollapseVertex(kSaddle);
        // Undo the merge as stepping back up does: the constituents return, the merged arc leaves.
        f->RemoveArc(m);
        f->AddToValidNodes(kSaddle);
        for (long arc : {0L, 2L}) {
            f->AddDownArc(f->superarcs[arc].topID, arc);
            f->AddUpArc(f->superarcs[arc].bottomID, arc);
            f->AddToValid(arc);
        }
        ASSERT_TRUE(ExpectTreeInvariants(*f));
        if (c.upActive) f->AddToActive(0, 3.0f);
        if (c.downActive) f->AddToActive(2, 1.0f);
        f->selectionArc = 2;

        f->CollapseToSuperarc(m);
        ASSERT_TRUE(ExpectTreeInvariants(*f));
        EXPECT_TRUE(f->superarcs[m].CheckFlag(kArcValid));
        EXPECT_EQ(f->superarcs[m].CheckFlag(kArcActive), c.mergedActive);
        if (c.mergedActive) {
            EXPECT_EQ(f->superarcs[m].contourValue, c.value);
        }
        EXPECT_EQ(f->nActiveArcs, c.mergedActive ? 1 : 0);
        EXPECT_FALSE(f->superarcs[0].CheckFlag(kArcValid));
        EXPECT_FALSE(f->superarcs[2].CheckFlag(kArcValid));
        EXPECT_EQ(f->supernodes[kSaddle].validID, -1);
        EXPECT_EQ(f->selectionArc, m);
    }
}

// The order of the valid arcs after the collapse, worked out by hand on a 1 x 2 x 4 slab (rows
// y = 0: 0 0 3 1, y = 1: 1 0 1 1; samples 0..7 in that order). The merged tree, nodes named by
// their samples: arcs 0: 2 -> 6, 1: 7 -> 6 and 3: 6 -> 3 (flat at 1), 2: 4 -> 5, 4: 5 -> 0 (flat
// at 0) and 5: 6 -> 5, valid in that order. The saddle at 6 comes first and walks its up-list
// first: removing arc 1 moves arc 5 into its slot (0 5 2 3 4); then its down-list: removing arc 3
// moves arc 4 (0 5 2 4). The saddle is then regular: merging arcs 0 and 5 leaves 4 2 and appends
// arc 6; at 5, removing the flat arc 4 moves arc 6 into its slot. Walking each down-list first
// would give 2 6 instead.
TEST(Collapse, EpsilonCollapseWalksEachUpListBeforeItsDownList) {
    const int rows[2][4] = {{0, 0, 3, 1}, {1, 0, 1, 1}};
    std::unique_ptr<HeightField> f =
        LoadTestVolume(MakeVolume("flat_pairs", 1, 2, 4, [&](long, long y, long z) { return rows[y][z]; }));
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(ExpectTreeInvariants(*f));
    ASSERT_EQ(f->nValidArcs, 2);
    EXPECT_EQ(f->validArcs[0], 6);
    EXPECT_EQ(f->validArcs[1], 2);
    EXPECT_EQ(f->superarcs[6].topArc, 0);
    EXPECT_EQ(f->superarcs[6].bottomArc, 5);
}

// Fusing, checked against the merged tree: the nodes joined by zero-height arcs form groups;
// each group survives as its lowest-numbered node unless the group has exactly one arc above and
// one below, in which case that node is merged away as well.
class EpsilonCollapse : public ::testing::TestWithParam<TestVolume> {};

TEST_P(EpsilonCollapse, FusesEachFlatGroupIntoItsLowestNodeAndMergesRegularGroups) {
    std::unique_ptr<HeightField> merged = LoadTestVolume(GetParam(), nullptr, false);
    std::unique_ptr<HeightField> collapsed = LoadTestVolume(GetParam());
    ASSERT_NE(merged, nullptr);
    ASSERT_NE(collapsed, nullptr);
    ASSERT_EQ(merged->nSuperNodes, collapsed->nSuperNodes);
    const long nNodes = merged->nSuperNodes;

    std::vector<long> group((size_t)nNodes);
    std::iota(group.begin(), group.end(), 0L);
    auto find = [&](long n) {
        while (group[n] != n) n = group[n] = group[group[n]];
        return n;
    };
    long flatArcs = 0;
    for (long i = 0; i < merged->nSuperArcs; i++) {
        const Superarc& a = merged->superarcs[i];
        if (*merged->supernodes[a.topID].value != *merged->supernodes[a.bottomID].value) continue;
        flatArcs++;
        long p = find(a.topID), q = find(a.bottomID);
        if (p < q) std::swap(p, q);
        group[p] = q;  // the root is always the lowest number in its group
    }
    std::vector<long> up((size_t)nNodes, 0), down((size_t)nNodes, 0);
    for (long i = 0; i < merged->nSuperArcs; i++) {
        const Superarc& a = merged->superarcs[i];
        long top = find(a.topID), bottom = find(a.bottomID);
        if (top == bottom) continue;
        down[top]++;
        up[bottom]++;
    }
    long regularGroups = 0;
    for (long node = 0; node < nNodes; node++) {
        SCOPED_TRACE("node " + std::to_string(node));
        bool root = find(node) == node;
        bool regular = root && up[node] == 1 && down[node] == 1;
        regularGroups += regular;
        EXPECT_EQ(collapsed->supernodes[node].validID != -1, root && !regular);
        if (root && !regular) {
            EXPECT_EQ(collapsed->supernodes[node].upDegree, up[node]);
            EXPECT_EQ(collapsed->supernodes[node].downDegree, down[node]);
        }
    }
    EXPECT_EQ(collapsed->nValidArcs, merged->nSuperArcs - flatArcs - regularGroups);
    EXPECT_EQ(collapsed->nextSuperarc, merged->nSuperArcs + regularGroups);
    EXPECT_TRUE(ExpectTreeInvariants(*collapsed));
}

INSTANTIATE_TEST_SUITE_P(SmallVolumes, EpsilonCollapse, ::testing::ValuesIn(SmallVolumes()),
                         [](const ::testing::TestParamInfo<TestVolume>& info) {
                             return VolumeTestName(info.param);
                         });

}  // namespace
