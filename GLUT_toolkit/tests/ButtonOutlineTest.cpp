// The rounded outline that accepts presses on a text button.
#include <gtest/gtest.h>

#include "GLUTTextButton.h"

namespace {

TEST(ButtonOutline, BandWithHalfDiscsAtTheEnds) {
    struct Case {
        int x, y, labelLength;
        bool inside;
    };
    // For a 100-pixel label the band runs x 4..136, y 4..36; disc centres (20, 20) and (120, 20).
    const Case cases[] = {
        {4, 20, 100, true},                           // left tip, 16 from the left centre
        {3, 20, 100, false},                          // left of the band
        {5, 5, 100, false},                           // a corner outside the half disc
        {9, 9, 100, true},                            // 11² + 11² = 242 <= 256
        {8, 8, 100, false},                           // 12² + 12² = 288 > 256
        {120, 36, 100, true},                         // top edge of the straight part
        {120, 37, 100, false},                        // above it
        {60, 4, 100, true},                           // bottom edge
        {60, 3, 100, false},   {136, 20, 100, true},  // right tip
        {137, 20, 100, false}, {131, 31, 100, true},  // 11² + 11² on the right end
        {132, 32, 100, false}, {20, 20, 0, true},     // an empty label leaves one disc
        {36, 20, 0, true},     {37, 20, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ") label " << c.labelLength);
        EXPECT_EQ(PointOnButtonOutline(c.x, c.y, c.labelLength), c.inside);
    }
}

}  // namespace
