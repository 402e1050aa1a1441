// Deterministic benchmark volumes, generated once into a cache directory under the build tree and
// loaded through the real HeightField constructor.
#pragma once

#include <map>
#include <memory>
#include <string>

class HeightField;

// A smooth 2-byte field of n^3 samples: a few Gaussian bumps over slow sines, quantised to
// 0..65535 (few critical points, many distinct values).
std::string SmoothVolume16(long n);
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

// Largest resident set of the process so far, in bytes.
long PeakResidentBytes();
