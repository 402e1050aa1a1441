// quorlex-mpi info: the construction report, then the summary quorlex-batch info prints.
#include <mpi.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BatchCommand.h"
#include "BatchInfoSummary.h"
#include "HeightField.h"
#include "MpiConstruction.h"

namespace {

// Registers the info command, which builds the tree across the ranks, gathers every rank's peak
// memory on rank 0 and prints the summary there, followed by the largest peak and the full list.
const char* const kMsgRanks = "  ranks                 %d, peak memory per rank at most %ld bytes\n";
const char* const kMsgRankPeaks = "  peak memory per rank ";

int RunInfo(const BatchArgs& args) {
    std::string report;
    bool ok = false;
    std::unique_ptr<HeightField> field = ConstructAcrossRanks(args, ReportTo::kStdout, &report, ok);
    // Tested before field, because a null field counts as success only when ok is set.
    if (!ok) return kBatchFailed;
    long peak = PeakResidentBytes();
    std::vector<long> peaks((size_t)MpiRanks(), 0);
    // A collective call: every rank must reach it, so it comes before the ranks without a field
    // return. Only rank 0's peaks are filled.
    MPI_Gather(&peak, 1, MPI_LONG, peaks.data(), 1, MPI_LONG, 0, MPI_COMM_WORLD);
    if (field == nullptr) return kBatchOk;  // not rank 0
    PrintInfoSummary(args, *field, report, peak);
    // With peaks of 300 and 500 this prints 500, and the list below reads 300 500.
    std::printf(kMsgRanks, MpiRanks(), *std::max_element(peaks.begin(), peaks.end()));
    // Each rank's, in rank order (bytes), for the benchmark's ratios.
    std::printf("%s", kMsgRankPeaks);
    for (long p : peaks) std::printf(" %ld", p);
    std::printf("\n");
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
