/*
 * Places children in a column by handing the pane and its alignment to the shared line layout, and
 * offers a variant that paints white first.
 */
#include "GLUTVertPane.h"

#include <GL/gl.h>

#include <cstdio>

#include "GLUTLineLayout.h"

namespace {
constexpr char kTypeName[] = "GLUTVertPane";
constexpr char kWhiteTypeName[] = "GLUTVertWhitePane";
}  // namespace

GLUTVertPane::GLUTVertPane(const char* name, GLUTPane* parent, int width, int height, bool stretchWidth,
                           bool stretchHeight, int alignment)
    : GLUTPane(name, parent, width, height, stretchWidth, stretchHeight), alignment(alignment) {}

void GLUTVertPane::Reshape(int newWidth, int newHeight) {
    LayOutLine(this, LayoutAxis::Column, alignment, newWidth, newHeight);
}

void GLUTVertPane::PrintType() { std::printf("%s", kTypeName); }

void GLUTVertWhitePane::Display() {
    // The background must come before the children or it would cover them; the saved attributes
    // keep state changes from reaching later panes.
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    PaintWhiteBackground(this);
    GLUTPane::Display();
    glPopAttrib();
}

void GLUTVertWhitePane::PrintType() { std::printf("%s", kWhiteTypeName); }
