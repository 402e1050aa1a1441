// The quaternion kit of the arcball: unit quaternions as rotations, pointer positions lifted onto
// a sphere. No GL.
#pragma once

// A quaternion (x, y, z vector part, w scalar part), or a point or vector (x, y, z; w 0 or ignored).
struct Quat {
    float x, y, z, w;
};

extern const Quat qOne;        // (0, 0, 0, 1): no rotation
extern const float mId[4][4];  // the 4 × 4 identity

// The pointer position (x, y used) relative to the ball, lifted onto the unit sphere; positions
// outside the ball land on its rim (z = 0). w is 0.
Quat MouseOnSphere(Quat mouse, Quat centre, double radius);
// (from × to, from · to): for unit vectors the rotation by twice the angle between them.
Quat Qt_FromBallPoints(Quat from, Quat to);
// Hamilton product: the rotation right followed by the rotation left.
Quat Qt_Mul(Quat left, Quat right);
Quat Qt_Conj(Quat q);
// The rotation matrix of q (acting on column vectors), with out[i][j] (row i, column j) stored at
// array position 4·i + j. OpenGL, reading the 16 floats column-major, sees its transpose: the
// rotation of the conjugate. q need not be unit; a zero quaternion gives the identity.
void Qt_ToMatrix(Quat q, float out[4][4]);
