// The tickable square of a check box: 40 by 40 pixels, the square drawn 8 pixels inside.
#pragma once

#include "GLUTPane.h"

class GLUTCheckableBox : public GLUTPane {
  public:
    bool ticked;
    bool pressed;   // an accepted press with the pointer still over the square; drives the look only
    bool* value;    // the application's variable, may be null
    bool* changed;  // the application's changed flag, may be null

    // Writes the initial state to the variable and raises the changed flag.
    GLUTCheckableBox(const char* name, GLUTPane* parent, bool* value, bool* changed, bool initialState);
    // The square, with a cross when exactly one of pressed and ticked holds: while the button is
    // held on the square the cross shows the state a release would produce.
    void Display() override;
    // A press inside the square takes the drag; the release toggles only inside the square but
    // always rewrites the variable and raises the changed flag.
    void Mouse(int button, int state, int x, int y) override;
    void Motion(int x, int y) override;
    void PrintType() override;

    // Strictly inside the square (for the 40-pixel box, 9 to 31 on both axes); local coordinates.
    bool InsideSquare(int x, int y) const;

  private:
    void WriteBack();
};
