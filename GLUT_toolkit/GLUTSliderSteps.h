// The value arithmetic shared by both sliders: a slider takes nSteps + 1 evenly spaced values from
// minValue to maxValue, the last of them exactly maxValue.
#pragma once

class GLUTPane;

struct SliderSteps {
    float minValue;
    float maxValue;
    int nSteps;      // at least 1
    float stepSize;  // (maxValue - minValue) / nSteps, single precision

    // A step count below 1 is taken as 1 (no division by zero).
    SliderSteps(float minValue, float maxValue, int nSteps);

    // The step nearest to the value after clamping it into the range, halves going up.
    int NearestStep(float value) const;
    // maxValue itself for the last step, else minValue + step × stepSize.
    float ValueAtStep(int step) const;
    // The step under a pointer at offset c along a track of length pixels whose ends lie 10 pixels
    // in: the lower step between two grid positions, clamped to 0 .. nSteps.
    int StepAtPointer(int c, int length) const;
    // Pixel offset of the knob's centre from the track's low end for the value, clamped into the range.
    int KnobOffset(float value, int length) const;
};

// Constructor work of a slider: snaps the initial value to the grid and writes it through value
// (when not null) and true through changed (when not null). Returns the step.
int StartSlider(const SliderSteps& steps, float initialValue, float* value, bool* changed);
// A press or drag at offset c along a track of the given length: writes the value under the
// pointer and raises the changed flag, requests a redisplay. Returns the step.
int DragSlider(const SliderSteps& steps, int c, int length, float* value, bool* changed);
