// The grid's layout, its refusals and its never-failing accessors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "Array3D.h"
#include "TestVolumes.h"

namespace {

// Checks how a three-dimensional grid maps coordinates to one contiguous block, and what it does
// when a shape, an access or a pointer is unacceptable. The tests call Construct, often repeatedly
// on one grid, then compare element addresses with the public block pointer. Where a message is
// expected, the call runs inside CaptureStdout and its result is carried out through a captured
// variable.
TEST(Array3D, PlacesElementsXSlowestZFastestAndInvertsTheAddress) {
    Array3D<float> grid;
    ASSERT_TRUE(grid.Construct(2, 3, 4));
    // With 12 elements per slice and 4 per row, the last element sits at 1 * 12 + 2 * 4 + 3 = 23.
    EXPECT_EQ(grid(1, 2, 3) - grid.block, 23);
    EXPECT_EQ(grid.RowSize(), 4);
    EXPECT_EQ(grid.SliceSize(), 12);
    for (long i = 0; i < grid.NElements(); i++) {
        long x = -1, y = -1, z = -1;
        grid.ComputeIndex(grid.block + i, x, y, z);
        EXPECT_EQ(grid(x, y, z), grid.block + i);
        EXPECT_EQ(*grid(x, y, z), 0.0f);  // zero-filled
    }
}

TEST(Array3D, RefusedShapesLeaveTheGridAsItWas) {
    struct Case {
        long x, y, z;
        std::string message;
    } cases[] = {
        {-1, 2, 2, "Array size -1 x 2 x 2 is illegal\n"},
        {10000, 10000, 2,
         "Requested array size 10000 x 10000 x 2 has 200000000 elements: more than the 100000000 "
         "elements allowed.\n"},
        {1L << 40, 1L << 40, 1L << 40,
         "Array size 1099511627776 x 1099511627776 x 1099511627776 caused computation of size to "
         "rollover.\n"},
    };
    // The third shape would need 2^120 elements. In 64-bit arithmetic that product wraps to 0,
    // which a check on the final product alone could not tell from an empty grid.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Array3D<long> grid;
        ASSERT_TRUE(grid.Construct(2, 2, 2));
        long* block = grid.block;
        bool taken = true;
        EXPECT_EQ(CaptureStdout([&] { taken = grid.Construct(c.x, c.y, c.z); }), c.message);
        EXPECT_FALSE(taken);
        EXPECT_EQ(grid.block, block);
        EXPECT_EQ(grid.NElements(), 8);
    }
    Array3D<char> large;
    EXPECT_TRUE(large.Construct(10000, 10000, 1));  // exactly at the limit
}

TEST(Array3D, EmptyingFreesStorageAndLaterAccessHandsOutTheSpare) {
    Array3D<float> grid;
    ASSERT_TRUE(grid.Construct(3, 3, 3));
    // An all-zero shape is accepted, unlike a negative one, and is the way to empty a grid.
    ASSERT_TRUE(grid.Construct(0, 0, 0));
    EXPECT_EQ(grid.block, nullptr);
    EXPECT_EQ(grid.NElements(), 0);
    float* p = nullptr;
    EXPECT_EQ(CaptureStdout([&] { p = grid(1, 1, 1); }),
              "Attempt to access element of uninitialized array.\n");
    EXPECT_EQ(p, &grid.dummy);
}

TEST(Array3D, AdoptsCallerStorageWithoutZeroingIt) {
    Array3D<float> grid;
    float* storage = static_cast<float*>(std::malloc(8 * sizeof(float)));
    for (int i = 0; i < 8; i++) storage[i] = (float)i + 0.5f;
    // From here the grid owns the malloc block, so the test must not free it. Element (1,1,1) is
    // at offset 4 + 2 + 1 = 7, hence 7.5.
    ASSERT_TRUE(grid.Construct(2, 2, 2, storage));
    EXPECT_EQ(*grid(1, 1, 1), 7.5f);
    ASSERT_TRUE(grid.Construct(1, 1, 1));  // frees the adopted block (leak checkers would tell)
    EXPECT_EQ(*grid(0, 0, 0), 0.0f);
}

TEST(Array3D, OutOfRangeAccessAndForeignPointersPrintAndStaySafe) {
    Array3D<float> grid;
    ASSERT_TRUE(grid.Construct(2, 3, 4));
    float* p = nullptr;
    EXPECT_EQ(CaptureStdout([&] { p = grid(2, 0, 0); }),
              "Array reference (2,0,0) out of valid bounds: (0-1, 0-2, 0-3)\n");
    // A grid that has storage answers a bad index with its first element; the spare is what an
    // empty grid hands out.
    EXPECT_EQ(p, grid.block);
    long x = 7, y = 8, z = 9;
    // The pointer is one past the last of the 24 elements, the nearest address that must be
    // refused. The presets 7, 8 and 9 show that a refusal leaves the outputs unwritten.
    std::string out = CaptureStdout([&] { grid.ComputeIndex(grid.block + 24, x, y, z); });
    char expected[160];
    std::snprintf(expected, sizeof expected,
                  "Attempt to compute index of pointer (%lX) outside valid bounds (%lX-%lX)\n",
                  (unsigned long)(grid.block + 24), (unsigned long)grid.block,
                  (unsigned long)(grid.block + 23));
    EXPECT_EQ(out, expected);
    EXPECT_EQ(x, 7);
    EXPECT_EQ(y, 8);
    EXPECT_EQ(z, 9);
}

}  // namespace
