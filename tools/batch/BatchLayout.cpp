// quorlex-batch layout: prune by a measure, step the tree to a size or a priority bound, lay it
// out with dot, and save or load tree layout files, the way the window's controls do.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "BatchCommand.h"
#include "BatchSimplify.h"
#include "HeightField.h"
#include "Priority.h"

namespace {

const char* const kMsgTree = "Tree: %ld of %ld arcs, %ld nodes, priority bound %s\n";
const char* const kMsgBadBound = "option --bound needs a slider position from 0 to 1, not '%s'";
const char* const kMsgLoadFailed = "could not load layout %s";
const char* const kMsgSaveFailed = "could not save layout %s";
const char* const kMsgDotTooLarge = "the tree has %ld arcs; a dot layout needs at most 255";
const char* const kMsgDotFailed = "dot gave no layout";
// A relative path, so it is looked up in the directory the tool is run from.
const char* const kDotOutput = "dot/layout_0256.txt";

// kMsgDotTooLarge and the help of --dot spell this number out, so a change here must be made there
// too.
constexpr long kMaxDotArcs = 255;

// Options are checked before the volume is built, so a wrong command line costs no construction.
// After that a failure sets status instead of returning, and every later step tests status first.
int RunLayout(const BatchArgs& args) {
    // Names and codes from the core's one measure table, as every subcommand takes them.
    long measure = 0;
    const char* label = nullptr;
    if (!MeasureFromArgs(args, measure, label)) return kBatchUsage;
    long size = 0;
    if (args.Has("size") && !args.Count("size", size)) return kBatchUsage;
    float bound = 0.0f;
    if (args.Has("bound")) {
        if (!args.Number("bound", bound)) return kBatchUsage;
        if (bound < 0.0f || bound > 1.0f) {
            BatchError(*args.command, kMsgBadBound, args.Value("bound").c_str());
            return kBatchUsage;
        }
    }
    // The exact word "stdout" is taken as standard output, not as a file name; it also drops the
    // closing Tree line, so that the layout is printed without it.
    const bool saveToStdout = args.Has("save") && args.Value("save") == "stdout";

    std::unique_ptr<HeightField> field = ConstructVolume(args, ReportTo::kStderr);
    if (field == nullptr) return kBatchFailed;
    HeightField& f = *field;
    int status = kBatchOk;
    {
        // The core's progress lines go to standard error; standard output carries the results.
        ReportToStderr toStderr;
        // The pruning comes first because the steps below move within the sizes it reached.
        f.ResetCollapsePriority(measure);
        FlushTimingTo(ReportTo::kStdout);  // stdout is standard error here
        // Loading precedes --size and --bound since the file brings its own size, which those
        // options then override. With both given, the bound is applied last.
        if (args.Has("load") && !f.LoadTreeLayoutFrom(args.Value("load").c_str())) {
            BatchError(*args.command, kMsgLoadFailed, args.Value("load").c_str());
            status = kBatchFailed;
        }
        if (status == kBatchOk && args.Has("size")) f.UpdateToFixedSize(size);
        if (status == kBatchOk && args.Has("bound")) {
            f.logPriorityBound = bound;
            f.UpdateFromLogPriorityBound();
        }
        if (status == kBatchOk && args.Has("dot")) {
            // The count is taken after the steps above, so a tree of 1000 arcs passes when --size
            // has brought it down to 200.
            if (f.nValidArcs > kMaxDotArcs) {
                BatchError(*args.command, kMsgDotTooLarge, f.nValidArcs);
                status = kBatchFailed;
            } else {
                // A file left by an earlier run would pass the stat below as this run's result, so
                // it goes first.
                std::remove(kDotOutput);
                f.DoDotLayout();
                struct stat info;
                if (stat(kDotOutput, &info) != 0) {
                    BatchError(*args.command, kMsgDotFailed);
                    status = kBatchFailed;
                }
            }
        }
        // Flushed before toStderr goes out of scope, while standard output is still diverted.
        FlushTimingTo(ReportTo::kStdout);  // stdout is standard error here
    }
    // Saving stands outside the block above because a layout saved to "stdout" has to reach the
    // real standard output.
    if (status == kBatchOk && args.Has("save")) {
        bool saved;
        if (saveToStdout) {
            saved = f.SaveTreeLayoutTo("stdout");
        } else {
            // A named file needs the diversion again, so that lines printed while saving stay out
            // of the results.
            ReportToStderr toStderr;
            f.CommitSelection();
            saved = f.SaveTreeLayoutTo(args.Value("save").c_str());
        }
        if (!saved) {
            BatchError(*args.command, kMsgSaveFailed, args.Value("save").c_str());
            status = kBatchFailed;
        }
    }
    char boundText[32];
    if (status == kBatchOk && !saveToStdout)
        std::printf(kMsgTree, f.nValidArcs, f.fullTreeSize, f.nValidNodes,
                    FormatPriority(f.CollapseBoundAt(f.nValidArcs), boundText, sizeof boundText));
    return status;
}

BatchCommandRegistration registration{{
    "layout",
    "[options] FILE [sample size [x y z]]",
    "Prune the contour tree by a measure, step it to a size or a priority bound, lay it out "
    "with dot, and load or save a tree layout file; then print the tree's size.",
    {
        kMeasureOption,
        {"load", "FILE", "load a tree layout file (size, positions, colours, contours)"},
        {"size", "N", "step the tree to N arcs (limited to the sizes the pruning reached)"},
        {"bound", "X", "step the tree to the priority-bound slider position X (0..1)"},
        {"dot", nullptr, "lay the tree out with Graphviz dot (trees of at most 255 arcs)"},
        {"save", "FILE",
         "save the tree layout to FILE (written beside it and renamed into place, like mesh "
         "--out); \"stdout\" prints it"},
    },
    RunLayout,
}};

}  // namespace
