// quorlex-mpi tree: the listing of quorlex-batch tree, from rank 0.
#include "BatchCommand.h"
#include "BatchSimplify.h"
#include "BatchTreeListing.h"
#include "HeightField.h"
#include "MpiConstruction.h"

namespace {

int RunTree(const BatchArgs& args) {
    long code, size;
    const char* label;
    // The same command line on every rank: the same verdict, said by rank 0 alone.
    if (!MeasureFromArgs(args, code, label) || (args.Has("size") && !args.Count("size", size)))
        return kBatchUsage;
    bool ok = false;
    std::unique_ptr<HeightField> field = ConstructAcrossRanks(args, ReportTo::kStderr, nullptr, ok);
    if (!ok) return kBatchFailed;
    if (field == nullptr) return kBatchOk;  // not rank 0
    if (!SimplifyFromArgs(args, *field, code, label)) return kBatchUsage;
    PrintTreeListing(args, *field, label);
    return kBatchOk;
}

BatchCommandRegistration registration{{
    "tree",
    "[--measure NAME] [--size N] [--json] FILE [sample size [x y z]]",
    "Print the contour tree (pruned to N arcs with --size) as quorlex-batch tree does, built by "
    "the ranks of the MPI job, each reading its own slab of the volume.",
    {kMeasureOption, kSizeOption, {"json", nullptr, "print JSON instead of tab-separated text"}},
    RunTree,
}};

}  // namespace
