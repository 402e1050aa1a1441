#include <gtest/gtest.h>

#include "Array3D.h"

TEST(Array3D, PlacesElementsXSlowestZFastestAndInvertsTheAddress) {
    Array3D<float> grid;
    ASSERT_TRUE(grid.Construct(2, 3, 4));
    EXPECT_EQ(grid(1, 2, 3) - grid.block, 23);
    long x = -1, y = -1, z = -1;
    grid.ComputeIndex(grid(1, 2, 3), x, y, z);
    EXPECT_EQ(x, 1);
    EXPECT_EQ(y, 2);
    EXPECT_EQ(z, 3);
}
