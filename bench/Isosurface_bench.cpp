// Choosing a level set's arcs (HeightField::SetIsosurface) before any triangle is traced: the
// whole walk over the valid arcs at the samples' 25th, 50th and 75th percentiles, below the
// minimum and on the tree pruned to a hundredth of its arcs. Counters: valid and active arcs.
// Compare two builds by running their binaries in alternating rounds, pinned to one core.
//
// Volumes: QUORLEX_BENCH_VOLUMES (BenchVolumes names, default "smooth128").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "BenchVolumes.h"
#include "HeightField.h"
#include "Log.h"

namespace {

// size: the tree size to move to first (0 keeps the full tree); the full tree is restored after.
void BM_SetIsosurface(benchmark::State& state, HeightField* field, float isovalue, long size) {
    const long full = field->nValidArcs;
    CapturingLog quiet;  // the size steps report their size
    LogSink* saved = field->logSink;
    field->logSink = &quiet;
    // The complete pruning run, when construction left none, records every size.
    if (size > 0 && field->LowestReachableSize() > size)
        field->ResetCollapsePriority(field->collapsePriority);
    if (size > 0) field->UpdateToFixedSize(size);
    for (auto _ : state) {
        field->SetIsosurface(isovalue);
        benchmark::DoNotOptimize(field->nActiveArcs);
    }
    state.counters["valid"] = (double)field->nValidArcs;
    state.counters["active"] = (double)field->nActiveArcs;
    if (size > 0) field->UpdateToFixedSize(full);
    field->logSink = saved;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::unique_ptr<HeightField>> fields;
    const std::vector<int> percents = {25, 50, 75};
    for (const BenchVolume& volume : ListedBenchVolumes("smooth128")) {
        const std::vector<float> isovalues = PercentileIsovalues(volume, percents);
        fields.push_back(ConstructBenchVolume(volume));
        if (fields.back() == nullptr || isovalues.empty()) return 1;
        HeightField* field = fields.back().get();
        auto add = [&](const std::string& name, float isovalue, long size) {
            benchmark::RegisterBenchmark(("SetIsosurface/" + name).c_str(), BM_SetIsosurface, field, isovalue,
                                         size)
                ->Unit(benchmark::kMicrosecond);
        };
        for (size_t k = 0; k < percents.size(); k++) {
            const std::string at = volume.name + "/p" + std::to_string(percents[k]);
            add("full/" + at, isovalues[k], 0);
            if (percents[k] == 50) add("pruned/" + at, isovalues[k], std::max(2L, field->nValidArcs / 100));
        }
        add("full/" + volume.name + "/below", field->minHeight - 1.0f, 0);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
