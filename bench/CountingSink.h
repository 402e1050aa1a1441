// A sink for the contour benchmarks that counts what it is given and keeps nothing, so that the
// trace alone is timed; with `cells` set it also records the cell of each triangle.
#pragma once

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "TriangleSink.h"

// Counts triangles; with `cells` set, also records the cell of each (floor of the centroid).
class CountingSink : public TriangleSink {
  public:
    long vertices = 0;
    std::vector<long>* cells = nullptr;
    long yDim = 0, zDim = 0;
    void SetMaterial(const float*) override {}
    void SetPickColour(unsigned char, unsigned char, unsigned char) override {}
    void BeginTriangles(long) override {}
    void Normal(const float*) override {}
    void Vertex(const float p[3]) override {
        if (cells != nullptr) {
            for (int k = 0; k < 3; k++) sum[k] += p[k];
            if (vertices % 3 == 2) {
                long c[3];
                for (int k = 0; k < 3; k++) c[k] = (long)std::floor(sum[k] / 3.0), sum[k] = 0;
                cells->push_back((c[0] * yDim + c[1]) * zDim + c[2]);
            }
        }
        vertices++;
    }
    // Counting alone needs no call per vertex.
    void Vertices(int count, const long* edges, const float* const* normals,
                  const float* const* positions) override {
        if (cells != nullptr) {
            TriangleSink::Vertices(count, edges, normals, positions);
            return;
        }
        benchmark::DoNotOptimize(positions[count - 1][0]);
        vertices += count;
    }
    void EndTriangles() override {}

  private:
    double sum[3] = {0, 0, 0};
};
