// GLUTWindow: a top-level row of panes that owns one GLUT window, and the registry that maps GLUT
// window ids to windows for the seven free callbacks.
#pragma once

#include "GLUTHorizPane.h"

class GLUTWindow;

// Singly linked through GLUTWindow::nextWindow; the most recently added window first.
class GLUTWindowList {
  public:
    GLUTWindow* firstWindow = nullptr;

    constexpr GLUTWindowList() = default;
    GLUTWindowList(const GLUTWindowList&) = delete;
    GLUTWindowList& operator=(const GLUTWindowList&) = delete;
    // Deletes every window still listed, unlinking each before deleting it.
    ~GLUTWindowList();

    void AddWindow(GLUTWindow* window);
    // A window that is not listed leaves the list unchanged.
    void RemoveWindow(GLUTWindow* window);
    // Null when no listed window has the id.
    GLUTWindow* GetGLUTWindow(int windowID);
};

class GLUTWindow : public GLUTHorizPane {
  public:
    int windowID;             // returned by glutCreateWindow
    GLUTWindow* nextWindow;   // in the window registry
    GLUTPane* dragFocus;      // pane that receives drags and the release; null when none
    GLUTPane* keyboardFocus;  // the window itself unless a pane took it
    bool keysFollowPointer;   // keys go to the panes under the pointer even when a pane has the focus
    bool doubleBuffered;      // display mode has GLUT_DOUBLE
    bool depthBuffered;       // display mode has GLUT_DEPTH
    float clearColour[4];     // red, green, blue, alpha

    // Creates the GLUT window (it becomes current), registers it and its callbacks. The pane base is
    // a row named by the title whose children are centred vertically.
    GLUTWindow(const char* title, int width, int height, bool stretchWidth, bool stretchHeight,
               unsigned int displayMode, float red, float green, float blue, float alpha,
               bool keysFollowPointer);
    // Unregisters, destroys the GLUT window, then the pane base deletes the tree.
    ~GLUTWindow() override;

    // Takes effect at the next redraw.
    void ChangeClearColour(float red, float green, float blue, float alpha);
    int GetGLUTWindowID();

    // Clear, every pane in its own viewport, swap; GL errors are reported at fixed points.
    void Display() override;
    // Lays out the tree; asks GLUT for the laid-out size when it differs from the one requested.
    void Reshape(int newWidth, int newHeight) override;
    // Positions arrive as GLUT gives them, y down from the top; they are turned to y up from the bottom.
    void Mouse(int button, int state, int x, int y) override;
    void Motion(int x, int y) override;
    void PassiveMotion(int x, int y) override;
    void KeyDown(unsigned char key, int x, int y) override;
    void SpecialKeyDown(int key, int x, int y) override;
    void AcquireDragFocus(GLUTPane* pane) override;
    void ReleaseDragFocus() override;
    void AcquireKeyboardFocus(GLUTPane* pane) override;
    void ReleaseKeyboardFocus() override;
    void PrintType() override;
};

// Hands the command line to GLUT, which takes out the options it knows. Called first in main.
void InitGLUTWindows(int* argc, char** argv);

// The GLUT callbacks: each finds the window for GLUT's current window and forwards the event.
void Display();
void Reshape(int width, int height);
void Mouse(int button, int state, int x, int y);
void Motion(int x, int y);
void PassiveMotion(int x, int y);
void KeyDown(unsigned char key, int x, int y);
void SpecialKeyDown(int key, int x, int y);
