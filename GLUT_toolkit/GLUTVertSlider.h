// A vertical slider, minimum at the bottom: 25 by 200 pixels, stretches in height.
#pragma once

#include "GLUTSlider.h"

class GLUTVertSlider : public GLUTSlider {
  public:
    GLUTVertSlider(const char* name, GLUTPane* parent, float minValue, float maxValue, int nSteps,
                   float initialValue, float* value, bool* changed);
    void Display() override;
    // Beyond either end of the track the value clamps to the end value.
    void Motion(int x, int y) override;
    void PrintType() override;
};
