// GLUTArcBall: a 100 by 100 pixel pane that turns drags into rotations, shows a wire globe turned by
// the current rotation and writes every new matrix into the caller's 16 floats.
#pragma once

#include "Ball.h"
#include "GLUTPane.h"

class GLUTArcBall : public GLUTPane {
  public:
    float* matrixOut;   // 16 floats owned by the caller, column-major for OpenGL; may be null
    bool* changedFlag;  // owned by the caller, may be null
    BallData ball;      // centred in the pane, radius 0.8 of its half size

    GLUTArcBall(const char* name, GLUTPane* parent, float* matrixOut, bool* changedFlag);

    // Normalised pane coordinates, -1 to 1 on both axes; other panes may drive the ball with them.
    void BeginDrag(float x, float y);
    void ContinueDrag(float x, float y);
    void EndDrag();

    void Display() override;
    void Mouse(int button, int state, int x, int y) override;
    void Motion(int x, int y) override;
    void PrintType() override;

  private:
    void DeliverMatrix();
};
