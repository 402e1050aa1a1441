// The listing `tree` prints: one line per valid arc of the field's current tree (tab-separated
// with a header line, or JSON with --json), as quorlex-batch and quorlex-mpi both write it.
#pragma once

#include "BatchCommand.h"

class HeightField;

// Writes the listing of the field's valid arcs to standard output; `label` is the measure's
// label (--measure), the file name is args.positional[0].
void PrintTreeListing(const BatchArgs& args, HeightField& field, const char* label);
