// Test-only references for contour following: a plain full-volume pass over every cell with the
// cube case tables, and mesh checks that know nothing of seeds, floods or marks.
//
// Triangles are compared topologically: each vertex is named by the grid edge it lies on
// (GridEdge), so that two cells seeing one grid edge from different sides agree exactly even
// where their float positions differ in the last bit.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "MeshCollector.h"
#include "SurfaceMesh.h"

struct TestVolume;

// A grid edge: its lower sample (x, y, z) and its axis 0..2, packed as
// ((x * yDim + y) * zDim + z) * 3 + axis.
using GridEdge = long;
// Three grid edges in the emitted order, rotated so that the smallest comes first (winding kept).
using KeyTriangle = std::array<GridEdge, 3>;

KeyTriangle Canonical(GridEdge a, GridEdge b, GridEdge c);

// Every triangle of every cell of the volume at isovalue h, sorted.
std::vector<KeyTriangle> FullVolumeTriangles(const TestVolume& volume, float h);

// A batch's triangles as grid edge triples, sorted; fails the current test when a vertex does
// not lie strictly inside one grid edge.
std::vector<KeyTriangle> BatchTriangles(const TestVolume& volume, const MeshBatch& batch);
// The same without failing: false when some vertex sits too close to a sample to name its edge
// (possible for isovalues that are not halfway between sample values).
bool TryBatchTriangles(const TestVolume& volume, const MeshBatch& batch, std::vector<KeyTriangle>* triangles);

// Connected pieces of a mesh, triangles joined through shared sides; per triangle its piece.
std::vector<int> MeshComponents(const std::vector<KeyTriangle>& triangles, int* nComponents);

// Empty when every side is used by exactly two triangles in opposite directions, except sides
// lying in a boundary plane of the grid, which are used once; otherwise the first offence.
std::string ClosedExceptOnBoundary(const TestVolume& volume, const std::vector<KeyTriangle>& triangles);

// Empty when `mesh` is the batch's vertices welded by grid edge (MeshVertex::edge) with a plain
// map: one vertex per edge, numbered in the order of first use, carrying its first use's position
// and normal bit for bit, and the batch's triangles in its order; otherwise the first difference.
std::string DiffersFromWelded(const SurfaceMesh& mesh, const MeshBatch& batch);
