// Choosing a level set's arcs (HeightField::SetIsosurface) before any triangle is traced: the
// whole walk over the valid arcs at the samples' 25th, 50th and 75th percentiles, below the
// minimum and on the tree pruned to a hundredth of its arcs. Counters: valid and active arcs.
// Compare two builds by running their binaries in alternating rounds, pinned to one core.
//
// Volumes: QUORLEX_BENCH_VOLUMES (BenchVolumes names, default "smooth128").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "BenchVolumes.h"
#include "HeightField.h"
#include "Log.h"

namespace {

float Between(double v) { return (float)(std::floor(v) + 0.5); }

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
            benchmark::RegisterBenchmark(("SetIsosurface/full/" + at).c_str(), BM_SetIsosurface, field, iso,
                                         0L)
                ->Unit(benchmark::kMicrosecond);
            if (percent == 50)
                benchmark::RegisterBenchmark(("SetIsosurface/pruned/" + at).c_str(), BM_SetIsosurface, field,
                                             iso, std::max(2L, field->nValidArcs / 100))
                    ->Unit(benchmark::kMicrosecond);
        }
        benchmark::RegisterBenchmark(("SetIsosurface/full/" + volume.name + "/below").c_str(),
                                     BM_SetIsosurface, field, (float)samples.front() - 1.0f, 0L)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
