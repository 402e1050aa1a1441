// Construction of the contour tree from a volume file, end to end through the constructor, with
// each phase's share of the construction time (from the construction report) as counters.
//
// Peak memory per sample is the process's largest resident set over the samples of the largest
// volume built so far: run one benchmark alone for a clean figure, e.g.
//   Construction_bench --benchmark_filter=Smooth16/256
#include <benchmark/benchmark.h>

#include "BenchVolumes.h"
#include "HeightField.h"

namespace {

void ReportPhases(benchmark::State& state, const BenchConstruction& c, long n) {
    const double total = c.phaseSeconds.at("total");
    if (total <= 0.0) return;
    for (const char* phase : {"sort", "join", "split", "augment", "merge", "collapse"})
        state.counters[std::string("share_") + phase] = c.phaseSeconds.at(phase) / total;
    const double samples = (double)(n * n * n);
    state.counters["ns_per_sample"] = 1e9 * total / samples;
    state.counters["peak_bytes_per_sample"] = (double)PeakResidentBytes() / samples;
    state.counters["arcs_per_1000_samples"] = 1000.0 * (double)c.field->nSuperArcs / samples;
}

void Construct(benchmark::State& state, const std::string& path, int sampleSize) {
    const long n = state.range(0);
    BenchConstruction last;
    for (auto _ : state) {
        last = BenchConstruction();  // free the previous tree before building the next
        last = ConstructBenchVolume(path, sampleSize, n);
        if (last.field == nullptr) {
            state.SkipWithError("construction failed");
            return;
        }
    }
    ReportPhases(state, last, n);
}

void Smooth16(benchmark::State& state) { Construct(state, SmoothVolume16(state.range(0)), 2); }
void Noise8(benchmark::State& state) { Construct(state, NoiseVolume8(state.range(0)), 1); }

BENCHMARK(Smooth16)->Arg(64)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(Noise8)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
