// A push button with a text label that sends a fixed command code to a target pane on release.
#pragma once

#include "GLUTPane.h"

class GLUTTextButton : public GLUTPane {
  public:
    GLUTPane* target;  // receives Action(actionCode); may be null
    char* label;       // owned copy
    bool pressed;      // an accepted press with the pointer still on the button; drives the look only
    int labelLength;   // pixel width of the label
    int actionCode;

    GLUTTextButton(GLUTPane* parent, const char* label, GLUTPane* target, int actionCode);
    ~GLUTTextButton() override;
    // An outlined octagon with the label, white on black while pressed.
    void Display() override;
    // A release on the outline after an accepted press sends exactly one Action to the target.
    void Mouse(int button, int state, int x, int y) override;
    // Requests no redisplay: the look follows with the next one anything requests.
    void Motion(int x, int y) override;
    void PrintType() override;

    // Whether a local position lies on the rounded outline.
    bool ClickInButton(int x, int y);
};

// The accepted area of a button whose label is labelLength pixels wide: a band 32 pixels high
// starting 4 pixels in from the pane's corner, with a half disc of radius 16 at each end. Local
// coordinates, all in ints.
bool PointOnButtonOutline(int x, int y, int labelLength);
