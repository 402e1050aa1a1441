// Construction of the HeightField from the command line: format recognition, loading, the height
// order, and the stages that turn the sorted samples into the epsilon-collapsed contour tree.
#include <sys/stat.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "HeightField.h"
#include "Timing.h"

namespace {

// ---- messages ----
const char* const kMsgStarting = "Starting contour tree computation at: %ld:%ld\n";
const char* const kMsgStartingConstruction = "Starting Construction\n";
const char* const kMsgSampleSum = "SampleSum: %12.1f\n";
const char* const kMsgCannotOpen = "Unable to open file %s\n";
const char* const kMsgIllegalX = "Illegal x dimension %ld\n";
const char* const kMsgIllegalY = "Illegal y dimension %ld\n";
const char* const kMsgIllegalZ = "Illegal z dimension %ld\n";
const char* const kMsgIllegalSampleSize = "Illegal sample size %d\n";
const char* const kMsgVolNeedsSize = "Unable to open VOL format file %s unless sample size is specified.\n";
const char* const kMsgVolOpen = "Unable to open VOL format file %s\n";
const char* const kMsgFileTypeRaw = "File Type is RAW\n";
const char* const kMsgRawNeedsArgs =
    "Unable to open RAW format file %s unless sample size and dimensions are specified.\n";
const char* const kMsgRawOpen = "Unable to open RAW format file %s\n";
const char* const kMsgDimensionsRead = "Dimensions read: %ld %ld %ld\n";
const char* const kMsgMhaNeedsSize = "Unable to open MHA format file %s unless sample size is specified.\n";
const char* const kMsgMhaOpen = "Unable to open MHA format file %s\n";
const char* const kMsgMirgOpen = "Unable to open MIRG format file %s\n";
const char* const kMsgBinTooMany = "Too many parameters for BIN file %s.\n";
const char* const kMsgSizeBelowOne = "Sample sizes less than 1 don't make sense.\n";
const char* const kMsgSizeAboveTwo = "Sample sizes greater than 2 not yet implemented.\n";
const char* const kMsgBinaryReadFailed = "Binary read of input file failed.\n";
const char* const kMsgInputSize = "Input size (n): %1ld x %1ld x %1ld = %1ld\n";
const char* const kMsgReadingTook = "Reading data took %8.5f seconds\n";
const char* const kMsgSortingTook = "Sorting data took %8.5f seconds\n";
const char* const kMsgNeitherHigher = "Major problem:  neither sorted higher.\n";
const char* const kMsgNoMemory = "Unable to allocate the simplification arrays of %ld arcs.\n";
const char* const kMsgConstructionTook = "Construction took %8.5f seconds\n";
const char* const kMsgSuperarcCount = "Contour tree has %ld superarcs\n";
const char* const kMsgMemory = "Memory occupied by contour tree & related structures: %ld\n";
// Text volumes: the loader checks what it reads instead of loading garbage.
const char* const kMsgOutOfMemory = "Not enough memory for %ld samples.\n";
const char* const kMsgAsciiShort = "ASCII file %s ends after %ld of %ld samples.\n";
const char* const kMsgAsciiNotNumber = "ASCII file %s has text that is not a number at sample %ld.\n";
const char* const kMsgAsciiNaN = "ASCII file %s has a NaN sample at (%ld, %ld, %ld).\n";
// Infinite samples would tie with the virtual samples below and above the volume.
const char* const kMsgAsciiInfinite = "ASCII file %s has an infinite sample at (%ld, %ld, %ld).\n";

constexpr long kMaxDimension = 2048;
constexpr int kMaxSampleSize = 8;

enum class VolumeFormat { kVol, kRaw, kMha, kMirg, kBin, kAscii };

// The extension runs from the last '.' of the whole path; compared case-sensitively.
VolumeFormat FormatOf(const char* path) {
    const char* dot = std::strrchr(path, '.');
    if (dot == nullptr) return VolumeFormat::kAscii;
    if (std::strcmp(dot, ".vol") == 0) return VolumeFormat::kVol;
    if (std::strcmp(dot, ".raw") == 0 || std::strcmp(dot, ".i01") == 0 || std::strcmp(dot, ".img") == 0 ||
        std::strcmp(dot, ".data") == 0)
        return VolumeFormat::kRaw;
    if (std::strcmp(dot, ".mha") == 0) return VolumeFormat::kMha;
    if (std::strcmp(dot, ".mirg") == 0) return VolumeFormat::kMirg;
    if (std::strcmp(dot, ".bin") == 0) return VolumeFormat::kBin;
    return VolumeFormat::kAscii;
}

[[noreturn]] void Fail() { throw 0; }

// A command-line integer; out-of-range text saturates instead of wrapping, junk reads as 0.
long ParseLong(const char* text) { return std::strtol(text, nullptr, 10); }

int ParseSampleSize(const char* text) {
    long value = ParseLong(text);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return (int)value;
}

void CheckSampleSize(int size) {
    if (size < 1 || size > kMaxSampleSize) {
        std::printf(kMsgIllegalSampleSize, size);
        Fail();
    }
}

enum class Axis { kX, kY, kZ };

void CheckDimension(long value, Axis axis) {
    if (value >= 1 && value <= kMaxDimension) return;
    switch (axis) {
        case Axis::kX:
            std::printf(kMsgIllegalX, value);
            break;
        case Axis::kY:
            std::printf(kMsgIllegalY, value);
            break;
        case Axis::kZ:
            std::printf(kMsgIllegalZ, value);
            break;
    }
    Fail();
}

void CheckDimensions(long x, long y, long z) {
    CheckDimension(x, Axis::kX);
    CheckDimension(y, Axis::kY);
    CheckDimension(z, Axis::kZ);
}

// Opens a binary volume whose samples are the last x*y*z*size bytes of the file, and positions
// it there. A file shorter than its samples fails like any short read instead of seeking before
// the start of the file.
FILE* OpenTailSamples(const char* path, long x, long y, long z, int size, VolumeFormat format) {
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        if (format == VolumeFormat::kVol)
            std::printf(kMsgVolOpen, path);
        else if (format == VolumeFormat::kMha)
            std::printf(kMsgMhaOpen, path);
        else
            std::printf(kMsgMirgOpen, path);
        Fail();
    }
    long bytes = x * y * z * size;  // at most 2048^3 * 8, well inside 64 bits
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || (long)info.st_size < bytes ||
        std::fseek(file, -bytes, SEEK_END) != 0) {
        std::fclose(file);
        std::printf("%s", kMsgBinaryReadFailed);
        Fail();
    }
    return file;
}

// Bytes from the current position to the end of a regular file; -1 when unknown (a pipe).
long BytesLeft(FILE* file) {
    struct stat info;
    long position = std::ftell(file);
    if (position < 0 || fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    return (long)info.st_size - position;
}

struct FileCloser {
    FILE* file;
    ~FileCloser() {
        if (file != nullptr) std::fclose(file);
    }
};

}  // namespace

int compareHeight(const float* a, const float* b) {
    if (*a < *b) return -1;
    if (*a > *b) return 1;
    if (a < b) return -1;
    if (a > b) return 1;
    std::printf("%s", kMsgNeitherHigher);
    std::printf("%p %p \n", (const void*)a, (const void*)b);
    return 0;
}

int compareHeightVoid(const void* a, const void* b) {
    return compareHeight(*static_cast<float* const*>(a), *static_cast<float* const*>(b));
}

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

void HeightField::LoadVolume(int argc, char** argv) {
    const char* path = argv[1];
    sampleSum = 0.0;
    // Dimensions not read from a header stay 0 and so fail the dimension check.
    xDim = yDim = zDim = 0;

    switch (FormatOf(path)) {
        case VolumeFormat::kVol: {
            FILE* header = std::fopen(path, "r");
            if (header == nullptr) {
                std::printf(kMsgCannotOpen, path);
                Fail();
            }
            if (std::fscanf(header, "%ld %ld %ld", &zDim, &yDim, &xDim) != 3) xDim = yDim = zDim = 0;
            std::fclose(header);
            CheckDimensions(xDim, yDim, zDim);
            if (argc < 3) {
                std::printf(kMsgVolNeedsSize, path);
                Fail();
            }
            sampleSize = ParseSampleSize(argv[2]);
            CheckSampleSize(sampleSize);
            FileCloser closer{OpenTailSamples(path, xDim, yDim, zDim, sampleSize, VolumeFormat::kVol)};
            LoadFromRaw(closer.file);
            break;
        }
        case VolumeFormat::kRaw: {
            std::printf("%s", kMsgFileTypeRaw);
            if (argc < 6) {
                std::printf(kMsgRawNeedsArgs, path);
                Fail();
            }
            FileCloser closer{std::fopen(path, "rb")};
            if (closer.file == nullptr) {
                std::printf(kMsgRawOpen, path);
                Fail();
            }
            sampleSize = ParseSampleSize(argv[2]);
            CheckSampleSize(sampleSize);
            xDim = ParseLong(argv[3]);
            CheckDimension(xDim, Axis::kX);
            yDim = ParseLong(argv[4]);
            CheckDimension(yDim, Axis::kY);
            zDim = ParseLong(argv[5]);
            CheckDimension(zDim, Axis::kZ);
            LoadFromRaw(closer.file);
            break;
        }
        case VolumeFormat::kMha:
        case VolumeFormat::kMirg: {
            bool mha = FormatOf(path) == VolumeFormat::kMha;
            FILE* header = std::fopen(path, "r");
            if (header == nullptr) {
                std::printf(kMsgCannotOpen, path);
                Fail();
            }
            int parsed = mha ? std::fscanf(header, "NDims = 3\nDimSize = %ld %ld %ld", &zDim, &yDim, &xDim)
                             : std::fscanf(header, "X =%ld\nY =%ld\nZ =%ld", &zDim, &yDim, &xDim);
            if (parsed != 3) xDim = yDim = zDim = 0;
            std::fclose(header);
            std::printf(kMsgDimensionsRead, xDim, yDim, zDim);
            CheckDimensions(xDim, yDim, zDim);
            if (mha) {
                if (argc < 3) {
                    std::printf(kMsgMhaNeedsSize, path);
                    Fail();
                }
                sampleSize = ParseSampleSize(argv[2]);
                CheckSampleSize(sampleSize);
            } else {
                sampleSize = 2;
            }
            FileCloser closer{OpenTailSamples(path, xDim, yDim, zDim, sampleSize, FormatOf(path))};
            LoadFromRaw(closer.file);
            break;
        }
        case VolumeFormat::kBin: {
            FileCloser closer{std::fopen(path, "rb")};
            if (closer.file == nullptr) {
                std::printf(kMsgCannotOpen, path);
                Fail();
            }
            // Fields missing from a truncated header read as 0 and fail their checks.
            auto readField = [&closer]() -> long {
                unsigned char bytes[2] = {0, 0};
                if (std::fread(bytes, 1, 2, closer.file) != 2) return 0;
                return (long)bytes[0] | ((long)bytes[1] << 8);
            };
            sampleSize = (int)readField();
            CheckSampleSize(sampleSize);
            xDim = readField();
            CheckDimension(xDim, Axis::kX);
            yDim = readField();
            CheckDimension(yDim, Axis::kY);
            zDim = readField();
            CheckDimension(zDim, Axis::kZ);
            if (argc > 2) {
                std::printf(kMsgBinTooMany, path);
                Fail();
            }
            LoadFromRaw(closer.file);
            break;
        }
        case VolumeFormat::kAscii:
            LoadFromASCII(argv[1]);
            break;
    }
}

void HeightField::LoadFromASCII(char* path) {
    FileCloser closer{std::fopen(path, "r")};
    FILE* file = closer.file;
    if (file == nullptr) {
        std::printf(kMsgCannotOpen, path);
        Fail();
    }
    sampleSize = 0;
    xDim = yDim = zDim = 0;
    if (std::fscanf(file, "%ld %ld %ld", &xDim, &yDim, &zDim) != 3) xDim = yDim = zDim = 0;
    // An empty file or missing dimensions leave a 0 here; the grid limits bound the rest.
    CheckDimension(xDim, Axis::kX);
    CheckDimension(yDim, Axis::kY);
    CheckDimension(zDim, Axis::kZ);
    leafQueue = nullptr;
    leafQSize = 0;

    // Every text sample takes at least two bytes (a digit and a separator), so a declared shape
    // that the file cannot hold is refused after a scan of the (small) file, before anything of
    // the declared size is allocated. Shapes over the grid limit are left to the grid's message.
    const long declared = xDim * yDim * zDim;  // at most 2048^3
    long left = BytesLeft(file);
    if (declared <= kMaxArrayElements && left >= 0 && left < 2 * declared - 1) {
        long count = 0;
        float value;
        int got;
        while ((got = std::fscanf(file, "%f", &value)) == 1) count++;
        if (got == EOF)
            std::printf(kMsgAsciiShort, path, count, declared);
        else
            std::printf(kMsgAsciiNotNumber, path, count);
        Fail();
    }
    if (!height.Construct(xDim, yDim, zDim)) Fail();
    nVertices = height.NElements();
    if (!visitFlags.Construct(xDim, yDim, zDim)) Fail();
    heightSort = static_cast<float**>(std::malloc(sizeof(float*) * (size_t)nVertices));
    if (heightSort == nullptr) {
        std::printf(kMsgOutOfMemory, nVertices);
        Fail();
    }
    maxHeight = -INFINITY;
    minHeight = INFINITY;

    float* sample = height.block;
    for (long x = 0; x < xDim; x++)
        for (long y = 0; y < yDim; y++)
            for (long z = 0; z < zDim; z++, sample++) {
                long index = sample - height.block;
                int got = std::fscanf(file, "%f", sample);
                if (got != 1) {
                    if (got == EOF)
                        std::printf(kMsgAsciiShort, path, index, nVertices);
                    else
                        std::printf(kMsgAsciiNotNumber, path, index);
                    Fail();
                }
                // NaN has no place in the total height order.
                if (std::isnan(*sample)) {
                    std::printf(kMsgAsciiNaN, path, x, y, z);
                    Fail();
                }
                if (std::isinf(*sample)) {
                    std::printf(kMsgAsciiInfinite, path, x, y, z);
                    Fail();
                }
                sampleSum += *sample;
                heightSort[index] = sample;
                if (*sample > maxHeight) maxHeight = *sample;
                if (*sample < minHeight) minHeight = *sample;
            }

    plusInfinity = INFINITY;
    minusInfinity = -INFINITY;
    joinRoot = splitRoot = nullptr;

    gettimeofday(&lastTime, nullptr);
    appendTiming(kMsgInputSize, xDim, yDim, zDim, nVertices);
    appendTiming(kMsgReadingTook, ElapsedSeconds(startTime, lastTime));
    flushTimingBuffer();

    std::qsort(heightSort, (size_t)nVertices, sizeof(float*), compareHeightVoid);

    gettimeofday(&thisTime, nullptr);
    appendTiming(kMsgSortingTook, ElapsedSeconds(lastTime, thisTime));
    flushTimingBuffer();
}

void HeightField::LoadFromRaw(FILE* file) {
    if (sampleSize <= 0) {
        std::printf("%s", kMsgSizeBelowOne);
        Fail();
    }
    if (sampleSize >= 3) {
        std::printf("%s", kMsgSizeAboveTwo);
        Fail();
    }
    leafQueue = nullptr;
    leafQSize = 0;
    // The grid checks the shape before anything of the volume's size is allocated.
    // A file shorter than its declared samples is refused before anything of the declared size
    // is allocated. Shapes over the grid limit are left to the grid's own message.
    const long declared = xDim * yDim * zDim;  // at most 2048^3
    long left = BytesLeft(file);
    if (declared <= kMaxArrayElements && left >= 0 && left / sampleSize < declared) {
        std::printf("%s", kMsgBinaryReadFailed);
        Fail();
    }
    if (!visitFlags.Construct(xDim, yDim, zDim)) Fail();
    nVertices = visitFlags.NElements();
    heightSort = static_cast<float**>(std::malloc(sizeof(float*) * (size_t)nVertices));
    maxHeight = -INFINITY;
    minHeight = INFINITY;

    const size_t rawBytes = (size_t)sampleSize * (size_t)nVertices;
    float* samples = static_cast<float*>(std::malloc(sizeof(float) * (size_t)nVertices));
    unsigned char* raw = static_cast<unsigned char*>(std::malloc(rawBytes));
    if (heightSort == nullptr || samples == nullptr || raw == nullptr) {
        std::free(samples);
        std::free(raw);
        std::printf(kMsgOutOfMemory, nVertices);
        Fail();
    }
    if (std::fread(raw, (size_t)sampleSize, (size_t)nVertices, file) != (size_t)nVertices) {
        std::free(samples);
        std::free(raw);
        std::printf("%s", kMsgBinaryReadFailed);
        Fail();
    }

    gettimeofday(&lastTime, nullptr);
    appendTiming(kMsgInputSize, xDim, yDim, zDim, nVertices);
    appendTiming(kMsgReadingTook, ElapsedSeconds(startTime, lastTime));
    flushTimingBuffer();

    // The grid adopts the sample block; the sort hands out addresses inside it.
    height.Construct(xDim, yDim, zDim, samples);
    sampleSum += CountingSortSamples(raw, sampleSize, nVertices, samples, heightSort);
    std::free(raw);

    plusInfinity = INFINITY;
    minusInfinity = -INFINITY;
    joinRoot = splitRoot = nullptr;
    maxHeight = *heightSort[nVertices - 1];
    minHeight = *heightSort[0];

    gettimeofday(&thisTime, nullptr);
    appendTiming(kMsgSortingTook, ElapsedSeconds(lastTime, thisTime));
}

// Counting sort of 1- or 2-byte unsigned samples into compareHeight order: ascending value, and
// among equal values ascending grid offset. A histogram and prefix sums place every sample with
// sequential writes per value (two linear passes, no comparisons, no per-sample link array), which
// gives exactly the order of a list-per-value walk at far fewer cache misses.
double CountingSortSamples(const unsigned char* raw, int sampleSize, long n, float* samples, float** sorted) {
    const long nValues = sampleSize == 1 ? 256 : 65536;
    std::vector<long> start(nValues + 1, 0);
    double sum = 0.0;
    auto value = [raw, sampleSize](long i) -> unsigned {
        return sampleSize == 1 ? raw[i] : (unsigned)raw[2 * i] | ((unsigned)raw[2 * i + 1] << 8);
    };
    for (long i = 0; i < n; i++) {
        unsigned v = value(i);
        start[v + 1]++;
        samples[i] = (float)v;
        sum += v;
    }
    for (long v = 0; v < nValues; v++) start[v + 1] += start[v];
    for (long i = 0; i < n; i++) sorted[start[value(i)]++] = samples + i;
    return sum;
}

// Constructor steps 8 to 10: sweeps, merge, release of the sweep data, node positions, epsilon
// collapse.
void HeightField::BuildContourTree() {
    CreateJoinTree();
    CreateSplitTree();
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

// ---- tree records ----

bool HeightField::collapseEpsilonEdgesOnConstruction = true;

long HeightField::GetSupernode(float* sample) {
    long* index = supernodeIndex.block + SampleOffset(sample);
    if (*index == -1) {
        supernodes[nextSupernode].Initialize(sample);
        *index = nextSupernode;
        AddToValidNodes(nextSupernode);
        nextSupernode++;
    }
    return *index;
}

long HeightField::AddSuperarc(long topNode, long bottomNode, float* highFrom, float* highTo, float* lowFrom,
                              float* lowTo) {
    long arc = nextSuperarc++;
    Superarc& record = superarcs[arc];
    record.Initialize(topNode, bottomNode);
    record.SetHighSeed(highFrom, highTo);
    record.SetLowSeed(lowFrom, lowTo);
    AddDownArc(topNode, arc);
    AddUpArc(bottomNode, arc);
    AddToValid(arc);
    return arc;
}

long HeightField::AddSuperarc(float* topSample, float* bottomSample, float* highFrom, float* highTo,
                              float* lowFrom, float* lowTo) {
    long top = GetSupernode(topSample);
    long bottom = GetSupernode(bottomSample);
    return AddSuperarc(top, bottom, highFrom, highTo, lowFrom, lowTo);
}

namespace {
// Appends an arc at the end of a node's circular list (just before the head), through the given
// link pair of the arcs.
void AppendToList(Superarc* arcs, long& head, long& degree, long arc, long Superarc::*next,
                  long Superarc::*last) {
    Superarc& a = arcs[arc];
    if (head == -1) {
        a.*next = a.*last = arc;
        head = arc;
    } else {
        long tail = arcs[head].*last;
        a.*last = tail;
        arcs[tail].*next = arc;
        a.*next = head;
        arcs[head].*last = arc;
    }
    degree++;
}
}  // namespace

void HeightField::AddDownArc(long node, long arc) {
    Supernode& n = supernodes[node];
    AppendToList(superarcs, n.downList, n.downDegree, arc, &Superarc::nextDown, &Superarc::lastDown);
}

void HeightField::AddUpArc(long node, long arc) {
    Supernode& n = supernodes[node];
    AppendToList(superarcs, n.upList, n.upDegree, arc, &Superarc::nextUp, &Superarc::lastUp);
}

// Colours the arc that the pruning record keeps for the one-arc tree (entry 1), and its ends.
// A tree of fewer than two arcs has no entry 1: its first valid arc, if any, is coloured instead.
void HeightField::SetInitialColours() {
    long arc = -1;
    if (fullTreeSize >= 2 && collapseRecord != nullptr)
        arc = collapseRecord[1];
    else if (nValidArcs > 0)
        arc = validArcs[0];
    if (arc < 0 || arc >= nextSuperarc) return;
    superarcs[arc].colour = 0;
    supernodes[superarcs[arc].topID].colour = 0;
    supernodes[superarcs[arc].bottomID].colour = 0;
}

long HeightField::Size() const {
    long size = xDim;
    if (yDim > size) size = yDim;
    if (zDim > size) size = zDim;
    return size;
}
