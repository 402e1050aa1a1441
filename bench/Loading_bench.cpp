// Reading and sorting a 256^3 two-byte volume: the linear counting sort against a comparison sort
// of the same samples in the same height order.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchVolumes.h"
#include "HeightField.h"

namespace {

constexpr long kSide = 256;
// 256^3 = 16,777,216 samples, so a sample index fits in 32 bits and the two-byte volume takes
// 33,554,432 bytes.
constexpr long kSamples = kSide * kSide * kSide;

std::vector<unsigned char> ReadAll(const std::string& path) {
    std::vector<unsigned char> bytes(2 * kSamples);
    FILE* f = std::fopen(path.c_str(), "rb");
    size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    if (got != bytes.size()) bytes.clear();
    return bytes;
}

void BM_ReadAndCountingSort(benchmark::State& state) {
    const std::string path = SmoothVolume16(kSide);
    std::vector<float> samples(kSamples);
    std::vector<uint32_t> sorted(kSamples);
    for (auto _ : state) {
        // The file read and its buffer allocation fall inside the timed loop in both benchmarks,
        // so their ratio compares read plus sort, not the sorts alone.
        std::vector<unsigned char> raw = ReadAll(path);
        double sum = CountingSortSamples(raw.data(), 2, kSamples, samples.data(), sorted.data());
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}

void BM_ReadAndStdSort(benchmark::State& state) {
    const std::string path = SmoothVolume16(kSide);
    std::vector<float> samples(kSamples);
    std::vector<float*> sorted(kSamples);
    for (auto _ : state) {
        std::vector<unsigned char> raw = ReadAll(path);
        for (long i = 0; i < kSamples; i++) {
            // Low byte first: bytes 0x34, 0x12 give 0x1234 = 4660. A float holds every 16-bit
            // value exactly, so the conversion creates no new ties.
            samples[i] = (float)((unsigned)raw[2 * i] | ((unsigned)raw[2 * i + 1] << 8));
            // Refilled on each pass, because the previous sort left the pointers in height order.
            sorted[i] = &samples[i];
        }
        // All pointers lead into one array, so breaking ties by address orders equal heights by
        // sample index and leaves a single possible result.
        std::sort(sorted.begin(), sorted.end(),
                  [](const float* a, const float* b) { return *a < *b || (*a == *b && a < b); });
        benchmark::DoNotOptimize(sorted.data());
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}

}  // namespace

BENCHMARK(BM_ReadAndCountingSort)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadAndStdSort)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
