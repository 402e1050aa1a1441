/*
 * Turns the field's tree and its simplification curve into immediate-mode primitives. The tree is
 * painted in layers, arcs first, then nodes, active markers and selection markers, so with the
 * depth test off, as DrawTreeView sets it, later layers cover earlier ones. Both drawings leave
 * line width and point size at 1. The current colour is not restored, and PlotLogCollapse sets
 * none, so it draws in the caller's.
 */
#include "TreeDrawing.h"

#include <GL/gl.h>

#include <cstdio>

#include "Colours.h"
#include "HeightField.h"

namespace {

const char* const kMsgActiveNotValid = "Yowch! %ld \n";

constexpr float kArcWidth = 2.0f;            // pixels
constexpr float kNodeSize = 5.0f;            // pixels
constexpr float kMarkerHalfHeight = 0.005f;  // of the height range
// Half widths are in the tree's x units, half heights in multiples of the `h` that
// DrawPlanarContourTree derives from the data range.
constexpr float kActiveHalfWidth = 0.02f, kActiveHalfHeights = 2.0f;
constexpr float kSelectionHalfWidth = 0.03f, kSelectionHalfHeights = 3.0f;

bool InPalette(long colour) { return colour >= 0 && colour < kPaletteSize; }

// A box centred on (x, y), counter-clockwise from its lower left corner.
void Box(float x, float y, float halfWidth, float halfHeight) {
    glVertex2f(x - halfWidth, y - halfHeight);
    glVertex2f(x + halfWidth, y - halfHeight);
    glVertex2f(x + halfWidth, y + halfHeight);
    glVertex2f(x - halfWidth, y + halfHeight);
}

}  // namespace

void DrawPlanarContourTree(const HeightField& f, bool colourTree) {
    const bool colourArcs = f.colouredContours && colourTree;
    // Scaling by the range keeps markers the same size on screen for any data: heights 0 to 200
    // give h = 1, so an active marker reaches 2 units up and down and a selection marker 3.
    const float h = kMarkerHalfHeight * (f.maxHeight - f.minHeight);

    // An arc or node without a palette entry (colour -1 before simplification has coloured the
    // tree) stays in the edge colour rather than reading outside the palette.
    glColor4fv(edge_colour);
    glLineWidth(kArcWidth);
    glBegin(GL_LINES);
    for (long i = 0; i < f.nValidArcs; i++) {
        const Superarc& a = f.superarcs[f.validArcs[i]];
        // Without arc colouring no colour is set here, and the edge colour from above holds for
        // all arcs and nodes.
        if (colourArcs) glColor4fv(InPalette(a.colour) ? surface_colour[a.colour] : edge_colour);
        const Supernode& top = f.supernodes[a.topID];
        const Supernode& bottom = f.supernodes[a.bottomID];
        glVertex2f(top.xPosn, top.yPosn);
        glVertex2f(bottom.xPosn, bottom.yPosn);
    }
    glEnd();

    glLineWidth(1.0f);
    glPointSize(kNodeSize);
    glBegin(GL_POINTS);
    for (long i = 0; i < f.nValidNodes; i++) {
        const Supernode& n = f.supernodes[f.validNodes[i]];
        // Needed even for nodes outside the palette, as the last arc's colour would otherwise
        // carry over.
        if (colourArcs) glColor4fv(InPalette(n.colour) ? surface_colour[n.colour] : edge_colour);
        glVertex2f(n.xPosn, n.yPosn);
    }
    glEnd();

    glPointSize(1.0f);
    glBegin(GL_QUADS);
    for (long i = 0; i < f.nActiveArcs; i++) {
        const long arc = f.activeArcs[i];
        const Superarc& a = f.superarcs[arc];
        // An active entry whose arc is not valid is logged on each redraw and gets no marker; the
        // others are still drawn.
        if (!a.CheckFlag(kArcValid)) {
            f.logSink->Printf(kMsgActiveNotValid, arc);
            continue;
        }
        if (a.CheckFlag(kArcSuppressed)) continue;  // swallowed by the moving selection
        // Depends on colouredContours alone, so markers keep their arcs' colours even when
        // colourTree is off.
        glColor4fv(f.colouredContours && InPalette(a.colour) ? surface_colour[a.colour] : basic_colour);
        Box(f.ArcXAtHeight(arc, a.contourValue), a.contourValue, kActiveHalfWidth, kActiveHalfHeights * h);
    }
    for (long i = 0; i < f.nSelectedArcs; i++) {
        const long arc = f.selectedArcs[i];
        // The same choice ContourMaterial makes for a selected arc, so marker and surface agree in
        // colour.
        glColor4fv(f.colouredContours ? basic_colour : select_colour);
        // Every selected arc is marked at the one shared selectionValue, not at its own
        // contourValue.
        Box(f.ArcXAtHeight(arc, f.selectionValue), f.selectionValue, kSelectionHalfWidth,
            kSelectionHalfHeights * h);
    }
    glEnd();
}

void PlotLogCollapse(const HeightField& f) {
    glLineWidth(2.0f);
    glBegin(GL_LINE_STRIP);
    for (int i = 0; i < HeightField::kLogCollapseSamples; i++) {
        float x = 0.0f, y = 0.0f;
        f.LogCollapseCurvePoint(i, &x, &y);
        glVertex2f(x, y);
    }
    glEnd();

    glLineWidth(1.0f);
    glPointSize(5.0f);
    glBegin(GL_POINTS);
    // Marks where the two cross-hair lines below meet.
    glVertex2f(f.logTreeSize, f.logPriorityBound);
    glEnd();
    glPointSize(1.0f);

    // Each line spans the whole unit square, the vertical one at the tree size and the horizontal
    // one at the priority bound.
    glBegin(GL_LINES);
    glVertex2f(f.logTreeSize, 0.0f);
    glVertex2f(f.logTreeSize, 1.0f);
    glVertex2f(0.0f, f.logPriorityBound);
    glVertex2f(1.0f, f.logPriorityBound);
    glEnd();
}
