// The geometry of one cell shared by the contour tracer and the pass over the grid
// (HeightField_Contour_Follow.cpp, HeightField_Contour_Pass.cpp): the cube edges as grid edges,
// a cell's corners and case, and the placement of a vertex and its normal. Both come here, so
// that a vertex is the same to the last bit whichever places it.
#pragma once

#include <emmintrin.h>

#include <cmath>
#include <cstdint>

#include "CubeCaseTables.h"

namespace cell_geometry {

// A cube edge (0..11) as a grid edge: its lower end (the cube vertex nearer the cell's corner),
// its axis (0 x, 1 y, 2 z) and whether the table interpolates from its upper end. The same grid
// edge is seen from four cells, from either end: interpolation from one end or the other can
// differ in the last bit, so both directions are kept.
struct GridEdge {
    int lower, upper, axis, fromUpper;
};
constexpr GridEdge MakeGridEdge(int a, int b) {
    const int lower = a < b ? a : b, step = a ^ b;  // vertices differ in exactly one bit
    return {lower, lower ^ step, step == 4 ? 0 : step == 2 ? 1 : 2, a > b ? 1 : 0};
}

constexpr GridEdge kGridEdges[kCubeEdges] = {
    MakeGridEdge(0, 1), MakeGridEdge(1, 3), MakeGridEdge(3, 2), MakeGridEdge(2, 0),
    MakeGridEdge(0, 4), MakeGridEdge(1, 5), MakeGridEdge(3, 7), MakeGridEdge(2, 6),
    MakeGridEdge(4, 5), MakeGridEdge(5, 7), MakeGridEdge(7, 6), MakeGridEdge(6, 4),
};

// Whether some cube edge along the axis is interpolated from its upper end.
constexpr bool AxisFromUpper(int axis) {
    bool any = false;
    for (const GridEdge& e : kGridEdges) any = any || (e.axis == axis && e.fromUpper);
    return any;
}
constexpr bool kAxisFromUpper[3] = {AxisFromUpper(0), AxisFromUpper(1), AxisFromUpper(2)};
static_assert(!kAxisFromUpper[0] && kAxisFromUpper[1] && kAxisFromUpper[2],
              "x edges go from lower ends only");

// The grid edges of surface piece `p` of cube case `c`, numbered in the order its triangles
// first use them: cubeEdge[0..nEdges) are the piece's cube edges, and use[k] for each of its
// 3 * nTriangles corners is twice the slot of the corner's edge plus the edge's direction of
// interpolation (GridEdge::fromUpper). The tracer and the grid pass both plan pieces this way,
// so that they place and number a piece's vertices alike. Returns the number of corners.
inline int NumberPieceEdges(int c, int p, uint8_t cubeEdge[kCubeEdges], uint8_t use[3 * kMaxTriangles],
                            uint8_t& nEdges) {
    int at[kCubeEdges];
    for (int& a : at) a = -1;
    nEdges = 0;
    const int nUses = 3 * nTriangles[c][p];
    for (int k = 0; k < nUses; ++k) {
        const int edge = mcFollowTriangles[c][p][k];
        if (at[edge] < 0) {
            at[edge] = nEdges;
            cubeEdge[nEdges++] = (uint8_t)edge;
        }
        use[k] = (uint8_t)(2 * at[edge] + kGridEdges[edge].fromUpper);
    }
    return nUses;
}

// The point where the linear interpolation from p1 (sample value s1) to p2 reaches the
// isovalue. InterpolatePoint and both vertex paths come here, so that they agree to the last bit.
inline void Interpolate(const float p1[3], float s1, const float p2[3], float s2, float isovalue,
                        float out[3]) {
    const float t = s1 != s2 ? (s1 - isovalue) / (s1 - s2) : 0.0f;
    for (int i = 0; i < 3; ++i) out[i] = (1.0f - t) * p1[i] + t * p2[i];
}

// The vertex on the edge from pA (sample value vA, gradient gA) to pB, and its unit normal: the
// gradients blended with the position's weight. The per-triangle and the cached path both come
// here, so that they agree to the last bit.
inline __attribute__((always_inline)) void PlaceVertex(const long pA[3], const long pB[3], float vA, float vB,
                                                       const float gA[3], const float gB[3], float isovalue,
                                                       float position[3], float normal[3]) {
    Interpolate(gA, vA, gB, vB, isovalue, normal);
    // The squared length in double precision: a float would overflow for steep fields.
    const double lengthSquared =
        (double)normal[0] * normal[0] + (double)normal[1] * normal[1] + (double)normal[2] * normal[2];
    if (lengthSquared > 0.0 && std::isfinite(lengthSquared)) {
        const double reciprocal = 1.0 / std::sqrt(lengthSquared);
        for (int i = 0; i < 3; ++i) normal[i] = (float)(normal[i] * reciprocal);
    } else {
        // A flat neighbourhood has no gradient: use the cube edge itself, pointing to its end
        // above the isovalue, which is still the side the triangle faces.
        const float towardsB = vB > isovalue ? 1.0f : -1.0f;
        for (int i = 0; i < 3; ++i) normal[i] = towardsB * (float)(pB[i] - pA[i]);
    }
    const float a[3] = {(float)pA[0], (float)pA[1], (float)pA[2]},
                b[3] = {(float)pB[0], (float)pB[1], (float)pB[2]};
    Interpolate(a, vA, b, vB, isovalue, position);
}

// The offsets of a cell's eight corners from its lower corner, in the cube tables' vertex order.
struct CellCorners {
    long offset[kCubeVertices];
    CellCorners(long row, long slice)
        : offset{0, 1, row, row + 1, slice, slice + 1, slice + row, slice + row + 1} {}
    // Reads the corner values of the cell whose lower corner is `lower` and returns its case.
    int Read(const float* lower, float isovalue, float values[kCubeVertices]) const {
        // Corners 2k and 2k + 1 are neighbours in memory: four 8-byte loads and two compares of
        // four lanes. An ordered compare is false for NaN, as CubeCase's is, so the case is the
        // same bit for bit.
        auto pair = [lower](long at) { return _mm_loadl_epi64((const __m128i*)(lower + at)); };
        const __m128 low = _mm_castsi128_ps(_mm_unpacklo_epi64(pair(0), pair(offset[2])));
        const __m128 high = _mm_castsi128_ps(_mm_unpacklo_epi64(pair(offset[4]), pair(offset[6])));
        _mm_storeu_ps(values, low);
        _mm_storeu_ps(values + 4, high);
        const __m128 h = _mm_set1_ps(isovalue);
        return _mm_movemask_ps(_mm_cmpgt_ps(low, h)) | _mm_movemask_ps(_mm_cmpgt_ps(high, h)) << 4;
    }
};

}  // namespace cell_geometry
