/*
 * Turns pointer positions into an accumulated rotation held in a caller-owned record. A drag runs
 * Ball_Mouse, Ball_BeginDrag, then Ball_Mouse and Ball_Update for each move, and finally
 * Ball_EndDrag. Ball_Value hands out the matrix of the latest update, not of the latest pointer
 * position.
 */
#include "Ball.h"

#include <cstring>

void Ball_Init(BallData* ball) {
    ball->centre = qOne;
    ball->radius = 1.0;
    ball->rotationNow = qOne;
    ball->rotationDown = qOne;
    ball->rotationDrag = qOne;
    ball->mouseNow = qOne;
    ball->mouseDown = qOne;
    ball->ballFrom = qOne;
    ball->ballTo = qOne;
    std::memcpy(ball->matrixNow, mId, sizeof ball->matrixNow);
    ball->dragging = false;
}

void Ball_Place(BallData* ball, Quat centre, double radius) {
    ball->centre = centre;
    ball->radius = radius;
}

void Ball_Mouse(BallData* ball, Quat position) { ball->mouseNow = position; }

void Ball_BeginDrag(BallData* ball) {
    ball->dragging = true;
    ball->mouseDown = ball->mouseNow;
}

void Ball_Update(BallData* ball) {
    ball->ballFrom = MouseOnSphere(ball->mouseDown, ball->centre, ball->radius);
    ball->ballTo = MouseOnSphere(ball->mouseNow, ball->centre, ball->radius);
    if (ball->dragging) {
        // Recomputed from the press point rather than accumulated, so moving back there gives
        // rotationDown again.
        ball->rotationDrag = Qt_FromBallPoints(ball->ballFrom, ball->ballTo);
        ball->rotationNow = Qt_Mul(ball->rotationDrag, ball->rotationDown);
    }
    // Qt_ToMatrix stores rows first and OpenGL reads columns first, so the conjugate's matrix
    // arrives there as that of rotationNow.
    Qt_ToMatrix(Qt_Conj(ball->rotationNow), ball->matrixNow);
}

void Ball_EndDrag(BallData* ball) {
    ball->dragging = false;
    ball->rotationDown = ball->rotationNow;
}

void Ball_Value(const BallData* ball, float* out) {
    std::memcpy(out, ball->matrixNow, sizeof ball->matrixNow);
}
