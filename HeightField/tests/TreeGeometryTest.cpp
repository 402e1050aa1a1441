// Picking in the tree drawing, sideways node moves and the points of the simplification curve, on
// a hand-made tree whose drawing is worked out by hand: two maxima of value 8 (A at offset 0, B at
// offset 2) meet at the saddle S of value 2 above the minimum M of value 0. Values span 0..8, so
// the height fractions of the nodes are exact in binary: A and B at 1, S at 0.25, M at 0.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "HeightField.h"
#include "TestVolumes.h"
#include "TreeInvariants.h"

namespace {

TestVolume TwinMaxima() {
    return MakeVolume("twin_maxima", 1, 2, 3, [](long, long y, long z) {
        static const int values[2][3] = {{8, 2, 8}, {0, 1, 3}};
        return values[y][z];
    });
}

class TreeGeometryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        f_ = LoadTestVolume(TwinMaxima());
        ASSERT_NE(f_, nullptr);
        ASSERT_EQ(f_->nValidArcs, 3);
        ASSERT_EQ(f_->nValidNodes, 4);
        A = NodeAt(0), B = NodeAt(2), S = NodeAt(1), M = NodeAt(3);
        AS = ArcBetween(A, S), BS = ArcBetween(B, S), SM = ArcBetween(S, M);
        Place(0.25f, 0.75f, 0.5f, 0.5f);
    }
    long NodeAt(long offset) const {
        for (long i = 0; i < f_->nValidNodes; i++)
            if (f_->SampleOffset(f_->supernodes[f_->validNodes[i]].value) == offset) return f_->validNodes[i];
        ADD_FAILURE() << "no node at offset " << offset;
        return -2;
    }
    long ArcBetween(long top, long bottom) const {
        for (long i = 0; i < f_->nValidArcs; i++) {
            const Superarc& a = f_->superarcs[f_->validArcs[i]];
            if (a.topID == top && a.bottomID == bottom) return f_->validArcs[i];
        }
        ADD_FAILURE() << "no arc " << top << "-" << bottom;
        return -2;
    }
    void Place(float a, float b, float s, float m) {
        f_->supernodes[A].xPosn = a;
        f_->supernodes[B].xPosn = b;
        f_->supernodes[S].xPosn = s;
        f_->supernodes[M].xPosn = m;
    }
    // Which of two entries comes first in a set array.
    static long FirstOf(const int32_t* array, long n, long p, long q) {
        for (long i = 0; i < n; i++)
            if (array[i] == p || array[i] == q) return array[i];
        return -2;
    }
    std::unique_ptr<HeightField> f_;
    long A = -2, B = -2, S = -2, M = -2, AS = -2, BS = -2, SM = -2;
};

TEST_F(TreeGeometryTest, PickNodeAndPickArc) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Positions: A, B, S, M; nan keeps the default layout (0.25, 0.75, 0.5, 0.5).
    struct Case {
        const char* name;
        float a, b, s, m;
        float x, y;
        const char* expectNode;  // "A", "B", "S", "M", "-" for none, "first A B" for the tie
        const char* expectArc;   // "AS", "BS", "SM", "-", "first AS BS"
    } cases[] = {
        {"exactly on A", nan, 0, 0, 0, 0.25f, 1.0f, "A", "-"},
        {"exactly on S: only arcs with S at the bottom", nan, 0, 0, 0, 0.5f, 0.25f, "S", "first AS BS"},
        {"exactly on M: the arc above it", nan, 0, 0, 0, 0.5f, 0.0f, "M", "SM"},
        {"0.03 right of A (0.0009 < 0.001)", nan, 0, 0, 0, 0.28f, 1.0f, "A", "-"},
        {"0.04 right of A (0.0016)", nan, 0, 0, 0, 0.29f, 1.0f, "-", "-"},
        {"0.04 left of S", nan, 0, 0, 0, 0.46f, 0.25f, "-", "-"},
        // Half way up AS (value 5) the arc is at x = 0.375.
        {"on AS half way", nan, 0, 0, 0, 0.375f, 0.625f, "-", "AS"},
        {"0.019 beside AS", nan, 0, 0, 0, 0.394f, 0.625f, "-", "AS"},
        {"0.0201 beside AS", nan, 0, 0, 0, 0.3951f, 0.625f, "-", "-"},
        {"0.0201 left of SM", nan, 0, 0, 0, 0.4799f, 0.125f, "-", "-"},
        {"nearer BS than AS", nan, 0, 0, 0, 0.62f, 0.625f, "-", "BS"},
        {"0.01 below M: no arc below the range", nan, 0, 0, 0, 0.5f, -0.01f, "M", "-"},
        // A and B 1/64 either side of the point: equal distances, exact in binary.
        {"tie of two nodes", 0.484375f, 0.515625f, 0.5f, 0.5f, 0.5f, 1.0f, "first A B", "-"},
        // A, B and S on one vertical line: AS and BS coincide.
        {"tie of two arcs", 0.5f, 0.5f, 0.5f, 0.5f, 0.51f, 0.625f, "-", "first AS BS"},
    };
    const long firstNode = FirstOf(f_->validNodes, f_->nValidNodes, A, B);
    const long firstArc = FirstOf(f_->validArcs, f_->nValidArcs, AS, BS);
    auto node = [&](const std::string& n) {
        return n == "A" ? A : n == "B" ? B : n == "S" ? S : n == "M" ? M : n == "-" ? -1 : firstNode;
    };
    auto arc = [&](const std::string& n) {
        return n == "AS" ? AS : n == "BS" ? BS : n == "SM" ? SM : n == "-" ? -1 : firstArc;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::isnan(c.a))
            Place(0.25f, 0.75f, 0.5f, 0.5f);
        else
            Place(c.a, c.b, c.s, c.m);
        EXPECT_EQ(f_->PickNode(c.x, c.y), node(c.expectNode));
        EXPECT_EQ(f_->PickArc(c.x, c.y), arc(c.expectArc));
    }
}

TEST_F(TreeGeometryTest, PickArcIgnoresAZeroHeightArc) {
    // Raise the lower leaf M to the saddle's value: SM becomes a horizontal segment from S (0.5)
    // to M (0.1) at value 2, which the drawing shows but picking must pass over.
    Place(0.25f, 0.75f, 0.5f, 0.1f);
    *f_->supernodes[M].value = 2.0f;
    EXPECT_EQ(f_->PickArc(0.3f, 0.25f), -1);
    EXPECT_EQ(f_->PickArc(0.1f, 0.25f), -1);
    *f_->supernodes[M].value = 0.0f;
}

TEST_F(TreeGeometryTest, UpdateNodeXPosnKeepsNodesInsideTheDrawing) {
    const struct {
        float x, stored;
    } cases[] = {{1.5f, 0.99f},
                 {-3.0f, 0.01f},
                 {0.5f, 0.5f},
                 {0.01f, 0.01f},
                 {0.99f, 0.99f},
                 {0.995f, 0.99f},
                 {std::numeric_limits<float>::quiet_NaN(), 0.01f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        f_->UpdateNodeXPosn(S, c.x);
        EXPECT_EQ(f_->supernodes[S].xPosn, c.stored);
        EXPECT_EQ(f_->supernodes[A].xPosn, 0.25f);  // no other node moves
    }
    // Numbers that name no node change nothing.
    f_->UpdateNodeXPosn(-1, 0.3f);
    f_->UpdateNodeXPosn(f_->nSuperNodes, 0.3f);
    for (long n : {A, B, M}) EXPECT_NE(f_->supernodes[n].xPosn, 0.3f);
    EXPECT_TRUE(ExpectTreeInvariants(*f_));
}

TEST_F(TreeGeometryTest, ArcXAtHeightFollowsTheSegment) {
    EXPECT_FLOAT_EQ(f_->ArcXAtHeight(AS, 2.0f), 0.5f);   // bottom end: centred on the bottom node
    EXPECT_FLOAT_EQ(f_->ArcXAtHeight(AS, 8.0f), 0.25f);  // top end
    EXPECT_FLOAT_EQ(f_->ArcXAtHeight(BS, 3.5f), 0.5625f);
}

// The curve on a volume with a real pruning record: x runs 0, 1/120, ..., 1; the first point uses
// collapseBound[1] and the curve begins and ends where the marker sits at one arc and at the full
// tree; the last point asks for the bound one past the record's end and gets the full tree's 1.
TEST(LogCollapseCurve, SamplePointsAndBothEnds) {
    std::unique_ptr<HeightField> f = LoadTestVolume(RandomVolume("curve_noise", 6, 6, 6, 0, 7));
    ASSERT_NE(f, nullptr);
    f->ResetCollapsePriority(2);
    ASSERT_GT(f->fullTreeSize, 20);
    const float lnVertices = std::log((float)f->nVertices);
    float x = -1, y = -1;
    for (int i = 0; i < HeightField::kLogCollapseSamples; i++) {
        f->LogCollapseCurvePoint(i, &x, &y);
        EXPECT_FLOAT_EQ(x, i / 120.0f) << i;
        EXPECT_GE(y, 0.0f) << i;
        EXPECT_TRUE(std::isfinite(y)) << i;
    }
    f->LogCollapseCurvePoint(0, &x, &y);
    EXPECT_FLOAT_EQ(y, std::log((float)f->collapseBound[1]) / lnVertices);

    f->UpdateToFixedSize(1);
    ASSERT_EQ(f->nValidArcs, 1);
    EXPECT_FLOAT_EQ(x, f->logTreeSize);
    EXPECT_FLOAT_EQ(y, f->logPriorityBound);

    f->UpdateToFixedSize(f->fullTreeSize);
    f->LogCollapseCurvePoint(120, &x, &y);
    EXPECT_EQ(x, 1.0f);
    EXPECT_EQ(y, 0.0f);
    EXPECT_FLOAT_EQ(x, f->logTreeSize);
    EXPECT_FLOAT_EQ(y, f->logPriorityBound);
    EXPECT_TRUE(ExpectTreeInvariants(*f));
}

// Before any pruning run the record is all zero: the curve lies on the bottom line instead of at
// minus infinity.
TEST(LogCollapseCurve, EmptyRecordStaysOnTheBottomLine) {
    std::unique_ptr<HeightField> f = LoadTestVolume(TwinMaxima());
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < HeightField::kLogCollapseSamples; i += 30) {
        float x = -1, y = -1;
        f->LogCollapseCurvePoint(i, &x, &y);
        EXPECT_EQ(y, 0.0f) << i;
    }
}

}  // namespace
