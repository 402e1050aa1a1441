// A container that lays its children out in a row, left to right.
#pragma once

#include "GLUTPane.h"

class GLUTHorizPane : public GLUTPane {
  public:
    int alignment;  // 1 = children against the top, 2 = against the bottom, else centred

    GLUTHorizPane(const char* name, GLUTPane* parent, int width, int height, bool stretchWidth,
                  bool stretchHeight, int alignment);
    void Reshape(int newWidth, int newHeight) override;
    void PrintType() override;
};

// The same with a white background behind the children.
class GLUTHorizWhitePane : public GLUTHorizPane {
  public:
    using GLUTHorizPane::GLUTHorizPane;
    void Display() override;
    void PrintType() override;
};
