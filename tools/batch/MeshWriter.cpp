/*
 * Turns traced contours into one PLY, OBJ or STL file. WriteMesh first checks that the vertex
 * total fits a signed 32-bit index and flattens the comment to one line, then hands AtomicFile a
 * callback that picks the format's writer. The PLY and OBJ writers pull scaled vertices a block at
 * a time through ScaledVertices and shift each contour's indices by a running base, because each
 * contour numbers its own vertices from zero. The binary parts go through RecordWriter, whose
 * buffer must be flushed before anything else is written to the same file.
 */
#include "MeshWriter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "AtomicFile.h"
#include "Colours.h"

namespace {

const char* const kMsgTooLarge = "the mesh for %s has more vertices than its format can index";

// The vertices of a mesh in the output's units, a block at a time: the positions scaled, the
// normals perpendicular to the scaled surface (the inverse scale, renormalised by division).
class ScaledVertices {
  public:
    // Keeps a reference to the mesh and the bare scale pointer, so both must outlive this object.
    ScaledVertices(const SurfaceMesh& mesh, const float scale[3]) : mesh(mesh), scale(scale) {}
    // Vertices from `begin` on, up to kBlock of them: how many, their positions and normals in
    // position() and normal().
    size_t Load(size_t begin) {
        const size_t end = std::min((size_t)mesh.VertexCount(), begin + kBlock);
        ScaleVertices(mesh, begin, end, scale, Renormalise::kByDivision, positions, normals);
        return end - begin;
    }
    const float* position(size_t i) const { return positions + 3 * i; }
    const float* normal(size_t i) const { return normals + 3 * i; }

  private:
    static constexpr size_t kBlock = 1024;  // vertices
    const SurfaceMesh& mesh;
    const float* scale;
    float positions[3 * kBlock], normals[3 * kBlock];
};

// Fixed-size records gathered into large writes: one fwrite per record costs more than making it.
class RecordWriter {
  public:
    // The buffer is a whole number of records, so a record is never split across two flushes. PLY
    // vertices, for example, take 4096 * 27 = 110592 bytes.
    RecordWriter(FILE* file, size_t recordSize)
        : file(file), size(recordSize), buffer(kRecords * recordSize) {}
    // The next record's bytes, to be filled in before the next call.
    unsigned char* Next() {
        size_t one;
        return Next(1, one);
    }
    // Room for the next `wanted` records (more than zero), or as many as the buffer still holds:
    // their count in `n`, to be filled in before the next call.
    unsigned char* Next(size_t wanted, size_t& n) {
        // With 4000 records held and 1024 wanted, `n` comes back as 96. The caller asks again for
        // the other 928, and that call flushes the full buffer and starts at its beginning, so
        // pointers from earlier calls must not be used any more.
        if (used == buffer.size()) Flush();
        n = std::min(wanted, (buffer.size() - used) / size);
        unsigned char* at = buffer.data() + used;
        used += n * size;
        return at;
    }
    // A short write sets `failed` for good, so the result of the last Flush also covers the
    // flushes made inside Next.
    bool Flush() {
        if (used > 0 && std::fwrite(buffer.data(), 1, used, file) != used) failed = true;
        used = 0;
        return !failed;
    }
    bool Failed() const { return failed; }

  private:
    static constexpr size_t kRecords = 4096;
    FILE* file;
    size_t size, used = 0;
    std::vector<unsigned char> buffer;
    bool failed = false;
};

bool WritePly(FILE* file, const ContourMesh* contours, size_t count, const float scale[3],
              const std::string& comment) {
    // The header states both totals ahead of the data, so they are summed over the contours first.
    long vertices = 0, triangles = 0;
    for (size_t c = 0; c < count; c++) {
        vertices += contours[c].mesh.VertexCount();
        triangles += contours[c].mesh.TriangleCount();
    }
    std::fprintf(file,
                 "ply\nformat binary_little_endian 1.0\ncomment %s\nelement vertex %ld\n"
                 "property float x\nproperty float y\nproperty float z\n"
                 "property float nx\nproperty float ny\nproperty float nz\n"
                 "property uchar red\nproperty uchar green\nproperty uchar blue\n"
                 "element face %ld\nproperty list uchar int vertex_indices\nproperty int arc\nend_header\n",
                 comment.c_str(), vertices, triangles);
    // The floats and ints go out in memory order, which must be the file's little-endian order.
    static_assert(sizeof(float) == 4 && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "little-endian host");
    // 27 bytes: three position floats (12), three normal floats (12) and three colour bytes,
    // packed without padding in the order the header declares.
    RecordWriter points(file, 27);
    for (size_t c = 0; c < count; c++) {
        const SurfaceMesh& m = contours[c].mesh;
        const float* rgba = surface_colour[contours[c].colour];
        unsigned char colour[3];
        // Adding a half rounds to nearest before the cast truncates: 0.5 gives 127.5 + 0.5 = 128,
        // and 1.0 gives 255.5, stored as 255.
        for (int k = 0; k < 3; k++) colour[k] = (unsigned char)(rgba[k] * 255.0f + 0.5f);
        ScaledVertices scaled(m, scale);
        for (size_t begin = 0; begin < (size_t)m.VertexCount();) {
            const size_t loaded = scaled.Load(begin);
            for (size_t i = 0; i < loaded;) {
                size_t n;
                unsigned char* record = points.Next(loaded - i, n);
                for (size_t end = i + n; i < end; i++, record += 27) {
                    std::memcpy(record, scaled.position(i), 12);
                    std::memcpy(record + 12, scaled.normal(i), 12);
                    std::memcpy(record + 24, colour, 3);
                }
            }
            begin += loaded;
        }
    }
    // Vertices and faces have separate buffers on one file, so the vertices must be out before the
    // first face is flushed.
    if (!points.Flush()) return false;
    RecordWriter faces(file, 17);  // 3, three indices, the contour's arc
    int32_t base = 0;
    for (size_t c = 0; c < count; c++) {
        const SurfaceMesh& m = contours[c].mesh;
        const int32_t arc = (int32_t)contours[c].arc;
        const size_t total = m.triangles.size() / 3;
        for (size_t t = 0; t < total;) {
            size_t n;
            unsigned char* face = faces.Next(total - t, n);
            for (size_t end = t + n; t < end; t++, face += 17) {
                const uint32_t* k = m.triangles.data() + 3 * t;
                const int32_t index[3] = {base + (int32_t)k[0], base + (int32_t)k[1], base + (int32_t)k[2]};
                face[0] = 3;
                std::memcpy(face + 1, index, 12);
                std::memcpy(face + 13, &arc, 4);
            }
        }
        // Moves past this contour's vertices: after one of 10, the next contour's index 0 becomes
        // 10. WriteMesh's limit on the total keeps the sum within int32_t.
        base += (int32_t)m.VertexCount();
    }
    return faces.Flush();
}

bool WriteObj(FILE* file, const ContourMesh* contours, size_t count, const float scale[3],
              const std::string& comment) {
    std::fprintf(file, "# %s\n", comment.c_str());
    long base = 1;  // OBJ indices count from 1 across the whole file
    for (size_t c = 0; c < count; c++) {
        const SurfaceMesh& m = contours[c].mesh;
        std::fprintf(file, "g arc_%ld\n", contours[c].arc);
        ScaledVertices scaled(m, scale);
        for (size_t begin = 0; begin < (size_t)m.VertexCount();) {
            const size_t count = scaled.Load(begin);
            for (size_t i = 0; i < count; i++) {
                const float *p = scaled.position(i), *n = scaled.normal(i);
                // Nine significant digits let a float be read back exactly. Each v is paired with
                // a vn, so one number serves both in the faces below.
                std::fprintf(file, "v %.9g %.9g %.9g\nvn %.9g %.9g %.9g\n", p[0], p[1], p[2], n[0], n[1],
                             n[2]);
            }
            begin += count;
        }
        const uint32_t* k = m.triangles.data();
        for (size_t t = 0; t + 2 < m.triangles.size(); t += 3)
            std::fprintf(file, "f %ld//%ld %ld//%ld %ld//%ld\n", base + k[t], base + k[t], base + k[t + 1],
                         base + k[t + 1], base + k[t + 2], base + k[t + 2]);
        base += m.VertexCount();
    }
    // The stream's error flag stays set, so one test here covers the fprintf calls above.
    return !std::ferror(file);
}

// Binary STL: 80-byte header, facet count, then per facet its normal (from the winding), three
// corners and a zero attribute word.
bool WriteStl(FILE* file, const ContourMesh* contours, size_t count, const float scale[3],
              const std::string& comment) {
    char header[80] = {};
    // Text beyond 79 characters is cut. A shorter comment leaves the rest of the header zero.
    std::snprintf(header, sizeof header, "%s", comment.c_str());
    if (std::strncmp(header, "solid", 5) == 0) header[0] = 'S';  // readers take "solid" for ASCII STL
    uint32_t facets = 0;
    for (size_t c = 0; c < count; c++) facets += (uint32_t)contours[c].mesh.TriangleCount();
    if (std::fwrite(header, 1, 80, file) != 80 || std::fwrite(&facets, 4, 1, file) != 1) return false;
    // 50 bytes: normal (12), three corners (36) and the attribute word (2).
    RecordWriter records(file, 50);
    for (size_t c = 0; c < count; c++) {
        const SurfaceMesh& m = contours[c].mesh;
        for (size_t t = 0; t + 2 < m.triangles.size(); t += 3) {
            float p[3][3];
            // Corners are scaled before the cross product, so the normal fits the scaled facet
            // even when the axes' scales differ.
            for (int k = 0; k < 3; k++)
                for (int i = 0; i < 3; i++)
                    p[k][i] = m.positions[3 * (size_t)m.triangles[t + k] + i] * scale[i];
            float u[3], w[3], n[3];
            for (int i = 0; i < 3; i++) {
                u[i] = p[1][i] - p[0][i];
                w[i] = p[2][i] - p[0][i];
            }
            n[0] = u[1] * w[2] - u[2] * w[1];
            n[1] = u[2] * w[0] - u[0] * w[2];
            n[2] = u[0] * w[1] - u[1] * w[0];
            // Squared in double, since the squares of small components would vanish in float:
            // 1e-30 squared is 1e-60.
            const double length = std::sqrt((double)n[0] * n[0] + (double)n[1] * n[1] + (double)n[2] * n[2]);
            // A facet without area has no direction and gets a zero normal instead of a division
            // by zero.
            for (float& x : n) x = length > 0.0 ? (float)(x / length) : 0.0f;
            unsigned char* record = records.Next();
            std::memcpy(record, n, 12);
            for (int k = 0; k < 3; k++) std::memcpy(record + 12 + 12 * k, p[k], 12);
            std::memset(record + 48, 0, 2);
        }
    }
    return records.Flush();
}

}  // namespace

MeshFormat MeshFormatOf(const std::string& path) {
    size_t dot = path.rfind('.');
    // A slash after the last dot means the dot belongs to a directory, as in "out.d/mesh", so the
    // name has no extension.
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return MeshFormat::kUnknown;
    std::string ext;
    // tolower is undefined for negative values other than EOF, which a plain char can hold for
    // non-ASCII bytes.
    for (char c : path.substr(dot)) ext += (char)std::tolower((unsigned char)c);
    if (ext == ".ply") return MeshFormat::kPly;
    if (ext == ".obj") return MeshFormat::kObj;
    if (ext == ".stl") return MeshFormat::kStl;
    return MeshFormat::kUnknown;
}

const char* MeshExtension(MeshFormat format) {
    // Anything other than OBJ or STL, kUnknown included, gets ".ply".
    return format == MeshFormat::kObj ? ".obj" : format == MeshFormat::kStl ? ".stl" : ".ply";
}

bool WriteMesh(const std::string& path, MeshFormat format, const ContourMesh* contours, size_t count,
               const std::string& commentText, const float scale[3], std::string& error) {
    char text[1024];
    long total = 0;
    for (size_t c = 0; c < count; c++) total += contours[c].mesh.VertexCount();
    // Tested before AtomicFile::Write is called, so a mesh that is too large starts no file.
    if (total > INT32_MAX) {
        std::snprintf(text, sizeof text, kMsgTooLarge, path.c_str());
        error = text;
        return false;
    }
    // A comment is one header line in either format.
    std::string comment = commentText;
    // A line break would end the comment early, and a PLY or OBJ reader would take the rest as a
    // statement of its own.
    for (char& c : comment)
        if (c == '\n' || c == '\r') c = ' ';
    return AtomicFile::Write(
        "mesh", path,
        [&](FILE* file) {
            if (format == MeshFormat::kPly) return WritePly(file, contours, count, scale, comment);
            if (format == MeshFormat::kObj) return WriteObj(file, contours, count, scale, comment);
            // kUnknown ends here as false with nothing written.
            return format == MeshFormat::kStl && WriteStl(file, contours, count, scale, comment);
        },
        error);
}
