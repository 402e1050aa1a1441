// The diagnostic dumps print byte-exact texts: one golden run over a tiny volume whose tree is
// worked out by hand, and the checks that repair or count.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "HeightField.h"
#include "Priority.h"
#include "TestVolumes.h"

namespace {

// PrintVisitFlags waits for a key: give it standard input at end of file, and capture.
std::string CaptureOutput(const std::function<void()>& f) {
    FILE* empty = std::fopen("/dev/null", "r");
    const int savedIn = dup(fileno(stdin));
    dup2(fileno(empty), fileno(stdin));
    std::string text = CaptureStdout(f);
    std::clearerr(stdin);
    dup2(savedIn, fileno(stdin));
    close(savedIn);
    std::fclose(empty);
    return text;
}

// The line 1, 0, 2: maxima at z = 2 and z = 0 above the minimum at z = 1, which has both arcs
// going up. Arc 0 runs from node 0 (z = 2) to node 1 (z = 1), arc 1 from node 2 (z = 0) to
// node 1. Pruning by height removes arc 1 (height 1) at size 1.
TEST(Diagnostics, DumpsOfATinyTreePrintTheirExactTexts) {
    const TestVolume line =
        MakeVolume("line_1_0_2", 1, 1, 3, [](long, long, long z) { return z == 0 ? 1 : 2 * (z - 1); });
    std::unique_ptr<HeightField> field = LoadTestVolume(line);
    ASSERT_NE(field, nullptr);
    ASSERT_EQ(field->nSuperNodes, 3);
    for (long i = 0; i < field->nSuperNodes; i++) {
        field->supernodes[i].xPosn = 0.25f * (float)i;
        field->supernodes[i].yPosn = 0.5f;
    }
    long counter = 1;
    for (long* c : {&field->recursionDepth, &field->maxRecursionDepth, &field->nCellsVisited,
                    &field->nTrianglesGenerated, &field->nCellsIntersected, &field->nSimplicesToDraw})
        *c = counter++;
    field->nNeighbours = 2;
    const long queued[2][3] = {{0, 0, 2}, {0, 0, 0}};
    for (int i = 0; i < 2; i++)
        for (int j = 0; j < 3; j++) field->neighbourQueue[i][j] = queued[i][j];

    const std::string printed = CaptureOutput([&] {
        HeightField& f = *field;
        float* middle = f.height(0, 0, 1);
        for (float* p : {(float*)nullptr, &f.minusInfinity, &f.plusInfinity}) {
            f.PrintPointerIndices(p);
            std::printf("|\n");
        }
        // A sample holding -inf is still a sample.
        *middle = -INFINITY;
        f.PrintPointerIndices(middle);
        *middle = 0;
        std::printf("|\n");
        f.PrintField();
        f.PrintParameters();
        f.CheckNodeCounts();
        // Sweep state is gone after construction: nothing per sample.
        f.PrintSortOrder();
        f.PrintJoinComponents();
        f.PrintJoinTree();
        f.PrintSplitTree();
        f.collapsePriority = kPriorityHeight;
        f.CollapseLeafPruning(1, f.nVertices);
        f.PrintContourTree();
        f.PrintCollapseRecord();
        f.CheckNodeCounts();
        f.PrintNeighbourQueue();
        // Sweep state as it stands during construction, put back by hand.
        float* z0 = f.height(0, 0, 0);
        float* z2 = f.height(0, 0, 2);
        uint32_t sorted[3] = {f.RefOf(middle), f.RefOf(z0), f.RefOf(z2)};
        uint32_t leaves[2] = {f.RefOf(z2), f.RefOf(z0)};
        f.heightSort = sorted;
        f.leafQueue = leaves;
        f.leafQSize = 2;
        f.PrintSortOrder();
        f.PrintLeafQueue();
        f.heightSort = nullptr;
        f.leafQueue = nullptr;
        // The join tree: both maxima down to the saddle, the saddle to -inf; record 0 is none.
        Component arcs[4];
        arcs[1].hiEnd = f.RefOf(z0), arcs[1].loEnd = f.RefOf(middle);
        arcs[2].hiEnd = f.RefOf(middle), arcs[2].loEnd = kBelowVolume;
        arcs[3].hiEnd = f.RefOf(z2), arcs[3].loEnd = f.RefOf(middle);
        f.componentRecords = arcs;
        f.joinComponent.Construct(1, 1, 3);
        for (int i = 0; i < 3; i++) *f.joinComponent(0, 0, i) = (ComponentIndex)(i + 1);
        f.PrintJoinTree();
        f.joinComponent.Construct(0, 0, 0);
        f.componentRecords = nullptr;
        std::printf("|\n");
    });
    const std::string expected =
        "NULL|\n"
        "minus infinity|\n"
        "plus infinity|\n"
        "( 0,  0,  1):   -inf|\n"
        "Dimensions: 1 x 1 x 3 = 3 vertices.\n"
        "Min & Max Height: 0.000000, 2.000000\n"
        "Height Array is 1 x 1 x 3, with rowsize 3, slicesize 3 and nElements 3\n"
        " 1.00000  0.00000  2.00000 \n"
        "\n"
        "Recursion Depth: 1\n"
        "Max. Recursion Depth: 2\n"
        "nCellsVisited: 3\n"
        "nTrianglesGenerated: 4\n"
        "nCellsIntersected: 5\n"
        "nSimplicesToDraw: 6\n"
        "Node count:       3.  Expected:       3\n"
        "nSuperNodes: 3, nSuperArcs: 2, nextSuperarc: 2\n"
        "Supernodes:\n"
        "Vertex  0: ( 0,  0,  2):   2.00, Value:    2.00\n"
        "Up: -1, Down:  0, Updegree:  0, Downdegree:  1, Position: ( 0.00, 0.50)\n"
        "Vertex  1: ( 0,  0,  1):   0.00, Value:    0.00\n"
        "Up:  0, Down: -1, Updegree:  1, Downdegree:  0, Position: ( 0.25, 0.50)\n"
        "Vertex  2: ( 0,  0,  0):   1.00, Value:    1.00\n"
        "Up: -1, Down: -1, Updegree:  0, Downdegree:  0, Position: ( 0.50, 0.50)\n"
        "Superarcs:\n"
        "  0:   bottom:   1, top   :   0, ptrs: up:   0,   0, down:   0,   0\n"
        "ssTop:  1.00000, ssOn:  0.00000, ssBot:  2.00000\n"
        "  1: I bottom:   1, top   :   2, ptrs: up:   0,   0, down:   1,   1\n"
        "ssTop:  2.00000, ssOn:  0.00000, ssBot:  1.00000\n"
        "Collapse Record\n"
        "  0   1 \n"
        "Node count:       2.  Expected:       3\n"
        "nNeighbours: 2\n"
        "( 0,  0,  2):  2.00000\n"
        "( 0,  0,  0):  1.00000\n"
        "( 0,  0,  1):  0.00000\n"
        "( 0,  0,  0):  1.00000\n"
        "( 0,  0,  2):  2.00000\n"
        "leafQSize: 2\n"
        "( 0,  0,  2):  2.00000\n"
        "( 0,  0,  0):  1.00000\n"
        "hiEnd: ( 0,  0,  0):   1.00, loEnd: ( 0,  0,  1):   0.00, "
        "hiEnd: ( 0,  0,  1):   0.00, loEnd: minus infinity, "
        "hiEnd: ( 0,  0,  2):   2.00, loEnd: ( 0,  0,  1):   0.00, |\n";
    EXPECT_EQ(printed, expected);
}

TEST(Diagnostics, CollapseRecordBreaksAfterEveryFourthAndThirtySecondEntry) {
    std::unique_ptr<HeightField> field =
        LoadTestVolume(MakeVolume("pair", 1, 1, 2, [](long, long, long z) { return z; }));
    ASSERT_NE(field, nullptr);
    std::vector<long> record(33);
    for (long i = 0; i < 33; i++) record[i] = i;
    long* own = field->collapseRecord;
    const long ownSize = field->fullTreeSize;
    field->collapseRecord = record.data();
    field->fullTreeSize = 33;
    const std::string printed = CaptureOutput([&] { field->PrintCollapseRecord(); });
    field->collapseRecord = own;
    field->fullTreeSize = ownSize;
    EXPECT_EQ(printed,
              "Collapse Record\n"
              "  0   1   2   3    4   5   6   7    8   9  10  11   12  13  14  15  "
              " 16  17  18  19   20  21  22  23   24  25  26  27   28  29  30  31 \n"
              " 32 \n");
}

TEST(Diagnostics, VisitFlagsArePrintedByBitAndStrayCellFlagsCleared) {
    // A 2 x 2 x 2 ramp has one cell, at (0, 0, 0); the flag at (1, 1, 1) is no cell's.
    std::unique_ptr<HeightField> field =
        LoadTestVolume(MakeVolume("ramp", 2, 2, 2, [](long x, long y, long z) { return 4 * x + 2 * y + z; }));
    ASSERT_NE(field, nullptr);
    *field->visitFlags(0, 0, 0) = 0x1A;
    *field->visitFlags(1, 1, 1) = 5;
    const std::string flags = CaptureOutput([&] { field->PrintVisitFlags(); });
    EXPECT_EQ(flags, "168020 00000 \n00000 00000 \n\n00000 00000 \n00000 00401 \n\n");
    const std::string checked = CaptureOutput([&] { field->CheckVisitFlags(); });
    EXPECT_EQ(checked, "Bad flags at (0, 0, 0): 1A\n");
    EXPECT_EQ(*field->visitFlags(0, 0, 0), 0u);
    EXPECT_EQ(*field->visitFlags(1, 1, 1), 5u);
}

}  // namespace
