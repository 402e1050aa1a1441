// Construction with the sweeps in blocks on 1, 2, 4, 8 and all cores, end to end through the
// constructor: the time of the whole and of each phase (sweeps, augmentation, merge) as counters,
// so that the scaling of each phase can be read. Arguments: the volume's extent, the threads
// (0: all cores) and whether the sweeps run in blocks (HeightField::sweepBlocks left to choose:
// from four threads on) or whole (the two sweeps on two threads at once). Compare as ratios
// within one run, e.g.
//   BlockSweeps_bench --benchmark_filter='Smooth16/256'
// The report lines of the block sweeps (per phase, slowest block) are printed once per volume
// and thread count on standard error.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "BenchVolumes.h"
#include "HeightField.h"
#include "Parts.h"

namespace {

void Construct(benchmark::State& state, const std::string& path, int sampleSize, long x, long y, long z) {
    const int threads = state.range(1) > 0 ? (int)state.range(1) : CoresAvailable();
    HeightField::constructionThreads = threads;
    // 0: whole; 1: blocks of the program's choice; n > 1: n slabs along x, for comparing the work of
    // the phases on one thread.
    const int blocks = state.range(2) == 0 ? 1 : state.range(2) == 1 ? 0 : (int)state.range(2);
    HeightField::sweepBlocks[0] = blocks;
    HeightField::sweepBlocks[1] = HeightField::sweepBlocks[2] = blocks > 1 ? 1 : blocks;
    BenchConstruction last;
    for (auto _ : state) {
        last = BenchConstruction();
        last = ConstructBenchVolume(path, sampleSize, x, y, z);
        if (last.field == nullptr) {
            state.SkipWithError("construction failed");
            break;
        }
    }
    HeightField::constructionThreads = 0;
    HeightField::sweepBlocks[0] = HeightField::sweepBlocks[1] = HeightField::sweepBlocks[2] = 1;
    if (last.field == nullptr) return;
    for (const char* phase : {"sort", "join", "split", "augment", "merge", "total"})
        state.counters[phase] = last.phaseSeconds.at(phase);
    state.counters["threads"] = threads;
    state.counters["extrema"] = last.field->SampledExtremumShare();
    for (const HeightField::SweepBlockTimes* t :
         {&last.field->joinBlockTimes, &last.field->splitBlockTimes}) {
        if (t->blocks == 0) continue;
        const char* which = t == &last.field->joinBlockTimes ? "join" : "split";
        std::fprintf(
            stderr,
            "%s %ldx%ldx%ld threads=%d %s: %d blocks, local %.3f s (slowest %.3f), boundary %.3f s over %ld "
            "samples (%.1f%%), labels %.3f s (slowest %.3f), paths %.3f s\n",
            path.c_str(), x, y, z, threads, which, t->blocks, t->local, t->slowestLocal, t->boundary, t->kept,
            100.0 * (double)t->kept / (double)(x * y * z), t->labels, t->slowestLabels, t->paths);
    }
}

void Smooth16(benchmark::State& state) {
    const long n = state.range(0);
    Construct(state, SmoothVolume16(n), 2, n, n, n);
}
void Noise8(benchmark::State& state) {
    const long n = state.range(0);
    Construct(state, NoiseVolume8(n), 1, n, n, n);
}

// Threads 0: all the cores this process may run on.
void Arguments(benchmark::internal::Benchmark* b, long n) {
    b->Args({n, 1, 0});
    for (int threads : {2, 4, 8, 0}) b->Args({n, threads, 0});
    for (int threads : {4, 8, 0}) b->Args({n, threads, 1});
    b->Args({n, 1, 16});  // sixteen slabs on one thread: the phases' work without threads
}

BENCHMARK(Smooth16)
    ->Apply([](benchmark::internal::Benchmark* b) {
        Arguments(b, 256);
        Arguments(b, 384);
    })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(Noise8)
    ->Apply([](benchmark::internal::Benchmark* b) { Arguments(b, 128); })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

// Also the volumes QUORLEX_BENCH_VOLUMES names (BenchVolumes.h: "mri" with QUORLEX_BENCH_DATA set,
// "smooth464" for the 99.9-million-sample volume), by the same arguments but the extent.
int main(int argc, char** argv) {
    for (const BenchVolume& volume : ListedBenchVolumes("")) {
        auto* b = benchmark::RegisterBenchmark(
            ("Listed/" + volume.name).c_str(), [volume](benchmark::State& state) {
                Construct(state, volume.path, volume.sampleSize, volume.x, volume.y, volume.z);
            });
        b->Unit(benchmark::kMillisecond)->Iterations(1);
        Arguments(b, 0);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
