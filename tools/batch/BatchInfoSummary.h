// The summary `info` prints after the construction report (quorlex-batch, quorlex-mpi).
#pragma once

#include <string>

#include "BatchCommand.h"

class HeightField;

// The process's peak resident memory so far, in bytes.
long PeakResidentBytes();

// The sweeps' node counts from their report line ("<prefix>%ld ..."), -1 when absent.
long CountFromReport(const std::string& report, const char* prefix);

// Writes the summary of the volume and its tree to standard output: shape, format, spacing,
// range, node and arc counts, the phase times found in `report` (its "<phase> ... took <s>
// seconds" lines) and `peak` bytes of memory.
void PrintInfoSummary(const BatchArgs& args, const HeightField& field, const std::string& report, long peak);
