// Deterministic benchmark volumes, generated once into a cache directory under the build tree and
// loaded through the real HeightField constructor.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "HeightField.h"

// A smooth 2-byte field of n^3 samples: a few Gaussian bumps over slow sines, quantised to
// 0..65535 (few critical points, many distinct values).
std::string SmoothVolume16(long n);
// The same field quantised to one byte, 0..255 (plateaus of equal values), up to 512^3: past the
// window's 10^8 samples.
std::string SmoothVolume8(long n);
// A 1-byte noise field of n^3 samples (a critical point almost everywhere, many ties).
std::string NoiseVolume8(long n);

// A tree built from a cached RAW volume of n^3 samples of `sampleSize` bytes.
struct BenchConstruction {
    std::unique_ptr<HeightField> field;
    std::map<std::string, double> phaseSeconds;  // from the construction report, by phase name
};
// Constructs quietly and gathers the per-phase seconds that construction reports ("sort", "join",
// "split", "augment", "merge", "collapse", "total").
BenchConstruction ConstructBenchVolume(const std::string& path, int sampleSize, long n);
// The same for a volume of x * y * z samples.
BenchConstruction ConstructBenchVolume(const std::string& path, int sampleSize, long x, long y, long z,
                                       const Options& options = {});

// A benchmark volume by name, for the side-by-side comparison, whose peers read the same file:
//   smoothN  SmoothVolume16(N)     noiseN  NoiseVolume8(N)     (generated, 2 <= N <= 464)
//   smoothbyteN  SmoothVolume8(N)                               (generated, 2 <= N <= 512)
//   density  the shipped 70 x 76 x 96 two-byte density map, data/density_1jzv_u16.raw
//   mri      the 181 x 217 x 181 one-byte MRI template mri_ch2_u8.raw, not shipped: read from the
//            directory named by QUORLEX_BENCH_DATA
struct BenchVolume {
    std::string name;
    std::string path;  // RAW file (x slowest, z fastest, little-endian unsigned)
    int sampleSize;    // bytes per sample
    long x, y, z;
    long Samples() const { return x * y * z; }
};
// Returns false (after a line on stderr saying why) for an unknown name or a missing file.
bool FindBenchVolume(const std::string& name, BenchVolume& volume);
// The volumes named in QUORLEX_BENCH_VOLUMES (comma-separated; `fallback` when it is not set), in
// that order; a name FindBenchVolume refuses is left out, after its line.
std::vector<BenchVolume> ListedBenchVolumes(const char* fallback);
// The samples of a benchmark volume as unsigned values, in grid order (empty on a read error).
std::vector<unsigned> ReadBenchSamples(const BenchVolume& volume);
// The isovalues between sample values just above the given percentiles of the volume's samples
// (floor + 0.5), in the order given; empty on a read error.
std::vector<float> PercentileIsovalues(const BenchVolume& volume, const std::vector<int>& percents);
// Constructs quietly through the real command line; the report goes to *report when given.
std::unique_ptr<HeightField> ConstructBenchVolume(const BenchVolume& volume, std::string* report = nullptr,
                                                  const Options& options = {});

// Largest resident set of the process so far, in bytes.
long PeakResidentBytes();
