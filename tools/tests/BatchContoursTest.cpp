// quorlex-batch contours and mesh on the shipped scan, against oracles that never trace:
// flood-fill component counts and the plain full-volume pass over every cell.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "Colours.h"
#include "FreshDirectoryTest.h"
#include "LevelSetOracle.h"
#include "RunBatch.h"
#include "TestVolumes.h"

namespace {

const std::string kDensityPath = std::string(QUORLEX_SOURCE_DIR) + "/data/density_1jzv_u16.raw";
// The numbers after the path must agree with Density(), which decodes the same file as two-byte
// samples on a 70 by 76 by 96 grid.
const std::string kDensityArgs = kDensityPath + " 2 70 76 96";

// Decodes the scan once, on first use, and hands every later caller the same object. The oracles
// read this copy, which does not depend on the program's loader.
const TestVolume& Density() {
    static TestVolume volume = [] {
        TestVolume v{"density", 70, 76, 96, {}};
        std::string bytes = ReadWholeFile(kDensityPath);
        // Joins two bytes, low one first: 0x34, 0x12 becomes 0x1234, or 4660. An odd last byte
        // would be dropped.
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
            v.samples.push_back(
                (float)((unsigned char)bytes[i] | (unsigned)(unsigned char)bytes[i + 1] << 8));
        return v;
    }();
    return volume;
}

// Isovalues strictly between sample values (the samples are integers): low, middle, high.
const float kIsovalues[] = {12000.5f, 30000.5f, 52000.5f};

struct Row {
    long arc, triangles, cells;
    double isovalue, area;
};

// Returns the contour rows and puts the summary line into total, which keeps the caller's values
// if no such line appears. Checks use EXPECT because ASSERT needs a function returning void.
std::vector<Row> ParseContourRows(const std::string& out, Row& total) {
    std::istringstream lines(out);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "arc\tisovalue\ttriangles\tarea\tcells");
    std::vector<Row> rows;
    while (std::getline(lines, line)) {
        Row r{};
        // The prefix is eight characters long, hence the offset of 8. Its dash stands where an
        // isovalue would be, so the five-field scan below could not read this line.
        if (line.rfind("total\t-\t", 0) == 0) {
            std::sscanf(line.c_str() + 8, "%ld\t%lf\t%ld", &total.triangles, &total.area, &total.cells);
            continue;
        }
        EXPECT_EQ(std::sscanf(line.c_str(), "%ld\t%lf\t%ld\t%lf\t%ld", &r.arc, &r.isovalue, &r.triangles,
                              &r.area, &r.cells),
                  5)
            << line;
        rows.push_back(r);
    }
    return rows;
}

// Vertex position on a grid edge at isovalue h, by linear interpolation (below end first).
void EdgePoint(const TestVolume& v, GridEdge edge, float h, double p[3]) {
    // An edge id is 3 * (z + zDim * (y + yDim * x)) + axis, taken at the edge's lower end. With
    // zDim 9 and yDim 8, id 526 gives axis 1 and offset 175, so z = 4, y = 3, x = 2.
    int axis = (int)(edge % 3);
    long offset = edge / 3, z = offset % v.zDim, y = offset / v.zDim % v.yDim, x = offset / v.zDim / v.yDim;
    long a[3] = {x, y, z}, b[3] = {x, y, z};
    b[axis]++;
    double sa = v.At(a[0], a[1], a[2]), sb = v.At(b[0], b[1], b[2]);
    // Needs ends with different samples, which holds for an edge the level set crosses. Samples 10
    // and 20 at h = 12.5 give t = 0.25.
    double t = (sa - h) / (sa - sb);
    for (int k = 0; k < 3; k++) p[k] = a[k] + t * (b[k] - a[k]);
}

double FullVolumeArea(const TestVolume& v, const std::vector<KeyTriangle>& triangles, float h) {
    double area = 0;
    for (const KeyTriangle& t : triangles) {
        double p[3][3];
        for (int i = 0; i < 3; i++) EdgePoint(v, t[i], h, p[i]);
        double a[3], b[3];
        for (int k = 0; k < 3; k++) a[k] = p[1][k] - p[0][k], b[k] = p[2][k] - p[0][k];
        double cx = a[1] * b[2] - a[2] * b[1], cy = a[2] * b[0] - a[0] * b[2], cz = a[0] * b[1] - a[1] * b[0];
        area += 0.5 * std::sqrt(cx * cx + cy * cy + cz * cz);
    }
    return area;
}

// Compares the contours table with counts and areas found without tracing. Regions above and below
// h are the nodes of a tree and the contours its links, hence one fewer: three regions above and
// one below make three contours.
TEST(BatchContours, LevelSetsMatchTheFloodFillCountAndTheFullVolumePass) {
    const TestVolume& v = Density();
    for (float h : kIsovalues) {
        SCOPED_TRACE(h);
        char iso[32];
        std::snprintf(iso, sizeof iso, "%.1f", h);
        BatchRun run = RunBatch(std::string("contours --iso ") + iso + " " + kDensityArgs);
        ASSERT_EQ(run.status, 0) << run.err;
        Row total{};
        std::vector<Row> rows = ParseContourRows(run.out, total);
        // One contour per component of the level set: a tree cut at h.
        EXPECT_EQ((long)rows.size(), ComponentsAbove(v, h) + ComponentsBelow(v, h) - 1);
        std::vector<KeyTriangle> full = FullVolumeTriangles(v, h);
        EXPECT_EQ(total.triangles, (long)full.size());
        EXPECT_NEAR(total.area, FullVolumeArea(v, full, h), 1e-6 * total.area + 1e-6);
        long triangles = 0;
        for (const Row& r : rows) {
            EXPECT_FLOAT_EQ(r.isovalue, h);
            EXPECT_GE(r.cells, 1);
            // Each crossed cell contributes at least one triangle, so cells cannot outnumber
            // triangles.
            EXPECT_LE(r.cells, r.triangles);
            triangles += r.triangles;
        }
        EXPECT_EQ(triangles, total.triangles);
    }
}

// Runs once for the default leaves and once with --minima, asking for several contours, none of
// them empty. The exact number of leaves is compared with the tree's output in a later test.
TEST(BatchContours, LocalContoursSitOnEveryLeafArcOfTheChosenKind) {
    for (const char* kind : {"", " --minima"}) {
        SCOPED_TRACE(kind);
        BatchRun run = RunBatch(std::string("contours --local 0.5") + kind + " " + kDensityArgs);
        ASSERT_EQ(run.status, 0) << run.err;
        Row total{};
        std::vector<Row> rows = ParseContourRows(run.out, total);
        EXPECT_GT(rows.size(), 1u);
        for (const Row& r : rows) EXPECT_GT(r.triangles, 0) << "arc " << r.arc;
    }
}

// The PLY header fields and the binary body, read back as a reader of the format would.
struct PlyMesh {
    long vertices = -1, faces = -1;
    std::vector<MeshVertex> points;
    std::vector<std::array<unsigned char, 3>> colours;
    std::vector<std::array<int, 3>> indices;
    std::vector<int> arcs;  // per face, when the file has the face property "arc"
};

bool ReadPly(const std::string& bytes, PlyMesh& mesh) {
    size_t end = bytes.find("end_header\n");
    if (bytes.rfind("ply\nformat binary_little_endian 1.0\n", 0) != 0 || end == std::string::npos)
        return false;
    std::istringstream header(bytes.substr(0, end));
    std::string line;
    bool faceArcs = false;
    while (std::getline(header, line)) {
        std::sscanf(line.c_str(), "element vertex %ld", &mesh.vertices);
        std::sscanf(line.c_str(), "element face %ld", &mesh.faces);
        faceArcs |= mesh.faces >= 0 && line == "property int arc";
    }
    const size_t faceBytes = faceArcs ? 17 : 13;
    const char* p = bytes.data() + end + 11;
    if ((size_t)(bytes.data() + bytes.size() - p) != (size_t)(27 * mesh.vertices) + faceBytes * mesh.faces)
        return false;
    for (long i = 0; i < mesh.vertices; i++, p += 27) {
        MeshVertex v;
        std::memcpy(v.position, p, 12);
        std::memcpy(v.normal, p + 12, 12);
        mesh.points.push_back(v);
        mesh.colours.push_back({(unsigned char)p[24], (unsigned char)p[25], (unsigned char)p[26]});
    }
    for (long i = 0; i < mesh.faces; i++, p += faceBytes) {
        if (p[0] != 3) return false;
        std::array<int, 3> f;
        std::memcpy(f.data(), p + 1, 12);
        mesh.indices.push_back(f);
        if (faceArcs) {
            int arc;
            std::memcpy(&arc, p + 13, 4);
            mesh.arcs.push_back(arc);
        }
    }
    return true;
}

// Whether the triangle's corners coincide or are collinear: zero area.
bool ZeroAreaFace(const PlyMesh& mesh, long t) {
    const float* a = mesh.points[mesh.indices[t][0]].position;
    const float* b = mesh.points[mesh.indices[t][1]].position;
    const float* c = mesh.points[mesh.indices[t][2]].position;
    const double u[3] = {(double)b[0] - a[0], (double)b[1] - a[1], (double)b[2] - a[2]};
    const double v[3] = {(double)c[0] - a[0], (double)c[1] - a[1], (double)c[2] - a[2]};
    return u[1] * v[2] - u[2] * v[1] == 0.0 && u[2] * v[0] - u[0] * v[2] == 0.0 &&
           u[0] * v[1] - u[1] * v[0] == 0.0;
}

// At an isovalue equal to sample values (6584 is the density map's most frequent, 209 samples) the
// tracer's raw mesh has triangles with coinciding corners; the written mesh has none, and its
// counts are those of the raw mesh welded here: per arc, one vertex per distinct position, the
// triangles with two corners at one position dropped (and the collinear ones).
TEST(BatchMesh, NoZeroAreaTriangleAtASampleValueAndTheCountsOfAWeldedReference) {
    const std::string clean = "batch-mesh-clean.ply", raw = "batch-mesh-raw.ply",
                      flipped = "batch-mesh-flip.ply";
    ASSERT_EQ(RunBatch("mesh --iso 6584 --out " + clean + " " + kDensityArgs).status, 0);
    ASSERT_EQ(RunBatch("mesh --iso 6584 --raw --out " + raw + " " + kDensityArgs).status, 0);
    ASSERT_EQ(RunBatch("mesh --iso 6584 --flip-normals --out " + flipped + " " + kDensityArgs).status, 0);
    PlyMesh c, r, f;
    ASSERT_TRUE(ReadPly(ReadWholeFile(clean), c));
    ASSERT_TRUE(ReadPly(ReadWholeFile(raw), r));
    ASSERT_TRUE(ReadPly(ReadWholeFile(flipped), f));
    for (const std::string& name : {clean, raw, flipped}) std::remove(name.c_str());
    long rawZero = 0;
    for (long t = 0; t < r.faces; t++) rawZero += ZeroAreaFace(r, t);
    EXPECT_GT(rawZero, 0);  // the case the cleaning is for
    for (long t = 0; t < c.faces; t++) ASSERT_FALSE(ZeroAreaFace(c, t)) << "face " << t;

    // Per arc, the distinct points of the raw triangles that have an area.
    std::map<int, std::set<std::array<float, 3>>> positions;
    long welded = 0;
    std::set<int> faceArcs;
    for (long t = 0; t < r.faces; t++) {
        faceArcs.insert(r.arcs[t]);
        if (ZeroAreaFace(r, t)) continue;
        welded++;
        for (int k = 0; k < 3; k++) {
            const float* p = r.points[r.indices[t][k]].position;
            positions[r.arcs[t]].insert(
                {p[0] == 0.0f ? 0.0f : p[0], p[1] == 0.0f ? 0.0f : p[1], p[2] == 0.0f ? 0.0f : p[2]});
        }
    }
    long points = 0;
    for (const auto& [arc, set] : positions) points += (long)set.size();
    EXPECT_EQ(c.faces, welded);
    EXPECT_EQ(c.vertices, points);
    EXPECT_EQ(std::set<int>(c.arcs.begin(), c.arcs.end()), faceArcs);
    EXPECT_GT(faceArcs.size(), 1u);

    // The flip reverses every normal and every winding, nothing else.
    ASSERT_EQ(f.faces, c.faces);
    ASSERT_EQ(f.vertices, c.vertices);
    for (long i = 0; i < c.vertices; i++)
        for (int k = 0; k < 3; k++) {
            ASSERT_EQ(f.points[i].position[k], c.points[i].position[k]);
            ASSERT_EQ(f.points[i].normal[k], -c.points[i].normal[k]);
        }
    for (long t = 0; t < c.faces; t++) {
        ASSERT_EQ(f.indices[t][0], c.indices[t][0]);
        ASSERT_EQ(f.indices[t][1], c.indices[t][2]);
        ASSERT_EQ(f.indices[t][2], c.indices[t][1]);
    }
}

TEST(BatchMesh, APlyFileHoldsExactlyTheFullVolumeTrianglesWithUnitNormalsAndPaletteColours) {
    const TestVolume& v = Density();
    const float h = 30000.5f;
    const std::string out = "batch-mesh-density.ply";
    BatchRun run = RunBatch("mesh --iso 30000.5 --out " + out + " " + kDensityArgs);
    ASSERT_EQ(run.status, 0) << run.err;
    PlyMesh mesh;
    ASSERT_TRUE(ReadPly(ReadWholeFile(out), mesh));
    std::remove(out.c_str());
    // Vertices are shared between the faces; the oracle reads the faces' corners as one batch.
    EXPECT_LT(mesh.vertices, 3 * mesh.faces);
    MeshBatch batch;
    for (long t = 0; t < mesh.faces; t++)
        for (int k = 0; k < 3; k++) {
            ASSERT_GE(mesh.indices[t][k], 0);
            ASSERT_LT(mesh.indices[t][k], mesh.vertices);
            batch.vertices.push_back(mesh.points[mesh.indices[t][k]]);
        }
    std::vector<KeyTriangle> traced = BatchTriangles(v, batch);
    EXPECT_TRUE(traced == FullVolumeTriangles(v, h)) << traced.size() << " triangles";
    for (size_t i = 0; i < mesh.points.size(); i++) {
        const float* n = mesh.points[i].normal;
        ASSERT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0, 1e-4) << "vertex " << i;
        // Rounds as WritePly does. Membership in the palette is enough here; which colour belongs
        // to which arc is not tested.
        bool inPalette = false;
        for (const float* c : surface_colour)
            inPalette |= mesh.colours[i][0] == (unsigned char)(c[0] * 255 + 0.5f) &&
                         mesh.colours[i][1] == (unsigned char)(c[1] * 255 + 0.5f) &&
                         mesh.colours[i][2] == (unsigned char)(c[2] * 255 + 0.5f);
        ASSERT_TRUE(inPalette) << "vertex " << i;
    }
    EXPECT_EQ(run.out, "Wrote " + std::to_string(ComponentsAbove(v, h) + ComponentsBelow(v, h) - 1) +
                           " contours, " + std::to_string(mesh.faces) + " triangles to " + out + "\n");
}

// Takes the expected group and triangle numbers from the contours command at the same isovalue, so
// the two commands must agree.
TEST(BatchMesh, AnObjFileHasOneGroupPerContour) {
    const std::string out = "batch-mesh-density.obj";
    BatchRun contours = RunBatch("contours --iso 52000.5 " + kDensityArgs);
    BatchRun run = RunBatch("mesh --iso 52000.5 --out " + out + " " + kDensityArgs);
    ASSERT_EQ(run.status, 0) << run.err;
    Row total{};
    std::vector<Row> rows = ParseContourRows(contours.out, total);
    std::istringstream lines(ReadWholeFile(out));
    std::remove(out.c_str());
    std::string line;
    long groups = 0, faces = 0, vertices = 0, normals = 0;
    while (std::getline(lines, line)) {
        groups += line.rfind("g arc_", 0) == 0;
        faces += line.rfind("f ", 0) == 0;
        // The trailing space keeps vn lines out of this count.
        vertices += line.rfind("v ", 0) == 0;
        normals += line.rfind("vn ", 0) == 0;
    }
    EXPECT_EQ(groups, (long)rows.size());
    EXPECT_EQ(faces, total.triangles);
    EXPECT_LT(vertices, 3 * faces);  // shared between faces
    EXPECT_EQ(normals, vertices);
}

// Looks for names starting with the 14-character temporary prefix. A directory that cannot be
// opened counts as having none, since the loop then ends at once.
bool LeftoverScratchFiles(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    bool found = false;
    while (dirent* e = d != nullptr ? readdir(d) : nullptr)
        found |= std::strncmp(e->d_name, ".quorlex-mesh-", 14) == 0;
    if (d != nullptr) closedir(d);
    return found;
}

// In a directory of its own: other tests write meshes at the same time, and their scratch files
// in a shared directory would read as this run's leftovers.
class BatchMeshFailure : public FreshDirectoryTest {};

TEST_F(BatchMeshFailure, AFailedRunLeavesNoFileAndNeverClobbersOne) {
    mkdir("mesh-target-is-a-directory.ply", 0777);
    FILE* keep = std::fopen("mesh-keep.ply", "wb");
    std::fputs("precious", keep);
    std::fclose(keep);
    struct Case {
        const char* args;
        int status;
    } cases[] = {
        {"mesh --iso 30000.5 --out mesh-target-is-a-directory.ply ", 1},  // rename refused
        {"mesh --iso 30000.5 --out no-such-dir/out.ply ", 1},
        {"mesh --iso 30000.5 --out mesh-keep.xyz ", 2},
        {"mesh --iso 30000.5 ", 2},
        {"mesh --iso 30000.5 --local 0.5 --out mesh-keep.ply ", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        BatchRun run = RunBatch(c.args + kDensityArgs);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(CountLines(run.err.substr(run.err.find("quorlex-batch mesh:"))), 1) << run.err;
    }
    // A volume that fails to load leaves the existing file alone.
    BatchRun failed = RunBatch("mesh --iso 1 --out mesh-keep.ply /nonexistent.raw 2 3 3 3");
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(ReadWholeFile("mesh-keep.ply"), "precious");
    struct stat info;
    EXPECT_EQ(stat("mesh-target-is-a-directory.ply", &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_FALSE(LeftoverScratchFiles("."));
    EXPECT_NE(stat("no-such-dir", &info), 0);
}

}  // namespace

namespace {

// Local contours on a pruned tree: one per upper leaf of the tree that `tree` prints for the
// same measure and size (a node that is the top of one arc and the bottom of none).
TEST(BatchContours, LocalContoursOnAPrunedTreeFollowItsLeaves) {
    // Two pruning sizes, each passed to tree and contours with the same volume arguments, so both
    // should describe the same pruned tree.
    for (const char* size : {"5", "40"}) {
        SCOPED_TRACE(size);
        BatchRun tree = RunBatch(std::string("tree --size ") + size + " " + kDensityArgs);
        BatchRun contours = RunBatch(std::string("contours --local 0.5 --size ") + size + " " + kDensityArgs);
        ASSERT_EQ(tree.status, 0) << tree.err;
        ASSERT_EQ(contours.status, 0) << contours.err;
        std::map<long, int> asTop, asBottom;
        std::istringstream lines(tree.out);
        std::string line;
        std::getline(lines, line);
        while (std::getline(lines, line)) {
            long arc, top, bottom, ignored;
            double value;
            // Column 2 is the arc's upper node and column 7 its lower one; the three integers
            // after the upper node go to one throwaway variable.
            ASSERT_EQ(std::sscanf(line.c_str(), "%ld\t%ld\t%ld\t%ld\t%ld\t%lf\t%ld", &arc, &top, &ignored,
                                  &ignored, &ignored, &value, &bottom),
                      7);
            asTop[top]++;
            asBottom[bottom]++;
        }
        long upperLeaves = 0;
        // Arcs 5-3, 6-3 and 3-1, written top-bottom, give two upper leaves, 5 and 6: node 3 is a
        // top too, but also a bottom.
        for (auto& [node, n] : asTop) upperLeaves += n == 1 && asBottom.count(node) == 0;
        Row total{};
        EXPECT_EQ((long)ParseContourRows(contours.out, total).size(), upperLeaves);
    }
}

}  // namespace

namespace {

// Two bowls whose level set at 250.5 is two closed surfaces well inside the grid, written as a
// MetaImage with voxel spacing: x 2, y 0.75, z 0.5 (ElementSpacing lists z first).
class BatchMeshExport : public FreshDirectoryTest {
  protected:
    // Samples are whole numbers, so none equals the isovalue and each one is clearly above or
    // below.
    static constexpr float kIso = 250.5f;
    const float spacing[3] = {2.0f, 0.75f, 0.5f};
    // Each sample is 100 times the squared distance to the nearer centre, rounded, so each surface
    // has a radius near sqrt(2.505) = 1.58. The centres are about 5.2 apart, more than twice that,
    // so the two surfaces do not touch.
    TestVolume volume = MakeVolume("two_bowls", 8, 8, 9, [](long x, long y, long z) {
        const double a = (x - 2) * (x - 2) + (y - 2) * (y - 2) + (z - 2.5) * (z - 2.5);
        const double b = (x - 5) * (x - 5) + (y - 5) * (y - 5) + (z - 5.5) * (z - 5.5);
        return std::round(100 * std::min(a, b));
    });
    std::string path = "bowls.mhd";
    // The files below have relative names, so they land in the working directory as the base SetUp
    // leaves it; it has to run first.
    void SetUp() override {
        FreshDirectoryTest::SetUp();
        std::string samples;
        for (float v : volume.samples) {
            // Low byte first, two bytes per sample, to match MET_USHORT; the values stay far below
            // 65536.
            samples.push_back((char)((unsigned)v & 0xff));
            samples.push_back((char)((unsigned)v >> 8));
        }
        // The unnamed streams close at the end of each statement, so both files are complete
        // before a command reads them.
        std::ofstream("bowls.raw", std::ios::binary) << samples;
        std::ofstream("bowls.mhd") << "ObjectType = Image\nNDims = 3\nDimSize = 9 8 8\n"
                                      "ElementSpacing = 0.5 0.75 2\nElementType = MET_USHORT\n"
                                      "ElementDataFile = bowls.raw\n";
    }
    // Grid edges whose ends lie on two sides of the isovalue, counted over the whole grid.
    long CrossedEdges() const {
        long n = 0;
        for (long x = 0; x < volume.xDim; x++)
            for (long y = 0; y < volume.yDim; y++)
                for (long z = 0; z < volume.zDim; z++) {
                    const bool above = volume.At(x, y, z) > kIso;
                    // An edge is counted from its lower end only, so once. The bound is tested
                    // first, which keeps At inside the grid.
                    n += x + 1 < volume.xDim && (volume.At(x + 1, y, z) > kIso) != above;
                    n += y + 1 < volume.yDim && (volume.At(x, y + 1, z) > kIso) != above;
                    n += z + 1 < volume.zDim && (volume.At(x, y, z + 1) > kIso) != above;
                }
        return n;
    }
};

// The vertex count must equal the number of crossed grid edges, and each mesh edge must join two
// triangles, so there are no holes and no unshared copies. A second run then checks the scaling.
TEST_F(BatchMeshExport, OneSharedVertexPerCrossedEdgeAndEveryMeshEdgeBetweenTwoTriangles) {
    BatchRun run = RunBatch("mesh --iso 250.5 --grid-units --out grid.ply " + path);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("Wrote 2 contours, ", 0), 0u) << run.out;
    PlyMesh mesh;
    ASSERT_TRUE(ReadPly(ReadWholeFile("grid.ply"), mesh));
    EXPECT_EQ(mesh.vertices, CrossedEdges());
    // Keyed with the smaller index first, so both directions of an edge fall on one entry.
    std::map<std::pair<int, int>, int> uses;
    for (const auto& f : mesh.indices)
        for (int k = 0; k < 3; k++) uses[{std::min(f[k], f[(k + 1) % 3]), std::max(f[k], f[(k + 1) % 3])}]++;
    for (const auto& [edge, count] : uses) ASSERT_EQ(count, 2) << edge.first << "-" << edge.second;
    // Two closed spheres: Euler characteristic 2 each.
    EXPECT_EQ(mesh.vertices - (long)uses.size() + mesh.faces, 4);

    // In physical units the same vertices are scaled by the spacing, axis by axis.
    ASSERT_EQ(RunBatch("mesh --iso 250.5 --out physical.ply " + path).status, 0);
    PlyMesh scaled;
    ASSERT_TRUE(ReadPly(ReadWholeFile("physical.ply"), scaled));
    ASSERT_EQ(scaled.vertices, mesh.vertices);
    EXPECT_EQ(scaled.indices, mesh.indices);
    for (long i = 0; i < mesh.vertices; i++)
        for (int k = 0; k < 3; k++)
            ASSERT_FLOAT_EQ(scaled.points[i].position[k], mesh.points[i].position[k] * spacing[k]) << i;
}

// Areas follow the spacing: a triangle with grid edges u, w has area |(s*u) x (s*w)| / 2 in
// physical units, worked out here per triangle of the grid-unit mesh.
TEST_F(BatchMeshExport, ContourAreasAreInPhysicalUnitsUnlessGridUnitsAreAsked) {
    ASSERT_EQ(RunBatch("mesh --iso 250.5 --grid-units --out grid.ply " + path).status, 0);
    PlyMesh mesh;
    ASSERT_TRUE(ReadPly(ReadWholeFile("grid.ply"), mesh));
    // Scales the two sides before the cross product, since with unequal factors the change in area
    // depends on how a triangle lies. A right triangle with unit legs along y and z has area 0.5
    // in grid units and 0.75 * 0.5 / 2 = 0.1875 with this spacing.
    auto area = [&](const float* s) {
        double sum = 0;
        for (const auto& f : mesh.indices) {
            double u[3], w[3];
            for (int k = 0; k < 3; k++) {
                u[k] = ((double)mesh.points[f[1]].position[k] - mesh.points[f[0]].position[k]) * s[k];
                w[k] = ((double)mesh.points[f[2]].position[k] - mesh.points[f[0]].position[k]) * s[k];
            }
            const double c[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2],
                                 u[0] * w[1] - u[1] * w[0]};
            sum += 0.5 * std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
        }
        return sum;
    };
    const float one[3] = {1, 1, 1};
    for (bool grid : {false, true}) {
        SCOPED_TRACE(grid);
        BatchRun run = RunBatch(std::string("contours --iso 250.5 ") + (grid ? "--grid-units " : "") + path);
        ASSERT_EQ(run.status, 0) << run.err;
        Row total{};
        ParseContourRows(run.out, total);
        const double expected = area(grid ? one : spacing);
        // The reference is built from the file's floats, so the match is relative, within 1e-5.
        EXPECT_NEAR(total.area, expected, 1e-5 * expected);
    }
}

// Uses a PLY of the same level set as reference: both files must list the same triangles in the
// same order.
TEST_F(BatchMeshExport, StlRepeatsTheCornersOfEveryFacetWithItsUnitNormal) {
    ASSERT_EQ(RunBatch("mesh --iso 250.5 --out m.ply " + path).status, 0);
    BatchRun run = RunBatch("mesh --iso 250.5 --out m.stl " + path);
    ASSERT_EQ(run.status, 0) << run.err;
    PlyMesh ply;
    ASSERT_TRUE(ReadPly(ReadWholeFile("m.ply"), ply));
    const std::string stl = ReadWholeFile("m.stl");
    uint32_t facets = 0;
    ASSERT_GE(stl.size(), 84u);
    std::memcpy(&facets, stl.data() + 80, 4);
    EXPECT_NE(stl.rfind("solid", 0), 0u);  // a binary STL must not look like an ASCII one
    ASSERT_EQ((long)facets, ply.faces);
    // 80 header bytes, 4 for the count, 50 per facet: 100 facets make 5084 bytes.
    ASSERT_EQ(stl.size(), 84u + 50u * facets);
    for (uint32_t t = 0; t < facets; t++) {
        // Twelve floats, normal then corners; the remaining 2 bytes of the 50 are skipped by the
        // stride.
        float record[12];
        std::memcpy(record, stl.data() + 84 + 50 * t, 48);
        ASSERT_NEAR(record[0] * record[0] + record[1] * record[1] + record[2] * record[2], 1.0, 1e-4);
        // Exact equality is right here, as both writers copy the same scaled floats.
        for (int k = 0; k < 3; k++)
            for (int i = 0; i < 3; i++)
                ASSERT_EQ(record[3 + 3 * k + i], ply.points[ply.indices[t][k]].position[i]);
    }
}

TEST_F(BatchMeshExport, SplitWritesOneFilePerContour) {
    BatchRun whole = RunBatch("mesh --iso 250.5 --out whole.obj " + path);
    BatchRun run = RunBatch("mesh --iso 250.5 --split parts --format obj " + path);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("Wrote 2 contours, ", 0), 0u) << run.out;
    DIR* d = opendir("parts");
    ASSERT_NE(d, nullptr);
    long files = 0, faces = 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.' || std::string(e->d_name) == "manifest.txt") continue;
        files++;
        EXPECT_EQ(std::string(e->d_name).rfind("arc_", 0), 0u) << e->d_name;
        std::istringstream lines(ReadWholeFile(std::string("parts/") + e->d_name));
        std::string line;
        long groups = 0;
        while (std::getline(lines, line)) {
            faces += line.rfind("f ", 0) == 0;
            groups += line.rfind("g arc_", 0) == 0;
        }
        EXPECT_EQ(groups, 1);
    }
    closedir(d);
    EXPECT_EQ(files, 2);
    long wholeFaces = 0;
    std::istringstream lines(ReadWholeFile("whole.obj"));
    for (std::string line; std::getline(lines, line);) wholeFaces += line.rfind("f ", 0) == 0;
    EXPECT_EQ(faces, wholeFaces);
    EXPECT_GT(faces, 0);
}

// The names in a directory, sorted, without . and ..
std::vector<std::string> Listing(const char* dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir);
    while (dirent* e = d != nullptr ? readdir(d) : nullptr)
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    if (d != nullptr) closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// A second run into the directory of a first is refused unless asked to replace; then the first
// run's arc files go, a file of the user's stays, and the manifest lists exactly the new run's
// files with their triangles.
TEST_F(BatchMeshExport, SplitRefusesAnEarlierRunsDirectoryUnlessToldToReplaceIt) {
    BatchRun first = RunBatch("mesh --iso 250.5 --split parts " + path);  // two bowls: two contours
    ASSERT_EQ(first.status, 0) << first.err;
    std::vector<std::string> before = Listing("parts");
    ASSERT_EQ(before.size(), 3u);  // two arc files and the manifest
    std::ofstream("parts/notes.txt") << "mine";
    before = Listing("parts");

    const std::string merged = "mesh --iso 1000.5 --split parts " + path;  // above the saddle: one
    BatchRun refused = RunBatch(merged);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(
        refused.err,
        "quorlex-batch mesh: directory parts is not empty (4 entries): give --replace to replace the arc_* "
        "files of an earlier run\n");
    EXPECT_EQ(Listing("parts"), before);

    BatchRun replaced = RunBatch(merged + " --replace");
    ASSERT_EQ(replaced.status, 0) << replaced.err;
    const std::vector<std::string> after = Listing("parts");
    ASSERT_EQ(after.size(), 3u) << after.size();
    EXPECT_EQ(after[2], "notes.txt");
    EXPECT_EQ(after[1], "manifest.txt");
    ASSERT_EQ(after[0].rfind("arc_", 0), 0u);
    EXPECT_EQ(std::find(before.begin(), before.end(), after[0]), before.end()) << "a new arc, not an old one";
    EXPECT_EQ(ReadWholeFile("parts/notes.txt"), "mine");
    // The manifest: the volume, the counts, and one line per file with its triangles, as the run
    // reported them and as the file holds them.
    std::istringstream manifest(ReadWholeFile("parts/manifest.txt"));
    std::string header, volumeLine, contoursLine, trianglesLine, name;
    long triangles = -1;
    std::getline(manifest, header);
    std::getline(manifest, volumeLine);
    std::getline(manifest, contoursLine);
    std::getline(manifest, trianglesLine);
    manifest >> name >> triangles;
    EXPECT_EQ(volumeLine, "volume " + path);
    EXPECT_EQ(contoursLine, "contours 1");
    EXPECT_EQ(name, after[0]);
    EXPECT_EQ(trianglesLine, "triangles " + std::to_string(triangles));
    EXPECT_EQ(replaced.out, "Wrote 1 contours, " + std::to_string(triangles) + " triangles to parts/\n");
    PlyMesh mesh;
    ASSERT_TRUE(ReadPly(ReadWholeFile("parts/" + name), mesh));
    EXPECT_EQ(mesh.faces, triangles);
}

}  // namespace
