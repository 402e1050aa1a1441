// quorlex-batch tree: the (optionally pruned) contour tree, one line per valid arc.
#include "BatchCommand.h"
#include "BatchSimplify.h"
#include "BatchTreeListing.h"
#include "HeightField.h"

namespace {

// ConstructSimplified sets status on each path and prints its own errors, so a null field needs
// nothing more than the return.
int RunTree(const BatchArgs& args) {
    int status;
    const char* label;
    std::unique_ptr<HeightField> field = ConstructSimplified(args, status, label);
    if (field == nullptr) return status;
    // PrintTreeListing takes args as well, because it reads --json and the file name from them.
    PrintTreeListing(args, *field, label);
    return kBatchOk;
}

// RunTree does not read json itself, but it must be listed here as an option of the command.
BatchCommandRegistration registration{{
    "tree",
    "[--measure NAME] [--size N] [--json] FILE [sample size [x y z]]",
    "Print the contour tree (pruned to N arcs with --size), one line per valid arc: its nodes "
    "with grid positions and values, the samples on it, and a leaf arc's priority (- for an "
    "interior arc). Tab-separated with a header line, or JSON (a byte of the file name that is "
    "not UTF-8 appears as \\u0080..\\u00ff).",
    {kMeasureOption, kSizeOption, {"json", nullptr, "print JSON instead of tab-separated text"}},
    RunTree,
}};

}  // namespace
