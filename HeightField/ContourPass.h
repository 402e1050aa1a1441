// Two ways of making contours that use every core: one large contour whose flood is shared by
// several threads, and a pass over the whole grid that makes every contour of a level set at once
// and hands each traced arc the piece of the level set its seed lies on
// (HeightField_Contour_Pass.cpp). Both send every piece with exactly the triangles, vertices,
// normals and edge ids the tracer sends for it; only the order differs: pieces come in grid order
// (by the offset of their cell, then by piece number), whatever the number of threads.
#pragma once

#include <vector>

#include "HeightField.h"
#include "SurfaceMesh.h"
#include "TriangleSink.h"

// Where the contours go: one sink per contour (called piece by piece, between the caller's
// BeginTriangles and EndTriangles), or, when meshes is set, one indexed mesh per contour, emptied
// first and welded by grid edge in the order the pieces come (each vertex placed as its first
// use places it), as a weld of the sink's stream would have it. The mesh's arc is the caller's.
struct ContourOutputs {
    TriangleSink* const* sinks = nullptr;
    SurfaceMesh* meshes = nullptr;
};

// Traces the contour that starts at `start` (LocateContour's result) into out's first sink or
// mesh, the flood shared by up to `threads` threads: it starts on the caller's thread and others
// join once its front holds `startHelpersAt` entries (tests set it low to share small floods).
// Uses bits 8..11 of visitFlags and leaves them zero.
inline constexpr size_t kSharedStartHelpers = 2048;
void TraceContourShared(HeightField& field, float isovalue, const HeightField::ContourStart& start,
                        int threads, const ContourOutputs& out, size_t startHelpersAt = kSharedStartHelpers);

// Every contour of the level set at `isovalue` by one pass over the grid on up to `threads`
// threads; contour i is the connected piece of the level set that holds starts[i] (null: none,
// nothing sent), sent to out's sink or mesh i. Each sink is called from one thread at a time.
// Reads the samples only (visitFlags is not touched): each slab of x slices keeps its crossed
// cells row of cells by row, with their cases, so that the pieces are joined through those lists.
// Meshes are written in flying-edges style: each slab counts, per contour, the vertices it brings
// in (an edge's first use in grid order is the lowest cell around it) and the corners it makes;
// prefix sums of those counts give every slab its place in each mesh, and each vertex and corner
// is written there once. The steps of one pass share threads started once.
void TraceContoursByPass(HeightField& field, float isovalue,
                         const std::vector<const HeightField::ContourStart*>& starts, int threads,
                         const ContourOutputs& out);

// The cost model that chooses between tracing from seeds and the pass, in one thread's
// nanoseconds, measured by bench/ContourPass_bench (docs/performance.md, "The pass in
// flying-edges style"): the pass pays for starting its threads, a scan of every cell and work
// for every crossed cell of the level set, spread over its threads at the efficiency measured;
// tracing pays per crossed cell of the
// contours drawn, and a level set whose largest contour holds most of it gains only what that
// contour's shared flood gains from more threads.
struct ContourPassModel {
    double scanPerCell;      // the pass: every cell's case
    double passPerCrossed;   // the pass: per crossed cell, its pieces joined, made and delivered
    double passEfficiency;   // the pass's speed-up on T threads is 1 + passEfficiency * (T - 1)
    double passPerThread;    // the pass: starting and joining each thread beyond the caller's, once
    double passPerContour;   // the pass: per contour, its counts in every slab and its mesh's blocks
    double tracePerCrossed;  // tracing: per crossed cell of a traced contour
    double traceSpeedUp;     // tracing a level set on several threads: at most this much faster
    long minimumCells;       // below this many cells, tracing always
};
extern const ContourPassModel kContourPassModel;

// 0 (the default): the model chooses; 1: always trace from seeds; 2: the pass for every whole
// level set it can make, whatever the model says (benchmarks and tests).
extern int contourPassChoice;

// The most bytes each slab of the pass gives to the vertex ids of its two x slices at hand, in
// arrays; beyond that (a plane of more than two million samples) they go to a hash table.
// Tests set 0 to take the table.
inline constexpr size_t kContourPassWindowBytes = 48u << 20;
extern size_t contourPassWindowBytes;

// The crossed cells of the level set at `isovalue`, estimated from every 16th slice of cells along
// x (all of them on grids of fewer than 32 slices), through the pass's bits per sample.
long EstimateCrossedCells(const HeightField& field, float isovalue);

// Whether the pass on `threads` threads is cheaper than tracing `tracedShare` (0..1) of the level
// set's crossed cells in `contours` contours, by the model; `crossed` is EstimateCrossedCells'
// figure.
bool FullPassPays(const HeightField& field, long crossed, double tracedShare, int threads, long contours);

// TraceContours' two choices, made after its seed walks (starts[i]: contour i's start, null when
// none; drawn[i]: whether contour i's arc exists). Each returns true when it traced: the first
// every contour, by the pass, when they are the whole level set of the unpruned tree at one
// isovalue and the model says the pass pays (on one thread only into meshes, so that the sinks'
// calls keep the tracer's order there); the second contour `largest` alone, shared by
// `threads` threads, when shareLargestContour is set, there are several threads and the region its
// arc bounds holds at least kSharedRegion samples. Each sends BeginTriangles and EndTriangles to the sinks it
// traces into, or sets the arc of the meshes it fills.
bool TraceLevelSetByPass(HeightField& field, const std::vector<HeightField::ContourRequest>& contours,
                         const std::vector<const HeightField::ContourStart*>& starts,
                         const std::vector<char>& drawn, int threads, const ContourOutputs& out);
inline constexpr long kSharedRegion = 1l << 18;
// Off by default: measured on 2 to 15 cores, the shared flood does about four times the work of
// one thread's trace (its flood, then a sort, then the triangles), so it gained 1.1-1.9x on the
// largest contours of smooth384, the MRI template and noise128 on all 15 cores and lost 2.5-3x on
// smooth256's at every thread count (docs/performance.md, "Contours on every core").
extern bool shareLargestContour;
inline constexpr int kMaxSharedThreads = 32;  // beyond this many the flood's front is too narrow to share
bool TraceLargestShared(HeightField& field, const HeightField::ContourRequest& contour,
                        const HeightField::ContourStart& start, long region, int threads,
                        const ContourOutputs& out);
