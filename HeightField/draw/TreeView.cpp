#include "TreeView.h"

#include <GL/gl.h>

#include "HeightField.h"
#include "TreeDrawing.h"

void DrawTreeView(HeightField& field, bool showTree, bool colourTree) {
    glPushAttrib(0xFFFFF);  // every attribute group of GL 1.x
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    const float min = field.MinHeight();
    // A flat volume has no height range: a unit range above its value keeps the projection valid
    // (an empty one is a GL error on every redraw) and draws the tree on the bottom line.
    const float max = field.MaxHeight() > min ? field.MaxHeight() : min + 1.0f;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-kTreeMargin, 1.0 + kTreeMargin, (1.0f + kTreeMargin) * min - kTreeMargin * max,
            (1.0f + kTreeMargin) * max - kTreeMargin * min, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();

    const float x0 = -kTreeFrameInset, x1 = 1.0f + kTreeFrameInset;
    const float y0 = (1.0f + kTreeFrameInset) * min - kTreeFrameInset * max;
    const float y1 = (1.0f + kTreeFrameInset) * max - kTreeFrameInset * min;
    glColor3f(0, 0, 0);
    glBegin(GL_LINE_STRIP);
    glVertex2f(x0, y0);
    glVertex2f(x1, y0);
    glVertex2f(x1, y1);
    glVertex2f(x0, y1);
    glVertex2f(x0, y0);
    glEnd();

    glColor3f(0.25f, 0.25f, 0.25f);
    if (showTree) DrawPlanarContourTree(field, colourTree);
    glPopAttrib();
}
