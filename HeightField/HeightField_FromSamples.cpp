// Construction of the HeightField from a buffer of samples in memory (for scripting hosts), beside
// the command-line constructor: only the loading stage differs, every later stage is shared.
#include <cmath>
#include <cstdlib>

#include "HeightField.h"
#include "SampleTypes.h"
#include "Timing.h"

namespace {

// ---- messages ----
const char* const kMsgEmptyShape = "Sample buffer of shape %ld x %ld x %ld has no samples.\n";
const char* const kMsgNoBuffer = "Sample buffer of shape %ld x %ld x %ld has no storage.\n";
const char* const kMsgBadSpacing = "Sample spacing %g x %g x %g is not three positive finite numbers.\n";
// The name the typed loader's messages give the buffer ("Sample buffer has a NaN sample at ...").
const char* const kBufferName = "Sample buffer";
const char* const kFormatName = "buffer";

[[noreturn]] void Fail() { throw 0; }

struct SampleBuffer {
    const void* samples;
    SampleType type;
    bool bigEndian;
    long x, y, z;
};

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

HeightField::HeightField(const void* samples, SampleType type, bool bigEndian, long x, long y, long z,
                         const float* spacing, const SampleBufferOptions& options)
    : constructionInterrupted(options.interrupted),
      interruptContext(options.context),
      mergeSampleArcs(options.sampleArcs) {
    if (spacing != nullptr)
        for (int i = 0; i < 3; i++) this->spacing[i] = spacing[i];
    const SampleBuffer buffer{samples, type, bigEndian, x, y, z};
    Construct(
        [](HeightField& field, const void* source) {
            const SampleBuffer& b = *static_cast<const SampleBuffer*>(source);
            field.LoadSamples(b.samples, b.type, b.bigEndian, b.x, b.y, b.z);
        },
        &buffer);
}

// Constructor steps 5 to 7 for a buffer.
void HeightField::LoadSamples(const void* samples, SampleType type, bool bigEndian, long x, long y, long z) {
    sampleSum = 0.0;
    leafQueue = nullptr;
    leafQSize = 0;
    formatName = kFormatName;
    sampleTypeName = SampleTypeName(type);
    if (!AcceptsSampleShape(x, y, z)) Fail();
    if (samples == nullptr) {
        std::printf(kMsgNoBuffer, x, y, z);
        Fail();
    }
    for (float step : spacing)
        if (!(std::isfinite(step) && step > 0.0f)) {
            std::printf(kMsgBadSpacing, spacing[0], spacing[1], spacing[2]);
            Fail();
        }
    xDim = x;
    yDim = y;
    zDim = z;
    const auto* raw = static_cast<const unsigned char*>(samples);
    if (!(type == SampleType::kUInt8 || (type == SampleType::kUInt16 && !bigEndian))) {
        sampleSize = 0;
        LoadTypedSamples(kBufferName, raw, type, bigEndian, 1.0, 0.0);
        return;
    }

    // Unsigned 8- and 16-bit little-endian samples: the raw loader's counting sort, unchanged.
    sampleSize = type == SampleType::kUInt8 ? 1 : 2;
    float* grid = AllocateHeightOrder();
    // The grid adopts the block (and frees it on failure from here on); the sort hands out
    // offsets into it.
    height.Construct(xDim, yDim, zDim, grid);

    NoteSamplesRead();
    sampleSum = CountingSortSamples(raw, sampleSize, nVertices, grid, heightSort, PassThreads());
    FinishHeightOrder();
}
