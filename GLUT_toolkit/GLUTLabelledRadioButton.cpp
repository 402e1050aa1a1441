/*
 * Sets up a row whose round button reports straight to the group, while the row itself only sizes
 * and holds its two children.
 */
#include "GLUTLabelledRadioButton.h"

#include <algorithm>
#include <cstdio>

#include "GLUTRadioButton.h"
#include "GLUTRadioGroup.h"
#include "GLUTStaticText.h"

namespace {
constexpr char kTypeName[] = "GLUTLabelledRadioButton";
constexpr int kButtonSize = 40;  // pixels, the round button's pane
}  // namespace

GLUTLabelledRadioButton::GLUTLabelledRadioButton(GLUTRadioGroup* group, const char* label, int value,
                                                 bool initiallySelected)
    : GLUTHorizPane(label, group, StringLength(label) + kButtonSize,
                    std::max(StringHeight(label), kButtonSize), true, false, 0),
      radioButton(nullptr) {
    // The group is passed separately because the button's parent is this row; an initially
    // selected button calls the group's Update before radioButton is assigned.
    radioButton = new GLUTRadioButton(label, this, group, value, initiallySelected);
    new GLUTStaticText(this, label);
}

void GLUTLabelledRadioButton::PrintType() { std::printf("%s", kTypeName); }
