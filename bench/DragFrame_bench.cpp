// A frame of the 3D view while it is dragged, drawn reduced (every k-th triangle, as the window
// draws a scene of more than ContourGeometryCache::kDragReduceAbove triangles during a rotation,
// pan or zoom drag), against the full frame drawn on release. Default volume the 99.9M-sample
// smooth464 (QUORLEX_BENCH_VOLUMES names others), isovalue fraction QUORLEX_DRAG_ISOVALUE (0.5
// when unset), the tree at its full size. Needs an X display (Xvfb will do); the two frames are
// timed in interleaved rounds:
//   DISPLAY=:N build/release/bench/DragFrame_bench --benchmark_repetitions=5
//       --benchmark_enable_random_interleaving=true   (one command line)
// It prints the milliseconds per frame of both, their ratio and the triangles drawn.
#include <GL/freeglut.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "BenchVolumes.h"
#include "ContourGeometryCache.h"
#include "HeightField.h"
#include "LitViewFrame.h"

namespace {

struct Timing {
    double seconds = 0;
    long frames = 0;
    double PerFrame() const { return frames > 0 ? seconds / frames : 0; }
};
Timing fullTiming, dragTiming;

struct Scene {
    std::unique_ptr<HeightField> field;
    ContourGeometryCache cache;
};

Scene& TheScene() {
    static Scene* scene = [] {
        std::vector<BenchVolume> volumes = ListedBenchVolumes("smooth464");
        if (volumes.empty()) std::exit(1);
        auto* s = new Scene;
        s->field = ConstructBenchVolume(volumes[0]);
        if (s->field == nullptr) std::exit(1);
        HeightField& f = *s->field;
        const char* fraction = std::getenv("QUORLEX_DRAG_ISOVALUE");
        const float at = fraction != nullptr ? (float)std::atof(fraction) : 0.5f;
        f.SetIsosurface(f.MinHeight() + at * (f.MaxHeight() - f.MinHeight()));
        s->cache.Update(f);
        std::printf("%s: %ld samples, %ld contours, %ld triangles at isovalue fraction %.3f\n",
                    volumes[0].name.c_str(), volumes[0].Samples(), (long)s->cache.Contours().size(),
                    s->cache.TriangleCount(), at);
        return s;
    }();
    return *scene;
}

// stride 1: the full frame; otherwise the drag frame with the window's own stride.
void TimeFrames(benchmark::State& state, Timing& timing, bool reduced) {
    Scene& scene = TheScene();
    const ContourGeometryCache& cache = scene.cache;
    const long stride = reduced ? cache.StrideFor(ContourGeometryCache::kDragTriangleBudget) : 1;
    int frame = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        BeginLitViewFrame(*scene.field, ++frame);
        cache.DrawReduced(*scene.field, stride);
        glFinish();
        timing.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++timing.frames;
    }
    state.counters["stride"] = (double)stride;
    state.counters["triangles"] = std::floor((double)cache.TriangleCount() / (double)stride);
}

void BM_FullFrame(benchmark::State& state) { TimeFrames(state, fullTiming, false); }
void BM_DragFrame(benchmark::State& state) { TimeFrames(state, dragTiming, true); }

BENCHMARK(BM_FullFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DragFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    OpenViewWindow(&argc, argv, "DragFrame_bench");
    benchmark::RunSpecifiedBenchmarks();
    if (fullTiming.frames > 0 && dragTiming.frames > 0)
        std::printf("drag frame %.1f ms, full frame %.1f ms, ratio drag/full %.4f (drag target < 200 ms)\n",
                    1e3 * dragTiming.PerFrame(), 1e3 * fullTiming.PerFrame(),
                    dragTiming.PerFrame() / fullTiming.PerFrame());
    benchmark::Shutdown();
    return 0;
}
