// The two drawings of the tree's state in OpenGL: the planar contour tree and the simplification
// curve. They issue vertices, colours, widths and point sizes only; the caller sets the
// projection (tree: x 0..1, y the data range; curve: 0..1 both ways).
#pragma once

class HeightField;

// Arcs and nodes at their positions (in the arcs' colours with colourTree and the field's
// colouredContours), a marker where each active contour lies and a larger one at the selection.
void DrawPlanarContourTree(const HeightField& field, bool colourTree);
// The curve of LogCollapseCurvePoint and cross-hairs at the two slider values.
void PlotLogCollapse(const HeightField& field);
