// Ranking samples that are not 1- or 2-byte integers: the exact radix sort (SortSamplesByHeight)
// against the counting sort of the same 256^3 two-byte volume, and against the plain comparison
// sort it replaces. The file is read once, outside the timing.
//   build/release/bench/TypedSort_bench   (report: radix / counting and radix / std::sort)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchVolumes.h"
#include "HeightOrder.h"

namespace {

constexpr long kSide = 256;
constexpr long kSamples = kSide * kSide * kSide;

const std::vector<unsigned char>& Raw() {
    static std::vector<unsigned char> bytes = [] {
        std::vector<unsigned char> b(2 * kSamples);
        FILE* f = std::fopen(SmoothVolume16(kSide).c_str(), "rb");
        if (f == nullptr || std::fread(b.data(), 1, b.size(), f) != b.size()) b.clear();
        if (f != nullptr) std::fclose(f);
        return b;
    }();
    return bytes;
}

// The same samples as floats, scaled so that they are no longer small integers.
std::vector<float> Floats() {
    const std::vector<unsigned char>& raw = Raw();
    std::vector<float> s(kSamples);
    for (long i = 0; i < kSamples; i++)
        s[i] = 0.01f * (float)((unsigned)raw[2 * i] | ((unsigned)raw[2 * i + 1] << 8)) - 200.0f;
    return s;
}

void BM_CountingSort16(benchmark::State& state) {
    std::vector<float> samples(kSamples);
    std::vector<uint32_t> sorted(kSamples);
    for (auto _ : state) {
        double sum = CountingSortSamples(Raw().data(), 2, kSamples, samples.data(), sorted.data());
        benchmark::DoNotOptimize(sum);
    }
}

void BM_RadixSortFloat(benchmark::State& state) {
    std::vector<float> samples = Floats();
    std::vector<uint32_t> sorted(kSamples);
    for (auto _ : state) {
        SortSamplesByHeight(samples.data(), kSamples, sorted.data());
        benchmark::DoNotOptimize(sorted.data());
    }
}

void BM_ComparisonSortFloat(benchmark::State& state) {
    std::vector<float> samples = Floats();
    std::vector<float*> sorted(kSamples);
    for (auto _ : state) {
        for (long i = 0; i < kSamples; i++) sorted[i] = &samples[i];
        std::sort(sorted.begin(), sorted.end(),
                  [](const float* a, const float* b) { return compareHeight(a, b) < 0; });
        benchmark::DoNotOptimize(sorted.data());
    }
}

}  // namespace

BENCHMARK(BM_CountingSort16)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RadixSortFloat)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ComparisonSortFloat)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
