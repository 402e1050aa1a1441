// A horizontal slider, minimum at the left: 200 by 25 pixels, stretches in width.
#pragma once

#include "GLUTSlider.h"

class GLUTHorizSlider : public GLUTSlider {
  public:
    GLUTHorizSlider(const char* name, GLUTPane* parent, float minValue, float maxValue, int nSteps,
                    float initialValue, float* value, bool* changed);
    void Display() override;
    // Beyond either end of the track the value clamps to the end value.
    void Motion(int x, int y) override;
    void PrintType() override;
};
