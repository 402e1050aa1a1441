// Writes traced contours as mesh files: binary little-endian PLY (positions, normals and a
// per-contour colour), OBJ (one group per arc) or binary STL (facets for printing).
//
// Vertices are shared as the tracer gives them (SurfaceMesh): within one contour one vertex per
// grid edge it crosses, used by all the triangles around it, so its triangles form a connected
// mesh, as the case tables make it. STL has no shared vertices in the format; it repeats them per
// facet.
//
// Each file is written to a temporary file in the target's directory and renamed into place
// only when complete, so a failed run never leaves a half-written or clobbered file.
#pragma once

#include <string>
#include <vector>

#include "SurfaceMesh.h"

struct ContourMesh {
    long arc = -1;
    int colour = 0;    // index into surface_colour, 0..8
    SurfaceMesh mesh;  // as traced, in grid units
    long Triangles() const { return mesh.TriangleCount(); }
};

enum class MeshFormat { kPly, kObj, kStl, kUnknown };

// By the path's extension, compared case-insensitively (".ply", ".obj", ".stl").
MeshFormat MeshFormatOf(const std::string& path);
// The extension of a format, with its dot.
const char* MeshExtension(MeshFormat format);

// Physical units: position coordinate i is multiplied by scale[i] and normals are transformed
// to stay perpendicular to the scaled surface. {1, 1, 1} keeps grid units.
// Returns false and fills `error` with a one-line reason when the file could not be written.
// The file holds contours[0 .. count - 1].
bool WriteMesh(const std::string& path, MeshFormat format, const ContourMesh* contours, size_t count,
               const std::string& comment, const float scale[3], std::string& error);
