// The arcball controller: a record and free functions. Pointer positions are in normalised pane
// coordinates (the pane spans -1 to 1 on both axes). No GL.
#pragma once

#include "BallMath.h"

struct BallData {
    Quat centre;            // centre of the ball (x, y used)
    double radius;          // same units as centre
    Quat rotationNow;       // current rotation
    Quat rotationDown;      // rotation when the current drag began; after a drag its final value
    Quat rotationDrag;      // rotation contributed by the current drag
    Quat mouseNow;          // latest pointer position (x, y used)
    Quat mouseDown;         // pointer position when the drag began
    Quat ballFrom;          // mouseDown on the sphere
    Quat ballTo;            // mouseNow on the sphere
    float matrixNow[4][4];  // the 16 floats OpenGL receives, column-major, for rotationNow
    bool dragging;
};

// Centre at the origin, radius 1, no rotation, identity matrix, idle.
void Ball_Init(BallData* ball);
void Ball_Place(BallData* ball, Quat centre, double radius);
void Ball_Mouse(BallData* ball, Quat position);
void Ball_BeginDrag(BallData* ball);
// Refreshes the sphere points; while dragging the rotation becomes the drag from the press point to
// the latest point composed with rotationDown; then the matrix.
void Ball_Update(BallData* ball);
// Freezes the rotation reached as the start of the next drag.
void Ball_EndDrag(BallData* ball);
// Copies matrixNow out in array order (16 floats).
void Ball_Value(const BallData* ball, float* out);
