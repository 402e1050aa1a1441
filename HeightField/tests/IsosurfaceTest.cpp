// Choosing a level set's arcs: SetIsosurface against a brute force over the arc records, on the
// shared small volumes at every node value, between them, beyond both ends and at NaN and the
// infinities, on the full tree, down every pruning step and back up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "HeightField.h"
#include "TestVolumes.h"
#include "TreeInvariants.h"

namespace {

// The isovalues worth asking for: every node value of the full tree, the midpoints between
// neighbouring ones, one below the lowest and one above the highest, NaN and both infinities.
std::vector<float> Isovalues(const HeightField& f) {
    std::vector<float> nodes;
    for (long i = 0; i < f.nValidNodes; i++) nodes.push_back(*f.supernodes[f.validNodes[i]].value);
    std::sort(nodes.begin(), nodes.end());
    nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
    std::vector<float> values = nodes;
    for (size_t i = 0; i + 1 < nodes.size(); i++) values.push_back(0.5f * (nodes[i] + nodes[i + 1]));
    if (!nodes.empty()) {
        values.push_back(nodes.front() - 1.0f);
        values.push_back(nodes.back() + 1.0f);
    }
    values.push_back(std::numeric_limits<float>::quiet_NaN());
    values.push_back(INFINITY);
    values.push_back(-INFINITY);
    return values;
}

// The active set SetIsosurface must leave: the valid arcs (found by their marks among all the
// records ever made, in validArcs order) whose records' end samples hold v in [bottom, top).
std::vector<long> ExpectedActive(const HeightField& f, float v) {
    std::vector<char> marked((size_t)f.nextSuperarc, 0);
    for (long a = 0; a < f.nextSuperarc; a++) marked[(size_t)a] = f.superarcs[a].CheckFlag(kArcValid);
    std::vector<long> expected;
    for (long i = 0; i < f.nValidArcs; i++) {
        const long a = f.validArcs[i];
        EXPECT_TRUE(marked[(size_t)a]) << "arc " << a << " listed valid without its mark";
        marked[(size_t)a] = 0;
        const Superarc& r = f.superarcs[a];
        if (*f.supernodes[r.bottomID].value <= v && v < *f.supernodes[r.topID].value) expected.push_back(a);
    }
    for (long a = 0; a < f.nextSuperarc; a++) EXPECT_FALSE(marked[(size_t)a]) << "arc " << a << " unlisted";
    return expected;
}

// SetIsosurface at every isovalue: the active set in order, each at v, no other arc marked
// active, and the selection and restorable sets empty.
void ExpectLevelSets(HeightField& f, const std::vector<float>& values, const std::string& where) {
    for (float v : values) {
        SCOPED_TRACE(where + " at " + std::to_string(v));
        const std::vector<long> expected = ExpectedActive(f, v);
        f.SetIsosurface(v);
        ASSERT_EQ(std::vector<long>(f.activeArcs, f.activeArcs + f.nActiveArcs), expected);
        for (long i = 0; i < f.nActiveArcs; i++) {
            const Superarc& r = f.superarcs[f.activeArcs[i]];
            EXPECT_EQ(r.activeID, i);
            EXPECT_EQ(r.contourValue, v);
        }
        long marked = 0;
        for (long a = 0; a < f.nextSuperarc; a++)
            marked += f.superarcs[a].CheckFlag(kArcActive | kArcSelected | kArcRestorable) ? 1 : 0;
        EXPECT_EQ(marked, f.nActiveArcs);
        EXPECT_EQ(f.nSelectedArcs, 0);
        EXPECT_EQ(f.nRestorableArcs, 0);
    }
}

class IsosurfaceOnVolume : public ::testing::TestWithParam<TestVolume> {};

TEST_P(IsosurfaceOnVolume, ActiveSetIsTheBruteForceLevelSetAtEverySize) {
    std::unique_ptr<HeightField> f = LoadTestVolume(GetParam());
    ASSERT_NE(f, nullptr);
    const std::vector<float> values = Isovalues(*f);
    ExpectLevelSets(*f, values, "full tree");
    CaptureStdout([&] { f->ResetCollapsePriority(1); });
    CaptureStdout([&] { f->UpdateToFixedSize(f->fullTreeSize); });
    ASSERT_TRUE(ExpectTreeInvariants(*f));
    // A selection moved and deleted first, so that all three sets hold arcs before the call.
    if (f->nValidArcs > 1) {
        f->SetIsosurface(values[values.size() / 2]);
        f->SelectComponent((int)f->validArcs[0]);
        f->UpdateSelection(f->minHeight);
        f->DeleteSelection();
        f->SelectComponent((int)f->validArcs[f->nValidArcs - 1]);
    }
    ExpectLevelSets(*f, values, "after a deletion");
    while (f->nValidArcs > f->LowestReachableSize()) {
        CaptureStdout([&] { f->SingleCollapse(); });
        ASSERT_TRUE(ExpectTreeInvariants(*f));
        ExpectLevelSets(*f, values, "down at " + std::to_string(f->nValidArcs));
    }
    while (f->nValidArcs < f->fullTreeSize) {
        CaptureStdout([&] { f->SingleUnCollapse(); });
        ASSERT_TRUE(ExpectTreeInvariants(*f));
        ExpectLevelSets(*f, values, "up at " + std::to_string(f->nValidArcs));
    }
}

// Float64 samples: construction runs on their ranks in the grid, and the samples come back
// before the level sets are asked for (the kept ranges must be the samples', not the ranks').
TEST(Isosurface, RankedSamplesGiveTheLevelSetsOfTheSamples) {
    const long x = 6, y = 5, z = 7;
    std::string bytes;
    unsigned state = 12345;
    for (long i = 0; i < x * y * z; i++) {
        state = state * 1103515245u + 12345u;
        const double v = 0.5 * (double)((state >> 8) % 40) - 7.1;  // ties, both signs, no float holds them
        bytes.append(reinterpret_cast<const char*>(&v), 8);
    }
    const std::string dir = MakeTempDirectory("/tmp/quorlex-isosurface-XXXXXX");
    const std::string path = WriteBytesFile(dir, "ranked.mha",
                                            "NDims = 3\nDimSize = 7 5 6\nElementType = MET_DOUBLE\n"
                                            "ElementDataFile = LOCAL\n" +
                                                bytes);
    std::string out;
    std::unique_ptr<HeightField> f = ConstructHeightField({"quorlex", path}, &out);
    ASSERT_NE(f, nullptr) << out;
    ASSERT_TRUE(f->ExactlyRanked());
    ASSERT_TRUE(ExpectTreeInvariants(*f));
    ExpectLevelSets(*f, Isovalues(*f), "ranked");
}

INSTANTIATE_TEST_SUITE_P(SmallVolumes, IsosurfaceOnVolume, ::testing::ValuesIn(SmallVolumes()),
                         [](const ::testing::TestParamInfo<TestVolume>& info) {
                             return VolumeTestName(info.param);
                         });

}  // namespace
