// The tree checker itself: every kind of corruption it promises to catch is caught.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>

#include "HeightField.h"
#include "TestVolumes.h"
#include "TreeInvariants.h"

namespace {

// Each row loads a new volume, checks that its tree passes ExpectTreeInvariants, applies one
// corruption and then requires both checkers to object: ExpectTreeInvariants by returning false
// and recording failures, Validate by throwing TreeInvariantError. The check before the corruption
// shows that a later complaint comes from the row's change and not from the loaded tree.
TEST(TreeInvariants, CatchesEachKindOfCorruption) {
    struct Case {
        const char* name;
        std::function<void(HeightField&)> corrupt;
    } cases[] = {
        {"flag without membership", [](HeightField& f) { f.superarcs[0].SetFlag(kArcActive); }},
        {"back-index off", [](HeightField& f) { f.superarcs[1].validID = 0; }},
        {"node back-index off", [](HeightField& f) { f.supernodes[2].validID = 0; }},
        {"list link broken", [](HeightField& f) { f.superarcs[0].nextUp = 0; }},
        {"degree off", [](HeightField& f) { f.supernodes[1].upDegree = 1; }},
        {"arc end renamed", [](HeightField& f) { f.superarcs[2].bottomID = 2; }},
        {"arc upside down", [](HeightField& f) { std::swap(f.supernodes[0].value, f.supernodes[1].value); }},
        {"counts do not add up", [](HeightField& f) { f.superarcs[1].nodesOn++; }},
        {"sums do not add up", [](HeightField& f) { f.superarcs[2].ssTop += 1.0; }},
        {"active and restorable",
         [](HeightField& f) {
             f.AddToActive(0, 1.0f);
             f.superarcs[0].SetFlag(kArcRestorable);
         }},
        {"node left without removing its arcs", [](HeightField& f) { f.RemoveFromValidNodes(2); }},
        {"arc left without unlinking", [](HeightField& f) { f.RemoveFromValid(1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<HeightField> f = LoadTestVolume(TwoMaximaOneSaddle());
        ASSERT_NE(f, nullptr);
        ASSERT_TRUE(ExpectTreeInvariants(*f));
        c.corrupt(*f);
        // The checker's own failures are intercepted and counted instead of failing this test.
        ::testing::TestPartResultArray reported;
        // The result is declared outside the block because the interceptor has to be destroyed
        // before the expectations below run; while it is alive, their failures would land in the
        // array instead of failing this test.
        bool held = true;
        {
            ::testing::ScopedFakeTestPartResultReporter intercept(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &reported);
            held = ExpectTreeInvariants(*f);
        }
        EXPECT_FALSE(held);
        // The return value and the recorded failures are tested separately, so a checker that
        // returns false without reporting what it found fails here.
        EXPECT_GT(reported.size(), 0);
        EXPECT_THROW(f->Validate(), TreeInvariantError);
    }
}

}  // namespace
