// Build-time generator of the cube case tables: from the numbering (CubeCaseTables.cpp) and one
// triangulation per class, every per-case table follows by rule, and is written out as constant
// arrays for the core to compile in.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "CubeCaseTables.h"

namespace {

// The derived tables while they are being built.
struct CubeCaseTables {
    int mcFollowVertexCoords[kCubeVertices][3];
    int vertex2edge[kCubeVertices][kCubeVertices];
    int exitDirection[kExitEdges][3];
    int exit2entryEdge[kExitEdges];
    int nSurfaces[kCubeCases];
    int nTriangles[kCubeCases][kMaxSurfaces];
    int mcFollowTriangles[kCubeCases][kMaxSurfaces][3 * kMaxTriangles];
    int nExitEdges[kCubeCases][kMaxSurfaces];
    int surface2exitEdges[kCubeCases][kMaxSurfaces][kMaxExitEdgesPerSurface];
    int entryEdge2Surface[kCubeCases][kExitEdges];
    int seedEdge2Surface[kCubeCases][kSeedEdges];
    int baseCase[kCubeCases];
};

// One class of cases under rotation: its representative (smallest case) and the fixed
// triangulation of that representative, piece by piece, as consecutive cube edge triples.
struct CaseClass {
    int representative;
    std::vector<std::vector<int>> pieces;
};

const std::vector<CaseClass>& CaseClasses() {
    static const std::vector<CaseClass> classes = {
        {0, {}},
        {1, {{0, 3, 4}}},
        {3, {{3, 4, 5, 1, 3, 5}}},
        {6, {{1, 0, 5}, {2, 7, 3}}},
        {24, {{8, 4, 11}, {1, 6, 2}}},
        {7, {{4, 5, 1, 4, 1, 2, 4, 2, 7}}},
        {25, {{11, 8, 0, 3, 11, 0}, {2, 1, 6}}},
        {22, {{1, 0, 5}, {2, 7, 3}, {4, 11, 8}}},
        {15, {{4, 5, 6, 4, 6, 7}}},
        {23, {{1, 2, 7, 1, 7, 11, 1, 11, 5, 5, 11, 8}}},
        {27, {{3, 11, 8, 3, 8, 5, 3, 5, 6, 3, 6, 2}}},
        {29, {{1, 6, 7, 1, 7, 11, 1, 11, 8, 1, 8, 0}}},
        {30, {{6, 7, 3, 6, 3, 0, 6, 0, 5}, {11, 8, 4}}},
        {60, {{5, 4, 11, 5, 11, 9}, {1, 6, 3, 6, 7, 3}}},
        {105, {{0, 3, 4}, {1, 6, 2}, {7, 10, 11}, {5, 8, 9}}},
        {107, {{7, 10, 11}, {8, 9, 6, 8, 6, 2, 8, 2, 4, 4, 2, 3}}},
        {61, {{11, 9, 0, 9, 5, 0, 0, 1, 6, 0, 6, 7, 0, 7, 11}}},
        {31, {{6, 7, 5, 5, 7, 11, 5, 11, 8}}},
        {126, {{0, 4, 3}, {6, 10, 9}}},
        {111, {{8, 9, 4, 4, 9, 6, 4, 6, 10, 4, 10, 11}}},
        {63, {{11, 6, 7, 11, 9, 6}}},
        {127, {{6, 10, 9}}},
        {255, {}},
    };
    return classes;
}

[[noreturn]] void GeneratorFault(const char* what, int c) {
    std::fprintf(stderr, "Cube case table generation failed: %s (case %d)\n", what, c);
    std::abort();
}

// The 24 proper rotations of the cube as vertex permutations: signed permutation matrices of
// determinant +1 applied to the corner offsets about the centre (offset - 1/2, multiply, + 1/2).
std::vector<std::vector<int>> CubeRotations(const int coords[kCubeVertices][3]) {
    static const int permutations[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    static const int permutationSign[6] = {1, -1, -1, 1, 1, -1};
    std::vector<std::vector<int>> rotations;
    for (int p = 0; p < 6; ++p)
        for (int signs = 0; signs < 8; ++signs) {
            int s[3] = {signs & 4 ? -1 : 1, signs & 2 ? -1 : 1, signs & 1 ? -1 : 1};
            if (permutationSign[p] * s[0] * s[1] * s[2] != 1) continue;
            std::vector<int> image(kCubeVertices);
            for (int v = 0; v < kCubeVertices; ++v) {
                int centred[3], rotated[3];
                for (int i = 0; i < 3; ++i) centred[i] = 2 * coords[v][i] - 1;
                for (int i = 0; i < 3; ++i) rotated[i] = s[i] * centred[permutations[p][i]];
                image[v] = 4 * ((rotated[0] + 1) / 2) + 2 * ((rotated[1] + 1) / 2) + (rotated[2] + 1) / 2;
            }
            rotations.push_back(image);
        }
    return rotations;
}

int RotateCase(int c, const std::vector<int>& rotation) {
    int image = 0;
    for (int v = 0; v < kCubeVertices; ++v)
        if (c & (1 << v)) image |= 1 << rotation[v];
    return image;
}

// Faces x = 0, z = 1, y = 1, y = 0, z = 0, x = 1 as (axis, coordinate on that axis).
const int faceAxis[6] = {0, 2, 1, 1, 2, 0};
const int faceSide[6] = {0, 1, 1, 0, 0, 1};

// The face holding both corners a and b, which lie on a face diagonal, so it is unique.
int FaceOfDiagonal(int a, int b, const int coords[kCubeVertices][3]) {
    for (int f = 0; f < 6; ++f)
        if (coords[a][faceAxis[f]] == faceSide[f] && coords[b][faceAxis[f]] == faceSide[f]) return f;
    return -1;
}

void GenerateNumbering(CubeCaseTables& t) {
    for (int v = 0; v < kCubeVertices; ++v) {
        t.mcFollowVertexCoords[v][0] = v >> 2 & 1;
        t.mcFollowVertexCoords[v][1] = v >> 1 & 1;
        t.mcFollowVertexCoords[v][2] = v & 1;
    }
    for (auto& row : t.vertex2edge)
        for (int& entry : row) entry = -1;
    for (int e = 0; e < kSeedEdges; ++e) {
        t.vertex2edge[edgeVertices[e][0]][edgeVertices[e][1]] = e;
        t.vertex2edge[edgeVertices[e][1]][edgeVertices[e][0]] = e;
    }
    for (int e = 0; e < kExitEdges; ++e) {
        // Outward offset of the segment's face.
        for (int i = 0; i < 3; ++i) t.exitDirection[e][i] = 0;
        t.exitDirection[e][faceAxis[e / 6]] = faceSide[e / 6] ? 1 : -1;
        t.exit2entryEdge[e] = kExitEdges - 1 - e;
    }
}

// Rule 5: the boundary sides of a piece, triangle by triangle, sides (a, b), (a, c), (b, c).
void GenerateExitEdges(CubeCaseTables& t, int c, int s, const int pairToExit[kCubeEdges][kCubeEdges]) {
    const int* tri = t.mcFollowTriangles[c][s];
    const int n = t.nTriangles[c][s];
    int found = 0;
    for (int i = 0; i < n; ++i) {
        const int sides[3][2] = {
            {tri[3 * i], tri[3 * i + 1]}, {tri[3 * i], tri[3 * i + 2]}, {tri[3 * i + 1], tri[3 * i + 2]}};
        for (const auto& side : sides) {
            bool shared = false;
            for (int j = 0; j < n && !shared; ++j) {
                if (j == i) continue;
                int inJ = 0;
                for (int k = 0; k < 3; ++k)
                    if (tri[3 * j + k] == side[0] || tri[3 * j + k] == side[1]) ++inJ;
                shared = inJ == 2;
            }
            if (shared) continue;
            const int exit = pairToExit[side[0]][side[1]];
            if (exit < 0) GeneratorFault("boundary side off every face", c);
            if (found == kMaxExitEdgesPerSurface) GeneratorFault("too many exit edges", c);
            t.surface2exitEdges[c][s][found++] = exit;
        }
    }
    if (found != n + 2) GeneratorFault("piece is not a disc", c);
    t.nExitEdges[c][s] = found;
}

// Rule 7 for a face diagonal whose ends lie on different sides: the piece owning the segment of
// that face which separates the two ends (one cutting off either end, or one splitting the face).
int DiagonalSeedSurface(const CubeCaseTables& t, int c, int diagonal) {
    const int a = edgeVertices[diagonal][0], b = edgeVertices[diagonal][1];
    const int face = FaceOfDiagonal(a, b, t.mcFollowVertexCoords);
    for (int s = 0; s < t.nSurfaces[c]; ++s)
        for (int i = 0; i < t.nExitEdges[c][s]; ++i) {
            const int exit = t.surface2exitEdges[c][s][i];
            if (exit / 6 != face) continue;
            // The corner a segment cuts off is the vertex its two cube edges share; a segment
            // whose edges share none splits the face and so separates any two diagonal corners.
            const int* e1 = edgeVertices[exitEdgeCubeEdges[exit][0]];
            const int* e2 = edgeVertices[exitEdgeCubeEdges[exit][1]];
            int cutOff = -1;
            for (int end1 = 0; end1 < 2; ++end1)
                for (int end2 = 0; end2 < 2; ++end2)
                    if (e1[end1] == e2[end2]) cutOff = e1[end1];
            if (cutOff == -1 || cutOff == a || cutOff == b) return s;
        }
    return -1;
}

CubeCaseTables* Generate() {
    auto* t = new CubeCaseTables{};  // zero-filled: unused entries stay 0
    GenerateNumbering(*t);
    int pairToExit[kCubeEdges][kCubeEdges];
    for (auto& row : pairToExit)
        for (int& entry : row) entry = -1;
    for (int e = 0; e < kExitEdges; ++e) {
        pairToExit[exitEdgeCubeEdges[e][0]][exitEdgeCubeEdges[e][1]] = e;
        pairToExit[exitEdgeCubeEdges[e][1]][exitEdgeCubeEdges[e][0]] = e;
    }
    const std::vector<std::vector<int>> rotations = CubeRotations(t->mcFollowVertexCoords);
    const std::vector<CaseClass>& classes = CaseClasses();

    for (int c = 0; c < kCubeCases; ++c) {
        // Rule 3: the first class, and within it the first rotation, that maps onto the case.
        int k = 0;
        const std::vector<int>* rotation = nullptr;
        for (; k < kCubeClasses && rotation == nullptr; ++k)
            for (const auto& r : rotations)
                if (RotateCase(classes[k].representative, r) == c) {
                    rotation = &r;
                    break;
                }
        if (rotation == nullptr) GeneratorFault("case in no class", c);
        --k;
        t->baseCase[c] = k;
        const CaseClass& cls = classes[k];
        t->nSurfaces[c] = (int)cls.pieces.size();
        for (int s = 0; s < t->nSurfaces[c]; ++s) {
            const std::vector<int>& piece = cls.pieces[s];
            t->nTriangles[c][s] = (int)piece.size() / 3;
            for (size_t i = 0; i < piece.size(); ++i) {
                const int* ends = edgeVertices[piece[i]];
                const int image = t->vertex2edge[(*rotation)[ends[0]]][(*rotation)[ends[1]]];
                if (image < 0 || image >= kCubeEdges) GeneratorFault("rotation broke an edge", c);
                t->mcFollowTriangles[c][s][i] = image;
            }
            GenerateExitEdges(*t, c, s, pairToExit);
        }
        // Rule 6.
        for (int e = 0; e < kExitEdges; ++e) t->entryEdge2Surface[c][e] = -1;
        for (int s = 0; s < t->nSurfaces[c]; ++s)
            for (int i = 0; i < t->nExitEdges[c][s]; ++i)
                t->entryEdge2Surface[c][t->surface2exitEdges[c][s][i]] = s;
        // Rule 7.
        for (int d = 0; d < kSeedEdges; ++d) {
            t->seedEdge2Surface[c][d] = -1;
            const bool aAbove = c >> edgeVertices[d][0] & 1, bAbove = c >> edgeVertices[d][1] & 1;
            if (aAbove == bAbove) continue;
            if (d < kCubeEdges) {
                for (int s = 0; s < t->nSurfaces[c]; ++s)
                    for (int i = 0; i < 3 * t->nTriangles[c][s]; ++i)
                        if (t->mcFollowTriangles[c][s][i] == d) t->seedEdge2Surface[c][d] = s;
            } else {
                t->seedEdge2Surface[c][d] = DiagonalSeedSurface(*t, c, d);
            }
            if (t->seedEdge2Surface[c][d] < 0) GeneratorFault("crossed edge without a piece", c);
        }
    }
    return t;
}

// Writes one table as a brace-nested initialiser, innermost rows on one line.
void WriteTable(FILE* out, const char* declaration, const int* data, const std::vector<int>& dims,
                size_t level = 0) {
    if (level == 0) std::fprintf(out, "\nconst int %s = ", declaration);
    size_t stride = 1;
    for (size_t i = level + 1; i < dims.size(); ++i) stride *= (size_t)dims[i];
    std::fputc('{', out);
    for (int i = 0; i < dims[level]; ++i) {
        if (i > 0) std::fputs(level + 1 == dims.size() ? ", " : ",", out);
        if (level + 1 == dims.size())
            std::fprintf(out, "%d", data[i]);
        else {
            if (level + 2 == dims.size()) std::fprintf(out, "\n%*s", (int)(2 * level + 4), "");
            WriteTable(out, declaration, data + i * stride, dims, level + 1);
        }
    }
    std::fputc('}', out);
    if (level == 0) std::fputs(";\n", out);
}

}  // namespace

// Usage: CubeCaseGenerator OUTPUT.cpp. Writes to a temporary name and renames, so that an
// interrupted build never leaves a partial table behind.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s output.cpp\n", argv[0]);
        return 2;
    }
    const std::unique_ptr<CubeCaseTables> tables(Generate());
    const CubeCaseTables& t = *tables;
    const std::string path = argv[1], partial = path + ".partial";
    FILE* out = std::fopen(partial.c_str(), "w");
    if (out == nullptr) {
        std::fprintf(stderr, "Unable to write %s\n", partial.c_str());
        return 1;
    }
    std::fprintf(out, "// Generated by HeightField/generator/CubeCaseGenerator.cpp; do not edit.\n");
    std::fprintf(out, "#include \"CubeCaseTables.h\"\n");
    WriteTable(out, "mcFollowVertexCoords[kCubeVertices][3]", &t.mcFollowVertexCoords[0][0],
               {kCubeVertices, 3});
    WriteTable(out, "vertex2edge[kCubeVertices][kCubeVertices]", &t.vertex2edge[0][0],
               {kCubeVertices, kCubeVertices});
    WriteTable(out, "exitDirection[kExitEdges][3]", &t.exitDirection[0][0], {kExitEdges, 3});
    WriteTable(out, "exit2entryEdge[kExitEdges]", t.exit2entryEdge, {kExitEdges});
    WriteTable(out, "nSurfaces[kCubeCases]", t.nSurfaces, {kCubeCases});
    WriteTable(out, "nTriangles[kCubeCases][kMaxSurfaces]", &t.nTriangles[0][0], {kCubeCases, kMaxSurfaces});
    WriteTable(out, "mcFollowTriangles[kCubeCases][kMaxSurfaces][3 * kMaxTriangles]",
               &t.mcFollowTriangles[0][0][0], {kCubeCases, kMaxSurfaces, 3 * kMaxTriangles});
    WriteTable(out, "nExitEdges[kCubeCases][kMaxSurfaces]", &t.nExitEdges[0][0], {kCubeCases, kMaxSurfaces});
    WriteTable(out, "surface2exitEdges[kCubeCases][kMaxSurfaces][kMaxExitEdgesPerSurface]",
               &t.surface2exitEdges[0][0][0], {kCubeCases, kMaxSurfaces, kMaxExitEdgesPerSurface});
    WriteTable(out, "entryEdge2Surface[kCubeCases][kExitEdges]", &t.entryEdge2Surface[0][0],
               {kCubeCases, kExitEdges});
    WriteTable(out, "seedEdge2Surface[kCubeCases][kSeedEdges]", &t.seedEdge2Surface[0][0],
               {kCubeCases, kSeedEdges});
    WriteTable(out, "baseCase[kCubeCases]", t.baseCase, {kCubeCases});
    if (std::fclose(out) != 0 || std::rename(partial.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "Unable to write %s\n", path.c_str());
        return 1;
    }
    return 0;
}
