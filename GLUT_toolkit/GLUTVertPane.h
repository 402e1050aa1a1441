// A container that lays its children out in a column, the first child at the top.
#pragma once

#include "GLUTPane.h"

class GLUTVertPane : public GLUTPane {
  public:
    int alignment;  // 1 = children against the left, 2 = against the right, else centred

    GLUTVertPane(const char* name, GLUTPane* parent, int width, int height, bool stretchWidth,
                 bool stretchHeight, int alignment);
    void Reshape(int newWidth, int newHeight) override;
    void PrintType() override;
};

// The same with a white background behind the children.
class GLUTVertWhitePane : public GLUTVertPane {
  public:
    using GLUTVertPane::GLUTVertPane;
    void Display() override;
    void PrintType() override;
};
