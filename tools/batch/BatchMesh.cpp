// quorlex-batch mesh: the active contours of the (possibly simplified) tree written as mesh
// files with shared vertices, in physical units unless asked for grid units.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "AtomicFile.h"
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
const char* const kMsgNotEmpty =
    "directory %s is not empty (%ld entries): give --replace to replace the arc_* files of an earlier run";
const char* const kMsgCannotRead = "cannot read the directory %s: %s";
const char* const kMsgCannotReplace = "cannot replace %s: %s";
const char* const kMsgReplaceNeedsSplit = "option --replace goes with --split";
// The manifest of a --split run: which files it wrote, so that they can be told from others.
const char* const kManifestName = "manifest.txt";
const char* const kManifestHeader = "# quorlex-batch mesh --split: the files of one run\n";
// A run writes its files into a directory of this prefix inside DIR first, then moves them in.
const char* const kStagingPrefix = ".quorlex-split-";

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The names in `dir` other than . and ..; false (errno set) when it cannot be read.
bool ListDirectory(const std::string& dir, std::vector<std::string>& names) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return false;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    return true;
}

// Removes a staging directory and what it holds (files only: nothing else is written there).
void RemoveStaging(const std::string& staging) {
    std::vector<std::string> names;
    if (ListDirectory(staging, names))
        for (const std::string& name : names) unlink((staging + "/" + name).c_str());
    rmdir(staging.c_str());
}

// One file per contour into `dir`, which must be empty unless `replace`: then the arc_* files and
// the manifest of earlier runs go, and other files stay. The new set is written completely into
// a staging directory inside `dir` first, so that a failed run leaves `dir` as it was; the stale
// files are removed only once it is complete, the new ones renamed into place, and the manifest
// (written last, atomically) lists exactly the run's files.
// Makes `dir` when missing and lists what it holds; false (with its line) when it cannot be
// made or read, or holds anything and --replace was not given. Asked before the volume is
// loaded, so that a refusal comes at once, and again before writing.
bool SplitDirectoryReady(const BatchArgs& args, const std::string& dir, std::vector<std::string>& present) {
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
        BatchError(*args.command, kMsgCannotMakeDir, dir.c_str(), std::strerror(errno));
        return false;
    }
    present.clear();
    if (!ListDirectory(dir, present)) {
        BatchError(*args.command, kMsgCannotRead, dir.c_str(), std::strerror(errno));
        return false;
    }
    if (!present.empty() && !args.Has("replace")) {
        BatchError(*args.command, kMsgNotEmpty, dir.c_str(), (long)present.size());
        return false;
    }
    return true;
}

int WriteSplit(const BatchArgs& args, const std::string& dir, MeshFormat format,
               const std::vector<ContourMesh>& contours, const std::string& comment, const float scale[3],
               long triangles) {
    std::vector<std::string> present;
    if (!SplitDirectoryReady(args, dir, present)) return kBatchFailed;
    std::string staging = dir + "/" + kStagingPrefix + "XXXXXX";
    if (mkdtemp(&staging[0]) == nullptr) {
        BatchError(*args.command, kMsgCannotMakeDir, staging.c_str(), std::strerror(errno));
        return kBatchFailed;
    }
    std::string error;
    std::vector<std::string> names;
    std::string manifest = kManifestHeader;
    manifest += "volume " + args.positional[0] + "\ncontours " + std::to_string(contours.size()) +
                "\ntriangles " + std::to_string(triangles) + "\n";
    for (const ContourMesh& c : contours) {
        const std::string name = "arc_" + std::to_string(c.arc) + MeshExtension(format);
        if (!WriteMesh(staging + "/" + name, format, &c, 1, comment + ", arc " + std::to_string(c.arc), scale,
                       error)) {
            RemoveStaging(staging);
            BatchError(*args.command, "%s", error.c_str());
            return kBatchFailed;
        }
        names.push_back(name);
        manifest += name + " " + std::to_string(c.Triangles()) + "\n";
    }
    // The set is complete: the stale files go (arc_* and manifests of earlier runs, staging
    // directories a killed run left), then the new ones move in.
    for (const std::string& name : present) {
        const std::string path = dir + "/" + name;
        if (StartsWith(name, kStagingPrefix) && path != staging) {
            RemoveStaging(path);
        } else if ((StartsWith(name, "arc_") || name == kManifestName) &&
                   std::find(names.begin(), names.end(), name) == names.end() && unlink(path.c_str()) != 0 &&
                   errno != ENOENT) {
            RemoveStaging(staging);
            BatchError(*args.command, kMsgCannotReplace, path.c_str(), std::strerror(errno));
            return kBatchFailed;
        }
    }
    for (const std::string& name : names)
        if (rename((staging + "/" + name).c_str(), (dir + "/" + name).c_str()) != 0) {
            BatchError(*args.command, kMsgCannotReplace, (dir + "/" + name).c_str(), std::strerror(errno));
            RemoveStaging(staging);
            return kBatchFailed;
        }
    rmdir(staging.c_str());
    AtomicFile out("manifest");
    std::string reason;
    const std::string manifestPath = dir + "/" + kManifestName;
    if (!out.Open(manifestPath.c_str(), reason) ||
        std::fwrite(manifest.data(), 1, manifest.size(), out.File()) != manifest.size() ||
        !out.Commit(reason)) {
        out.Abort();
        BatchError(*args.command, kMsgCannotReplace, manifestPath.c_str(), reason.c_str());
        return kBatchFailed;
    }
    std::printf(kMsgWrote, (long)contours.size(), triangles, (dir + "/").c_str());
    return kBatchOk;
}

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
        if (args.Has("replace")) {
            BatchError(*args.command, "%s", kMsgReplaceNeedsSplit);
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

    std::vector<std::string> present;
    if (split && !SplitDirectoryReady(args, args.Value("split"), present)) return kBatchFailed;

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
    for (ContourMesh& c : contours) {
        if (!args.Has("raw")) CleanMesh(c.mesh);
        if (args.Has("flip-normals")) FlipOrientation(c.mesh);
    }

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
    return WriteSplit(args, args.Value("split"), format, contours, comment, scale, triangles);
}

BatchCommandRegistration registration{{
    "mesh",
    "(--iso V | --local F [--minima] | --load LAYOUT) (--out PATH | --split DIR) [options] FILE [sample size "
    "[x y z]]",
    "Write the active contours as meshes with shared vertices (one per crossed grid edge): binary "
    "little-endian PLY with normals, a palette colour per contour and the arc of every face, OBJ with "
    "one group per arc, or binary STL. Positions are in the volume's physical units (its voxel "
    "spacing). No triangle has zero area: vertices of one contour at the same position are one "
    "vertex and triangles whose corners coincide are dropped (--raw keeps the tracer's output). "
    "Normals point towards higher values and triangles are counter-clockwise seen from that side; "
    "--flip-normals turns both to the convention of VTK and scikit-image (towards lower values). Every file "
    "appears only when complete: it is written beside its target and renamed into place. An existing "
    "target keeps its permissions; a symbolic link is followed and the file it names replaced; a "
    "read-only file or a directory is refused and left as it was.",
    {kIsoOption,
     kLocalOption,
     kMinimaOption,
     {"out", "PATH", "one mesh file of every contour (.ply, .obj or .stl)"},
     {"split", "DIR",
      "one file per contour, DIR/arc_N.ply, and DIR/manifest.txt listing them (DIR made when missing, "
      "refused when not empty)"},
     {"replace", nullptr,
      "with --split: replace the arc_* files and manifest of an earlier run in DIR (others stay)"},
     {"format", "ply|obj|stl", "with --split: the format of the files (default ply)"},
     {"grid-units", nullptr, "positions in grid steps instead of the volume's spacing"},
     {"raw", nullptr, "the tracer's meshes as they are, zero-area triangles at sample values included"},
     {"flip-normals", nullptr, "normals towards lower values and the winding with them (VTK, scikit-image)"},
     kMeasureOption,
     kSizeOption,
     {"load", "LAYOUT", "load a tree layout file first (size, colours, active contours)"}},
    RunMesh,
}};

}  // namespace
