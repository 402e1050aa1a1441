// A complete leaf-pruning run (down to one arc, every step recorded) by each measure, timed on
// its own and reported relative to the construction of the same tree. Each iteration builds a
// fresh full tree outside the timed region, since a run consumes it.
//
//   Pruning_bench --benchmark_filter=Smooth16     the 256^3 smooth volume
//   Pruning_bench --benchmark_filter=Noise8       a 128^3 noise volume: a node almost everywhere
#include <benchmark/benchmark.h>

#include <chrono>

#include "BenchVolumes.h"
#include "HeightField.h"
#include "Priority.h"

namespace {

// Builds the tree anew in each iteration with the benchmark timer paused, prunes it with the timer
// running, and keeps its own sums of construction and pruning seconds for the counters. The
// benchmark's argument gives the side length, and code selects the measure.
void Prune(benchmark::State& state, const std::string& path, int sampleSize, long code) {
    const long n = state.range(0);
    double pruneSeconds = 0.0, constructionSeconds = 0.0;
    long arcs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        BenchConstruction c = ConstructBenchVolume(path, sampleSize, n);
        if (c.field == nullptr) {
            state.SkipWithError("construction failed");
            return;
        }
        HeightField& field = *c.field;
        // Has to be set before the pruning call below, which takes no measure as an argument.
        field.collapsePriority = code;
        arcs = field.fullTreeSize;
        constructionSeconds += c.phaseSeconds.at("total");
        state.ResumeTiming();

        // The benchmark's timer is not read back here, so this clock supplies the pruning time for
        // the counters; it also leaves out the pause and resume calls.
        const auto start = std::chrono::steady_clock::now();
        field.CollapseLeafPruning(1, field.nVertices);
        const auto end = std::chrono::steady_clock::now();

        state.PauseTiming();
        pruneSeconds += std::chrono::duration<double>(end - start).count();
        // A tree that had no arcs to begin with cannot end at one, so it is exempt from this
        // check.
        if (field.nValidArcs != 1 && arcs > 0) state.SkipWithError("pruning stopped above one arc");
        // Frees the tree while the timer is still paused, so its destruction is not counted.
        c.field.reset();
        state.ResumeTiming();
    }
    if (constructionSeconds > 0.0)
        state.counters["prune_over_construction"] = pruneSeconds / constructionSeconds;
    state.counters["arcs"] = (double)arcs;
    // Mean time per arc of the full tree: 4 s summed over 2 iterations with 1,000,000 arcs gives
    // 2000 ns.
    if (arcs > 0)
        state.counters["ns_per_arc"] = 1e9 * pruneSeconds / (double)state.iterations() / (double)arcs;
}

// The volume's path is obtained once per run, before the loop in Prune, so preparing it enters
// neither sum.
void Smooth16(benchmark::State& state, long code) { Prune(state, SmoothVolume16(state.range(0)), 2, code); }
void Noise8(benchmark::State& state, long code) { Prune(state, NoiseVolume8(state.range(0)), 1, code); }

// Registers one benchmark per measure, with names that begin like Smooth16/Height/256, the text a
// filter matches. The last registration has no semicolon because the line that uses the macro
// supplies it.
#define PRUNING_BENCHMARKS(volume, size)                                \
    BENCHMARK_CAPTURE(volume, Height, kPriorityHeight)                  \
        ->Arg(size)                                                     \
        ->Unit(benchmark::kMillisecond)                                 \
        ->Iterations(2);                                                \
    BENCHMARK_CAPTURE(volume, Volume, kPriorityVolume)                  \
        ->Arg(size)                                                     \
        ->Unit(benchmark::kMillisecond)                                 \
        ->Iterations(2);                                                \
    BENCHMARK_CAPTURE(volume, HeightTimesVolume, kPriorityHeightVolume) \
        ->Arg(size)                                                     \
        ->Unit(benchmark::kMillisecond)                                 \
        ->Iterations(2);                                                \
    BENCHMARK_CAPTURE(volume, RiemannSum, kPriorityRiemannSum)          \
        ->Arg(size)                                                     \
        ->Unit(benchmark::kMillisecond)                                 \
        ->Iterations(2)

PRUNING_BENCHMARKS(Smooth16, 256);
PRUNING_BENCHMARKS(Noise8, 128);

}  // namespace

BENCHMARK_MAIN();
