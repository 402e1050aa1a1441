/*
 * Builds a column of labelled buttons and moves a single selection among them. User choices arrive
 * through Update, which also writes to the application; values set by the application come in
 * through ReflectChange, which moves the selection only. Both change selectedButton together with
 * the buttons' selected flags, and the two must stay in step.
 */
#include "GLUTRadioGroup.h"

#include <GL/freeglut.h>

#include <algorithm>
#include <cstdio>

#include "GLUTLabelledRadioButton.h"
#include "GLUTRadioButton.h"
#include "GLUTStaticText.h"

namespace {
constexpr char kTypeName[] = "GLUTRadioGroup";
constexpr int kButtonSize = 40;  // pixels, the round button's pane
}  // namespace

GLUTRadioGroup::GLUTRadioGroup(const char* name, GLUTPane* parent, const char* title, int nButtons,
                               const char** labels, int* values, int initialIndex, long* boundValue,
                               bool* changed)
    : GLUTVertWhitePane(name, parent, 0, 0, false, false, 1),
      boundValue(boundValue),
      changed(changed),
      selectedButton(nullptr),
      values(nullptr),
      buttons(nullptr),
      nButtons(std::max(nButtons, 0)) {
    int widest = 0;
    for (int i = 0; i < this->nButtons; i++) widest = std::max(widest, StringLength(labels[i]));
    width = widest + kButtonSize;
    // Replaces the zero size given to the base: a title and 3 buttons need 24 + 3 * 40 = 144
    // pixels.
    height = StringHeight(title) + this->nButtons * std::max(StringHeight(title), kButtonSize);
    new GLUTStaticText(this, title);

    bool validIndex = initialIndex >= 0 && initialIndex < this->nButtons;
    if (boundValue != nullptr && validIndex) *boundValue = values[initialIndex];
    if (changed != nullptr) *changed = true;

    this->values = new int[this->nButtons];
    std::copy(values, values + this->nButtons, this->values);
    buttons = new GLUTLabelledRadioButton*[this->nButtons];
    for (int i = 0; i < this->nButtons; i++)
        buttons[i] = new GLUTLabelledRadioButton(this, labels[i], values[i], i == initialIndex);
}

GLUTRadioGroup::~GLUTRadioGroup() {
    // Frees the two arrays only; ~GLUTPane deletes the rows afterwards as children.
    delete[] values;
    delete[] buttons;
}

void GLUTRadioGroup::Update(GLUTRadioButton* button) {
    // Clearing before setting lets the current button be chosen again and still end up selected.
    if (selectedButton != nullptr) selectedButton->selected = false;
    selectedButton = button;
    if (button == nullptr) return;
    button->selected = true;
    if (boundValue != nullptr) *boundValue = button->value;
    if (changed != nullptr) *changed = true;
}

void GLUTRadioGroup::ReflectChange(int value) {
    for (int i = 0; i < nButtons; i++) {
        // No break follows a match, so with values 1, 2, 2 a value of 2 ends on the third button;
        // without a match the selection stays.
        if (values[i] != value) continue;
        if (selectedButton != nullptr) selectedButton->selected = false;
        selectedButton = buttons[i]->radioButton;
        selectedButton->selected = true;
        glutPostRedisplay();
    }
}

void GLUTRadioGroup::PrintType() { std::printf("%s", kTypeName); }
