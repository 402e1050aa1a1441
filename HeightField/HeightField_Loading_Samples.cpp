// Typed samples: conversion of every supported sample type to float, the checks that keep the
// height order total, and the sort that ranks them (the counting sort for integers of at most
// 16 bits, an exact radix sort otherwise); and what the typed loader units share: opening and
// refusing a text header, its trimming and number lists, and reading the sample bytes it names.
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "HeightField.h"
#include "ParseNumber.h"
#include "SampleTypes.h"
#include "Timing.h"

namespace {

const char* const kMsgNaN = "%s has a NaN sample at (%ld, %ld, %ld).\n";
const char* const kMsgInfinite =
    "%s has a sample at (%ld, %ld, %ld) that is infinite or beyond the range of a float.\n";
const char* const kWhyTruncated = "compressed data ends early";
const char* const kWhyCorrupt = "compressed data is corrupt";
const char* const kWhyRead = "compressed data could not be read";

// The value of sample i of the given type, as a double (exact for every type).
double RawValue(const unsigned char* raw, long i, SampleType type, bool bigEndian) {
    // Gathers the sample's bytes in little-endian order whatever the file's order, then folds them
    // into u from the highest byte down, so the host's own byte order never matters. A big-endian
    // uint16 stored as 01 02 gives b = {02, 01} and u = 0x0102 = 258.
    const int bytes = SampleTypeBytes(type);
    unsigned char b[8];
    const unsigned char* p = raw + (size_t)i * (size_t)bytes;
    for (int k = 0; k < bytes; k++) b[k] = bigEndian ? p[bytes - 1 - k] : p[k];  // b is little-endian
    uint64_t u = 0;
    for (int k = bytes - 1; k >= 0; k--) u = (u << 8) | b[k];
    switch (type) {
        case SampleType::kUInt8:
            return (double)(uint8_t)u;
        case SampleType::kInt8:
            // Narrowing to the unsigned type first and then to the signed one of the same width
            // restores the sign: byte 0xFF reads as -1, not 255.
            return (double)(int8_t)(uint8_t)u;
        case SampleType::kUInt16:
            return (double)(uint16_t)u;
        case SampleType::kInt16:
            return (double)(int16_t)(uint16_t)u;
        case SampleType::kUInt32:
            return (double)(uint32_t)u;
        case SampleType::kInt32:
            return (double)(int32_t)(uint32_t)u;
        case SampleType::kFloat32: {
            uint32_t w = (uint32_t)u;
            float f;
            // The bits are copied, not converted: a cast from w would give the integer's numeric
            // value instead of the float it encodes.
            std::memcpy(&f, &w, 4);
            return (double)f;
        }
        case SampleType::kFloat64: {
            double d;
            std::memcpy(&d, &u, 8);
            return d;
        }
    }
    return 0.0;
}

}  // namespace

int SampleTypeBytes(SampleType type) {
    switch (type) {
        case SampleType::kUInt8:
        case SampleType::kInt8:
            return 1;
        case SampleType::kUInt16:
        case SampleType::kInt16:
            return 2;
        case SampleType::kUInt32:
        case SampleType::kInt32:
        case SampleType::kFloat32:
            return 4;
        case SampleType::kFloat64:
            return 8;
    }
    return 1;
}

const char* SampleTypeName(SampleType type) {
    switch (type) {
        case SampleType::kUInt8:
            return "uint8";
        case SampleType::kInt8:
            return "int8";
        case SampleType::kUInt16:
            return "uint16";
        case SampleType::kInt16:
            return "int16";
        case SampleType::kUInt32:
            return "uint32";
        case SampleType::kInt32:
            return "int32";
        case SampleType::kFloat32:
            return "float32";
        case SampleType::kFloat64:
            return "float64";
    }
    return "";
}

// Width alone decides this, because the floating types take 4 and 8 bytes, so one or two bytes
// always means an integer.
bool SampleTypeIsSmallInteger(SampleType type) { return SampleTypeBytes(type) <= 2; }

// Gives -1 both for a path that cannot be examined and for anything but a regular file, which
// keeps those cases apart from an empty file's 0. Callers test it before fopen.
long RegularFileSize(const char* path) {
    struct stat info;
    if (stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    return (long)info.st_size;
}

// An absolute name is kept, and a relative one is resolved against the header's directory, not the
// working directory: "scans/a.nhdr" with "a.raw" gives "scans/a.raw". A header path without a
// slash leaves the name as it is.
std::string BesideHeader(const char* headerPath, const std::string& name) {
    if (!name.empty() && name[0] == '/') return name;
    const char* slash = std::strrchr(headerPath, '/');
    if (slash == nullptr) return name;
    return std::string(headerPath, (size_t)(slash - headerPath) + 1) + name;
}

// Inflates from the file's current position until exactly the requested number of bytes is
// written. Success means out is full, not that the stream ended there. On failure why is set and
// out may be partly written; the file stays open for the caller to close.
bool InflateExactly(FILE* file, unsigned char* out, size_t bytes, std::string& why) {
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    if (inflateInit2(&stream, 15 + 32) != Z_OK) {  // 15 + 32: zlib or gzip, told by the header
        why = kWhyCorrupt;
        return false;
    }
    unsigned char input[65536];
    size_t produced = 0;
    int status = Z_OK;
    while (produced < bytes) {
        // Input is refilled only once it is used up, since inflate can stop with unread input when
        // its output window is full.
        if (stream.avail_in == 0) {
            size_t got = std::fread(input, 1, sizeof input, file);
            if (got == 0) {
                // fread returns 0 both at the end of the file and on an error; ferror tells which
                // of the two to report.
                why = std::ferror(file) ? kWhyRead : kWhyTruncated;
                inflateEnd(&stream);
                return false;
            }
            stream.next_in = input;
            stream.avail_in = (uInt)got;
        }
        // zlib counts output space in a uInt, so each call is offered at most 1 GiB and larger
        // outputs take several rounds.
        size_t want = std::min(bytes - produced, (size_t)1 << 30);
        stream.next_out = out + produced;
        stream.avail_out = (uInt)want;
        status = inflate(&stream, Z_NO_FLUSH);
        produced += want - stream.avail_out;
        if (status == Z_STREAM_END) break;
        // Z_BUF_ERROR only says that this call could make no progress; the loop goes on and
        // supplies more input.
        if (status != Z_OK && status != Z_BUF_ERROR) {
            why = kWhyCorrupt;
            inflateEnd(&stream);
            return false;
        }
    }
    inflateEnd(&stream);
    if (produced < bytes) {
        why = kWhyTruncated;
        return false;
    }
    return true;
}

// Converts and checks each sample, then fills heightSort by one of three sorts chosen from what
// the conversion found. raw must hold nVertices samples of the given type, z varying fastest, and
// must stay alive until the return, because RankExactly decodes it again. A slope of 1 with an
// inter of 0 means unscaled.
void HeightField::LoadTypedSamples(const char* path, const unsigned char* raw, SampleType type,
                                   bool bigEndian, double slope, double inter) {
    leafQueue = nullptr;
    leafQSize = 0;
    sampleTypeName = SampleTypeName(type);
    float* samples = AllocateHeightOrder();
    const bool scaled = slope != 1.0 || inter != 0.0;
    double sum = 0.0;
    bool allFloats = true;  // every value a float holds exactly
    for (long i = 0; i < nVertices; i++) {
        double v = RawValue(raw, i, type, bigEndian);
        if (scaled) v = slope * v + inter;
        // The infinity test below is made on the float, so a finite double such as 1e39, which
        // overflows in this conversion, is refused as well.
        const float f = (float)v;
        if (std::isnan(v) || std::isinf(f)) {
            // Inverts i = (x * yDim + y) * zDim + z. With yDim 3 and zDim 4, i = 17 gives x = 17 /
            // 12 = 1, y = 4 % 3 = 1 and z = 17 % 4 = 1.
            const long x = i / (yDim * zDim), y = i / zDim % yDim, z = i % zDim;
            std::free(samples);
            if (std::isnan(v))
                FailConstruction(kMsgNaN, path, x, y, z);
            else
                FailConstruction(kMsgInfinite, path, x, y, z);
        }
        // One inexact sample is enough to clear the flag for good: an int32 of 16777217 becomes
        // 16777216 as a float, which would tie it with its neighbour.
        allFloats = allFloats && (double)f == v;
        samples[i] = f;
        sum += v;
    }
    sampleSum += sum;

    NoteSamplesRead();

    // Must come before the ranking, since RankExactly writes its rank keys through height.block.
    height.Construct(xDim, yDim, zDim, samples);
    if (!allFloats) {
        // Values a float would merge (float64, 32-bit integers beyond 2^24, scaled samples): the
        // construction runs on their exact ranks instead.
        RankExactly(raw, type, bigEndian, slope, inter);
    } else if (SampleTypeIsSmallInteger(type) && !scaled) {
        // Integers of at most 16 bits: counting sort on value - the type's lowest value, which
        // gives the compareHeight order in linear time.
        const long low = (type == SampleType::kInt8) ? -128 : (type == SampleType::kInt16) ? -32768 : 0;
        // Subtracting low moves the values into the 65536 buckets: an int16 of -5 lands in bucket
        // -5 + 32768 = 32763. The 8-bit types use just the first 256.
        CountingSortOffsets(
            nVertices, 65536, [samples, low](long i) { return (long)samples[i] - low; },
            [](int, long, long) {}, heightSort, PassThreads());
    } else {
        // Takes float samples, and also wider or scaled ones whose values all turned out to fit a
        // float exactly.
        SortSamplesByHeight(samples, nVertices, heightSort, PassThreads());
    }
    FinishHeightOrder();
}

namespace {

// Order-preserving key of a double: the unsigned order of the keys is the order of the values,
// with -0 and +0 equal.
inline uint64_t DoubleKey(double d) {
    // -0 compares equal to 0, so this assignment replaces it with +0 and both get the same key.
    if (d == 0.0) d = 0.0;
    uint64_t u;
    std::memcpy(&u, &d, 8);
    // Negative values have all bits flipped, which reverses their order; the others get the top
    // bit set, which puts them above. So -2 becomes 0x3FFF..., -1 becomes 0x400F... and 1 becomes
    // 0xBFF0..., in ascending order.
    return (u & 0x8000000000000000ull) ? ~u : (u | 0x8000000000000000ull);
}

}  // namespace

// Stable LSD radix sort of the offsets on 64-bit keys, four passes of 16 bits (a pass whose digit
// is the same for every sample skipped): equal values stay in address order, compareHeight's.
// Then the grid's samples become the keys of their dense ranks, and each rank's value is kept.
void HeightField::RankExactly(const unsigned char* raw, SampleType type, bool bigEndian, double slope,
                              double inter) {
    const size_t n = (size_t)nVertices;
    const bool scaled = slope != 1.0 || inter != 0.0;
    auto value = [&](size_t i) {  // exact in double for every type, as the checks above saw it
        const double v = RawValue(raw, (long)i, type, bigEndian);
        return scaled ? slope * v + inter : v;
    };
    std::vector<uint64_t> keys(n), keysOut(n);
    // Offsets are kept in 32 bits, so the number of samples must stay below 2^32.
    std::vector<uint32_t> order(n), orderOut(n);
    for (size_t i = 0; i < n; i++) {
        keys[i] = DoubleKey(value(i));
        order[i] = (uint32_t)i;
    }
    std::vector<uint32_t> count(65536);
    for (int shift = 0; shift < 64; shift += 16) {
        std::fill(count.begin(), count.end(), 0u);
        for (size_t i = 0; i < n; i++) count[(keys[i] >> shift) & 0xffff]++;
        // If the first key's digit was counted n times, all keys share it and the pass would move
        // nothing. Unscaled, non-negative 32-bit integers, for example, leave the lowest 16 bits
        // of a double zero.
        if (count[(keys[0] >> shift) & 0xffff] == n) continue;
        uint32_t placed = 0;
        // Turns counts into starting positions: counts 2, 0, 3 become 0, 2, 2.
        for (uint32_t& c : count) {
            const uint32_t here = c;
            c = placed;
            placed += here;
        }
        // Walking forward and advancing the bucket's position after each placement keeps equal
        // digits in their earlier order, which the later passes depend on.
        for (size_t i = 0; i < n; i++) {
            const uint32_t at = count[(keys[i] >> shift) & 0xffff]++;
            keysOut[at] = keys[i];
            orderOut[at] = order[i];
        }
        keys.swap(keysOut);
        order.swap(orderOut);
    }
    // Ends up with the distinct values in ascending order, indexed by rank. Sorted values 1.5,
    // 1.5, 7 give {1.5, 7} and the ranks 0, 0, 1. Comparing with the last entry alone suffices
    // because equal values are adjacent.
    exactValues.clear();
    float* grid = height.block;
    for (size_t k = 0; k < n; k++) {
        const uint32_t s = order[k];
        heightSort[k] = s;
        const double v = value(s);
        if (exactValues.empty() || v != exactValues.back()) exactValues.push_back(v);
        // Overwriting the grid here is harmless to the loop, as value() decodes raw and never
        // reads the grid.
        grid[s] = RankKey((uint32_t)(exactValues.size() - 1));
    }
    gridHoldsRanks = true;
}

// Undoes RankExactly's substitution once the supernodes exist; without ranks in the grid it does
// nothing. The supernodes' values are decoded as rank keys, so they are read before the grid is
// turned back. Distinct values may merge as floats in the grid, while nodeExact keeps the doubles.
void HeightField::RestoreExactSamples() {
    if (!gridHoldsRanks) return;
    nodeExact.resize((size_t)nSuperNodes);
    for (long node = 0; node < nSuperNodes; node++)
        nodeExact[(size_t)node] = exactValues[KeyRank(*supernodes[node].value)];
    for (long s = 0; s < nVertices; s++) height.block[s] = (float)exactValues[KeyRank(height.block[s])];
    gridHoldsRanks = false;
    // exactValues is ascending, so its ends are the extremes.
    minHeight = (float)exactValues.front();
    maxHeight = (float)exactValues.back();
}

namespace {
const char* const kMsgHeaderProblem = "%s %s: %s.\n";
const char* const kWhySpacingRange = "%s %g is not a voxel spacing (a positive number from %g to %g)";
const char* const kWhyDataMissing = "cannot open its data file ";
const char* const kWhyDataShort =
    "its data file holds %ld bytes after the header, fewer than the %ld its samples need";
const char* const kWhyCompressedShort =
    "its compressed data (%ld bytes) cannot hold the %ld bytes its samples need";
}  // namespace

// The file type is checked before the open because opening a FIFO could block. The caller owns the
// returned file and must close it, also when it refuses the header later.
FILE* OpenHeaderFile(const char* path) {
    FILE* file = RegularFileSize(path) < 0 ? nullptr : std::fopen(path, "rb");
    if (file == nullptr) {
        FailConstruction(kMsgCannotOpenFile, path);
    }
    return file;
}

// Callers go straight on after this call without a return of their own, so they rely on it not
// coming back.
void FailHeader(const char* what, const char* path, const char* why) {
    FailConstruction(kMsgHeaderProblem, what, path, why);
}

// The range test is a negated conjunction so that NaN, for which both comparisons are false, is
// refused too.
void CheckSpacing(const char* what, const char* path, const double (&xyz)[3], const char* const (&names)[3]) {
    for (int i = 0; i < 3; i++)
        if (!(xyz[i] >= kMinSpacing && xyz[i] <= kMaxSpacing)) {
            char why[200];
            std::snprintf(why, sizeof why, kWhySpacingRange, names[i], xyz[i], kMinSpacing, kMaxSpacing);
            FailHeader(what, path, why);
        }
}

std::string TrimHeaderText(const std::string& text) {
    size_t a = text.find_first_not_of(" \t\r\n"), b = text.find_last_not_of(" \t\r\n");
    return a == std::string::npos ? std::string() : text.substr(a, b - a + 1);
}

// Succeeds only if the text holds exactly count numbers: with a count of 3, "1 2" fails at the
// third strtod and "1 2 3 4" fails on the leftover. strtod also accepts nan and inf, so callers
// must check ranges themselves. out may be partly written on failure.
bool ParseHeaderReals(const std::string& text, int count, double* out) {
    const char* p = text.c_str();
    for (int i = 0; i < count; i++) {
        char* end;
        out[i] = std::strtod(p, &end);
        if (end == p) return false;
        p = end;
    }
    while (*p == ' ' || *p == '\t') p++;
    return *p == '\0';
}

bool ParseHeaderIntegers(const std::string& text, int count, long* out) {
    const char* p = text.c_str();
    for (int i = 0; i < count; i++) {
        while (*p == ' ' || *p == '\t') p++;
        const char* end = p;
        // Each number must end at a blank or at the end of the text, so "64x" is refused rather
        // than read as 64.
        if (!ParseNumber::LeadingLong(p, out[i], &end) || (*end != '\0' && *end != ' ' && *end != '\t'))
            return false;
        p = end;
    }
    while (*p == ' ' || *p == '\t') p++;
    return *p == '\0';
}

void HeightField::ReadSampleBytes(const char* what, const char* headerPath, const SampleSource& source,
                                  long x, long y, long z, int bytes, std::vector<unsigned char>& out) {
    // Has to precede the product below: LoadNRRD lets each axis reach 10^9, and three such factors
    // overflow a 64-bit long.
    CheckDimensions(x, y, z);
    if (x * y * z > MaxGridSamples()) {
        Array3D<float> probe;  // refuses with the grid's own message, allocating nothing
        probe.ConstructOrThrow(x, y, z);
    }
    const long need = x * y * z * bytes;  // at most 10^8 * 8
    char why[256];
    auto fail = [&](const char* reason) { FailHeader(what, headerPath, reason); };
    const long size = RegularFileSize(source.path.c_str());
    FILE* file = size < 0 ? nullptr : std::fopen(source.path.c_str(), "rb");
    if (file == nullptr) fail((std::string(kWhyDataMissing) + source.path).c_str());
    // Closes the file on every way out of the function from here on; it is declared after the null
    // check, so f is a valid file.
    struct Closer {
        FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{file};
    long start = source.offset;
    // A negative offset means the samples are the last bytes of a raw file: with a size of 1100
    // and a need of 1000, start is 100. Compressed data is read from the beginning instead.
    if (start < 0) start = source.compressed ? 0 : size - need;
    const long available = size - start;
    // The test on start is needed by itself: when a raw file is shorter than need, the line above
    // makes start negative and available equal to need, which would pass the other tests. A
    // negative available means the offset lies past the end.
    if (start < 0 || available < 0 || (!source.compressed && available < need)) {
        std::snprintf(why, sizeof why, kWhyDataShort, available < 0 ? 0 : available, need);
        fail(why);
    }
    // Bounds what the compressed bytes could expand to, so an implausible declared size is refused
    // before out is allocated. The 64 spare bytes give very small files some slack.
    if (source.compressed && (double)need > (double)available * kMaxDeflateRatio + 64.0) {
        std::snprintf(why, sizeof why, kWhyCompressedShort, available, need);
        fail(why);
    }
    if (std::fseek(file, start, SEEK_SET) != 0) fail(kWhyRead);
    CheckMemoryForSamples(x * y * z);
    out.assign((size_t)need, 0);
    if (source.compressed) {
        std::string reason;
        if (!InflateExactly(file, out.data(), (size_t)need, reason)) fail(reason.c_str());
    } else if (std::fread(out.data(), 1, (size_t)need, file) != (size_t)need) {
        std::snprintf(why, sizeof why, kWhyDataShort, available, need);
        fail(why);
    }
}
