#include "IsosurfaceView.h"

#include <GL/gl.h>

#include <cmath>

#include "FieldVolume.h"

namespace {

constexpr float kLightPosition[4] = {0.4f, 1.0f, 0.5f, 0.0f};  // directional (w = 0)

// gluLookAt(2, 0, 0, 0, 0, 0, 0, -1, 0), written out: its rows are the side (0, 0, 1), the up
// (0, -1, 0) and the backward (1, 0, 0) directions, then the eye moves to the origin. Exact, and
// without GLU, which an off-screen context would have to share with the window's GL library.
constexpr float kLookAt[16] = {0, 0, 1, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1};

}  // namespace

void LoadIsosurfaceViewTransform(const FieldVolume& field, const IsosurfaceView& view) {
    const float s = (float)std::pow(10.0, (double)view.zoom + 0.25);
    const float size = (float)field.Size();
    const double w = view.width, h = view.height;

    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // The picture keeps its proportions: the longer side gets the wider bounds.
    if (w > h)
        glOrtho(-w / h, w / h, -1, 1, 0.001, 4);
    else
        glOrtho(-1, 1, -h / w, h / w, 0.001, 4);
    glTranslatef(0, 0, -2);
    glScalef(s / size, s / size, view.zScale * s / size);

    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(-view.panX * size / 2, -view.panY * size / 2, 0);
    glMultMatrixf(view.rotation);
    glMultMatrixf(kLookAt);
    glTranslated(-2, 0, 0);
}

void CentreIsosurfaceGrid(const FieldVolume& field, const IsosurfaceView& view) {
    // Voxels that are not cubes: the grid is drawn with its spacing, centred, then the z scale
    // stretches the first axis on top of it.
    const long extents[3] = {field.XDim(), field.YDim(), field.ZDim()};
    float stretch[3];
    ViewStretch(extents, field.spacing, stretch);
    glScalef(stretch[0], stretch[1], stretch[2]);
    glTranslatef(-(field.XDim() - 1) / 2.0f, -(field.YDim() - 1) / 2.0f, -(field.ZDim() - 1) / 2.0f);
    glScalef(view.zScale, 1, 1);
}

void SetUpIsosurfaceView(const FieldVolume& field, const IsosurfaceView& view) {
    LoadIsosurfaceViewTransform(field, view);
    glShadeModel(GL_SMOOTH);
    // The light turns with its own rotation only, not with the view.
    glPushMatrix();
    glLoadIdentity();
    glMultMatrixf(view.lightRotation);
    glLightfv(GL_LIGHT0, GL_POSITION, kLightPosition);
    glPopMatrix();

    glEnable(GL_LIGHT0);
    glEnable(GL_LIGHTING);
    glEnable(GL_DEPTH_TEST);
    glClear(GL_DEPTH_BUFFER_BIT);
    CentreIsosurfaceGrid(field, view);
}
