// Construction of the HeightField from a buffer of samples in memory (for scripting hosts), beside
// the command-line constructor: only the loading stage differs, every later stage is shared.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "HeightField.h"
#include "Timing.h"

namespace {

// ---- messages ----
const char* const kMsgEmptyShape = "Sample buffer of shape %ld x %ld x %ld has no samples.\n";
const char* const kMsgNoBuffer = "Sample buffer of shape %ld x %ld x %ld has no storage.\n";
const char* const kMsgOutOfMemory = "Not enough memory for %ld samples.\n";
// NaN has no place in the height order; infinite samples would tie with the virtual samples
// below and above the volume (and a double beyond the float range becomes infinite).
const char* const kMsgNaN = "Sample at (%ld, %ld, %ld) is NaN.\n";
const char* const kMsgInfinite = "Sample at (%ld, %ld, %ld) is infinite or beyond the range of a float.\n";
const char* const kMsgInputSize = "Input size (n): %1ld x %1ld x %1ld = %1ld\n";
const char* const kMsgReadingTook = "Reading data took %8.5f seconds\n";
const char* const kMsgSortingTook = "Sorting data took %8.5f seconds\n";

[[noreturn]] void Fail() { throw 0; }

struct SampleBuffer {
    const void* samples;
    SampleType type;
    long x, y, z;
};

// Converts the float samples to the grid's float and refuses the first that is not finite. Returns
// the sum of the samples (double precision).
template <typename T>
bool CopyFinite(const T* from, float* to, long n, long yDim, long zDim, double& sum) {
    sum = 0.0;
    for (long i = 0; i < n; i++) {
        const float value = (float)from[i];
        if (!std::isfinite(value)) {
            const long z = i % zDim, y = i / zDim % yDim, x = i / zDim / yDim;
            std::printf(std::isnan(value) ? kMsgNaN : kMsgInfinite, x, y, z);
            return false;
        }
        to[i] = value;
        sum += value;
    }
    return true;
}

}  // namespace

bool HeightField::AcceptsSampleShape(long x, long y, long z) {
    using namespace Array3DMessages;
    if (x < 1 || y < 1 || z < 1) {
        std::printf(kMsgEmptyShape, x, y, z);
        return false;
    }
    long xy = 0, xyz = 0;
    if (__builtin_mul_overflow(x, y, &xy) || __builtin_mul_overflow(xy, z, &xyz)) {
        std::printf(kRollover, x, y, z);
        return false;
    }
    if (xyz > kMaxArrayElements) {
        std::printf(kTooLarge, x, y, z, xyz, kMaxArrayElements);
        return false;
    }
    return true;
}

HeightField::HeightField(const void* samples, SampleType type, long x, long y, long z,
                         const SampleBufferOptions& options)
    : constructionInterrupted(options.interrupted),
      interruptContext(options.context),
      mergeSampleArcs(options.sampleArcs) {
    const SampleBuffer buffer{samples, type, x, y, z};
    Construct(
        [](HeightField& field, const void* source) {
            const SampleBuffer& b = *static_cast<const SampleBuffer*>(source);
            field.LoadSamples(b.samples, b.type, b.x, b.y, b.z);
        },
        &buffer);
}

// Constructor steps 5 to 7 for a buffer: the members LoadFromRaw sets, from memory.
void HeightField::LoadSamples(const void* samples, SampleType type, long x, long y, long z) {
    sampleSum = 0.0;
    leafQueue = nullptr;
    leafQSize = 0;
    if (!AcceptsSampleShape(x, y, z)) Fail();
    if (samples == nullptr) {
        std::printf(kMsgNoBuffer, x, y, z);
        Fail();
    }
    xDim = x;
    yDim = y;
    zDim = z;
    sampleSize = type == SampleType::kUnsigned8 ? 1 : type == SampleType::kUnsigned16 ? 2 : 0;
    if (!visitFlags.Construct(xDim, yDim, zDim)) Fail();
    nVertices = visitFlags.NElements();
    heightSort = static_cast<float**>(std::malloc(sizeof(float*) * (size_t)nVertices));
    float* grid = static_cast<float*>(std::malloc(sizeof(float) * (size_t)nVertices));
    if (heightSort == nullptr || grid == nullptr) {
        std::free(grid);
        std::printf(kMsgOutOfMemory, nVertices);
        Fail();
    }
    // The grid adopts the block (and frees it on failure from here on); the sorts hand out
    // addresses inside it.
    height.Construct(xDim, yDim, zDim, grid);

    gettimeofday(&lastTime, nullptr);
    appendTiming(kMsgInputSize, xDim, yDim, zDim, nVertices);
    appendTiming(kMsgReadingTook, ElapsedSeconds(startTime, lastTime));
    flushTimingBuffer();

    if (sampleSize != 0) {
        // The counting sort reads little-endian bytes; a 16-bit sample in memory is in the
        // machine's order, which is little-endian on every platform this builds for.
        static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "16-bit samples are read as little-endian");
        sampleSum = CountingSortSamples(static_cast<const unsigned char*>(samples), sampleSize, nVertices,
                                        grid, heightSort);
    } else {
        double sum = 0.0;
        const bool finite =
            type == SampleType::kFloat32
                ? CopyFinite(static_cast<const float*>(samples), grid, nVertices, yDim, zDim, sum)
                : CopyFinite(static_cast<const double*>(samples), grid, nVertices, yDim, zDim, sum);
        if (!finite) Fail();
        sampleSum = sum;
        SortSamplesByHeight(grid, nVertices, heightSort);
    }

    plusInfinity = INFINITY;
    minusInfinity = -INFINITY;
    joinRoot = splitRoot = nullptr;
    maxHeight = *heightSort[nVertices - 1];
    minHeight = *heightSort[0];

    gettimeofday(&thisTime, nullptr);
    appendTiming(kMsgSortingTook, ElapsedSeconds(lastTime, thisTime));
}
