/*
 * Converts between values, step numbers and pixel offsets on one evenly spaced grid. StartSlider
 * rounds a value to the nearest step, DragSlider rounds a pointer position down to one, and both
 * then write through ValueAtStep. KnobOffset goes the other way and works from the value itself,
 * so a value between two steps also places the knob between them.
 */
#include "GLUTSliderSteps.h"

#include <GL/freeglut.h>

#include <algorithm>

namespace {
constexpr int kTrackInset = 10;  // pixels between the pane's end and the track's end

// Integer part of a step quotient, clamped to 0 .. nSteps; NaN (a zero-length track or range) is 0.
int ClampedStep(float quotient, int nSteps) {
    if (!(quotient > 0)) return 0;
    // The bound is tested before the cast because converting a float too large for int is
    // undefined.
    if (quotient >= static_cast<float>(nSteps)) return nSteps;
    return static_cast<int>(quotient);
}
}  // namespace

SliderSteps::SliderSteps(float minValue, float maxValue, int nSteps)
    : minValue(minValue),
      maxValue(maxValue),
      nSteps(std::max(nSteps, 1)),
      stepSize((maxValue - minValue) / static_cast<float>(std::max(nSteps, 1))) {}

int SliderSteps::NearestStep(float value) const {
    value = std::max(value, minValue);
    value = std::min(value, maxValue);
    float quotient = (value - minValue) / stepSize;
    if (!(quotient > 0)) return 0;
    return std::min(static_cast<int>(0.5 + static_cast<double>(quotient)), nSteps);
}

float SliderSteps::ValueAtStep(int step) const {
    // minValue plus nSteps rounded steps could miss maxValue slightly, so the last step returns it
    // directly.
    return step == nSteps ? maxValue : minValue + static_cast<float>(step) * stepSize;
}

int SliderSteps::StepAtPointer(int c, int length) const {
    float pixelsPerStep = static_cast<float>(length - 2 * kTrackInset) / static_cast<float>(nSteps);
    // With length 200 and 10 steps a step is 18 pixels, so c = 45 gives 35 / 18 = 1.94 and step 1.
    return ClampedStep(static_cast<float>(c - kTrackInset) / pixelsPerStep, nSteps);
}

int SliderSteps::KnobOffset(float value, int length) const {
    float pixelsPerStep = static_cast<float>(length - 2 * kTrackInset) / static_cast<float>(nSteps);
    value = std::max(value, minValue);
    value = std::min(value, maxValue);
    float offset = pixelsPerStep * (value - minValue) / stepSize;
    if (!(offset > 0)) return 0;
    return static_cast<int>(std::min(offset, static_cast<float>(length)));
}

int StartSlider(const SliderSteps& steps, float initialValue, float* value, bool* changed) {
    int step = steps.NearestStep(initialValue);
    if (value != nullptr) *value = steps.ValueAtStep(step);
    if (changed != nullptr) *changed = true;
    return step;
}

int DragSlider(const SliderSteps& steps, int c, int length, float* value, bool* changed) {
    int step = steps.StepAtPointer(c, length);
    if (value != nullptr) *value = steps.ValueAtStep(step);
    if (changed != nullptr) *changed = true;
    glutPostRedisplay();
    return step;
}
