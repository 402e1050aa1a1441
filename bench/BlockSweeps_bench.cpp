// Construction with the sweeps in blocks on 1, 2, 4, 8 and all cores, end to end through the
// constructor: the time of the whole and of each phase (sweeps, augmentation, merge) as counters,
// so that the scaling of each phase can be read. Arguments: the threads (0: all cores) and the
// sweeps: 0 whole (the two sweeps on two threads at once), 1 in the blocks the program chooses
// (Options::sweepBlocks {0, 0, 0}: from four threads on, where extrema are sparse), n > 1 in
// n slabs. Compare as ratios within one run (bench/compare.sh part "blocks" runs rounds), e.g.
//   QUORLEX_BENCH_VOLUMES=smooth256,noise128 BlockSweeps_bench
// The block sweeps' phase times (all blocks, the slowest block) are printed per construction on
// standard error.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "BenchVolumes.h"
#include "HeightField.h"
#include "Parts.h"

namespace {

void Construct(benchmark::State& state, const std::string& path, int sampleSize, long x, long y, long z) {
    const int threads = state.range(0) > 0 ? (int)state.range(0) : CoresAvailable();
    Options options;
    options.constructionThreads = threads;
    // 0: whole; 1: blocks of the program's choice; n > 1: n slabs along x, for comparing the work of
    // the phases on one thread.
    const int blocks = state.range(1) == 0 ? 1 : state.range(1) == 1 ? 0 : (int)state.range(1);
    options.sweepBlocks[0] = blocks;
    options.sweepBlocks[1] = options.sweepBlocks[2] = blocks > 1 ? 1 : blocks;
    BenchConstruction last;
    for (auto _ : state) {
        last = BenchConstruction();
        last = ConstructBenchVolume(path, sampleSize, x, y, z, options);
        if (last.field == nullptr) {
            state.SkipWithError("construction failed");
            break;
        }
    }
    if (last.field == nullptr) return;
    for (const char* phase : {"sort", "join", "split", "augment", "merge", "total"})
        state.counters[phase] = last.phaseSeconds.at(phase);
    state.counters["threads"] = threads;
    state.counters["samples"] = (double)(x * y * z);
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
        for (size_t b = 0; b < t->localPerBlock.size(); b++)
            std::fprintf(stderr, "  block %zu: local %.4f s, labels %.4f s\n", b, t->localPerBlock[b],
                         t->labelsPerBlock[b]);
    }
}

// Threads 0: all the cores this process may run on.
void Arguments(benchmark::internal::Benchmark* b) {
    b->Args({1, 0});
    for (int threads : {2, 4, 8, 0}) b->Args({threads, 0});
    for (int threads : {4, 8, 0}) b->Args({threads, 1});
    b->Args({1, 16});  // sixteen slabs on one thread: the phases' work without threads
}

}  // namespace

// The volumes QUORLEX_BENCH_VOLUMES names (BenchVolumes.h; smooth256 when it is not set): "mri"
// with QUORLEX_BENCH_DATA set, "smooth464" for the 99.9-million-sample volume.
int main(int argc, char** argv) {
    for (const BenchVolume& volume : ListedBenchVolumes("smooth256")) {
        auto* b = benchmark::RegisterBenchmark(
            ("Blocks/" + volume.name).c_str(), [volume](benchmark::State& state) {
                Construct(state, volume.path, volume.sampleSize, volume.x, volume.y, volume.z);
            });
        b->Unit(benchmark::kMillisecond)->Iterations(1);
        Arguments(b);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
