// What only construction uses is gone once the tree is built: every per-sample grid of the
// sweeps and the merge, the component store, the path jumps and the queues, and the height
// order, whichever way the construction ran.
#include <gtest/gtest.h>

#include "ConstructionScratch.h"
#include "HeightField.h"
#include "TestVolumes.h"

namespace {

template <typename T>
void ExpectEmptyGrid(const Array3D<T>& grid, const char* name) {
    // A null block and a zero count are both required, so a grid that freed its storage but kept
    // its old size still fails.
    EXPECT_EQ(grid.block, nullptr) << name;
    EXPECT_EQ(grid.nElements, 0) << name;
}

void ExpectReleased(const ConstructionScratch& scratch) {
    ExpectEmptyGrid(scratch.joinComponent, "joinComponent");
    ExpectEmptyGrid(scratch.splitComponent, "splitComponent");
    ExpectEmptyGrid(scratch.supernodeIndex, "supernodeIndex");
    ExpectEmptyGrid(scratch.joinArcs, "joinArcs");
    ExpectEmptyGrid(scratch.splitArcs, "splitArcs");
    EXPECT_EQ(scratch.joinJumps, nullptr);
    EXPECT_EQ(scratch.splitJumps, nullptr);
    EXPECT_EQ(scratch.pathJumpBytes, 0u);
    EXPECT_EQ(scratch.leafQueue, nullptr);
    EXPECT_EQ(scratch.collapseQueue, nullptr);
    EXPECT_EQ(scratch.nodeCollapsed, nullptr);
    EXPECT_EQ(scratch.componentStore, nullptr);
    EXPECT_EQ(scratch.componentRecords, nullptr);
    EXPECT_EQ(scratch.componentLinks, nullptr);
}

TEST(ConstructionScratch, NothingOfItOutlivesConstruction) {
    // ways[0] keeps the options as they are constructed; each later entry changes just the fields
    // assigned to it below.
    struct Way {
        const char* name;
        Options options;
    } ways[4];
    ways[0].name = "defaults";
    ways[1].name = "no epsilon collapse";
    ways[1].options.collapseEpsilonEdgesOnConstruction = false;
    ways[2].name = "sweeps on two threads, neighbours noted";
    ways[2].options.constructionThreads = 4;
    ways[3].name = "sweeps in blocks";
    ways[3].options.constructionThreads = 4;
    // The sweeps are asked for 2 x 2 x 1 blocks with the same constructionThreads as the way
    // before, so the block counts alone set the two apart.
    ways[3].options.sweepBlocks[0] = ways[3].options.sweepBlocks[1] = 2;
    ways[3].options.sweepBlocks[2] = 1;
    for (const Way& way : ways)
        for (const TestVolume& volume : SmallVolumes()) {
            SCOPED_TRACE(std::string(way.name) + ", " + volume.name);
            const std::unique_ptr<HeightField> field = BuildTestVolume(volume, way.options);
            ASSERT_NE(field, nullptr);
            // A field without a tree would pass the release checks trivially, so the build must
            // first have produced supernodes.
            ASSERT_GT(field->nSuperNodes, 0);
            // The field is checked as a ConstructionScratch. The height order is not among the
            // members ExpectReleased covers, so it is tested separately below.
            ExpectReleased(*field);
            EXPECT_EQ(field->heightSort, nullptr);
        }
}

}  // namespace
