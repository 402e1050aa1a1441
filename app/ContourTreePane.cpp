#include "ContourTreePane.h"

#include <GL/freeglut.h>

#include "HeightField.h"
#include "IsosurfacePane.h"
#include "TreeView.h"

namespace {

constexpr float kMargin = kTreeMargin;
constexpr int kLeftButton = 0, kRightButton = 2;

}  // namespace

ContourTreePane::ContourTreePane(const char* name, GLUTPane* parent, int width, int height,
                                 HeightField* heightField, float* isovalue, bool* contoursChanged,
                                 IsosurfacePane* isosurfacePane, bool stretchWidth, bool stretchHeight)
    : GLUTPane(name, parent, width, height, stretchWidth, stretchHeight),
      heightField(heightField),
      showTree(false),
      draggedNode(-1),
      isovalue(isovalue),
      contoursChanged(contoursChanged),
      colourTree(false),
      isosurfacePane(isosurfacePane) {}

ContourTreePane::~ContourTreePane() = default;

float ContourTreePane::FractionX(int x) const {
    return (1.0f + 2.0f * kMargin) * (float)x / (float)width - kMargin;
}

float ContourTreePane::FractionY(int y) const {
    return (1.0f + 2.0f * kMargin) * (float)y / (float)height - kMargin;
}

// The picture comes from the drawing unit the off-screen renderer shares.
void ContourTreePane::Display() { DrawTreeView(*heightField, showTree, colourTree); }

void ContourTreePane::Mouse(int button, int state, int x, int y) {
    const float fx = FractionX(x), fy = FractionY(y);
    if (button == kRightButton && state == GLUT_DOWN) {
        AcquireDragFocus(this);
        draggedNode = heightField->PickNode(fx, fy);
    } else if (button == kRightButton && state == GLUT_UP) {
        if (!hasDragFocus) return;
        draggedNode = -1;
        ReleaseDragFocus();
    } else if (button == kLeftButton && state == GLUT_DOWN) {
        AcquireDragFocus(this);
        if (heightField->selectionArc != -1) heightField->CommitSelection();
        if (isosurfacePane != nullptr) isosurfacePane->selectedColour = -1;
        const long arc = heightField->PickArc(fx, fy);
        if (arc != -1) {
            const float min = heightField->MinHeight(), max = heightField->MaxHeight();
            heightField->SelectComponent((int)arc, min + (max - min) * fy);
            if (isosurfacePane != nullptr)
                isosurfacePane->selectedColour = heightField->GetSuperarcColour(arc);
            // The isovalue slider shows the picked contour's height, as after a pick in the 3D
            // view; otherwise the next contour update would move the selection to the old value.
            if (isovalue != nullptr) *isovalue = fy;
        }
        // Also after a miss: the commit and the chooser's lost highlight must reach the screen.
        glutPostRedisplay();
    } else if (button == kLeftButton && state == GLUT_UP) {
        if (hasDragFocus) ReleaseDragFocus();
    }
}

void ContourTreePane::Motion(int x, int y) {
    if (draggedNode == -1) {
        // The isosurface view moves the selection to the new isovalue at its next redraw.
        if (heightField->selectionArc == -1) return;
        if (isovalue != nullptr) *isovalue = FractionY(y);
        if (contoursChanged != nullptr) *contoursChanged = true;
        glutPostRedisplay();
    } else {
        heightField->UpdateNodeXPosn(draggedNode, FractionX(x));
        glutPostRedisplay();
    }
}
