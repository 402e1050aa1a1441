// Our contours at the isovalues compare.sh hands to VTK's flying edges: the whole level set at
// a mid isovalue (every active arc, emit and clear passes, triangles counted, not drawn) and
// single contours crossing about 1% and 0.1% of the cells. Single-threaded.
//
// Volumes: QUORLEX_BENCH_VOLUMES (BenchVolumes names, default "smooth128").
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BenchVolumes.h"
#include "CountingSink.h"
#include "GridCells.h"
#include "HeightField.h"

namespace {

struct Target {
    std::string kind;  // "all", "1pct", "0.1pct"
    float isovalue;
    long arc;      // -1: every active arc
    double cells;  // fraction of all cells crossed
    long triangles;
};

// Samples are integers: isovalues halfway between two of them cross no sample exactly.
float Between(double v) { return (float)(std::floor(v) + 0.5); }

// The share of all cells that the level set at `isovalue` crosses: cells whose corners lie on
// both sides of it, by the tracer's own case test. A pass over the grid, outside the timing.
double LevelSetShare(const HeightField& field, float isovalue) {
    long crossed = 0;
    ForEachCell(field, isovalue, [&crossed](long, long, long, const float*, int c) {
        crossed += c != 0 && c != (1 << kCubeVertices) - 1;
    });
    return (double)crossed / ((double)(field.xDim - 1) * (field.yDim - 1) * (field.zDim - 1));
}

// Traces every active arc of a few isovalues one by one and keeps the contours whose share of
// the cells comes closest to 1% and to 0.1%.
std::vector<Target> ChooseTargets(HeightField& field) {
    const double allCells = (double)(field.xDim - 1) * (field.yDim - 1) * (field.zDim - 1);
    std::vector<Target> targets;
    float mid = Between(0.5 * (field.minHeight + field.maxHeight));
    targets.push_back({"all", mid, -1, LevelSetShare(field, mid), 0});
    Target one{"1pct", 0, -1, 1e9, 0}, tenth{"0.1pct", 0, -1, 1e9, 0};
    std::vector<long> cells;  // a vector, sorted once per contour: clearing it costs nothing
    CountingSink sink;
    sink.cells = &cells;
    sink.yDim = field.yDim;
    sink.zDim = field.zDim;
    field.SetTriangleSink(&sink);
    for (int step = 1; step < 32; step++) {
        float iso = Between(field.minHeight + (field.maxHeight - field.minHeight) * step / 32.0);
        field.SetIsosurface(iso);
        for (long i = 0; i < field.nActiveArcs; i++) {
            long arc = field.activeArcs[i];
            cells.clear();
            sink.vertices = 0;
            field.RenderContour(arc, false);
            std::sort(cells.begin(), cells.end());
            double share = (double)(std::unique(cells.begin(), cells.end()) - cells.begin()) / allCells;
            if (std::fabs(std::log(share / 0.01)) < std::fabs(std::log(one.cells / 0.01)))
                one = {"1pct", iso, arc, share, sink.vertices / 3};
            if (std::fabs(std::log(share / 0.001)) < std::fabs(std::log(tenth.cells / 0.001)))
                tenth = {"0.1pct", iso, arc, share, sink.vertices / 3};
        }
    }
    field.SetTriangleSink(nullptr);
    targets.push_back(one);
    targets.push_back(tenth);
    return targets;
}

void BM_Contours(benchmark::State& state, HeightField* field, const Target& target) {
    CountingSink sink;
    field->SetTriangleSink(&sink);
    field->SetIsosurface(target.isovalue);
    for (auto _ : state) {
        sink.vertices = 0;
        if (target.arc < 0)
            field->FlexibleContours(false);
        else
            field->RenderContour(target.arc, false);
        benchmark::DoNotOptimize(sink.vertices);
    }
    field->SetTriangleSink(nullptr);
    state.counters["isovalue"] = target.isovalue;
    state.counters["triangles"] = (double)sink.vertices / 3.0;  // three vertices each
    // Every row has the same counters, which the CSV output needs.
    state.counters["cells_fraction"] = target.cells;
    state.counters["arcs"] = target.arc < 0 ? (double)field->nActiveArcs : 1.0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::unique_ptr<HeightField>> fields;
    for (const BenchVolume& volume : ListedBenchVolumes("smooth128")) {
        const std::string& name = volume.name;
        fields.push_back(ConstructBenchVolume(volume));
        if (fields.back() == nullptr) return 1;
        for (const Target& t : ChooseTargets(*fields.back()))
            benchmark::RegisterBenchmark(("Contours/" + t.kind + "/" + name).c_str(), BM_Contours,
                                         fields.back().get(), t)
                ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
