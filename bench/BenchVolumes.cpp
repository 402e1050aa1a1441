/*
 * Supplies volumes for benchmarks as RAW files and builds trees from them. A name is resolved to a
 * path, a sample size and three dimensions; the smooth and noise kinds are generated on first
 * request and later found on disk again. Construction then takes the volume by path, and phase
 * times are recovered by searching the text of its report. A cached file is recognised by its name
 * alone, which holds kind, sample width and n, so after a change to a generator the old files must
 * be deleted to take effect.
 */
#include "BenchVolumes.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <vector>

#include "HeightField.h"
#include "TestVolumes.h"

namespace {

std::string CachePath(const std::string& name) {
    std::string dir = QUORLEX_BENCH_CACHE;
    // The result is ignored because the directory usually exists already, which makes mkdir fail
    // harmlessly. Only the last path component is created, so its parent must exist.
    mkdir(dir.c_str(), 0755);
    return dir + "/" + name;
}

bool Exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// Writes to a temporary name first, so that an interrupted run never leaves a short volume.
void WriteAtomically(const std::string& path, const std::vector<unsigned char>& bytes) {
    // The temporary file sits beside its target, so the rename stays within one file system and
    // puts the complete file in place in one step.
    std::string temporary = path + ".part";
    FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) return;
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    std::rename(temporary.c_str(), path.c_str());
}

// Seconds after "<prefix>" up to the next "seconds" in the report, 0 when absent.
double SecondsAfter(const std::string& report, const char* prefix) {
    // The first occurrence of the prefix counts. atof skips leading blanks and stops at the first
    // character that is not part of a number, so " 1.25 seconds" gives 1.25.
    size_t at = report.find(prefix);
    if (at == std::string::npos) return 0.0;
    return std::atof(report.c_str() + at + std::strlen(prefix));
}

// The smooth field at the centre of cell (x, y, z) of an n^3 grid: a few Gaussian bumps over slow
// sines.
double SmoothFieldAt(long n, long x, long y, long z) {
    struct Bump {
        double x, y, z, radius, weight;
    } bumps[] = {{0.3, 0.3, 0.3, 0.12, 1.0},
                 {0.7, 0.4, 0.6, 0.15, 0.8},
                 {0.5, 0.75, 0.3, 0.1, 0.9},
                 {0.25, 0.7, 0.75, 0.18, 0.7},
                 {0.8, 0.8, 0.85, 0.08, 0.6}};
    // Coordinates are scaled to the unit cube, so every n samples the same shape, only finer. With
    // n = 2 the centres lie at 0.25 and 0.75.
    double px = (x + 0.5) / n, py = (y + 0.5) / n, pz = (z + 0.5) / n;
    double v = 0.15 * std::sin(6.0 * px) * std::cos(5.0 * py) * std::sin(4.0 * pz + 1.0);
    for (const Bump& b : bumps) {
        double d2 = (px - b.x) * (px - b.x) + (py - b.y) * (py - b.y) + (pz - b.z) * (pz - b.z);
        v += b.weight * std::exp(-d2 / (2.0 * b.radius * b.radius));
    }
    return v;
}

// The smooth field quantised to 0..top, little-endian in `bytes` bytes a sample; computed twice
// (range, then samples) rather than held as doubles, so that n = 512 needs only its bytes.
std::vector<unsigned char> QuantisedSmoothField(long n, int bytes, unsigned top) {
    // Both start beyond any value the field can take, so the first sample replaces them. n must be
    // at least 2: a single sample would leave hi equal to lo, and the scaling below would divide
    // zero by zero.
    double lo = 1e300, hi = -1e300;
    for (long x = 0; x < n; x++)
        for (long y = 0; y < n; y++)
            for (long z = 0; z < n; z++) {
                const double v = SmoothFieldAt(n, x, y, z);
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
    std::vector<unsigned char> out((size_t)(n * n * n * bytes));
    size_t i = 0;
    for (long x = 0; x < n; x++)
        for (long y = 0; y < n; y++)
            for (long z = 0; z < n; z++, i++) {
                // The second pass recomputes the values of the first, so the smallest maps to 0
                // and the largest to top. Halfway with top = 65535 is 32767.5, which lround takes
                // to 32768 (0x8000), stored as the bytes 0x00, 0x80.
                unsigned q =
                    (unsigned)std::lround((SmoothFieldAt(n, x, y, z) - lo) / (hi - lo) * (double)top);
                for (int b = 0; b < bytes; b++)
                    out[(size_t)bytes * i + (size_t)b] = (unsigned char)(q >> (8 * b));
            }
    return out;
}

}  // namespace

std::string SmoothVolume16(long n) {
    std::string path = CachePath("smooth_u16_" + std::to_string(n) + ".raw");
    if (Exists(path)) return path;
    WriteAtomically(path, QuantisedSmoothField(n, 2, 65535));
    return path;
}

std::string SmoothVolume8(long n) {
    std::string path = CachePath("smooth_u8_" + std::to_string(n) + ".raw");
    if (Exists(path)) return path;
    WriteAtomically(path, QuantisedSmoothField(n, 1, 255));
    return path;
}

std::string NoiseVolume8(long n) {
    std::string path = CachePath("noise_u8_" + std::to_string(n) + ".raw");
    if (Exists(path)) return path;
    // The seed is fixed and the C++ standard defines this generator's sequence, so a regenerated
    // file has the same bytes.
    std::mt19937 random(12345);
    std::vector<unsigned char> bytes((size_t)(n * n * n));
    for (unsigned char& b : bytes) b = (unsigned char)(random() & 0xff);
    WriteAtomically(path, bytes);
    return path;
}

BenchConstruction ConstructBenchVolume(const std::string& path, int sampleSize, long n) {
    return ConstructBenchVolume(path, sampleSize, n, n, n);
}

BenchConstruction ConstructBenchVolume(const std::string& path, int sampleSize, long x, long y, long z,
                                       const Options& options) {
    std::vector<std::string> args{
        "quorlex", path, std::to_string(sampleSize), std::to_string(x), std::to_string(y), std::to_string(z)};
    BenchConstruction result;
    std::string report;
    // The field is null when construction fails. All seven phase keys are still set below, with 0
    // for a phase the report lacks, so callers may read them with at().
    result.field = ConstructHeightField(args, &report, options);

    result.phaseSeconds["sort"] = SecondsAfter(report, "Sorting data took");
    result.phaseSeconds["join"] = SecondsAfter(report, "supernodes, and took");
    // The join and split lines share the wording "supernodes, and took". The join time is the
    // first match in the whole report, so its line must come before the split one; the split
    // search starts at its own heading.
    size_t split = report.find("Split Tree has");
    result.phaseSeconds["split"] =
        split == std::string::npos ? 0.0 : SecondsAfter(report.substr(split), "supernodes, and took");
    result.phaseSeconds["augment"] = SecondsAfter(report, "Augmentation took");
    result.phaseSeconds["merge"] = SecondsAfter(report, "Merging took");
    result.phaseSeconds["collapse"] = SecondsAfter(report, "Collapse took");
    result.phaseSeconds["total"] = SecondsAfter(report, "Construction took");
    return result;
}

long PeakResidentBytes() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss * 1024L;  // kilobytes on Linux
}

bool FindBenchVolume(const std::string& name, BenchVolume& volume) {
    if (name == "density") {
        volume = {name, std::string(QUORLEX_SOURCE_DIR) + "/data/density_1jzv_u16.raw", 2, 70, 76, 96};
        if (Exists(volume.path)) return true;
        std::fprintf(stderr, "benchmark volume %s not found\n", volume.path.c_str());
        return false;
    }
    if (name == "mri") {
        const char* dir = std::getenv("QUORLEX_BENCH_DATA");
        if (dir == nullptr || *dir == '\0') {
            std::fprintf(
                stderr,
                "benchmark volume mri needs QUORLEX_BENCH_DATA, a directory holding mri_ch2_u8.raw\n");
            return false;
        }
        volume = {name, std::string(dir) + "/mri_ch2_u8.raw", 1, 181, 217, 181};
        if (Exists(volume.path)) return true;
        std::fprintf(stderr, "benchmark volume %s not found\n", volume.path.c_str());
        return false;
    }
    // This must be tested before "smooth", which is also a prefix of "smoothbyte64": there the
    // number would be read from "byte64", giving 0, and the name would be refused.
    if (name.rfind("smoothbyte", 0) == 0) {
        const long n = std::atol(name.c_str() + 10);
        if (n < 2 || n > 512) {
            std::fprintf(stderr, "unknown benchmark volume %s\n", name.c_str());
            return false;
        }
        // Filling in the path generates the volume if it is not cached, so the first call can be
        // slow. The check that follows catches a file that could not be written.
        volume = {name, SmoothVolume8(n), 1, n, n, n};
        return Exists(volume.path);
    }
    const bool smooth = name.rfind("smooth", 0) == 0, noise = name.rfind("noise", 0) == 0;
    const long n = std::atol(name.c_str() + (smooth ? 6 : 5));
    // 464 is the largest cube edge below 10^8 samples: 464^3 = 99,897,344, while 465^3 =
    // 100,544,625.
    if ((!smooth && !noise) || n < 2 || n > 464) {
        std::fprintf(stderr, "unknown benchmark volume %s\n", name.c_str());
        return false;
    }
    volume = {name, smooth ? SmoothVolume16(n) : NoiseVolume8(n), smooth ? 2 : 1, n, n, n};
    return Exists(volume.path);
}

std::vector<BenchVolume> ListedBenchVolumes(const char* fallback) {
    const char* list = std::getenv("QUORLEX_BENCH_VOLUMES");
    // A variable that is set but empty yields no volumes; the fallback serves only when it is
    // unset.
    std::stringstream names(list != nullptr ? list : fallback);
    std::vector<BenchVolume> volumes;
    for (std::string name; std::getline(names, name, ',');) {
        BenchVolume volume;
        if (FindBenchVolume(name, volume)) volumes.push_back(volume);
    }
    return volumes;
}

std::vector<unsigned> ReadBenchSamples(const BenchVolume& volume) {
    std::vector<unsigned> samples;
    FILE* file = std::fopen(volume.path.c_str(), "rb");
    if (file == nullptr) return samples;
    std::vector<unsigned char> bytes((size_t)(volume.Samples() * volume.sampleSize));
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    // A file shorter than the dimensions require counts as a read error; bytes beyond them are
    // never read.
    if (got != bytes.size()) return samples;
    samples.resize((size_t)volume.Samples());
    // Any size other than 1 is decoded as two bytes, low byte first: 0x34, 0x12 becomes 0x1234 =
    // 4660.
    for (size_t i = 0; i < samples.size(); i++)
        samples[i] = volume.sampleSize == 1 ? bytes[i] : (bytes[2 * i] | (unsigned)bytes[2 * i + 1] << 8);
    return samples;
}

std::unique_ptr<HeightField> ConstructBenchVolume(const BenchVolume& volume, std::string* report,
                                                  const Options& options) {
    return ConstructHeightField(
        {"quorlex", volume.path, std::to_string(volume.sampleSize), std::to_string(volume.x),
         std::to_string(volume.y), std::to_string(volume.z)},
        report, options);
}

std::vector<float> PercentileIsovalues(const BenchVolume& volume, const std::vector<int>& percents) {
    std::vector<unsigned> samples = ReadBenchSamples(volume);
    std::vector<float> isovalues;
    if (samples.empty()) return isovalues;
    std::sort(samples.begin(), samples.end());
    for (int percent : percents) {
        // Percents must lie in 0..100 to stay inside the array. The rank is truncated: for sorted
        // samples 1, 2, 4, 4, 9, percent 50 gives index 2, value 4 and isovalue 4.5.
        const unsigned at = samples[(size_t)((double)percent / 100.0 * (double)(samples.size() - 1))];
        isovalues.push_back((float)(std::floor((double)at) + 0.5));
    }
    return isovalues;
}
