// Volumes in memory: construction of the tree from one, and LoadVolume, the loaders of the
// command line without the tree.
#include <cmath>
#include <cstring>

#include "HeightField.h"
#include "Volume.h"

Volume Volume::Of(SampleType type, long x, long y, long z, const void* values) {
    Volume volume;
    volume.type = type;
    volume.xDim = x;
    volume.yDim = y;
    volume.zDim = z;
    const size_t bytes = (size_t)(x * y * z) * (size_t)SampleTypeBytes(type);
    const auto* first = static_cast<const unsigned char*>(values);
    volume.samples.assign(first, first + bytes);
    return volume;
}

HeightField::HeightField(const Volume& volume, const Options& options, LogSink* log)
    : HeightField(volume.Data(), volume.type, __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__, volume.xDim,
                  volume.yDim, volume.zDim, volume.spacing, [&] {
                      SampleBufferOptions buffer;
                      static_cast<Options&>(buffer) = options;
                      buffer.log = log;
                      return buffer;
                  }()) {
    formatName = volume.formatName;
}

namespace {

// The type a loaded grid of floats goes back to: the loader's own small integer type when every
// sample is one of its values (the counting sort then applies again), float32 otherwise.
SampleType NarrowestExactType(const char* loadedType, const float* samples, long n) {
    struct Small {
        const char* name;
        SampleType type;
        float low, high;
    };
    static const Small kSmall[] = {{"uint8", SampleType::kUInt8, 0.0f, 255.0f},
                                   {"int8", SampleType::kInt8, -128.0f, 127.0f},
                                   {"uint16", SampleType::kUInt16, 0.0f, 65535.0f},
                                   {"int16", SampleType::kInt16, -32768.0f, 32767.0f}};
    for (const Small& small : kSmall) {
        if (std::strcmp(loadedType, small.name) != 0) continue;
        for (long i = 0; i < n; i++)
            if (!(samples[i] >= small.low && samples[i] <= small.high &&
                  samples[i] == std::floor(samples[i])))
                return SampleType::kFloat32;
        return small.type;
    }
    return SampleType::kFloat32;
}

template <typename T>
void StoreAs(const float* samples, long n, std::vector<unsigned char>& out) {
    out.resize((size_t)n * sizeof(T));
    for (long i = 0; i < n; i++) {
        const T value = (T)samples[i];
        std::memcpy(out.data() + (size_t)i * sizeof(T), &value, sizeof(T));
    }
}

}  // namespace

Volume LoadVolume(const std::string& path, const std::vector<std::string>& loaderArguments, LogSink& log) {
    // The loaders write straight into a field's grid (and sort it, which is wasted here).
    HeightField loaded(HeightField::LoadOnly{}, path, loaderArguments, log);
    Volume volume;
    volume.xDim = loaded.xDim;
    volume.yDim = loaded.yDim;
    volume.zDim = loaded.zDim;
    for (int i = 0; i < 3; i++) volume.spacing[i] = loaded.spacing[i];
    volume.formatName = loaded.formatName;
    const float* samples = loaded.height.block;
    const long n = loaded.nVertices;
    if (loaded.gridHoldsRanks) {
        // Values a float cannot hold (float64, 32-bit integers beyond 2^24, scaled samples): the
        // grid holds their ranks; they come back exactly, as float64.
        volume.type = SampleType::kFloat64;
        volume.samples.resize((size_t)n * sizeof(double));
        for (long i = 0; i < n; i++) {
            const double value = loaded.exactValues[HeightField::KeyRank(samples[i])];
            std::memcpy(volume.samples.data() + (size_t)i * sizeof(double), &value, sizeof(double));
        }
        return volume;
    }
    volume.type = NarrowestExactType(loaded.sampleTypeName, samples, n);
    switch (volume.type) {
        case SampleType::kUInt8:
            StoreAs<uint8_t>(samples, n, volume.samples);
            break;
        case SampleType::kInt8:
            StoreAs<int8_t>(samples, n, volume.samples);
            break;
        case SampleType::kUInt16:
            StoreAs<uint16_t>(samples, n, volume.samples);
            break;
        case SampleType::kInt16:
            StoreAs<int16_t>(samples, n, volume.samples);
            break;
        default:
            StoreAs<float>(samples, n, volume.samples);
            break;
    }
    return volume;
}
