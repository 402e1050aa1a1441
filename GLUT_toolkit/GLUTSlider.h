// What the horizontal and vertical sliders share: a float owned by the application set to one of
// nSteps + 1 evenly spaced values from minValue to maxValue through a pointer, with a changed flag.
// The slider reads the variable on every redraw, so the knob follows changes the application makes.
#pragma once

#include "GLUTPane.h"
#include "GLUTSliderSteps.h"

class GLUTSlider : public GLUTPane {
  public:
    float* value;    // the application's variable; a null pointer is replaced by ownValue
    bool* changed;   // the application's changed flag, may be null
    float minValue;  // value at the left (bottom) end
    float maxValue;  // value at the right (top) end
    float stepSize;  // (maxValue - minValue) / nSteps
    int nSteps;      // at least 1; the slider takes nSteps + 1 values
    int stepIndex;   // scratch of the constructor, a drag and the display
    float ownValue;  // stands in for the application's variable when none is given

    // Snaps the initial value to the nearest step and writes it, raising the changed flag.
    GLUTSlider(const char* name, GLUTPane* parent, int width, int height, bool stretchWidth,
               bool stretchHeight, float minValue, float maxValue, int nSteps, float initialValue,
               float* value, bool* changed);
    // Any press in the pane takes the drag and moves the knob to the pointer at once.
    void Mouse(int button, int state, int x, int y) override;

    SliderSteps Steps() const { return SliderSteps(minValue, maxValue, nSteps); }

  protected:
    // The pointer at offset c along the slider's length: the value under it, clamped to the ends.
    void MoveTo(int c, int length);
};
