// A check box: the tickable square at the left of a white row and its label after it.
#pragma once

#include "GLUTHorizPane.h"

class GLUTCheckableBox;

class GLUTCheckBox : public GLUTHorizWhitePane {
  public:
    // The square (named by the label) binds the variable and the changed flag, each may be null.
    GLUTCheckBox(GLUTPane* parent, const char* label, bool* value, bool* changed, bool initialState);
    void PrintType() override;

    GLUTCheckableBox* Box();  // the first child
};
