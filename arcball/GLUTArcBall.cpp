/*
 * Connects pane mouse events to the arcball and draws the result. A press starts a drag, motion
 * updates the ball and passes the new matrix to the caller, and a release freezes the rotation.
 * Display reads the same ball record, so the globe shows the matrix last delivered. The globe's
 * points are computed once, during static initialisation, and need no GL context.
 */
#include "GLUTArcBall.h"

#include <GL/freeglut.h>

#include <cmath>
#include <cstdio>

namespace {
constexpr char kTypeName[] = "GLUTArcBall";
constexpr int kSize = 100;             // pixels, both ways
constexpr double kBallRadius = 0.8;    // normalised pane units
constexpr int kMeridians = 12;         // every 30 degrees of longitude
constexpr int kPointsPerMeridian = 7;  // pole to pole every 30 degrees of latitude; 3 is the equator
constexpr float kOutlineDepth = 0.5f;  // the outline circle sits in front of the globe's centre

// sphereVert: point 7·k + j at longitude 30°·k and latitude −90° + 30°·j, in single precision.
struct SphereVertices {
    float point[kMeridians * kPointsPerMeridian][3];
    SphereVertices() {
        const double degree = std::acos(-1.0) / 180.0;
        for (int k = 0; k < kMeridians; k++)
            for (int j = 0; j < kPointsPerMeridian; j++) {
                double theta = 30.0 * k * degree, phi = (-90.0 + 30.0 * j) * degree;
                float* p = point[kPointsPerMeridian * k + j];
                p[0] = static_cast<float>(std::cos(phi) * std::cos(theta));
                p[1] = static_cast<float>(std::cos(phi) * std::sin(theta));
                p[2] = static_cast<float>(std::sin(phi));
            }
    }
    const float* At(int k, int j) const { return point[kPointsPerMeridian * k + j]; }
};
const SphereVertices sphereVert;
}  // namespace

GLUTArcBall::GLUTArcBall(const char* name, GLUTPane* parent, float* matrixOut, bool* changedFlag)
    : GLUTPane(name, parent, kSize, kSize, false, false), matrixOut(matrixOut), changedFlag(changedFlag) {
    Ball_Init(&ball);
    // Must follow Ball_Init, which resets the radius to 1.
    Ball_Place(&ball, Quat{0, 0, 0, 0}, kBallRadius);
}

void GLUTArcBall::DeliverMatrix() {
    if (matrixOut != nullptr) Ball_Value(&ball, matrixOut);
    if (changedFlag != nullptr) *changedFlag = true;
    glutPostRedisplay();
}

void GLUTArcBall::BeginDrag(float x, float y) {
    Ball_Mouse(&ball, Quat{x, y, 0, 0});
    Ball_BeginDrag(&ball);
    glutPostRedisplay();
}

void GLUTArcBall::ContinueDrag(float x, float y) {
    Ball_Mouse(&ball, Quat{x, y, 0, 0});
    Ball_Update(&ball);
    DeliverMatrix();
}

// Dragging ends before the update, so the update leaves the rotation alone and only refreshes the
// sphere points and matrix. The release position is not used; the last motion decides.
void GLUTArcBall::EndDrag() {
    Ball_EndDrag(&ball);
    Ball_Update(&ball);
    DeliverMatrix();
}

void GLUTArcBall::Mouse(int, int state, int x, int y) {
    if (state == GLUT_DOWN) {
        AcquireDragFocus(this);
        // Maps pixels to -1 to 1: with a width of 100, x = 0 gives -1, 50 gives 0 and 75 gives
        // 0.5.
        BeginDrag((2.0f * x - width) / width, (2.0f * y - height) / height);
    } else if (state == GLUT_UP && hasDragFocus) {
        ReleaseDragFocus();
        EndDrag();
    }
}

void GLUTArcBall::Motion(int x, int y) {
    ContinueDrag((2.0f * x - width) / width, (2.0f * y - height) / height);
}

void GLUTArcBall::Display() {
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-1, 1, -1, 1, -1, 1);
    float rotation[16];
    Ball_Value(&ball, rotation);

    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glColor3f(1, 1, 1);
    // This square at depth 0 is the background and also hides the rear half of the globe through
    // the depth test, since larger z is nearer in this projection.
    glBegin(GL_POLYGON);
    glVertex3f(-1, -1, 0);
    glVertex3f(1, -1, 0);
    glVertex3f(1, 1, 0);
    glVertex3f(-1, 1, 0);
    glEnd();

    glColor3f(0, 0, 0);
    glScalef(kBallRadius, kBallRadius, kBallRadius);
    const int equator = kPointsPerMeridian / 2;
    // Drawn before the rotation is multiplied in, so the outline stays still while the globe turns
    // inside it.
    glBegin(GL_LINE_LOOP);
    for (int k = 0; k < kMeridians; k++)
        glVertex3f(sphereVert.At(k, equator)[0], sphereVert.At(k, equator)[1], kOutlineDepth);
    glEnd();

    glMultMatrixf(rotation);
    for (int k = 0; k < kMeridians; k++) {
        glBegin(GL_LINE_STRIP);
        for (int j = 0; j < kPointsPerMeridian; j++) glVertex3fv(sphereVert.At(k, j));
        glEnd();
    }
    // Leaves out j = 0 and j = 6, the poles, where a circle of latitude shrinks to a point.
    for (int j = 1; j < kPointsPerMeridian - 1; j++) {
        glBegin(GL_LINE_LOOP);
        for (int k = 0; k < kMeridians; k++) glVertex3fv(sphereVert.At(k, j));
        glEnd();
    }
    // Must come before glPopAttrib, which restores the matrix mode and could make this pop act on
    // another stack.
    glPopMatrix();
    glPopAttrib();
}

void GLUTArcBall::PrintType() { std::printf("%s", kTypeName); }
