// A real window of toolkit widgets for the GUI tests. It prints the rectangles of the panes a test
// aims at, then one "state" line after every pointer or key event it is given, with every bound
// variable and changed flag (flags are cleared after each line, as an application would).
//
//   toolkit_probe MODE TITLE X Y      MODE: widgets | layout | glerror; X, Y: window position
//   (glerror: a pane that leaves a GL error, and a second GLUT window that no GLUTWindow claims)
#include <GL/freeglut.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "GLUTArcBall.h"
#include "GLUTCheckBox.h"
#include "GLUTCheckableBox.h"
#include "GLUTHorizSlider.h"
#include "GLUTLabelledRadioButton.h"
#include "GLUTRadioButton.h"
#include "GLUTRadioGroup.h"
#include "GLUTStaticText.h"
#include "GLUTTextButton.h"
#include "GLUTVertPane.h"
#include "GLUTVertSlider.h"
#include "GLUTWindow.h"
#include "PaneLayout.h"

namespace {

constexpr unsigned int kDisplayMode = GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH;

// Fills its whole viewport with one colour, drawing in normalised coordinates so that only the
// viewport its parent set decides where it lands.
class SwatchPane : public GLUTPane {
  public:
    float r, g, b;
    SwatchPane(const char* name, GLUTPane* parent, int w, int h, bool sw, bool sh, float r, float g, float b)
        : GLUTPane(name, parent, w, h, sw, sh), r(r), g(g), b(b) {}
    void Display() override {
        glPushAttrib(GL_ALL_ATTRIB_BITS);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_LIGHTING);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glColor3f(r, g, b);
        glRectf(-1, -1, 1, 1);
        glPopAttrib();
    }
};

// Counts the keys routed to it; a press on it takes the keyboard focus.
class KeyCounterPane : public GLUTPane {
  public:
    int* count;
    KeyCounterPane(GLUTPane* parent, int* count)
        : GLUTPane("Key Counter", parent, 120, 60, false, false), count(count) {}
    void KeyDown(unsigned char, int, int) override { ++*count; }
    void Mouse(int, int state, int, int) override {
        if (state == GLUT_DOWN) AcquireKeyboardFocus(this);
    }
};

// Leaves an invalid-enum error for the next check of its parent.
class GLErrorPane : public GLUTPane {
  public:
    using GLUTPane::GLUTPane;
    void Display() override { glEnable(0x7fff); }
};

class ProbeWindow : public GLUTWindow {
  public:
    bool box = false, boxChanged = false;
    long radio = 0;
    bool radioChanged = false;
    int actions = 0, lastAction = 0;
    float h = 0, v = 0, twinLeft = 0, twinRight = 0;
    bool hChanged = false, vChanged = false;
    int keys = 0;
    float matrix[16] = {};
    bool ballChanged = false;
    bool reported = false;
    std::vector<std::pair<std::string, GLUTPane*>> targets;  // panes whose rectangles are printed

    ProbeWindow(const char* title, int w, int h)
        : GLUTWindow(title, w, h, true, true, kDisplayMode, 1, 1, 1, 0, false) {}

    void Aim(const char* key, GLUTPane* pane) { targets.emplace_back(key, pane); }

    void PrintState(const char* event) {
        std::printf(
            "state %s box=%d boxChanged=%d radio=%ld radioChanged=%d actions=%d lastAction=%d h=%.9g "
            "hChanged=%d v=%.9g vChanged=%d twinLeft=%.9g twinRight=%.9g keys=%d ballChanged=%d ball=",
            event, box, boxChanged, radio, radioChanged, actions, lastAction, h, hChanged, v, vChanged,
            twinLeft, twinRight, keys, ballChanged);
        for (int i = 0; i < 16; i++) std::printf("%s%.7g", i ? "," : "", matrix[i]);
        std::printf("\n");
        boxChanged = radioChanged = hChanged = vChanged = ballChanged = false;
    }

    void Display() override {
        GLUTWindow::Display();
        // Announce once the window has the laid-out size, so that the pixels a test reads are final.
        if (reported || glutGet(GLUT_WINDOW_WIDTH) != width || glutGet(GLUT_WINDOW_HEIGHT) != height) return;
        reported = true;
        PrintLayoutLines(width, height, targets);
        PrintState("init");
        std::printf("ready\n");
    }
    void Mouse(int button, int state, int x, int y) override {
        GLUTWindow::Mouse(button, state, x, y);
        char event[64];
        std::snprintf(event, sizeof event, "mouse %d %d %d", state, x, y);
        PrintState(event);
    }
    void Motion(int x, int y) override {
        GLUTWindow::Motion(x, y);
        char event[64];
        std::snprintf(event, sizeof event, "motion %d %d", x, y);
        PrintState(event);
    }
    void KeyDown(unsigned char key, int x, int y) override {
        GLUTWindow::KeyDown(key, x, y);
        char event[64];
        std::snprintf(event, sizeof event, "key %d %d %d", key, x, y);
        PrintState(event);
    }
    void Action(int code) override {
        actions++;
        lastAction = code;
    }
};

const char* kLabels[] = {"Alpha", "Beta", "Gamma", "Delta"};
int kValues[] = {1, 2, 3, 4};

void BuildWidgets(ProbeWindow* w) {
    GLUTVertPane* switches = new GLUTVertPane("Switch Column", w, 260, 420, false, true, 1);
    GLUTCheckBox* bound = new GLUTCheckBox(switches, "Bound Box", &w->box, &w->boxChanged, false);
    GLUTCheckBox* loose = new GLUTCheckBox(switches, "Unbound Box", nullptr, nullptr, true);
    GLUTTextButton* press = new GLUTTextButton(switches, "Press Me", w, 7);
    GLUTTextButton* orphan = new GLUTTextButton(switches, "No Target", nullptr, 3);
    KeyCounterPane* counter = new KeyCounterPane(switches, &w->keys);
    // Bound to nothing, and given an initial index out of range: no button starts selected.
    GLUTRadioGroup* loosePair =
        new GLUTRadioGroup("Loose Pair", switches, "", 2, kLabels, kValues, 7, nullptr, nullptr);
    new GLUTPane("Switch Filler", switches, 0, 0, true, true);

    GLUTVertPane* choices = new GLUTVertPane("Choice Column", w, 220, 420, false, true, 1);
    GLUTRadioGroup* group = new GLUTRadioGroup("Chooser", choices, "Measure", 4, kLabels, kValues, 1,
                                               &w->radio, &w->radioChanged);
    GLUTVertSlider* upright = new GLUTVertSlider("Upright", choices, 0, 1, 10, 0.5f, &w->v, &w->vChanged);

    GLUTVertPane* slides = new GLUTVertPane("Slide Column", w, 260, 420, true, true, 0);
    GLUTHorizSlider* across = new GLUTHorizSlider("Across", slides, -2, 2, 400, 0, &w->h, &w->hChanged);
    GLUTArcBall* ball = new GLUTArcBall("Ball", slides, w->matrix, &w->ballChanged);
    GLUTArcBall* looseBall = new GLUTArcBall("Loose Ball", slides, nullptr, nullptr);
    // Two sliders side by side: a press on their shared edge reaches both.
    GLUTHorizPane* twins = new GLUTHorizPane("Twin Row", slides, 200, 25, true, false, 0);
    GLUTHorizSlider* twinLeft = new GLUTHorizSlider("Twin Left", twins, 0, 1, 10, 0, &w->twinLeft, nullptr);
    GLUTHorizSlider* twinRight =
        new GLUTHorizSlider("Twin Right", twins, 0, 1, 10, 0, &w->twinRight, nullptr);
    new GLUTPane("Slide Filler", slides, 0, 0, true, true);

    w->Aim("boxSquare", bound->Box());
    w->Aim("boxLabel", bound->children[1]);
    w->Aim("looseSquare", loose->Box());
    w->Aim("button", press);
    w->Aim("orphanButton", orphan);
    w->Aim("keys", counter);
    for (int i = 0; i < group->nButtons; i++)
        w->Aim(("radio" + std::to_string(i)).c_str(), group->buttons[i]->radioButton);
    for (int i = 0; i < loosePair->nButtons; i++)
        w->Aim(("looseRadio" + std::to_string(i)).c_str(), loosePair->buttons[i]->radioButton);
    w->Aim("upright", upright);
    w->Aim("across", across);
    w->Aim("twinLeft", twinLeft);
    w->Aim("twinRight", twinRight);
    w->Aim("ball", ball);
    w->Aim("looseBall", looseBall);
}

// Requested smaller than its fixed panes need: the window must grow to 300 by 300. The expected
// rectangles are worked out by hand in the test.
void BuildLayout(ProbeWindow* w) {
    w->ChangeClearColour(0, 0, 0.5f, 0);
    new SwatchPane("Red", w, 100, 150, false, false, 1, 0, 0);
    GLUTVertPane* column = new GLUTVertPane("Column", w, 0, 0, true, true, 2);
    new SwatchPane("Green", column, 80, 50, false, false, 0, 1, 0);
    new SwatchPane("Blue", column, 0, 0, true, true, 0, 0, 1);
    GLUTHorizWhitePane* white = new GLUTHorizWhitePane("White", column, 120, 40, false, false, 1);
    new SwatchPane("Yellow", white, 30, 20, false, false, 1, 1, 0);
    new SwatchPane("Magenta", w, 60, 300, false, false, 1, 0, 1);
}

void BuildGLError(ProbeWindow* w) {
    new GLErrorPane("Error Pane", w, 50, 50, false, false);
    new SwatchPane("After", w, 50, 50, false, false, 0, 1, 0);
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);  // the test reads the lines as they come
    InitGLUTWindows(&argc, argv);
    if (argc != 5) {
        std::printf("usage: %s widgets|layout|glerror TITLE X Y\n", argv[0]);
        return 2;
    }
    std::string mode = argv[1];
    glutInitWindowPosition(std::atoi(argv[3]), std::atoi(argv[4]));
    ProbeWindow* window = nullptr;
    if (mode == "widgets") {
        window = new ProbeWindow(argv[2], 760, 420);
        BuildWidgets(window);
        window->Reshape(760, 420);
    } else if (mode == "layout") {
        window = new ProbeWindow(argv[2], 300, 200);
        BuildLayout(window);
        window->Reshape(300, 200);
    } else if (mode == "glerror") {
        window = new ProbeWindow(argv[2], 100, 50);
        BuildGLError(window);
        window->Reshape(100, 50);
        // A GLUT window that no GLUTWindow claims, given the toolkit's callbacks; beside the probe
        // window, since GLUT does not redraw a window that is covered.
        glutInitWindowPosition(std::atoi(argv[3]) + 150, std::atoi(argv[4]));
        int unclaimed = glutCreateWindow("Unclaimed");
        glutDisplayFunc(::Display);
        std::printf("unclaimed %d\n", unclaimed);
        glutSetWindow(window->GetGLUTWindowID());
    } else {
        std::printf("unknown mode %s\n", mode.c_str());
        return 2;
    }
    glutMainLoop();
    return 0;
}
