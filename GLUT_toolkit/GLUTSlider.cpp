/*
 * Turns presses and drags into writes of a float: a press takes the drag focus and then follows
 * the same path as a drag, through the subclass's Motion to MoveTo and DragSlider.
 */
#include "GLUTSlider.h"

#include <GL/freeglut.h>

GLUTSlider::GLUTSlider(const char* name, GLUTPane* parent, int width, int height, bool stretchWidth,
                       bool stretchHeight, float minValue, float maxValue, int nSteps, float initialValue,
                       float* value, bool* changed)
    : GLUTPane(name, parent, width, height, stretchWidth, stretchHeight),
      value(value != nullptr ? value : &ownValue),
      changed(changed),
      minValue(minValue),
      maxValue(maxValue),
      stepSize(0),
      nSteps(0),
      stepIndex(0),
      ownValue(minValue) {
    // SliderSteps raises a count below 1 to 1, so the corrected count is stored and Steps() later
    // rebuilds the same grid.
    SliderSteps steps(minValue, maxValue, nSteps);
    this->nSteps = steps.nSteps;
    stepSize = steps.stepSize;
    stepIndex = StartSlider(steps, initialValue, this->value, changed);
}

void GLUTSlider::Mouse(int, int state, int x, int y) {
    if (state == GLUT_DOWN) {
        AcquireDragFocus(this);
        Motion(x, y);
    } else if (state == GLUT_UP && hasDragFocus) {
        ReleaseDragFocus();
    }
}

void GLUTSlider::MoveTo(int c, int length) { stepIndex = DragSlider(Steps(), c, length, value, changed); }
