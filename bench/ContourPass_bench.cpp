// Contours on every core (ContourPass.h) against tracing from seeds, into the indexed meshes the
// window, the batch tool and Python receive (HeightField::TraceContours with meshes):
// - levelset/pXX: the whole level set of the full tree at the samples' 25th, 50th and 75th
//   percentiles, traced from seeds ("trace") or made by the pass over the grid ("pass"), each on
//   one thread and on every core the process may use;
// - largest: the level set's largest contour alone (at the 50th percentile), on one thread (the
//   tracer) and on every core (its flood shared, shareLargestContour, which is off by default).
// Counters: triangles, the crossed cells' share of all cells (whole level set), and the model's
// choice (1: the pass). compare.sh (part "pass") runs it in rounds with VTK's flying edges at the
// same isovalues on one thread and all cores; pass_report.py makes the table.
//
// Volumes: QUORLEX_BENCH_VOLUMES (BenchVolumes names, default "smooth128").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "BenchVolumes.h"
#include "ContourPass.h"
#include "HeightField.h"
#include "Parts.h"
#include "SurfaceMesh.h"

namespace {

float Between(double v) { return (float)(std::floor(v) + 0.5); }

// threads: 1, or 0 for every core; choice: contourPassChoice while timing.
void BM_LevelSet(benchmark::State& state, HeightField* field, float isovalue, int threads, int choice) {
    field->SetIsosurface(isovalue);
    const std::vector<HeightField::ContourRequest> drawn = field->DrawnContours();
    std::vector<SurfaceMesh> meshes(drawn.size());
    const int savedThreads = field->options.traceThreads, savedChoice = contourPassChoice;
    field->options.traceThreads = threads;
    contourPassChoice = choice;
    for (auto _ : state) field->TraceContours(drawn, meshes.data());
    field->options.traceThreads = savedThreads;
    contourPassChoice = savedChoice;
    long triangles = 0;
    for (const SurfaceMesh& mesh : meshes) triangles += mesh.TriangleCount();
    const long crossed = EstimateCrossedCells(*field, isovalue);
    state.counters["isovalue"] = isovalue;
    state.counters["triangles"] = (double)triangles;
    state.counters["contours"] = (double)drawn.size();
    state.counters["crossed"] =
        (double)crossed / ((double)(field->xDim - 1) * (field->yDim - 1) * (field->zDim - 1));
    state.counters["model_pass"] =
        FullPassPays(*field, crossed, 1.0, threads == 1 ? 1 : CoresAvailable(), (long)drawn.size()) ? 1 : 0;
}

void BM_Largest(benchmark::State& state, HeightField* field, float isovalue, int threads) {
    field->SetIsosurface(isovalue);
    std::vector<HeightField::ContourRequest> drawn = field->DrawnContours();
    // The largest contour: traced once each to find it.
    size_t largest = 0;
    long most = -1;
    {
        std::vector<SurfaceMesh> meshes(drawn.size());
        const int saved = field->options.traceThreads;
        field->options.traceThreads = 1;
        contourPassChoice = 1;
        field->TraceContours(drawn, meshes.data());
        contourPassChoice = 0;
        field->options.traceThreads = saved;
        for (size_t i = 0; i < meshes.size(); ++i)
            if (meshes[i].TriangleCount() > most) most = meshes[i].TriangleCount(), largest = i;
    }
    const std::vector<HeightField::ContourRequest> one = {drawn[largest]};
    SurfaceMesh mesh;
    const int saved = field->options.traceThreads;
    field->options.traceThreads = threads;
    shareLargestContour = true;
    for (auto _ : state) field->TraceContours(one, &mesh);
    shareLargestContour = false;
    field->options.traceThreads = saved;
    const Superarc& carrier = field->superarcs[field->TraceCarrier(one[0].arc, isovalue)];
    state.counters["isovalue"] = isovalue;
    state.counters["triangles"] = (double)mesh.TriangleCount();
    // The samples on the smaller side of its arc, which decides whether its flood is shared.
    state.counters["region"] = (double)std::min(carrier.nodesTop, carrier.nodesBot);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::unique_ptr<HeightField>> fields;
    for (const BenchVolume& volume : ListedBenchVolumes("smooth128")) {
        std::vector<unsigned> samples = ReadBenchSamples(volume);
        fields.push_back(ConstructBenchVolume(volume));
        if (fields.back() == nullptr || samples.empty()) return 1;
        std::sort(samples.begin(), samples.end());
        HeightField* field = fields.back().get();
        for (int percent : {25, 50, 75}) {
            const float iso =
                Between(samples[(size_t)((double)percent / 100.0 * (double)(samples.size() - 1))]);
            const std::string at = volume.name + "/p" + std::to_string(percent);
            for (int threads : {1, 0}) {
                const std::string cores = threads == 1 ? "/one_thread" : "/all_cores";
                benchmark::RegisterBenchmark(("LevelSet/trace/" + at + cores).c_str(), BM_LevelSet, field,
                                             iso, threads, 1)
                    ->Unit(benchmark::kMillisecond);
                benchmark::RegisterBenchmark(("LevelSet/pass/" + at + cores).c_str(), BM_LevelSet, field, iso,
                                             threads, 2)
                    ->Unit(benchmark::kMillisecond);
            }
            if (percent == 50)
                for (int threads : {1, 0})
                    benchmark::RegisterBenchmark(
                        ("Largest/" + at + (threads == 1 ? "/one_thread" : "/all_cores")).c_str(), BM_Largest,
                        field, iso, threads)
                        ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
