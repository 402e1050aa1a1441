#include "BenchVolumes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "HeightField.h"
#include "Timing.h"

#ifndef QUORLEX_SOURCE_DIR
#define QUORLEX_SOURCE_DIR "."
#endif

namespace {

std::string CacheDir() {
    const char* dir = std::getenv("QUORLEX_BENCH_DIR");
    return dir != nullptr ? dir : std::string(QUORLEX_SOURCE_DIR) + "/build/bench-volumes";
}

bool FileExists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A smooth two-byte field on [0, 1]^3: 24 Gaussian bumps of either sign and random widths on
// top of two slow waves, scaled to the full 0..65535 range. Fixed seed: same file every time.
std::vector<unsigned char> SmoothSamples(long n) {
    std::mt19937 random(20261222);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    struct Bump { double cx, cy, cz, inv2s2, amplitude; };
    std::vector<Bump> bumps;
    for (int i = 0; i < 24; i++) {
        double sigma = 0.04 + 0.12 * unit(random);
        bumps.push_back({unit(random), unit(random), unit(random), 1.0 / (2 * sigma * sigma),
                         (unit(random) < 0.7 ? 1.0 : -0.6) * (0.5 + unit(random))});
    }
    std::vector<double> field((size_t)(n * n * n));
    double lo = 1e300, hi = -1e300;
    for (long x = 0; x < n; x++)
        for (long y = 0; y < n; y++)
            for (long z = 0; z < n; z++) {
                double px = (x + 0.5) / n, py = (y + 0.5) / n, pz = (z + 0.5) / n;
                double v = 0.15 * std::sin(6.1 * px + 2.3 * py) * std::cos(4.7 * pz - 1.1 * px);
                for (const Bump& b : bumps) {
                    double d2 = (px - b.cx) * (px - b.cx) + (py - b.cy) * (py - b.cy) +
                                (pz - b.cz) * (pz - b.cz);
                    if (d2 * b.inv2s2 < 30) v += b.amplitude * std::exp(-d2 * b.inv2s2);
                }
                field[(size_t)((x * n + y) * n + z)] = v;
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
    std::vector<unsigned char> bytes(field.size() * 2);
    for (size_t i = 0; i < field.size(); i++) {
        unsigned v = (unsigned)std::lround((field[i] - lo) / (hi - lo) * 65535.0);
        bytes[2 * i] = (unsigned char)(v & 255);
        bytes[2 * i + 1] = (unsigned char)(v >> 8);
    }
    return bytes;
}

std::vector<unsigned char> NoiseSamples(long n) {
    std::mt19937 random(1222);
    std::vector<unsigned char> bytes((size_t)(n * n * n));
    for (unsigned char& b : bytes) b = (unsigned char)(random() & 255);
    return bytes;
}

bool WriteCached(const std::string& path, const std::vector<unsigned char>& bytes) {
    mkdir(CacheDir().c_str(), 0777);
    std::string scratch = path + ".part";
    FILE* file = std::fopen(scratch.c_str(), "wb");
    if (file == nullptr) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    ok = std::fclose(file) == 0 && ok;
    return ok && std::rename(scratch.c_str(), path.c_str()) == 0;
}

}  // namespace

std::vector<std::string> BenchVolume::Arguments() const {
    return {path, std::to_string(sampleSize), std::to_string(x), std::to_string(y), std::to_string(z)};
}

bool FindBenchVolume(const std::string& name, BenchVolume& volume) {
    if (name == "mri") {
        volume = {name, std::string(QUORLEX_SOURCE_DIR) + "/../shared/volumes/mri_ch2_u8.raw", 1, 181,
                  217, 181};
        if (FileExists(volume.path)) return true;
        std::fprintf(stderr, "benchmark volume %s not found\n", volume.path.c_str());
        return false;
    }
    bool smooth = name.rfind("smooth", 0) == 0, noise = name.rfind("noise", 0) == 0;
    long n = std::atol(name.c_str() + (smooth ? 6 : 5));
    if ((!smooth && !noise) || n < 2 || n > 1024) {
        std::fprintf(stderr, "unknown benchmark volume %s\n", name.c_str());
        return false;
    }
    volume = {name, CacheDir() + "/" + name + (smooth ? "_u16.raw" : "_u8.raw"), smooth ? 2 : 1, n, n, n};
    if (FileExists(volume.path)) return true;
    if (WriteCached(volume.path, smooth ? SmoothSamples(n) : NoiseSamples(n))) return true;
    std::fprintf(stderr, "cannot write benchmark volume %s\n", volume.path.c_str());
    return false;
}

std::vector<unsigned> ReadBenchSamples(const BenchVolume& volume) {
    std::vector<unsigned> samples;
    FILE* file = std::fopen(volume.path.c_str(), "rb");
    if (file == nullptr) return samples;
    std::vector<unsigned char> bytes((size_t)(volume.Samples() * volume.sampleSize));
    size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    if (got != bytes.size()) return samples;
    samples.resize((size_t)volume.Samples());
    for (size_t i = 0; i < samples.size(); i++)
        samples[i] = volume.sampleSize == 1 ? bytes[i] : (bytes[2 * i] | (unsigned)bytes[2 * i + 1] << 8);
    return samples;
}

std::unique_ptr<HeightField> ConstructBenchVolume(const BenchVolume& volume, std::string* report) {
    std::vector<std::string> words = {"quorlex"};
    for (const std::string& a : volume.Arguments()) words.push_back(a);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    FILE* scratch = std::tmpfile();
    std::fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    dup2(fileno(scratch), STDOUT_FILENO);
    std::unique_ptr<HeightField> field;
    try {
        field.reset(new HeightField((int)words.size(), argv.data()));
    } catch (int) {
    }
    flushTimingBuffer();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    if (report != nullptr) {
        std::rewind(scratch);
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, scratch)) > 0) report->append(buffer, n);
    }
    std::fclose(scratch);
    return field;
}
