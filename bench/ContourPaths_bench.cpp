// Contours end to end through two of the paths a user waits on, at the isovalues compare.sh
// hands to VTK's flying edges (the third path, Python's contours(), is bench/contour_paths.py):
// - cache: the window's geometry cache brought up to a new drawn set, every contour traced into
//   the cache's indexed meshes (what an isovalue change costs before the GL driver draws);
// - mesh: what quorlex-batch mesh does after construction, the drawn contours traced and written
//   as one binary PLY file to /dev/shm (tmpfs, so that the disk is not timed), zero-area
//   triangles dropped first as the tool does by default.
// Whole level sets of the full tree at the samples' 25th, 50th and 75th percentiles, and single
// contours crossing about 1% and 0.1% of the cells; each on one thread and on every core the
// process may use. Counters: triangles, the traced meshes' bytes per triangle, the cells' share.
//
// Volumes: QUORLEX_BENCH_VOLUMES (BenchVolumes names, default "smooth128").
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BenchVolumes.h"
#include "Colours.h"
#include "ContourGeometryCache.h"
#include "HeightField.h"
#include "MeshWriter.h"
#include "Parts.h"

namespace {

struct Target {
    std::string kind;  // "p25", "p50", "p75" (whole level sets), "1pct", "0.1pct" (one contour)
    float isovalue;
    long arc;      // -1: every arc the isovalue activates
    double cells;  // share of all cells the contours cross
};

// Samples are integers: isovalues halfway between two of them cross no sample exactly.
float Between(double v) { return (float)(std::floor(v) + 0.5); }

double AllCells(const HeightField& field) {
    return (double)(field.xDim - 1) * (field.yDim - 1) * (field.zDim - 1);
}

// Distinct cells holding the meshes' triangles (a triangle lies in its cell: the floor of its
// centroid); a cell that holds pieces of several contours counts once.
long CellsOf(const HeightField& field, const std::vector<SurfaceMesh>& meshes, std::vector<long>& scratch) {
    scratch.clear();
    for (const SurfaceMesh& mesh : meshes)
        for (long t = 0; t < mesh.TriangleCount(); ++t) {
            long c[3];
            for (int k = 0; k < 3; ++k) {
                double sum = 0;
                for (int v = 0; v < 3; ++v) sum += mesh.positions[3 * (size_t)mesh.triangles[3 * t + v] + k];
                c[k] = (long)std::floor(sum / 3.0);
            }
            scratch.push_back((c[0] * field.yDim + c[1]) * field.zDim + c[2]);
        }
    std::sort(scratch.begin(), scratch.end());
    return (long)(std::unique(scratch.begin(), scratch.end()) - scratch.begin());
}

// The three percentiles as whole level sets, then among the contours of 31 isovalues spread over
// the range the ones whose share of the cells comes closest to 1% and to 0.1%.
std::vector<Target> ChooseTargets(HeightField& field) {
    std::vector<float> samples(field.height.block, field.height.block + field.height.NElements());
    std::vector<Target> targets;
    std::vector<long> scratch;
    for (int p : {25, 50, 75}) {
        const size_t k = samples.size() * (size_t)p / 100;
        std::nth_element(samples.begin(), samples.begin() + (long)k, samples.end());
        const float iso = Between(samples[k]);
        field.SetIsosurface(iso);
        const std::vector<HeightField::ContourRequest> drawn = field.DrawnContours();
        std::vector<SurfaceMesh> meshes(drawn.size());
        field.TraceContours(drawn, meshes.data());
        targets.push_back(
            {"p" + std::to_string(p), iso, -1, CellsOf(field, meshes, scratch) / AllCells(field)});
    }
    Target one{"1pct", 0, -1, 1e9}, tenth{"0.1pct", 0, -1, 1e9};
    for (int step = 1; step < 32; ++step) {
        const float iso = Between(field.minHeight + (field.maxHeight - field.minHeight) * step / 32.0);
        field.SetIsosurface(iso);
        const std::vector<HeightField::ContourRequest> drawn = field.DrawnContours();
        std::vector<SurfaceMesh> meshes(drawn.size());
        field.TraceContours(drawn, meshes.data());
        for (SurfaceMesh& m : meshes) {
            if (m.TriangleCount() < 8) continue;
            std::vector<SurfaceMesh> alone(1);
            alone[0] = std::move(m);
            const double share = CellsOf(field, alone, scratch) / AllCells(field);
            m = std::move(alone[0]);
            if (std::fabs(std::log(share / 0.01)) < std::fabs(std::log(one.cells / 0.01)))
                one = {"1pct", iso, m.arc, share};
            if (std::fabs(std::log(share / 0.001)) < std::fabs(std::log(tenth.cells / 0.001)))
                tenth = {"0.1pct", iso, m.arc, share};
        }
    }
    if (one.arc >= 0) targets.push_back(one);
    if (tenth.arc >= 0) targets.push_back(tenth);
    return targets;
}

// The drawn set of the target: every arc the isovalue activates, or the one arc alone.
void Activate(HeightField& field, const Target& target) {
    field.SetIsosurface(target.isovalue);
    if (target.arc < 0) return;
    field.ClearActive();
    field.AddToActive(target.arc, target.isovalue);
}

void Count(benchmark::State& state, const HeightField& field, const Target& target, long triangles,
           size_t bytes, int threads) {
    state.counters["isovalue"] = target.isovalue;
    state.counters["triangles"] = (double)triangles;
    state.counters["bytes_per_triangle"] = triangles > 0 ? (double)bytes / (double)triangles : 0.0;
    state.counters["cells_fraction"] = target.cells;
    state.counters["arcs"] = target.arc < 0 ? (double)field.nActiveArcs : 1.0;
    state.counters["threads"] = threads;
}

void BM_Cache(benchmark::State& state, HeightField* field, const Target& target, int threads) {
    field->options.traceThreads = threads;
    Activate(*field, target);
    ContourGeometryCache cache;
    // One pass untimed: the trace's tables and the allocator's pages are then those of a window
    // that has drawn before.
    cache.Update(*field);
    for (auto _ : state) {
        cache.Clear();  // an isovalue change drops the old contours: their freeing is timed too
        cache.Update(*field);
    }
    Count(state, *field, target, cache.TriangleCount(), cache.Bytes(), threads);
    field->options.traceThreads = 0;
}

void BM_Mesh(benchmark::State& state, HeightField* field, const Target& target, int threads) {
    field->options.traceThreads = threads;
    Activate(*field, target);
    const std::string path = "/dev/shm/quorlex-ContourPaths_bench-" + std::to_string(getpid()) + ".ply";
    const float scale[3] = {1.0f, 1.0f, 1.0f};
    long triangles = 0;
    size_t bytes = 0;
    std::string error;
    // As quorlex-batch mesh: trace the drawn contours, give each its colour, drop its zero-area
    // triangles (the tool's default; --raw skips it), write the file.
    auto pass = [&]() -> bool {
        const std::vector<HeightField::ContourRequest> drawn = field->DrawnContours();
        std::vector<SurfaceMesh> meshes(drawn.size());
        field->TraceContours(drawn, meshes.data());
        std::vector<ContourMesh> contours;
        contours.reserve(meshes.size());
        triangles = 0;
        bytes = 0;
        for (SurfaceMesh& m : meshes) {
            if (m.arc < 0) continue;
            triangles += m.TriangleCount();
            bytes += m.Bytes();
            ContourMesh c;
            c.arc = m.arc;
            const short colour = field->superarcs[m.arc].colour;
            c.colour = colour >= 0 && colour < kPaletteSize ? colour : (int)(contours.size() % kPaletteSize);
            c.mesh = std::move(m);
            CleanMesh(c.mesh);
            contours.push_back(std::move(c));
        }
        return WriteMesh(path, MeshFormat::kPly, contours.data(), contours.size(), "bench", scale, error);
    };
    // One pass untimed, as for the cache, then the timed ones.
    if (!pass()) state.SkipWithError(error.c_str());
    for (auto _ : state)
        if (!pass()) {
            state.SkipWithError(error.c_str());
            break;
        }
    std::remove(path.c_str());
    Count(state, *field, target, triangles, bytes, threads);
    field->options.traceThreads = 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::unique_ptr<HeightField>> fields;
    const int cores = CoresAvailable();
    for (const BenchVolume& volume : ListedBenchVolumes("smooth128")) {
        fields.push_back(ConstructBenchVolume(volume));
        if (fields.back() == nullptr) return 1;
        HeightField* field = fields.back().get();
        // One core: the all-core cases would repeat the one-thread ones under the same name.
        const std::vector<int> threadCounts = cores > 1 ? std::vector<int>{1, cores} : std::vector<int>{1};
        for (const Target& t : ChooseTargets(*field))
            for (int threads : threadCounts) {
                const std::string suffix = t.kind + "/" + volume.name + "/threads:" + std::to_string(threads);
                benchmark::RegisterBenchmark(("Cache/" + suffix).c_str(), BM_Cache, field, t, threads)
                    ->Unit(benchmark::kMillisecond);
                benchmark::RegisterBenchmark(("Mesh/" + suffix).c_str(), BM_Mesh, field, t, threads)
                    ->Unit(benchmark::kMillisecond);
            }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
