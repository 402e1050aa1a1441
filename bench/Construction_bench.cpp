// Construction of the contour tree from a volume file, end to end through the constructor, with
// each phase's share of the construction time (from the construction report) as counters.
//
// Peak memory per sample is the process's largest resident set over the samples of the largest
// volume built so far: run one benchmark alone for a clean figure, e.g.
//   Construction_bench --benchmark_filter=Smooth16/256
#include <benchmark/benchmark.h>

#include <cstdlib>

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

void Construct(benchmark::State& state, const std::string& path, int sampleSize, long n) {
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

void Smooth16(benchmark::State& state) {
    Construct(state, SmoothVolume16(state.range(0)), 2, state.range(0));
}
void Noise8(benchmark::State& state) { Construct(state, NoiseVolume8(state.range(0)), 1, state.range(0)); }

BENCHMARK(Smooth16)->Arg(64)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(Noise8)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

// With QUORLEX_BENCH_LARGE set, also the largest volume the grids accept: 464^3 = 99.9 million
// samples (a 200 MB file, several GB resident), alone for a clean peak-memory figure:
//   QUORLEX_BENCH_LARGE=1 Construction_bench --benchmark_filter=Smooth16/464
int main(int argc, char** argv) {
    if (std::getenv("QUORLEX_BENCH_LARGE") != nullptr)
        benchmark::RegisterBenchmark(
            "Smooth16/464", [](benchmark::State& state) { Construct(state, SmoothVolume16(464), 2, 464); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
