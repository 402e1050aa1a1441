// GLTriangleSink: draws traced contours with immediate-mode OpenGL.
//
// Each contour becomes one glBegin(GL_TRIANGLES) ... glEnd batch; a material sets ambient and
// diffuse reflection of both faces (the isosurface view lights both sides), a pick colour is
// a flat glColor3ub for the picking pass, which runs with lighting off.
#pragma once

#include "TriangleSink.h"

class GLTriangleSink : public TriangleSink {
  public:
    void SetMaterial(const float rgba[4]) override;
    void SetPickColour(unsigned char red, unsigned char green, unsigned char blue) override;
    void BeginTriangles(long arc) override;
    void Normal(const float normal[3]) override;
    void Vertex(const float position[3]) override;
    void EndTriangles() override;
};
