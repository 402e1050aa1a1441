/*
 * Connects GLUT's callbacks to a tree of panes. Each free callback looks up GLUT's current window
 * in the registry and forwards the event to the method of the same name. The mouse and key methods
 * turn y upward, then pass the event to the pane holding the relevant focus or into the tree. A
 * press enters through the tree, and a pane that takes the drag focus then receives the drags and
 * the release in its own coordinates. Constructing a window adds it to the registry and destroying
 * it removes it.
 */
#include "GLUTWindow.h"

#include <GL/freeglut.h>

#include <cstdio>

#include "GLUTCheckGLError.h"

namespace {
constexpr char kPlaceWindowDisplayEntry[] = "on entry to GLUTWindow::Display()";
constexpr char kPlaceBeforePanes[] = "in GLUTWindow::Display() before calling GLUTPane::Display()";
constexpr char kPlaceAfterPanes[] = "in GLUTWindow::Display() after calling GLUTPane::Display()";
constexpr char kPlaceAfterSwap[] = "in GLUTWindow::Display() after calling glutSwapBuffers()";
constexpr char kPlaceFreeDisplayEntry[] = "on entry to ::Display() ";
constexpr char kPlaceAfterLookup[] = "after using glutGetWindow() ";

constexpr char kMsgNoWindowDisplay[] = "Unable to display window %d.\n";
constexpr char kMsgNoWindowMouse[] = "Unable to pass mouse event to  window %d.\n";
constexpr char kMsgNoWindowMotion[] = "Unable to drag in window %d.\n";
constexpr char kMsgNoWindowPassive[] = "Unable to perform passive motion in window %d.\n";
constexpr char kMsgNoWindowReshape[] = "Unable to reshape window %d.\n";
constexpr char kMsgNoWindowKey[] = "Unable to pass keystroke to window %d.\n";
constexpr char kMsgNoWindowSpecialKey[] = "Unable to pass special keystroke to window %d.\n";

constexpr char kTypeName[] = "GLUTWindow";

// Constant-initialised, so it exists before any constructor runs and outlives main.
GLUTWindowList MasterGLUTWindowList;

// glutGetWindow gives 0 when no window is current and GLUT numbers windows from 1, so the result
// is then null.
GLUTWindow* CurrentWindow() { return MasterGLUTWindowList.GetGLUTWindow(glutGetWindow()); }
}  // namespace

GLUTWindowList::~GLUTWindowList() {
    while (firstWindow != nullptr) {
        GLUTWindow* window = firstWindow;
        // The list is advanced before the delete, so the window's own destructor, which calls
        // RemoveWindow, finds nothing to unlink.
        firstWindow = window->nextWindow;
        window->nextWindow = nullptr;
        delete window;
    }
}

void GLUTWindowList::AddWindow(GLUTWindow* window) {
    window->nextWindow = firstWindow;
    firstWindow = window;
}

void GLUTWindowList::RemoveWindow(GLUTWindow* window) {
    // link points at the pointer that leads to the current window, so unlinking the first window
    // and a later one is the same assignment.
    for (GLUTWindow** link = &firstWindow; *link != nullptr; link = &(*link)->nextWindow) {
        if (*link == window) {
            *link = window->nextWindow;
            window->nextWindow = nullptr;
            return;
        }
    }
}

GLUTWindow* GLUTWindowList::GetGLUTWindow(int windowID) {
    for (GLUTWindow* window = firstWindow; window != nullptr; window = window->nextWindow)
        if (window->windowID == windowID) return window;
    return nullptr;
}

void InitGLUTWindows(int* argc, char** argv) { glutInit(argc, argv); }

GLUTWindow::GLUTWindow(const char* title, int width, int height, bool stretchWidth, bool stretchHeight,
                       unsigned int displayMode, float red, float green, float blue, float alpha,
                       bool keysFollowPointer)
    : GLUTHorizPane(title, nullptr, width, height, stretchWidth, stretchHeight, 0),
      windowID(0),
      nextWindow(nullptr),
      dragFocus(nullptr),
      keyboardFocus(this),
      keysFollowPointer(keysFollowPointer),
      doubleBuffered((displayMode & GLUT_DOUBLE) != 0),
      depthBuffered((displayMode & GLUT_DEPTH) != 0),
      clearColour{0, 0, 0, 0} {
    // Mode and size must be set before glutCreateWindow, which uses them when it creates the
    // window.
    glutInitDisplayMode(displayMode);
    glutInitWindowSize(width, height);
    windowID = glutCreateWindow(title);
    MasterGLUTWindowList.AddWindow(this);
    hasKeyboardFocus = true;
    ChangeClearColour(red, green, blue, alpha);
    // These registrations apply to the current window, so they must follow glutCreateWindow. The
    // :: selects the free functions, since the plain names would find the members.
    glutDisplayFunc(::Display);
    glutMouseFunc(::Mouse);
    glutMotionFunc(::Motion);
    glutPassiveMotionFunc(::PassiveMotion);
    glutReshapeFunc(::Reshape);
    glutKeyboardFunc(::KeyDown);
    glutSpecialFunc(::SpecialKeyDown);
}

GLUTWindow::~GLUTWindow() {
    // Once unlinked, the window can no longer be found by a callback. During the registry's own
    // destruction it is already unlinked and this does nothing.
    MasterGLUTWindowList.RemoveWindow(this);
    // At process exit GLUT may already be shut down (it ends the process itself when its last
    // window closes); asking it to destroy a window then would only print its own error and exit.
    if (glutGet(GLUT_INIT_STATE)) glutDestroyWindow(windowID);
}

void GLUTWindow::ChangeClearColour(float red, float green, float blue, float alpha) {
    clearColour[0] = red;
    clearColour[1] = green;
    clearColour[2] = blue;
    clearColour[3] = alpha;
}

int GLUTWindow::GetGLUTWindowID() { return windowID; }

void GLUTWindow::Display() {
    CheckGLError(kPlaceWindowDisplayEntry);
    glClearColor(clearColour[0], clearColour[1], clearColour[2], clearColour[3]);
    glClear(depthBuffered ? GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT : GL_COLOR_BUFFER_BIT);
    CheckGLError(kPlaceBeforePanes);
    GLUTPane::Display();
    CheckGLError(kPlaceAfterPanes);
    if (doubleBuffered) glutSwapBuffers();
    CheckGLError(kPlaceAfterSwap);
}

void GLUTWindow::Reshape(int newWidth, int newHeight) {
    // The layout runs first because it settles width and height, which the test below compares
    // with the requested size.
    GLUTHorizPane::Reshape(newWidth, newHeight);
    // GLUT answers with another reshape callback, which then finds the sizes equal.
    if (width != newWidth || height != newHeight) glutReshapeWindow(width, height);
    glutPostRedisplay();
}

void GLUTWindow::Mouse(int button, int state, int x, int y) {
    // GLUT measures y from the top. In a window 300 high, y = 20 becomes 280, and a drag holder
    // whose bottom is 250 gets a release there as 30.
    y = height - y;
    if (state == GLUT_UP && dragFocus != nullptr) {
        // Only the pane that took the drag gets the release, wherever the pointer is.
        dragFocus->Mouse(button, state, x - dragFocus->left, y - dragFocus->bottom);
        return;
    }
    // Presses come here even while a drag is held, as does a release when no pane holds the drag.
    GLUTPane::Mouse(button, state, x, y);
}

void GLUTWindow::Motion(int x, int y) {
    y = height - y;
    // Without a drag holder the movement is dropped.
    if (dragFocus != nullptr) dragFocus->Motion(x - dragFocus->left, y - dragFocus->bottom);
}

void GLUTWindow::PassiveMotion(int x, int y) { GLUTPane::PassiveMotion(x, height - y); }

void GLUTWindow::KeyDown(unsigned char key, int x, int y) {
    y = height - y;
    // The window itself is excluded because calling its own KeyDown again would recurse without
    // end; its keys go through the pane tree instead.
    if (!keysFollowPointer && keyboardFocus != this)
        keyboardFocus->KeyDown(key, x - keyboardFocus->left, y - keyboardFocus->bottom);
    else
        GLUTPane::KeyDown(key, x, y);
}

void GLUTWindow::SpecialKeyDown(int key, int x, int y) {
    y = height - y;
    if (!keysFollowPointer && keyboardFocus != this)
        keyboardFocus->SpecialKeyDown(key, x - keyboardFocus->left, y - keyboardFocus->bottom);
    else
        GLUTPane::SpecialKeyDown(key, x, y);
}

void GLUTWindow::AcquireDragFocus(GLUTPane* pane) {
    // The old holder's flag is cleared before the new one is set, so a pane that already holds the
    // drag and takes it again keeps its flag. A null pane just ends the drag.
    if (dragFocus != nullptr) dragFocus->hasDragFocus = false;
    dragFocus = pane;
    if (pane != nullptr) pane->hasDragFocus = true;
}

void GLUTWindow::ReleaseDragFocus() {
    if (dragFocus == nullptr) return;
    dragFocus->hasDragFocus = false;
    dragFocus = nullptr;
}

void GLUTWindow::AcquireKeyboardFocus(GLUTPane* pane) {
    if (pane == nullptr) return;
    // keyboardFocus starts as the window and null is refused above, so it is followed without a
    // test.
    keyboardFocus->hasKeyboardFocus = false;
    keyboardFocus = pane;
    pane->hasKeyboardFocus = true;
}

void GLUTWindow::ReleaseKeyboardFocus() {}

void GLUTWindow::PrintType() { std::printf("%s", kTypeName); }

void Display() {
    CheckGLError(kPlaceFreeDisplayEntry);
    GLUTWindow* window = CurrentWindow();
    CheckGLError(kPlaceAfterLookup);
    if (window == nullptr) {
        std::printf(kMsgNoWindowDisplay, glutGetWindow());
        return;
    }
    window->Display();
}

// The remaining callbacks forward unchanged arguments or report the unclaimed id.
#define QUORLEX_FORWARD_TO_WINDOW(message, call) \
    GLUTWindow* window = CurrentWindow();        \
    if (window == nullptr)                       \
        std::printf(message, glutGetWindow());   \
    else                                         \
        window->call;

// The macro declares a local variable and supplies its own closing semicolon, so it stands as the
// whole body of each callback.
void Reshape(int width, int height) { QUORLEX_FORWARD_TO_WINDOW(kMsgNoWindowReshape, Reshape(width, height)) }
void Mouse(int button, int state, int x, int y) {
    QUORLEX_FORWARD_TO_WINDOW(kMsgNoWindowMouse, Mouse(button, state, x, y))
}
void Motion(int x, int y) { QUORLEX_FORWARD_TO_WINDOW(kMsgNoWindowMotion, Motion(x, y)) }
void PassiveMotion(int x, int y) { QUORLEX_FORWARD_TO_WINDOW(kMsgNoWindowPassive, PassiveMotion(x, y)) }
void KeyDown(unsigned char key, int x, int y) {
    QUORLEX_FORWARD_TO_WINDOW(kMsgNoWindowKey, KeyDown(key, x, y))
}
void SpecialKeyDown(int key, int x, int y) {
    QUORLEX_FORWARD_TO_WINDOW(kMsgNoWindowSpecialKey, SpecialKeyDown(key, x, y))
}

#undef QUORLEX_FORWARD_TO_WINDOW
