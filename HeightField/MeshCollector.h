// MeshCollector: a TriangleSink that keeps every traced contour in memory, one batch per
// contour, for the tests and the batch tool.
#pragma once

#include <vector>

#include "TriangleSink.h"

struct MeshVertex {
    float position[3];  // grid units
    float normal[3];    // unit length, towards higher values
    long edge = -1;     // the grid edge it lies on (TriangleSink::VertexOnEdge), -1 = not told
};

struct MeshBatch {
    long arc = -1;         // the drawn arc
    bool picking = false;  // drawn in a pick colour rather than a material
    unsigned char pickColour[3] = {0, 0, 0};
    float material[4] = {0, 0, 0, 0};
    std::vector<MeshVertex> vertices;  // three per triangle

    long TriangleCount() const { return (long)vertices.size() / 3; }
};

class MeshCollector : public TriangleSink {
  public:
    std::vector<MeshBatch> batches;  // in drawing order

    void SetMaterial(const float rgba[4]) override {
        picking = false;
        for (int i = 0; i < 4; ++i) material[i] = rgba[i];
    }
    void SetPickColour(unsigned char red, unsigned char green, unsigned char blue) override {
        picking = true;
        pickColour[0] = red;
        pickColour[1] = green;
        pickColour[2] = blue;
    }
    void BeginTriangles(long arc) override {
        MeshBatch batch;
        batch.arc = arc;
        batch.picking = picking;
        for (int i = 0; i < 3; ++i) batch.pickColour[i] = pickColour[i];
        for (int i = 0; i < 4; ++i) batch.material[i] = material[i];
        batches.push_back(std::move(batch));
    }
    void Normal(const float normal[3]) override {
        for (int i = 0; i < 3; ++i) current.normal[i] = normal[i];
    }
    void VertexOnEdge(long edge) override { current.edge = edge; }
    void Vertex(const float position[3]) override {
        for (int i = 0; i < 3; ++i) current.position[i] = position[i];
        if (batches.empty()) BeginTriangles(-1);  // vertices outside a batch are kept, not lost
        batches.back().vertices.push_back(current);
        current.edge = -1;
    }
    void EndTriangles() override {}

    long TriangleCount() const {
        long n = 0;
        for (const MeshBatch& batch : batches) n += batch.TriangleCount();
        return n;
    }
    void Clear() { batches.clear(); }

  private:
    bool picking = false;
    unsigned char pickColour[3] = {0, 0, 0};
    float material[4] = {0, 0, 0, 0};
    MeshVertex current = {};
};
