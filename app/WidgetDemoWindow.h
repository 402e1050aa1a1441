// The window quorlex opens after a successful construction until the main window exists: one of
// each widget kind in a row of columns, bound to variables of its own, so that they can be tried.
#pragma once

#include "GLUTWindow.h"

class WidgetDemoWindow : public GLUTWindow {
  public:
    bool colouredContours = false;
    bool showTree = true;
    bool switchesChanged = false;
    long measure = 0;
    bool measureChanged = false;
    float zoom = 0;
    float isovalue = 0;
    bool slidersChanged = false;
    float rotation[16];
    bool rotationChanged = false;

    explicit WidgetDemoWindow(const char* title);
    // The "Reset Sliders" button: puts both sliders back; their knobs follow at the next redraw.
    void Action(int code) override;
};
