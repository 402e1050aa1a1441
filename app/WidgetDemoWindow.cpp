/*
 * Lays out four columns of sample widgets, each bound to a member of this window and to one of its
 * change flags. The reset button takes the other route: it names the window itself as its target,
 * so a press arrives in Action.
 */
#include "WidgetDemoWindow.h"

#include <GL/freeglut.h>

#include "GLUTArcBall.h"
#include "GLUTCheckBox.h"
#include "GLUTHorizSlider.h"
#include "GLUTRadioGroup.h"
#include "GLUTStaticText.h"
#include "GLUTTextButton.h"
#include "GLUTVertPane.h"
#include "GLUTVertSlider.h"

namespace {
constexpr int kWidth = 900, kHeight = 460;  // pixels, requested; the layout may need more
constexpr unsigned int kDisplayMode = GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH;
constexpr int kResetSliders = 1;  // action code of the reset button
const char* kMeasureLabels[] = {"Height", "Volume", "Height * Vol", "Riemann HV"};
int kMeasureValues[] = {1, 2, 3, 4};
}  // namespace

WidgetDemoWindow::WidgetDemoWindow(const char* title)
    : GLUTWindow(title, kWidth, kHeight, true, true, kDisplayMode, 1, 1, 1, 0, false), rotation{} {
    GLUTVertPane* switches = new GLUTVertPane("Switches Column", this, 300, kHeight, true, true, 1);
    new GLUTStaticText(switches, "Widgets");
    // The member's current value is also passed as the start state, so the defaults in the class
    // decide how the boxes begin.
    new GLUTCheckBox(switches, "Coloured Contours", &colouredContours, &switchesChanged, colouredContours);
    new GLUTCheckBox(switches, "Show Tree", &showTree, &switchesChanged, showTree);
    new GLUTTextButton(switches, "Reset Sliders", this, kResetSliders);
    // Requests no size of its own but stretches both ways, to take up the space the widgets leave.
    new GLUTPane("Switches Filler", switches, 0, 0, true, true);

    GLUTVertPane* measures = new GLUTVertPane("Measure Column", this, 200, kHeight, false, true, 1);
    // Starts at position 0, "Height", whose code is 1.
    new GLUTRadioGroup("Measure Chooser", measures, "Measure", 4, kMeasureLabels, kMeasureValues, 0, &measure,
                       &measureChanged);
    new GLUTPane("Measure Filler", measures, 0, 0, true, true);

    GLUTVertPane* view = new GLUTVertPane("View Column", this, 300, kHeight, true, true, 0);
    new GLUTStaticText(view, "Zoom");
    new GLUTHorizSlider("Zoom Slider", view, -2, 2, 400, 0, &zoom, &slidersChanged);
    new GLUTArcBall("Rotator", view, rotation, &rotationChanged);
    new GLUTStaticText(view, "Rotation");
    new GLUTPane("View Filler", view, 0, 0, true, true);

    GLUTVertPane* isovalueColumn = new GLUTVertPane("Isovalue Column", this, 90, kHeight, false, true, 0);
    new GLUTStaticText(isovalueColumn, "Isovalue");
    new GLUTVertSlider("Isovalue Slider", isovalueColumn, 0, 1, 1000, 0.5f, &isovalue, &slidersChanged);

    Reshape(kWidth, kHeight);
}

// Repeats the start values given to the sliders in the constructor; keep the two in step. The flag
// is raised by hand because no slider was moved, and the redisplay request makes the new knob
// positions appear.
void WidgetDemoWindow::Action(int code) {
    if (code != kResetSliders) return;
    zoom = 0;
    isovalue = 0.5f;
    slidersChanged = true;
    glutPostRedisplay();
}
