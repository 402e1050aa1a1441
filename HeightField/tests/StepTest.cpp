// Stepping the pruned tree between sizes: round trips, contours passed to replacement arcs, the
// selection kept consistent, and the ends of the logarithmic scales.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "HeightField.h"
#include "TestVolumes.h"
#include "TraceChecks.h"
#include "TreeInvariants.h"

namespace {

float Value(const HeightField& f, long node) { return *f.supernodes[node].value; }

// Everything a step may change that the user sees: the arcs and nodes of the tree, their colours,
// the contours.
struct TreeState {
    std::vector<long> arcs, nodes;
    std::vector<int> arcColours, nodeColours;
    std::vector<std::pair<long, float>> active;
    bool operator==(const TreeState& o) const {
        return arcs == o.arcs && nodes == o.nodes && arcColours == o.arcColours &&
               nodeColours == o.nodeColours && active == o.active;
    }
};

TreeState StateOf(const HeightField& f) {
    TreeState s;
    s.arcs.assign(f.validArcs, f.validArcs + f.nValidArcs);
    s.nodes.assign(f.validNodes, f.validNodes + f.nValidNodes);
    std::sort(s.arcs.begin(), s.arcs.end());
    std::sort(s.nodes.begin(), s.nodes.end());
    for (long a : s.arcs) s.arcColours.push_back(f.superarcs[a].colour);
    for (long n : s.nodes) s.nodeColours.push_back(f.supernodes[n].colour);
    for (long i = 0; i < f.nActiveArcs; i++)
        s.active.push_back({f.activeArcs[i], f.superarcs[f.activeArcs[i]].contourValue});
    std::sort(s.active.begin(), s.active.end());
    return s;
}

bool Holds(const HeightField& f, long arc, float v) {
    const Superarc& a = f.superarcs[arc];
    return Value(f, a.bottomID) <= v && v < Value(f, a.topID);
}

// Volumes with a tree worth stepping through.
std::vector<TestVolume> SteppingVolumes() {
    std::vector<TestVolume> volumes;
    for (const TestVolume& v : SmallVolumes())
        if (v.name.rfind("random", 0) == 0 || v.name == "two_bumps_and_a_saddle" || v.name == "float_waves")
            volumes.push_back(v);
    return volumes;
}

std::unique_ptr<HeightField> Pruned(const TestVolume& v, long measure) {
    std::unique_ptr<HeightField> f = LoadTestVolume(v);
    if (f != nullptr) CaptureStdout([&] { f->ResetCollapsePriority(measure); });
    return f;
}

class StepOnVolume : public ::testing::TestWithParam<TestVolume> {};

TEST_P(StepOnVolume, DownToTheLowestSizeAndBackRestoresTreeAndColours) {
    for (long measure = 1; measure <= 4; measure++) {
        SCOPED_TRACE("measure " + std::to_string(measure));
        std::unique_ptr<HeightField> f = Pruned(GetParam(), measure);
        ASSERT_NE(f, nullptr);
        CaptureStdout([&] { f->UpdateToFixedSize(f->fullTreeSize); });
        ASSERT_EQ(f->nValidArcs, f->fullTreeSize);
        EXPECT_FLOAT_EQ(f->logTreeSize, 1.0f);
        const TreeState full = StateOf(*f);
        const long lowest = f->LowestReachableSize();
        EXPECT_GE(lowest, 1);
        for (long size = f->fullTreeSize - 1; size >= lowest; size--) {
            f->SingleCollapse();
            ASSERT_EQ(f->nValidArcs, size);
            ASSERT_TRUE(ExpectTreeInvariants(*f)) << "at size " << size;
            EXPECT_TRUE(std::isfinite(f->logTreeSize) && std::isfinite(f->logPriorityBound));
        }
        f->SingleCollapse();  // at the lowest size: nothing to do
        EXPECT_EQ(f->nValidArcs, lowest);
        for (long size = lowest + 1; size <= f->fullTreeSize; size++) {
            long restored = f->collapseRecord[size - 1];
            bool leaf = !f->superarcs[restored].CheckFlag(kArcValid);
            // The base node's colour before the step: an upper leaf's base is its bottom node.
            const Superarc& r = f->superarcs[restored];
            bool upperLeaf = leaf && f->supernodes[r.topID].validID == -1;
            int baseColour = leaf ? f->supernodes[upperLeaf ? r.bottomID : r.topID].colour : -1;
            f->SingleUnCollapse();
            ASSERT_EQ(f->nValidArcs, size);
            ASSERT_TRUE(ExpectTreeInvariants(*f)) << "at size " << size;
            if (leaf) {
                // A restored leaf differs in colour from the node it hangs on; its new end
                // node shares its colour.
                // Its palette colour is its number mod 9, moved one step up (upper leaf) or
                // down (lower leaf) when that is the base node's colour.
                int expected = (int)(restored % 9);
                if (expected == baseColour) expected = (expected + (upperLeaf ? 1 : 8)) % 9;
                EXPECT_EQ(r.colour, expected) << "arc " << restored;
                EXPECT_EQ(r.colour, f->supernodes[upperLeaf ? r.topID : r.bottomID].colour);
            }
        }
        f->SingleUnCollapse();  // at the full size: nothing to do
        EXPECT_TRUE(StateOf(*f) == full);
    }
}

// Merging passes a contour to the merged arc and splitting to the constituent that holds it, so
// on the way down the contours are exactly the level set of the current tree.
TEST_P(StepOnVolume, ContoursMoveToTheArcsThatReplaceTheirs) {
    std::vector<float> values = DistinctValues(GetParam());
    ASSERT_GE(values.size(), 2u);
    const float v = 0.5f * (values[values.size() / 2 - 1] + values[values.size() / 2]);
    std::unique_ptr<HeightField> f = Pruned(GetParam(), 2);
    ASSERT_NE(f, nullptr);
    CaptureStdout([&] { f->UpdateToFixedSize(f->fullTreeSize); });
    for (long i = 0; i < f->nValidArcs; i++)
        if (Holds(*f, f->validArcs[i], v)) f->AddToActive(f->validArcs[i], v);
    long traced = 0;
    while (true) {
        std::vector<long> expected, active(f->activeArcs, f->activeArcs + f->nActiveArcs);
        for (long i = 0; i < f->nValidArcs; i++)
            if (Holds(*f, f->validArcs[i], v)) expected.push_back(f->validArcs[i]);
        std::sort(expected.begin(), expected.end());
        std::sort(active.begin(), active.end());
        ASSERT_EQ(active, expected) << "at size " << f->nValidArcs;
        for (long a : active) ASSERT_EQ(f->superarcs[a].contourValue, v);
        traced += ExpectTracesInTheirLevelSets(*f, GetParam());
        if (f->nValidArcs == f->LowestReachableSize()) break;
        f->SingleCollapse();
    }
    // Back up, contours of restored leaves stay off; every other one is still on its level.
    while (f->nValidArcs < f->fullTreeSize) {
        f->SingleUnCollapse();
        for (long i = 0; i < f->nActiveArcs; i++) {
            ASSERT_TRUE(Holds(*f, f->activeArcs[i], v));
            ASSERT_EQ(f->superarcs[f->activeArcs[i]].contourValue, v);
        }
        traced += ExpectTracesInTheirLevelSets(*f, GetParam());
    }
    ASSERT_TRUE(ExpectTreeInvariants(*f));
    if (GetParam().xDim > 1 && GetParam().yDim > 1 && GetParam().zDim > 1) {
        EXPECT_GT(traced, 0);
    }
}

// A live selection is re-derived after every step and committed when its root is pruned.
TEST_P(StepOnVolume, ASelectionStaysOnTheTreeWhileStepping) {
    std::unique_ptr<HeightField> f = Pruned(GetParam(), 2);
    ASSERT_NE(f, nullptr);
    CaptureStdout([&] { f->UpdateToFixedSize(f->fullTreeSize); });
    const long leaf = f->collapseRecord[f->fullTreeSize - 1];  // pruned by the first step
    const Superarc& a = f->superarcs[leaf];
    const float mid = 0.5f * (Value(*f, a.topID) + Value(*f, a.bottomID));
    f->SelectComponent((int)leaf, mid);
    f->UpdateSelection(mid);
    while (f->nValidArcs > f->LowestReachableSize()) {
        f->SingleCollapse();
        ASSERT_TRUE(ExpectTreeInvariants(*f));
        for (long i = 0; i < f->nSelectedArcs; i++) {
            ASSERT_TRUE(f->superarcs[f->selectedArcs[i]].CheckFlag(kArcValid));
            ASSERT_TRUE(Holds(*f, f->selectedArcs[i], f->selectionValue));
        }
        ExpectTracesInTheirLevelSets(*f, GetParam());
    }
    EXPECT_EQ(f->selectionArc, -1);  // its root was pruned by the first step
    EXPECT_EQ(f->nRestorableArcs, 0);
}

TEST_P(StepOnVolume, FixedSizeEqualsTheSameSingleSteps) {
    std::unique_ptr<HeightField> byTarget = Pruned(GetParam(), 3);
    std::unique_ptr<HeightField> bySteps = Pruned(GetParam(), 3);
    ASSERT_TRUE(byTarget != nullptr && bySteps != nullptr);
    const long full = byTarget->fullTreeSize, lowest = byTarget->LowestReachableSize();
    for (long target : {lowest, full, (lowest + full) / 2, lowest + 1, full + 7, 0L}) {
        SCOPED_TRACE("target " + std::to_string(target));
        std::string out = CaptureStdout([&] { byTarget->UpdateToFixedSize(target); });
        long reached = std::max(lowest, std::min(full, target));
        EXPECT_EQ(out.substr(out.rfind("Updated")), "Updated to size " + std::to_string(reached) + "\n");
        while (bySteps->nValidArcs < reached) bySteps->SingleUnCollapse();
        while (bySteps->nValidArcs > reached) bySteps->SingleCollapse();
        EXPECT_TRUE(StateOf(*byTarget) == StateOf(*bySteps));
        EXPECT_EQ(byTarget->logTreeSize, bySteps->logTreeSize);
        EXPECT_EQ(byTarget->logPriorityBound, bySteps->logPriorityBound);
    }
}

INSTANTIATE_TEST_SUITE_P(Volumes, StepOnVolume, ::testing::ValuesIn(SteppingVolumes()),
                         [](const ::testing::TestParamInfo<TestVolume>& info) {
                             return VolumeTestName(info.param);
                         });

TEST(Step, LogarithmicScalesCoverTheReachableRange) {
    std::unique_ptr<HeightField> f = Pruned(RandomVolume("scales", 8, 8, 8, 0, 31), 2);
    ASSERT_NE(f, nullptr);
    const long full = f->fullTreeSize;
    ASSERT_GT(full, 100);
    EXPECT_EQ(f->nValidArcs, 100);  // the size every re-pruning shows
    EXPECT_EQ(f->FindLogTreeSize(0.0f), 1);
    EXPECT_EQ(f->FindLogTreeSize(1.0f), full);
    EXPECT_EQ(f->FindLogTreeSize(0.5f), (long)std::sqrt((double)full));
    EXPECT_EQ(f->FindLogTreeSize(NAN), 1);
    EXPECT_EQ(f->FindLogBound(0.0f), 1);
    EXPECT_EQ(f->FindLogBound(1.0f), f->collapseBound[1]);
    EXPECT_FLOAT_EQ(f->InitialLogPriorityBound(),
                    std::log((float)f->collapseBound[1]) / std::log((float)f->nVertices));

    // The priority slider, at its ends and between: the loops end inside the range, at a size
    // whose recorded bound has reached the slider's bound, and the bound shown is that size's.
    for (float position : {1.0f, 0.0f, 0.37f, 1.0f}) {
        SCOPED_TRACE(position);
        f->logPriorityBound = position;
        const long bound = f->FindLogBound(position);
        std::string out = CaptureStdout([&] { f->UpdateFromLogPriorityBound(); });
        const long n = f->nValidArcs;
        EXPECT_GE(n, 1);
        EXPECT_LE(n, full);
        EXPECT_TRUE(n == f->LowestReachableSize() || f->CollapseBoundAt(n - 1) >= bound) << "size " << n;
        if (position == 0.0f) {
            EXPECT_LE(f->CollapseBoundAt(n), 1);
        }
        EXPECT_FLOAT_EQ(f->logPriorityBound, std::log((float)std::max(1.0, f->CollapseBoundAt(n))) /
                                                 std::log((float)f->nVertices));
        EXPECT_EQ(out.substr(out.rfind("Updated")), "Updated to size " + std::to_string(n) + "\n");
        EXPECT_TRUE(ExpectTreeInvariants(*f));
    }
    CaptureStdout([&] { f->UpdateToFixedSize(full); });
    EXPECT_FLOAT_EQ(f->logTreeSize, 1.0f);
    EXPECT_FLOAT_EQ(f->logPriorityBound, 0.0f);  // the full tree's priority is 1

    // The tree-size slider moves to the size it shows.
    f->logTreeSize = 0.5f;
    CaptureStdout([&] { f->UpdateFromLogTreeSize(); });
    EXPECT_EQ(f->nValidArcs, (long)std::sqrt((double)full));
}

// Tiny trees: the logarithms of 1 and of 0 must give finite slider values and every operation
// must end.
TEST(Step, TreesOfOneArcOrNoneStayFiniteAndStill) {
    for (const TestVolume& v : {MakeVolume("one_arc", 1, 1, 4, [](long, long, long z) { return z; }),
                                MakeVolume("one_sample", 1, 1, 1, [](long, long, long) { return 3; })}) {
        SCOPED_TRACE(v.name);
        std::unique_ptr<HeightField> f = LoadTestVolume(v);
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(std::isfinite(f->InitialLogPriorityBound()));  // before any pruning
        const long full = f->fullTreeSize;
        CaptureStdout([&] {
            f->ResetCollapsePriority(1);
            f->SingleCollapse();
            f->SingleUnCollapse();
            f->UpdateToFixedSize(0);
            f->logPriorityBound = 1.0f;
            f->UpdateFromLogPriorityBound();
            f->logTreeSize = 0.0f;
            f->UpdateFromLogTreeSize();
        });
        EXPECT_EQ(f->nValidArcs, full);
        EXPECT_TRUE(std::isfinite(f->logTreeSize));
        EXPECT_TRUE(std::isfinite(f->logPriorityBound));
        EXPECT_TRUE(std::isfinite(f->InitialLogPriorityBound()));
        EXPECT_TRUE(ExpectTreeInvariants(*f));
    }
}

// Before the first pruning run the records hold no step: only the full tree is reachable.
TEST(Step, WithoutAPruningRunTheTreeStaysFull) {
    std::unique_ptr<HeightField> f = LoadTestVolume(RandomVolume("unpruned", 4, 4, 4, 0, 32));
    ASSERT_NE(f, nullptr);
    const long full = f->fullTreeSize;
    CaptureStdout([&] {
        f->SingleCollapse();
        f->UpdateToFixedSize(1);
    });
    EXPECT_EQ(f->nValidArcs, full);
    EXPECT_TRUE(ExpectTreeInvariants(*f));
}

TEST(Step, SplittingInALargeTreePutsTheMiddleNodeOnItsArc) {
    std::unique_ptr<HeightField> f = Pruned(RandomVolume("large", 10, 10, 10, 0, 22), 2);
    ASSERT_NE(f, nullptr);
    ASSERT_GT(f->fullTreeSize, 256);
    CaptureStdout([&] { f->UpdateToFixedSize(200); });
    long checked = 0;
    while (f->nValidArcs < f->fullTreeSize) {
        long a = f->collapseRecord[f->nValidArcs];
        const Superarc& arc = f->superarcs[a];
        bool split = arc.CheckFlag(kArcValid);
        long middle = split ? f->superarcs[arc.topArc].bottomID : -1;
        float before = split ? f->supernodes[middle].xPosn : 0.0f;
        f->SingleUnCollapse();
        if (!split) continue;
        const Supernode &t = f->supernodes[arc.topID], &b = f->supernodes[arc.bottomID];
        if (f->nValidArcs > 255) {
            float expected =
                b.xPosn + (t.xPosn - b.xPosn) * (Value(*f, middle) - *b.value) / (*t.value - *b.value);
            ASSERT_FLOAT_EQ(f->supernodes[middle].xPosn, expected);
            checked++;
        } else {
            ASSERT_EQ(f->supernodes[middle].xPosn, before);
        }
    }
    EXPECT_GT(checked, 0);
}

// A contour exactly at the middle node's value goes to the lower constituent, and a selection
// rooted on the split arc follows its start value.
TEST(Step, SplittingAtTheMiddleValueGoesDown) {
    std::unique_ptr<HeightField> f = Pruned(RandomVolume("middle", 6, 6, 6, 0, 34), 2);
    ASSERT_NE(f, nullptr);
    CaptureStdout([&] { f->UpdateToFixedSize(1); });
    long splits = 0;
    while (f->nValidArcs < f->fullTreeSize) {
        long a = f->collapseRecord[f->nValidArcs];
        const Superarc& arc = f->superarcs[a];
        if (!arc.CheckFlag(kArcValid)) {
            f->SingleUnCollapse();
            continue;
        }
        const long u = arc.topArc, d = arc.bottomArc;
        const float middle = Value(*f, f->superarcs[u].bottomID);
        if (arc.CheckFlag(kArcActive)) f->RemoveFromActive(a);
        f->AddToActive(a, middle);
        f->SelectComponent((int)a, middle);
        f->SingleUnCollapse();
        EXPECT_TRUE(f->superarcs[d].CheckFlag(kArcActive));
        EXPECT_FALSE(f->superarcs[u].CheckFlag(kArcActive));
        EXPECT_EQ(f->superarcs[d].contourValue, middle);
        EXPECT_EQ(f->selectionArc, d);
        EXPECT_EQ(f->superarcs[u].colour, arc.colour);
        EXPECT_EQ(f->superarcs[d].colour, arc.colour);
        ASSERT_TRUE(ExpectTreeInvariants(*f));
        f->CommitSelection();
        splits++;
    }
    EXPECT_GT(splits, 0);
}

TEST(Step, CollapseReportsActiveArcsThatLostTheirFlags) {
    std::unique_ptr<HeightField> f = Pruned(RandomVolume("report", 4, 4, 4, 0, 33), 2);
    ASSERT_NE(f, nullptr);
    long arc = f->validArcs[0];
    f->AddToActive(arc, *f->supernodes[f->superarcs[arc].bottomID].value);
    f->superarcs[arc].ClearFlag(kArcActive);
    std::string out = CaptureStdout([&] { f->SingleCollapse(); });
    std::regex line("HeightField/HeightField_Collapse: *[0-9]+: At collapse step +[0-9]+, arc +" +
                    std::to_string(arc) + " is on active list but active flag is not set\n");
    EXPECT_TRUE(std::regex_search(out, line)) << out;
}

}  // namespace

namespace {

// On data in [0, 1] every priority lies below 1: the priority slider and the simplification curve
// span the priorities the data has (from the largest over nVertices up to the largest), so the
// slider moves the tree through its sizes instead of sitting at one end.
TEST(LogScales, PrioritySliderSpansTheFractionsOfFloatData) {
    TestVolume v = RandomVolume("unit_random", 6, 6, 6, 0, 5);
    for (float& s : v.samples) s /= (float)v.Count();  // ranks 0..n-1 into [0, 1)
    std::unique_ptr<HeightField> f = Pruned(v, 1);
    ASSERT_NE(f, nullptr);
    ASSERT_FALSE(f->integralSamples);
    const long full = f->fullTreeSize;
    const double top = f->CollapseBoundAt(1);
    ASSERT_GT(top, 0.0);
    ASSERT_LT(top, 1.0);
    EXPECT_DOUBLE_EQ(f->FindLogBound(1.0f), top);
    EXPECT_NEAR(f->FindLogBound(0.0f), f->PriorityUnit(), 1e-12);
    EXPECT_GT(f->InitialLogPriorityBound(), 0.5f);  // the top bound sits high on the scale
    EXPECT_LE(f->InitialLogPriorityBound(), 1.0f);
    std::vector<long> sizes;
    for (float position : {0.0f, 0.6f, 0.8f, 0.9f, 1.0f}) {
        f->logPriorityBound = position;
        CaptureStdout([&] { f->UpdateFromLogPriorityBound(); });
        sizes.push_back(f->nValidArcs);
        EXPECT_TRUE(ExpectTreeInvariants(*f));
    }
    // At the bottom only steps below one unit are taken, at the top all but the last (whose
    // bound is the top itself); in between the tree shrinks as the slider rises.
    EXPECT_GT(sizes.front(), full * 9 / 10);
    EXPECT_LE(sizes.back(), 2);
    EXPECT_TRUE(std::is_sorted(sizes.rbegin(), sizes.rend()));
    std::vector<long> distinct = sizes;
    std::sort(distinct.begin(), distinct.end());
    EXPECT_GE(std::unique(distinct.begin(), distinct.end()) - distinct.begin(), 3);  // sizes between too
    float x, y, highest = 0.0f;
    for (int i = 0; i < HeightField::kLogCollapseSamples; i++) {
        f->LogCollapseCurvePoint(i, &x, &y);
        EXPECT_GE(y, 0.0f);
        EXPECT_LE(y, 1.0f);
        highest = std::max(highest, y);
    }
    EXPECT_FLOAT_EQ(y, 0.0f);  // the full tree at the bottom
    EXPECT_GT(highest, 0.5f);
}

}  // namespace
