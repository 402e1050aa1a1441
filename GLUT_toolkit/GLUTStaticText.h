// A line of text in the toolkit font, as large as the text.
#pragma once

#include "GLUTPane.h"

class GLUTStaticText : public GLUTPane {
  public:
    char* text;  // owned copy

    GLUTStaticText(GLUTPane* parent, const char* text);
    ~GLUTStaticText() override;
    // Black, in whole-window coordinates, 5 pixels above the pane's bottom and not clipped to it.
    // Leaves lighting and depth testing off and the colour black: the radio buttons draw in it.
    void Display() override;
    void PrintType() override;
};

// An owned copy of a text; a null text is taken as empty.
char* CopyText(const char* text);
