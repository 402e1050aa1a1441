// quorlex-batch mesh: every active contour written as one mesh file.
#include <cstdio>

#include "BatchCommand.h"
#include "BatchContourSet.h"
#include "HeightField.h"
#include "MeshWriter.h"

namespace {

const char* const kMsgNeedsOut = "option --out PATH.ply or PATH.obj is required";
const char* const kMsgBadExtension = "cannot tell the mesh format of '%s': use .ply or .obj";
const char* const kMsgWrote = "Wrote %ld contours, %ld triangles to %s\n";

int RunMesh(const BatchArgs& args) {
    if (!args.Has("out")) {
        BatchError(*args.command, "%s", kMsgNeedsOut);
        return kBatchUsage;
    }
    const std::string& out = args.Value("out");
    MeshFormat format = MeshFormatOf(out);
    if (format == MeshFormat::kUnknown) {
        BatchError(*args.command, kMsgBadExtension, out.c_str());
        return kBatchUsage;
    }
    if (!ContourChoiceFromArgs(args)) return kBatchUsage;
    std::unique_ptr<HeightField> field = ConstructVolume(args, ReportTo::kStderr);
    if (field == nullptr) return kBatchFailed;
    std::vector<ContourMesh> contours = TraceContours(args, *field);
    FlushTimingTo(ReportTo::kStderr);

    std::string error;
    std::string comment = "contours of " + args.positional[0] + " by quorlex-batch";
    if (!WriteMesh(out, format, contours, comment, error)) {
        BatchError(*args.command, "%s", error.c_str());
        return kBatchFailed;
    }
    long triangles = 0;
    for (const ContourMesh& c : contours) triangles += c.Triangles();
    std::printf(kMsgWrote, (long)contours.size(), triangles, out.c_str());
    return kBatchOk;
}

BatchCommandRegistration registration{{
    "mesh",
    "(--iso V | --local F [--minima]) --out PATH.ply|PATH.obj FILE [sample size [x y z]]",
    "Write every active contour as one mesh: binary little-endian PLY with normals and a palette "
    "colour per contour, or OBJ with one group per arc. The file appears only when complete: it is "
    "written beside PATH and renamed into place. An existing PATH keeps its permissions; a "
    "symbolic link is followed and the file it names replaced; a read-only file or a directory "
    "is refused and left as it was.",
    {kIsoOption, kLocalOption, kMinimaOption, {"out", "PATH", "the mesh file (.ply or .obj)"}},
    RunMesh,
}};

}  // namespace
