/*
 * Turns traced contours, which list three separate vertices per triangle, into one PLY, OBJ or STL
 * file. WriteMesh drives it: each contour passes through ShareVertices and then Scaled, the vertex
 * total is checked, and one format writer streams the result into an AtomicFile that is committed
 * only after the writer succeeds. The writers walk the meshes in the order of the contours, so
 * meshes[c] and contours[c] describe the same surface. PLY and OBJ number vertices across the
 * whole file, so both carry a running base from mesh to mesh.
 */
#include "MeshWriter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "AtomicFile.h"
#include "Colours.h"

namespace {

const char* const kMsgCannotCreate = "cannot write %s: %s";
const char* const kMsgCannotWrite = "cannot write %s: %s; nothing was changed";
const char* const kMsgTooLarge = "the mesh for %s has more vertices than its format can index";

// Positions in the output's units, normals perpendicular to the scaled surface (the inverse
// scale, renormalised).
MeshVertex Scaled(const MeshVertex& v, const float scale[3]) {
    // Every scale component must be nonzero, because the normal is divided by it. With scale {2,
    // 1, 1} the normal (0.6, 0.8, 0) becomes (0.3, 0.8, 0), of length 0.854, and is stored as
    // about (0.351, 0.936, 0).
    MeshVertex out = v;
    double length = 0.0;
    for (int i = 0; i < 3; i++) {
        out.position[i] = v.position[i] * scale[i];
        out.normal[i] = v.normal[i] / scale[i];
        length += (double)out.normal[i] * out.normal[i];
    }
    if (length > 0.0)
        for (float& c : out.normal) c = (float)(c / std::sqrt(length));
    return out;
}

bool WritePly(FILE* file, const std::vector<IndexedMesh>& meshes, const std::vector<ContourMesh>& contours,
              const std::string& comment) {
    long vertices = 0, triangles = 0;
    for (const IndexedMesh& m : meshes) {
        vertices += (long)m.points.size();
        triangles += (long)m.corners.size() / 3;
    }
    std::fprintf(file,
                 "ply\nformat binary_little_endian 1.0\ncomment %s\nelement vertex %ld\n"
                 "property float x\nproperty float y\nproperty float z\n"
                 "property float nx\nproperty float ny\nproperty float nz\n"
                 "property uchar red\nproperty uchar green\nproperty uchar blue\n"
                 "element face %ld\nproperty list uchar int vertex_indices\nend_header\n",
                 comment.c_str(), vertices, triangles);
    // The floats and ints go out in memory order, which must be the file's little-endian order.
    static_assert(sizeof(float) == 4 && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "little-endian host");
    // Three position floats, three normal floats and three colour bytes without padding: 12 + 12 +
    // 3 = 27, in the order the header declares.
    unsigned char record[27];
    for (size_t c = 0; c < meshes.size(); c++) {
        const float* rgba = surface_colour[contours[c].colour];
        // Adding 0.5 rounds to nearest, so 0.5 gives 128. The colour is constant within a contour,
        // so these bytes are set once and the loop below overwrites just the first 24.
        for (int k = 0; k < 3; k++) record[24 + k] = (unsigned char)(rgba[k] * 255.0f + 0.5f);
        for (const MeshVertex& v : meshes[c].points) {
            std::memcpy(record, v.position, 12);
            std::memcpy(record + 12, v.normal, 12);
            if (std::fwrite(record, 1, 27, file) != 27) return false;
        }
    }
    unsigned char face[13];
    face[0] = 3;
    // Corners count from zero within their own mesh. If the first mesh has 10 points, corner 0 of
    // the second is written as 10. The sum fits 32 bits because WriteMesh refuses larger totals
    // first.
    int32_t base = 0;
    for (const IndexedMesh& m : meshes) {
        for (size_t t = 0; t + 2 < m.corners.size(); t += 3) {
            int32_t index[3] = {base + m.corners[t], base + m.corners[t + 1], base + m.corners[t + 2]};
            std::memcpy(face + 1, index, 12);
            if (std::fwrite(face, 1, 13, file) != 13) return false;
        }
        base += (int32_t)m.points.size();
    }
    return true;
}

bool WriteObj(FILE* file, const std::vector<IndexedMesh>& meshes, const std::vector<ContourMesh>& contours,
              const std::string& comment) {
    std::fprintf(file, "# %s\n", comment.c_str());
    long base = 1;  // OBJ indices count from 1 across the whole file
    for (size_t c = 0; c < meshes.size(); c++) {
        std::fprintf(file, "g arc_%ld\n", contours[c].arc);
        // Nine significant digits are enough to read back the same float. Each v is paired with a
        // vn, which lets a face use one number for both.
        for (const MeshVertex& v : meshes[c].points)
            std::fprintf(file, "v %.9g %.9g %.9g\nvn %.9g %.9g %.9g\n", v.position[0], v.position[1],
                         v.position[2], v.normal[0], v.normal[1], v.normal[2]);
        const std::vector<int>& k = meshes[c].corners;
        for (size_t t = 0; t + 2 < k.size(); t += 3)
            std::fprintf(file, "f %ld//%ld %ld//%ld %ld//%ld\n", base + k[t], base + k[t], base + k[t + 1],
                         base + k[t + 1], base + k[t + 2], base + k[t + 2]);
        base += (long)meshes[c].points.size();
    }
    // The stream's error flag is sticky, so one test here covers the fprintf calls above.
    return !std::ferror(file);
}

// Binary STL: 80-byte header, facet count, then per facet its normal (from the winding), three
// corners and a zero attribute word.
bool WriteStl(FILE* file, const std::vector<IndexedMesh>& meshes, const std::string& comment) {
    char header[80] = {};
    // A longer comment is cut to 79 characters and a terminator; unused bytes keep their zeros.
    std::snprintf(header, sizeof header, "%s", comment.c_str());
    if (std::strncmp(header, "solid", 5) == 0) header[0] = 'S';  // readers take "solid" for ASCII STL
    uint32_t facets = 0;
    for (const IndexedMesh& m : meshes) facets += (uint32_t)(m.corners.size() / 3);
    if (std::fwrite(header, 1, 80, file) != 80 || std::fwrite(&facets, 4, 1, file) != 1) return false;
    // Bytes 48 and 49 are the attribute word; nothing below writes them, so they stay zero.
    unsigned char record[50] = {};
    for (const IndexedMesh& m : meshes)
        for (size_t t = 0; t + 2 < m.corners.size(); t += 3) {
            const float* p[3] = {m.points[m.corners[t]].position, m.points[m.corners[t + 1]].position,
                                 m.points[m.corners[t + 2]].position};
            float u[3], w[3], n[3];
            for (int i = 0; i < 3; i++) {
                u[i] = p[1][i] - p[0][i];
                w[i] = p[2][i] - p[0][i];
            }
            n[0] = u[1] * w[2] - u[2] * w[1];
            n[1] = u[2] * w[0] - u[0] * w[2];
            n[2] = u[0] * w[1] - u[1] * w[0];
            const double length = std::sqrt((double)n[0] * n[0] + (double)n[1] * n[1] + (double)n[2] * n[2]);
            // A facet with no area has no direction and gets a zero normal, which avoids dividing
            // by zero.
            for (float& c : n) c = length > 0.0 ? (float)(c / length) : 0.0f;
            std::memcpy(record, n, 12);
            for (int k = 0; k < 3; k++) std::memcpy(record + 12 + 12 * k, p[k], 12);
            if (std::fwrite(record, 1, 50, file) != 50) return false;
        }
    return true;
}

}  // namespace

// Merges vertices by edge id in order of first appearance; the first copy supplies the position
// and normal. Edges 7, 9, 4, 9, 7, 5 give corners 0, 1, 2, 1, 0, 3 and four points. A vertex with
// a negative edge is not merged, and the map lives for one call, so separate contours share
// nothing.
IndexedMesh ShareVertices(const ContourMesh& contour) {
    IndexedMesh mesh;
    std::unordered_map<long, int> byEdge;
    mesh.corners.reserve(contour.vertices.size());
    for (const MeshVertex& v : contour.vertices) {
        if (v.edge >= 0) {
            // The size taken here is the index the push_back below will fill, so the two must stay
            // together.
            auto [it, fresh] = byEdge.emplace(v.edge, (int)mesh.points.size());
            if (!fresh) {
                mesh.corners.push_back(it->second);
                continue;
            }
        }
        mesh.corners.push_back((int)mesh.points.size());
        mesh.points.push_back(v);
    }
    return mesh;
}

MeshFormat MeshFormatOf(const std::string& path) {
    size_t dot = path.rfind('.');
    // A dot followed by a slash belongs to a directory: out.d/mesh has no extension.
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return MeshFormat::kUnknown;
    std::string ext;
    for (char c : path.substr(dot)) ext += (char)std::tolower((unsigned char)c);
    if (ext == ".ply") return MeshFormat::kPly;
    if (ext == ".obj") return MeshFormat::kObj;
    if (ext == ".stl") return MeshFormat::kStl;
    return MeshFormat::kUnknown;
}

// kUnknown also gets ".ply", the fallback of the chain.
const char* MeshExtension(MeshFormat format) {
    return format == MeshFormat::kObj ? ".obj" : format == MeshFormat::kStl ? ".stl" : ".ply";
}

bool WriteMesh(const std::string& path, MeshFormat format, const std::vector<ContourMesh>& contours,
               const std::string& commentText, const float scale[3], std::string& error) {
    char text[1024];
    std::vector<IndexedMesh> meshes;
    long total = 0;
    for (const ContourMesh& c : contours) {
        meshes.push_back(ShareVertices(c));
        for (MeshVertex& v : meshes.back().points) v = Scaled(v, scale);
        total += (long)meshes.back().points.size();
    }
    // Tested before the file is opened, so an oversized mesh creates nothing on disk.
    if (total > INT32_MAX) {
        std::snprintf(text, sizeof text, kMsgTooLarge, path.c_str());
        error = text;
        return false;
    }
    // A comment is one header line in either format.
    std::string comment = commentText;
    for (char& c : comment)
        if (c == '\n' || c == '\r') c = ' ';
    AtomicFile out("mesh");
    std::string reason;
    if (!out.Open(path.c_str(), reason)) {
        std::snprintf(text, sizeof text, kMsgCannotCreate, path.c_str(), reason.c_str());
        error = text;
        return false;
    }
    bool written = false;
    if (format == MeshFormat::kPly) written = WritePly(out.File(), meshes, contours, comment);
    if (format == MeshFormat::kObj) written = WriteObj(out.File(), meshes, contours, comment);
    if (format == MeshFormat::kStl) written = WriteStl(out.File(), meshes, comment);
    // errno is read straight after the writer, before Abort can change it.
    if (!written) reason = std::strerror(errno);
    // Commit runs only when the writer succeeded; either failure ends in Abort and the same
    // message.
    if (!written || !out.Commit(reason)) {
        out.Abort();
        std::snprintf(text, sizeof text, kMsgCannotWrite, path.c_str(), reason.c_str());
        error = text;
        return false;
    }
    return true;
}
