// Construction of the HeightField from the command line: the stages that turn the loaded, sorted
// samples into the epsilon-collapsed contour tree, and the arrays that simplification needs.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "HeightField.h"
#include "MemoryBudget.h"
#include "Timing.h"

namespace {

// ---- messages ----
const char* const kMsgStarting = "Starting contour tree computation at: %ld:%ld\n";
const char* const kMsgStartingConstruction = "Starting Construction\n";
const char* const kMsgSampleSum = "SampleSum: %12.1f\n";
const char* const kMsgNoMemory = "Not enough memory for the simplification arrays of %ld arcs.\n";
const char* const kMsgConstructionTook = "Construction took %8.5f seconds\n";
const char* const kMsgSuperarcCount = "Contour tree has %ld superarcs\n";
const char* const kMsgMemory = "Memory occupied by contour tree & related structures: %ld\n";
// Refusals from the estimate, before the kernel would end the process part way through.
const char* const kMsgSamplesTooLarge =
    "Not enough memory: %ld samples need about %ld MB at the peak of construction, and %ld MB are "
    "available.\n";
const char* const kMsgTreeTooLarge =
    "Not enough memory: the contour tree of %ld nodes needs about %ld MB more, and %ld MB are "
    "available.\n";
// An allocation of the standard library that failed (the tree records' own are checked).
const char* const kMsgOutOfMemory = "Not enough memory to construct the contour tree of %ld samples.\n";

const char* const kMsgInterrupted = "Construction interrupted.\n";

constexpr long kMegabyte = 1024L * 1024L;

}  // namespace

namespace {

// The loaders read the program's argument vector: argv[1] the path, then the loader's arguments.
struct CommandLine {
    std::vector<std::string> words;
    std::vector<char*> argv;
    CommandLine(const std::string& path, const std::vector<std::string>& loaderArguments) {
        words.push_back("quorlex");
        words.push_back(path);
        words.insert(words.end(), loaderArguments.begin(), loaderArguments.end());
        for (std::string& word : words) argv.push_back(&word[0]);
        argv.push_back(nullptr);
    }
    int Count() const { return (int)words.size(); }
};

std::vector<std::string> LoaderArguments(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 2; i < argc; i++) arguments.push_back(argv[i]);
    return arguments;
}

}  // namespace

HeightField::HeightField(const std::string& path, const std::vector<std::string>& loaderArguments,
                         const Options& options, LogSink* log)
    : options(options) {
    if (log != nullptr) logSink = log;
    CommandLine commandLine(path, loaderArguments);
    Construct(
        [](HeightField& field, const void* source) {
            CommandLine& line = *static_cast<CommandLine*>(const_cast<void*>(source));
            field.LoadFromCommandLine(line.Count(), line.argv.data());
        },
        &commandLine);
}

HeightField::HeightField(int argc, char** argv, LogSink* log, const Options& options)
    : HeightField(argc > 1 ? argv[1] : "", LoaderArguments(argc, argv), options, log) {}

HeightField::HeightField(LoadOnly, const std::string& path, const std::vector<std::string>& loaderArguments,
                         LogSink& log) {
    logSink = &log;
    CommandLine commandLine(path, loaderArguments);
    logSink->StartTiming();
    gettimeofday(&startTime, nullptr);
    ReleaseOnFailure([&] { LoadFromCommandLine(commandLine.Count(), commandLine.argv.data()); });
}

template <typename Steps>
void HeightField::ReleaseOnFailure(Steps steps) {
    try {
        steps();
    } catch (const std::bad_alloc&) {
        ReleaseArrays();
        FailConstruction(kMsgOutOfMemory, nVertices);
    } catch (...) {
        // The destructor does not run for a constructor that throws: release the plain arrays
        // here; the grids release themselves.
        ReleaseArrays();
        throw;
    }
}

void HeightField::Construct(void (*load)(HeightField& field, const void* source), const void* source) {
    logSink->StartTiming();
    gettimeofday(&startTime, nullptr);
    logSink->appendTiming(kMsgStarting, (long)(startTime.tv_sec % 1000), (long)startTime.tv_usec);
    logSink->flushTimingBuffer();
    logSink->Printf("%s", kMsgStartingConstruction);
    EnterConstructionPhase(ConstructionProgress::kLoading);

    ReleaseOnFailure([&] {
        load(*this, source);
        if (options.recordSampleArcs && mergeSampleArcs == nullptr) {
            recordedSampleArcs.assign((size_t)nVertices, -1);
            mergeSampleArcs = recordedSampleArcs.data();
        }
        logSink->Printf(kMsgSampleSum, sampleSum);
        CheckInterrupted("loading");
        BuildContourTree();
        CheckInterrupted("merge");
        EnterConstructionPhase(ConstructionProgress::kSimplifying);
        KeepValidRanges();  // the grid holds the samples again
        PrepareSimplification();
        EnterConstructionPhase(ConstructionProgress::kDone);
    });
}

void HeightField::CheckMemoryForSamples(long samples) {
    if (samples > MaxGridSamples()) return;  // the grid refuses such a shape with its own line
    PrepareForAddressLimit();
    const long available = constructionMemoryProbe();
    memoryBeforeLoading = available;
    const long needed = ConstructionPeakBytes(samples);
    if (available >= 0 && needed > available) {
        FailConstruction(kMsgSamplesTooLarge, samples, (needed + kMegabyte - 1) / kMegabyte,
                         available / kMegabyte);
    }
}

// After the sweeps the node count is known; the machine's memory already excludes what the
// sweeps hold.
void HeightField::CheckMemoryForTree() {
    const long available = constructionMemoryProbe();
    memoryAfterSweeps = available;
    const long needed = TreeBytesForNodes(nSuperNodes);
    if (available >= 0 && needed > available) {
        FailConstruction(kMsgTreeTooLarge, nSuperNodes, (needed + kMegabyte - 1) / kMegabyte,
                         available / kMegabyte);
    }
}

void HeightField::CheckInterrupted(const char* phase) {
    if (constructionInterrupted != nullptr && constructionInterrupted(interruptContext, phase)) {
        FailConstruction("%s", kMsgInterrupted);
    }
}

HeightField::~HeightField() { ReleaseArrays(); }

void HeightField::ReleaseArrays() {
    ReleaseComponents();
    ReleasePathJumps();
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
    std::free(validRanges);
    validRanges = nullptr;
    validRangesKept = false;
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
    // The two sweeps may run at once; the phases are still reported in their order.
    CreateJoinAndSplitTrees();
    CheckInterrupted("join tree");
    CheckInterrupted("split tree");
    CheckMemoryForTree();
    AugmentTrees();
    CheckInterrupted("augmentation");
    // The merge works from the leaf queue alone; the height order's block becomes its node index
    // grid, which keeps 4 bytes per sample off the peak (the merge holds every other per-sample
    // grid at once).
    CombineTrees();
    mergeSampleArcs = nullptr;  // the caller's buffer is not kept

    joinComponent.Construct(0, 0, 0);
    splitComponent.Construct(0, 0, 0);
    joinArcs.Construct(0, 0, 0);
    splitArcs.Construct(0, 0, 0);
    std::free(leafQueue);
    leafQueue = nullptr;

    FinishMergedTree();
    if (gridHoldsRanks) {
        // The tree is the exact order's; from here on the grid holds the samples again.
        RestoreExactSamples();
        for (long i = 0; i < nSuperNodes; i++) supernodes[i].yPosn = *supernodes[i].value;
    }
}

void HeightField::FinishMergedTree() {
    SetNodeXPositions();
    epsilonCollapsed = options.collapseEpsilonEdgesOnConstruction;
    if (options.collapseEpsilonEdgesOnConstruction)
        CollapseEpsilonEdges();
    else
        fullTreeSize = nValidArcs;
}

// Constructor steps 11 to 14: simplification and selection arrays, colours, closing report.
void HeightField::PrepareSimplification() {
    // Whole-numbered samples keep whole-numbered priorities (1- and 2-byte samples always are).
    integralSamples = true;
    if (ExactlyRanked())
        for (double v : exactValues) integralSamples = integralSamples && v == std::trunc(v);
    else if (sampleSize != 1 && sampleSize != 2)
        for (long s = 0; s < nVertices && integralSamples; s++)
            integralSamples = height.block[s] == std::trunc(height.block[s]);
    // One entry per tree size 0..fullTreeSize: the last, one past the record proper, is the
    // bound that lookups at the full size read (pruning sets it to 1).
    const size_t recordRoom = (size_t)fullTreeSize + 1;
    const size_t arcRoom = (size_t)(nSuperArcs > 0 ? nSuperArcs : 1);
    collapseRecord = static_cast<long*>(std::calloc(recordRoom, sizeof(long)));
    collapseBound = static_cast<double*>(std::calloc(recordRoom, sizeof(double)));
    baseNextSuperarc = nextSuperarc;
    activeArcs = static_cast<int32_t*>(std::calloc(arcRoom, sizeof(int32_t)));
    selectedArcs = static_cast<int32_t*>(std::calloc(arcRoom, sizeof(int32_t)));
    restorableArcs = static_cast<int32_t*>(std::calloc(arcRoom, sizeof(int32_t)));
    if (collapseRecord == nullptr || collapseBound == nullptr || activeArcs == nullptr ||
        selectedArcs == nullptr || restorableArcs == nullptr) {
        FailConstruction(kMsgNoMemory, nSuperArcs);
    }
    selectionArc = -1;
    nActiveArcs = nSelectedArcs = nRestorableArcs = 0;

    SetInitialColours();

    gettimeofday(&thisTime, nullptr);
    logSink->appendTiming(kMsgConstructionTook, ElapsedSeconds(startTime, thisTime));
    logSink->appendTiming(kMsgSuperarcCount, nSuperArcs);
    // Per arc: two records (tree and simplification halves) and one entry in each of the five
    // arc sets (validArcs twice); per node: the record and its validNodes entry; per arc of the
    // collapsed tree: collapseRecord and collapseBound.
    const long bytesPerArc = (long)(2 * sizeof(Superarc) + 5 * sizeof(*validArcs));
    const long bytesPerNode = (long)(sizeof(Supernode) + sizeof(*validNodes));
    logSink->appendTiming(kMsgMemory, bytesPerArc * nSuperArcs + bytesPerNode * nSuperNodes +
                                          (long)(2 * sizeof(long)) * fullTreeSize);
    logSink->flushTimingBuffer();

    // What the program's own log still holds is printed at exit.
    if (logSink == &StandardOutput()) {
        static const bool registered = std::atexit([] { StandardOutput().printTimingBuffer(); }) == 0;
        (void)registered;
    }
}

long FieldVolume::Size() const {
    long size = xDim;
    if (yDim > size) size = yDim;
    if (zDim > size) size = zDim;
    return size;
}

void ViewStretch(const long extents[3], const float spacing[3], float stretch[3]) {
    double longestGrid = 0, longestPhysical = 0, step[3];
    for (int i = 0; i < 3; i++) {
        step[i] = std::isfinite(spacing[i]) && spacing[i] > 0 ? spacing[i] : 1.0;
        longestGrid = std::max(longestGrid, (double)extents[i]);
        longestPhysical = std::max(longestPhysical, extents[i] * step[i]);
    }
    const double k = longestPhysical > 0 ? longestGrid / longestPhysical : 1.0;
    for (int i = 0; i < 3; i++) stretch[i] = (float)(k * step[i]);
}
