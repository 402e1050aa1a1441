// quorlex-mpi info: the construction report, then the summary quorlex-batch info prints.
#include <mpi.h>

#include <string>

#include "BatchCommand.h"
#include "BatchInfoSummary.h"
#include "HeightField.h"
#include "MpiConstruction.h"

namespace {

const char* const kMsgRanks = "  ranks                 %d, peak memory per rank at most %ld bytes\n";

int RunInfo(const BatchArgs& args) {
    std::string report;
    bool ok = false;
    std::unique_ptr<HeightField> field = ConstructAcrossRanks(args, ReportTo::kStdout, &report, ok);
    if (!ok) return kBatchFailed;
    long peak = PeakResidentBytes(), most = 0;
    MPI_Reduce(&peak, &most, 1, MPI_LONG, MPI_MAX, 0, MPI_COMM_WORLD);
    if (field == nullptr) return kBatchOk;  // not rank 0
    PrintInfoSummary(args, *field, report, peak);
    std::printf(kMsgRanks, MpiRanks(), most);
    return kBatchOk;
}

BatchCommandRegistration registration{{
    "info",
    "FILE [sample size [x y z]]",
    "Construct the contour tree on the ranks of the MPI job and summarise the volume, the tree, "
    "the phase times and the peak memory (rank 0's, and the largest of any rank).",
    {},
    RunInfo,
}};

}  // namespace
