// A redraw of the 3D view after a rotation (contours drawn from the geometry cache) against a
// redraw that traces every contour again (what each frame cost before the cache), on the
// 181 x 217 x 181 MRI template at the middle isovalue with the full tree. Needs an X display
// (Xvfb will do). Report the ratio, not seconds:
//   DISPLAY=:N build/release/bench/Redraw_bench --benchmark_repetitions=3
// It prints "ratio cached/retraced", the triangles drawn and the cache's bytes per triangle, and
// the same ratio for the program's own work without the GL driver. Under a software rasteriser
// (Mesa llvmpipe, as under Xvfb) the cached redraw is bound by the driver's triangle throughput,
// which no caching on the program's side removes.
#include <GL/freeglut.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "BenchVolumes.h"
#include "ContourGeometryCache.h"
#include "GLTriangleSink.h"
#include "HeightField.h"
#include "LitViewFrame.h"
#include "TestVolumes.h"

namespace {

struct Timing {
    double seconds = 0;
    long frames = 0;
    double PerFrame() const { return frames > 0 ? seconds / frames : 0; }
};
Timing cachedTiming, retracedTiming, traceOnlyTiming, checkOnlyTiming;

HeightField* Field() {
    static std::unique_ptr<HeightField> field = [] {
        BenchVolume volume;
        if (!FindBenchVolume("mri", volume)) std::exit(1);
        std::unique_ptr<HeightField> f =
            ConstructHeightField({"Redraw_bench", volume.path, "1", std::to_string(volume.x),
                                  std::to_string(volume.y), std::to_string(volume.z)});
        if (f == nullptr) std::exit(1);
        f->SetIsosurface(f->MinHeight() + 0.5f * (f->MaxHeight() - f->MinHeight()));
        return f;
    }();
    return field.get();
}

template <typename Draw>
void TimeFrames(benchmark::State& state, Timing& timing, Draw draw) {
    HeightField& field = *Field();
    int frame = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        BeginLitViewFrame(field, ++frame);
        draw(field);
        glFinish();
        timing.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++timing.frames;
    }
}

ContourGeometryCache& Cache() {
    static ContourGeometryCache cache;
    return cache;
}

// A rotation: nothing changed, the cache draws what it holds.
void BM_RedrawAfterRotation(benchmark::State& state) {
    ContourGeometryCache& cache = Cache();
    cache.Update(*Field());
    TimeFrames(state, cachedTiming, [&](HeightField& field) {
        cache.Update(field);
        cache.Draw(field, false);
    });
    state.counters["triangles"] = (double)cache.TriangleCount();
    state.counters["cache_bytes_per_triangle"] = (double)cache.Bytes() / (double)cache.TriangleCount();
}

// Every contour traced again and drawn in immediate mode as it is traced.
void BM_RedrawRetracing(benchmark::State& state) {
    GLTriangleSink sink;
    TimeFrames(state, retracedTiming, [&](HeightField& field) {
        field.SetTriangleSink(&sink);
        field.FlexibleContours(false);
        field.SetTriangleSink(nullptr);
    });
}

// A change of isovalue with the cache: trace into the cache, then draw from it.
void BM_RedrawRetracingIntoCache(benchmark::State& state) {
    ContourGeometryCache cache;
    Timing unused;
    TimeFrames(state, unused, [&](HeightField& field) {
        cache.Clear();
        cache.Update(field);
        cache.Draw(field, false);
    });
}

// The program's own share of the two redraws, without the GL driver: the cache's check that
// nothing changed, against a trace into a sink that drops the triangles.
void BM_CacheCheckOnly(benchmark::State& state) {
    ContourGeometryCache& cache = Cache();
    cache.Update(*Field());
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(cache.Update(*Field()));
        checkOnlyTiming.seconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++checkOnlyTiming.frames;
    }
}

void BM_TraceOnly(benchmark::State& state) {
    HeightField& field = *Field();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        field.SetTriangleSink(nullptr);  // the core's discarding sink
        field.FlexibleContours(false);
        traceOnlyTiming.seconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++traceOnlyTiming.frames;
    }
}

BENCHMARK(BM_RedrawAfterRotation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RedrawRetracing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RedrawRetracingIntoCache)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheCheckOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TraceOnly)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    OpenViewWindow(&argc, argv, "Redraw_bench");
    benchmark::RunSpecifiedBenchmarks();
    if (cachedTiming.frames > 0 && retracedTiming.frames > 0) {
        const ContourGeometryCache& cache = Cache();
        std::printf(
            "ratio cached/retraced redraw: %.4f (target <= 0.1); %ld triangles, cache %.1f bytes per "
            "triangle\n",
            cachedTiming.PerFrame() / retracedTiming.PerFrame(), cache.TriangleCount(),
            (double)cache.Bytes() / (double)cache.TriangleCount());
    }
    if (checkOnlyTiming.frames > 0 && traceOnlyTiming.frames > 0)
        std::printf("ratio of the program's own work (cache check / trace, GL driver excluded): %.5f\n",
                    checkOnlyTiming.PerFrame() / traceOnlyTiming.PerFrame());
    benchmark::Shutdown();
    return 0;
}
