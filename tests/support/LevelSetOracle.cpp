/*
 * Names mesh vertices by packed grid edge keys and checks meshes by comparing those keys. The
 * reference side walks the cells one by one through the case tables, while the batch side recovers
 * a key from each float position. Both sides put each triangle through Canonical and sort the
 * list, so equal surfaces give equal vectors whatever order the cells were visited in. The
 * component and closedness checks read only such key lists, and the welding check uses the keys
 * the vertices carry themselves. No state is kept between calls.
 */
#include "LevelSetOracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <numeric>
#include <utility>

#include "CubeCaseTables.h"
#include "TestVolumes.h"

namespace {

// The key is unique only while y < yDim, z < zDim and axis < 3. With yDim 4 and zDim 5, sample (1,
// 2, 3) on axis 1 gives ((1*4+2)*5+3)*3+1 = 100.
GridEdge PackEdge(const TestVolume& v, long x, long y, long z, int axis) {
    return ((x * v.yDim + y) * v.zDim + z) * 3 + axis;
}

// Undoes PackEdge from the fastest running part outwards: 100 with yDim 4 and zDim 5 gives axis 1,
// n = 33, z = 3, then n = 6, y = 2, x = 1.
void UnpackEdge(const TestVolume& v, GridEdge e, long s[3], int* axis) {
    *axis = (int)(e % 3);
    long n = e / 3;
    s[2] = n % v.zDim;
    n /= v.zDim;
    s[1] = n % v.yDim;
    s[0] = n / v.yDim;
}

// The grid edge under cube edge e of the cell with lower corner (x, y, z).
GridEdge CellEdge(const TestVolume& v, long x, long y, long z, int e) {
    long a[3], b[3];
    const long corner[3] = {x, y, z};
    for (int i = 0; i < 3; ++i) {
        // A corner number holds its x offset in bit 2, y in bit 1 and z in bit 0, so corner 5 is
        // (1, 0, 1). FullVolumeTriangles numbers the corners the same way.
        a[i] = corner[i] + (edgeVertices[e][0] >> (2 - i) & 1);
        b[i] = corner[i] + (edgeVertices[e][1] >> (2 - i) & 1);
    }
    int axis = 0;
    while (axis < 2 && a[axis] == b[axis]) ++axis;  // the two ends differ along exactly one axis
    // Taking the lower end, whichever way round the table lists the two, gives the cells around a
    // grid edge the same key for it.
    const long* lower = a[axis] < b[axis] ? a : b;
    return PackEdge(v, lower[0], lower[1], lower[2], axis);
}

// Both grid edges lie in one boundary plane of the grid.
bool InBoundaryPlane(const TestVolume& v, GridEdge e1, GridEdge e2) {
    long s1[3], s2[3];
    int a1, a2;
    UnpackEdge(v, e1, s1, &a1);
    UnpackEdge(v, e2, s2, &a2);
    const long dims[3] = {v.xDim, v.yDim, v.zDim};
    // An edge not running along k has the same k coordinate at both ends, so testing its lower
    // sample is enough.
    for (int k = 0; k < 3; ++k)
        for (long plane : {0L, dims[k] - 1})
            if (a1 != k && a2 != k && s1[k] == plane && s2[k] == plane) return true;
    return false;
}

// Lets both directions of a side share one map key.
std::pair<GridEdge, GridEdge> Undirected(GridEdge a, GridEdge b) { return {std::min(a, b), std::max(a, b)}; }

}  // namespace

// Rotates but never swaps, so a triangle and its mirror image stay different: (7, 3, 5) and (5, 7,
// 3) both become (3, 5, 7), while (3, 7, 5) stays as it is. The three keys must differ for the
// form to be unique.
KeyTriangle Canonical(GridEdge a, GridEdge b, GridEdge c) {
    if (b < a && b < c) return {b, c, a};
    if (c < a && c < b) return {c, a, b};
    return {a, b, c};
}

std::vector<KeyTriangle> FullVolumeTriangles(const TestVolume& volume, float h) {
    std::vector<KeyTriangle> triangles;
    for (long x = 0; x + 1 < volume.xDim; ++x)
        for (long y = 0; y + 1 < volume.yDim; ++y)
            for (long z = 0; z + 1 < volume.zDim; ++z) {
                // Bit v is set when corner v is strictly above h, so a sample equal to h counts as
                // below. Corner 5 alone above gives case 32.
                int c = 0;
                for (int v = 0; v < 8; ++v)
                    if (volume.At(x + (v >> 2 & 1), y + (v >> 1 & 1), z + (v & 1)) > h) c |= 1 << v;
                for (int s = 0; s < nSurfaces[c]; ++s)
                    for (int t = 0; t < nTriangles[c][s]; ++t) {
                        const int* e = &mcFollowTriangles[c][s][3 * t];
                        triangles.push_back(Canonical(CellEdge(volume, x, y, z, e[0]),
                                                      CellEdge(volume, x, y, z, e[1]),
                                                      CellEdge(volume, x, y, z, e[2])));
                    }
            }
    std::sort(triangles.begin(), triangles.end());
    return triangles;
}

namespace {

// Expects positions in grid units. Coordinates within 1e-4 of a whole number are snapped, and
// exactly one must remain fractional: (2, 3.5, 4) names the edge from (2, 3, 4) along axis 1,
// while (2, 3.00005, 4) names none.
bool TryEdgeOfPosition(const TestVolume& volume, const float position[3], GridEdge* edge) {
    long s[3];
    int axis = -1, fractional = 0;
    for (int i = 0; i < 3; ++i) {
        const double r = std::nearbyint(position[i]);
        if (std::fabs(position[i] - r) < 1e-4) {
            s[i] = (long)r;
        } else {
            s[i] = (long)std::floor(position[i]);
            axis = i;
            ++fractional;
        }
    }
    const long dims[3] = {volume.xDim, volume.yDim, volume.zDim};
    bool inside = fractional == 1;
    // The edge's upper end has to lie in the grid too, hence the extra 1 along its axis.
    for (int i = 0; i < 3 && inside; ++i) inside = s[i] >= 0 && s[i] + (i == axis ? 1 : 0) < dims[i];
    if (inside) *edge = PackEdge(volume, s[0], s[1], s[2], axis);
    return inside;
}

}  // namespace

// When it returns false, the list holds the triangles before the offending one, still unsorted.
bool TryBatchTriangles(const TestVolume& volume, const MeshBatch& batch,
                       std::vector<KeyTriangle>* triangles) {
    triangles->clear();
    for (size_t i = 0; i + 2 < batch.vertices.size(); i += 3) {
        GridEdge e[3];
        for (int k = 0; k < 3; ++k)
            if (!TryEdgeOfPosition(volume, batch.vertices[i + k].position, &e[k])) return false;
        triangles->push_back(Canonical(e[0], e[1], e[2]));
    }
    std::sort(triangles->begin(), triangles->end());
    return true;
}

std::vector<int> MeshComponents(const std::vector<KeyTriangle>& triangles, int* nComponents) {
    std::vector<int> parent(triangles.size());
    std::iota(parent.begin(), parent.end(), 0);
    // Union-find root search that halves the path on its way, pointing each visited triangle at
    // its grandparent.
    auto find = [&](int t) {
        while (parent[t] != t) t = parent[t] = parent[parent[t]];
        return t;
    };
    std::map<std::pair<GridEdge, GridEdge>, int> firstUser;
    for (int t = 0; t < (int)triangles.size(); ++t)
        for (int i = 0; i < 3; ++i) {
            // The first triangle on a side is remembered and each later one is merged with it, so
            // a side with three users joins all three.
            auto [it, fresh] = firstUser.emplace(Undirected(triangles[t][i], triangles[t][(i + 1) % 3]), t);
            if (!fresh) parent[find(t)] = find(it->second);
        }
    // Roots become piece numbers in order of first appearance: roots 4, 4, 2 give pieces 0, 0, 1.
    // No triangles give zero pieces.
    std::map<int, int> numbering;
    std::vector<int> component(triangles.size());
    for (int t = 0; t < (int)triangles.size(); ++t)
        component[t] = numbering.emplace(find(t), (int)numbering.size()).first->second;
    *nComponents = (int)numbering.size();
    return component;
}

// Collects the directed uses of each side, then judges the sides in ascending key order, so the
// offence reported does not depend on the order of the triangles.
std::string ClosedExceptOnBoundary(const TestVolume& volume, const std::vector<KeyTriangle>& triangles) {
    std::map<std::pair<GridEdge, GridEdge>, std::vector<std::pair<GridEdge, GridEdge>>> uses;
    for (const KeyTriangle& t : triangles)
        for (int i = 0; i < 3; ++i) {
            const GridEdge a = t[i], b = t[(i + 1) % 3];
            uses[Undirected(a, b)].push_back({a, b});
        }
    for (const auto& [side, directed] : uses) {
        const bool boundary = InBoundaryPlane(volume, side.first, side.second);
        const std::string where = " side " + std::to_string(side.first) + "-" + std::to_string(side.second);
        if (boundary && directed.size() != 1)
            return "boundary" + where + " used " + std::to_string(directed.size()) + " times";
        if (boundary) continue;
        if (directed.size() != 2)
            return "interior" + where + " used " + std::to_string(directed.size()) + " times";
        // Neighbours with matching winding run along their shared side in opposite directions, as
        // (1, 2, 3) and (2, 1, 4) do on side 1-2.
        if (directed[0] == directed[1]) return "interior" + where + " listed twice in one direction";
    }
    return "";
}

// The failure does not stop the test, and the caller then gets the incomplete list.
std::vector<KeyTriangle> BatchTriangles(const TestVolume& volume, const MeshBatch& batch) {
    std::vector<KeyTriangle> triangles;
    if (!TryBatchTriangles(volume, batch, &triangles))
        ADD_FAILURE() << "a traced vertex lies strictly inside no grid edge";
    return triangles;
}

std::string DiffersFromWelded(const SurfaceMesh& mesh, const MeshBatch& batch) {
    std::vector<float> positions, normals;
    std::vector<uint32_t> triangles;
    std::map<long, uint32_t> byEdge;
    for (const MeshVertex& v : batch.vertices) {
        if (v.edge < 0) return "a vertex of the batch names no grid edge";
        // The map's size before insertion is the new vertex's number: edges 9, 4, 9 become 0, 1,
        // 0.
        auto [at, fresh] = byEdge.emplace(v.edge, (uint32_t)byEdge.size());
        if (fresh) {
            positions.insert(positions.end(), v.position, v.position + 3);
            normals.insert(normals.end(), v.normal, v.normal + 3);
        }
        triangles.push_back(at->second);
    }
    // The sizes must agree before the comparisons below, which read as many elements from the mesh
    // as the reference has.
    if (mesh.positions.size() != positions.size() || mesh.normals.size() != normals.size())
        return std::to_string(mesh.VertexCount()) + " vertices against " + std::to_string(byEdge.size()) +
               " edges crossed";
    if (mesh.triangles.size() != triangles.size())
        return std::to_string(mesh.TriangleCount()) + " triangles against " +
               std::to_string(triangles.size() / 3);
    // Bit for bit: memcmp, so that a NaN or a signed zero is not taken for its neighbour.
    if (!positions.empty() && std::memcmp(mesh.positions.data(), positions.data(), positions.size() * 4) != 0)
        return "a position differs";
    if (!normals.empty() && std::memcmp(mesh.normals.data(), normals.data(), normals.size() * 4) != 0)
        return "a normal differs";
    if (!std::equal(triangles.begin(), triangles.end(), mesh.triangles.data())) return "a triangle differs";
    return "";
}
