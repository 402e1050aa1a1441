// Writes traced contours as mesh files: binary little-endian PLY (positions, normals and a
// per-contour colour), OBJ (one group per arc) or binary STL (facets for printing).
//
// Vertices are shared: within one contour every vertex the tracer placed on the same grid edge
// (MeshVertex::edge) becomes one vertex used by all the triangles around it, so a contour has
// as many vertices as grid edges it crosses and its triangles form a connected mesh, as the case
// tables make it. STL has no shared vertices in the format; it repeats them per facet.
//
// Each file is written to a temporary file in the target's directory and renamed into place
// only when complete, so a failed run never leaves a half-written or clobbered file.
#pragma once

#include <string>
#include <vector>

#include "MeshCollector.h"

struct ContourMesh {
    long arc = -1;
    int colour = 0;                    // index into surface_colour, 0..8
    std::vector<MeshVertex> vertices;  // three per triangle, as traced
    long Triangles() const { return (long)(vertices.size() / 3); }
};

// One contour with shared vertices: points[i] once per grid edge, faces index them.
struct IndexedMesh {
    std::vector<MeshVertex> points;
    std::vector<int> corners;  // three per triangle, into points
};
IndexedMesh ShareVertices(const ContourMesh& contour);

enum class MeshFormat { kPly, kObj, kStl, kUnknown };

// By the path's extension, compared case-insensitively (".ply", ".obj", ".stl").
MeshFormat MeshFormatOf(const std::string& path);
// The extension of a format, with its dot.
const char* MeshExtension(MeshFormat format);

// Physical units: position coordinate i is multiplied by scale[i] and normals are transformed
// to stay perpendicular to the scaled surface. {1, 1, 1} keeps grid units.
// Returns false and fills `error` with a one-line reason when the file could not be written.
bool WriteMesh(const std::string& path, MeshFormat format, const std::vector<ContourMesh>& contours,
               const std::string& comment, const float scale[3], std::string& error);
