// One round button of a radio group: 40 by 40 pixels, a disc of radius 12 at its centre accepts presses.
#pragma once

#include "GLUTPane.h"

class GLUTRadioGroup;

class GLUTRadioButton : public GLUTPane {
  public:
    bool selected;
    bool pressed;  // an accepted press with the pointer still on the button; drives the look only
    int value;     // written to the group's variable when this button is chosen
    GLUTRadioGroup* group;

    // An initially selected button makes itself the group's selection.
    GLUTRadioButton(const char* name, GLUTPane* parent, GLUTRadioGroup* group, int value,
                    bool initiallySelected);
    // Draws in the current colour, which the group's title text leaves black.
    void Display() override;
    // The release after an accepted press selects this button wherever the pointer is.
    void Mouse(int button, int state, int x, int y) override;
    void Motion(int x, int y) override;
    void PrintType() override;

    bool Inside(int x, int y) const;  // local coordinates
};
