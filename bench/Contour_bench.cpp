// Contour following against a full-volume pass over every cell, on the 256^3 smooth benchmark
// volume.
//
// The full pass (here, not in the core: nothing in the program needs it) classifies every cell
// and emits every piece through the same RenderTriangle and sink, so the two differ only in
// which cells they visit. Report ratios of the two, not seconds:
//   build/bench/Contour_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include "BenchVolumes.h"
#include "GridCells.h"
#include "HeightField.h"

namespace {

constexpr long kSize = 256;

// Counts what it is given and keeps nothing, so that neither side pays for storage.
class CountingSink : public TriangleSink {
  public:
    long vertices = 0;
    void SetMaterial(const float*) override {}
    void SetPickColour(unsigned char, unsigned char, unsigned char) override {}
    void BeginTriangles(long) override {}
    void Normal(const float* n) override { benchmark::DoNotOptimize(n[0]); }
    void Vertex(const float* p) override {
        benchmark::DoNotOptimize(p[0]);
        ++vertices;
    }
    void EndTriangles() override {}
};

HeightField* Field() {
    static BenchConstruction built = ConstructBenchVolume(SmoothVolume16(kSize), 2, kSize);
    return built.field.get();
}

// Every cell, every piece: the reference that contour following must beat.
void FullVolumePass(HeightField& field, float h) {
    ForEachCell(field, h, [&field, h](long x, long y, long z, float* values, int c) {
        for (int s = 0; s < nSurfaces[c]; ++s)
            for (int t = 0; t < nTriangles[c][s]; ++t) {
                const int* e = &mcFollowTriangles[c][s][3 * t];
                field.RenderTriangle(h, x, y, z, values, e[0], e[1], e[2]);
            }
    });
}

float Value(HeightField& field, long node) { return *field.supernodes[node].value; }

// The leaf arc with the fewest samples among those of at least 2000 (a real bump, not a ripple),
// and the isovalue halfway up it.
long SmallArc(HeightField& field, float* h) {
    long best = -1;
    for (long i = 0; i < field.nValidArcs; ++i) {
        const long arc = field.validArcs[i];
        const Superarc& a = field.superarcs[arc];
        if (!field.supernodes[a.topID].IsUpperLeaf() || a.nodesOn < 2000) continue;
        if (best == -1 || a.nodesOn < field.superarcs[best].nodesOn) best = arc;
    }
    if (best != -1)
        *h =
            0.5f * (Value(field, field.superarcs[best].topID) + Value(field, field.superarcs[best].bottomID));
    return best;
}

float MidIsovalue(HeightField& field) { return 0.5f * (field.MinHeight() + field.MaxHeight()) + 0.5f; }

void Report(benchmark::State& state, const CountingSink& sink) {
    const double triangles = (double)sink.vertices / 3 / (double)state.iterations();
    state.counters["triangles"] = triangles;
    state.counters["triangles_per_s"] =
        benchmark::Counter(triangles * (double)state.iterations(), benchmark::Counter::kIsRate);
}

void BM_TraceSmallArc(benchmark::State& state) {
    HeightField* field = Field();
    float h = 0;
    const long arc = field ? SmallArc(*field, &h) : -1;
    if (arc == -1) return state.SkipWithError("no volume or no small arc");
    CountingSink sink;
    field->SetTriangleSink(&sink);
    for (auto _ : state) field->FollowHierarchicalPathSeed(arc, h);
    field->SetTriangleSink(nullptr);
    state.counters["arc_samples"] = (double)field->superarcs[arc].nodesOn;
    Report(state, sink);
}

void BM_FullPassSmallArcIsovalue(benchmark::State& state) {
    HeightField* field = Field();
    float h = 0;
    if (!field || SmallArc(*field, &h) == -1) return state.SkipWithError("no volume or no small arc");
    CountingSink sink;
    field->SetTriangleSink(&sink);
    for (auto _ : state) FullVolumePass(*field, h);
    field->SetTriangleSink(nullptr);
    Report(state, sink);
}

void BM_TraceAllActiveMid(benchmark::State& state) {
    HeightField* field = Field();
    if (!field) return state.SkipWithError("no volume");
    field->SetIsosurface(MidIsovalue(*field));
    CountingSink sink;
    field->SetTriangleSink(&sink);
    for (auto _ : state) field->FlexibleContours(false);
    field->SetTriangleSink(nullptr);
    state.counters["contours"] = (double)field->nActiveArcs;
    Report(state, sink);
}

void BM_FullPassMid(benchmark::State& state) {
    HeightField* field = Field();
    if (!field) return state.SkipWithError("no volume");
    CountingSink sink;
    field->SetTriangleSink(&sink);
    for (auto _ : state) FullVolumePass(*field, MidIsovalue(*field));
    field->SetTriangleSink(nullptr);
    Report(state, sink);
}

BENCHMARK(BM_TraceSmallArc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullPassSmallArcIsovalue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TraceAllActiveMid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullPassMid)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
