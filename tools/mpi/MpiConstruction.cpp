#include "MpiConstruction.h"

#include <mpi.h>

#include "HeightField.h"

int MpiRank() {
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    return rank;
}

int MpiRanks() {
    int ranks = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &ranks);
    return ranks;
}

bool AnyRankFailed(bool failedHere) {
    int here = failedHere ? 1 : 0, any = 0;
    MPI_Allreduce(&here, &any, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    return any != 0;
}

std::unique_ptr<HeightField> ConstructAcrossRanks(const BatchArgs& args, ReportTo report,
                                                  std::string* captured, bool& ok) {
    std::unique_ptr<HeightField> field;
    if (MpiRank() == 0) field = ConstructVolume(args, report, captured);
    ok = !AnyRankFailed(MpiRank() == 0 && field == nullptr);
    return field;
}
