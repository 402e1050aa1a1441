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

struct SampleBuffer {
    const void* samples;
    SampleType type;
    bool bigEndian;
    long x, y, z;
};

}  // namespace

std::string HeightField::SampleShapeRefusal(long x, long y, long z) {
    using namespace Array3DMessages;
    std::string refusal;
    long xy = 0, xyz = 0;
    if (x < 1 || y < 1 || z < 1)
        refusal = FormatText(kMsgEmptyShape, x, y, z);
    else if (__builtin_mul_overflow(x, y, &xy) || __builtin_mul_overflow(xy, z, &xyz))
        refusal = FormatText(kRollover, x, y, z);
    else if (xyz > MaxGridSamples())
        refusal = FormatText(kTooLarge, x, y, z, xyz, MaxGridSamples());
    if (!refusal.empty() && refusal.back() == '\n') refusal.pop_back();
    return refusal;
}

bool HeightField::AcceptsSampleShape(long x, long y, long z, LogSink& log) {
    const std::string refusal = SampleShapeRefusal(x, y, z);
    if (refusal.empty()) return true;
    log.Print(refusal + "\n");
    return false;
}

HeightField::HeightField(const void* samples, SampleType type, bool bigEndian, long x, long y, long z,
                         const float* spacing, const SampleBufferOptions& options)
    : options(options),
      constructionInterrupted(options.interrupted),
      interruptContext(options.context),
      mergeSampleArcs(options.sampleArcs) {
    if (options.log != nullptr) logSink = options.log;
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
    const std::string refusal = SampleShapeRefusal(x, y, z);
    if (!refusal.empty()) FailConstruction("%s", refusal.c_str());
    if (samples == nullptr) FailConstruction(kMsgNoBuffer, x, y, z);
    for (float step : spacing)
        if (!(std::isfinite(step) && step > 0.0f))
            FailConstruction(kMsgBadSpacing, spacing[0], spacing[1], spacing[2]);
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
