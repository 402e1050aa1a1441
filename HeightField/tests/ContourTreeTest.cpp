// The contour tree as construction leaves it, checked against flood-fill counts of the level
// sets, the local extrema of the field and hand-derived small trees.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <vector>

#include "HeightField.h"
#include "TestVolumes.h"
#include "TreeInvariants.h"

namespace {

float NodeValue(const HeightField& f, long node) { return *f.supernodes[node].value; }

// Arcs whose value range strictly holds h: the valid arcs, or every arc the merge made (their
// ends keep their values through the epsilon collapse, which only renames equal-valued nodes).
long ArcsCrossing(const HeightField& f, double h, bool validOnly) {
    long count = 0;
    long n = validOnly ? f.nValidArcs : f.nSuperArcs;
    for (long i = 0; i < n; i++) {
        const Superarc& a = f.superarcs[validOnly ? f.validArcs[i] : i];
        if (NodeValue(f, a.bottomID) < h && h < NodeValue(f, a.topID)) count++;
    }
    return count;
}

// At every height strictly between two consecutive distinct values the tree must cut as many
// arcs as the level set has contours: components above plus components below, less one.
void ExpectArcCountsMatchFloodFill(const TestVolume& v, const HeightField& f, bool validOnly) {
    std::vector<float> values = DistinctValues(v);
    for (size_t i = 0; i + 1 < values.size(); i++) {
        double h = 0.5 * ((double)values[i] + (double)values[i + 1]);
        long expected = ComponentsAbove(v, h) + ComponentsBelow(v, h) - 1;
        ASSERT_EQ(ArcsCrossing(f, h, validOnly), expected) << "at height " << h;
    }
}

// Before the epsilon collapse the tree is the contour tree of the tie-broken ranks, and the
// ranks are all distinct: at every rank the arcs cut match the components, and each sample lies
// on the one arc whose top is in its component of {rank >= its rank} (faces) and whose bottom is
// in its component of {rank <= its rank} (faces and edges).
void ExpectMergedTreeMatchesTheRanks(const TestVolume& v, const HeightField& f) {
    TestVolume ranks = RankVolume(v);
    auto rank = [&](long node) { return (long)ranks.samples[f.SampleOffset(f.supernodes[node].value)]; };
    for (long r = 0; r + 1 < v.Count(); r++) {
        double h = r + 0.5;
        long cut = 0;
        for (long i = 0; i < f.nSuperArcs; i++)
            cut += rank(f.superarcs[i].bottomID) < h && h < rank(f.superarcs[i].topID);
        ASSERT_EQ(cut, ComponentsAbove(ranks, h) + ComponentsBelow(ranks, h) - 1) << "at rank " << h;
    }
    std::vector<char> isNode((size_t)v.Count(), 0);
    for (long node = 0; node < f.nSuperNodes; node++) isNode[f.SampleOffset(f.supernodes[node].value)] = 1;
    std::vector<long> onArc((size_t)f.nSuperArcs, 0);
    std::vector<double> sumOnArc((size_t)f.nSuperArcs, 0.0);
    for (long s = 0; s < v.Count(); s++) {
        if (isNode[s]) continue;
        double r = ranks.samples[s];
        std::vector<long> above = LabelComponentsAbove(ranks, r - 0.5);
        std::vector<long> below = LabelComponentsBelow(ranks, r + 0.5);
        long found = -1, matches = 0;
        for (long i = 0; i < f.nSuperArcs; i++) {
            const Superarc& a = f.superarcs[i];
            long top = f.SampleOffset(f.supernodes[a.topID].value);
            long bottom = f.SampleOffset(f.supernodes[a.bottomID].value);
            if (rank(a.bottomID) < r && r < rank(a.topID) && above[top] == above[s] &&
                below[bottom] == below[s]) {
                found = i;
                matches++;
            }
        }
        ASSERT_EQ(matches, 1) << "sample " << s;
        onArc[found]++;
        sumOnArc[found] += v.samples[s];
    }
    // A seed edge leaves its end node into the arc's own contour: a low seed's upper sample is in
    // the top's component just above the bottom, a high seed's lower sample in the bottom's
    // component just below the top.
    for (long i = 0; i < f.nSuperArcs; i++) {
        const Superarc& a = f.superarcs[i];
        long top = f.SampleOffset(f.supernodes[a.topID].value);
        long bottom = f.SampleOffset(f.supernodes[a.bottomID].value);
        if (a.lowSeedTo != -1) {
            std::vector<long> above = LabelComponentsAbove(ranks, rank(a.bottomID) + 0.5);
            EXPECT_EQ(above[a.lowSeedTo], above[top]) << "low seed of arc " << i;
        }
        if (a.highSeedTo != -1) {
            std::vector<long> below = LabelComponentsBelow(ranks, rank(a.topID) - 0.5);
            EXPECT_EQ(below[a.highSeedTo], below[bottom]) << "high seed of arc " << i;
        }
    }
    for (long i = 0; i < f.nSuperArcs; i++) {
        EXPECT_EQ(f.superarcs[i].nodesOn, onArc[i]) << "arc " << i;
        EXPECT_NEAR(f.superarcs[i].ssOn, sumOnArc[i], 1e-6 * (std::fabs(sumOnArc[i]) + 1.0)) << "arc " << i;
    }
}

bool IsFaceNeighbour(const HeightField& f, const float* a, const float* b, bool withEdges) {
    long ax = 0, ay = 0, az = 0, bx = 0, by = 0, bz = 0;
    f.height.ComputeIndex(a, ax, ay, az);
    f.height.ComputeIndex(b, bx, by, bz);
    long dx = std::labs(ax - bx), dy = std::labs(ay - by), dz = std::labs(az - bz);
    if (dx > 1 || dy > 1 || dz > 1) return false;
    long steps = dx + dy + dz;
    return steps == 1 || (withEdges && steps == 2);
}

// Samples on the side of `from` when `cut` is removed: the nodes reached and the samples on the
// arcs reached, with their height sum.
void SideOf(const HeightField& f, long from, long cut, long& samples, double& sum) {
    std::vector<char> seen((size_t)f.nSuperNodes, 0);
    std::vector<long> stack{from};
    seen[from] = 1;
    samples = 0;
    sum = 0.0;
    while (!stack.empty()) {
        long node = stack.back();
        stack.pop_back();
        samples++;
        sum += NodeValue(f, node);
        for (long i = 0; i < f.nSuperArcs; i++) {
            const Superarc& a = f.superarcs[i];
            if (i == cut || (a.topID != node && a.bottomID != node)) continue;
            long other = a.topID == node ? a.bottomID : a.topID;
            if (seen[other]) continue;
            seen[other] = 1;
            samples += a.nodesOn;
            sum += a.ssOn;
            stack.push_back(other);
        }
    }
}

void ExpectMergedTreeMatchesTheField(const TestVolume& v) {
    std::unique_ptr<HeightField> f = LoadTestVolume(v, nullptr, false);
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(ExpectTreeInvariants(*f));
    EXPECT_EQ(f->nSuperArcs, f->nSuperNodes - 1);
    EXPECT_EQ(f->nValidArcs, f->nSuperArcs);
    EXPECT_EQ(f->nValidNodes, f->nSuperNodes);
    EXPECT_EQ(f->nextSuperarc, f->nSuperArcs);
    EXPECT_EQ(f->fullTreeSize, f->nSuperArcs);
    ExpectArcCountsMatchFloodFill(v, *f, false);
    ExpectMergedTreeMatchesTheRanks(v, *f);

    // Every sample is a node or on exactly one arc.
    long onArcs = 0;
    for (long i = 0; i < f->nSuperArcs; i++) onArcs += f->superarcs[i].nodesOn;
    EXPECT_EQ(onArcs + f->nSuperNodes, f->nVertices);

    // Upper leaves are exactly the local maxima (faces), lower leaves the local minima (faces and
    // edges), in the tie-broken order; every extremum is a node.
    long maxima = 0, minima = 0;
    for (long s = 0; s < v.Count(); s++) {
        maxima += IsLocalMaximum(v, s);
        minima += IsLocalMinimum(v, s);
    }
    long upperLeaves = 0, lowerLeaves = 0;
    for (long node = 0; node < f->nSuperNodes; node++) {
        const Supernode& n = f->supernodes[node];
        long offset = f->SampleOffset(n.value);
        SCOPED_TRACE("node " + std::to_string(node));
        EXPECT_EQ(n.upDegree == 0, IsLocalMaximum(v, offset));
        EXPECT_EQ(n.downDegree == 0, IsLocalMinimum(v, offset));
        upperLeaves += n.upDegree == 0;
        lowerLeaves += n.downDegree == 0;
    }
    EXPECT_EQ(upperLeaves, maxima);
    EXPECT_EQ(lowerLeaves, minima);

    for (long i = 0; i < f->nSuperArcs; i++) {
        const Superarc& a = f->superarcs[i];
        SCOPED_TRACE("arc " + std::to_string(i));
        EXPECT_EQ(a.topArc, -1);
        EXPECT_EQ(a.bottomArc, -1);
        // The measures agree with the samples counted on each side of the arc.
        long topSide = 0, bottomSide = 0;
        double topSum = 0.0, bottomSum = 0.0;
        SideOf(*f, a.topID, i, topSide, topSum);
        SideOf(*f, a.bottomID, i, bottomSide, bottomSum);
        EXPECT_EQ(topSide + bottomSide + a.nodesOn, f->nVertices);
        EXPECT_EQ(a.nodesTop, f->nVertices - topSide);
        EXPECT_EQ(a.nodesBot, f->nVertices - bottomSide);
        double tolerance = 1e-6 * (std::fabs(f->sampleSum) + 1.0);
        EXPECT_NEAR(a.ssTop, f->sampleSum - topSum, tolerance);
        EXPECT_NEAR(a.ssBot, f->sampleSum - bottomSum, tolerance);
        // Exactly one seed: a low seed climbs from the bottom sample to a higher face neighbour,
        // a high seed descends from the top sample to a lower face or edge neighbour.
        const float* top = f->supernodes[a.topID].value;
        const float* bottom = f->supernodes[a.bottomID].value;
        const float* lowFrom = f->SeedSample(a.lowSeedFrom);
        const float* lowTo = f->SeedSample(a.lowSeedTo);
        const float* highFrom = f->SeedSample(a.highSeedFrom);
        const float* highTo = f->SeedSample(a.highSeedTo);
        ASSERT_NE(highFrom == nullptr, lowFrom == nullptr);
        if (lowFrom != nullptr) {
            EXPECT_EQ(lowFrom, bottom);
            ASSERT_NE(lowTo, nullptr);
            EXPECT_GT(compareHeight(lowTo, lowFrom), 0);
            EXPECT_TRUE(IsFaceNeighbour(*f, lowFrom, lowTo, false));
        } else {
            EXPECT_EQ(highFrom, top);
            ASSERT_NE(highTo, nullptr);
            EXPECT_LT(compareHeight(highTo, highFrom), 0);
            EXPECT_TRUE(IsFaceNeighbour(*f, highFrom, highTo, true));
        }
    }
    for (long s = 0; s < f->nVertices; s++) ASSERT_EQ(f->visitFlags.block[s], 0ul) << "sample " << s;
}

void ExpectCollapsedTreeMatchesTheField(const TestVolume& v) {
    std::unique_ptr<HeightField> f = LoadTestVolume(v);
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(ExpectTreeInvariants(*f));
    EXPECT_EQ(f->fullTreeSize, f->nValidArcs);
    EXPECT_EQ(f->baseNextSuperarc, f->nextSuperarc);
    ExpectArcCountsMatchFloodFill(v, *f, true);
    for (long i = 0; i < f->nValidArcs; i++) {
        const Superarc& a = f->superarcs[f->validArcs[i]];
        EXPECT_NE(NodeValue(*f, a.topID), NodeValue(*f, a.bottomID)) << "arc " << f->validArcs[i];
    }
    for (long i = 0; i < f->nValidNodes; i++)
        EXPECT_FALSE(f->supernodes[f->validNodes[i]].IsRegular()) << "node " << f->validNodes[i];
    // A flat field collapses to one node; otherwise the leaves are the distinct extremal values.
    if (DistinctValues(v).size() == 1) {
        EXPECT_EQ(f->nValidArcs, 0);
        EXPECT_EQ(f->nValidNodes, 1);
    }
}

class ContourTreeOnVolume : public ::testing::TestWithParam<TestVolume> {};

TEST_P(ContourTreeOnVolume, MergedTreeMatchesTheFieldBeforeCollapse) {
    ExpectMergedTreeMatchesTheField(GetParam());
}

TEST_P(ContourTreeOnVolume, EpsilonCollapseKeepsTheLevelSetsAndLeavesNoFlatArcOrRegularNode) {
    ExpectCollapsedTreeMatchesTheField(GetParam());
}

// Many more shapes than the table: every extent from 1 to 6, with 2 to 5 values or none equal.
TEST(ContourTree, RandomVolumesOfEveryShapeMatchTheField) {
    for (unsigned seed = 0; seed < 60; seed++) {
        long x = 1 + seed % 6, y = 1 + (seed / 6) % 6, z = 1 + (seed * 7 / 5) % 6;
        int nValues = seed % 5 == 4 ? 0 : 2 + (int)(seed % 4);
        TestVolume v = RandomVolume("random_" + std::to_string(seed), x, y, z, nValues, 100 + seed);
        SCOPED_TRACE(v.name + " " + std::to_string(x) + "x" + std::to_string(y) + "x" + std::to_string(z));
        ExpectMergedTreeMatchesTheField(v);
        ExpectCollapsedTreeMatchesTheField(v);
        if (HasFatalFailure()) return;
    }
    for (int nValues : {0, 3, 6}) {
        TestVolume v = RandomVolume("larger_" + std::to_string(nValues), 9, 10, 11, nValues, 7);
        SCOPED_TRACE(v.name);
        ExpectMergedTreeMatchesTheField(v);
        ExpectCollapsedTreeMatchesTheField(v);
    }
}

INSTANTIATE_TEST_SUITE_P(SmallVolumes, ContourTreeOnVolume, ::testing::ValuesIn(SmallVolumes()),
                         [](const ::testing::TestParamInfo<TestVolume>& info) {
                             return VolumeTestName(info.param);
                         });

TEST(ContourTree, TwoMaximaASaddleAndAMinimumGiveThreeArcsInLeafOrder) {
    TestVolume v = TwoMaximaOneSaddle();
    std::unique_ptr<HeightField> f = LoadTestVolume(v);
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(ExpectTreeInvariants(*f));
    ASSERT_EQ(f->nSuperNodes, 4);
    ASSERT_EQ(f->nSuperArcs, 3);
    ASSERT_EQ(f->nValidArcs, 3);
    float* s = f->height.block;  // offsets: 9 at 0, 2 at 1, 8 at 2, 0 at 3, 1 at 4, 3 at 5
    struct Expected {
        float* top;
        float* bottom;
        long nodesOn, nodesTop, nodesBot;
        double ssOn, ssTop, ssBot;
        float *highFrom, *highTo, *lowFrom, *lowTo;
    } expected[3] = {
        {s + 0, s + 1, 0, 5, 1, 0, 14, 9, nullptr, nullptr, s + 1, s + 0},
        {s + 2, s + 1, 1, 5, 2, 3, 15, 11, nullptr, nullptr, s + 1, s + 2},
        {s + 1, s + 3, 1, 2, 5, 1, 1, 23, s + 1, s + 4, nullptr, nullptr},
    };
    for (long i = 0; i < 3; i++) {
        SCOPED_TRACE("arc " + std::to_string(i));
        const Superarc& a = f->superarcs[i];
        const Expected& e = expected[i];
        EXPECT_EQ(f->supernodes[a.topID].value, e.top);
        EXPECT_EQ(f->supernodes[a.bottomID].value, e.bottom);
        EXPECT_EQ(a.nodesOn, e.nodesOn);
        EXPECT_EQ(a.nodesTop, e.nodesTop);
        EXPECT_EQ(a.nodesBot, e.nodesBot);
        EXPECT_EQ(a.ssOn, e.ssOn);
        EXPECT_EQ(a.ssTop, e.ssTop);
        EXPECT_EQ(a.ssBot, e.ssBot);
        EXPECT_EQ(f->SeedSample(a.highSeedFrom), e.highFrom);
        EXPECT_EQ(f->SeedSample(a.highSeedTo), e.highTo);
        EXPECT_EQ(f->SeedSample(a.lowSeedFrom), e.lowFrom);
        EXPECT_EQ(f->SeedSample(a.lowSeedTo), e.lowTo);
    }
    // Nodes are numbered as the arcs first meet them, top before bottom.
    EXPECT_EQ(f->supernodes[0].value, s + 0);
    EXPECT_EQ(f->supernodes[1].value, s + 1);
    EXPECT_EQ(f->supernodes[2].value, s + 2);
    EXPECT_EQ(f->supernodes[3].value, s + 3);
    // The saddle's up-list holds arcs 0 and 1 in insertion order.
    const Supernode& saddle = f->supernodes[1];
    EXPECT_EQ(saddle.upList, 0);
    EXPECT_EQ(f->superarcs[0].nextUp, 1);
    EXPECT_EQ(f->superarcs[0].lastUp, 1);
    // Initial positions: (x + y + z) / (xDim + yDim + zDim) across, the value upwards; arc 0 and
    // its ends carry colour 0.
    EXPECT_FLOAT_EQ(f->supernodes[2].xPosn, 2.0f / 6.0f);
    EXPECT_FLOAT_EQ(f->supernodes[3].xPosn, 1.0f / 6.0f);
    EXPECT_FLOAT_EQ(f->supernodes[2].yPosn, 8.0f);
    EXPECT_EQ(f->superarcs[0].colour, 0);
    EXPECT_EQ(f->supernodes[0].colour, 0);
    EXPECT_EQ(f->supernodes[1].colour, 0);
    EXPECT_EQ(f->superarcs[1].colour, -1);
}

TEST(ContourTree, RampGivesOneArcCarryingTheInnerSamples) {
    for (long n : {2L, 3L, 9L}) {
        SCOPED_TRACE("length " + std::to_string(n));
        TestVolume v = MakeVolume("ramp", 1, 1, n, [](long, long, long z) { return 3 * z + 2; });
        std::unique_ptr<HeightField> f = LoadTestVolume(v);
        ASSERT_NE(f, nullptr);
        ASSERT_TRUE(ExpectTreeInvariants(*f));
        ASSERT_EQ(f->nSuperArcs, 1);
        const Superarc& a = f->superarcs[0];
        EXPECT_EQ(f->supernodes[a.topID].value, f->height.block + n - 1);
        EXPECT_EQ(f->supernodes[a.bottomID].value, f->height.block);
        EXPECT_EQ(a.nodesOn, n - 2);
        EXPECT_EQ(a.nodesTop, n - 1);
        EXPECT_EQ(a.nodesBot, n - 1);
        double inner = 0.0;
        for (long z = 1; z + 1 < n; z++) inner += 3 * z + 2;
        EXPECT_EQ(a.ssOn, inner);
    }
}

// Fields without an arc: one sample, or every sample equal (which the epsilon collapse fuses
// into one node). Construction must finish and report an empty tree.
TEST(ContourTree, TreesWithoutArcsConstructAndReportZeroArcs) {
    struct Case {
        TestVolume volume;
        long superArcs;  // arcs of the merged tree
    } cases[] = {
        {MakeVolume("one", 1, 1, 1, [](long, long, long) { return 5; }), 0},
        {MakeVolume("flat", 2, 3, 2, [](long, long, long) { return 65535; }), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.volume.name);
        std::string out;
        std::unique_ptr<HeightField> f = LoadTestVolume(c.volume, &out);
        ASSERT_NE(f, nullptr) << out;
        ASSERT_TRUE(ExpectTreeInvariants(*f));
        EXPECT_EQ(f->nSuperArcs, c.superArcs);
        EXPECT_EQ(f->nValidArcs, 0);
        EXPECT_EQ(f->nValidNodes, 1);
        EXPECT_EQ(f->fullTreeSize, 0);
        EXPECT_NE(out.find("Contour tree has " + std::to_string(c.superArcs) + " superarcs\n"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("Epsilon-collapsed tree to 0 arcs.\n"), std::string::npos) << out;
    }
}

TEST(ContourTree, ConstructionReportsEveryPhaseInOrder) {
    std::string out;
    std::unique_ptr<HeightField> f = LoadTestVolume(TwoMaximaOneSaddle(), &out);
    ASSERT_NE(f, nullptr);
    const std::string t = " *[0-9]+\\.[0-9]{5}";
    std::regex expected("Join Tree has 3 supernodes, and took" + t +
                        " seconds to compute\n"
                        "Split Tree has 1 supernodes, and took" +
                        t +
                        " seconds to compute\n"
                        "Augmentation took" +
                        t +
                        " seconds to compute\n"
                        "Starting to merge join and split trees at [0-9]+: [0-9]+\n"
                        "Finished merging trees at [0-9]+: [0-9]+\n"
                        "Merging took" +
                        t +
                        " seconds to compute: contour tree has 4 supernodes\n"
                        "Before collapse: 3 arcs.\n"
                        "Epsilon-collapsed tree to 3 arcs.\n"
                        "Collapse took" +
                        t +
                        " seconds\n"
                        "Construction took" +
                        t +
                        " seconds\n"
                        "Contour tree has 3 superarcs\n"
                        "Memory occupied by contour tree & related structures: [0-9]+\n$");
    EXPECT_TRUE(std::regex_search(out, expected)) << out;
}

// The shipped scan: a whole tree whose cuts match the flood fill at a spread of levels, before
// and after the epsilon collapse (both trees are read from one construction: the collapse only
// renames equal-valued ends).
TEST(ContourTree, DemoScanMatchesTheFloodFillAtSpreadLevels) {
    const long x = 70, y = 76, z = 96;
    std::string path = std::string(QUORLEX_SOURCE_DIR) + "/data/density_1jzv_u16.raw";
    std::unique_ptr<HeightField> f =
        ConstructHeightField({"quorlex", path, "2", std::to_string(x), std::to_string(y), std::to_string(z)});
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(ExpectTreeInvariants(*f));
    long onArcs = 0;
    for (long i = 0; i < f->nSuperArcs; i++) onArcs += f->superarcs[i].nodesOn;
    EXPECT_EQ(onArcs + f->nSuperNodes, f->nVertices);

    TestVolume scan{"density", x, y, z, std::vector<float>(f->height.block, f->height.block + x * y * z)};
    std::vector<float> values = DistinctValues(scan);
    for (size_t i = 0; i + 1 < values.size(); i += values.size() / 6) {
        double h = 0.5 * ((double)values[i] + (double)values[i + 1]);
        long expected = ComponentsAbove(scan, h) + ComponentsBelow(scan, h) - 1;
        EXPECT_EQ(ArcsCrossing(*f, h, false), expected) << "merged tree at " << h;
        EXPECT_EQ(ArcsCrossing(*f, h, true), expected) << "collapsed tree at " << h;
    }
}

// Union-find words of records 1..n, each a root of its own, as the sweeps make them (0 is none).
std::vector<ComponentLink> ComponentLinksOf(int n) {
    std::vector<ComponentLink> links(1);
    for (int i = 1; i <= n; i++) links.emplace_back((ComponentIndex)i);
    return links;
}

// Path halving: on the chain a -> b -> c (c the root) a ends at its grandparent c.
TEST(ComponentLink, FindHalvesThePathToTheRoot) {
    std::vector<ComponentLink> links = ComponentLinksOf(3);
    const ComponentIndex a = 1, b = 2, c = 3;
    links[a].SetParent(b);
    links[b].SetParent(c);
    EXPECT_EQ(ComponentLink::Root(links.data(), a), c);
    EXPECT_EQ(ComponentLink::Arc(links.data(), a), c);
    EXPECT_EQ(links[a].Parent(), c);
    EXPECT_EQ(links[b].Parent(), c);
    EXPECT_EQ(ComponentLink::Arc(links.data(), c), c);
}

TEST(ComponentLink, UniteLinksByRankAndRecordsTheNewArc) {
    std::vector<ComponentLink> links = ComponentLinksOf(6);
    std::vector<uint8_t> ranks(links.size(), 0);
    ComponentLink* l = links.data();
    const ComponentIndex a = 1, b = 2, c = 3, first = 4, second = 5;
    ComponentIndex root = ComponentLink::Unite(l, ranks.data(), a, b, first);
    EXPECT_EQ(root, a);
    EXPECT_EQ(ranks[a], 1);
    for (ComponentIndex x : {a, b, first}) EXPECT_EQ(ComponentLink::Arc(l, x), first);
    // The lower-ranked root goes below, whichever order the two are given in.
    root = ComponentLink::Unite(l, ranks.data(), c, a, second);
    EXPECT_EQ(root, a);
    EXPECT_EQ(ranks[a], 1);
    EXPECT_FALSE(links[c].IsRoot());
    for (ComponentIndex x : {a, b, c, first, second}) EXPECT_EQ(ComponentLink::Arc(l, x), second);
    // A further merge into an arc that already belongs to the union keeps that arc current.
    const ComponentIndex d = 6;
    root = ComponentLink::Unite(l, ranks.data(), d, a, second);
    EXPECT_EQ(root, a);
    for (ComponentIndex x : {a, b, c, d, first, second}) EXPECT_EQ(ComponentLink::Arc(l, x), second);
}

// The sweeps' 32-bit sample references: an offset in the height grid, worked out by hand from
// (x, y, z), or one of the sentinels for the two virtual samples and for none; each way back.
TEST(SampleRef, NamesGridOffsetsAndTheVirtualSamples) {
    TestVolume v;
    v.xDim = 2, v.yDim = 3, v.zDim = 4;
    for (int i = 0; i < 24; i++) v.samples.push_back((float)((i * 7) % 24));
    std::unique_ptr<HeightField> f = LoadTestVolume(v);
    ASSERT_NE(f, nullptr);
    struct Case {
        float* sample;
        SampleRef ref;
    } cases[] = {
        {f->height(0, 0, 0), 0},           {f->height(1, 2, 3), 12 + 8 + 3}, {f->height(0, 1, 2), 4 + 2},
        {&f->minusInfinity, kBelowVolume}, {&f->plusInfinity, kAboveVolume}, {nullptr, kNoSample},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ref);
        EXPECT_EQ(f->RefOf(c.sample), c.ref);
        EXPECT_EQ(f->SampleAt(c.ref), c.sample);
    }
    // The merge's assigned mark (bit 31) lies above every offset and sentinel.
    EXPECT_LT(kNoSample, 1u << 31);
    EXPECT_LT((unsigned long)kMaxIndexableSamples, (unsigned long)kFirstSentinel);
}

}  // namespace

namespace {

// In a 1 x 2 x 2 slab with rows (1 5) and (5 0) the sample 1 has only higher face neighbours but
// a lower edge neighbour (the 0): it is a join saddle of the two 5s, not a minimum.
TEST(ContourTree, AnEdgeNeighbourKeepsASampleFromBeingAMinimum) {
    TestVolume v = MakeVolume("edge_neighbour", 1, 2, 2, [](long, long y, long z) {
        static const int values[2][2] = {{1, 5}, {5, 0}};
        return values[y][z];
    });
    std::unique_ptr<HeightField> f = LoadTestVolume(v);
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(ExpectTreeInvariants(*f));
    ASSERT_EQ(f->nSuperNodes, 4);
    long minima = 0, saddles = 0;
    for (long node = 0; node < f->nSuperNodes; node++) {
        const Supernode& n = f->supernodes[node];
        if (n.downDegree == 0) {
            minima++;
            EXPECT_EQ(*n.value, 0.0f);
        }
        if (n.upDegree == 2) {
            saddles++;
            EXPECT_EQ(*n.value, 1.0f);
        }
    }
    EXPECT_EQ(minima, 1);
    EXPECT_EQ(saddles, 1);
}

// "Epsilon" is exact: only ends that compare equal as floats make a zero-height arc.
TEST(ContourTree, OnlyExactlyEqualEndsCollapse) {
    struct Case {
        float high;
        long arcs;
    } cases[] = {{1.0f, 0}, {std::nextafter(1.0f, 2.0f), 1}, {2.0f, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.high);
        std::unique_ptr<HeightField> f = LoadTestVolume(TestVolume{"pair", 1, 1, 2, {1.0f, c.high}});
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->nValidArcs, c.arcs);
        EXPECT_EQ(f->fullTreeSize, c.arcs);
    }
}

TEST(ContourTree, RecordsStartEmptyAndListsKeepInsertionOrder) {
    std::unique_ptr<HeightField> f = LoadTestVolume(TwoMaximaOneSaddle());
    ASSERT_NE(f, nullptr);
    Supernode node;
    node.Initialize(f->height.block);
    EXPECT_EQ(node.xPosn, 0.5f);
    EXPECT_EQ(node.yPosn, 0.5f);
    EXPECT_EQ(node.upList, -1);
    EXPECT_EQ(node.colour, -1);
    // Three arcs appended to the empty down-list of the minimum come back in that order.
    const long kMinimum = 3;
    for (long arc : {2L, 0L, 1L}) f->AddDownArc(kMinimum, arc);
    const Supernode& n = f->supernodes[kMinimum];
    EXPECT_EQ(n.downDegree, 3);
    EXPECT_EQ(n.downList, 2);
    EXPECT_EQ(f->superarcs[2].nextDown, 0);
    EXPECT_EQ(f->superarcs[0].nextDown, 1);
    EXPECT_EQ(f->superarcs[1].nextDown, 2);
    EXPECT_EQ(f->superarcs[2].lastDown, 1);
    EXPECT_EQ(f->Size(), 3);
    // Seeds are kept as grid offsets: the first and the last sample come back as they went in;
    // null and a virtual sample (which no seed may be) are kept as none.
    float* first = f->height.block;
    float* last = f->height.block + f->nVertices - 1;
    ASSERT_LT(f->nextSuperarc, 2 * f->nSuperArcs);
    const Superarc& a = f->superarcs[f->AddSuperarc(0L, 1L, last, first, &f->plusInfinity, nullptr)];
    EXPECT_EQ(f->SeedSample(a.highSeedFrom), last);
    EXPECT_EQ(f->SeedSample(a.highSeedTo), first);
    EXPECT_EQ(a.lowSeedFrom, -1);
    EXPECT_EQ(a.lowSeedTo, -1);
}

// The construction's threads, whether the sweeps note the neighbours met, and the collapse.
Options ConstructionThreads(int n, bool notes, bool collapse) {
    Options options;
    options.constructionThreads = n;
    options.sweepsNoteNeighbours = notes;
    options.collapseEpsilonEdgesOnConstruction = collapse;
    return options;
}

// The two sweeps share nothing while they run, the sort's slices are placed in order, and the
// merge's walks along the paths follow its cuts in their order: on several threads the
// construction must give the very tree of one thread, arc for arc, seed for seed, measure for
// measure, before and after the collapse. Three threads cut the sort where two do not. The one
// thread of the reference finds the neighbours met from the grids; the words noted beforehand
// must name exactly those, ties between equal samples (and -0 and +0) included.
TEST(ContourTree, SeveralThreadsBuildTheTreeOfOneThread) {
    std::vector<TestVolume> volumes = SmallVolumes();
    volumes.push_back(RandomVolume("random_40_ties", 40, 40, 40, 9, 41));
    volumes.push_back(RandomVolume("random_33_distinct", 33, 29, 31, 0, 43));
    // Few nodes among many samples: the merge gets path jumps, which the augmentation notes on
    // threads of their own beside it when it has them.
    volumes.push_back(MakeVolume("three_bumps_28", 28, 26, 30, [](long x, long y, long z) {
        auto bump = [&](double cx, double cy, double cz, double r) {
            const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz);
            return std::exp(-d2 / (r * r));
        };
        return std::floor(20000 * bump(7, 8, 9, 6) + 16000 * bump(20, 17, 21, 7) + 9000 * bump(8, 19, 22, 5));
    }));
    // Floats of both signs in few values, so that most neighbours tie; zeros of both signs.
    volumes.push_back(MakeVolume("signed_ties_11", 11, 9, 12, [](long x, long y, long z) {
        const float values[] = {-0.0f, 0.0f, -1.5f, 2.0f, 0.0f, -0.0f, 2.0f};
        return values[(x * 7 + y * 3 + z * 5 + x * y * z) % 7];
    }));
    struct Variant {
        bool collapse;
        int threads;
        bool notes;
    };
    const Variant variants[] = {
        {false, 2, true}, {true, 2, true}, {true, 3, true}, {true, 1, true}, {true, 2, false}};
    for (const TestVolume& volume : volumes) {
        for (const auto [collapse, threads, notes] : variants) {
            SCOPED_TRACE(volume.name + (collapse ? " collapsed, " : " merged, ") + std::to_string(threads) +
                         " threads" + (notes ? ", neighbours noted" : ""));
            std::unique_ptr<HeightField> one, two;
            std::string oneReport, twoReport;
            one = LoadTestVolume(volume, &oneReport, ConstructionThreads(1, false, collapse));
            two = LoadTestVolume(volume, &twoReport, ConstructionThreads(threads, notes, collapse));
            ASSERT_NE(one, nullptr);
            ASSERT_NE(two, nullptr);
            ExpectTreeInvariants(*two);
            EXPECT_NE(twoReport.find("Join Tree has"), std::string::npos);
            EXPECT_NE(twoReport.find("Split Tree has"), std::string::npos);
            ASSERT_EQ(one->nSuperNodes, two->nSuperNodes);
            ASSERT_EQ(one->nextSuperarc, two->nextSuperarc);
            ASSERT_EQ(one->nextSupernode, two->nextSupernode);
            EXPECT_EQ(one->nValidArcs, two->nValidArcs);
            auto at = [](const HeightField& f, const float* p) {
                return p == nullptr ? -1L : (long)(p - f.height.block);
            };
            for (long n = 0; n < one->nextSupernode; ++n) {
                const Supernode &a = one->supernodes[n], &b = two->supernodes[n];
                EXPECT_EQ(at(*one, a.value), at(*two, b.value)) << "node " << n;
                EXPECT_EQ(a.upList, b.upList) << "node " << n;
                EXPECT_EQ(a.downList, b.downList) << "node " << n;
                EXPECT_EQ(a.validID, b.validID) << "node " << n;
            }
            for (long i = 0; i < one->nextSuperarc; ++i) {
                const Superarc &a = one->superarcs[i], &b = two->superarcs[i];
                SCOPED_TRACE("arc " + std::to_string(i));
                EXPECT_EQ(a.topID, b.topID);
                EXPECT_EQ(a.bottomID, b.bottomID);
                EXPECT_EQ(a.nextUp, b.nextUp);
                EXPECT_EQ(a.nextDown, b.nextDown);
                EXPECT_EQ(a.validID, b.validID);
                EXPECT_EQ(a.nodesOn, b.nodesOn);
                EXPECT_EQ(a.nodesTop, b.nodesTop);
                EXPECT_EQ(a.nodesBot, b.nodesBot);
                EXPECT_EQ(a.ssOn, b.ssOn);
                EXPECT_EQ(a.ssTop, b.ssTop);
                EXPECT_EQ(a.ssBot, b.ssBot);
                EXPECT_EQ(a.flags, b.flags);
                EXPECT_EQ(a.highSeedFrom, b.highSeedFrom);
                EXPECT_EQ(a.highSeedTo, b.highSeedTo);
                EXPECT_EQ(a.lowSeedFrom, b.lowSeedFrom);
                EXPECT_EQ(a.lowSeedTo, b.lowSeedTo);
            }
        }
    }
}

}  // namespace
