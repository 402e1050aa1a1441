// The five arc and node sets: mark, array and back-index move together, and misuse prints its
// line and changes nothing.
#include <gtest/gtest.h>

#include <functional>

#include "HeightField.h"
#include "TestVolumes.h"
#include "TreeInvariants.h"

namespace {

// Puts a small tree through the add, remove and clear calls of HeightField's index sets, then
// inspects the public counts, arrays and flags. ThreeArcTree supplies a new tree for each test and
// each table case, since the calls alter it in place. Arc 0 runs from the maximum 9 to the saddle,
// arc 1 from the maximum 8 to the saddle, and arc 2 from the saddle to the minimum. A table covers
// calls made in the wrong state; the other two tests follow legal sequences and their side
// effects.
std::unique_ptr<HeightField> ThreeArcTree() { return LoadTestVolume(TwoMaximaOneSaddle()); }

TEST(ArcSets, MisusePrintsItsErrorAndChangesNothing) {
    struct Case {
        const char* name;
        std::function<void(HeightField&)> setup;
        std::function<void(HeightField&)> misuse;
        const char* message;
        // False for the two cases whose setup takes arc 2 or node 3 out of its valid set, because
        // the tree is then incomplete before the misuse even runs.
        bool treeIntact;  // the misuse leaves a whole tree to check
    } cases[] = {
        {"valid twice", [](HeightField&) {}, [](HeightField& f) { f.AddToValid(1); },
         "Error: attempt to make arc 1 valid when it is already valid.\n", true},
        {"invalid twice", [](HeightField& f) { f.RemoveFromValid(2); },
         [](HeightField& f) { f.RemoveFromValid(2); },
         "Error: attempt to make arc 2 invalid when it is not already valid.\n", false},
        {"node valid twice", [](HeightField&) {}, [](HeightField& f) { f.AddToValidNodes(3); },
         "Error: attempt to make node 3 valid when it is already valid.\n", true},
        {"node invalid twice", [](HeightField& f) { f.RemoveFromValidNodes(3); },
         [](HeightField& f) { f.RemoveFromValidNodes(3); },
         "Error: attempt to make node 3 invalid when it is already invalid.\n", false},
        {"active twice", [](HeightField& f) { f.AddToActive(0, 4.0f); },
         [](HeightField& f) { f.AddToActive(0, 6.0f); },
         "Error: attempt to activate arc 0 that is already active.\n", true},
        {"inactive twice", [](HeightField&) {}, [](HeightField& f) { f.RemoveFromActive(1); },
         "Error: attempt to deactivate arc 1 that is not already active.\n", true},
        {"selected twice", [](HeightField& f) { f.AddToSelected(2); },
         [](HeightField& f) { f.AddToSelected(2); },
         "Error: attempt to add arc 2 to selection when it is already selected.\n", true},
        {"restorable twice", [](HeightField& f) { f.AddToRestorable(1); },
         [](HeightField& f) { f.AddToRestorable(1); },
         "Error: attempt to make arc 1 restorable when it is already restorable.\n", true},
        {"not restorable", [](HeightField&) {}, [](HeightField& f) { f.RemoveFromRestorable(0); },
         "Error: attempt to remove arc 0 from restorable[] when it is not already restorable.\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<HeightField> f = ThreeArcTree();
        ASSERT_NE(f, nullptr);
        c.setup(*f);
        // The snapshot comes after setup, so only what the misuse itself changes can make the
        // comparison fail.
        long counts[5] = {f->nValidArcs, f->nActiveArcs, f->nSelectedArcs, f->nRestorableArcs,
                          f->nValidNodes};
        // Matters for "active twice": arc 0 is active at 4.0 and the refused second call passes
        // 6.0, so 4.0 must survive.
        float value = f->superarcs[0].contourValue;
        EXPECT_EQ(CaptureStdout([&] { c.misuse(*f); }), c.message);
        long after[5] = {f->nValidArcs, f->nActiveArcs, f->nSelectedArcs, f->nRestorableArcs, f->nValidNodes};
        for (int i = 0; i < 5; i++) EXPECT_EQ(after[i], counts[i]) << "set " << i;
        EXPECT_EQ(f->superarcs[0].contourValue, value);
        if (c.treeIntact) {
            EXPECT_TRUE(ExpectTreeInvariants(*f));
        }
    }
}

TEST(ArcSets, RemovalMovesTheLastEntryIntoTheFreedSlot) {
    std::unique_ptr<HeightField> f = ThreeArcTree();
    ASSERT_NE(f, nullptr);
    f->AddToActive(0, 1.0f);
    f->AddToActive(1, 2.0f);
    f->AddToActive(2, 3.0f);
    // The active array goes from 0 1 2 to 2 1: arc 2 fills slot 0 and its activeID drops from 2 to
    // 0. Removal therefore does not keep the order of the array.
    f->RemoveFromActive(0);
    ASSERT_EQ(f->nActiveArcs, 2);
    EXPECT_EQ(f->activeArcs[0], 2);
    EXPECT_EQ(f->activeArcs[1], 1);
    EXPECT_EQ(f->superarcs[2].activeID, 0);
    EXPECT_EQ(f->superarcs[0].activeID, -1);
    EXPECT_FALSE(f->superarcs[0].CheckFlag(kArcActive));
    EXPECT_TRUE(ExpectTreeInvariants(*f));

    f->ClearActive();
    EXPECT_EQ(f->nActiveArcs, 0);
    const float values[3] = {1.0f, 2.0f, 3.0f};
    // Arc 0 left by a single removal, arcs 1 and 2 by the clear; either way the contour value
    // outlives the active mark.
    for (long arc = 0; arc < 3; arc++) {
        EXPECT_EQ(f->superarcs[arc].activeID, -1);
        EXPECT_FALSE(f->superarcs[arc].CheckFlag(kArcActive));
        EXPECT_EQ(f->superarcs[arc].contourValue, values[arc]);
    }
    EXPECT_TRUE(ExpectTreeInvariants(*f));
}

TEST(ArcSets, LeavingTheValidSetLeavesTheActiveAndRestorableSets) {
    std::unique_ptr<HeightField> f = ThreeArcTree();
    ASSERT_NE(f, nullptr);
    f->AddToActive(0, 5.0f);
    f->AddToRestorable(1);
    f->AddToSelected(1);
    f->selectionArc = 1;
    // Arc 0 is active and arc 1 is restorable, so these two removals exercise one dependent set
    // each. Both sets must end up empty without a direct call to remove from them.
    f->RemoveFromValid(0);
    f->RemoveFromValid(1);
    EXPECT_EQ(f->nActiveArcs, 0);
    EXPECT_EQ(f->nRestorableArcs, 0);
    EXPECT_EQ(f->nValidArcs, 1);
    EXPECT_EQ(f->validArcs[0], 2);
    EXPECT_EQ(f->superarcs[2].validID, 0);
    for (long arc : {0L, 1L}) {
        EXPECT_EQ(f->superarcs[arc].flags & (kArcValid | kArcActive | kArcRestorable), 0);
        EXPECT_EQ(f->superarcs[arc].activeID, -1);
        EXPECT_EQ(f->superarcs[arc].validID, -1);
    }
    // A selected arc stays selected until the selection is cleared; its root is kept.
    EXPECT_EQ(f->nSelectedArcs, 1);
    f->ClearSelection();
    EXPECT_EQ(f->nSelectedArcs, 0);
    EXPECT_FALSE(f->superarcs[1].CheckFlag(kArcSelected));
    EXPECT_EQ(f->selectionArc, 1);
}

}  // namespace
