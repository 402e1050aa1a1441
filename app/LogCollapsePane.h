// LogCollapsePane: the simplification curve (priority against tree size, both on the sliders'
// logarithmic scales) with the current state marked. It takes no input.
#pragma once

#include "GLUTPane.h"

class HeightField;

class LogCollapsePane : public GLUTPane {
  public:
    HeightField* heightField;  // not owned

    LogCollapsePane(const char* name, GLUTPane* parent, int width, int height, HeightField* heightField,
                    bool stretchWidth, bool stretchHeight);
    ~LogCollapsePane() override;

    void Display() override;
};
