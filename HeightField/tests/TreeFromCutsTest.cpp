// The merge of given join and split trees (MergeJoinAndSplitTrees) and the tree made from its
// cuts (TreeFromCuts) against the construction of the same volume: the trees come from a sweep
// written here from the definitions (union-find over the face neighbours from the highest sample,
// over faces and edges from the lowest), and the field made from their cuts must be the
// construction's, record for record, before and after the epsilon collapse.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "HeightField.h"
#include "TestVolumes.h"
#include "TreeInvariants.h"
#include "TreeMerge.h"

namespace {

class QuietLog final : public LogSink {
  public:
    void Write(const char*, std::size_t) override {}
};

// Each sample's parent in the tree of one sweep over every sample (-1 for the last) and the sets
// it met; the join sweep meets the 6 face neighbours, the split sweep the 18 face and edge ones.
void SweepAll(const TestVolume& v, const std::vector<long>& order, bool join, std::vector<int32_t>& parent,
              std::vector<int32_t>& met) {
    const long n = v.Count();
    std::vector<long> set(n), last(n);
    std::iota(set.begin(), set.end(), 0);
    std::iota(last.begin(), last.end(), 0);
    std::vector<char> swept(n, 0);
    parent.assign(n, -1);
    met.assign(n, 0);
    auto find = [&](long i) {
        while (set[i] != i) i = set[i] = set[set[i]];
        return i;
    };
    for (long s : order) {
        const long x = s / (v.yDim * v.zDim), y = s / v.zDim % v.yDim, z = s % v.zDim;
        std::vector<long> roots;
        for (int dx = -1; dx <= 1; dx++)
            for (int dy = -1; dy <= 1; dy++)
                for (int dz = -1; dz <= 1; dz++) {
                    const int steps = (dx != 0) + (dy != 0) + (dz != 0);
                    if (steps == 0 || steps > (join ? 1 : 2)) continue;
                    const long a = x + dx, b = y + dy, c = z + dz;
                    if (a < 0 || a >= v.xDim || b < 0 || b >= v.yDim || c < 0 || c >= v.zDim) continue;
                    const long m = v.Offset(a, b, c);
                    if (!swept[m]) continue;
                    const long r = find(m);
                    if (std::find(roots.begin(), roots.end(), r) == roots.end()) roots.push_back(r);
                }
        met[s] = (int32_t)roots.size();
        for (long r : roots) {
            parent[last[r]] = (int32_t)s;
            set[r] = s;
        }
        swept[s] = 1;
    }
}

// Beyond ExpectSameTree: the order of the valid arcs, the lists around the nodes and the measures
// that pruning reads.
void ExpectSameListsAndMeasures(const HeightField& made, const HeightField& built) {
    ASSERT_EQ(made.nValidArcs, built.nValidArcs);
    ASSERT_EQ(made.nextSuperarc, built.nextSuperarc);
    for (long i = 0; i < built.nValidArcs; i++) EXPECT_EQ(made.validArcs[i], built.validArcs[i]) << i;
    for (long a = 0; a < built.nextSuperarc; a++) {
        const Superarc &m = made.superarcs[a], &b = built.superarcs[a];
        SCOPED_TRACE("arc " + std::to_string(a));
        EXPECT_EQ(m.nextUp, b.nextUp);
        EXPECT_EQ(m.nextDown, b.nextDown);
        EXPECT_EQ(m.nodesTop, b.nodesTop);
        EXPECT_EQ(m.nodesBot, b.nodesBot);
        EXPECT_DOUBLE_EQ(m.ssTop, b.ssTop);
        EXPECT_DOUBLE_EQ(m.ssBot, b.ssBot);
    }
}

TEST(TreeFromCuts, IsTheConstructionsTreeRecordForRecord) {
    std::vector<TestVolume> volumes = SmallVolumes();
    volumes.push_back(RandomVolume("ties", 6, 5, 7, 3, 21));
    volumes.push_back(RandomVolume("distinct", 5, 6, 4, 0, 8));
    for (const TestVolume& v : volumes) {
        SCOPED_TRACE(v.name);
        QuietLog quiet;
        const Volume volume = Volume::Of(SampleType::kFloat32, v.xDim, v.yDim, v.zDim, v.samples.data());
        std::vector<long> ascending(v.Count());
        std::iota(ascending.begin(), ascending.end(), 0);
        std::sort(ascending.begin(), ascending.end(), [&](long a, long b) { return v.Higher(b, a); });
        std::vector<long> descending(ascending.rbegin(), ascending.rend());
        std::vector<int32_t> joinParent, joinMet, splitParent, splitMet;
        SweepAll(v, descending, true, joinParent, joinMet);
        SweepAll(v, ascending, false, splitParent, splitMet);
        // The nodes: where a sweep met no set or several.
        std::vector<int32_t> nodeOf(v.Count(), -1), nodeSample;
        for (long s : descending)
            if (joinMet[s] != 1 || splitMet[s] != 1) {
                nodeOf[s] = (int32_t)nodeSample.size();
                nodeSample.push_back((int32_t)s);
            }
        // Each node's parent: the first node along its sweep's parents.
        std::vector<int32_t> jp(nodeSample.size()), sp(nodeSample.size()), order(nodeSample.size());
        for (size_t i = 0; i < nodeSample.size(); i++) {
            order[i] = (int32_t)i;
            int32_t p = joinParent[nodeSample[i]];
            while (p >= 0 && nodeOf[p] < 0) p = joinParent[p];
            jp[i] = p < 0 ? -1 : nodeOf[p];
            p = splitParent[nodeSample[i]];
            while (p >= 0 && nodeOf[p] < 0) p = splitParent[p];
            sp[i] = p < 0 ? -1 : nodeOf[p];
        }
        std::string failure;
        const std::vector<MergeCut> cuts = MergeJoinAndSplitTrees(order, jp, sp, failure);
        ASSERT_EQ(failure, "");
        for (bool collapse : {false, true}) {
            SCOPED_TRACE(collapse ? "collapsed" : "as merged");
            Options options;
            options.collapseEpsilonEdgesOnConstruction = collapse;
            HeightField built(volume, options, &quiet);
            ASSERT_EQ(cuts.size(), (size_t)built.nSuperArcs);
            TreeFromCuts tree;
            tree.dims[0] = v.xDim, tree.dims[1] = v.yDim, tree.dims[2] = v.zDim;
            for (int32_t s : nodeSample) {
                tree.nodeOffsets.push_back((uint32_t)s);
                tree.nodeValues.push_back(v.samples[s]);
            }
            tree.cuts = cuts;
            // The samples on each arc as the construction counted them; everything else the
            // field works out from the cuts.
            for (long a = 0; a < built.nSuperArcs; a++) {
                tree.samplesOn.push_back(built.superarcs[a].nodesOn);
                tree.sumOn.push_back(built.superarcs[a].ssOn);
            }
            if (collapse) {
                HeightField asMerged(
                    volume,
                    [] {
                        Options o;
                        o.collapseEpsilonEdgesOnConstruction = false;
                        return o;
                    }(),
                    &quiet);
                for (long a = 0; a < asMerged.nSuperArcs; a++) {
                    tree.samplesOn[a] = asMerged.superarcs[a].nodesOn;
                    tree.sumOn[a] = asMerged.superarcs[a].ssOn;
                }
            }
            tree.sampleSum = built.sampleSum;
            tree.minHeight = built.minHeight;
            tree.maxHeight = built.maxHeight;
            HeightField made(tree, options, &quiet);
            ExpectSameTree(made, built);
            ExpectSameListsAndMeasures(made, built);
            ExpectTreeInvariants(made);
        }
    }
}

TEST(TreeFromCuts, RefusesTreesThatDescribeNoVolume) {
    std::string failure;
    // Two maxima whose join parents are missing: the first leaf cut has no far end.
    EXPECT_TRUE(MergeJoinAndSplitTrees({0, 1, 2}, {-1, -1, -1}, {-1, 0, 0}, failure).empty());
    EXPECT_NE(failure, "");
    QuietLog quiet;
    TreeFromCuts tree;
    tree.dims[0] = tree.dims[1] = tree.dims[2] = 2;
    tree.nodeOffsets = {0, 9};  // beyond the grid
    tree.nodeValues = {1.0f, 0.0f};
    tree.cuts = {{0, 1, true}};
    tree.samplesOn = {6};
    tree.sumOn = {0.0};
    EXPECT_THROW(HeightField(tree, Options{}, &quiet), ConstructionError);
}

}  // namespace
