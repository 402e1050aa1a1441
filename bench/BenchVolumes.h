// Benchmark volumes, generated once and cached as RAW files so that our benchmarks and the
// peer tools in compare.sh read exactly the same samples.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct BenchVolume {
    std::string name;  // "smooth256", "noise128", "mri", ...
    std::string path;  // RAW file (x slowest, z fastest, little-endian unsigned)
    int sampleSize;    // bytes per sample
    long x, y, z;
    long Samples() const { return x * y * z; }
    // The constructor's argument vector words after the program name.
    std::vector<std::string> Arguments() const;
};

// Names understood by FindBenchVolume:
//   smoothN  N^3 two-byte smooth field (a sum of Gaussian bumps and waves), N any size
//   noiseN   N^3 one-byte uniform noise
//   mri      the real 181 x 217 x 181 one-byte MRI template from ../shared/volumes
// Generated files go to $QUORLEX_BENCH_DIR (default: build/bench-volumes in the source tree).
// Returns false (after a message on stderr) for an unknown name or an unwritable cache.
bool FindBenchVolume(const std::string& name, BenchVolume& volume);

class HeightField;

// Constructs the HeightField of a benchmark volume through the real constructor. Its report
// goes to *report when given, otherwise nowhere. Null when construction failed.
std::unique_ptr<HeightField> ConstructBenchVolume(const BenchVolume& volume, std::string* report = nullptr);

// Reads the samples of a benchmark volume as unsigned values, in grid order.
std::vector<unsigned> ReadBenchSamples(const BenchVolume& volume);
