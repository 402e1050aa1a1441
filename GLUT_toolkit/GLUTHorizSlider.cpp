/*
 * Draws a slider lying on its side and turns pointer positions into calls of the inherited MoveTo.
 * Display asks Steps() for the knob's offset from the bound variable on each redraw, then places
 * track, knob, grip lines and ticks around that position. Motion passes the current width along
 * with the local x, so dragging follows the pane's size after layout.
 */
#include "GLUTHorizSlider.h"

#include <GL/gl.h>

#include <cstdio>

namespace {
constexpr char kTypeName[] = "GLUTHorizSlider";
constexpr int kLength = 200;     // natural length, pixels
constexpr int kThickness = 25;   // pixels
constexpr int kTrackInset = 10;  // pixels from the pane's ends to the track's ends
constexpr int kKnobHalf = 10;    // pixels, half the knob's length
constexpr int kTicks = 10;       // the ticks divide the track into tenths whatever nSteps is

void Rectangle(GLenum mode, int x0, int y0, int x1, int y1) {
    glBegin(mode);
    glVertex2i(x0, y0);
    glVertex2i(x1, y0);
    glVertex2i(x1, y1);
    glVertex2i(x0, y1);
    glEnd();
}
}  // namespace

GLUTHorizSlider::GLUTHorizSlider(const char* name, GLUTPane* parent, float minValue, float maxValue,
                                 int nSteps, float initialValue, float* value, bool* changed)
    : GLUTSlider(name, parent, kLength, kThickness, true, false, minValue, maxValue, nSteps, initialValue,
                 value, changed) {}

void GLUTHorizSlider::Motion(int x, int) { MoveTo(x, width); }

void GLUTHorizSlider::Display() {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(left, left + width, bottom, bottom + height, -1, 1);
    stepIndex = Steps().KnobOffset(*value, width);
    int xMin = left + kTrackInset, xMax = left + width - kTrackInset;
    int kx = xMin + stepIndex;
    int trackLow = bottom + 12, trackHigh = bottom + 18;
    int knobLow = bottom + 5, knobHigh = bottom + height - 1;
    glColor3f(0, 0, 0);
    // At left 0 and width 200 the track spans 10 to 190; a knob centred at 15 reaches back to 5,
    // so no left piece remains to draw.
    if (kx - kKnobHalf > xMin) Rectangle(GL_LINE_LOOP, kx - kKnobHalf, trackHigh, xMin, trackLow);
    if (kx + kKnobHalf < xMax) Rectangle(GL_LINE_LOOP, kx + kKnobHalf, trackHigh, xMax, trackLow);
    Rectangle(GL_LINE_LOOP, kx - kKnobHalf, knobLow, kx + kKnobHalf, knobHigh);
    // Grip lines and ticks share this GL_LINES batch, so it stays open until after the second
    // loop.
    glBegin(GL_LINES);
    for (int grip = -4; grip <= 4; grip += 4) {
        glVertex2i(kx + grip, knobLow + 4);
        glVertex2i(kx + grip, knobHigh - 2);
    }
    for (int i = 0; i <= kTicks; i++) {
        // At left 0 and width 200, tick 5 lands at 10 + 180 * 0.5 = 100.
        int tx = static_cast<int>(xMin + (xMax - xMin) * (i / static_cast<float>(kTicks)));
        if (tx >= kx - kKnobHalf - 1 && tx <= kx + kKnobHalf + 1) continue;  // hidden by the knob
        glVertex2i(tx, bottom);
        glVertex2i(tx, bottom + 10);
    }
    glEnd();
}

void GLUTHorizSlider::PrintType() { std::printf("%s", kTypeName); }
