// TriangleSink: where contour following puts what it draws.
//
// The core never draws. The tracer hands each contour to a sink as one batch of separate
// triangles (every three vertices one triangle, counter-clockwise seen from the side above the
// isovalue), preceded by the contour's colour: a material in normal drawing, three colour bytes
// that encode the arc number in picking. The OpenGL sink of the application turns the calls
// into glMaterial / glColor3ub / glBegin(GL_TRIANGLES) ... glEnd; tests and the batch tool
// collect the triangles in memory (MeshCollector.h).
#pragma once

class TriangleSink {
  public:
    virtual ~TriangleSink() = default;

    // Ambient and diffuse reflection of both faces, RGBA.
    virtual void SetMaterial(const float rgba[4]) = 0;
    // Flat colour of a picking pass (lighting off): the bytes of the arc number, low byte first.
    virtual void SetPickColour(unsigned char red, unsigned char green, unsigned char blue) = 0;

    // One contour: arc is the drawn arc (of the current, possibly simplified tree).
    virtual void BeginTriangles(long arc) = 0;
    virtual void Normal(const float normal[3]) = 0;    // unit length; applies to the next vertex
    virtual void Vertex(const float position[3]) = 0;  // grid units: sample (x, y, z) at (x, y, z)
    // Called before each Vertex (and its Normal): the grid edge the vertex lies on, as
    // 3 * (offset of the edge's lower end in the height grid) + axis (0 x, 1 y, 2 z), the offset
    // being x * yDim * zDim + y * zDim + z. Vertices of one contour on the same edge share the
    // id. Within one trace they are the same vertex, except that the cube tables interpolate
    // some edges from one end and some from the other, and the two directions may differ in the
    // last bit of position and normal. The default ignores it.
    virtual void VertexOnEdge(long edge) { (void)edge; }
    // Several vertices at once, the same as VertexOnEdge(edges[i]), Normal(normals[i]),
    // Vertex(positions[i]) for i = 0 .. count - 1; the tracer sends each surface piece so. A sink
    // that overrides it saves three calls per vertex.
    virtual void Vertices(int count, const long* edges, const float* const* normals,
                          const float* const* positions) {
        for (int i = 0; i < count; ++i) {
            VertexOnEdge(edges[i]);
            Normal(normals[i]);
            Vertex(positions[i]);
        }
    }
    virtual void EndTriangles() = 0;
};

// A sink that drops everything: the default, so that tracing without a display is harmless.
class DiscardingTriangleSink : public TriangleSink {
  public:
    void SetMaterial(const float*) override {}
    void SetPickColour(unsigned char, unsigned char, unsigned char) override {}
    void BeginTriangles(long) override {}
    void Normal(const float*) override {}
    void Vertex(const float*) override {}
    void EndTriangles() override {}
};
