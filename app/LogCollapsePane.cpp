/*
 * Draws the simplification plot of a HeightField inside a black frame, in a unit square that
 * stretches with the pane. The field is owned by the 3D view, so it must outlive every redraw
 * here.
 */
#include "LogCollapsePane.h"

#include <GL/freeglut.h>

#include "HeightField.h"
#include "TreeDrawing.h"

namespace {
constexpr GLbitfield kAllAttributes = 0xFFFFF;
// On a 420-pixel-wide pane the inset is 0.42 pixel, which keeps the lines off the clip boundary at
// 0 and 1.
constexpr float kFrameLow = 0.001f, kFrameHigh = 0.999f;  // the frame just inside the 0..1 square
}  // namespace

LogCollapsePane::LogCollapsePane(const char* name, GLUTPane* parent, int width, int height,
                                 HeightField* heightField, bool stretchWidth, bool stretchHeight)
    : GLUTPane(name, parent, width, height, stretchWidth, stretchHeight), heightField(heightField) {}

LogCollapsePane::~LogCollapsePane() = default;

void LogCollapsePane::Display() {
    glPushAttrib(kAllAttributes);
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, 1, 0, 1, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();

    glColor3f(0, 0, 0);
    glBegin(GL_LINE_STRIP);
    glVertex2f(kFrameLow, kFrameHigh);
    glVertex2f(kFrameHigh, kFrameHigh);
    glVertex2f(kFrameHigh, kFrameLow);
    glVertex2f(kFrameLow, kFrameLow);
    glVertex2f(kFrameLow, kFrameHigh);
    glEnd();

    glColor3f(0.25f, 0.25f, 0.25f);
    PlotLogCollapse(*heightField);
    // Restores colour, enables and matrix mode, but not the matrices' contents: the unit-square
    // projection stays loaded.
    glPopAttrib();
}
