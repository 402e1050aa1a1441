// Segmentation: every sample labelled with the arc of the current tree whose region holds it, on
// the full and on pruned trees of volumes with ties and plateaus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "HeightField.h"
#include "Priority.h"
#include "TestVolumes.h"
#include "TreeInvariants.h"

namespace {

std::unique_ptr<HeightField> LoadRecorded(const TestVolume& volume) {
    Options options;
    options.recordSampleArcs = true;
    return LoadTestVolume(volume, nullptr, options);
}

// Labels by stepping the tree itself from the full size down to the current one and joining what
// each step removes into what takes it: a different road from the records read upwards. Leaves
// the tree at the size it found it.
std::vector<int32_t> LabelsBySteppingDown(HeightField& f) {
    const long room = 2 * f.nSuperArcs + 2, items = room + f.nSuperNodes;
    std::vector<long> owner((size_t)items);
    for (long i = 0; i < items; i++) owner[(size_t)i] = i;
    auto find = [&](long i) {
        while (owner[(size_t)i] != i) i = owner[(size_t)i];
        return i;
    };
    auto node = [room](long n) { return room + n; };
    for (long a = 0; a < f.nSuperArcs; a++) {  // the collapse's plateaus, by value
        const Superarc& arc = f.superarcs[a];
        if (arc.topArc >= 0 || !f.ZeroHeight(arc)) continue;
        long t = find(node(arc.topID)), b = find(node(arc.bottomID));
        if (t != b) owner[(size_t)std::max(t, b)] = std::min(t, b);
        owner[(size_t)a] = node(arc.topID);
    }
    auto merge = [&](long m) {
        const Superarc& arc = f.superarcs[m];
        owner[(size_t)arc.topArc] = owner[(size_t)arc.bottomArc] = m;
        owner[(size_t)node(f.superarcs[arc.topArc].bottomID)] = m;
    };
    for (long a = f.nSuperArcs; a < f.baseNextSuperarc; a++)
        if (f.superarcs[a].topArc >= 0) merge(a);
    const long target = f.nValidArcs;
    CaptureStdout([&] { f.UpdateToFixedSize(f.fullTreeSize); });
    while (f.nValidArcs > target) {
        const long a = f.collapseRecord[f.nValidArcs - 1];
        const Superarc& arc = f.superarcs[a];
        if (!arc.CheckFlag(kArcValid)) {
            merge(a);
        } else {
            const bool upper = f.supernodes[arc.topID].IsUpperLeaf();
            owner[(size_t)a] = node(upper ? arc.bottomID : arc.topID);
            owner[(size_t)node(upper ? arc.topID : arc.bottomID)] = node(upper ? arc.bottomID : arc.topID);
        }
        CaptureStdout([&] { f.SingleCollapse(); });
    }
    auto label = [&](long item) -> int32_t {
        const long r = find(item);
        return r < room ? (f.superarcs[r].CheckFlag(kArcValid) ? (int32_t)r : -1)
                        : (int32_t)f.NodeArc(r - room);
    };
    std::vector<int32_t> labels((size_t)f.nVertices, -1);
    for (long s = 0; s < f.nVertices; s++)
        if (f.recordedSampleArcs[(size_t)s] >= 0) labels[(size_t)s] = label(f.recordedSampleArcs[(size_t)s]);
    for (long n = 0; n < f.nSuperNodes; n++)
        labels[(size_t)f.SampleOffset(f.supernodes[n].value)] = label(node(n));
    return labels;
}

// At every level between two sample values, the samples above it of any one arc lie in one
// component of the superlevel set (face neighbours, the join sweep's), and those below in one
// component of the sublevel set (face and edge neighbours, the split sweep's): an arc crosses a
// level once, so its part on either side cannot be split between two components. Plain floods
// that know nothing of the tree. Holds on the full tree only; a pruned arc carries branches.
void ExpectArcsWithinOneComponentAtEveryLevel(const TestVolume& volume, const std::vector<int32_t>& labels) {
    const std::vector<float> values = DistinctValues(volume);
    for (size_t i = 0; i + 1 < values.size(); i++) {
        const double h = 0.5 * ((double)values[i] + (double)values[i + 1]);
        for (bool above : {true, false}) {
            const std::vector<long> component =
                above ? LabelComponentsAbove(volume, h) : LabelComponentsBelow(volume, h);
            std::map<int32_t, long> seen;  // arc -> the component its samples on this side are in
            for (long s = 0; s < volume.Count(); s++) {
                if (component[(size_t)s] < 0) continue;
                auto [entry, added] = seen.emplace(labels[(size_t)s], component[(size_t)s]);
                ASSERT_EQ(entry->second, component[(size_t)s])
                    << "arc " << labels[(size_t)s] << (above ? " above " : " below ") << h;
            }
        }
    }
}

// Every sample labelled; each label's count is the arc's own samples plus what the nodes it gets
// by the node rule hold (side counts of the merge, not the labelling); on the full tree each arc
// within its value range and within one flood-filled component on either side of every level;
// the same labels as stepping the tree down gives.
void ExpectSoundSegmentation(const TestVolume& volume, HeightField& f, bool full) {
    std::vector<int32_t> labels((size_t)f.nVertices, -7);
    ASSERT_TRUE(f.SegmentationLabels(f.recordedSampleArcs.data(), labels.data()));
    std::vector<long> count((size_t)(2 * f.nSuperArcs + 2), 0);
    for (long s = 0; s < f.nVertices; s++) {
        const int32_t a = labels[(size_t)s];
        if (f.nValidArcs == 0) {
            EXPECT_EQ(a, -1);
            continue;
        }
        ASSERT_GE(a, 0) << "sample " << s;
        ASSERT_TRUE(f.superarcs[a].CheckFlag(kArcValid)) << "sample " << s;
        count[(size_t)a]++;
        if (full) {  // on the full tree every sample lies within its arc's value range
            EXPECT_LE(volume.samples[(size_t)s], *f.supernodes[f.superarcs[a].topID].value) << s;
            EXPECT_GE(volume.samples[(size_t)s], *f.supernodes[f.superarcs[a].bottomID].value) << s;
        }
    }
    std::vector<long> expected((size_t)(2 * f.nSuperArcs + 2), 0);
    for (long i = 0; i < f.nValidArcs; i++)
        expected[(size_t)f.validArcs[i]] += f.superarcs[f.validArcs[i]].nodesOn;
    for (long i = 0; i < f.nValidNodes; i++) {
        const long n = f.validNodes[i];
        if (f.NodeArc(n) >= 0) expected[(size_t)f.NodeArc(n)] += f.NodeSamples(n);
    }
    for (long i = 0; i < f.nValidArcs; i++) {
        const long a = f.validArcs[i];
        EXPECT_EQ(count[(size_t)a], expected[(size_t)a]) << "arc " << a;
    }
    if (full) ExpectArcsWithinOneComponentAtEveryLevel(volume, labels);
    EXPECT_EQ(labels, LabelsBySteppingDown(f));
}

class SegmentationTest : public testing::TestWithParam<TestVolume> {};

TEST_P(SegmentationTest, EverySampleGoesToTheArcWhoseRegionHoldsIt) {
    const TestVolume& volume = GetParam();
    std::unique_ptr<HeightField> f = LoadRecorded(volume);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ((long)f->recordedSampleArcs.size(), volume.Count());
    {
        SCOPED_TRACE("full tree");
        ExpectSoundSegmentation(volume, *f, true);
    }
    for (long measure : {kPriorityVolume, kPriorityHeight}) {
        for (long size : {1L, 2L, 3L, f->fullTreeSize / 2}) {
            SCOPED_TRACE("measure " + std::to_string(measure) + ", size " + std::to_string(size));
            CaptureStdout([&] {
                f->ResetCollapsePriority(measure);
                f->UpdateToFixedSize(size);
            });
            ExpectTreeInvariants(*f);
            ExpectSoundSegmentation(volume, *f, false);
        }
    }
}

std::vector<TestVolume> SegmentationVolumes() {
    std::vector<TestVolume> volumes = SmallVolumes();
    // Larger ties and plateaus than the shared table's: four values over 7 x 6 x 5.
    volumes.push_back(RandomVolume("ties4", 7, 6, 5, 4, 3));
    volumes.push_back(
        MakeVolume("terraces", 6, 6, 6, [](long x, long y, long z) { return (x + y * y + z) / 4; }));
    return volumes;
}

INSTANTIATE_TEST_SUITE_P(Volumes, SegmentationTest, testing::ValuesIn(SegmentationVolumes()),
                         [](const testing::TestParamInfo<TestVolume>& info) {
                             return VolumeTestName(info.param);
                         });

TEST(Segmentation, WithoutTheMergesArcsNothingIsLabelled) {
    std::unique_ptr<HeightField> f = LoadTestVolume(TwoMaximaOneSaddle());
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->recordedSampleArcs.empty());  // not recorded unless asked for
    std::vector<int32_t> labels((size_t)f->nVertices);
    EXPECT_FALSE(f->SegmentationLabels(nullptr, labels.data()));
}

}  // namespace
