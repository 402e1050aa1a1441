/*
 * Supplies rows of panes: Reshape hands the sizing and placing of the children to LayOutLine, and
 * the white variant paints its background before the base class draws the children over it.
 */
#include "GLUTHorizPane.h"

#include <GL/gl.h>

#include <cstdio>

#include "GLUTLineLayout.h"

namespace {
constexpr char kTypeName[] = "GLUTHorizPane";
constexpr char kWhiteTypeName[] = "GLUTHorizWhitePane";
}  // namespace

GLUTHorizPane::GLUTHorizPane(const char* name, GLUTPane* parent, int width, int height, bool stretchWidth,
                             bool stretchHeight, int alignment)
    : GLUTPane(name, parent, width, height, stretchWidth, stretchHeight), alignment(alignment) {}

void GLUTHorizPane::Reshape(int newWidth, int newHeight) {
    LayOutLine(this, LayoutAxis::Row, alignment, newWidth, newHeight);
}

void GLUTHorizPane::PrintType() { std::printf("%s", kTypeName); }

void GLUTHorizWhitePane::Display() {
    // Saves the enables, colour, matrix mode and viewport that the background and the children
    // change.
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    PaintWhiteBackground(this);
    GLUTPane::Display();
    glPopAttrib();
}

void GLUTHorizWhitePane::PrintType() { std::printf("%s", kWhiteTypeName); }
