// Small volumes for the tests and benchmarks: written as real files and loaded through the real
// HeightField constructor, a table of named hand-made and random volumes, and plain flood-fill
// oracles that know nothing of the sweeps.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "HeightField.h"

struct TestVolume {
    std::string name;
    long xDim = 0, yDim = 0, zDim = 0;
    std::vector<float> samples;  // x slowest, z fastest: (x, y, z) at (x * yDim + y) * zDim + z

    long Count() const { return xDim * yDim * zDim; }
    long Offset(long x, long y, long z) const { return (x * yDim + y) * zDim + z; }
    float At(long x, long y, long z) const { return samples[Offset(x, y, z)]; }
    // Integers in 0..65535 are written as 2-byte RAW, anything else as an ASCII text volume.
    bool FitsTwoBytes() const;
    // Tie-broken height order of two samples by offset: by value, equal values by offset.
    bool Higher(long a, long b) const {
        return samples[a] > samples[b] || (samples[a] == samples[b] && a > b);
    }
};

// For TEST_P names and failure messages.
inline std::ostream& operator<<(std::ostream& os, const TestVolume& v) { return os << v.name; }
std::string VolumeTestName(const TestVolume& volume);  // the name, made a valid test identifier

// Volume from a function of (x, y, z).
template <typename F>
TestVolume MakeVolume(std::string name, long x, long y, long z, F f) {
    TestVolume v{std::move(name), x, y, z, {}};
    v.samples.reserve((size_t)(x * y * z));
    for (long i = 0; i < x; i++)
        for (long j = 0; j < y; j++)
            for (long k = 0; k < z; k++) v.samples.push_back((float)f(i, j, k));
    return v;
}

// A 1 x 2 x 3 slab whose tree is worked out by hand: two maxima 9 and 8 meet at the saddle 2
// above the one minimum 0 (rows y = 0: 9 2 8, y = 1: 0 1 3; offsets 0..5 in that order).
// Arcs: 0 from 9 and 1 from 8 down to the saddle, 2 from the saddle down to 0; nodes 0..3 are
// the samples 9, 2, 8, 0.
TestVolume TwoMaximaOneSaddle();

// Deterministic random volume; nValues > 0 draws integers 0..nValues-1 (many ties), nValues == 0
// gives a random permutation of 0..n-1 (no ties).
TestVolume RandomVolume(std::string name, long x, long y, long z, int nValues, unsigned seed);

// The shared table: one bump, two bumps and a saddle, a ring, a flat plateau, all samples equal,
// 1x1x1, 1x1xn, a 2x2x2 checkerboard, a float-valued volume, random volumes with and without ties.
const std::vector<TestVolume>& SmallVolumes();

// Writes the volume to a fresh file under the build tree and returns its path (".raw" or ".txt").
std::string WriteVolumeFile(const TestVolume& volume);
// The command line that loads the written file (program name, path, and for RAW "2 x y z").
std::vector<std::string> VolumeArguments(const TestVolume& volume, const std::string& path);

// A fresh directory made from a mkdtemp pattern ("/tmp/quorlex-formats-XXXXXX"); its path.
std::string MakeTempDirectory(const std::string& pattern);
// Writes the bytes, exactly, to dir/name and returns that path.
std::string WriteBytesFile(const std::string& dir, const std::string& name, const std::string& bytes);

// Runs f and returns what it printed on standard output (which the caller does not see).
std::string CaptureStdout(const std::function<void()>& f);

// Constructs a HeightField from an argument vector (argv[0] included). What the constructor
// reports, and the line of a failure, go to *output when it is given, and are discarded
// otherwise; later reports of the tree go to standard output. Returns null when construction
// failed.
std::unique_ptr<HeightField> ConstructHeightField(const std::vector<std::string>& args,
                                                  std::string* output = nullptr, const Options& options = {});
// Writes the volume and constructs from it. With collapse false the tree is left as the merge
// made it (no epsilon collapse).
std::unique_ptr<HeightField> LoadTestVolume(const TestVolume& volume, std::string* output = nullptr,
                                            bool collapse = true);
std::unique_ptr<HeightField> LoadTestVolume(const TestVolume& volume, std::string* output,
                                            const Options& options);
// The same volume in memory, without a file: uint16 samples where FitsTwoBytes (the counting
// sort, as the RAW file), float32 otherwise.
Volume InMemory(const TestVolume& volume);
// Constructs from InMemory(volume); null (and a test failure) when construction failed.
std::unique_ptr<HeightField> BuildTestVolume(const TestVolume& volume, const Options& options = {});

// ---- flood-fill oracles ----
// Components of {f > h} under face (6) adjacency and of {f < h} under face and edge (18)
// adjacency, the connectivities of the join and split sweeps.
long ComponentsAbove(const TestVolume& volume, double h);
long ComponentsBelow(const TestVolume& volume, double h);
// The same components as labels per sample (0, 1, ... in order of their first sample; -1 for a
// sample outside the set).
std::vector<long> LabelComponentsAbove(const TestVolume& volume, double h);
std::vector<long> LabelComponentsBelow(const TestVolume& volume, double h);
// The volume of tie-broken ranks: sample i holds its position 0..n-1 in the height order. Its
// level sets at r + 0.5 are those the sweeps see between the samples of rank r and r + 1, so the
// tree before the epsilon collapse can be checked at every rank, ties included.
TestVolume RankVolume(const TestVolume& volume);
// Local extrema in the tie-broken order: higher than every face neighbour, lower than every
// face and edge neighbour.
bool IsLocalMaximum(const TestVolume& volume, long offset);
bool IsLocalMinimum(const TestVolume& volume, long offset);
// The distinct sample values in ascending order.
std::vector<float> DistinctValues(const TestVolume& volume);
