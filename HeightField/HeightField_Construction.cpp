// Construction of the HeightField from the command line: the stages that turn the loaded, sorted
// samples into the epsilon-collapsed contour tree, and the arrays that simplification needs.
#include <cstdlib>

#include "HeightField.h"
#include "Timing.h"

namespace {

// ---- messages ----
const char* const kMsgStarting = "Starting contour tree computation at: %ld:%ld\n";
const char* const kMsgStartingConstruction = "Starting Construction\n";
const char* const kMsgSampleSum = "SampleSum: %12.1f\n";
const char* const kMsgNoMemory = "Unable to allocate the simplification arrays of %ld arcs.\n";
const char* const kMsgConstructionTook = "Construction took %8.5f seconds\n";
const char* const kMsgSuperarcCount = "Contour tree has %ld superarcs\n";
const char* const kMsgMemory = "Memory occupied by contour tree & related structures: %ld\n";

[[noreturn]] void Fail() { throw 0; }

}  // namespace

HeightField::HeightField(int argc, char** argv) {
    AllocateTimingBuffer();
    gettimeofday(&startTime, nullptr);
    appendTiming(kMsgStarting, (long)(startTime.tv_sec % 1000), (long)startTime.tv_usec);
    flushTimingBuffer();
    std::printf("%s", kMsgStartingConstruction);

    try {
        LoadVolume(argc, argv);
        std::printf(kMsgSampleSum, sampleSum);
        BuildContourTree();
        PrepareSimplification();
    } catch (...) {
        // The destructor does not run for a constructor that throws: release the plain arrays
        // here; the grids release themselves.
        ReleaseArrays();
        throw;
    }
}

HeightField::~HeightField() { ReleaseArrays(); }

void HeightField::ReleaseArrays() {
    ReleaseComponents();
    std::free(heightSort);
    heightSort = nullptr;
    std::free(leafQueue);
    leafQueue = nullptr;
    std::free(collapseQueue);
    collapseQueue = nullptr;
    std::free(nodeCollapsed);
    nodeCollapsed = nullptr;
    std::free(superarcs);
    superarcs = nullptr;
    std::free(supernodes);
    supernodes = nullptr;
    std::free(validArcs);
    validArcs = nullptr;
    std::free(activeArcs);
    activeArcs = nullptr;
    std::free(selectedArcs);
    selectedArcs = nullptr;
    std::free(restorableArcs);
    restorableArcs = nullptr;
    std::free(validNodes);
    validNodes = nullptr;
    std::free(collapseRecord);
    collapseRecord = nullptr;
    std::free(collapseBound);
    collapseBound = nullptr;
}

// Constructor steps 8 to 10: sweeps, merge, release of the sweep data, node positions, epsilon
// collapse.
void HeightField::BuildContourTree() {
    CreateJoinAndSplitTrees();
    AugmentTrees();
    // The merge works from the leaf queue alone; the height order goes before it, which takes 8
    // bytes per sample off the peak (the merge holds every other per-sample grid at once).
    std::free(heightSort);
    heightSort = nullptr;
    CombineTrees();

    joinComponent.Construct(0, 0, 0);
    splitComponent.Construct(0, 0, 0);
    joinArcs.Construct(0, 0, 0);
    splitArcs.Construct(0, 0, 0);
    std::free(leafQueue);
    leafQueue = nullptr;

    SetNodeXPositions();
    if (collapseEpsilonEdgesOnConstruction)
        CollapseEpsilonEdges();
    else
        fullTreeSize = nValidArcs;
}

// Constructor steps 11 to 14: simplification and selection arrays, colours, closing report.
void HeightField::PrepareSimplification() {
    // One entry per tree size 0..fullTreeSize: the last, one past the record proper, is the
    // bound that lookups at the full size read (pruning sets it to 1).
    const size_t recordRoom = (size_t)fullTreeSize + 1;
    const size_t arcRoom = (size_t)(nSuperArcs > 0 ? nSuperArcs : 1);
    collapseRecord = static_cast<long*>(std::calloc(recordRoom, sizeof(long)));
    collapseBound = static_cast<long*>(std::calloc(recordRoom, sizeof(long)));
    baseNextSuperarc = nextSuperarc;
    activeArcs = static_cast<long*>(std::calloc(arcRoom, sizeof(long)));
    selectedArcs = static_cast<long*>(std::calloc(arcRoom, sizeof(long)));
    restorableArcs = static_cast<long*>(std::calloc(arcRoom, sizeof(long)));
    if (collapseRecord == nullptr || collapseBound == nullptr || activeArcs == nullptr ||
        selectedArcs == nullptr || restorableArcs == nullptr) {
        std::printf(kMsgNoMemory, nSuperArcs);
        Fail();
    }
    selectionArc = -1;
    nActiveArcs = nSelectedArcs = nRestorableArcs = 0;

    SetInitialColours();

    gettimeofday(&thisTime, nullptr);
    appendTiming(kMsgConstructionTook, ElapsedSeconds(startTime, thisTime));
    appendTiming(kMsgSuperarcCount, nSuperArcs);
    // Per arc: two records (tree and simplification halves) and one entry in each of the five
    // arc sets (validArcs twice); per node: the record and its validNodes entry; per arc of the
    // collapsed tree: collapseRecord and collapseBound.
    const long bytesPerArc = (long)(2 * sizeof(Superarc) + 5 * sizeof(long));
    const long bytesPerNode = (long)(sizeof(Supernode) + sizeof(long));
    appendTiming(kMsgMemory, bytesPerArc * nSuperArcs + bytesPerNode * nSuperNodes +
                                 (long)(2 * sizeof(long)) * fullTreeSize);
    flushTimingBuffer();

    static bool registered = false;
    if (!registered) registered = std::atexit(printTimingBuffer) == 0;
}

long HeightField::Size() const {
    long size = xDim;
    if (yDim > size) size = yDim;
    if (zDim > size) size = zDim;
    return size;
}
