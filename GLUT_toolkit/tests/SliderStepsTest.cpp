// Slider value arithmetic: snapping at construction, the value under the pointer, the knob position.
#include <gtest/gtest.h>

#include "GLUTHorizSlider.h"
#include "GLUTSliderSteps.h"
#include "GLUTVertSlider.h"

namespace {

TEST(SliderStart, SnapsTheInitialValueToTheNearestStepAndRaisesTheFlag) {
    struct Case {
        float minValue, maxValue;
        int nSteps;
        float initial;
        int step;     // worked out by hand
        float value;  // min + step × (max - min) / nSteps, or max itself at the last step
    };
    const Case cases[] = {
        {0.1f, 4.0f, 400, 0.9f, 82, 0.8995f},  // 0.8 / 0.00975 = 82.05
        {-2.0f, 2.0f, 400, 0.0f, 200, 0.0f},   // the middle of the track
        {0.0f, 1.0f, 4, 0.625f, 3, 0.75f},     // 2.5 steps: halves go up
        {0.0f, 1.0f, 4, 0.6f, 2, 0.5f},        // 2.4 steps
        {0.1f, 4.0f, 400, -7.0f, 0, 0.1f},     // below the range: the minimum
        {0.1f, 4.0f, 400, 9.0f, 400, 4.0f},    // above: exactly the maximum
        {0.0f, 1.0f, 0, 0.7f, 1, 1.0f},        // no steps asked for: one step
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.minValue << " .. " << c.maxValue << " in " << c.nSteps
                                        << " steps from " << c.initial);
        float value = -123;
        bool changed = false;
        GLUTHorizSlider slider("s", nullptr, c.minValue, c.maxValue, c.nSteps, c.initial, &value, &changed);
        EXPECT_EQ(slider.stepIndex, c.step);
        EXPECT_NEAR(value, c.value, 1e-6);
        EXPECT_TRUE(changed);
        if (c.step == slider.nSteps) {
            EXPECT_EQ(value, c.maxValue);
        }
        GLUTVertSlider upright("v", nullptr, c.minValue, c.maxValue, c.nSteps, c.initial, nullptr, nullptr);
        EXPECT_EQ(upright.stepIndex, c.step);
        EXPECT_NEAR(*upright.value, c.value, 1e-6);  // unbound: it keeps its own value
    }
}

TEST(SliderPointer, TakesTheLowerStepAndClampsAtBothEnds) {
    // A 220-pixel track with 10 steps: 20 pixels per step, the ends 10 pixels in.
    SliderSteps steps(0.0f, 1.0f, 10);
    struct Case {
        int c, step;
    };
    const Case cases[] = {{-500, 0}, {0, 0},   {9, 0},   {10, 0},   {29, 0},   {30, 1},
                          {129, 5},  {130, 6}, {209, 9}, {210, 10}, {211, 10}, {5000, 10}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "pointer at " << k.c);
        EXPECT_EQ(steps.StepAtPointer(k.c, 220), k.step);
    }
    EXPECT_EQ(steps.ValueAtStep(10), 1.0f);

    // Across the whole track and beyond, the value never decreases and ends exactly at the bounds.
    SliderSteps fine(0.1f, 4.0f, 400);
    float previous = fine.ValueAtStep(fine.StepAtPointer(-50, 437));
    EXPECT_EQ(previous, 0.1f);
    for (int c = -49; c <= 500; c++) {
        float v = fine.ValueAtStep(fine.StepAtPointer(c, 437));
        ASSERT_GE(v, previous) << "pointer at " << c;
        previous = v;
    }
    EXPECT_EQ(previous, 4.0f);
}

TEST(SliderPointer, DegenerateTracksAndRangesStayInRange) {
    SliderSteps flat(2.0f, 2.0f, 10);  // no range: every value is the one value
    SliderSteps steps(0.0f, 1.0f, 10);
    for (int length : {0, 5, 20, 21}) {
        SCOPED_TRACE(testing::Message() << "track of " << length << " pixels");
        for (int c : {-10, 0, 10, 11, 40}) {
            int step = steps.StepAtPointer(c, length);
            EXPECT_GE(step, 0);
            EXPECT_LE(step, 10);
            EXPECT_GE(steps.KnobOffset(0.5f, length), 0);
            EXPECT_EQ(flat.ValueAtStep(flat.StepAtPointer(c, length)), 2.0f);
        }
    }
    EXPECT_EQ(flat.KnobOffset(2.0f, 220), 0);
}

TEST(SliderKnob, FollowsTheVariableAndStopsAtTheEnds) {
    SliderSteps steps(-2.0f, 2.0f, 400);  // 420-pixel track: one pixel per step
    struct Case {
        float value;
        int offset;
    };
    const Case cases[] = {{-2.0f, 0}, {0.0f, 200}, {2.0f, 400}, {-9.0f, 0}, {9.0f, 400}, {1.0f, 300}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "value " << k.value);
        EXPECT_EQ(steps.KnobOffset(k.value, 420), k.offset);
    }
}

}  // namespace
