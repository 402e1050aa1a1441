// --iso V | --local F [--minima]: the set of contours the contours and mesh subcommands trace.
#pragma once

#include <vector>

#include "BatchCommand.h"
#include "MeshWriter.h"

class HeightField;

inline const BatchOption kIsoOption = {"iso", "V", "one contour per arc whose value range holds V"};
inline const BatchOption kLocalOption = {"local", "F",
                                         "one contour per leaf arc at the fraction F (0..1) of its height"};
inline const BatchOption kMinimaOption = {"minima", nullptr,
                                          "with --local: the leaves at minima, not maxima"};

// Checks that exactly one of --iso and --local is given, with a proper value.
bool ContourChoiceFromArgs(const BatchArgs& args);

// Activates the contours the options ask for and traces every active arc through the core's
// own drawing loop. Each contour gets its arc's colour, or the palette in turn for arcs
// without one.
std::vector<ContourMesh> TraceContours(const BatchArgs& args, HeightField& field);
