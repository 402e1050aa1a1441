// The construction of quorlex-mpi: every rank of MPI_COMM_WORLD takes part, rank 0 ends up with
// the tree quorlex-batch builds for the same command line.
#pragma once

#include <memory>
#include <string>

#include "BatchCommand.h"

class HeightField;

int MpiRank();   // this process's rank in MPI_COMM_WORLD
int MpiRanks();  // the ranks of MPI_COMM_WORLD

// Constructs the contour tree of the volume the positional words name (FILE [loader arguments]),
// with the core's messages written to `report` on rank 0 (and copied into `captured` there).
// Returns the field on rank 0 and null on every other rank; `ok` is the same on every rank:
// false when the volume could not be processed (rank 0 has then said why, as quorlex-batch does).
std::unique_ptr<HeightField> ConstructAcrossRanks(const BatchArgs& args, ReportTo report,
                                                  std::string* captured, bool& ok);

// Returns once every rank has called it; the ranks sleep between polls instead of spinning a core
// each as Open MPI's blocking calls do, so that while rank 0 works alone (the kept set's trees,
// the whole tree, the listing) the other cores are free for its threads and whatever else runs.
void RestUntilAllArrive();

// Whether any rank failed: every rank calls it with its own verdict and gets the same answer.
bool AnyRankFailed(bool failedHere);
