// The two HeightField operations that draw with OpenGL: the planar contour tree and the
// simplification curve. They issue vertices, colours, widths and point sizes only; the caller
// sets the projection (tree: x 0..1, y the data range; curve: 0..1 both ways).
#include <GL/gl.h>

#include <cstdio>

#include "Colours.h"
#include "HeightField.h"

namespace {

const char* const kMsgActiveNotValid = "Yowch! %ld \n";

constexpr float kArcWidth = 2.0f;            // pixels
constexpr float kNodeSize = 5.0f;            // pixels
constexpr float kMarkerHalfHeight = 0.005f;  // of the height range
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

void HeightField::DrawPlanarContourTree(bool colourTree) {
    const bool colourArcs = colouredContours && colourTree;
    const float h = kMarkerHalfHeight * (maxHeight - minHeight);

    // An arc or node without a palette entry (colour -1 before simplification has coloured the
    // tree) stays in the edge colour rather than reading outside the palette.
    glColor4fv(edge_colour);
    glLineWidth(kArcWidth);
    glBegin(GL_LINES);
    for (long i = 0; i < nValidArcs; i++) {
        const Superarc& a = superarcs[validArcs[i]];
        if (colourArcs) glColor4fv(InPalette(a.colour) ? surface_colour[a.colour] : edge_colour);
        const Supernode& top = supernodes[a.topID];
        const Supernode& bottom = supernodes[a.bottomID];
        glVertex2f(top.xPosn, top.yPosn);
        glVertex2f(bottom.xPosn, bottom.yPosn);
    }
    glEnd();

    glLineWidth(1.0f);
    glPointSize(kNodeSize);
    glBegin(GL_POINTS);
    for (long i = 0; i < nValidNodes; i++) {
        const Supernode& n = supernodes[validNodes[i]];
        if (colourArcs) glColor4fv(InPalette(n.colour) ? surface_colour[n.colour] : edge_colour);
        glVertex2f(n.xPosn, n.yPosn);
    }
    glEnd();

    glPointSize(1.0f);
    glBegin(GL_QUADS);
    for (long i = 0; i < nActiveArcs; i++) {
        const long arc = activeArcs[i];
        const Superarc& a = superarcs[arc];
        if (!a.CheckFlag(kArcValid)) {
            logSink->Printf(kMsgActiveNotValid, arc);
            continue;
        }
        if (a.CheckFlag(kArcSuppressed)) continue;  // swallowed by the moving selection
        glColor4fv(colouredContours && InPalette(a.colour) ? surface_colour[a.colour] : basic_colour);
        Box(ArcXAtHeight(arc, a.contourValue), a.contourValue, kActiveHalfWidth, kActiveHalfHeights * h);
    }
    for (long i = 0; i < nSelectedArcs; i++) {
        const long arc = selectedArcs[i];
        glColor4fv(colouredContours ? basic_colour : select_colour);
        Box(ArcXAtHeight(arc, selectionValue), selectionValue, kSelectionHalfWidth,
            kSelectionHalfHeights * h);
    }
    glEnd();
}

void HeightField::PlotLogCollapse() {
    glLineWidth(2.0f);
    glBegin(GL_LINE_STRIP);
    for (int i = 0; i < kLogCollapseSamples; i++) {
        float x = 0.0f, y = 0.0f;
        LogCollapseCurvePoint(i, &x, &y);
        glVertex2f(x, y);
    }
    glEnd();

    glLineWidth(1.0f);
    glPointSize(5.0f);
    glBegin(GL_POINTS);
    glVertex2f(logTreeSize, logPriorityBound);
    glEnd();
    glPointSize(1.0f);

    glBegin(GL_LINES);
    glVertex2f(logTreeSize, 0.0f);
    glVertex2f(logTreeSize, 1.0f);
    glVertex2f(0.0f, logPriorityBound);
    glVertex2f(1.0f, logPriorityBound);
    glEnd();
}
