/*
 * Reports a broken tree, or two trees that differ, as GoogleTest failures, so that a test can
 * check after each change and carry on.
 */
#include "TreeInvariants.h"

#include <gtest/gtest.h>

#include "HeightField.h"

bool ExpectTreeInvariants(const HeightField& field) {
    try {
        field.Validate();
    } catch (const TreeInvariantError& broken) {
        ADD_FAILURE() << broken.what();
        return false;
    }
    return true;
}

// The same tree, record for record: node samples by offset, arcs by their ends' offsets, and
// the counts simplification starts from.
void ExpectSameTree(const HeightField& a, const HeightField& b) {
    // A fatal assertion returns from this function, so the loops below, bounded by a's counts, run
    // only when b has as many nodes and arcs.
    ASSERT_EQ(a.nSuperNodes, b.nSuperNodes);
    ASSERT_EQ(a.nextSuperarc, b.nextSuperarc);
    EXPECT_EQ(a.nValidArcs, b.nValidArcs);
    EXPECT_EQ(a.nValidNodes, b.nValidNodes);
    EXPECT_EQ(a.fullTreeSize, b.fullTreeSize);
    EXPECT_EQ(a.minHeight, b.minHeight);
    EXPECT_EQ(a.maxHeight, b.maxHeight);
    // Each field turns its own node value into an offset, which makes samples held by two separate
    // fields comparable.
    for (long n = 0; n < a.nSuperNodes; n++)
        EXPECT_EQ(a.SampleOffset(a.supernodes[n].value), b.SampleOffset(b.supernodes[n].value))
            << "node " << n;
    for (long i = 0; i < a.nextSuperarc; i++) {
        const Superarc &x = a.superarcs[i], &y = b.superarcs[i];
        EXPECT_EQ(x.topID, y.topID) << "arc " << i;
        EXPECT_EQ(x.bottomID, y.bottomID) << "arc " << i;
        EXPECT_EQ(x.nodesOn, y.nodesOn) << "arc " << i;
        EXPECT_EQ(x.CheckFlag(kArcValid), y.CheckFlag(kArcValid)) << "arc " << i;
    }
}
