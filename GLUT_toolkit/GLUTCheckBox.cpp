/*
 * Composes a row from a square, which holds the state and takes the mouse, and a text after it.
 */
#include "GLUTCheckBox.h"

#include <algorithm>
#include <cstdio>

#include "GLUTCheckableBox.h"
#include "GLUTStaticText.h"

namespace {
constexpr char kTypeName[] = "GLUTCheckBox";
constexpr int kBoxSize = 40;  // pixels, the square's pane
}  // namespace

GLUTCheckBox::GLUTCheckBox(GLUTPane* parent, const char* label, bool* value, bool* changed, bool initialState)
    : GLUTHorizWhitePane(label, parent, StringLength(label) + kBoxSize,
                         std::max(StringHeight(label), kBoxSize), true, false, 0) {
    // Must come first, since Box() casts children[0]; the parent argument links each pane into the
    // row, which then owns it.
    new GLUTCheckableBox(label, this, value, changed, initialState);
    new GLUTStaticText(this, label);
}

GLUTCheckableBox* GLUTCheckBox::Box() { return static_cast<GLUTCheckableBox*>(children[0]); }

void GLUTCheckBox::PrintType() { std::printf("%s", kTypeName); }
