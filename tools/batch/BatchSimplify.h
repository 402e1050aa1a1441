// --measure NAME and --size N, shared by the subcommands that work on a pruned tree.
#pragma once

#include <memory>

#include "BatchCommand.h"

class HeightField;

// The measures' labels and codes, from the core's one table (priorityNames, priorityValues).
const char* MeasureOptionHelp();
inline const BatchOption kMeasureOption = {"measure", "NAME", MeasureOptionHelp()};
inline const BatchOption kSizeOption = {"size", "N", "prune the tree to N arcs under the measure"};

// The measure code named by --measure (Volume when absent). Accepts the measure's label in any
// case with or without its spaces and '*', or its code. Prints the usage error and returns false.
bool MeasureFromArgs(const BatchArgs& args, long& code, const char*& label);

// Applies --measure and --size: with --size the tree is pruned under the measure and stepped to
// N arcs (at most the full tree), as the window's controls do; without it the tree stays as
// constructed and the measure only decides the priorities reported. The pruning report goes to
// standard error.
bool SimplifyFromArgs(const BatchArgs& args, HeightField& field, long& code, const char*& label);

// Reads --measure and --size, constructs the volume (report to standard error) and applies them
// with SimplifyFromArgs. Null on failure, `status` then the exit status to return; `label` is the
// measure's label. `options` are the construction's (null: the defaults).
std::unique_ptr<HeightField> ConstructSimplified(const BatchArgs& args, int& status, const char*& label,
                                                 const Options* options = nullptr);
