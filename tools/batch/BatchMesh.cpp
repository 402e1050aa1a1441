// quorlex-batch mesh: the active contours of the (possibly simplified) tree written as mesh
// files with shared vertices, in physical units unless asked for grid units.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "BatchCommand.h"
#include "BatchContourSet.h"
#include "BatchSimplify.h"
#include "HeightField.h"
#include "MeshWriter.h"

namespace {

const char* const kMsgNeedsOut = "give one of --out PATH.ply|PATH.obj|PATH.stl and --split DIR";
const char* const kMsgBadExtension = "cannot tell the mesh format of '%s': use .ply, .obj or .stl";
const char* const kMsgBadFormat = "option --format needs ply, obj or stl, not '%s'";
const char* const kMsgFormatNeedsSplit =
    "option --format goes with --split (--out takes the format from its name)";
const char* const kMsgCannotMakeDir = "cannot make the directory %s: %s";
const char* const kMsgLoadFailed = "could not load layout %s";
const char* const kMsgWrote = "Wrote %ld contours, %ld triangles to %s\n";

int RunMesh(const BatchArgs& args) {
    const bool split = args.Has("split");
    if (split == args.Has("out")) {
        BatchError(*args.command, "%s", kMsgNeedsOut);
        return kBatchUsage;
    }
    MeshFormat format = MeshFormat::kPly;
    if (!split) {
        format = MeshFormatOf(args.Value("out"));
        if (format == MeshFormat::kUnknown) {
            BatchError(*args.command, kMsgBadExtension, args.Value("out").c_str());
            return kBatchUsage;
        }
        if (args.Has("format")) {
            BatchError(*args.command, "%s", kMsgFormatNeedsSplit);
            return kBatchUsage;
        }
    } else if (args.Has("format")) {
        format = MeshFormatOf("x." + args.Value("format"));
        if (format == MeshFormat::kUnknown) {
            BatchError(*args.command, kMsgBadFormat, args.Value("format").c_str());
            return kBatchUsage;
        }
    }
    // A loaded layout brings its own active contours; --iso or --local then replace them.
    if (!(args.Has("load") && !args.Has("iso") && !args.Has("local")) && !ContourChoiceFromArgs(args))
        return kBatchUsage;
    long code = 0;
    const char* label = nullptr;
    if (!MeasureFromArgs(args, code, label)) return kBatchUsage;
    long size = 0;
    if (args.Has("size") && !args.Count("size", size)) return kBatchUsage;

    std::unique_ptr<HeightField> field = ConstructVolume(args, ReportTo::kStderr);
    if (field == nullptr) return kBatchFailed;
    HeightField& f = *field;
    {
        // The window's own order: prune under the measure, load the layout, step to the size.
        ReportToStderr toStderr;
        f.collapsePriority = code;
        if (args.Has("size") || args.Has("load")) f.ResetCollapsePriority(code);
        if (args.Has("load") && !f.LoadTreeLayoutFrom(args.Value("load").c_str())) {
            FlushTimingTo(ReportTo::kStdout);  // stdout is standard error here
            BatchError(*args.command, kMsgLoadFailed, args.Value("load").c_str());
            return kBatchFailed;
        }
        if (args.Has("size")) f.UpdateToFixedSize(std::min(size, f.fullTreeSize));
        FlushTimingTo(ReportTo::kStdout);
    }
    std::vector<ContourMesh> contours = TraceContours(args, f);
    FlushTimingTo(ReportTo::kStderr);

    const float grid[3] = {1.0f, 1.0f, 1.0f};
    const float* scale = args.Has("grid-units") ? grid : f.spacing;
    std::string error;
    const std::string comment = "contours of " + args.positional[0] + " by quorlex-batch";
    long triangles = 0;
    for (const ContourMesh& c : contours) triangles += c.Triangles();
    if (!split) {
        if (!WriteMesh(args.Value("out"), format, contours.data(), contours.size(), comment, scale, error)) {
            BatchError(*args.command, "%s", error.c_str());
            return kBatchFailed;
        }
        std::printf(kMsgWrote, (long)contours.size(), triangles, args.Value("out").c_str());
        return kBatchOk;
    }
    const std::string& dir = args.Value("split");
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
        BatchError(*args.command, kMsgCannotMakeDir, dir.c_str(), std::strerror(errno));
        return kBatchFailed;
    }
    for (const ContourMesh& c : contours) {
        const std::string path = dir + "/arc_" + std::to_string(c.arc) + MeshExtension(format);
        if (!WriteMesh(path, format, &c, 1, comment + ", arc " + std::to_string(c.arc), scale, error)) {
            BatchError(*args.command, "%s", error.c_str());
            return kBatchFailed;
        }
    }
    std::printf(kMsgWrote, (long)contours.size(), triangles, (dir + "/").c_str());
    return kBatchOk;
}

BatchCommandRegistration registration{{
    "mesh",
    "(--iso V | --local F [--minima] | --load LAYOUT) (--out PATH | --split DIR) [options] FILE [sample size "
    "[x y z]]",
    "Write the active contours as meshes with shared vertices (one per crossed grid edge): binary "
    "little-endian PLY with normals and a palette colour per contour, OBJ with one group per arc, or "
    "binary STL. Positions are in the volume's physical units (its voxel spacing). Every file "
    "appears only when complete: it is written beside its target and renamed into place. An existing "
    "target keeps its permissions; a symbolic link is followed and the file it names replaced; a "
    "read-only file or a directory is refused and left as it was.",
    {kIsoOption,
     kLocalOption,
     kMinimaOption,
     {"out", "PATH", "one mesh file of every contour (.ply, .obj or .stl)"},
     {"split", "DIR", "one file per contour, DIR/arc_N.ply (made when missing)"},
     {"format", "ply|obj|stl", "with --split: the format of the files (default ply)"},
     {"grid-units", nullptr, "positions in grid steps instead of the volume's spacing"},
     kMeasureOption,
     kSizeOption,
     {"load", "LAYOUT", "load a tree layout file first (size, colours, active contours)"}},
    RunMesh,
}};

}  // namespace
