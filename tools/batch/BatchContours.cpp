// quorlex-batch contours: one line per active arc with its contour's figures, then the totals.
#include <cmath>
#include <cstdio>
#include <unordered_set>

#include "BatchCommand.h"
#include "BatchContourSet.h"
#include "BatchSimplify.h"
#include "HeightField.h"

namespace {

const char* const kContoursHeader = "arc\tisovalue\ttriangles\tarea\tcells\n";
const char* const kContoursRow = "%ld\t%.9g\t%ld\t%.6f\t%ld\n";
// The total row puts "-" under isovalue, so its five columns still line up with the header.
const char* const kContoursTotal = "total\t-\t%ld\t%.6f\t%ld\n";

// Area with coordinate k scaled by scale[k] (the voxel spacing, or 1 for grid units).
double TriangleArea(const MeshVertex* v, const float* scale) {
    // Half the length of the cross product of two edges from v[0]. Scaling comes before the
    // product, since unequal spacing changes area by direction: (0,0,0), (1,0,0), (0,1,0) with
    // scale 2, 3, 1 gives edges (2,0,0) and (0,3,0), cz = 6 and area 3.
    double a[3], b[3];
    for (int k = 0; k < 3; k++) {
        a[k] = ((double)v[1].position[k] - v[0].position[k]) * scale[k];
        b[k] = ((double)v[2].position[k] - v[0].position[k]) * scale[k];
    }
    double cx = a[1] * b[2] - a[2] * b[1], cy = a[2] * b[0] - a[0] * b[2], cz = a[0] * b[1] - a[1] * b[0];
    return 0.5 * std::sqrt(cx * cx + cy * cy + cz * cz);
}

// Distinct cells holding the contour's triangles. A triangle lies inside its cell, so the cell
// is the floor of its centroid (limited to the cells of the grid).
long CellsCrossed(const HeightField& field, const ContourMesh& contour) {
    // A set, because several triangles of one contour can share a cell, which must count once.
    std::unordered_set<long> cells;
    const long dims[3] = {field.xDim, field.yDim, field.zDim};
    for (size_t t = 0; t + 3 <= contour.vertices.size(); t += 3) {
        long corner[3];
        for (int k = 0; k < 3; k++) {
            double centroid = ((double)contour.vertices[t].position[k] + contour.vertices[t + 1].position[k] +
                               contour.vertices[t + 2].position[k]) /
                              3.0;
            long c = (long)std::floor(centroid);
            // N samples along an axis make N - 1 cells, numbered 0 to N - 2. With 10 samples, a
            // centroid exactly on the last plane floors to 9 and is pulled back to cell 8.
            corner[k] = c < 0 ? 0 : (c > dims[k] - 2 ? dims[k] - 2 : c);
        }
        // Packs the three cell indices into one key, z fastest. The y and z indices stay below
        // yDim and zDim, so different cells get different keys: with yDim 5 and zDim 4, cell
        // (1,2,3) becomes (1 * 5 + 2) * 4 + 3 = 31.
        cells.insert((corner[0] * field.yDim + corner[1]) * field.zDim + corner[2]);
    }
    return (long)cells.size();
}

int RunContours(const BatchArgs& args) {
    if (!ContourChoiceFromArgs(args)) return kBatchUsage;
    long code, size;
    const char* label;
    // The values read here serve as a check: a wrong option ends the command before the volume is
    // constructed. SimplifyFromArgs parses the same options again.
    if (!MeasureFromArgs(args, code, label) || (args.Has("size") && !args.Count("size", size)))
        return kBatchUsage;
    std::unique_ptr<HeightField> field = ConstructVolume(args, ReportTo::kStderr);
    if (field == nullptr) return kBatchFailed;
    // The result can be ignored because the same measure and size checks passed above.
    // Simplification has to precede TraceContours, which sets and draws contours on the tree as it
    // then stands.
    SimplifyFromArgs(args, *field, code, label);
    std::vector<ContourMesh> contours = TraceContours(args, *field);
    FlushTimingTo(ReportTo::kStderr);

    const float grid[3] = {1.0f, 1.0f, 1.0f};
    // The scale affects the areas alone. CellsCrossed works on the unscaled positions, since its
    // floor needs grid steps.
    const float* scale = args.Has("grid-units") ? grid : field->spacing;
    std::printf("%s", kContoursHeader);
    long triangles = 0, cells = 0;
    double area = 0.0;
    for (const ContourMesh& contour : contours) {
        double contourArea = 0.0;
        for (size_t t = 0; t + 3 <= contour.vertices.size(); t += 3)
            contourArea += TriangleArea(&contour.vertices[t], scale);
        long contourCells = CellsCrossed(*field, contour);
        std::printf(kContoursRow, contour.arc, field->superarcs[contour.arc].contourValue,
                    contour.Triangles(), contourArea, contourCells);
        triangles += contour.Triangles();
        area += contourArea;
        // Cells are distinct within one contour, not across them: a cell crossed by two contours
        // adds 2 to this total.
        cells += contourCells;
    }
    std::printf(kContoursTotal, triangles, area, cells);
    return kBatchOk;
}

BatchCommandRegistration registration{{
    "contours",
    "(--iso V | --local F [--minima]) [--measure NAME --size N] FILE [sample size [x y z]]",
    "Trace the contours of the active arcs and print one line per arc: its isovalue, the "
    "triangles, the surface area (in the volume's physical units squared, by its voxel spacing) and "
    "the cells crossed; then the totals.",
    {kIsoOption,
     kLocalOption,
     kMinimaOption,
     kMeasureOption,
     kSizeOption,
     {"grid-units", nullptr, "areas in grid steps squared instead of the volume's spacing"}},
    RunContours,
}};

}  // namespace
