// A vertical slider, minimum at the bottom: 25 by 200 pixels, stretches in height.
// It writes one of nSteps + 1 evenly spaced values through a pointer and raises a changed flag; it
// reads the variable on every redraw, so the knob follows changes the application makes itself.
#pragma once

#include "GLUTPane.h"
#include "GLUTSliderSteps.h"

class GLUTVertSlider : public GLUTPane {
public:
    float* value;    // the application's variable; a null pointer is replaced by ownValue
    bool* changed;   // the application's changed flag, may be null
    float minValue;  // value at the bottom end
    float maxValue;  // value at the top end
    float stepSize;  // (maxValue - minValue) / nSteps
    int nSteps;      // at least 1; the slider takes nSteps + 1 values
    int stepIndex;   // scratch of the constructor, a drag and the display
    float ownValue;  // stands in for the application's variable when none is given

    // Snaps the initial value to the nearest step and writes it, raising the changed flag.
    GLUTVertSlider(const char* name, GLUTPane* parent, float minValue, float maxValue, int nSteps,
                   float initialValue, float* value, bool* changed);
    void Display() override;
    // Any press in the pane takes the drag and moves the knob to the pointer at once.
    void Mouse(int button, int state, int x, int y) override;
    // The value under the pointer; beyond either end of the track it clamps to the end value.
    void Motion(int x, int y) override;
    void PrintType() override;

    SliderSteps Steps() const { return SliderSteps(minValue, maxValue, nSteps); }
};
