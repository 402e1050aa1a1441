// Construction against its floor, side by side in one process: a counting sort of the same samples plus a
// plain union-find sweep over 6 neighbours and one over 18 neighbours in height order, the least work any
// sweep-based contour tree must do. Paired/* runs both in each iteration and reports their ratio
// (compare.sh takes its median over repetitions). Single-threaded, except *2Threads/*, whose two
// sweeps run at once (give it two cores).
//
// Volumes: QUORLEX_BENCH_VOLUMES, a comma-separated list of BenchVolumes names
// (default "smooth128,noise128"). Per-phase seconds are reported as counters.
#include <benchmark/benchmark.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "BenchVolumes.h"
#include "HeightField.h"

namespace {

// ---- the floor ----

// Stable counting sort into ascending value order (ties in grid order, as compareHeight).
std::vector<uint32_t> CountingSort(const std::vector<unsigned>& samples, unsigned nValues) {
    std::vector<uint32_t> start(nValues + 1, 0), order(samples.size());
    for (unsigned v : samples) start[v + 1]++;
    for (unsigned v = 0; v < nValues; v++) start[v + 1] += start[v];
    for (size_t i = 0; i < samples.size(); i++) order[start[samples[i]]++] = (uint32_t)i;
    return order;
}

constexpr uint32_t kUnseen = UINT32_MAX;

inline uint32_t Find(uint32_t* parent, uint32_t i) {
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];  // path halving
        i = parent[i];
    }
    return i;
}

const int kOffsets[18][3] = {{-1, 0, 0},  {1, 0, 0},  {0, -1, 0},  {0, 1, 0},  {0, 0, -1},  {0, 0, 1},
                             {-1, -1, 0}, {1, 1, 0},  {1, -1, 0},  {-1, 1, 0}, {0, -1, -1}, {0, 1, 1},
                             {0, 1, -1},  {0, -1, 1}, {-1, 0, -1}, {1, 0, 1},  {-1, 0, 1},  {1, 0, -1}};

// Adds the samples in the given order (descending for a join sweep, ascending for a split
// sweep) and unites each with its already added neighbours: union by rank, path halving, the
// root of the new sample's set kept at hand so that only the neighbours need a find. 32-bit
// indices and arithmetic (at most 10^8 samples). Returns the number of unions.
long Sweep(const std::vector<uint32_t>& order, bool descending, int nOffsets, long X, long Y, long Z) {
    const uint32_t n = (uint32_t)order.size(), y32 = (uint32_t)Y, z32 = (uint32_t)Z;
    std::vector<uint32_t> parentStore(n, kUnseen);
    std::vector<uint8_t> rankStore(n, 0);
    uint32_t* parent = parentStore.data();
    uint8_t* rank = rankStore.data();
    int32_t delta[18];
    for (int o = 0; o < nOffsets; o++)
        delta[o] = (int32_t)((kOffsets[o][0] * Y + kOffsets[o][1]) * Z + kOffsets[o][2]);
    long unions = 0;
    for (uint32_t k = 0; k < n; k++) {
        const uint32_t i = order[descending ? n - 1 - k : k];
        parent[i] = i;
        uint32_t ri = i;
        const uint32_t yz = i / z32;
        const int32_t z = (int32_t)(i - yz * z32), y = (int32_t)(yz % y32), x = (int32_t)(yz / y32);
        for (int o = 0; o < nOffsets; o++) {
            const int32_t nx = x + kOffsets[o][0], ny = y + kOffsets[o][1], nz = z + kOffsets[o][2];
            if ((uint32_t)nx >= (uint32_t)X || (uint32_t)ny >= y32 || (uint32_t)nz >= z32) continue;
            const uint32_t j = (uint32_t)((int32_t)i + delta[o]);
            if (parent[j] == kUnseen) continue;
            const uint32_t rj = Find(parent, j);
            if (rj == ri) continue;
            // Union by rank keeps the trees shallow.
            if (rank[rj] < rank[ri]) {
                parent[rj] = ri;
            } else {
                if (rank[rj] == rank[ri]) rank[rj]++;
                parent[ri] = rj;
                ri = rj;
            }
            unions++;
        }
    }
    return unions;
}

double Now() {
    struct timeval t;
    gettimeofday(&t, nullptr);
    return (double)t.tv_sec + 1e-6 * (double)t.tv_usec;
}

// Seconds of each phase of one run of the floor.
struct FloorRun {
    double sort = 0, join = 0, split = 0;
    double Total() const { return sort + join + split; }
};

FloorRun RunFloor(const std::vector<unsigned>& samples, const BenchVolume& volume) {
    FloorRun run;
    double t0 = Now();
    std::vector<uint32_t> order = CountingSort(samples, volume.sampleSize == 1 ? 256 : 65536);
    double t1 = Now();
    benchmark::DoNotOptimize(Sweep(order, true, 6, volume.x, volume.y, volume.z));
    double t2 = Now();
    benchmark::DoNotOptimize(Sweep(order, false, 18, volume.x, volume.y, volume.z));
    double t3 = Now();
    run.sort = t1 - t0, run.join = t2 - t1, run.split = t3 - t2;
    return run;
}

void BM_Floor(benchmark::State& state, const BenchVolume& volume) {
    std::vector<unsigned> samples = ReadBenchSamples(volume);
    if (samples.empty()) {
        state.SkipWithError("cannot read the volume");
        return;
    }
    double sortS = 0, joinS = 0, splitS = 0;
    for (auto _ : state) {
        const FloorRun run = RunFloor(samples, volume);
        sortS += run.sort, joinS += run.join, splitS += run.split;
    }
    double runs = (double)state.iterations();
    state.counters["sort_s"] = sortS / runs;
    state.counters["join6_s"] = joinS / runs;
    state.counters["split18_s"] = splitS / runs;
    state.counters["samples"] = (double)volume.Samples();
}

// ---- our construction ----

// Adds every "<phase> [has ...] took <s> seconds" line of a construction's report to `phases`,
// keyed "<phase>_s" in lower case.
void AddPhases(const std::string& report, std::map<std::string, double>& phases) {
    std::istringstream lines(report);
    std::string text;
    while (std::getline(lines, text)) {
        size_t took = text.find(" took ");
        if (took == std::string::npos || text.find(" seconds") == std::string::npos) continue;
        std::string key;
        for (char c : text.substr(0, std::min(took, text.find(" has "))))
            key += (c == ' ' ? '_' : (char)std::tolower(c));
        phases[key + "_s"] += std::strtod(text.c_str() + took + 6, nullptr);
    }
}

// threads: Options::constructionThreads (1: one thread; 2: the sweeps at once, the sort and the
// neighbours met in two slices, the path jumps beside the augmentation, the merge's walks beside
// it where paths are long; 0: the program's default for the cores of the process's affinity).
void BM_Construction(benchmark::State& state, const BenchVolume& volume, int threads) {
    Options options;
    options.constructionThreads = threads;
    std::map<std::string, double> phases;
    for (auto _ : state) {
        std::string report;
        std::unique_ptr<HeightField> field = ConstructBenchVolume(volume, &report, options);
        if (field == nullptr) {
            state.SkipWithError("construction failed");
            return;
        }
        state.PauseTiming();
        field.reset();
        AddPhases(report, phases);
        state.ResumeTiming();
    }
    for (auto& [key, seconds] : phases) state.counters[key] = seconds / (double)state.iterations();
    state.counters["samples"] = (double)volume.Samples();
}

// The floor and our construction back to back in each iteration, and their ratio per iteration.
// The load of a shared machine drifts over seconds and moves either figure by a quarter or more;
// the two halves of one pair see nearly the same load, so the median of the pairs' ratios (over
// repetitions of one iteration each) is far steadier than a ratio of two medians taken apart.
// The benchmark's time is our construction's, without reading the file, which the floor does not
// do.
void BM_Paired(benchmark::State& state, const BenchVolume& volume, int threads) {
    std::vector<unsigned> samples = ReadBenchSamples(volume);
    if (samples.empty()) {
        state.SkipWithError("cannot read the volume");
        return;
    }
    Options options;
    options.constructionThreads = threads;
    std::map<std::string, double> phases;
    FloorRun floorSum;
    double ratioSum = 0;
    for (auto _ : state) {
        const FloorRun floor = RunFloor(samples, volume);
        std::string report;
        const double started = Now();
        std::unique_ptr<HeightField> field = ConstructBenchVolume(volume, &report, options);
        const double took = Now() - started;
        if (field == nullptr) {
            state.SkipWithError("construction failed");
            break;
        }
        field.reset();
        std::map<std::string, double> run;
        AddPhases(report, run);
        const double work = took - run["reading_data_s"];
        state.SetIterationTime(work);
        for (auto& [key, seconds] : run) phases[key] += seconds;
        floorSum.sort += floor.sort, floorSum.join += floor.join, floorSum.split += floor.split;
        ratioSum += work / floor.Total();
    }
    const double runs = (double)state.iterations();
    for (auto& [key, seconds] : phases) state.counters[key] = seconds / runs;
    state.counters["floor_sort_s"] = floorSum.sort / runs;
    state.counters["floor_join6_s"] = floorSum.join / runs;
    state.counters["floor_split18_s"] = floorSum.split / runs;
    state.counters["floor_s"] = floorSum.Total() / runs;
    state.counters["ratio"] = ratioSum / runs;
    state.counters["samples"] = (double)volume.Samples();
}

}  // namespace

int main(int argc, char** argv) {
    // --print-volume NAME: generate the volume if needed and print "path sampleSize x y z" (for
    // compare.sh, whose peers read the same file).
    if (argc == 3 && std::string(argv[1]) == "--print-volume") {
        BenchVolume volume;
        if (!FindBenchVolume(argv[2], volume)) return 1;
        std::printf("%s %d %ld %ld %ld\n", volume.path.c_str(), volume.sampleSize, volume.x, volume.y,
                    volume.z);
        return 0;
    }
    for (const BenchVolume& volume : ListedBenchVolumes("smooth128,noise128")) {
        const std::string& name = volume.name;
        benchmark::RegisterBenchmark(("Floor/" + name).c_str(), BM_Floor, volume)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
        benchmark::RegisterBenchmark(("Construction/" + name).c_str(), BM_Construction, volume, 1)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
        benchmark::RegisterBenchmark(("Paired/" + name).c_str(), BM_Paired, volume, 1)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(1);
        // Run on two cores (compare.sh does): the join and split sweeps at once.
        benchmark::RegisterBenchmark(("Construction2Threads/" + name).c_str(), BM_Construction, volume, 2)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
        benchmark::RegisterBenchmark(("Paired2Threads/" + name).c_str(), BM_Paired, volume, 2)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(1);
        // The program's own choice of threads (constructionThreads 0) on the cores it is given:
        // compare.sh runs it on 4, 8 and all cores for the speed-up curve.
        benchmark::RegisterBenchmark(("PairedCores/" + name).c_str(), BM_Paired, volume, 0)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(1);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
