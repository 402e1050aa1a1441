/*
 * Runs a press, drag and release cycle over a square and copies the result to the application's
 * variables. Mouse takes the drag focus on a press, Motion keeps pressed in step with the pointer,
 * and the release settles ticked and calls WriteBack. Display draws from ticked and pressed, not
 * from the application's variable.
 */
#include "GLUTCheckableBox.h"

#include <GL/freeglut.h>

#include <cstdio>

namespace {
constexpr char kTypeName[] = "GLUTCheckableBox";
constexpr int kBoxSize = 40;  // pixels, both ways
constexpr int kMargin = 8;    // pixels between the pane's edge and the square
}  // namespace

GLUTCheckableBox::GLUTCheckableBox(const char* name, GLUTPane* parent, bool* value, bool* changed,
                                   bool initialState)
    : GLUTPane(name, parent, kBoxSize, kBoxSize, false, false),
      ticked(initialState),
      pressed(false),
      value(value),
      changed(changed) {
    WriteBack();
}

void GLUTCheckableBox::WriteBack() {
    if (value != nullptr) *value = ticked;
    if (changed != nullptr) *changed = true;
}

bool GLUTCheckableBox::InsideSquare(int x, int y) const {
    return x > kMargin && x < width - kMargin && y > kMargin && y < height - kMargin;
}

void GLUTCheckableBox::Display() {
    int x0 = left + kMargin, y0 = bottom + kMargin;
    int x1 = left + width - kMargin, y1 = bottom + height - kMargin;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(left, left + width, bottom, bottom + height, -1, 1);
    glColor3f(0, 0, 0);
    glBegin(GL_LINE_LOOP);
    glVertex2i(x0, y0);
    glVertex2i(x1, y0);
    glVertex2i(x1, y1);
    glVertex2i(x0, y1);
    glEnd();
    // With ticked true, pressing makes both true and the cross disappears; dragging off the square
    // clears pressed and it comes back.
    if (pressed != ticked) {
        glBegin(GL_LINES);
        glVertex2i(x0, y0);
        glVertex2i(x1, y1);
        glVertex2i(x1, y0);
        glVertex2i(x0, y1);
        glEnd();
    }
}

void GLUTCheckableBox::Mouse(int, int state, int x, int y) {
    if (state == GLUT_DOWN && InsideSquare(x, y)) {
        // The release branch below runs only for a pane holding this focus, so a release whose
        // press began elsewhere changes nothing.
        AcquireDragFocus(this);
        pressed = true;
        glutPostRedisplay();
    } else if (state == GLUT_UP && hasDragFocus) {
        ReleaseDragFocus();
        if (InsideSquare(x, y)) ticked = !ticked;
        pressed = false;
        WriteBack();
        glutPostRedisplay();
    }
}

void GLUTCheckableBox::Motion(int x, int y) {
    pressed = InsideSquare(x, y);
    glutPostRedisplay();
}

void GLUTCheckableBox::PrintType() { std::printf("%s", kTypeName); }
