// A real window holding the tree, simplification and colour panes on one HeightField, for the GUI
// tests. It stands in for the isosurface view only as far as those panes need one: it keeps the
// isovalue, the changed flags and the chosen colour, applies them before every redraw as the view
// does (tree size, then contours or the moving selection), carries out the colour and "--"/"++"
// commands, and captures a frame on SIGUSR1 between the panes and the swap, as quorlex does. It
// prints the rectangles of its panes and the tree's geometry, then a "state" line after every
// pointer event and an "applied" line after every redraw that applied a change.
//
//   tree_panes_probe TITLE X Y VOLUME-ARGUMENTS...
#include <GL/freeglut.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "ColourSelectionPane.h"
#include "ContourTreePane.h"
#include "FrameCapture.h"
#include "GLUTCheckBox.h"
#include "GLUTCheckableBox.h"
#include "GLUTHorizSlider.h"
#include "GLUTTextButton.h"
#include "GLUTVertPane.h"
#include "GLUTWindow.h"
#include "HeightField.h"
#include "LogCollapsePane.h"
#include "PaneLayout.h"

namespace {

constexpr unsigned int kDisplayMode = GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH;
constexpr int kWidth = 1001, kHeight = 460;  // rows of 3003 bytes: not a multiple of 4

class SwatchPane : public GLUTPane {
  public:
    using GLUTPane::GLUTPane;
    void Display() override {
        glPushAttrib(GL_ALL_ATTRIB_BITS);
        glDisable(GL_DEPTH_TEST);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glColor3f(1, 0, 1);
        glRectf(-1, -1, 1, 1);
        glPopAttrib();
    }
};

class ProbeWindow : public GLUTWindow {
  public:
    HeightField* field;
    float isovalue = 0.5f;
    bool contoursChanged = true;
    bool treeSizeChanged = false;
    long selectedColour = -1;
    int actions = 0, lastAction = 0;
    ContourTreePane* tree = nullptr;
    bool reported = false;
    std::vector<std::pair<std::string, GLUTPane*>> targets;

    ProbeWindow(const char* title, HeightField* field)
        : GLUTWindow(title, kWidth, kHeight, true, true, kDisplayMode, 1, 1, 1, 0, false), field(field) {}

    void Aim(const char* key, GLUTPane* pane) { targets.emplace_back(key, pane); }

    void PrintState(const char* event) {
        std::printf(
            "state %s sel=%ld selv=%.9g iso=%.9g changed=%d colour=%ld actions=%d lastAction=%d "
            "dragged=%ld nActive=%ld nValid=%ld logTree=%.9g logBound=%.9g xs=",
            event, field->selectionArc, field->selectionValue, isovalue, contoursChanged, selectedColour,
            actions, lastAction, tree->draggedNode, field->nActiveArcs, field->nValidArcs, field->logTreeSize,
            field->logPriorityBound);
        for (long i = 0; i < field->nValidNodes; i++)
            std::printf("%s%ld:%.9g", i ? "," : "", (long)field->validNodes[i],
                        field->supernodes[field->validNodes[i]].xPosn);
        std::printf(" active=");
        for (long i = 0; i < field->nActiveArcs; i++)
            std::printf("%s%ld:%.9g", i ? "," : "", (long)field->activeArcs[i],
                        field->superarcs[field->activeArcs[i]].contourValue);
        std::printf("\n");
    }

    void PrintTree() {
        std::printf("range %.9g %.9g\n", field->MinHeight(), field->MaxHeight());
        std::printf("curve %ld %ld %ld\n", (long)field->CollapseBoundAt(1), field->nVertices,
                    field->fullTreeSize);
        for (long i = 0; i < field->nValidNodes; i++) {
            const Supernode& n = field->supernodes[field->validNodes[i]];
            std::printf("node %ld %.9g %.9g\n", (long)field->validNodes[i], n.xPosn, *n.value);
        }
        for (long i = 0; i < field->nValidArcs; i++) {
            const Superarc& a = field->superarcs[field->validArcs[i]];
            std::printf("arc %ld %ld %ld %d\n", (long)field->validArcs[i], (long)a.topID, (long)a.bottomID,
                        a.colour);
        }
    }

    // The isosurface view's order: the tree size first, then the contours or the selection.
    bool ApplyChanges() {
        bool applied = treeSizeChanged || contoursChanged;
        if (treeSizeChanged) {
            field->UpdateFromLogTreeSize();
            treeSizeChanged = false;
            contoursChanged = true;
        }
        if (contoursChanged) {
            const float value = field->MinHeight() + isovalue * (field->MaxHeight() - field->MinHeight());
            if (field->selectionArc == -1)
                field->SetIsosurface(value);
            else
                field->UpdateSelection(value);
            contoursChanged = false;
        }
        return applied;
    }

    void Display() override {
        const bool applied = ApplyChanges();
        glClearColor(clearColour[0], clearColour[1], clearColour[2], clearColour[3]);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        GLUTPane::Display();
        CaptureFrameIfRequested();
        glutSwapBuffers();
        if (!reported && glutGet(GLUT_WINDOW_WIDTH) == width && glutGet(GLUT_WINDOW_HEIGHT) == height) {
            reported = true;
            PrintLayoutLines(width, height, targets);
            PrintTree();
            PrintState("init");
            std::printf("ready\n");
        } else if (applied && reported) {
            PrintState("applied");
        }
    }
    void Mouse(int button, int state, int x, int y) override {
        GLUTWindow::Mouse(button, state, x, y);
        char event[64];
        std::snprintf(event, sizeof event, "mouse %d %d %d %d", button, state, x, y);
        PrintState(event);
    }
    void Motion(int x, int y) override {
        GLUTWindow::Motion(x, y);
        char event[64];
        std::snprintf(event, sizeof event, "motion %d %d", x, y);
        PrintState(event);
    }
    void Action(int code) override {
        actions++;
        lastAction = code;
        if (code == 4) field->SingleCollapse();
        if (code == 5) field->SingleUnCollapse();
        if (code == 4 || code == 5) contoursChanged = true;
        if (code == 6) field->SetSuperarcColour(field->selectionArc, selectedColour);
        glutPostRedisplay();
    }
};

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);  // the test reads the lines as they come
    InitGLUTWindows(&argc, argv);
    if (argc < 5) {
        std::printf("usage: %s TITLE X Y VOLUME-ARGUMENTS...\n", argv[0]);
        return 2;
    }
    std::vector<char*> volumeArgs{argv[0]};
    for (int i = 4; i < argc; i++) volumeArgs.push_back(argv[i]);
    volumeArgs.push_back(nullptr);
    HeightField* field = nullptr;
    try {
        field = new HeightField((int)volumeArgs.size() - 1, volumeArgs.data());
    } catch (const ConstructionError& failure) {
        std::printf("%s\nConstruction failed.\n", failure.what());
        return 1;
    }
    field->ResetCollapsePriority(2);  // colours every arc, as the first redraw of the window does

    glutInitWindowPosition(std::atoi(argv[2]), std::atoi(argv[3]));
    ProbeWindow* w = new ProbeWindow(argv[1], field);
    // Room left of the tree, so that a drag can leave the pane sideways inside the window.
    new GLUTPane("Left Filler", w, 60, kHeight, false, false);
    GLUTVertPane* treeColumn = new GLUTVertPane("Tree Column", w, 400, kHeight, false, false, 0);
    w->tree = new ContourTreePane("Contour Tree Pane", treeColumn, 400, 300, field, &w->isovalue,
                                  &w->contoursChanged, nullptr, false, false);
    GLUTCheckBox* show = new GLUTCheckBox(treeColumn, "Show Tree", &w->tree->showTree, nullptr, false);
    GLUTCheckBox* colourTree =
        new GLUTCheckBox(treeColumn, "Colour Tree", &w->tree->colourTree, nullptr, false);
    GLUTCheckBox* coloured = new GLUTCheckBox(treeColumn, "Coloured Contours", &field->colouredContours,
                                              &w->contoursChanged, false);
    ColourSelectionPane* chooser =
        new ColourSelectionPane("Colour Selector", treeColumn, w, 6, &w->selectedColour);

    GLUTVertPane* curveColumn = new GLUTVertPane("Curve Column", w, 300, kHeight, false, false, 0);
    LogCollapsePane* curve = new LogCollapsePane("Collapse Pane", curveColumn, 300, 300, field, false, false);
    GLUTTextButton* minus = new GLUTTextButton(curveColumn, "--", w, 4);
    GLUTTextButton* plus = new GLUTTextButton(curveColumn, "++", w, 5);
    GLUTHorizSlider* size = new GLUTHorizSlider("Tree Size Slider", curveColumn, 0, 1, 300,
                                                field->logTreeSize, &field->logTreeSize, &w->treeSizeChanged);
    w->treeSizeChanged = false;  // the slider's start value is the tree's own size
    // Low in its column, so that a frame with its rows in the wrong order shows it elsewhere.
    SwatchPane* magenta = new SwatchPane("Magenta", curveColumn, 100, 50, false, false);
    new GLUTPane("Filler", w, 0, 0, true, true);

    w->Aim("tree", w->tree);
    w->Aim("show", show->Box());
    w->Aim("colourTree", colourTree->Box());
    w->Aim("coloured", coloured->Box());
    w->Aim("chooser", chooser);
    w->Aim("curve", curve);
    w->Aim("minus", minus);
    w->Aim("plus", plus);
    w->Aim("size", size);
    w->Aim("magenta", magenta);
    w->Reshape(kWidth, kHeight);
    InstallFrameCaptureSignal(w->GetGLUTWindowID());
    glutMainLoop();
    return 0;
}
