// Constant tables for the 256 cube cases of the contour tracer.
//
// A cell is the unit cube whose lower corner is sample (x, y, z). Vertex v of a cell sits at the
// offset (v >> 2 & 1, v >> 1 & 1, v & 1); edges 0..11 are the cube edges that carry surface
// vertices, 12..23 the face diagonals that only serve as seed edges. Faces are numbered
// x = 0, z = 1, y = 1, y = 0, z = 0, x = 1, so that face f and face 5 - f are opposite; the
// segment along which a surface piece crosses a face is an exit edge, face * 6 + j (0..35).
// Bit v of a case is set when the sample at vertex v is strictly above the isovalue.
//
// The per-case tables are generated at build time from the 23 class triangulations and the 24
// proper rotations of the cube (generator/CubeCaseGenerator.cpp); nothing is typed case by case.
// Every lookup is a direct index; -1 means "no answer" (an edge not crossed, a segment that no
// piece of the case has).
#pragma once

inline constexpr int kCubeVertices = 8;
inline constexpr int kCubeEdges = 12;  // edges 0..11 carry surface vertices
inline constexpr int kSeedEdges = 24;  // cube edges and face diagonals
inline constexpr int kExitEdges = 36;  // 6 faces x 6 segments
inline constexpr int kCubeCases = 256;
inline constexpr int kCubeClasses = 23;
inline constexpr int kMaxSurfaces = 4;   // pieces per case
inline constexpr int kMaxTriangles = 5;  // triangles per piece
inline constexpr int kMaxExitEdgesPerSurface = kMaxTriangles + 2;

// The numbering itself.
extern const int edgeVertices[kSeedEdges][2];       // end vertices; the first starts interpolation
extern const int exitEdgeCubeEdges[kExitEdges][2];  // the two cube edges each segment joins

// Derived from the numbering by the generator.
extern const int mcFollowVertexCoords[kCubeVertices][3];
extern const int vertex2edge[kCubeVertices][kCubeVertices];  // -1: same vertex or body diagonal
extern const int exitDirection[kExitEdges][3];               // offset of the cell across the segment's face
extern const int exit2entryEdge[kExitEdges];                 // the neighbour's number for the segment: 35 - e

// Per case.
extern const int nSurfaces[kCubeCases];                                           // 0..4
extern const int nTriangles[kCubeCases][kMaxSurfaces];                            // 0 beyond nSurfaces
extern const int mcFollowTriangles[kCubeCases][kMaxSurfaces][3 * kMaxTriangles];  // cube edge triples
extern const int nExitEdges[kCubeCases][kMaxSurfaces];                            // nTriangles + 2
extern const int surface2exitEdges[kCubeCases][kMaxSurfaces][kMaxExitEdgesPerSurface];
extern const int entryEdge2Surface[kCubeCases][kExitEdges];  // piece or -1
extern const int seedEdge2Surface[kCubeCases][kSeedEdges];   // piece or -1
extern const int baseCase[kCubeCases];                       // class 0..22
extern const char* const caseName[kCubeClasses];

// The case of a cell: bit v set when values[v] (cube vertex order) is strictly above h, so a
// sample equal to the isovalue counts as below.
inline int CubeCase(const float* values, float h) {
    int c = 0;
    for (int v = 0; v < kCubeVertices; ++v)
        if (values[v] > h) c |= 1 << v;
    return c;
}
