// quorlex-batch contours: one line per active arc with its contour's figures, then the totals.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "BatchCommand.h"
#include "BatchContourSet.h"
#include "BatchSimplify.h"
#include "HeightField.h"

namespace {

const char* const kContoursHeader = "arc\tisovalue\ttriangles\tarea\tcells\n";
const char* const kContoursRow = "%ld\t%.9g\t%ld\t%.6f\t%ld\n";
// The total row puts "-" under isovalue, so its five columns still line up with the header.
const char* const kContoursTotal = "total\t-\t%ld\t%.6f\t%ld\n";

// Area of triangle t of the mesh with coordinate k scaled by scale[k] (the voxel spacing, or 1
// for grid units).
double TriangleArea(const SurfaceMesh& mesh, size_t t, const float* scale) {
    const float* p[3];
    for (int c = 0; c < 3; c++) p[c] = &mesh.positions[3 * (size_t)mesh.triangles[3 * t + c]];
    double a[3], b[3];
    for (int k = 0; k < 3; k++) {
        a[k] = ((double)p[1][k] - p[0][k]) * scale[k];
        b[k] = ((double)p[2][k] - p[0][k]) * scale[k];
    }
    double cx = a[1] * b[2] - a[2] * b[1], cy = a[2] * b[0] - a[0] * b[2], cz = a[0] * b[1] - a[1] * b[0];
    return 0.5 * std::sqrt(cx * cx + cy * cy + cz * cz);
}

// Counts the distinct cells holding a contour's triangles: a triangle lies inside its cell, so
// the cell is the floor of its centroid (limited to the cells of the grid). One bit per cell of
// the grid, set while a contour is counted and cleared after it, so that each contour costs its
// own triangles and not the grid; each triangle's cell is found once, for both.
class CellCounter {
  public:
    explicit CellCounter(const HeightField& field)
        : dims{field.xDim, field.yDim, field.zDim},
          marks((size_t)((field.xDim * field.yDim * field.zDim + 63) / 64), 0) {}

    long Count(const SurfaceMesh& mesh) {
        cells.resize((size_t)mesh.TriangleCount());
        long distinct = 0;
        for (size_t t = 0; t < cells.size(); t++) {
            const size_t cell = cells[t] = CellOf(mesh, t);
            uint64_t& word = marks[cell / 64];
            const uint64_t bit = uint64_t{1} << (cell % 64);
            distinct += (word & bit) == 0;
            word |= bit;
        }
        for (size_t cell : cells) marks[cell / 64] &= ~(uint64_t{1} << (cell % 64));
        return distinct;
    }

  private:
    long dims[3];
    std::vector<uint64_t> marks;
    std::vector<size_t> cells;  // of the contour being counted, per triangle

    size_t CellOf(const SurfaceMesh& mesh, size_t t) const {
        long corner[3];
        for (int k = 0; k < 3; k++) {
            double sum = 0.0;
            for (int c = 0; c < 3; c++)
                sum += (double)mesh.positions[3 * (size_t)mesh.triangles[3 * t + c] + k];
            const double centre = sum / 3.0;
            // The floor as a truncation: the same for a centre of 0 or more, and a negative one
            // becomes cell 0 either way (positions lie in the grid, whose sizes fit a long).
            const long at = centre < 0.0 ? -1 : (long)centre;
            corner[k] = at < 0 ? 0 : (at > dims[k] - 2 ? dims[k] - 2 : at);
        }
        return (size_t)((corner[0] * dims[1] + corner[1]) * dims[2] + corner[2]);
    }
};

int RunContours(const BatchArgs& args) {
    if (!ContourChoiceFromArgs(args)) return kBatchUsage;
    long code, size;
    const char* label;
    if (!MeasureFromArgs(args, code, label) || (args.Has("size") && !args.Count("size", size)))
        return kBatchUsage;
    std::unique_ptr<HeightField> field = ConstructVolume(args, ReportTo::kStderr);
    if (field == nullptr) return kBatchFailed;
    SimplifyFromArgs(args, *field, code, label);
    std::vector<ContourMesh> contours = TraceContours(args, *field);
    FlushTimingTo(ReportTo::kStderr);

    const float grid[3] = {1.0f, 1.0f, 1.0f};
    const float* scale = args.Has("grid-units") ? grid : field->spacing;
    std::printf("%s", kContoursHeader);
    long triangles = 0, cells = 0;
    double area = 0.0;
    CellCounter counter(*field);
    for (const ContourMesh& contour : contours) {
        double contourArea = 0.0;
        for (size_t t = 0; t < (size_t)contour.Triangles(); t++)
            contourArea += TriangleArea(contour.mesh, t, scale);
        const long contourCells = counter.Count(contour.mesh);
        std::printf(kContoursRow, contour.arc, field->superarcs[contour.arc].contourValue,
                    contour.Triangles(), contourArea, contourCells);
        triangles += contour.Triangles();
        area += contourArea;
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
