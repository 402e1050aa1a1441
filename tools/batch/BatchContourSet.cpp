#include "BatchContourSet.h"

#include "Colours.h"
#include "HeightField.h"

namespace {
const char* const kMsgOneContourChoice = "give exactly one of --iso V and --local F";
const char* const kMsgFractionRange = "option --local needs a fraction from 0 to 1, not '%s'";
const char* const kMsgMinimaNeedsLocal = "option --minima goes with --local";
}  // namespace

bool ContourChoiceFromArgs(const BatchArgs& args) {
    // The two flags are equal when both or neither are given, so one comparison refuses both
    // cases.
    if (args.Has("iso") == args.Has("local")) {
        BatchError(*args.command, "%s", kMsgOneContourChoice);
        return false;
    }
    if (args.Has("minima") && !args.Has("local")) {
        BatchError(*args.command, "%s", kMsgMinimaNeedsLocal);
        return false;
    }
    float value;
    if (args.Has("iso")) return args.Number("iso", value);
    if (!args.Number("local", value)) return false;
    if (value < 0.0f || value > 1.0f) {
        BatchError(*args.command, kMsgFractionRange, args.Value("local").c_str());
        return false;
    }
    return true;
}

std::vector<ContourMesh> TraceContours(const BatchArgs& args, HeightField& field) {
    float value = 0.0f;
    if (args.Has("iso")) {
        args.Number("iso", value);
        field.SetIsosurface(value);
    } else if (args.Has("local")) {  // neither: the contours already active (a loaded layout's)
        args.Number("local", value);
        field.SetLocal(value, !args.Has("minima"));
    }
    // What FlexibleContours draws, each contour into a mesh of its own, traced together (on
    // several threads): the same contours in the same order; an arc that does not exist has none.
    const std::vector<HeightField::ContourRequest> drawn = field.DrawnContours();
    std::vector<SurfaceMesh> meshes(drawn.size());
    field.TraceContours(drawn, meshes.data());

    std::vector<ContourMesh> contours;
    contours.reserve(drawn.size());
    for (SurfaceMesh& traced : meshes) {
        if (traced.arc < 0) continue;
        ContourMesh mesh;
        mesh.arc = traced.arc;
        const short colour = field.superarcs[traced.arc].colour;
        mesh.colour = colour >= 0 && colour < kPaletteSize ? colour : (int)(contours.size() % kPaletteSize);
        mesh.mesh = std::move(traced);
        contours.push_back(std::move(mesh));
    }
    return contours;
}
