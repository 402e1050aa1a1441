// ContourTreePane: the planar drawing of the current contour tree, the data range as its vertical
// axis. A left click on an arc selects the contour there at the pointer's height and a left drag
// moves it up and down the tree; a right drag on a node moves the node sideways. All state lives
// in the HeightField and in the isosurface view's variables.
#pragma once

#include "GLUTPane.h"

class HeightField;
class IsosurfacePane;

class ContourTreePane : public GLUTPane {
  public:
    HeightField* heightField;        // not owned
    bool showTree;                   // the tree is drawn only when set ("Show Tree")
    long draggedNode;                // node being moved sideways, -1 when none
    float* isovalue;                 // the isosurface view's isovalue, fraction 0..1 of the range
    bool* contoursChanged;           // the isosurface view's contoursChanged flag
    bool colourTree;                 // arcs and nodes in their palette colours ("Colour Tree")
    IsosurfacePane* isosurfacePane;  // its selectedColour follows the picks; may be null

    ContourTreePane(const char* name, GLUTPane* parent, int width, int height, HeightField* heightField,
                    float* isovalue, bool* contoursChanged, IsosurfacePane* isosurfacePane, bool stretchWidth,
                    bool stretchHeight);
    ~ContourTreePane() override;

    void Display() override;
    void Mouse(int button, int state, int x, int y) override;
    void Motion(int x, int y) override;

    // Pane pixels to drawing coordinates: x on the 0..1 node scale, y as a fraction of the
    // height range, both with the 2 % margin of the projection on every side.
    float FractionX(int x) const;
    float FractionY(int y) const;
};
