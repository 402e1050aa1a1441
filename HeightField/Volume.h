// Volume: the samples of a volume in memory, as a loader read them or a caller made them, and
// LoadVolume, which reads one from a file with the loaders of the command line.
#pragma once

#include <string>
#include <vector>

#include "SampleTypes.h"

class LogSink;

struct Volume {
    SampleType type = SampleType::kFloat32;
    long xDim = 0, yDim = 0, zDim = 0;  // samples along x (slowest), y, z (fastest)
    // Physical size of one grid step along x, y and z (the file's voxel size; 1 where none).
    float spacing[3] = {1.0f, 1.0f, 1.0f};
    // xDim * yDim * zDim samples of `type` in this machine's byte order, z fastest and x slowest:
    // sample (x, y, z) at index (x * yDim + y) * zDim + z.
    std::vector<unsigned char> samples;
    // The format it came from, as the loaders name it ("RAW", "NIfTI-1", ...); "buffer" for one
    // made in memory. Points to a name of static storage.
    const char* formatName = "buffer";

    long Count() const { return xDim * yDim * zDim; }
    const void* Data() const { return samples.data(); }
    // A volume of the type holding a copy of x * y * z samples at `values`.
    static Volume Of(SampleType type, long x, long y, long z, const void* values);
};

// Reads the volume file at `path` as the program's command line does ("quorlex path
// loaderArguments..."): the format from the extension, the sample size and shape from the
// arguments where the format needs them. Integer samples of at most 16 bits keep their type;
// values a float cannot hold (float64, 32-bit integers beyond 2^24, scaled samples) come back as
// float64, exactly; every other type as the float32 samples the core works on (the conversion
// and checks of the loaders: the tree is the file's). The loader's lines go to `log`; a refusal
// throws a ConstructionError with its line.
Volume LoadVolume(const std::string& path, const std::vector<std::string>& loaderArguments, LogSink& log);
