/*
 * Tracks a press on a disc and leaves the choice to the group. Mouse takes the drag focus and sets
 * pressed, Motion updates pressed as the pointer moves, and the release calls the group's Update,
 * which sets selected here and clears it on the previous button. Display turns the two flags into
 * octagons.
 */
#include "GLUTRadioButton.h"

#include <GL/freeglut.h>

#include <cstdio>

#include "GLUTRadioGroup.h"

namespace {
constexpr char kTypeName[] = "GLUTRadioButton";
constexpr int kButtonSize = 40;   // pixels, both ways
constexpr int kCentre = 20;       // pixels from the pane's left and bottom
constexpr int kPressRadius = 12;  // pixels
// Octagons relative to the pane's bottom-left corner.
constexpr int kOuter[8][2] = {{15, 9}, {25, 9}, {31, 15}, {31, 25}, {25, 31}, {15, 31}, {9, 25}, {9, 15}};
constexpr int kInner[8][2] = {{17, 13}, {23, 13}, {27, 17}, {27, 23}, {23, 27}, {17, 27}, {13, 23}, {13, 17}};

void DrawOctagon(GLenum mode, const int (&corners)[8][2], int left, int bottom) {
    glBegin(mode);
    for (const auto& c : corners) glVertex2i(left + c[0], bottom + c[1]);
    glEnd();
}
}  // namespace

GLUTRadioButton::GLUTRadioButton(const char* name, GLUTPane* parent, GLUTRadioGroup* group, int value,
                                 bool initiallySelected)
    : GLUTPane(name, parent, kButtonSize, kButtonSize, false, false),
      selected(initiallySelected),
      pressed(false),
      value(value),
      group(group) {
    // Runs after the fields are set because Update sets selected and reads value.
    if (initiallySelected && group != nullptr) group->Update(this);
}

bool GLUTRadioButton::Inside(int x, int y) const {
    // Compares squares and includes the rim: (32, 20) gives 144 and passes, (29, 29) gives 81 + 81
    // = 162 and fails.
    return (x - kCentre) * (x - kCentre) + (y - kCentre) * (y - kCentre) <= kPressRadius * kPressRadius;
}

void GLUTRadioButton::Display() {
    // Brings back lighting, depth testing and the matrix mode for the panes drawn next.
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(left, left + width, bottom, bottom + height, -1, 1);
    // Only an unselected button fills while pressed; a selected one keeps its outline and inner
    // octagon.
    DrawOctagon(pressed && !selected ? GL_POLYGON : GL_LINE_LOOP, kOuter, left, bottom);
    if (selected) DrawOctagon(GL_POLYGON, kInner, left, bottom);
    glPopAttrib();
}

void GLUTRadioButton::Mouse(int, int state, int x, int y) {
    if (state == GLUT_DOWN && Inside(x, y)) {
        AcquireDragFocus(this);
        pressed = true;
        glutPostRedisplay();
    } else if (state == GLUT_UP && hasDragFocus) {
        ReleaseDragFocus();
        pressed = false;
        if (group != nullptr) group->Update(this);
        glutPostRedisplay();
    }
}

void GLUTRadioButton::Motion(int x, int y) {
    pressed = Inside(x, y);
    glutPostRedisplay();
}

void GLUTRadioButton::PrintType() { std::printf("%s", kTypeName); }
