// quorlex-batch info: the construction report, then a summary of the volume and its tree.
#include <string>

#include "BatchCommand.h"
#include "BatchInfoSummary.h"
#include "HeightField.h"

namespace {

int RunInfo(const BatchArgs& args) {
    std::string report;
    std::unique_ptr<HeightField> field = ConstructVolume(args, ReportTo::kStdout, &report);
    if (field == nullptr) return kBatchFailed;
    PrintInfoSummary(args, *field, report, PeakResidentBytes());
    return kBatchOk;
}

BatchCommandRegistration registration{{
    "info",
    "FILE [sample size [x y z]]",
    "Construct the contour tree and summarise the volume, the tree, the phase times and the "
    "peak memory.",
    {},
    RunInfo,
}};

}  // namespace
