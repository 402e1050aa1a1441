/*
 * Draws the palette as a row of cells and turns a press into a colour index. Display and Mouse
 * meet only in the variable behind value: Mouse stores the index there, and Display reads it
 * afresh at each redraw.
 */
#include "ColourSelectionPane.h"

#include <GL/freeglut.h>

#include <cstdio>

#include "Colours.h"

namespace {
constexpr char kTypeName[] = "ColourSelectionPane";
constexpr int kWidth = 360, kHeight = 40;  // pixels
constexpr int kCellPixels = 40;            // one swatch cell, frame included
constexpr int kCellUnits = 5;              // the same cell in drawing units (8 pixels each)
}  // namespace

ColourSelectionPane::ColourSelectionPane(const char* name, GLUTPane* parent, GLUTPane* target,
                                         long actionCode, long* value)
    : GLUTPane(name, parent, kWidth, kHeight, false, false),
      target(target),
      actionCode(actionCode),
      value(value) {}

ColourSelectionPane::~ColourSelectionPane() = default;

long ColourSelectionPane::SwatchAt(int x) {
    long index = x / kCellPixels;
    // Columns outside the strip go to the nearest end cell: x = 95 gives 2, x = 400 gives 10, cut
    // to 8.
    if (index < 0) index = 0;
    if (index > kPaletteSize - 1) index = kPaletteSize - 1;
    return index;
}

void ColourSelectionPane::Display() {
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, kPaletteSize * kCellUnits, 0, kCellUnits, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // -1 equals no index, so a null pointer draws no frame.
    const long current = value != nullptr ? *value : -1;
    for (int i = 0; i < kPaletteSize; i++) {
        const int x = kCellUnits * i;
        if (i == current) {
            // Black fills the whole cell first; the swatch then covers all but a one-unit border.
            // For i = 2, black spans 10..15 and the swatch 11..14.
            glColor3f(0, 0, 0);
            glRectf(x, 0, x + kCellUnits, kCellUnits);
        }
        glColor3fv(surface_colour[i]);
        glRectf(x + 1, 1, x + kCellUnits - 1, kCellUnits - 1);
    }
    glPopAttrib();
}

void ColourSelectionPane::Mouse(int, int state, int x, int) {
    if (state != GLUT_DOWN) return;
    // Stored before the command goes out, so that the target's Action can already read the new
    // index.
    if (value != nullptr) *value = SwatchAt(x);
    if (target != nullptr) target->Action((int)actionCode);
}

void ColourSelectionPane::PrintType() { std::printf("%s", kTypeName); }
