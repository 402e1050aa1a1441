// GLUTPane: a rectangle of a window with an owned list of child panes. Base of every window,
// container, widget and view. Coordinates are whole window pixels, origin at the bottom left.
#pragma once

class GLUTPane {
  public:
    GLUTPane* parent;  // null only for a window (or a tree built without one)
    const char* name;  // not copied, not owned: callers pass string literals
    int nChildren;
    GLUTPane** children;  // owned; insertion order; null while empty
    int bottom;           // window pixels
    int left;             // window pixels
    int width;            // pixels; the natural width until the first layout
    int height;           // pixels; the natural height until the first layout
    bool stretchWidth;    // takes a share of its row's spare width, or its column's full width
    bool stretchHeight;   // takes a share of its column's spare height, or its row's full height
    bool hasDragFocus;
    bool hasKeyboardFocus;

    // Joins the parent's child list as the last step, so children keep their construction order.
    GLUTPane(const char* name, GLUTPane* parent, int width, int height, bool stretchWidth,
             bool stretchHeight);
    GLUTPane(const GLUTPane&) = delete;
    GLUTPane& operator=(const GLUTPane&) = delete;
    virtual ~GLUTPane();

    // Each child in its own viewport, in child order.
    virtual void Display();
    // A leaf takes the new size only along the axes it stretches in.
    virtual void Reshape(int newWidth, int newHeight);
    // Positions are local to this pane. Routed to every child that contains the point, edges included.
    virtual void Mouse(int button, int state, int x, int y);
    // Drags reach only the drag-focus pane (the window sends them there); the default does nothing.
    virtual void Motion(int x, int y);
    virtual void PassiveMotion(int x, int y);
    virtual void KeyDown(unsigned char key, int x, int y);
    virtual void SpecialKeyDown(int key, int x, int y);
    virtual void AddChild(GLUTPane* child);
    // Focus requests climb the parent chain to the window, which keeps the focus.
    virtual void AcquireDragFocus(GLUTPane* pane);
    virtual void ReleaseDragFocus();
    virtual void AcquireKeyboardFocus(GLUTPane* pane);
    // Hands the keyboard focus to the parent.
    virtual void ReleaseKeyboardFocus();
    // A command from a button; the default ignores it.
    virtual void Action(int code);
    virtual void PrintType();

    // Size of the root of the tree, for widgets that draw text in whole-window coordinates.
    int WindowWidth();
    int WindowHeight();
    // Diagnostic dump of the subtree, one line per pane, children indented one blank per level.
    void PrintLayout(int depth);

  protected:
    GLUTPane* Root();
};

// A null text counts as empty.
// Text in the toolkit font, GLUT's Times Roman 24, at the current raster position.
void PrintString(const char* text);
// Pixel width of the text in the toolkit font.
int StringLength(const char* text);
// Every text is 24 pixels high.
int StringHeight(const char* text);

// Fills the pane's own rectangle in white, with lighting and depth testing off, for the white
// rows and columns; the projection maps the pane's window coordinates onto its viewport.
void PaintWhiteBackground(const GLUTPane* pane);
