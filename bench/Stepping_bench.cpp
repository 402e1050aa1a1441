// Moving the pruned tree between sizes and moving a selection, on the shipped scan, against the
// cost of one full re-pruning. Compare the ratios, not the seconds.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "HeightField.h"
#include "Timing.h"

namespace {

// The source tree holds this file in bench/; the scan sits in data/.
std::string ScanPath() {
    std::string file = __FILE__;
    return file.substr(0, file.rfind("/bench/")) + "/data/density_1jzv_u16.raw";
}

// Runs f with standard output and the timing report discarded (the core reports every step).
template <typename F>
void Quietly(F f) {
    std::fflush(stdout);
    int saved = dup(1);
    FILE* null = std::fopen("/dev/null", "w");
    dup2(fileno(null), 1);
    f();
    StandardOutput().flushTimingBuffer();  // pruning appends its report there (the fields' log)
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::fclose(null);
}

HeightField& Scan() {
    static std::unique_ptr<HeightField> field;
    if (field == nullptr) {
        Quietly([&] {
            field =
                std::make_unique<HeightField>(ScanPath(), std::vector<std::string>{"2", "70", "76", "96"});
            field->ResetCollapsePriority(2);
        });
    }
    return *field;
}

// One pruning run under "Volume", with the return to the full tree and the step to 100 arcs.
void BM_ResetCollapsePriority(benchmark::State& state) {
    HeightField& f = Scan();
    for (auto _ : state) Quietly([&] { f.ResetCollapsePriority(2); });
    state.counters["arcs"] = (double)f.fullTreeSize;
}
BENCHMARK(BM_ResetCollapsePriority)->Unit(benchmark::kMillisecond);

// The whole range by single steps: down to one arc and back up to the full tree.
void BM_StepWholeRange(benchmark::State& state) {
    HeightField& f = Scan();
    for (auto _ : state)
        Quietly([&] {
            f.UpdateToFixedSize(1);
            f.UpdateToFixedSize(f.fullTreeSize);
        });
    state.counters["steps"] = 2.0 * (double)(f.fullTreeSize - 1);
}
BENCHMARK(BM_StepWholeRange)->Unit(benchmark::kMillisecond);

// A selection picked low on the trunk and swept over the whole height range.
void BM_SweepSelection(benchmark::State& state) {
    HeightField& f = Scan();
    Quietly([&] { f.UpdateToFixedSize(f.fullTreeSize); });
    long root = f.validArcs[0];
    for (long i = 0; i < f.nValidArcs; i++)
        if (*f.supernodes[f.superarcs[f.validArcs[i]].bottomID].value == f.minHeight) root = f.validArcs[i];
    const float lo = f.minHeight, hi = f.maxHeight;
    for (auto _ : state) {
        f.SelectComponent((int)root, lo);
        for (int k = 0; k <= 64; k++) f.UpdateSelection(lo + (hi - lo) * (float)k / 64.0f);
        f.CommitSelection();
        f.ClearActive();
    }
    state.counters["moves"] = 65;
}
BENCHMARK(BM_SweepSelection)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
