/*
 * Makes small sample grids, works out facts about them by brute force and turns them into height
 * fields. A field is built either through a temporary file and program-style arguments, as the
 * LoadTestVolume pair does, or straight from memory, as BuildTestVolume does. FitsTwoBytes picks
 * the sample format on both routes, so the file writer, the argument list and the in-memory copy
 * have to ask the same question. The labelling, counting and extremum functions look only at the
 * samples and share one neighbour walk, with faces for high regions and faces plus edges for low
 * ones.
 */
#include "TestVolumes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "HeightField.h"

namespace {

// Calls f(neighbourOffset) for every in-range neighbour: faces only, or faces and edges.
template <typename F>
void ForNeighbours(const TestVolume& v, long offset, bool withEdges, F f) {
    // Undoes the grid order in which z runs fastest and x slowest.
    long z = offset % v.zDim;
    long y = (offset / v.zDim) % v.yDim;
    long x = offset / (v.zDim * v.yDim);
    for (int dx = -1; dx <= 1; dx++)
        for (int dy = -1; dy <= 1; dy++)
            for (int dz = -1; dz <= 1; dz++) {
                int nonZero = (dx != 0) + (dy != 0) + (dz != 0);
                // Leaves out the sample itself and the cube's corner neighbours, so an inner
                // sample has 6 neighbours through faces, or 18 with edges.
                if (nonZero == 0 || nonZero == 3 || (nonZero == 2 && !withEdges)) continue;
                long nx = x + dx, ny = y + dy, nz = z + dz;
                if (nx < 0 || ny < 0 || nz < 0 || nx >= v.xDim || ny >= v.yDim || nz >= v.zDim) continue;
                f(v.Offset(nx, ny, nz));
            }
}

// Flood fill of the samples for which `inside` holds; labels in order of first sample, -1 outside.
template <typename P>
std::vector<long> LabelComponents(const TestVolume& v, bool withEdges, P inside, long* count) {
    // -1 stands for both unvisited and outside. A sample is labelled when it is pushed, not when
    // it is popped, so it enters the stack only once.
    std::vector<long> label((size_t)v.Count(), -1);
    std::vector<long> stack;
    long components = 0;
    for (long start = 0; start < v.Count(); start++) {
        if (label[start] != -1 || !inside(start)) continue;
        label[start] = components;
        stack.push_back(start);
        while (!stack.empty()) {
            long s = stack.back();
            stack.pop_back();
            ForNeighbours(v, s, withEdges, [&](long n) {
                if (label[n] == -1 && inside(n)) {
                    label[n] = components;
                    stack.push_back(n);
                }
            });
        }
        components++;
    }
    if (count != nullptr) *count = components;
    return label;
}

std::string OutputDirectory() {
    std::string dir = std::string(QUORLEX_BINARY_DIR) + "/test-volumes";
    mkdir(dir.c_str(), 0755);
    return dir;
}

}  // namespace

// Runs f with standard output sent to a temporary file; returns what was printed.
std::string CaptureStdout(const std::function<void()>& f) {
    // Text already buffered belongs to the real output, and without this flush it would land in
    // the sink.
    std::fflush(stdout);
    FILE* sink = std::tmpfile();
    int saved = dup(fileno(stdout));
    dup2(fileno(sink), fileno(stdout));
    try {
        f();
    } catch (...) {
        // Standard output is put back before the exception goes on, otherwise the rest of the run
        // would print into the temporary file.
        std::fflush(stdout);
        dup2(saved, fileno(stdout));
        close(saved);
        std::fclose(sink);
        throw;
    }
    // Pushes f's buffered text into the sink while the descriptor still points there.
    std::fflush(stdout);
    dup2(saved, fileno(stdout));
    close(saved);
    std::string text;
    // The duplicated descriptor shares its file offset with the sink, which therefore stands at
    // the end of the text.
    std::rewind(sink);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, sink)) > 0) text.append(buffer, n);
    std::fclose(sink);
    return text;
}

// Whole numbers from 0 to 65535 pass. 2.5 and -1 do not, nor does a NaN, which is unequal to its
// own floor.
bool TestVolume::FitsTwoBytes() const {
    for (float s : samples)
        if (s < 0.0f || s > 65535.0f || s != std::floor(s)) return false;
    return true;
}

// GoogleTest takes only letters, digits and underscores in parameter names. The cast keeps
// isalnum's argument non-negative, as it requires.
std::string VolumeTestName(const TestVolume& volume) {
    std::string name = volume.name;
    for (char& c : name)
        if (!std::isalnum((unsigned char)c)) c = '_';
    return name;
}

// The maxima 9 and 8 share the row y = 0 and meet through the 2 between them: above 2 there are
// two components, {9} and {8, 3}, and at any level from 1 up to just under 2 there is one.
TestVolume TwoMaximaOneSaddle() {
    return MakeVolume("two_maxima_one_saddle", 1, 2, 3, [](long, long y, long z) {
        static const int values[2][3] = {{9, 2, 8}, {0, 1, 3}};
        return values[y][z];
    });
}

// A positive nValues draws from 0 to nValues - 1, so ties are likely; otherwise the samples are a
// permutation of 0 to count - 1, without ties. Using the raw mt19937 numbers instead of a library
// distribution or shuffle gives the same volume for a seed on any standard library.
TestVolume RandomVolume(std::string name, long x, long y, long z, int nValues, unsigned seed) {
    std::mt19937 random(seed);
    TestVolume v{std::move(name), x, y, z, std::vector<float>((size_t)(x * y * z))};
    if (nValues > 0) {
        for (float& s : v.samples) s = (float)(random() % (unsigned)nValues);
    } else {
        for (size_t i = 0; i < v.samples.size(); i++) v.samples[i] = (float)i;
        // Fisher-Yates shuffle: position i - 1 swaps with one of the positions 0 to i - 1.
        for (size_t i = v.samples.size(); i > 1; i--) std::swap(v.samples[i - 1], v.samples[random() % i]);
    }
    return v;
}

// Built on the first call and kept for the whole run, so references into the table stay valid.
const std::vector<TestVolume>& SmallVolumes() {
    static const std::vector<TestVolume> table = [] {
        std::vector<TestVolume> t;
        t.push_back(MakeVolume("one_bump", 5, 5, 5, [](long x, long y, long z) {
            return 50 - ((x - 2) * (x - 2) + (y - 2) * (y - 2) + (z - 2) * (z - 2));
        }));
        // Peaks at z = 2 and z = 6, a saddle at z = 4, falling off towards the x and y faces.
        t.push_back(MakeVolume("two_bumps_and_a_saddle", 3, 3, 9, [](long x, long y, long z) {
            static const int profile[9] = {10, 20, 30, 22, 15, 25, 40, 20, 10};
            return profile[z] - 2 * (std::labs(x - 1) + std::labs(y - 1));
        }));
        // High samples circle a low middle: for z = 0, distance 2 from the axis gives 20 and the
        // axis itself gives 20 - 4 * 4 = 4.
        t.push_back(MakeVolume("ring", 7, 7, 3, [](long x, long y, long z) {
            double r = std::sqrt((double)((x - 3) * (x - 3) + (y - 3) * (y - 3)));
            return 20 - 4 * std::lround(std::fabs(r - 2.0) * 2.0) + z;
        }));
        t.push_back(MakeVolume("flat_plateau", 5, 5, 5, [](long x, long y, long z) {
            // d is the largest of the three axis distances to the centre. The inner 27 samples tie
            // at 9, and the outer shell alternates between 7 and 6.
            long d = std::max(std::labs(x - 2), std::max(std::labs(y - 2), std::labs(z - 2)));
            return d <= 1 ? 9 : 9 - d - (x + y + z) % 2;
        }));
        t.push_back(MakeVolume("all_equal", 3, 3, 3, [](long, long, long) { return 7; }));
        t.push_back(MakeVolume("single_sample", 1, 1, 1, [](long, long, long) { return 5; }));
        t.push_back(MakeVolume("ramp_1x1x6", 1, 1, 6, [](long, long, long z) { return 10 * z + 1; }));
        t.push_back(MakeVolume("column_with_ties", 1, 1, 7, [](long, long, long z) {
            static const int values[7] = {3, 1, 4, 1, 5, 9, 2};
            return values[z];
        }));
        // The four ones touch only across edges, so above 0 they are four components, while the
        // four zeros, joined through edges, are a single component below 1.
        t.push_back(MakeVolume("checkerboard_2x2x2", 2, 2, 2,
                               [](long x, long y, long z) { return (x + y + z) % 2; }));
        // Fractional and negative samples, which send this volume down the text file and float32
        // path.
        t.push_back(MakeVolume("float_waves", 3, 4, 5, [](long x, long y, long z) {
            return std::sin(1.3 * x) + std::cos(0.9 * y) * std::sin(0.7 * z + 0.2) - 0.25;
        }));
        t.push_back(RandomVolume("random_ties_4x5x6", 4, 5, 6, 4, 11));
        t.push_back(RandomVolume("random_ties_6x6x6", 6, 6, 6, 4, 12));
        t.push_back(RandomVolume("random_ties_slab_1x9x8", 1, 9, 8, 3, 13));
        t.push_back(RandomVolume("random_distinct_5x4x6", 5, 4, 6, 0, 14));
        t.push_back(RandomVolume("random_distinct_7x6x5", 7, 6, 5, 0, 15));
        // Volumes where an arc without a seed of its own hangs from a node that a zero-height
        // branch also left: the first lower neighbour of its top lies in that branch, and a seed
        // taken from there would never reach the arc's contour. Digits in grid order.
        struct Digits {
            const char* name;
            long x, y, z;
            const char* values;
        };
        for (const Digits& d : {Digits{"seedless_arc_2x3x4_a", 2, 3, 4, "133301031233222110211123"},
                                Digits{"seedless_arc_2x3x4_b", 2, 3, 4, "220222010121220222001222"},
                                Digits{"seedless_arc_2x4x3", 2, 4, 3, "001100221110020200220222"}}) {
            t.push_back(MakeVolume(d.name, d.x, d.y, d.z, [&d](long x, long y, long z) {
                // The same grid order as the samples: in the 2x3x4 volumes, (1, 0, 0) reads digit
                // 12.
                return d.values[(x * d.y + y) * d.z + z] - '0';
            }));
        }
        return t;
    }();
    return table;
}

// mkdtemp overwrites the trailing XXXXXX the pattern must end with, hence the writable, terminated
// copy.
std::string MakeTempDirectory(const std::string& pattern) {
    std::vector<char> text(pattern.begin(), pattern.end());
    text.push_back('\0');
    return std::string(mkdtemp(text.data()));
}

std::string WriteBytesFile(const std::string& dir, const std::string& name, const std::string& bytes) {
    std::string path = dir + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
}

// The process id and the serial number keep names apart between test programs running side by side
// and between calls within one.
std::string WriteVolumeFile(const TestVolume& volume) {
    static long serial = 0;
    std::ostringstream path;
    path << OutputDirectory() << "/" << VolumeTestName(volume) << "_" << getpid() << "_" << serial++
         << (volume.FitsTwoBytes() ? ".raw" : ".txt");
    std::ofstream out(path.str(), std::ios::binary);
    if (volume.FitsTwoBytes()) {
        for (float s : volume.samples) {
            unsigned v = (unsigned)s;
            // Low byte first, without a header: 258 is written as the bytes 2 and 1.
            out.put((char)(v & 0xff));
            out.put((char)(v >> 8));
        }
    } else {
        out << volume.xDim << " " << volume.yDim << " " << volume.zDim << "\n";
        // Nine significant digits are enough to read a float back exactly.
        out.precision(9);
        for (float s : volume.samples) out << s << "\n";
    }
    return path.str();
}

// The raw file says nothing about its shape, so the dimensions travel as arguments; the text file
// carries them in its first line.
std::vector<std::string> VolumeArguments(const TestVolume& volume, const std::string& path) {
    std::vector<std::string> args{"quorlex", path};
    if (volume.FitsTwoBytes()) {
        args.push_back("2");
        args.push_back(std::to_string(volume.xDim));
        args.push_back(std::to_string(volume.yDim));
        args.push_back(std::to_string(volume.zDim));
    }
    return args;
}

// Returns null when construction throws a ConstructionError, whose message then ends the output;
// other exceptions pass through. The log is collected in a local object, so the field must be
// given another sink before this function returns.
std::unique_ptr<HeightField> ConstructHeightField(const std::vector<std::string>& args, std::string* output,
                                                  const Options& options) {
    std::unique_ptr<HeightField> field;
    CapturingLog report;
    std::string failure;
    try {
        const std::string path = args.size() > 1 ? args[1] : std::string();
        // Everything after the path goes to the loader: {"quorlex", "a.raw", "2", "3", "4", "5"}
        // hands over the last four. With two arguments or fewer, the range is empty.
        const std::vector<std::string> loaderArguments(
            args.begin() + (args.size() > 2 ? 2 : (long)args.size()), args.end());
        field.reset(new HeightField(path, loaderArguments, options, &report));
    } catch (const ConstructionError& error) {
        failure = std::string(error.what()) + "\n";
    }
    // What the tree does later goes to standard output, as the program's would.
    if (field != nullptr) field->logSink = &StandardOutput();
    if (output != nullptr) *output = report.Take() + failure;
    return field;
}

std::unique_ptr<HeightField> LoadTestVolume(const TestVolume& volume, std::string* output, bool collapse) {
    Options options;
    options.collapseEpsilonEdgesOnConstruction = collapse;
    return LoadTestVolume(volume, output, options);
}

std::unique_ptr<HeightField> LoadTestVolume(const TestVolume& volume, std::string* output,
                                            const Options& options) {
    std::string path = WriteVolumeFile(volume);
    std::unique_ptr<HeightField> field = ConstructHeightField(VolumeArguments(volume, path), output, options);
    // Reached after a ConstructionError too, since ConstructHeightField turns that into a null
    // field.
    std::remove(path.c_str());
    return field;
}

Volume InMemory(const TestVolume& volume) {
    Volume out;
    if (volume.FitsTwoBytes()) {
        // The narrowing loses nothing, because FitsTwoBytes has just shown the samples to be whole
        // and in range.
        std::vector<uint16_t> samples(volume.samples.begin(), volume.samples.end());
        out = Volume::Of(SampleType::kUInt16, volume.xDim, volume.yDim, volume.zDim, samples.data());
    } else {
        out = Volume::Of(SampleType::kFloat32, volume.xDim, volume.yDim, volume.zDim, volume.samples.data());
    }
    return out;
}

// A ConstructionError fails the current test without ending it, so the caller still has to cope
// with a null result.
std::unique_ptr<HeightField> BuildTestVolume(const TestVolume& volume, const Options& options) {
    try {
        return std::make_unique<HeightField>(InMemory(volume), options);
    } catch (const ConstructionError& failure) {
        ADD_FAILURE() << volume.name << ": " << failure.what();
    }
    return nullptr;
}

// Strictly above h and joined through faces only. Two high samples diagonal in a face stay apart
// here, while two low ones so placed are joined by LabelComponentsBelow. Samples equal to h are
// labelled by neither.
std::vector<long> LabelComponentsAbove(const TestVolume& volume, double h) {
    return LabelComponents(
        volume, false, [&](long s) { return volume.samples[s] > h; }, nullptr);
}

std::vector<long> LabelComponentsBelow(const TestVolume& volume, double h) {
    return LabelComponents(
        volume, true, [&](long s) { return volume.samples[s] < h; }, nullptr);
}

long ComponentsAbove(const TestVolume& volume, double h) {
    long count = 0;
    LabelComponents(
        volume, false, [&](long s) { return volume.samples[s] > h; }, &count);
    return count;
}

long ComponentsBelow(const TestVolume& volume, double h) {
    long count = 0;
    LabelComponents(
        volume, true, [&](long s) { return volume.samples[s] < h; }, &count);
    return count;
}

// Replaces each sample by its position in ascending order, so 9, 2, 8 become 2, 0, 1. Equal
// samples get different ranks, in the order that Higher puts them.
TestVolume RankVolume(const TestVolume& volume) {
    std::vector<long> order((size_t)volume.Count());
    for (long i = 0; i < volume.Count(); i++) order[i] = i;
    std::sort(order.begin(), order.end(), [&](long a, long b) { return volume.Higher(b, a); });
    TestVolume ranked{volume.name + "_ranks", volume.xDim, volume.yDim, volume.zDim,
                      std::vector<float>(volume.samples.size())};
    for (long r = 0; r < volume.Count(); r++) ranked.samples[order[r]] = (float)r;
    return ranked;
}

// Uses the face neighbours that ComponentsAbove joins through. A volume of one sample has no
// neighbours, so that sample is both a maximum and a minimum.
bool IsLocalMaximum(const TestVolume& volume, long offset) {
    bool highest = true;
    ForNeighbours(volume, offset, false, [&](long n) { highest = highest && volume.Higher(offset, n); });
    return highest;
}

// Asks the edge neighbours as well, matching ComponentsBelow.
bool IsLocalMinimum(const TestVolume& volume, long offset) {
    bool lowest = true;
    ForNeighbours(volume, offset, true, [&](long n) { lowest = lowest && volume.Higher(n, offset); });
    return lowest;
}

std::vector<float> DistinctValues(const TestVolume& volume) {
    std::vector<float> values(volume.samples);
    std::sort(values.begin(), values.end());
    // unique drops only adjacent repeats, so the sort has to come first: 3, 1, 4, 1 gives 1, 3, 4.
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}
