// The moving selection, deletion and restoration on a hand-made volume whose tree is known:
// maxima 90, 80 and 70, saddles 20 (joining 90 and 80) and 10 (joining that and 70), minimum 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "HeightField.h"
#include "TestVolumes.h"
#include "TreeInvariants.h"

namespace {

// Drives HeightField through selecting, moving, committing, deleting and restoring contours, and
// checks the resulting sets of arcs. One row of the volume is a ridge with three peaks and two
// passes; the other, 0 to 4, lies below it and adds only the minimum. The fixture loads this
// volume and names arcs by their end values, so expectations do not depend on arc numbers. A test
// typically activates contours, calls SelectComponent, then UpdateSelection, and last commits or
// deletes. The active and selected lists and the flags on the arcs carry the state between these
// calls.
TestVolume ThreeMaxima() {
    return MakeVolume("three_maxima", 1, 2, 5, [](long, long y, long z) {
        static const int values[2][5] = {{90, 20, 80, 10, 70}, {0, 1, 2, 3, 4}};
        return values[y][z];
    });
}

using Ends = std::pair<int, int>;  // (top value, bottom value) names an arc of this tree
using EndSet = std::set<Ends>;

class SelectionTest : public ::testing::Test {
  protected:
    // Some tests call this again to start over. Assigning f_ frees the old field, so arc numbers
    // taken before the call must not be used after it.
    void SetUp() override {
        f_ = LoadTestVolume(ThreeMaxima());
        ASSERT_NE(f_, nullptr);
        ASSERT_EQ(f_->nValidArcs, 5);
        EndSet all;
        for (long i = 0; i < f_->nValidArcs; i++) all.insert(EndsOf(f_->validArcs[i]));
        ASSERT_EQ(all, (EndSet{{90, 20}, {80, 20}, {20, 10}, {70, 10}, {10, 0}}));
    }
    // The casts lose nothing, as the volume holds small integers, and no two arcs of this tree
    // share a pair of ends.
    Ends EndsOf(long arc) const {
        const Superarc& a = f_->superarcs[arc];
        return {(int)*f_->supernodes[a.topID].value, (int)*f_->supernodes[a.bottomID].value};
    }
    long Arc(Ends ends) const {
        for (long i = 0; i < f_->nValidArcs; i++)
            if (EndsOf(f_->validArcs[i]) == ends) return f_->validArcs[i];
        // A miss is recorded without ending the test, and 0 is still a usable index for the
        // caller.
        ADD_FAILURE() << "no arc " << ends.first << "-" << ends.second;
        return 0;
    }
    void Activate(const std::vector<std::pair<Ends, float>>& contours) {
        for (const auto& [ends, value] : contours) f_->AddToActive(Arc(ends), value);
    }
    // Reads the selection's list, while WithFlag reads the bits on the arcs; the two have to agree
    // after a move.
    EndSet Selected() const {
        EndSet s;
        for (long i = 0; i < f_->nSelectedArcs; i++) s.insert(EndsOf(f_->selectedArcs[i]));
        return s;
    }
    EndSet WithFlag(unsigned char flag) const {
        EndSet s;
        for (long i = 0; i < f_->nValidArcs; i++)
            if (f_->superarcs[f_->validArcs[i]].CheckFlag(flag)) s.insert(EndsOf(f_->validArcs[i]));
        return s;
    }
    // Active arcs with their contour values.
    std::set<std::pair<Ends, float>> Active() const {
        std::set<std::pair<Ends, float>> s;
        for (long i = 0; i < f_->nActiveArcs; i++)
            s.insert({EndsOf(f_->activeArcs[i]), f_->superarcs[f_->activeArcs[i]].contourValue});
        return s;
    }
    std::unique_ptr<HeightField> f_;
};

TEST_F(SelectionTest, MovingThroughSaddlesSplitsMergesAndSwallowsContours) {
    // An arc has one contourValue, so a selection landing on an arc suppresses the contour already
    // there, whichever side it lies on. Moving 90-20 from 50 to 15 passes saddle 20: the 80-20
    // contour is swallowed in the merge, and the 20-10 one at 12 gives way to the selection at 15.
    // The 70-10 contour stays, since saddle 10 was not reached.
    struct Case {
        const char* name;
        Ends root;
        float start, to;
        EndSet selected, suppressed;
    } cases[] = {
        {"down past one saddle", {90, 20}, 50, 15, {{20, 10}}, {{80, 20}, {20, 10}}},
        {"down past both saddles", {90, 20}, 50, 5, {{10, 0}}, {{80, 20}, {70, 10}, {20, 10}}},
        {"up inside the root arc", {90, 20}, 50, 60, {{90, 20}}, {}},
        {"back to the start", {90, 20}, 50, 50, {{90, 20}}, {}},
        {"up past one split", {10, 0}, 5, 15, {{20, 10}, {70, 10}}, {{20, 10}, {70, 10}}},
        {"up past both splits",
         {10, 0},
         5,
         30,
         {{90, 20}, {80, 20}, {70, 10}},
         {{20, 10}, {80, 20}, {70, 10}}},
        {"beyond the data range", {10, 0}, 5, 1000, {}, {{20, 10}, {80, 20}, {70, 10}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs a fresh field, because the previous one leaves a live selection and
        // suppressed contours behind.
        SetUp();
        // Contours off the root; the 20-10 one sits low enough to be swallowed moving up.
        Activate({{{80, 20}, 50}, {{70, 10}, 60}, {{20, 10}, 12}});
        f_->SelectComponent((int)Arc(c.root), c.start);
        f_->UpdateSelection(c.to);
        EXPECT_EQ(Selected(), c.selected);
        EXPECT_EQ(WithFlag(kArcSelected), c.selected);
        EXPECT_EQ(WithFlag(kArcSuppressed), c.suppressed);
        EXPECT_TRUE(WithFlag(kArcReached).empty());
        // The value stops at the data maximum: a move to 1000 ends at 90, with no arc selected.
        EXPECT_FLOAT_EQ(f_->selectionValue, std::min(c.to, 90.0f));
        ExpectTreeInvariants(*f_);
    }
}

// The marks of one sweep must not cut the next one short: a second sweep over the same arcs
// swallows the contours that now lie there.
TEST_F(SelectionTest, ASecondSweepReachesWhatTheFirstReached) {
    f_->SelectComponent((int)Arc({90, 20}), 50);
    f_->UpdateSelection(5);
    f_->CommitSelection();
    // Drops the contour that the commit left on 10-0, so the second sweep meets only the two
    // activated next.
    f_->ClearActive();
    Activate({{{70, 10}, 40}, {{80, 20}, 60}});
    f_->SelectComponent((int)Arc({90, 20}), 50);
    f_->UpdateSelection(5);
    EXPECT_EQ(WithFlag(kArcSuppressed), (EndSet{{70, 10}, {80, 20}}));
    ExpectTreeInvariants(*f_);
}

TEST_F(SelectionTest, CommitMakesTheMovedContoursPermanentAndDropsTheSwallowed) {
    Activate({{{80, 20}, 50}, {{70, 10}, 60}, {{90, 20}, 50}});
    f_->SelectComponent((int)Arc({90, 20}));  // at its own contour value, 50
    // Going from 50 to 15 crosses the saddle at 20 but not the one at 10, so the 70-10 contour
    // keeps its 60.
    f_->UpdateSelection(15);
    EXPECT_EQ(WithFlag(kArcSuppressed), (EndSet{{90, 20}, {80, 20}}));  // the root's own contour too
    f_->CommitSelection();
    EXPECT_EQ(Active(), (std::set<std::pair<Ends, float>>{{{20, 10}, 15}, {{70, 10}, 60}}));
    EXPECT_EQ(f_->selectionArc, -1);
    EXPECT_EQ(f_->nSelectedArcs, 0);
    EXPECT_TRUE(WithFlag(kArcSuppressed).empty());
    ExpectTreeInvariants(*f_);

    // Moving up keeps a selected arc's contour, at the selection's value.
    f_->SelectComponent((int)Arc({10, 0}), 5);
    // Crosses both saddles upward. The 20-10 contour committed at 15 is swallowed, and the one on
    // 70-10 changes from 60 to 30.
    f_->UpdateSelection(30);
    f_->CommitSelection();
    EXPECT_EQ(Active(), (std::set<std::pair<Ends, float>>{{{90, 20}, 30}, {{80, 20}, 30}, {{70, 10}, 30}}));
    ExpectTreeInvariants(*f_);
}

TEST_F(SelectionTest, DeleteAndRestoreReturnTheExactSets) {
    // A selection deletion comes back as the same uncommitted selection.
    Activate({{{70, 10}, 60}, {{80, 20}, 50}});
    f_->SelectComponent((int)Arc({10, 0}), 5);
    f_->UpdateSelection(30);
    const EndSet moved{{90, 20}, {80, 20}, {70, 10}};
    ASSERT_EQ(Selected(), moved);
    f_->DeleteSelection();
    EXPECT_TRUE(Active().empty());
    EXPECT_EQ(WithFlag(kArcRestorable), moved);
    EXPECT_EQ(f_->selectionArc, -1);
    EXPECT_EQ(f_->nSelectedArcs, 0);
    ExpectTreeInvariants(*f_);
    f_->RestoreDeleted();
    EXPECT_EQ(Selected(), moved);
    EXPECT_FLOAT_EQ(f_->selectionValue, 30);
    EXPECT_EQ(f_->selectionArc, Arc({10, 0}));
    // The contours at 60 and 50 that the move swallowed do not return; their arcs come back only
    // as part of the selection.
    EXPECT_TRUE(Active().empty());
    EXPECT_TRUE(WithFlag(kArcRestorable).empty());
    ExpectTreeInvariants(*f_);

    // A complement deletion brings every contour back at its own value, and a live selection
    // swallows again what it swallowed before.
    SetUp();
    Activate({{{80, 20}, 50}, {{70, 10}, 40}});
    f_->SelectComponent((int)Arc({90, 20}), 50);
    f_->UpdateSelection(15);
    // Removes both contours, the suppressed one on 80-20 and the visible one on 70-10, but leaves
    // the selection live on 20-10. After the restore only 80-20 is suppressed again, because the
    // selection at 15 has passed saddle 20 and not saddle 10.
    f_->DeleteComplement();
    EXPECT_TRUE(Active().empty());
    EXPECT_EQ(WithFlag(kArcRestorable), (EndSet{{80, 20}, {70, 10}}));
    EXPECT_EQ(Selected(), (EndSet{{20, 10}}));
    f_->RestoreDeleted();
    EXPECT_EQ(Active(), (std::set<std::pair<Ends, float>>{{{80, 20}, 50}, {{70, 10}, 40}}));
    EXPECT_EQ(WithFlag(kArcSuppressed), (EndSet{{80, 20}}));
    EXPECT_EQ(Selected(), (EndSet{{20, 10}}));
    ExpectTreeInvariants(*f_);
}

TEST_F(SelectionTest, RestoreWithNothingSavedChangesNothing) {
    Activate({{{70, 10}, 60}});
    f_->RestoreDeleted();  // before any deletion
    EXPECT_EQ(Active(), (std::set<std::pair<Ends, float>>{{{70, 10}, 60}}));
    EXPECT_EQ(f_->selectionArc, -1);
    // Restoring from this must take -1 as no selection, not as an arc index, and the unselected
    // contour at 60 must survive both calls.
    f_->DeleteSelection();  // nothing selected: the saved root is -1
    f_->RestoreDeleted();
    EXPECT_EQ(Active(), (std::set<std::pair<Ends, float>>{{{70, 10}, 60}}));
    EXPECT_EQ(f_->selectionArc, -1);
    EXPECT_EQ(f_->nSelectedArcs, 0);
    ExpectTreeInvariants(*f_);
}

TEST_F(SelectionTest, PickingLimitsTheContourButKeepsTheValuePassed) {
    long arc = Arc({70, 10});
    f_->SelectComponent((int)arc, 1000);
    EXPECT_FLOAT_EQ(f_->superarcs[arc].contourValue, 70 - 0.00001f);
    EXPECT_FLOAT_EQ(f_->selectionStartValue, 1000);
    // The fraction is measured along the root arc, not from the start value of 1000: 10 + 0.5 *
    // (70 - 10) = 40.
    f_->ProportionalUpdateSelection(0.5f);  // halfway up 10..70
    EXPECT_FLOAT_EQ(f_->selectionValue, 40);
}

TEST_F(SelectionTest, ColourAccessorsRecolourOnlyNodesThatSharedTheColour) {
    long arc = Arc({20, 10});
    const Superarc& a = f_->superarcs[arc];
    struct Case {
        short arc, bottom, top, colour;
        short arcAfter, bottomAfter, topAfter;
    } cases[] = {
        {3, 3, 5, 7, 7, 7, 5},
        {3, 5, 3, 0, 0, 5, 0},
        {2, 2, 2, 4, 4, 4, 4},
        {2, 2, 2, 9, 2, 2, 2},  // outside the palette: refused
    };
    // Nodes are matched against the arc's old colour. In the first row the bottom node shares 3
    // and follows to 7, while the top keeps its own 5; comparing with the new colour would leave
    // the bottom at 3. The second row mirrors this and shows that 0 is an ordinary colour.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.colour);
        f_->superarcs[arc].colour = c.arc;
        f_->supernodes[a.bottomID].colour = c.bottom;
        f_->supernodes[a.topID].colour = c.top;
        f_->SetSuperarcColour(arc, c.colour);
        EXPECT_EQ(a.colour, c.arcAfter);
        EXPECT_EQ(f_->supernodes[a.bottomID].colour, c.bottomAfter);
        EXPECT_EQ(f_->supernodes[a.topID].colour, c.topAfter);
        EXPECT_EQ(f_->GetSuperarcColour(arc), c.arcAfter);
    }
    f_->SetSuperarcColour(-1, 1);  // nothing selected: no change, no fault
    EXPECT_EQ(f_->GetSuperarcColour(-1), -1);
    // The upper limit is exclusive: nextSuperarc itself already gives -1.
    EXPECT_EQ(f_->GetSuperarcColour(f_->nextSuperarc), -1);
}

}  // namespace
