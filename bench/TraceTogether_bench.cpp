// Many contours traced together (HeightField::TraceContours, as the 3D view's geometry cache,
// the Python module and quorlex-batch trace them) on one thread against the cores taskset gives:
// a local contour on every leaf (many small contours) and the level set at the middle isovalue
// (on the volumes here, one contour holds most of its triangles). Each contour goes into a sink
// of its own that counts and keeps nothing. Report the ratio of the two rows of a case:
//   taskset -c 0-7 build/release/bench/TraceTogether_bench --benchmark_repetitions=5
// (with --benchmark_report_aggregates_only=true for the medians alone).
//
// Volumes: QUORLEX_BENCH_VOLUMES (BenchVolumes names, default "smooth256,mri"; the MRI needs
// QUORLEX_BENCH_DATA).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "BenchVolumes.h"
#include "CountingSink.h"
#include "HeightField.h"

namespace {

// threads: 1, or 0 for the cores of the process's affinity.
void BM_TraceTogether(benchmark::State& state, HeightField* field, bool local, int threads) {
    if (local)
        field->SetLocal(0.5f, true);
    else
        field->SetIsosurface((float)(std::floor(0.5 * (field->minHeight + field->maxHeight)) + 0.5));
    const std::vector<HeightField::ContourRequest> drawn = field->DrawnContours();
    std::vector<CountingSink> sinks(drawn.size());
    std::vector<TriangleSink*> pointers;
    pointers.reserve(sinks.size());
    for (CountingSink& sink : sinks) pointers.push_back(&sink);
    const int saved = field->options.traceThreads;
    field->options.traceThreads = threads;
    for (auto _ : state) {
        for (CountingSink& sink : sinks) sink.vertices = 0;
        field->TraceContours(drawn, pointers.data());
    }
    field->options.traceThreads = saved;
    long vertices = 0;
    for (const CountingSink& sink : sinks) vertices += sink.vertices;
    state.counters["contours"] = (double)drawn.size();
    state.counters["triangles"] = (double)vertices / 3.0;  // three vertices each
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::unique_ptr<HeightField>> fields;
    for (const BenchVolume& volume : ListedBenchVolumes("smooth256,mri")) {
        const std::string& name = volume.name;
        fields.push_back(ConstructBenchVolume(volume));
        if (fields.back() == nullptr) return 1;
        for (bool local : {true, false})
            for (int threads : {1, 0})
                benchmark::RegisterBenchmark(("TraceTogether/" + std::string(local ? "local" : "levelset") +
                                              "/" + name + "/" + (threads == 1 ? "one_thread" : "all_cores"))
                                                 .c_str(),
                                             BM_TraceTogether, fields.back().get(), local, threads)
                    ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
