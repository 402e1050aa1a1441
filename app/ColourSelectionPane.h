// ColourSelectionPane: a strip of the nine palette swatches, 360 x 40 pixels. A press on a swatch
// writes its index to the application's variable and sends the target one command; the swatch the
// variable names sits on a black frame.
#pragma once

#include "GLUTPane.h"

class ColourSelectionPane : public GLUTPane {
  public:
    GLUTPane* target;  // receives Action(actionCode); may be null
    long actionCode;   // 6 in the main window
    long* value;       // the colour index, 0..8, or anything else for none; may be null

    // The constructor leaves the variable as it is.
    ColourSelectionPane(const char* name, GLUTPane* parent, GLUTPane* target, long actionCode, long* value);
    ~ColourSelectionPane() override;

    void Display() override;
    // Any button; only presses count. The pane takes no drag focus and requests no redisplay
    // (the target does).
    void Mouse(int button, int state, int x, int y) override;
    void PrintType() override;

    // The swatch under local pixel column x: x / 40, limited to 0..8.
    static long SwatchAt(int x);
};
