// A titled white column of mutually exclusive radio buttons bound to one long variable.
#pragma once

#include "GLUTVertPane.h"

class GLUTLabelledRadioButton;
class GLUTRadioButton;

class GLUTRadioGroup : public GLUTVertWhitePane {
  public:
    long* boundValue;                   // the application's variable, may be null
    bool* changed;                      // the application's changed flag, may be null
    GLUTRadioButton* selectedButton;    // null until one is selected
    int* values;                        // owned copy of the buttons' values
    GLUTLabelledRadioButton** buttons;  // owned array; the rows themselves are children
    int nButtons;

    // The title on top, then one row per label. The initial index (0 to n - 1) selects a button and
    // its value is written to the variable; any other index selects none and writes nothing.
    GLUTRadioGroup(const char* name, GLUTPane* parent, const char* title, int nButtons, const char** labels,
                   int* values, int initialIndex, long* boundValue, bool* changed);
    ~GLUTRadioGroup() override;
    void PrintType() override;

    // Makes the button the selection, writes its value and raises the changed flag; no redisplay.
    void Update(GLUTRadioButton* button);
    // Shows a value set elsewhere: selects the (last) button that carries it, without writing back.
    void ReflectChange(int value);
};
