// The generated cube case tables against the rules they must satisfy, each checked by an
// independent construction: regions by union-find, rotations by closure of quarter turns,
// orientation and seed separation by geometry of edge midpoints.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "CubeCaseTables.h"

namespace {

using Point = std::array<double, 3>;

// Bit v of case number c stands for cube vertex v: case 6 is binary 110, so vertices 1 and 2 are
// above.
bool Above(int c, int v) { return (c >> v & 1) != 0; }

// A vertex number packs its three 0/1 offsets with axis 0 in the highest bit, so vertex 6 (110) is
// the corner (1, 1, 0).
Point Corner(int v) { return {double(v >> 2 & 1), double(v >> 1 & 1), double(v & 1)}; }

// Coordinates come out as multiples of one half, which doubles hold exactly. The equality and sign
// tests below therefore need no tolerance.
Point Midpoint(int edge) {
    Point a = Corner(edgeVertices[edge][0]), b = Corner(edgeVertices[edge][1]);
    return {(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2};
}

Point Sub(const Point& a, const Point& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Point Cross(const Point& a, const Point& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double Dot(const Point& a, const Point& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The xor leaves one set bit per axis in which the two corners differ: 1 and 6 give 111, so 3, a
// body diagonal.
int Differing(int a, int b) { return __builtin_popcount(a ^ b); }

// Vertices joined by an edge: one differing offset bit is a cube edge, two a face diagonal.
bool IsCubeEdge(int a, int b) { return Differing(a, b) == 1; }
bool IsFaceDiagonal(int a, int b) { return Differing(a, b) == 2; }

// Disjoint sets over the eight cube vertices. Which member represents a set depends on the order
// of the joins, so results of Find may be compared only within the same object.
struct UnionFind {
    int parent[8];
    UnionFind() {
        for (int i = 0; i < 8; ++i) parent[i] = i;
    }
    // Path compression: each visited vertex is relinked straight to its root, so even a lookup
    // writes to parent.
    int Find(int v) { return parent[v] == v ? v : parent[v] = Find(parent[v]); }
    // Joining two vertices of the same set just points the root at itself again, which changes
    // nothing.
    void Join(int a, int b) { parent[Find(a)] = Find(b); }
};

// Above corners joined along cube edges, below corners along cube edges and face diagonals.
UnionFind Regions(int c) {
    UnionFind regions;
    for (int a = 0; a < 8; ++a)
        for (int b = a + 1; b < 8; ++b) {
            if (Above(c, a) != Above(c, b)) continue;
            // The asymmetry settles faces whose like corners lie diagonally. In case 6 the above
            // vertices 1 and 2 stay two regions, while in its complement 249 the same two
            // vertices, now below, become one.
            if (IsCubeEdge(a, b) || (!Above(c, a) && IsFaceDiagonal(a, b))) regions.Join(a, b);
        }
    return regions;
}

// Flat list of cube edge numbers, three per triangle, without the unused tail of the table row.
// Edges shared by triangles appear repeatedly.
std::vector<int> PieceEdges(int c, int s) {
    return std::vector<int>(mcFollowTriangles[c][s], mcFollowTriangles[c][s] + 3 * nTriangles[c][s]);
}

// The rotation group of the cube as the closure of two quarter turns, as vertex permutations.
std::set<std::vector<int>> RotationGroup() {
    // Each turn is a proper rotation, not a reflection, and gives the identity after four
    // applications. The closure thus contains no mirror images and stops at 24 elements instead of
    // 48.
    auto turn = [](int axisA, int axisB) {  // (a, b) -> (b, 1 - a) in the plane of two axes
        std::vector<int> image(8);
        for (int v = 0; v < 8; ++v) {
            int o[3] = {v >> 2 & 1, v >> 1 & 1, v & 1};
            int r[3] = {o[0], o[1], o[2]};
            r[axisA] = o[axisB];
            r[axisB] = 1 - o[axisA];
            image[v] = 4 * r[0] + 2 * r[1] + r[2];
        }
        return image;
    };
    std::set<std::vector<int>> group = {{0, 1, 2, 3, 4, 5, 6, 7}};
    const std::vector<std::vector<int>> generators = {turn(0, 1), turn(1, 2)};
    // Passes repeat until one adds no new permutation. This ends because there are finitely many
    // permutations, and multiplying by the generators alone is enough because inverses in a finite
    // group are powers.
    for (bool grew = true; grew;) {
        grew = false;
        // The pass walks a copy, so permutations inserted during it are first extended in the next
        // pass.
        for (const auto& g : std::vector<std::vector<int>>(group.begin(), group.end()))
            for (const auto& h : generators) {
                std::vector<int> composed(8);
                // Applies g first, then h.
                for (int v = 0; v < 8; ++v) composed[v] = h[g[v]];
                grew |= group.insert(composed).second;
            }
    }
    return group;
}

// Moves each set bit to the image of its vertex. Under turn(0, 1) vertices 0 and 1 go to 2 and 3,
// so case 3 becomes 8 + 4 = 12.
int Rotate(int c, const std::vector<int>& rotation) {
    int image = 0;
    for (int v = 0; v < 8; ++v)
        if (Above(c, v)) image |= 1 << rotation[v];
    return image;
}

// Pins the numbering that the geometric helpers above take for granted; if this test fails,
// failures in the others say little about the case tables themselves.
TEST(CubeCaseTables, NumberingOfVerticesAndEdges) {
    for (int v = 0; v < 8; ++v) {
        EXPECT_EQ(mcFollowVertexCoords[v][0], v >> 2 & 1);
        EXPECT_EQ(mcFollowVertexCoords[v][1], v >> 1 & 1);
        EXPECT_EQ(mcFollowVertexCoords[v][2], v & 1);
    }
    std::set<std::pair<int, int>> seen;
    for (int e = 0; e < kSeedEdges; ++e) {
        const int a = edgeVertices[e][0], b = edgeVertices[e][1];
        EXPECT_TRUE(e < kCubeEdges ? IsCubeEdge(a, b) : IsFaceDiagonal(a, b)) << "edge " << e;
        // Ordering the ends makes an edge listed a second time in reverse count as a duplicate
        // too.
        EXPECT_TRUE(seen.insert({std::min(a, b), std::max(a, b)}).second) << "edge " << e;
        EXPECT_EQ(vertex2edge[a][b], e);
    }
    for (int a = 0; a < 8; ++a)
        for (int b = 0; b < 8; ++b) {
            EXPECT_EQ(vertex2edge[a][b], vertex2edge[b][a]);
            // No number exists for a vertex paired with itself or with the opposite corner of the
            // cube; all other pairs must have one.
            EXPECT_EQ(vertex2edge[a][b] == -1, a == b || Differing(a, b) == 3) << a << " " << b;
        }
    EXPECT_EQ(vertex2edge[0][7], -1);
    EXPECT_EQ(vertex2edge[1][6], -1);
    EXPECT_EQ(vertex2edge[2][5], -1);
    EXPECT_EQ(vertex2edge[3][4], -1);
}

TEST(CubeCaseTables, ExitEdgesLieOnTheirFaceAndMeetTheNeighbourAsTheirMirror) {
    // Faces x = 0, z = 1, y = 1, y = 0, z = 0, x = 1 as (axis, side).
    const int axis[6] = {0, 2, 1, 1, 2, 0}, side[6] = {0, 1, 1, 0, 0, 1};
    std::set<std::pair<int, int>> segments;
    for (int e = 0; e < kExitEdges; ++e) {
        SCOPED_TRACE(e);
        // Exit edges come six to a face, one for each pair of the face's four cube edges. Exit
        // edge 22 is on face 3 (y = 0), and its partner 35 - 22 = 13 is on face 2 (y = 1).
        const int f = e / 6;
        for (int i = 0; i < 2; ++i)
            for (int end = 0; end < 2; ++end)
                EXPECT_EQ(Corner(edgeVertices[exitEdgeCubeEdges[e][i]][end])[axis[f]], side[f]);
        EXPECT_TRUE(segments
                        .insert({std::min(exitEdgeCubeEdges[e][0], exitEdgeCubeEdges[e][1]),
                                 std::max(exitEdgeCubeEdges[e][0], exitEdgeCubeEdges[e][1])})
                        .second);
        // The pairing is its own inverse. It works because faces f and 5 - f in the list above
        // share an axis and have opposite sides.
        EXPECT_EQ(exit2entryEdge[e] + e, 35);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(exitDirection[e][i], i == axis[f] ? (side[f] ? 1 : -1) : 0);
            EXPECT_EQ(exitDirection[e][i], -exitDirection[35 - e][i]);
        }
        // Seen from the neighbour, the segment joins the cube edges with the face's coordinate
        // flipped.
        std::set<std::set<int>> mine, theirs;
        for (int i = 0; i < 2; ++i) {
            const int* ends = edgeVertices[exitEdgeCubeEdges[e][i]];
            // Selects the vertex bit of the face's axis: 4, 2 or 1 for axis 0, 1 or 2. Flipping it
            // renames a corner on the shared face to the number the neighbour uses for the same
            // point.
            const int flip = 4 >> axis[f];
            // Sets of sets, so neither the order of an edge's ends nor the order of the two edges
            // matters to the comparison.
            mine.insert({ends[0] ^ flip, ends[1] ^ flip});
            const int* other = edgeVertices[exitEdgeCubeEdges[35 - e][i]];
            theirs.insert({other[0], other[1]});
        }
        EXPECT_EQ(mine, theirs);
    }
}

TEST(CubeCaseTables, TotalsOverAllCases) {
    // byCount has slots for 0 to 4 pieces. The expected numbers support each other: 2 + 162 + 82 +
    // 8 + 2 = 256 cases, and 162 + 2 * 82 + 3 * 8 + 4 * 2 = 358 pieces.
    int pieces = 0, triangles = 0, byCount[5] = {};
    for (int c = 0; c < 256; ++c) {
        pieces += nSurfaces[c];
        ++byCount[nSurfaces[c]];
        // Runs over unused slots as well, so a stray triangle count there would upset the total.
        for (int s = 0; s < kMaxSurfaces; ++s) triangles += nTriangles[c][s];
    }
    EXPECT_EQ(pieces, 358);
    EXPECT_EQ(triangles, 820);
    EXPECT_EQ(byCount[0], 2);
    EXPECT_EQ(byCount[1], 162);
    EXPECT_EQ(byCount[2], 82);
    EXPECT_EQ(byCount[3], 8);
    EXPECT_EQ(byCount[4], 2);
    // Case 105 has vertices 0, 3, 5 and 6 above, no two of them joined by a cube edge. These are
    // four regions against one below region, held together by face diagonals, hence 4 pieces. Case
    // 150 is its complement and has the same pattern.
    EXPECT_EQ(nSurfaces[105], 4);
    EXPECT_EQ(nSurfaces[150], 4);
}

TEST(CubeCaseTables, ClassesAreTheOrbitsOfTheRotations) {
    const std::set<std::vector<int>> group = RotationGroup();
    ASSERT_EQ(group.size(), 24u);
    // The sizes sum to 256, so the orbits cover every case once.
    const int sizes[kCubeClasses] = {1,  8, 12, 12, 4,  24, 24, 8,  6,  8, 12, 12,
                                     24, 6, 2,  8,  24, 24, 4,  12, 12, 8, 1};
    // Cases 27 and 29 are mirror images: exchanging the last two axes swaps vertices 1 and 2 and
    // turns one into the other. They remain separate classes because the group holds rotations
    // only.
    const int representatives[kCubeClasses] = {0,  1,  3,   6,   24, 7,  25,  22,  15, 23,  27, 29,
                                               30, 60, 105, 107, 61, 31, 126, 111, 63, 127, 255};
    const char* const names[kCubeClasses] = {"0",  "1",  "2",  "3",   "4",  "5",  "6",  "7",
                                             "8",  "9",  "10", "10M", "11", "12", "13", "7C",
                                             "6C", "5C", "4C", "3C",  "2C", "1C", "0C"};
    for (int k = 0; k < kCubeClasses; ++k) {
        SCOPED_TRACE(names[k]);
        EXPECT_EQ(std::string(caseName[k]), names[k]);
        std::set<int> orbit;
        for (const auto& r : group) orbit.insert(Rotate(representatives[k], r));
        EXPECT_EQ((int)orbit.size(), sizes[k]);
        // The set is sorted, so its first element is the smallest case number of the class, which
        // is the required representative.
        EXPECT_EQ(*orbit.begin(), representatives[k]);
        // Checks both directions: members of the orbit must carry class k, and cases outside it
        // must not.
        for (int c = 0; c < 256; ++c) EXPECT_EQ(baseCase[c] == k, orbit.count(c) == 1) << "case " << c;
    }
    // Complements: "nC" holds the complements of the cases of "n".
    for (int c = 0; c < 256; ++c) {
        const std::string name = caseName[baseCase[c]], other = caseName[baseCase[255 - c]];
        if (name.back() == 'C') {
            EXPECT_EQ(name.substr(0, name.size() - 1), other) << "case " << c;
        }
        // With four corners above, the complement also has four, so neither side may bear a "C"
        // name. As c runs through all cases, testing the complement's name covers both.
        if (__builtin_popcount(c) == 4) {
            EXPECT_NE(other.back(), 'C') << "case " << c;
        }
    }
}

// Rules 1 and 4 and the disc shape, case by case.
TEST(CubeCaseTables, EveryCaseIsATreeOfDiscsSeparatingItsRegions) {
    for (int c = 0; c < 256; ++c) {
        SCOPED_TRACE("case " + std::to_string(c));
        UnionFind regions = Regions(c);
        std::set<int> aboveRegions, belowRegions;
        for (int v = 0; v < 8; ++v) (Above(c, v) ? aboveRegions : belowRegions).insert(regions.Find(v));
        // Regions are the nodes and pieces the links of a tree, hence one piece fewer than
        // regions. Case 6 has two above regions and one below, so 2 pieces.
        if (c != 0 && c != 255)
            EXPECT_EQ(nSurfaces[c], (int)(aboveRegions.size() + belowRegions.size()) - 1);
        else
            EXPECT_EQ(nSurfaces[c], 0);

        std::map<int, int> pieceOfEdge;
        std::set<std::pair<int, int>> separatedPairs;
        for (int s = 0; s < kMaxSurfaces; ++s) {
            SCOPED_TRACE("piece " + std::to_string(s));
            if (s >= nSurfaces[c]) {
                EXPECT_EQ(nTriangles[c][s], 0);
                EXPECT_EQ(nExitEdges[c][s], 0);
                continue;
            }
            // Asserted, not merely expected, because the counts bound the table reads that follow.
            ASSERT_GE(nTriangles[c][s], 1);
            ASSERT_LE(nTriangles[c][s], kMaxTriangles);
            // A polygon cut into n triangles has n + 2 sides, and each side leaves the cube
            // through a face.
            EXPECT_EQ(nExitEdges[c][s], nTriangles[c][s] + 2);
            for (int i = 3 * nTriangles[c][s]; i < 3 * kMaxTriangles; ++i)
                EXPECT_EQ(mcFollowTriangles[c][s][i], 0);
            for (int i = nExitEdges[c][s]; i < kMaxExitEdgesPerSurface; ++i)
                EXPECT_EQ(surface2exitEdges[c][s][i], 0);

            const std::vector<int> tri = PieceEdges(c, s);
            std::set<int> corners(tri.begin(), tri.end());
            std::set<std::pair<int, int>> pairs;  // (above region, below region) of its edges
            for (int e : corners) {
                ASSERT_LT(e, kCubeEdges);
                const int a = edgeVertices[e][0], b = edgeVertices[e][1];
                ASSERT_NE(Above(c, a), Above(c, b)) << "edge " << e << " not crossed";
                // emplace refuses a key already present, which reveals a cube edge claimed by an
                // earlier piece of this case.
                EXPECT_TRUE(pieceOfEdge.emplace(e, s).second) << "edge " << e << " in two pieces";
                const int up = Above(c, a) ? a : b, down = Above(c, a) ? b : a;
                pairs.insert({regions.Find(up), regions.Find(down)});
            }
            EXPECT_EQ(pairs.size(), 1u) << "piece touches more than one region pair";
            // No two pieces may separate the same pair of regions. Together with the piece count
            // above and the check below that each crossed edge has a piece, this makes the graph
            // of regions connected and free of cycles.
            EXPECT_TRUE(separatedPairs.insert(*pairs.begin()).second);
            // A triangulated polygon without inner vertices: corners - 2 triangles, each inner side
            // met twice in opposite directions, the boundary sides one closed cycle.
            EXPECT_EQ((int)corners.size(), nTriangles[c][s] + 2);
            std::map<std::pair<int, int>, int> directed;
            for (size_t t = 0; t < tri.size(); t += 3)
                for (int i = 0; i < 3; ++i) ++directed[{tri[t + i], tri[t + (i + 1) % 3]}];
            std::map<int, std::vector<int>> boundaryNext;
            for (const auto& [side, count] : directed) {
                EXPECT_EQ(count, 1) << "side listed twice in one direction";
                // A side whose reverse is absent belongs to one triangle only and so lies on the
                // outline. Its direction is kept, so the outline can be walked.
                if (!directed.count({side.second, side.first}))
                    boundaryNext[side.first].push_back(side.second);
            }
            EXPECT_EQ((int)boundaryNext.size(), nTriangles[c][s] + 2);
            int start = boundaryNext.begin()->first, at = start, steps = 0;
            do {
                // Exactly one successor is needed before taking element 0: the lookup creates an
                // empty list for a corner where the outline breaks off.
                ASSERT_EQ(boundaryNext[at].size(), 1u);
                at = boundaryNext[at][0];
                ++steps;
            } while (at != start && steps < 10);
            // Two separate loops would bring the walk back to its start too early. The limit of 10
            // steps ends a walk that enters a loop without its starting corner.
            EXPECT_EQ(steps, nTriangles[c][s] + 2) << "boundary is not one cycle";
        }
        // Completes the ownership check: crossed cube edges must have been claimed by a piece,
        // uncrossed ones by none.
        for (int e = 0; e < kCubeEdges; ++e)
            EXPECT_EQ(pieceOfEdge.count(e) == 1, Above(c, edgeVertices[e][0]) != Above(c, edgeVertices[e][1]))
                << "edge " << e;
    }
}

TEST(CubeCaseTables, TrianglesFaceTheCornersAboveTheIsovalue) {
    // Cases 0 and 255 have no surface and are left out. In case 1 the triangle runs through (0, 0,
    // 0.5), (0, 0.5, 0) and (0.5, 0, 0). Its normal is (-0.25, -0.25, -0.25) and upward is (-1,
    // -1, -1), so the product is 0.75 and the triangle faces vertex 0.
    for (int c = 1; c < 255; ++c)
        for (int s = 0; s < nSurfaces[c]; ++s)
            for (int t = 0; t < nTriangles[c][s]; ++t) {
                const int* e = &mcFollowTriangles[c][s][3 * t];
                const Point normal =
                    Cross(Sub(Midpoint(e[1]), Midpoint(e[0])), Sub(Midpoint(e[2]), Midpoint(e[0])));
                Point upward = {0, 0, 0};  // sum over the vertices of (above end - below end)
                for (int i = 0; i < 3; ++i) {
                    const int a = edgeVertices[e[i]][0], b = edgeVertices[e[i]][1];
                    const Point d = Above(c, a) ? Sub(Corner(a), Corner(b)) : Sub(Corner(b), Corner(a));
                    for (int k = 0; k < 3; ++k) upward[k] += d[k];
                }
                // The strict comparison also rejects a degenerate triangle, whose normal is zero.
                EXPECT_GT(Dot(normal, upward), 0) << "case " << c << " piece " << s << " triangle " << t;
            }
}

TEST(CubeCaseTables, ExitEntryAndSeedLookupsAgreeWithThePieces) {
    // Finds an exit edge from the two cube edges it joins, entered in both orders because a
    // triangle side may name them either way round.
    std::map<std::pair<int, int>, int> pairToExit;
    for (int e = 0; e < kExitEdges; ++e) {
        pairToExit[{exitEdgeCubeEdges[e][0], exitEdgeCubeEdges[e][1]}] = e;
        pairToExit[{exitEdgeCubeEdges[e][1], exitEdgeCubeEdges[e][0]}] = e;
    }
    for (int c = 0; c < 256; ++c) {
        SCOPED_TRACE("case " + std::to_string(c));
        int owned = 0;
        for (int s = 0; s < nSurfaces[c]; ++s) {
            // Rule 5, re-derived: boundary sides in triangle order, sides (a, b), (a, c), (b, c).
            const std::vector<int> tri = PieceEdges(c, s);
            std::vector<int> expected;
            for (size_t t = 0; t < tri.size(); t += 3)
                for (auto [i, j] : {std::pair{0, 1}, std::pair{0, 2}, std::pair{1, 2}}) {
                    // Counts the triangles containing both ends, the current one included: 1 means
                    // an outline side, 2 an inner side. Case 7 has three triangles with 9 sides,
                    // of which two inner ones are seen twice, leaving 5 exits.
                    int uses = 0;
                    for (size_t u = 0; u < tri.size(); u += 3) {
                        std::set<int> other(tri.begin() + u, tri.begin() + u + 3);
                        uses += other.count(tri[t + i]) && other.count(tri[t + j]);
                    }
                    // at() throws if the two cube edges share no face, so an outline side running
                    // through the cube's interior fails the test.
                    if (uses == 1) expected.push_back(pairToExit.at({tri[t + i], tri[t + j]}));
                }
            EXPECT_EQ(std::vector<int>(surface2exitEdges[c][s], surface2exitEdges[c][s] + nExitEdges[c][s]),
                      expected);
            for (int i = 0; i < nExitEdges[c][s]; ++i)
                EXPECT_EQ(entryEdge2Surface[c][surface2exitEdges[c][s][i]], s);
            owned += nExitEdges[c][s];
        }
        // The loop above proves that each exit leads back to its piece. Equal counts then show
        // that no other entry is filled.
        EXPECT_EQ(kExitEdges - std::count(entryEdge2Surface[c], entryEdge2Surface[c] + kExitEdges, -1),
                  owned);

        for (int d = 0; d < kSeedEdges; ++d) {
            const int a = edgeVertices[d][0], b = edgeVertices[d][1];
            const int s = seedEdge2Surface[c][d];
            if (Above(c, a) == Above(c, b)) {
                EXPECT_EQ(s, -1) << "edge " << d;
                continue;
            }
            // Must hold before s is used as a piece index below.
            ASSERT_GE(s, 0) << "edge " << d;
            if (d < kCubeEdges) {
                const std::vector<int> tri = PieceEdges(c, s);
                EXPECT_NE(std::find(tri.begin(), tri.end(), d), tri.end()) << "edge " << d;
                continue;
            }
            // Exactly one segment on the diagonal's face has a and b strictly on opposite sides
            // of its line, and it belongs to piece s.
            int axis = 0;
            while (Corner(a)[axis] != Corner(b)[axis]) ++axis;
            // An ambiguous face carries two segments, but the ends of each of its diagonals are
            // then alike and were skipped above. A diagonal reaching this point therefore has one
            // separating segment to find.
            int separating = 0;
            for (int t = 0; t < nSurfaces[c]; ++t)
                for (int i = 0; i < nExitEdges[c][t]; ++i) {
                    const int exit = surface2exitEdges[c][t][i];
                    const Point p = Midpoint(exitEdgeCubeEdges[exit][0]),
                                q = Midpoint(exitEdgeCubeEdges[exit][1]);
                    // All these vectors lie in the face, so both cross products point along its
                    // axis, and opposite signs mean opposite sides of the line. In case 1, for
                    // vertices 0 and 3 on x = 0, the x components are -0.25 and 0.75 or both
                    // negated, giving a negative product.
                    const Point onFace = Cross(Sub(q, p), Sub(Corner(a), p)),
                                other = Cross(Sub(q, p), Sub(Corner(b), p));
                    if (p[axis] != Corner(a)[axis] || q[axis] != Corner(a)[axis] || Dot(onFace, other) >= 0)
                        continue;
                    ++separating;
                    EXPECT_EQ(t, s) << "diagonal " << d;
                }
            EXPECT_EQ(separating, 1) << "diagonal " << d;
        }
    }
}

// Rule 6: a piece leaving through a face always finds its continuation in the neighbour,
// whatever the neighbour's four corners off that face are.
TEST(CubeCaseTables, EveryExitHasAnEntryInEveryMatchingNeighbour) {
    // Axes of the six faces in the order of the exit edge numbers, so exit / 6 indexes it.
    const int axis[6] = {0, 2, 1, 1, 2, 0};
    for (int c = 0; c < 256; ++c)
        for (int s = 0; s < nSurfaces[c]; ++s)
            for (int i = 0; i < nExitEdges[c][s]; ++i) {
                const int exit = surface2exitEdges[c][s][i];
                const int flip = 4 >> axis[exit / 6];
                // Tries all 256 neighbours. Four corners are fixed by the shared face and four are
                // free, so 16 of them agree.
                for (int n = 0; n < 256; ++n) {
                    bool agrees = true;  // the neighbour's corner v ^ flip is our corner v on the face
                    for (int v = 0; v < 8; ++v) {
                        // The bool compares as 1 or 0: a positive exit direction selects the
                        // corners at coordinate 1, a negative one those at 0.
                        const bool onFace =
                            Corner(v)[axis[exit / 6]] == (exitDirection[exit][axis[exit / 6]] > 0);
                        if (onFace && Above(c, v) != Above(n, v ^ flip)) agrees = false;
                    }
                    if (agrees) {
                        EXPECT_NE(entryEdge2Surface[n][exit2entryEdge[exit]], -1) << c << " -> " << n;
                    }
                }
            }
}

TEST(CubeCaseTables, HandDerivedCases) {
    for (int c : {0, 255}) {
        EXPECT_EQ(nSurfaces[c], 0);
        EXPECT_EQ(std::count(seedEdge2Surface[c], seedEdge2Surface[c] + kSeedEdges, -1), kSeedEdges);
        EXPECT_EQ(std::count(entryEdge2Surface[c], entryEdge2Surface[c] + kExitEdges, -1), kExitEdges);
    }
    // Case 1: vertex 0 above.
    EXPECT_EQ(nSurfaces[1], 1);
    EXPECT_EQ(std::vector<int>(mcFollowTriangles[1][0], mcFollowTriangles[1][0] + 3),
              (std::vector<int>{0, 3, 4}));
    EXPECT_EQ(std::vector<int>(surface2exitEdges[1][0], surface2exitEdges[1][0] + 3),
              (std::vector<int>{0, 22, 29}));
    // Vertex 0 is the end of three cube edges (0, 3, 4) and three face diagonals (12, 19, 20).
    // Just these six are crossed when it alone is above.
    for (int d = 0; d < kSeedEdges; ++d)
        EXPECT_EQ(seedEdge2Surface[1][d],
                  (d == 0 || d == 3 || d == 4 || d == 12 || d == 19 || d == 20) ? 0 : -1)
            << d;
    // Case 7: the rule-5 example.
    EXPECT_EQ(std::vector<int>(surface2exitEdges[7][0], surface2exitEdges[7][0] + 5),
              (std::vector<int>{19, 6, 2, 25, 13}));
    // Diagonal above corners are cut off one by one; diagonal below corners stay joined.
    EXPECT_EQ(nSurfaces[6], 2);
    EXPECT_EQ(nTriangles[6][0], 1);
    EXPECT_EQ(nTriangles[6][1], 1);
    EXPECT_EQ(nSurfaces[249], 1);
    // Vertices 1 and 2 are below and each has three crossed cube edges, so the single outline has
    // 6 corners and 4 triangles.
    EXPECT_EQ(nTriangles[249][0], 4);
    // Body diagonals join nothing, above or below.
    EXPECT_EQ(nSurfaces[24], 2);
    // Case 231 is the complement of 24: vertices 3 and 4, opposite corners of the cube, are each
    // cut off by a piece of their own.
    EXPECT_EQ(nSurfaces[231], 2);
    // Case 107 ("7C"): a lone triangle round vertex 6, counter-clockwise seen from vertex 6.
    EXPECT_EQ(std::string(caseName[baseCase[107]]), "7C");
    ASSERT_EQ(nSurfaces[107], 2);
    // The order of the two pieces is not part of what is tested, so the single triangle is located
    // by its size.
    int lone = nTriangles[107][0] == 1 ? 0 : 1;
    EXPECT_EQ(nTriangles[107][lone], 1);
    EXPECT_EQ(nTriangles[107][1 - lone], 4);
    const int* e = mcFollowTriangles[107][lone];
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(edgeVertices[e[i]][0] == 6 || edgeVertices[e[i]][1] == 6);
    const Point normal = Cross(Sub(Midpoint(e[1]), Midpoint(e[0])), Sub(Midpoint(e[2]), Midpoint(e[0])));
    // Any point of the triangle's plane would serve as the origin of the vector to vertex 6; the
    // sign of the product is the same.
    EXPECT_GT(Dot(normal, Sub(Corner(6), Midpoint(e[0]))), 0);
}

TEST(CubeCaseTables, CaseIndexCountsTheIsovalueAsBelow) {
    // Vertex 0 holds 1 and vertex 7 holds 2. At isovalue 1 only vertex 7 is strictly greater,
    // giving bit 7 = 128; at 0.5 vertex 0 joins it, giving 129; at -1 all eight bits are set.
    const float values[8] = {1, 0, 0, 0, 0, 0, 0, 2};
    EXPECT_EQ(CubeCase(values, 1.0f), 128);
    EXPECT_EQ(CubeCase(values, 0.5f), 129);
    EXPECT_EQ(CubeCase(values, -1.0f), 255);
}

}  // namespace
