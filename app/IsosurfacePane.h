// IsosurfacePane: the lit, rotatable 3D view of the main window. It owns the HeightField, draws
// every active and selected contour at its own isovalue, rotates (left drag), pans (middle drag)
// and picks (right click, or any button with a modifier held), and carries out the commands of
// the window's buttons and colour chooser. Widgets write straight into its public members and
// raise its change flags; Display applies the pending changes before it draws.
#pragma once

#include <string>
#include <vector>

#include "GLUTArcBall.h"
#include "GLUTPane.h"
#include "HeightField.h"

class ContourGeometryCache;
struct IsosurfaceView;

// The commands the window's buttons and the colour chooser send to the 3D view's Action.
enum IsosurfaceAction : int {
    kActionDeleteSelection = 1,
    kActionDeleteComplement = 2,
    kActionRestoreDeleted = 3,
    kActionSingleCollapse = 4,    // "--" under "Tree Size": one arc fewer
    kActionSingleUnCollapse = 5,  // "++" under "Tree Size": one arc more
    kActionColourSelection = 6,   // the selected arc takes selectedColour
    kActionDotLayout = 7,
    kActionSaveLayout = 8,
    kActionLoadLayout = 9,
    kActionIsovalueUp = 10,  // one unit of sample value up
    kActionIsovalueDown = 11,
    kActionCaptureFrame = 12,  // "Capture Frame": the window as the next ./ppm frame, at its redraw
};

class IsosurfacePane : public GLUTPane {
  public:
    HeightField* heightField;      // owned
    float zoom;                    // zoom exponent; the scale factor is 10^(zoom + 0.25)
    float zScale;                  // stretch of the grid's first axis
    float isovalue;                // global isovalue, fraction 0..1 of MinHeight..MaxHeight
    bool contoursChanged;          // the drawn contour set must be recomputed before drawing
    bool priorityBoundChanged;     // the priority bound slider moved
    bool treeSizeChanged;          // the tree size slider moved
    bool useLocalContours;         // one contour per leaf arc at the fraction isovalue of its range
    bool minimaNotMaxima;          // local contours on the leaves that end in minima
    int mouseMode;                 // 0 rotate, 1 pan, 2 pick; set at each press
    float panX, panY;              // pan offsets, in halves of the largest grid extent
    float lastMouseX, lastMouseY;  // pane pixels at the previous pan event
    long selectedColour;           // palette index for action 6; -1 none
    long collapsePriority;         // simplification measure code 1..4
    bool collapsePriorityChanged;  // the measure was changed
    float rotation[16];            // view rotation, column-major, written by the "Rotator"
    float lightRotation[16];       // light rotation, written by the "Light Rotator"
    GLUTArcBall* rotator;          // not owned
    GLUTArcBall* lightRotator;     // not owned
    GLUTArcBall* activeBall;       // driven by the current left drag, null otherwise
    // Widgets that only move the view (the arcballs, the zoom and z scale sliders): while one of
    // them, or this view's own rotate or pan, holds the drag focus, a large scene is drawn
    // reduced. Not owned.
    std::vector<const GLUTPane*> viewControls;
    long reducedStride = 1;  // stride of the triangles last drawn: 1 the full picture
    // The one-line text field "Save Layout" and "Load Layout" open when no name comes on standard
    // input: the action it serves (kActionSaveLayout, kActionLoadLayout; 0 while closed) and the
    // name typed so far.
    int promptAction = 0;
    std::string promptName;

    // Builds the HeightField from the command line; its construction failure (an int) passes on.
    IsosurfacePane(const char* name, GLUTPane* parent, int width, int height, int argc, char** argv,
                   bool stretchWidth, bool stretchHeight);
    // The same with a HeightField built already (the window builds it while it shows the
    // construction's progress); the pane owns it.
    IsosurfacePane(const char* name, GLUTPane* parent, int width, int height, HeightField* field,
                   bool stretchWidth, bool stretchHeight);
    ~IsosurfacePane() override;

    void SetArcBalls(GLUTArcBall* rotator, GLUTArcBall* lightRotator);
    // Recomputes the drawn contour set from isovalue, the contour options and the selection.
    void UpdateHeightFieldComponents();

    void Display() override;
    void Mouse(int button, int state, int x, int y) override;
    void Motion(int x, int y) override;
    // Carries out one IsosurfaceAction code (others are ignored), then requests a redisplay.
    void Action(int code) override;

    // A key for the open text field: printable characters type, backspace deletes, Enter saves or
    // loads under the name typed, Escape closes the field. False (the key left to others) while
    // no field is open.
    bool PromptKey(unsigned char key);
    // A drag that only moves the view is in progress.
    bool ViewDragInProgress() const;

    void SetUpMatrices();
    IsosurfaceView View() const;  // the camera and light state the drawing unit takes
    // Arc number of the contour drawn at pane pixel (x, y), or -1 for none.
    long PickComponent(int x, int y);

  private:
    // The members' values at construction, once heightField exists.
    void Init();
    // Projection and model-view of the view: zoom, z scale, pan, rotation, viewpoint.
    void LoadViewTransform();
    // Grid units centred on the origin, the first axis stretched by zScale.
    void CentreGrid();
    // Every drawn contour, lit in its material or flat in its arc's pick colour, from the
    // geometry cache (or traced afresh under QUORLEX_RETRACE=1).
    void DrawContours(bool pick);

    // The traced geometry of the current contour set: a redraw that changes no contour and no
    // isovalue draws from it instead of re-tracing. Owned.
    ContourGeometryCache* geometry = nullptr;
};
