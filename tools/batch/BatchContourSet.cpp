/*
 * Turns the contour options into coloured triangle meshes in two steps. ContourChoiceFromArgs
 * validates the command line and needs no volume, so a caller can run it before construction.
 * TraceContours then sets the contours on the field, gathers one collector per drawn contour and
 * flattens the batches into a list of meshes. It ignores the result of parsing the numbers, so it
 * depends on the check having passed whenever --iso or --local is present.
 */
#include "BatchContourSet.h"

#include "Colours.h"
#include "HeightField.h"
#include "MeshCollector.h"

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
    // What FlexibleContours draws, each contour into a collector of its own, traced together
    // (on several threads): the same batches in the same order.
    const std::vector<HeightField::ContourRequest> drawn = field.DrawnContours();
    // Sized in full before the pointers below are taken: growing this vector later would move the
    // collectors and leave the sinks dangling. Sink i belongs to request i.
    std::vector<MeshCollector> collectors(drawn.size());
    std::vector<TriangleSink*> sinks;
    for (MeshCollector& collector : collectors) sinks.push_back(&collector);
    field.TraceContours(drawn, sinks.data());

    std::vector<ContourMesh> contours;
    for (MeshCollector& collector : collectors)
        for (MeshBatch& batch : collector.batches) {
            ContourMesh mesh;
            mesh.arc = batch.arc;
            // A colour outside the palette is replaced by the contour's position in the result.
            // With two contours stored and a palette of 8, the next such contour gets 2; contours
            // with their own colour advance this count too.
            const short colour = field.superarcs[batch.arc].colour;
            mesh.colour =
                colour >= 0 && colour < kPaletteSize ? colour : (int)(contours.size() % kPaletteSize);
            mesh.vertices = std::move(batch.vertices);
            contours.push_back(std::move(mesh));
        }
    return contours;
}
