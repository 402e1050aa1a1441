/*
 * Draws a vertical slider and feeds the vertical pointer position to the shared slider code.
 * Display starts from the application's variable rather than from the last drag, converts it to a
 * pixel offset and builds the track, knob, grip lines and ticks around that point. The vertices
 * are in window pixels, because the projection spans the pane's own rectangle in window
 * coordinates.
 */
#include "GLUTVertSlider.h"

#include <GL/gl.h>

#include <cstdio>

namespace {
constexpr char kTypeName[] = "GLUTVertSlider";
constexpr int kLength = 200;     // natural length, pixels
constexpr int kThickness = 25;   // pixels
constexpr int kTrackInset = 10;  // pixels from the pane's ends to the track's ends
constexpr int kKnobHalf = 10;    // pixels, half the knob's length
constexpr int kTicks = 10;       // the ticks divide the track into tenths whatever nSteps is
}  // namespace

GLUTVertSlider::GLUTVertSlider(const char* name, GLUTPane* parent, float minValue, float maxValue, int nSteps,
                               float initialValue, float* value, bool* changed)
    : GLUTSlider(name, parent, kThickness, kLength, false, true, minValue, maxValue, nSteps, initialValue,
                 value, changed) {}

void GLUTVertSlider::Motion(int, int y) { MoveTo(y, height); }

void GLUTVertSlider::Display() {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(left, left + width, bottom, bottom + height, -1, 1);
    // stepIndex holds a pixel offset here, not a step: 0.5 in 0 .. 1 with 4 steps and height 200
    // gives 45 × 0.5 / 0.25 = 90, so the knob's centre is 100 above bottom.
    stepIndex = Steps().KnobOffset(*value, height);
    int yMin = bottom + kTrackInset, yMax = bottom + height - kTrackInset;
    int ky = yMin + stepIndex;
    int trackLeft = left + 7, trackRight = left + 13;
    int knobLeft = left + 1, knobRight = left + 20;
    int knobLow = ky - kKnobHalf, knobHigh = ky + kKnobHalf;
    glColor3f(0, 0, 0);
    // The track parts are left open toward the knob.
    if (knobLow > yMin) {
        // At the minimum value knobLow is 10 below yMin, so this lower part is left out.
        glBegin(GL_LINE_STRIP);
        glVertex2i(trackRight, knobLow);
        glVertex2i(trackRight, yMin);
        glVertex2i(trackLeft, yMin);
        glVertex2i(trackLeft, knobLow);
        glEnd();
    }
    if (knobHigh < yMax) {
        glBegin(GL_LINE_STRIP);
        glVertex2i(trackRight, knobHigh);
        glVertex2i(trackRight, yMax);
        glVertex2i(trackLeft, yMax);
        glVertex2i(trackLeft, knobHigh);
        glEnd();
    }
    glBegin(GL_LINE_LOOP);
    glVertex2i(knobLeft, knobLow);
    glVertex2i(knobRight, knobLow);
    glVertex2i(knobRight, knobHigh);
    glVertex2i(knobLeft, knobHigh);
    glEnd();
    glBegin(GL_LINES);
    // Three grip lines at 6, 10 and 14, centred in the 20-pixel knob.
    for (int grip = 6; grip <= 14; grip += 4) {
        glVertex2i(knobLeft + 4, knobLow + grip);
        glVertex2i(knobRight - 4, knobLow + grip);
    }
    for (int i = 0; i <= kTicks; i++) {
        int ty = static_cast<int>(yMin + (yMax - yMin) * (i / static_cast<float>(kTicks)));
        if (ty >= ky - kKnobHalf - 1 && ty <= ky + kKnobHalf + 1) continue;  // hidden by the knob
        glVertex2i(left + 15, ty);
        glVertex2i(left + width, ty);
    }
    glEnd();
}

void GLUTVertSlider::PrintType() { std::printf("%s", kTypeName); }
