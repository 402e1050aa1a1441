// One row of a radio group: the round button at the left and its label after it.
#pragma once

#include "GLUTHorizPane.h"

class GLUTRadioButton;
class GLUTRadioGroup;

class GLUTLabelledRadioButton : public GLUTHorizPane {
  public:
    GLUTRadioButton* radioButton;  // the first child

    // Joins the group as its next child.
    GLUTLabelledRadioButton(GLUTRadioGroup* group, const char* label, int value, bool initiallySelected);
    void PrintType() override;
};
