#include "MeshWriter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Colours.h"

namespace {

const char* const kMsgCannotCreate = "cannot create a file next to %s: %s";
const char* const kMsgCannotWrite = "cannot write %s: %s";
const char* const kMsgCannotRename = "cannot move the finished mesh to %s: %s";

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
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    std::string scratch = dir + "/.quorlex-mesh-XXXXXX";
    int fd = mkstemp(&scratch[0]);
    char text[1024];
    if (fd < 0) {
        std::snprintf(text, sizeof text, kMsgCannotCreate, path.c_str(), std::strerror(errno));
        error = text;
        return false;
    }
    FILE* file = fdopen(fd, "wb");
    bool ok = file != nullptr && (format == MeshFormat::kPly ? WritePly(file, contours, comment)
                                                             : WriteObj(file, contours, comment));
    ok = ok && std::fflush(file) == 0 && fsync(fd) == 0;
    int writeErrno = errno;
    if (file != nullptr)
        ok = std::fclose(file) == 0 && ok;
    else
        close(fd);
    if (!ok) {
        std::remove(scratch.c_str());
        std::snprintf(text, sizeof text, kMsgCannotWrite, path.c_str(), std::strerror(writeErrno));
        error = text;
        return false;
    }
    // The scratch file is private (0600); the mesh gets the usual permissions.
    mode_t mask = umask(0);
    umask(mask);
    chmod(scratch.c_str(), 0666 & ~mask);
    if (std::rename(scratch.c_str(), path.c_str()) != 0) {
        int renameErrno = errno;
        std::remove(scratch.c_str());
        std::snprintf(text, sizeof text, kMsgCannotRename, path.c_str(), std::strerror(renameErrno));
        error = text;
        return false;
    }
    return true;
}
