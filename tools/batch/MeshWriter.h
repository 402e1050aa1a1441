// Writes traced contours as one mesh file: binary little-endian PLY (positions, normals and a
// per-contour colour) or OBJ (one group per arc). Triangles keep their own three vertices, as
// the tracer emits them (no vertex sharing between triangles).
//
// The file is written to a temporary file in the target's directory and renamed into place
// only when complete, so a failed run never leaves a half-written or clobbered file.
#pragma once

#include <string>
#include <vector>

#include "MeshCollector.h"

struct ContourMesh {
    long arc = -1;
    int colour = 0;                    // index into surface_colour, 0..8
    std::vector<MeshVertex> vertices;  // three per triangle
    long Triangles() const { return (long)(vertices.size() / 3); }
};

enum class MeshFormat { kPly, kObj, kUnknown };

// By the path's extension, compared case-insensitively (".ply", ".obj").
MeshFormat MeshFormatOf(const std::string& path);

// Returns false and fills `error` with a one-line reason when the file could not be written.
bool WriteMesh(const std::string& path, MeshFormat format, const std::vector<ContourMesh>& contours,
               const std::string& comment, std::string& error);
