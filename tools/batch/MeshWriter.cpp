#include "MeshWriter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "AtomicFile.h"
#include "Colours.h"

namespace {

const char* const kMsgCannotCreate = "cannot write %s: %s";
const char* const kMsgCannotWrite = "cannot write %s: %s; nothing was changed";

bool WritePly(FILE* file, const std::vector<ContourMesh>& contours, const std::string& comment) {
    long triangles = 0;
    for (const ContourMesh& c : contours) triangles += c.Triangles();
    std::fprintf(file,
                 "ply\nformat binary_little_endian 1.0\ncomment %s\nelement vertex %ld\n"
                 "property float x\nproperty float y\nproperty float z\n"
                 "property float nx\nproperty float ny\nproperty float nz\n"
                 "property uchar red\nproperty uchar green\nproperty uchar blue\n"
                 "element face %ld\nproperty list uchar int vertex_indices\nend_header\n",
                 comment.c_str(), 3 * triangles, triangles);
    // The floats and ints go out in memory order, which must be the file's little-endian order.
    static_assert(sizeof(float) == 4 && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "little-endian host");
    unsigned char record[27];
    for (const ContourMesh& c : contours) {
        const float* rgba = surface_colour[c.colour];
        for (int k = 0; k < 3; k++) record[24 + k] = (unsigned char)(rgba[k] * 255.0f + 0.5f);
        for (const MeshVertex& v : c.vertices) {
            std::memcpy(record, v.position, 12);
            std::memcpy(record + 12, v.normal, 12);
            if (std::fwrite(record, 1, 27, file) != 27) return false;
        }
    }
    unsigned char face[13];
    face[0] = 3;
    for (int32_t t = 0; t < (int32_t)triangles; t++) {
        int32_t index[3] = {3 * t, 3 * t + 1, 3 * t + 2};
        std::memcpy(face + 1, index, 12);
        if (std::fwrite(face, 1, 13, file) != 13) return false;
    }
    return true;
}

bool WriteObj(FILE* file, const std::vector<ContourMesh>& contours, const std::string& comment) {
    std::fprintf(file, "# %s\n", comment.c_str());
    long next = 1;  // OBJ indices count from 1 across the whole file
    for (const ContourMesh& c : contours) {
        std::fprintf(file, "g arc_%ld\n", c.arc);
        for (const MeshVertex& v : c.vertices)
            std::fprintf(file, "v %.9g %.9g %.9g\nvn %.9g %.9g %.9g\n", v.position[0], v.position[1],
                         v.position[2], v.normal[0], v.normal[1], v.normal[2]);
        for (long t = 0; t < c.Triangles(); t++, next += 3)
            std::fprintf(file, "f %ld//%ld %ld//%ld %ld//%ld\n", next, next, next + 1, next + 1, next + 2,
                         next + 2);
    }
    return !std::ferror(file);
}

}  // namespace

MeshFormat MeshFormatOf(const std::string& path) {
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return MeshFormat::kUnknown;
    std::string ext;
    for (char c : path.substr(dot)) ext += (char)std::tolower((unsigned char)c);
    if (ext == ".ply") return MeshFormat::kPly;
    if (ext == ".obj") return MeshFormat::kObj;
    return MeshFormat::kUnknown;
}

bool WriteMesh(const std::string& path, MeshFormat format, const std::vector<ContourMesh>& contours,
               const std::string& commentText, std::string& error) {
    // A comment is one header line in either format.
    std::string comment = commentText;
    for (char& c : comment)
        if (c == '\n' || c == '\r') c = ' ';
    AtomicFile out("mesh");
    std::string reason;
    char text[1024];
    if (!out.Open(path.c_str(), reason)) {
        std::snprintf(text, sizeof text, kMsgCannotCreate, path.c_str(), reason.c_str());
        error = text;
        return false;
    }
    bool written = format == MeshFormat::kPly ? WritePly(out.File(), contours, comment)
                                              : WriteObj(out.File(), contours, comment);
    if (!written) reason = std::strerror(errno);
    if (!written || !out.Commit(reason)) {
        out.Abort();
        std::snprintf(text, sizeof text, kMsgCannotWrite, path.c_str(), reason.c_str());
        error = text;
        return false;
    }
    return true;
}
