// HeightField: the one object holding the volume, its contour tree and every piece of
// simplification, selection and drawing state. Its state comes in parts, each a struct of its own
// that it derives from, so that every member keeps its name on the field: FieldVolume (the
// samples, their order and what the loader read), ConstructionScratch (what only construction
// uses, freed once the tree is built), TreeRecords (the tree's records and its arc and node sets),
// SimplificationState (the pruning records and where stepping stands) and SelectionState (the
// selection and the last deletion). Code that needs one part only takes that part. The
// operations, which mostly span several parts, stay on the field, split into source units by
// concern (construction, loading, tree records, sweeps, collapse, pruning, stepping, contour
// following, selection and sets, layout, diagnostics).
//
// Every line the core reports goes to the field's log sink (logSink, standard output unless the
// constructor was given another; a member of TreeRecords, whose sets write to it too). During construction
// every failure throws a ConstructionError carrying its one line. After construction nothing throws: misuse
// of a set writes "Error: attempt to ...", a broken invariant "Major error ..." or "Major problem ...", and
// the operation returns or goes on.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

#include "Array3D.h"
#include "ConstructionError.h"
#include "ConstructionScratch.h"
#include "ContourTreeRecords.h"
#include "FieldVolume.h"
#include "HeightOrder.h"
#include "Log.h"
#include "SampleTypes.h"
#include "SelectionState.h"
#include "SimplificationState.h"
#include "SurfaceMesh.h"
#include "TreeRecords.h"
#include "TriangleSink.h"
#include "Volume.h"

struct PathCut;  // one cut of the merge, as its walk along the path needs it

// A broken rule of the tree or its sets, as HeightField::Validate finds it.
class TreeInvariantError : public std::logic_error {
  public:
    explicit TreeInvariantError(const std::string& rule) : std::logic_error(rule) {}
};

// How a construction runs and how the tree traces, chosen per tree (tests, tools and benchmarks
// set them; the program takes the defaults). The tree is the same for every thread count.
struct Options {
    // When false the constructor leaves the tree exactly as the merge made it (zero-height arcs
    // and regular nodes included), with fullTreeSize = nValidArcs.
    bool collapseEpsilonEdgesOnConstruction = true;
    // Threads the construction may use. 0 (the default): from a million samples on, as many as
    // the cores this process may run on (its affinity), the sweeps two of them; below that, one.
    // 1: one. n >= 2: the sweeps on two threads, the sort and the pass noting the neighbours met
    // on n slices, the path jumps on up to two threads beside the augmentation and, where paths
    // are long, the merge's walks on a thread of their own, whatever the volume. The tree, every
    // count and every byte of the sorted order are the same for every value.
    int constructionThreads = 0;
    // Whether a pass before the sweeps notes, per sample, which neighbours each sweep meets
    // before it (4 bytes per sample while they run, where memory allows). The tree is the same
    // either way; off only to compare.
    bool sweepsNoteNeighbours = true;
    // Blocks along x, y and z that the sweeps cut the grid into, each swept on a thread of its
    // own and glued by a sweep of the blocks' boundary samples and local nodes
    // (HeightField_BlockSweeps.cpp). {0, 0, 0} (the default): about twice as many blocks as
    // threads, cut for the fewest samples on their faces, wherever the sweeps have four threads
    // or more, the grid 16 slices or more, memory 8 bytes per sample to spare, fewer than
    // kMostExtremaForBlocks of the samples are extrema, and, with constructionThreads 0, the
    // volume has kSamplesWorthBlocks samples or more (elsewhere the single sweeps are faster);
    // {1, 1, 1}: the single sweeps; any other value that many blocks (each at most the extent),
    // whatever the volume. The trees are the single sweeps', entry for entry.
    int sweepBlocks[3] = {0, 0, 0};
    // Threads for TraceContours: 0 (the default), the cores this process may run on; 1, the
    // caller's only. May be changed on a built tree.
    int traceThreads = 0;
    // Keep the merge's arc of every sample in HeightField::recordedSampleArcs (4 bytes per
    // sample), for SegmentationLabels. A buffer in SampleBufferOptions::sampleArcs takes precedence.
    bool recordSampleArcs = false;
};

// Options of the HeightField's sample-buffer constructor.
struct SampleBufferOptions : Options {
    // Asked after each construction phase with the phase's name ("loading", "join tree",
    // "split tree", "augmentation", "merge"); returning true ends construction with
    // "Construction interrupted." as its ConstructionError. Called on the constructing thread.
    bool (*interrupted)(void* context, const char* phase) = nullptr;
    void* context = nullptr;
    // When not null: x * y * z entries that the merge fills, per sample offset, with the arc
    // of the unsimplified tree the sample lies on; entries of node samples are left alone.
    int* sampleArcs = nullptr;
    // Where the field writes its lines (null: StandardOutput()). Not owned; must outlive the field.
    LogSink* log = nullptr;
};

class HeightField : public FieldVolume,
                    public ConstructionScratch,
                    public TreeRecords,
                    public SimplificationState,
                    public SelectionState {
  public:
    // logSink, every line the field reports: TreeRecords.h.
    Options options;  // as constructed

    Array3D<unsigned long> visitFlags;  // per-cell marks of the contour tracer (zero outside a trace)

    // ConstructionScratch's path jumps, where paths are long enough to pay (kPathJumpSteps samples
    // or more per node) and memory allows (the rest of the scratch state: ConstructionScratch.h).
    void AllocatePathJumps();

    // ---- counters for PrintParameters ----
    long recursionDepth = 0, maxRecursionDepth = 0, nCellsVisited = 0, nTrianglesGenerated = 0,
         nCellsIntersected = 0, nSimplicesToDraw = 0;

    // ================= construction (HeightField_Construction.cpp, loading in HeightField_Loading.cpp)
    // The volume file and the loader's own arguments, as on the program's command line (sample
    // size and x y z for RAW, ...). log: as SampleBufferOptions::log.
    HeightField(const std::string& path, const std::vector<std::string>& loaderArguments,
                const Options& options = {}, LogSink* log = nullptr);
    // The program's entry: argv[1] the volume file, then the loader's own arguments.
    HeightField(int argc, char** argv, LogSink* log = nullptr, const Options& options = {});
    // From a volume in memory (copied): the construction of the sample-buffer constructor, with
    // the volume's spacing and format name.
    explicit HeightField(const Volume& volume, const Options& options = {}, LogSink* log = nullptr);
    ~HeightField();
    HeightField(const HeightField&) = delete;
    HeightField& operator=(const HeightField&) = delete;

    void LoadFromASCII(char* path);
    void LoadFromRaw(FILE* file);
    // Typed formats (HeightField_Loading_NIfTI.cpp, _MetaImage.cpp, _NRRD.cpp): each reads its header,
    // sets the shape and spacing, reads the samples and hands them to LoadTypedSamples.
    void LoadNIfTI(const char* path);
    void LoadMetaImage(const char* path);
    void LoadNRRD(const char* path);
    // DICOM (HeightField_Loading_DICOM.cpp): a directory of one series' slices or one file;
    // `series` (null: the only one) picks a series of a directory that holds several.
    void LoadDICOM(const char* path, const char* series);
    // VTK image data (HeightField_Loading_VTI.cpp): through the VTK reader module where the build
    // has one (VtiReader.h); refused with a line otherwise.
    void LoadVTI(const char* path);
    // The shape a reader module found, checked as every loader checks its own (extents, grid size,
    // memory); its refusal crosses the module as text, since no exception may pass through it.
    struct ModuleShapeCheck {
        HeightField* field;
        std::string refusal;
        static bool Check(void* context, long x, long y, long z);
    };
    // Converts nVertices = xDim * yDim * zDim samples of the type (in the given byte order, then
    // slope * value + inter unless slope is 1 and inter 0) into the height grid, refuses NaN,
    // infinities and 32-bit integers beyond 2^24, and sorts them into heightSort: counting sort for
    // unscaled integers of at most 16 bits, SortSamplesByHeight otherwise. Path is for messages.
    void LoadTypedSamples(const char* path, const unsigned char* raw, SampleType type, bool bigEndian,
                          double slope, double inter);

    // ---- exact ranking of values a float cannot tell apart (FieldVolume.h) ----
    std::vector<double> nodeExact;  // per node its exact value, once the grid holds floats again
    // A node's value, exact whatever the sample type.
    double NodeValue(long node) const {
        if (!nodeExact.empty()) return nodeExact[(size_t)node];
        return gridHoldsRanks ? exactValues[KeyRank(*supernodes[node].value)]
                              : (double)*supernodes[node].value;
    }
    void RankExactly(const unsigned char* raw, SampleType type, bool bigEndian, double slope, double inter);
    void RestoreExactSamples();  // the grid back to the samples (rounded to float), node values kept
    // Checks the shape (each extent 1..2048, at most MaxGridSamples(): the grid's own message),
    // that the source can hold x*y*z samples of `bytes` each and that memory suffices, then reads
    // them into `out`. Throws "<what> <headerPath>: <reason>" on any failure; nothing of
    // the declared size is allocated before the file is known to be large enough (for compressed
    // data: large enough for the best ratio deflate reaches).
    void ReadSampleBytes(const char* what, const char* headerPath, const SampleSource& source, long x, long y,
                         long z, int bytes, std::vector<unsigned char>& out);

    // ================= construction from a sample buffer (HeightField_FromSamples.cpp) ==========
    // The same construction as from the command line (every stage after loading is shared), from
    // x * y * z samples of the type in memory, little-endian unless bigEndian, z fastest and x
    // slowest. uint8 and uint16 take the counting sort of the raw loader, every
    // other type the typed conversion and checks of LoadTypedSamples. The buffer is copied, not
    // adopted. spacing: x, y, z sample distances (null: 1, 1, 1), kept in `spacing`.
    HeightField(const void* samples, SampleType type, bool bigEndian, long x, long y, long z,
                const float* spacing, const SampleBufferOptions& options = {});
    // A shape a sample buffer may have: every extent at least 1, at most MaxGridSamples()
    // samples. Otherwise writes the refusal line to `log` and returns false; allocates nothing.
    static bool AcceptsSampleShape(long x, long y, long z, LogSink& log = StandardOutput());
    // The refusal line AcceptsSampleShape would write, without its line end; "" when accepted.
    static std::string SampleShapeRefusal(long x, long y, long z);
    bool (*constructionInterrupted)(void* context, const char* phase) = nullptr;  // see SampleBufferOptions
    void* interruptContext = nullptr;
    int* mergeSampleArcs = nullptr;  // see SampleBufferOptions::sampleArcs; construction only

    // ================= construction from the merge's cuts (HeightField_FromCuts.cpp) ==========
    // The tree whose nodes, cuts and per-arc samples are given (TreeMerge.h), numbered and
    // measured as the construction's merge does, then epsilon-collapsed (per the options) and
    // made ready for simplification. The grid holds the nodes' samples alone; nothing that reads
    // other samples (contours, segmentation) applies to such a field.
    explicit HeightField(const struct TreeFromCuts& tree, const Options& options = {},
                         LogSink* log = nullptr);
    // The measures of arc `created` just cut off at its leaf (the top for an upper leaf), whose
    // value is leafValue, from its own samples and the arcs already cut at the leaf.
    void MeasureGivenArc(long created, bool upper, double leafValue, int32_t samplesOn, double sumOn);

    // ================= tree records (HeightField_TreeRecords.cpp) ==========
    // Nodes are created on first use; only while supernodeIndex exists (during the merge).
    long GetSupernode(float* sample);
    // Creates the next arc, links it into both end nodes' lists and makes it valid; returns it.
    long AddSuperarc(long topNode, long bottomNode, float* highFrom, float* highTo, float* lowFrom,
                     float* lowTo);
    // By samples: the top's node is made (and numbered) before the bottom's.
    long AddSuperarc(float* topSample, float* bottomSample, float* highFrom, float* highTo, float* lowFrom,
                     float* lowTo);
    void SetInitialColours();

    // ================= join and split sweeps, augmentation, merge (HeightField_Sweeps.cpp) ==
    void QueueNeighbour(long x, long y, long z);
    void QueueJoinNeighbours(long x, long y, long z);   // the 6 face neighbours
    void QueueSplitNeighbours(long x, long y, long z);  // faces, then the 12 edge neighbours
    float* FindDescendingNeighbour(float* sample);      // first lower 18-neighbour, or null
    // `met`, when given, holds the neighbours each sweep meets before each sample (4 bytes per
    // sample); `passStarted`, when it was noted just before, the time the join report starts at.
    void CreateJoinTree(const uint32_t* met = nullptr, const struct timeval* passStarted = nullptr);
    void CreateSplitTree(const uint32_t* met = nullptr);
    // Both trees: the two sweeps at once on two threads when constructionThreads allows it,
    // otherwise CreateJoinTree then CreateSplitTree. The trees and every count are the same
    // either way.
    void CreateJoinAndSplitTrees();
    // Threads for the work beside the sweeps (the sort's slices, the neighbours met, the path
    // jumps' passes, the merge's walker) under options.constructionThreads.
    int PassThreads() const;
    // Whether the sweeps run in blocks with `threads` threads, and the blocks' height orders.
    bool BlockSweepsWanted(int threads) const;
    double SampledExtremumShare() const;  // of the samples, from about one row in a hundred
    static constexpr double kMostExtremaForBlocks = 0.04;
    static constexpr long kSamplesWorthBlocks = 10000000;  // with the program's own threads
    std::unique_ptr<struct SweepBlocks> PrepareSweepBlocks(int threads);
    // The sweep of Sweep() in blocks: the same records, grids and return value.
    Component* BlockSweep(bool join, std::vector<long>* nodes, const struct SweepBlocks& blocks,
                          const uint32_t* met = nullptr);
    // Seconds of each phase of the last block sweeps (blocks 0: swept whole), and their report lines.
    struct SweepBlockTimes {
        int blocks = 0, threads = 0;
        double local = 0, slowestLocal = 0, boundary = 0, labels = 0, slowestLabels = 0, paths = 0;
        long kept = 0;                                      // samples of the boundary sweep
        std::vector<double> localPerBlock, labelsPerBlock;  // seconds of each block, in block order
    } joinBlockTimes, splitBlockTimes;
    void AppendBlockSweepTimes() const;
    void CreateTreesInBlocks(int threads);  // both sweeps in blocks
    void AugmentTrees();
    void CombineTrees();
    // One sweep, records from its own region of the store; the split sweep lists its nodes' offsets in
    // `nodes`, so that the nodes it shares with the join tree can be counted once both are done. Reads only
    // the heights and the order, writes only its own grids. Returns the last component.
    Component* Sweep(bool join, std::vector<long>* nodes, struct timeval* started,
                     const uint32_t* met = nullptr);
    void CountSharedNodes(const std::vector<long>& splitNodes);             // nSuperNodes from both trees
    void CountSweepNode(bool join, std::vector<long>* nodes, long offset);  // a node a sweep made
    // One merge step; returns the arc's other end. With `deferred`, the walk along the arc's path
    // and its measures (WalkCutPath, MeasureCutArc) are the caller's, with what `deferred` holds.
    float* CutLeaf(float* leaf, bool upper, PathCut* deferred = nullptr);
    void WalkCutPath(const PathCut& cut, int32_t& samplesOn, double& sumOn);
    void MeasureCutArc(const PathCut& cut, int32_t samplesOn, double sumOn);
    // The walks and measures of all the cuts, made (deferred) in their order, on `threads` threads;
    // false, with nothing changed, where it cannot be done so (values not whole, memory).
    bool WalkCutsOnThreads(const std::vector<PathCut>& cuts, int threads);
    // The sweeps' components live in one store (ConstructionScratch.h); a record of the
    // augmentation from it.
    Component* NewComponent();

    // ================= collapse of arcs (HeightField_Collapse.cpp) ==========
    void RemoveArc(long arc);           // unlinks and invalidates; the record keeps its ends and counts
    long CollapseVertex(long node);     // merges the two arcs at a regular node; -1 if not regular
    void CollapseToSuperarc(long arc);  // puts a merged arc back in place of its constituents
    void CollapseEpsilonEdges();
    bool RemoveEdgeIfEpsilonHeight(long arc);

    // ================= leaf pruning and priorities (HeightField_Pruning.cpp) =================
    // The arc's priority under collapsePriority (codes in Priority.h), from its stored counts and
    // sums in constant time. lower: the leaf end is the bottom node (the region is the arc and
    // everything below it, nodesTop samples) rather than the top node (nodesBot samples).
    // On volumes of whole-numbered samples (integralSamples) truncated toward zero to a whole
    // number, a value beyond the range of long saturating, as the priorities of such volumes
    // always were; on any other volume kept as it is (double), so that the differences of float
    // data survive (heights of 0.42 and 0.05 on data in [0, 1] are not both 0). Codes 3 and 4 are
    // scaled so that all samples over the whole height range score 10^6; height can reach
    // maxHeight - minHeight, so on small or wide-ranged volumes a priority may exceed nVertices.
    double Priority(long arc, bool lower);
    // The priority pruning would give a leaf arc of the current tree now (the region on its
    // leaf's side); false, priority untouched, for an interior arc, which has none.
    bool LeafPriority(long arc, double& priority);
    // priorityUnit and PriorityUnit(): SimplificationState.h.
    void SetPriorityUnit();  // from the records of the last pruning run
    // A bound's place on the priority slider's 0..1 scale: ln(bound / unit) / ln(nVertices),
    // bounds below one unit at 0.
    float SliderOfBound(double bound) const;

    // Prunes leaves of the current tree in increasing priority, merging the two arcs at every
    // node that becomes regular, until nValidArcs <= targetSize or the next priority exceeds
    // priorityBound. A bound of nVertices or more is the top of the priority scale and never ends
    // the run, so the complete run CollapseLeafPruning(1, nVertices) records every step down to
    // one arc whatever the measure and volume. Appends its report to the timing buffer.
    //
    // The records it leaves, as stepping reads them (indices are tree sizes):
    //   collapseRecord[k], 1 <= k < fullTreeSize: the step from k + 1 arcs to k arcs. Either a
    //     pruned leaf arc, valid at size k + 1 and invalid at size k (relink it to grow, remove
    //     it to shrink), or the merged arc made at a node that became regular, invalid at size
    //     k + 1 and valid at size k (split it into topArc/bottomArc to grow, redo the merge with
    //     CollapseToSuperarc to shrink). A prune followed by a merge writes the pruned leaf at the
    //     size after the prune and the merged arc one size lower. Entry 0 is never written.
    //   collapseBound[k - 1], 1 <= k <= fullTreeSize: the priority of the step that produced the
    //     tree of k arcs; both steps of a prune-and-merge carry the leaf's priority, and the full
    //     tree carries 1 (collapseBound[fullTreeSize - 1]; 0 on volumes that are not
    //     integralSamples, whose priorities may all lie below 1). Both records have one entry more,
    //     at index fullTreeSize, so that the bound looked up at the full size exists: it is 1
    //     too. Not monotone in general: a leaf uncovered later can score below one pruned
    //     before it, so a loop that steps until a bound is passed must also stop at sizes 1 and
    //     fullTreeSize. Codes 1, 3 and 4 can exceed nVertices on small or wide-ranged volumes.
    // After a complete run the records cover every size 1..fullTreeSize; a run cut short by a
    // smaller bound, a target above 1 or a "Major error" covers only the sizes down to where it
    // stopped, and the entries below keep the values of an earlier run (or 0). The run assumes
    // nextSuperarc was rolled back to baseNextSuperarc, so that merged arcs are numbered afresh.
    void CollapseLeafPruning(int targetSize, double priorityBound);

    // ================= stepwise simplification (HeightField_Stepping.cpp) ==========
    // Every stepping target lies in LowestReachableSize() .. fullTreeSize (SimplificationState.h).
    double CollapseBoundAt(long size) const;  // collapseBound[size]; the full tree's past the end
    void SingleCollapse();
    void SingleUnCollapse();
    void UpdateToFixedSize(long size);
    void UpdateFromLogTreeSize();
    double FindLogBound(float x);
    void UpdateFromLogPriorityBound();
    float InitialLogPriorityBound();
    void ResetCollapsePriority(long measure);
    void UpdateLogSliders();  // recomputes logTreeSize and logPriorityBound

    // ================= contour following, vertex placement (HeightField_Contour_Follow.cpp) ====
    // Receives every traced triangle; never null (a discarding sink by default). Not owned.
    TriangleSink* triangleSink = &discardingSink;
    void SetTriangleSink(TriangleSink* sink) { triangleSink = sink != nullptr ? sink : &discardingSink; }

    // Draws every active arc not suppressed or selected, then every selected arc (once each).
    void FlexibleContours(bool pick);
    // What FlexibleContours draws, in its order: each arc with the isovalue its contour is traced
    // at (the selection's value for a selected arc). Arcs that do not exist are listed too.
    struct ContourRequest {
        long arc;
        float isovalue;
    };
    std::vector<ContourRequest> DrawnContours() const;
    void RenderContour(long arc, bool pick);
    // Walks the arc's seed to an edge that the isovalue crosses and traces its contour; must run
    // inside an open triangle batch. Cost: the seed walk plus the cells the contour crosses.
    void FollowContour(float isovalue, Superarc& arc);
    void FollowSurface(float isovalue, float* from, float* to);
    // Where a contour's flood starts: a crossed cell (its lower corner) and the segment it is
    // entered by.
    struct ContourStart {
        long x = -1, y = -1, z = -1;
        int entryEdge = -1;
    };
    // The first halves of FollowContour (the seed walk) and FollowSurface (the seed's cell and
    // piece), with their messages: false when there is nothing to trace.
    bool LocateContour(float isovalue, Superarc& arc, ContourStart& start);
    bool LocateSurface(float isovalue, const float* from, const float* to, ContourStart& start);
    // Traces contour i (arc, isovalue) into sinks[i], one batch each, as
    // FollowHierarchicalPathSeed(arc, isovalue) traces into triangleSink: the same triangles,
    // the same messages in the same order. The seed walks run on the caller's thread; the floods,
    // which only read the field, on up to traceThreads threads at once, each sink called from one
    // thread at a time. On one thread the calls come in the same order too; on several, a large
    // contour's shared flood and the pass over the grid for a whole level set (ContourPass.h)
    // send their pieces in grid order instead, the same for any number of threads.
    void TraceContours(const std::vector<ContourRequest>& contours, TriangleSink* const* sinks);
    // The same contours as indexed meshes: meshes[i] gets contour i's triangles with one vertex
    // per crossed grid edge (SurfaceMesh.h), written by the flood itself with no call per
    // vertex; it equals sinks[i]'s stream welded by edge (a whole level set may come from the pass
    // over the grid in grid order, on one thread too). meshes[i] is emptied first; its arc is
    // set for every arc that exists and left -1 for one that does not (which says so, as above).
    void TraceContours(const std::vector<ContourRequest>& contours, SurfaceMesh* meshes);
    void IntersectSurface(float isovalue, long x, long y, long z, int entryEdge);
    void UnFlagSurface(float isovalue, long x, long y, long z, int entryEdge);
    // Per-cell marks: bit `piece` (0..3) of visitFlags at the cell's lower corner, set by
    // IntersectSurface and cleared by UnFlagSurface. The whole word is zero between traces.
    bool Visited(long x, long y, long z, long piece) { return (*visitFlags(x, y, z) >> piece & 1) != 0; }
    void Visit(long x, long y, long z, long piece) { *visitFlags(x, y, z) |= 1ul << piece; }
    void UnVisit(long x, long y, long z, long piece) { *visitFlags(x, y, z) &= ~(1ul << piece); }

    // Emits the vertices on cube edges e1, e2, e3 of cell (x, y, z) in that order; values are the
    // cell's 8 samples in cube vertex order.
    void RenderTriangle(float isovalue, long x, long y, long z, float* values, int e1, int e2, int e3);
    // Emits one unit normal (the blended gradient, towards higher values) and one vertex.
    void InterpolateVertex(long x, long y, long z, int edge, float* values, float isovalue);
    // Gradient estimate at sample (x, y, z), central differences inside, doubled one-sided
    // differences on the boundary; not normalised.
    void CentralDifferenceNormal(long x, long y, long z, float* out);

    // ================= active contours and isovalues (HeightField_Selection.cpp) =======
    // Activates every valid arc whose range [bottom value, top value) holds the isovalue.
    void SetIsosurface(float isovalue);
    // One contour per leaf arc of the chosen kind, at the same relative height on each.
    void SetLocal(float fraction, bool maxima);
    // The arc's contourValue, limited to [bottom value, top value).
    void SetComponentHeight(long arc, float isovalue);
    // Descends the constituents of a merged arc to the unmerged arc that holds the isovalue and
    // traces its contour as one triangle batch.
    void FollowHierarchicalPathSeed(long arc, float isovalue);
    // The unmerged constituent of the arc whose range holds the isovalue: the arc a trace of
    // (arc, isovalue) starts from.
    long TraceCarrier(long arc, float isovalue) const;

    // ================= selection, deletion, restoration (HeightField_Selection.cpp) ====
    void SelectComponent(int arc);
    void SelectComponent(int arc, float value);
    void UpdateSelection(float value);
    void ProportionalUpdateSelection(float fraction);
    void CommitSelection();
    void DeleteSelection();
    void DeleteComplement();
    void RestoreDeleted();
    void RemoveSuppressedFromActive();  // drops every swallowed contour

    // ================= node positions, dot export, layout files (HeightField_Layout.cpp) ======
    void SetNodeXPositions();
    // Dot layout (trees of at most 255 arcs) and layout files. The dot files live in the
    // directory "dot" below the current directory, created when missing.
    void DoDotLayout();
    void UseDotToSetPositions(int n);
    // Writes dot/<name>_<number>.dot and runs dot on it; true when a fresh plain-format output
    // file dot/<name>_<number>.txt appeared.
    bool ContourTreeToDotFile(const char* name, int number);
    // The graph that file holds: every valid arc top to bottom, the nodes in 256 ranks of height.
    void WriteDotGraph(FILE* file) const;
    int DotRank(long node) const;  // node's quantised height 0..255
    void SaveTreeLayout();         // prompts for the file name on standard input
    void LoadTreeLayout();
    bool SaveTreeLayoutTo(const char* fileName);  // "stdout" writes to standard output
    bool LoadTreeLayoutFrom(const char* fileName);

    // ================= tree drawing and picking (HeightField_TreeGeometry.cpp; the GL side is
    // draw/TreeDrawing.h) =================
    // Picking works on normalised coordinates: x on the 0..1 scale of xPosn, y the fraction 0..1
    // of the height range. Ties go to the node or arc met first in validNodes / validArcs order.
    long PickNode(float x, float y);                  // valid node within squared distance 0.001, or -1
    long PickArc(float x, float y);                   // valid arc at height y within 0.02 horizontally, or -1
    void UpdateNodeXPosn(long node, float x);         // x limited to 0.01..0.99; other node numbers ignored
    float ArcXAtHeight(long arc, float value) const;  // x of the arc's segment at that height
    static constexpr int kLogCollapseSamples = 121;   // points on the simplification curve
    // Point i (0..120) of the simplification curve in its 0..1 drawing coordinates.
    void LogCollapseCurvePoint(int i, float* x, float* y) const;

    // ================= segmentation (HeightField_Segmentation.cpp) =================
    // The merge's arc of every sample, kept when Options::recordSampleArcs asks for it, as
    // SampleBufferOptions::sampleArcs fills them; empty otherwise.
    std::vector<int> recordedSampleArcs;
    bool epsilonCollapsed = false;  // the construction ran the epsilon collapse
    // Labels every sample (nVertices entries of `labels`) with the arc of the current tree whose
    // region holds it: a sample on an arc merged into another goes with it, one on a zero-height
    // arc or plateau goes with the node it was collapsed into, a pruned branch with the node it
    // hung from, and whatever a node of the current tree holds (its own sample included) goes to
    // NodeArc(node). So the count of label a is nodesOn of a plus NodeSamples of every node whose
    // NodeArc is a. -1 only for a tree without arcs (and for arcs deleted by the selection).
    // mergeArcs: per sample the merge's arc, entries of node samples ignored (recordedSampleArcs
    // or the buffer of SampleBufferOptions). Linear in the samples and the arcs; changes nothing.
    // False when mergeArcs is null or the pruning records do not fit the tree.
    bool SegmentationLabels(const int* mergeArcs, int32_t* labels) const;
    // NodeArc, the node rule: TreeRecords.h.
    // Samples a node of the current tree holds: its own, those of the plateau collapsed into it
    // and those of the pruned branches hanging from it (0 for a node not in the current tree).
    // From the arcs' side counts, independently of SegmentationLabels.
    long NodeSamples(long node) const;
    // What the arc's end nodes hold and give it by NodeArc: its segmentation count less nodesOn.
    long ArcNodeSamples(long arc) const;
    // Whether the arc's two ends have the same value (the epsilon collapse removes such arcs).
    bool ZeroHeight(const Superarc& arc) const { return NodeValue(arc.topID) == NodeValue(arc.bottomID); }

    // ================= diagnostics (HeightField_Diagnostics.cpp) =================
    // Dumps to the log for development; none changes the tree. Grids and arrays that no
    // longer exist (sweep state after construction) print nothing for their entries.
    void PrintPointerIndices(float* p);  // a sample as "(x, y, z): h", or a sentinel's name; no line end
    void PrintField();
    void PrintParameters();
    void PrintSortOrder();   // meaningful only while heightSort exists (construction)
    void PrintVisitFlags();  // then waits for one character from standard input
    void PrintJoinComponents();
    void PrintSplitComponents();
    void PrintJoinTree();
    void PrintSplitTree();
    void PrintContourTree();  // the first nSuperArcs arcs, not those made by simplification
    void PrintNeighbourQueue();
    void PrintLeafQueue();
    void PrintCollapseRecord();
    void CheckNodeCounts();  // nValidNodes + nodesOn of the valid arcs against nVertices
    void CheckVisitFlags();  // reports and clears every non-zero cell flag

    // ================= invariants (HeightField_Validate.cpp) =================
    // Throws a TreeInvariantError naming the first broken rule of the current tree:
    // - every set's mark, array and back-index agree (valid, active, selected and restorable arcs,
    //   valid nodes); active and restorable arcs are valid and never both;
    // - valid arcs join valid nodes, the top strictly higher than the bottom in the height order;
    // - each valid node's circular up- and down-lists close after exactly upDegree / downDegree steps,
    //   are linked both ways and hold only valid arcs that end at that node; invalid nodes have
    //   empty lists;
    // - the valid arcs and nodes form one tree (nValidArcs = nValidNodes - 1, connected);
    // - per valid arc, nodesTop + nodesBot = nVertices + nodesOn, 0 <= nodesOn <= nodesTop, nodesBot
    //   <= nVertices, and the height sums obey the same identity.
    // Changes nothing; linear in the arcs and nodes ever made. For tests and tools: the operations
    // themselves keep these rules and never call it.
    void Validate() const;

  private:
    // Constructor steps 1 to 4, then `load` (steps 5 to 7), then every later step: the one path
    // both constructors take.
    void Construct(void (*load)(HeightField& field, const void* source), const void* source);
    void LoadSamples(const void* samples, SampleType type, bool bigEndian, long x, long y, long z);
    // The steps every binary loader (raw, typed, sample buffer) takes around its own reading and
    // sort (HeightField_Loading.cpp). AllocateHeightOrder shapes the visit flags for xDim x yDim x
    // zDim, sets nVertices, allocates heightSort and returns a malloc'd block of nVertices floats
    // for the samples (the caller hands it to `height`); on failure it prints the out-of-memory
    // line as its ConstructionError. NoteSamplesRead reports the input size and the reading time;
    // FinishHeightOrder, once heightSort is sorted, sets the extremes, the infinities and the empty
    // roots, and buffers the sorting time.
    float* AllocateHeightOrder();
    void NoteSamplesRead();
    void FinishHeightOrder();
    void CheckInterrupted(const char* phase);         // after a construction phase; see SampleBufferOptions
    void LoadFromCommandLine(int argc, char** argv);  // constructor steps 5 to 7
    // Loading alone (LoadVolume): the loader's steps, no tree.
    struct LoadOnly {};
    HeightField(LoadOnly, const std::string& path, const std::vector<std::string>& loaderArguments,
                LogSink& log);
    friend Volume LoadVolume(const std::string&, const std::vector<std::string>&, LogSink&);
    void BuildContourTree();       // constructor steps 8 to 10
    void FinishMergedTree();       // node positions, then the epsilon collapse the options ask for
    void PrepareSimplification();  // constructor steps 11 and 12
    void ReleaseArrays();          // frees every plain array still held
    // Runs construction steps; on any failure releases the plain arrays and passes it on (an
    // allocation of the standard library that failed as "Not enough memory to construct ...").
    template <typename Steps>
    void ReleaseOnFailure(Steps steps);

    // Refuse (a ConstructionError) a construction the machine has not the memory for: before the
    // samples are allocated, from their number; after the sweeps, from the node count.
    void CheckMemoryForSamples(long samples);
    void CheckMemoryForTree();

    // ---- contour following (HeightField_Contour_Follow.cpp) ----
    DiscardingTriangleSink discardingSink;
    // The emitting flood of IntersectSurface and FollowSurface; with honourMarks it respects and
    // leaves the marks in visitFlags, without it never touches visitFlags.
    void TraceSurface(float isovalue, long x, long y, long z, int entryEdge, bool honourMarks);
    // The same into `sink`, on the work in `kept` (made when empty), kept after the trace up to a
    // bound. Without honourMarks it writes nothing in the field, so several run at once on
    // different sinks and works.
    void TraceSurface(float isovalue, long x, long y, long z, int entryEdge, bool honourMarks,
                      TriangleSink* sink, std::shared_ptr<struct ContourTraceWork>& kept);
    // The flood behind both, writing through `Output` (the sink's per-vertex stream or an
    // indexed mesh; HeightField_Contour_Follow.cpp).
    template <class Output>
    void Flood(float isovalue, long x, long y, long z, int entryEdge, bool honourMarks, Output& output,
               std::shared_ptr<struct ContourTraceWork>& kept);
    // TraceContours' seed walks and thread sharing: trace(i, start, work) floods contour i from
    // `start` (null when its seed finds no crossing) on `work`; it is not called for an arc that
    // does not exist.
    using TraceOne = void (*)(void* context, size_t i, const ContourStart* start,
                              std::shared_ptr<struct ContourTraceWork>& work);
    // `outputs` (ContourPass.h) is where the contours go, for the ways of tracing that use every
    // core, which RunTraces takes instead of calling trace where they pay.
    void RunTraces(const std::vector<ContourRequest>& contours, TraceOne trace, void* context,
                   const struct ContourOutputs& outputs);
    std::shared_ptr<struct ContourTraceWork> traceWork;  // reused by every trace, made on first use
    // The works of TraceContours' other threads, reused by the next call.
    std::vector<std::shared_ptr<struct ContourTraceWork>> helperTraceWork;
    // Moves the seed edge (a, b) along the arc until it straddles the isovalue; false (after a
    // message) when the walk cannot get there.
    bool WalkSeed(float isovalue, bool upward, float*& a, float*& b, long arcIndex);

  public:
};

// Printed when an arc index that does not exist is to be drawn (by RenderContour and by the seed
// descent of FollowHierarchicalPathSeed): one text for both, and a literal, so that the format
// checks see it.
inline constexpr char kMsgDrawNoSuchArc[] = "Error: attempt to draw arc %ld, which does not exist.\n";

// The point where linear interpolation from (x1, y1, z1) with sample s1 to (x2, y2, z2) with
// sample s2 reaches the isovalue; single precision; the first point when s1 == s2.
void InterpolatePoint(float x1, float y1, float z1, float s1, float x2, float y2, float z2, float s2,
                      float isovalue, float* out);
