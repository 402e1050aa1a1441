/*
 * Draws a labelled push button and turns a press and release into a command for another pane. A
 * press on the outline takes the drag focus, which makes the window send later drags and the
 * release here even from outside the pane. The release gives up the focus and calls the target's
 * Action only if the pointer is on the outline at that moment. The same outline test serves press,
 * drag and release.
 */
#include "GLUTTextButton.h"

#include <GL/freeglut.h>

#include <cstdio>

#include "GLUTStaticText.h"

namespace {
constexpr char kTypeName[] = "GLUTTextButton";
constexpr int kInset = 4;          // pixels from the pane's corner to the outline's bounding box
constexpr int kBandHeight = 32;    // pixels, the outline's height
constexpr int kEndRadius = 16;     // pixels, the half discs at the ends
constexpr int kCornerCut = 8;      // pixels cut off each corner of the drawn octagon
// Two end radii and two insets, 2 × 16 + 2 × 4, so a 100-pixel label gives a 140-pixel pane with a
// 132-pixel outline.
constexpr int kPadding = 40;       // pixels added to the label's width for the pane
constexpr int kButtonHeight = 40;  // pixels
}  // namespace

bool PointOnButtonOutline(int x, int y, int labelLength) {
    int lx = x - kInset, ly = y - kInset;
    if (ly < 0 || ly > kBandHeight || lx < 0 || lx > labelLength + 2 * kEndRadius) return false;
    int dy = kEndRadius - ly;
    // Left of the disc centre the point must also lie within the radius: pane position (10, 6)
    // becomes (6, 2), and 10² + 14² = 296 exceeds 256, so it is outside.
    if (lx < kEndRadius && (kEndRadius - lx) * (kEndRadius - lx) + dy * dy > kEndRadius * kEndRadius)
        return false;
    int rightCentre = labelLength + kEndRadius;
    if (lx > rightCentre && (rightCentre - lx) * (rightCentre - lx) + dy * dy > kEndRadius * kEndRadius)
        return false;
    return true;
}

GLUTTextButton::GLUTTextButton(GLUTPane* parent, const char* label, GLUTPane* target, int actionCode)
    : GLUTPane(label, parent, StringLength(label) + kPadding, kButtonHeight, false, false),
      target(target),
      label(CopyText(label)),
      pressed(false),
      labelLength(StringLength(label)),
      actionCode(actionCode) {
    name = this->label;  // the owned copy: the caller's text need not outlive the pane
}

GLUTTextButton::~GLUTTextButton() { delete[] label; }

bool GLUTTextButton::ClickInButton(int x, int y) { return PointOnButtonOutline(x, y, labelLength); }

void GLUTTextButton::Display() {
    // Saves colour, enables, viewport and matrix mode for the next pane; the projection matrix
    // itself is not part of the saved attributes.
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(left, left + width, bottom, bottom + height, -1, 1);
    glColor3f(1, 1, 1);
    glBegin(GL_QUADS);
    glVertex2i(left, bottom);
    glVertex2i(left + width, bottom);
    glVertex2i(left + width, bottom + height);
    glVertex2i(left, bottom + height);
    glEnd();

    glColor3f(0, 0, 0);
    int x0 = left + kInset, y0 = bottom + kInset;
    int x1 = x0 + labelLength + 2 * kEndRadius, y1 = y0 + kBandHeight;
    glBegin(pressed ? GL_POLYGON : GL_LINE_LOOP);
    glVertex2i(x0 + kCornerCut, y0);
    glVertex2i(x1 - kCornerCut, y0);
    glVertex2i(x1, y0 + kCornerCut);
    glVertex2i(x1, y1 - kCornerCut);
    glVertex2i(x1 - kCornerCut, y1);
    glVertex2i(x0 + kCornerCut, y1);
    glVertex2i(x0, y1 - kCornerCut);
    glVertex2i(x0, y0 + kCornerCut);
    glEnd();

    if (pressed) glColor3f(1, 1, 1);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, WindowWidth(), 0, WindowHeight(), -1, 1);
    // The label is placed in window coordinates, so the viewport has to cover the whole window to
    // match.
    glViewport(0, 0, WindowWidth(), WindowHeight());
    glRasterPos2i(x0 + kEndRadius, y0 + kCornerCut);
    PrintString(label);
    glPopAttrib();
}

void GLUTTextButton::Mouse(int, int state, int x, int y) {
    if (state == GLUT_DOWN && ClickInButton(x, y)) {
        AcquireDragFocus(this);
        pressed = true;
        glutPostRedisplay();
    } else if (state == GLUT_UP && hasDragFocus) {
        // The focus is given up before Action runs, so a drag focus taken during Action is kept.
        ReleaseDragFocus();
        if (ClickInButton(x, y) && target != nullptr) target->Action(actionCode);
        pressed = false;
        glutPostRedisplay();
    }
}

void GLUTTextButton::Motion(int x, int y) { pressed = ClickInButton(x, y); }

void GLUTTextButton::PrintType() { std::printf("%s", kTypeName); }
