#include "IsosurfacePane.h"

#include <GL/freeglut.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ContourGeometryCache.h"
#include "FrameCapture.h"
#include "GLTriangleSink.h"
#include "IsosurfaceView.h"

// Test hooks, read once from the environment (tests of this window and of the panes it holds
// use them; nothing else should):
//   QUORLEX_TEST_HOOKS=1   after the first redraw (that is, after the constructor's layout and
//                          GLUT's first reshape) print every pane of the tree, depth first in child
//                          order, as "pane N LEFT BOTTOM WIDTH HEIGHT NAME" (window pixels, origin
//                          bottom left, N counting from 1 for the first child of the window), then
//                          "panes done"; after every redraw of this view print one line
//                          "view selection=A isovalue=F measure=M arcs=V drawn=N drawnArcs=a,b,..
//                          rotation=16,floats,..." describing what it has just drawn: the
//                          selection's arc, the isovalue fraction, the measure code, V arcs in the
//                          tree, N contours drawn and their arcs in drawing order, the rotation;
//                          the window then prints "frame shown" once that frame is finished and
//                          swapped to the screen.
//   QUORLEX_RETRACE=1      trace every contour on every redraw, bypassing the geometry cache, so
//                          that a test can compare the two pictures.
//   QUORLEX_DRAG_REDUCE_ABOVE=N  draw reduced while dragging above N triangles instead of
//                          kDragReduceAbove, so that a small fixture shows the reduced picture.
namespace {

constexpr long kDragReduceAbove = ContourGeometryCache::kDragReduceAbove;
constexpr long kDragTriangleBudget = ContourGeometryCache::kDragTriangleBudget;

constexpr char kMsgPane[] = "pane %d %d %d %d %d %s\n";
constexpr char kMsgPanesDone[] = "panes done\n";
constexpr char kMsgViewState[] = "view selection=%ld isovalue=%.6f measure=%ld arcs=%ld drawn=%ld drawnArcs=";
constexpr char kMsgViewStride[] = " stride=%ld";

// The button press codes of GLUT, as the toolkit passes them on.
constexpr int kRotateMode = GLUT_LEFT_BUTTON;
constexpr int kPanMode = GLUT_MIDDLE_BUTTON;
constexpr int kPickMode = GLUT_RIGHT_BUTTON;

bool EnvironmentFlag(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == '1';
}

void SetIdentity(float* m) {
    for (int i = 0; i < 16; ++i) m[i] = i % 5 == 0 ? 1.0f : 0.0f;
}

// The text field's keys, as GLUT reports them.
constexpr unsigned char kKeyEnter = '\r', kKeyEscape = 27, kKeyBackspace = 8, kKeyDelete = 127;
constexpr size_t kMaxPromptName = 255;  // characters, as the prompt on standard input takes
constexpr char kMsgNoName[] = "No file name given.\n";

// A layout file name comes on standard input, as it always has, when that is not a terminal and
// holds something to read (a pipe that says nothing yet included: the prompt there waits a
// moment and gives up). A terminal, or an input at its end (/dev/null, a closed pipe), leaves the
// name to the window's text field, so that the window never waits on a terminal.
bool NameOnStandardInput() {
    if (isatty(STDIN_FILENO)) return false;
    pollfd ready{STDIN_FILENO, POLLIN, 0};
    if (poll(&ready, 1, 0) <= 0) return true;         // nothing yet: a pipe that may still answer
    if ((ready.revents & POLLIN) == 0) return false;  // hung up: nothing will come
    int waiting = 0;
    return ioctl(STDIN_FILENO, FIONREAD, &waiting) == 0 && waiting > 0;
}

long EnvironmentLong(const char* name, long fallback) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return fallback;
    char* end = nullptr;
    const long n = std::strtol(value, &end, 10);
    return *end == '\0' && n >= 0 ? n : fallback;
}

void PrintPaneTree(GLUTPane* pane, int* counter) {
    for (int i = 0; i < pane->nChildren; ++i) {
        GLUTPane* child = pane->children[i];
        std::printf(kMsgPane, ++*counter, child->left, child->bottom, child->width, child->height,
                    child->name);
        PrintPaneTree(child, counter);
    }
}

}  // namespace

IsosurfacePane::IsosurfacePane(const char* name, GLUTPane* parent, int width, int height, int argc,
                               char** argv, bool stretchWidth, bool stretchHeight)
    : GLUTPane(name, parent, width, height, stretchWidth, stretchHeight), heightField(nullptr) {
    // The base has joined the parent's list already; a failed construction must leave it again
    // before the exception passes on, or the parent would delete a destroyed pane.
    try {
        heightField = new HeightField(argc, argv);
    } catch (...) {
        if (parent != nullptr) {
            for (int i = 0; i < parent->nChildren; ++i)
                if (parent->children[i] == this) {
                    for (int j = i + 1; j < parent->nChildren; ++j)
                        parent->children[j - 1] = parent->children[j];
                    --parent->nChildren;
                    break;
                }
        }
        throw;
    }
    Init();
}

IsosurfacePane::IsosurfacePane(const char* name, GLUTPane* parent, int width, int height, HeightField* field,
                               bool stretchWidth, bool stretchHeight)
    : GLUTPane(name, parent, width, height, stretchWidth, stretchHeight), heightField(field) {
    Init();
}

void IsosurfacePane::Init() {
    zoom = -0.2f;
    zScale = 1.0f;
    isovalue = 0.5f;
    contoursChanged = false;
    priorityBoundChanged = false;
    treeSizeChanged = false;
    useLocalContours = false;
    minimaNotMaxima = false;
    mouseMode = -1;
    panX = panY = 0;
    lastMouseX = lastMouseY = 0;
    selectedColour = -1;
    collapsePriority = 1;
    collapsePriorityChanged = false;
    rotator = nullptr;
    lightRotator = nullptr;
    activeBall = nullptr;
    SetIdentity(rotation);
    SetIdentity(lightRotation);
    geometry = new ContourGeometryCache();
    glutPostRedisplay();
}

IsosurfacePane::~IsosurfacePane() {
    delete geometry;
    delete heightField;
}

void IsosurfacePane::SetArcBalls(GLUTArcBall* rotatorBall, GLUTArcBall* lightRotatorBall) {
    rotator = rotatorBall;
    lightRotator = lightRotatorBall;
}

void IsosurfacePane::UpdateHeightFieldComponents() {
    const float absolute =
        heightField->MinHeight() + isovalue * (heightField->MaxHeight() - heightField->MinHeight());
    if (heightField->selectionArc == -1) {
        if (useLocalContours)
            heightField->SetLocal(isovalue, !minimaNotMaxima);
        else
            heightField->SetIsosurface(absolute);
    } else {
        if (useLocalContours)
            heightField->ProportionalUpdateSelection(isovalue);
        else
            heightField->UpdateSelection(absolute);
    }
    contoursChanged = false;
}

void IsosurfacePane::Display() {
    static const bool testHooks = EnvironmentFlag("QUORLEX_TEST_HOOKS");
    static bool panesPrinted = false;
    if (testHooks && !panesPrinted) {
        panesPrinted = true;
        int counter = 0;
        PrintPaneTree(Root(), &counter);
        std::printf("%s", kMsgPanesDone);
    }

    if (collapsePriorityChanged) {
        // The new pruning commits the selection and merges the arcs afresh: the contours drawn
        // before belong to a tree that no longer exists, and the new tree's are found from the
        // isovalue as it stands.
        heightField->ResetCollapsePriority(collapsePriority);
        collapsePriorityChanged = false;
        selectedColour = -1;
        contoursChanged = true;
    }
    if (treeSizeChanged) {
        heightField->UpdateFromLogTreeSize();
        treeSizeChanged = false;
        contoursChanged = true;
        glutPostRedisplay();
    }
    if (priorityBoundChanged) {
        heightField->UpdateFromLogPriorityBound();
        priorityBoundChanged = false;
        contoursChanged = true;
        glutPostRedisplay();
    }
    if (contoursChanged) UpdateHeightFieldComponents();
    // The chooser frames the colour of the selected arc; with none selected (deleted, committed,
    // or never picked) no swatch stays framed.
    if (heightField->selectionArc == -1) selectedColour = -1;
    if (width == 0 || height == 0) return;

    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    SetUpMatrices();
    glEnable(GL_NORMALIZE);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
    DrawContours(false);
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glPopAttrib();

    if (testHooks) {
        // The drawn contours in FlexibleContours order: the active ones outside the selection,
        // then the selection.
        const std::vector<HeightField::ContourRequest> drawn = heightField->DrawnContours();
        std::printf(kMsgViewState, heightField->selectionArc, isovalue, collapsePriority,
                    heightField->nValidArcs, (long)drawn.size());
        for (size_t i = 0; i < drawn.size(); ++i) std::printf(i == 0 ? "%ld" : ",%ld", drawn[i].arc);
        std::printf(kMsgViewStride, reducedStride);
        std::printf(" rotation=");
        for (int i = 0; i < 16; ++i) std::printf(i < 15 ? "%.6f," : "%.6f\n", rotation[i]);
    }
    std::fflush(stdout);
}

IsosurfaceView IsosurfacePane::View() const {
    IsosurfaceView view;
    view.width = width;
    view.height = height;
    view.zoom = zoom;
    view.zScale = zScale;
    view.panX = panX;
    view.panY = panY;
    for (int i = 0; i < 16; ++i) {
        view.rotation[i] = rotation[i];
        view.lightRotation[i] = lightRotation[i];
    }
    return view;
}

// The camera, the light and the centred grid come from the drawing unit the off-screen renderer
// shares, so that both draw the same picture of the same view.
void IsosurfacePane::LoadViewTransform() { LoadIsosurfaceViewTransform(*heightField, View()); }

void IsosurfacePane::CentreGrid() { CentreIsosurfaceGrid(*heightField, View()); }

void IsosurfacePane::SetUpMatrices() { SetUpIsosurfaceView(*heightField, View()); }

void IsosurfacePane::Mouse(int button, int state, int x, int y) {
    if (glutGetModifiers() != 0) button = kPickMode;
    if (state == GLUT_DOWN) {
        mouseMode = button;
        if (button == kRotateMode) {
            activeBall = rotator;
            std::fflush(stdout);
            AcquireDragFocus(this);
            std::fflush(stdout);
            if (activeBall != nullptr)
                activeBall->BeginDrag((2.0f * x - width) / width, (2.0f * y - height) / height);
        } else if (button == kPanMode) {
            AcquireDragFocus(this);
            lastMouseX = (float)x;
            lastMouseY = (float)y;
            glutPostRedisplay();
        } else if (button == kPickMode) {
            if (heightField->selectionArc != -1) heightField->CommitSelection();
            selectedColour = -1;
            const long arc = PickComponent(x, y);
            heightField->selectionArc = arc;
            if (arc != -1) {
                heightField->SelectComponent((int)arc);
                const float range = heightField->MaxHeight() - heightField->MinHeight();
                // A volume of one value has a single isovalue: the slider stays where it is.
                if (range > 0) isovalue = (heightField->selectionValue - heightField->MinHeight()) / range;
                selectedColour = heightField->GetSuperarcColour(arc);
            }
            glutPostRedisplay();
        }
    } else if (state == GLUT_UP && hasDragFocus) {
        ReleaseDragFocus();
        if (mouseMode == kRotateMode && activeBall != nullptr) {
            activeBall->EndDrag();
            activeBall = nullptr;
        }
    }
}

void IsosurfacePane::Motion(int x, int y) {
    if (mouseMode == kPanMode) {
        const float m = (float)(width < height ? width : height);
        if (m <= 0) return;
        panX -= 2.0f * (x - lastMouseX) / m;
        panY -= 2.0f * (y - lastMouseY) / m;
        lastMouseX = (float)x;
        lastMouseY = (float)y;
        glutPostRedisplay();
    } else if (mouseMode == kRotateMode && activeBall != nullptr) {
        activeBall->ContinueDrag((2.0f * x - width) / width, (2.0f * y - height) / height);
    }
}

void IsosurfacePane::DrawContours(bool pick) {
    static const bool retrace = EnvironmentFlag("QUORLEX_RETRACE");
    if (retrace) {
        GLTriangleSink sink;
        heightField->SetTriangleSink(&sink);
        heightField->FlexibleContours(pick);
        heightField->SetTriangleSink(nullptr);
        return;
    }
    // Traces only the contours that are new or moved since the last call.
    geometry->Update(*heightField);
    if (pick) {
        geometry->Draw(*heightField, true);
        return;
    }
    static const long reduceAbove = EnvironmentLong("QUORLEX_DRAG_REDUCE_ABOVE", kDragReduceAbove);
    const bool reduce = ViewDragInProgress() && geometry->TriangleCount() > reduceAbove;
    // The budget never exceeds the threshold, so that a lowered threshold reduces too.
    reducedStride = reduce ? geometry->StrideFor(std::min(kDragTriangleBudget, reduceAbove)) : 1;
    geometry->DrawReduced(*heightField, reducedStride);
}

bool IsosurfacePane::PromptKey(unsigned char key) {
    if (promptAction == 0) return false;
    if (key == kKeyEnter || key == '\n') {
        const int action = promptAction;
        promptAction = 0;
        if (promptName.empty()) {
            std::printf("%s", kMsgNoName);
        } else if (action == kActionSaveLayout) {
            // As the prompt on standard input does: the selection is committed first.
            heightField->CommitSelection();
            heightField->SaveTreeLayoutTo(promptName.c_str());
        } else {
            heightField->LoadTreeLayoutFrom(promptName.c_str());
        }
        std::fflush(stdout);
    } else if (key == kKeyEscape) {
        promptAction = 0;
    } else if (key == kKeyBackspace || key == kKeyDelete) {
        if (!promptName.empty()) promptName.pop_back();
    } else if (std::isprint(key) && key != ' ' && promptName.size() < kMaxPromptName) {
        // A file name is one word, as on standard input.
        promptName.push_back((char)key);
    }
    glutPostRedisplay();
    return true;
}

bool IsosurfacePane::ViewDragInProgress() const {
    if (hasDragFocus && (mouseMode == kRotateMode || mouseMode == kPanMode)) return true;
    for (const GLUTPane* control : viewControls)
        if (control != nullptr && control->hasDragFocus) return true;
    return false;
}

long IsosurfacePane::PickComponent(int x, int y) {
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glViewport(left, bottom, width, height);
    glDisable(GL_LIGHTING);
    glEnable(GL_DEPTH_TEST);
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    // The same transformation as SetUpMatrices, without its light and lighting.
    LoadViewTransform();
    CentreGrid();

    // Changes since the last redraw (none, usually) reach the picture before it is read.
    DrawContours(true);

    unsigned char pixel[4] = {255, 255, 255, 255};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(left + x, bottom + y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, pixel);

    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glPopAttrib();
    const long arc = pixel[0] + 256L * (pixel[1] + 256L * pixel[2]);
    return arc == 0xFFFFFF ? -1 : arc;
}

void IsosurfacePane::Action(int code) {
    const float range = heightField->MaxHeight() - heightField->MinHeight();
    switch (code) {
        case kActionDeleteSelection:
            heightField->DeleteSelection();
            break;
        case kActionDeleteComplement:
            heightField->DeleteComplement();
            break;
        case kActionRestoreDeleted:
            heightField->RestoreDeleted();
            break;
        case kActionSingleCollapse:
            heightField->SingleCollapse();
            break;
        case kActionSingleUnCollapse:
            heightField->SingleUnCollapse();
            break;
        case kActionColourSelection:
            heightField->SetSuperarcColour(heightField->selectionArc, selectedColour);
            break;
        case kActionDotLayout:
            heightField->DoDotLayout();
            break;
        case kActionSaveLayout:
        case kActionLoadLayout:
            if (!NameOnStandardInput()) {
                promptAction = code;
                promptName.clear();
            } else if (code == kActionSaveLayout) {
                heightField->SaveTreeLayout();
            } else {
                heightField->LoadTreeLayout();
            }
            break;
        case kActionIsovalueUp:
        case kActionIsovalueDown:
            // One unit of sample value; a volume of one value has no unit to move by.
            if (range > 0) {
                isovalue += (code == kActionIsovalueUp ? 1.0f : -1.0f) / range;
                contoursChanged = true;
            }
            break;
        case kActionCaptureFrame:
            RequestFrameCapture();
            break;
        default:
            break;
    }
    glutPostRedisplay();
}
