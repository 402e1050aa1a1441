/*
 * Implements a tree of rectangles through which drawing, input and focus requests travel. Display
 * and the routed mouse and key handlers go down the tree, setting the child's viewport or shifting
 * the point into its coordinates, while focus requests climb through parent. Positions are
 * absolute window pixels at every level, so drawing needs no summed offsets. Constructing a pane
 * with a parent links it in and hands over ownership, so deleting a root deletes the whole tree.
 * The text helpers measure and draw in one font, which keeps measured widths in line with the
 * drawn text.
 */
#include "GLUTPane.h"

#include <GL/freeglut.h>

#include <cstdio>

#include "GLUTCheckGLError.h"

namespace {
constexpr char kPlaceDisplayBegin[] = "at beginning of GLUTPane::Display()";
constexpr char kPlaceDisplayChild[] = "at beginning of GLUTPane::Display(), child #%d";
constexpr char kPlaceDisplayEnd[] = "at end of GLUTPane::Display()";
constexpr char kFmtLayoutName[] = "%-30s";
constexpr char kFmtLayoutGeometry[] = "Bottom: %6d Left:   %6d Width:  %6d Height: %6d\n";
constexpr char kTypeName[] = "GLUTPane";
constexpr int kTextHeight = 24;  // pixels, every string in the toolkit font
}  // namespace

GLUTPane::GLUTPane(const char* name, GLUTPane* parent, int width, int height, bool stretchWidth,
                   bool stretchHeight)
    : parent(parent),
      name(name),
      nChildren(0),
      children(nullptr),
      bottom(0),
      left(0),
      width(width),
      height(height),
      stretchWidth(stretchWidth),
      stretchHeight(stretchHeight),
      hasDragFocus(false),
      hasKeyboardFocus(false) {
    // The derived constructor has not run yet, so AddChild may store the pointer but must not rely
    // on the child's overrides.
    if (parent != nullptr) parent->AddChild(this);
}

GLUTPane::~GLUTPane() {
    // Children must come from new, and none may be deleted separately: a pane does not unlink
    // itself from its parent.
    for (int i = 0; i < nChildren; i++) delete children[i];
    delete[] children;
}

void GLUTPane::Display() {
    CheckGLError(kPlaceDisplayBegin);
    for (int i = 0; i < nChildren; i++) {
        // An error reported here arose before child i was drawn, for instance in child i - 1.
        CheckGLError(kPlaceDisplayChild, i);
        GLUTPane* child = children[i];
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glViewport(child->left, child->bottom, child->width, child->height);
        child->Display();
        // A child may leave GL_PROJECTION current, as GLUTCheckableBox does; without this the pop
        // would act on the wrong stack.
        glMatrixMode(GL_MODELVIEW);
        glPopMatrix();
    }
    CheckGLError(kPlaceDisplayEnd);
}

void GLUTPane::Reshape(int newWidth, int newHeight) {
    if (stretchWidth) width = newWidth;
    if (stretchHeight) height = newHeight;
}

namespace {
// Routing by position: every child that contains the point receives it, edges included, so a
// point on the edge shared by two neighbours reaches both. (x, y) is local to the pane.
template <typename Deliver>
void RouteByPosition(const GLUTPane* pane, int x, int y, Deliver deliver) {
    for (int i = 0; i < pane->nChildren; i++) {
        GLUTPane* child = pane->children[i];
        // With the pane at left 100 and the child at 140, x = 50 becomes 50 + 100 - 140 = 10.
        int lx = x + pane->left - child->left;
        int ly = y + pane->bottom - child->bottom;
        if (lx >= 0 && lx <= child->width && ly >= 0 && ly <= child->height) deliver(child, lx, ly);
    }
}
}  // namespace

void GLUTPane::Mouse(int button, int state, int x, int y) {
    RouteByPosition(this, x, y,
                    [&](GLUTPane* child, int lx, int ly) { child->Mouse(button, state, lx, ly); });
}

void GLUTPane::Motion(int, int) {}

void GLUTPane::PassiveMotion(int x, int y) {
    RouteByPosition(this, x, y, [&](GLUTPane* child, int lx, int ly) { child->PassiveMotion(lx, ly); });
}

void GLUTPane::KeyDown(unsigned char key, int x, int y) {
    RouteByPosition(this, x, y, [&](GLUTPane* child, int lx, int ly) { child->KeyDown(key, lx, ly); });
}

void GLUTPane::SpecialKeyDown(int key, int x, int y) {
    RouteByPosition(this, x, y, [&](GLUTPane* child, int lx, int ly) { child->SpecialKeyDown(key, lx, ly); });
}

void GLUTPane::AddChild(GLUTPane* child) {
    // Grows by exactly one slot per child: containers hold a handful of children.
    GLUTPane** grown = new GLUTPane*[nChildren + 1];
    for (int i = 0; i < nChildren; i++) grown[i] = children[i];
    grown[nChildren] = child;
    delete[] children;
    children = grown;
    nChildren++;
}

void GLUTPane::AcquireDragFocus(GLUTPane* pane) {
    // A root without an override drops the request, so hasDragFocus stays as it was.
    if (parent != nullptr) parent->AcquireDragFocus(pane);
}

void GLUTPane::ReleaseDragFocus() {
    if (parent != nullptr) parent->ReleaseDragFocus();
}

void GLUTPane::AcquireKeyboardFocus(GLUTPane* pane) {
    if (parent != nullptr) parent->AcquireKeyboardFocus(pane);
}

void GLUTPane::ReleaseKeyboardFocus() {
    // Asks for the focus on the parent's behalf instead of passing a release upward as
    // ReleaseDragFocus does.
    if (parent != nullptr) parent->AcquireKeyboardFocus(parent);
}

void GLUTPane::Action(int) {}

void GLUTPane::PrintType() { std::printf("%s", kTypeName); }

GLUTPane* GLUTPane::Root() {
    GLUTPane* pane = this;
    while (pane->parent != nullptr) pane = pane->parent;
    return pane;
}

int GLUTPane::WindowWidth() { return Root()->width; }

int GLUTPane::WindowHeight() { return Root()->height; }

void GLUTPane::PrintLayout(int depth) {
    std::printf("%*s", depth, "");
    std::printf(kFmtLayoutName, name);
    // Fills up to column 40 whatever the indent, 3 + 30 + 7 at depth 3; beyond depth 10 nothing is
    // added and the numbers shift right.
    std::printf("%*s", depth < 10 ? 10 - depth : 0, "");
    std::printf(kFmtLayoutGeometry, bottom, left, width, height);
    for (int i = 0; i < nChildren; i++) children[i]->PrintLayout(depth + 1);
}

void PrintString(const char* text) {
    if (text == nullptr) return;
    // Each call also advances the raster position, which spaces the characters.
    for (const char* c = text; *c != '\0'; c++) glutBitmapCharacter(GLUT_BITMAP_TIMES_ROMAN_24, *c);
}

int StringLength(const char* text) {
    int length = 0;
    if (text == nullptr) return length;
    for (const char* c = text; *c != '\0'; c++) length += glutBitmapWidth(GLUT_BITMAP_TIMES_ROMAN_24, *c);
    return length;
}

int StringHeight(const char*) { return kTextHeight; }

void PaintWhiteBackground(const GLUTPane* pane) {
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(pane->left, pane->left + pane->width, pane->bottom, pane->bottom + pane->height, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    // The vertices are window pixels, so no leftover modelview transform may shift them.
    glLoadIdentity();
    glColor3f(1, 1, 1);
    glBegin(GL_POLYGON);
    glVertex2i(pane->left, pane->bottom);
    glVertex2i(pane->left + pane->width, pane->bottom);
    glVertex2i(pane->left + pane->width, pane->bottom + pane->height);
    glVertex2i(pane->left, pane->bottom + pane->height);
    glEnd();
}
