// Loading of a volume from the command line: format recognition, the readers of every format,
// and the height order (compareHeight and the counting sort).
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "HeightField.h"
#include "Timing.h"

namespace {

// ---- messages ----
const char* const kMsgCannotOpen = "Unable to open file %s\n";
const char* const kMsgIllegalX = "Illegal x dimension %ld\n";
const char* const kMsgIllegalY = "Illegal y dimension %ld\n";
const char* const kMsgIllegalZ = "Illegal z dimension %ld\n";
const char* const kMsgIllegalSampleSize = "Illegal sample size %d\n";
const char* const kMsgVolNeedsSize = "Unable to open VOL format file %s unless sample size is specified.\n";
const char* const kMsgVolOpen = "Unable to open VOL format file %s\n";
const char* const kMsgFileTypeRaw = "File Type is RAW\n";
const char* const kMsgRawNeedsArgs =
    "Unable to open RAW format file %s unless sample size and dimensions are specified.\n";
const char* const kMsgRawOpen = "Unable to open RAW format file %s\n";
const char* const kMsgDimensionsRead = "Dimensions read: %ld %ld %ld\n";
const char* const kMsgMhaNeedsSize = "Unable to open MHA format file %s unless sample size is specified.\n";
const char* const kMsgMhaOpen = "Unable to open MHA format file %s\n";
const char* const kMsgMirgOpen = "Unable to open MIRG format file %s\n";
const char* const kMsgBinTooMany = "Too many parameters for BIN file %s.\n";
const char* const kMsgSizeBelowOne = "Sample sizes less than 1 don't make sense.\n";
const char* const kMsgSizeAboveTwo = "Sample sizes greater than 2 not yet implemented.\n";
const char* const kMsgBinaryReadFailed = "Binary read of input file failed.\n";
const char* const kMsgInputSize = "Input size (n): %1ld x %1ld x %1ld = %1ld\n";
const char* const kMsgReadingTook = "Reading data took %8.5f seconds\n";
const char* const kMsgSortingTook = "Sorting data took %8.5f seconds\n";
const char* const kMsgNeitherHigher = "Major problem:  neither sorted higher.\n";
// Text volumes: the loader checks what it reads instead of loading garbage.
const char* const kMsgOutOfMemory = "Not enough memory for %ld samples.\n";
const char* const kMsgAsciiShort = "ASCII file %s ends after %ld of %ld samples.\n";
const char* const kMsgAsciiNotNumber = "ASCII file %s has text that is not a number at sample %ld.\n";
const char* const kMsgAsciiNaN = "ASCII file %s has a NaN sample at (%ld, %ld, %ld).\n";
// Infinite samples would tie with the virtual samples below and above the volume.
const char* const kMsgAsciiInfinite = "ASCII file %s has an infinite sample at (%ld, %ld, %ld).\n";

constexpr long kMaxDimension = 2048;
constexpr int kMaxSampleSize = 8;

enum class VolumeFormat { kVol, kRaw, kMha, kMirg, kBin, kAscii, kNIfTI, kNrrd, kMetaImage };

bool EndsWith(const char* path, const char* suffix) {
    const size_t n = std::strlen(path), k = std::strlen(suffix);
    return n >= k && std::strcmp(path + n - k, suffix) == 0;
}

// The extension runs from the last '.' of the whole path; compared case-sensitively. ".nii.gz"
// is the one extension with two dots.
VolumeFormat FormatOf(const char* path) {
    if (EndsWith(path, ".nii.gz")) return VolumeFormat::kNIfTI;
    const char* dot = std::strrchr(path, '.');
    if (dot == nullptr) return VolumeFormat::kAscii;
    if (std::strcmp(dot, ".nii") == 0) return VolumeFormat::kNIfTI;
    if (std::strcmp(dot, ".nrrd") == 0 || std::strcmp(dot, ".nhdr") == 0) return VolumeFormat::kNrrd;
    if (std::strcmp(dot, ".mhd") == 0) return VolumeFormat::kMetaImage;
    if (std::strcmp(dot, ".vol") == 0) return VolumeFormat::kVol;
    if (std::strcmp(dot, ".raw") == 0 || std::strcmp(dot, ".i01") == 0 || std::strcmp(dot, ".img") == 0 ||
        std::strcmp(dot, ".data") == 0)
        return VolumeFormat::kRaw;
    if (std::strcmp(dot, ".mha") == 0) return VolumeFormat::kMha;
    if (std::strcmp(dot, ".mirg") == 0) return VolumeFormat::kMirg;
    if (std::strcmp(dot, ".bin") == 0) return VolumeFormat::kBin;
    return VolumeFormat::kAscii;
}

[[noreturn]] void Fail() { throw 0; }

const char* FormatName(VolumeFormat format) {
    switch (format) {
        case VolumeFormat::kVol:
            return "VOL";
        case VolumeFormat::kRaw:
            return "RAW";
        case VolumeFormat::kMha:
            return "MHA";
        case VolumeFormat::kMirg:
            return "MIRG";
        case VolumeFormat::kBin:
            return "BIN";
        case VolumeFormat::kAscii:
            return "text";
        default:
            return "";  // the typed loaders name their own format
    }
}

// A command-line integer; out-of-range text saturates instead of wrapping, junk reads as 0.
long ParseLong(const char* text) { return std::strtol(text, nullptr, 10); }

int ParseSampleSize(const char* text) {
    long value = ParseLong(text);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return (int)value;
}

void CheckSampleSize(int size) {
    if (size < 1 || size > kMaxSampleSize) {
        std::printf(kMsgIllegalSampleSize, size);
        Fail();
    }
}

enum class Axis { kX, kY, kZ };

void CheckDimension(long value, Axis axis) {
    if (value >= 1 && value <= kMaxDimension) return;
    switch (axis) {
        case Axis::kX:
            std::printf(kMsgIllegalX, value);
            break;
        case Axis::kY:
            std::printf(kMsgIllegalY, value);
            break;
        case Axis::kZ:
            std::printf(kMsgIllegalZ, value);
            break;
    }
    Fail();
}

// Opens a binary volume whose samples are the last x*y*z*size bytes of the file, and positions
// it there. A file shorter than its samples fails like any short read instead of seeking before
// the start of the file.
FILE* OpenTailSamples(const char* path, long x, long y, long z, int size, VolumeFormat format) {
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        if (format == VolumeFormat::kVol)
            std::printf(kMsgVolOpen, path);
        else if (format == VolumeFormat::kMha)
            std::printf(kMsgMhaOpen, path);
        else
            std::printf(kMsgMirgOpen, path);
        Fail();
    }
    long bytes = x * y * z * size;  // at most 2048^3 * 8, well inside 64 bits
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || (long)info.st_size < bytes ||
        std::fseek(file, -bytes, SEEK_END) != 0) {
        std::fclose(file);
        std::printf("%s", kMsgBinaryReadFailed);
        Fail();
    }
    return file;
}

// Bytes from the current position to the end of a regular file; -1 when unknown (a pipe).
long BytesLeft(FILE* file) {
    struct stat info;
    long position = std::ftell(file);
    if (position < 0 || fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    return (long)info.st_size - position;
}

struct FileCloser {
    FILE* file;
    ~FileCloser() {
        if (file != nullptr) std::fclose(file);
    }
};

}  // namespace

void CheckDimensions(long x, long y, long z) {
    CheckDimension(x, Axis::kX);
    CheckDimension(y, Axis::kY);
    CheckDimension(z, Axis::kZ);
}

int compareHeight(const float* a, const float* b) {
    if (*a < *b) return -1;
    if (*a > *b) return 1;
    if (a < b) return -1;
    if (a > b) return 1;
    std::printf("%s", kMsgNeitherHigher);
    std::printf("%p %p \n", (const void*)a, (const void*)b);
    return 0;
}

int compareHeightVoid(const void* a, const void* b) {
    return compareHeight(*static_cast<float* const*>(a), *static_cast<float* const*>(b));
}

void HeightField::LoadVolume(int argc, char** argv) {
    const char* path = argv[1];
    sampleSum = 0.0;
    // Dimensions not read from a header stay 0 and so fail the dimension check.
    xDim = yDim = zDim = 0;
    formatName = FormatName(FormatOf(path));

    switch (FormatOf(path)) {
        case VolumeFormat::kVol: {
            FILE* header = std::fopen(path, "r");
            if (header == nullptr) {
                std::printf(kMsgCannotOpen, path);
                Fail();
            }
            if (std::fscanf(header, "%ld %ld %ld", &zDim, &yDim, &xDim) != 3) xDim = yDim = zDim = 0;
            std::fclose(header);
            CheckDimensions(xDim, yDim, zDim);
            if (argc < 3) {
                std::printf(kMsgVolNeedsSize, path);
                Fail();
            }
            sampleSize = ParseSampleSize(argv[2]);
            CheckSampleSize(sampleSize);
            FileCloser closer{OpenTailSamples(path, xDim, yDim, zDim, sampleSize, VolumeFormat::kVol)};
            LoadFromRaw(closer.file);
            break;
        }
        case VolumeFormat::kRaw: {
            std::printf("%s", kMsgFileTypeRaw);
            if (argc < 6) {
                std::printf(kMsgRawNeedsArgs, path);
                Fail();
            }
            FileCloser closer{std::fopen(path, "rb")};
            if (closer.file == nullptr) {
                std::printf(kMsgRawOpen, path);
                Fail();
            }
            sampleSize = ParseSampleSize(argv[2]);
            CheckSampleSize(sampleSize);
            xDim = ParseLong(argv[3]);
            CheckDimension(xDim, Axis::kX);
            yDim = ParseLong(argv[4]);
            CheckDimension(yDim, Axis::kY);
            zDim = ParseLong(argv[5]);
            CheckDimension(zDim, Axis::kZ);
            LoadFromRaw(closer.file);
            break;
        }
        case VolumeFormat::kNIfTI:
            LoadNIfTI(path);
            break;
        case VolumeFormat::kNrrd:
            LoadNRRD(path);
            break;
        case VolumeFormat::kMetaImage:
            LoadMetaImage(path);
            break;
        case VolumeFormat::kMha:
        case VolumeFormat::kMirg: {
            bool mha = FormatOf(path) == VolumeFormat::kMha;
            // Without a sample size a .mha is read as the MetaImage it is, by its ElementType.
            if (mha && argc < 3) {
                LoadMetaImage(path);
                break;
            }
            FILE* header = std::fopen(path, "r");
            if (header == nullptr) {
                std::printf(kMsgCannotOpen, path);
                Fail();
            }
            int parsed = mha ? std::fscanf(header, "NDims = 3\nDimSize = %ld %ld %ld", &zDim, &yDim, &xDim)
                             : std::fscanf(header, "X =%ld\nY =%ld\nZ =%ld", &zDim, &yDim, &xDim);
            if (parsed != 3) xDim = yDim = zDim = 0;
            std::fclose(header);
            std::printf(kMsgDimensionsRead, xDim, yDim, zDim);
            CheckDimensions(xDim, yDim, zDim);
            if (mha) {
                if (argc < 3) {
                    std::printf(kMsgMhaNeedsSize, path);
                    Fail();
                }
                sampleSize = ParseSampleSize(argv[2]);
                CheckSampleSize(sampleSize);
            } else {
                sampleSize = 2;
            }
            FileCloser closer{OpenTailSamples(path, xDim, yDim, zDim, sampleSize, FormatOf(path))};
            LoadFromRaw(closer.file);
            break;
        }
        case VolumeFormat::kBin: {
            FileCloser closer{std::fopen(path, "rb")};
            if (closer.file == nullptr) {
                std::printf(kMsgCannotOpen, path);
                Fail();
            }
            // Fields missing from a truncated header read as 0 and fail their checks.
            auto readField = [&closer]() -> long {
                unsigned char bytes[2] = {0, 0};
                if (std::fread(bytes, 1, 2, closer.file) != 2) return 0;
                return (long)bytes[0] | ((long)bytes[1] << 8);
            };
            sampleSize = (int)readField();
            CheckSampleSize(sampleSize);
            xDim = readField();
            CheckDimension(xDim, Axis::kX);
            yDim = readField();
            CheckDimension(yDim, Axis::kY);
            zDim = readField();
            CheckDimension(zDim, Axis::kZ);
            if (argc > 2) {
                std::printf(kMsgBinTooMany, path);
                Fail();
            }
            LoadFromRaw(closer.file);
            break;
        }
        case VolumeFormat::kAscii:
            LoadFromASCII(argv[1]);
            break;
    }
    if (sampleTypeName[0] == '\0')
        sampleTypeName = sampleSize == 1 ? "uint8" : sampleSize == 2 ? "uint16" : "text";
}

void HeightField::LoadFromASCII(char* path) {
    FileCloser closer{std::fopen(path, "r")};
    FILE* file = closer.file;
    if (file == nullptr) {
        std::printf(kMsgCannotOpen, path);
        Fail();
    }
    sampleSize = 0;
    xDim = yDim = zDim = 0;
    if (std::fscanf(file, "%ld %ld %ld", &xDim, &yDim, &zDim) != 3) xDim = yDim = zDim = 0;
    // An empty file or missing dimensions leave a 0 here; the grid limits bound the rest.
    CheckDimension(xDim, Axis::kX);
    CheckDimension(yDim, Axis::kY);
    CheckDimension(zDim, Axis::kZ);
    leafQueue = nullptr;
    leafQSize = 0;

    // Every text sample takes at least two bytes (a digit and a separator), so a declared shape
    // that the file cannot hold is refused after a scan of the (small) file, before anything of
    // the declared size is allocated. Shapes over the grid limit are left to the grid's message.
    const long declared = xDim * yDim * zDim;  // at most 2048^3
    long left = BytesLeft(file);
    if (declared <= kMaxArrayElements && left >= 0 && left < 2 * declared - 1) {
        long count = 0;
        float value;
        int got;
        while ((got = std::fscanf(file, "%f", &value)) == 1) count++;
        if (got == EOF)
            std::printf(kMsgAsciiShort, path, count, declared);
        else
            std::printf(kMsgAsciiNotNumber, path, count);
        Fail();
    }
    if (!height.Construct(xDim, yDim, zDim)) Fail();
    nVertices = height.NElements();
    if (!visitFlags.Construct(xDim, yDim, zDim)) Fail();
    heightSort = static_cast<float**>(std::malloc(sizeof(float*) * (size_t)nVertices));
    if (heightSort == nullptr) {
        std::printf(kMsgOutOfMemory, nVertices);
        Fail();
    }
    maxHeight = -INFINITY;
    minHeight = INFINITY;

    float* sample = height.block;
    for (long x = 0; x < xDim; x++)
        for (long y = 0; y < yDim; y++)
            for (long z = 0; z < zDim; z++, sample++) {
                long index = sample - height.block;
                int got = std::fscanf(file, "%f", sample);
                if (got != 1) {
                    if (got == EOF)
                        std::printf(kMsgAsciiShort, path, index, nVertices);
                    else
                        std::printf(kMsgAsciiNotNumber, path, index);
                    Fail();
                }
                // NaN has no place in the total height order.
                if (std::isnan(*sample)) {
                    std::printf(kMsgAsciiNaN, path, x, y, z);
                    Fail();
                }
                if (std::isinf(*sample)) {
                    std::printf(kMsgAsciiInfinite, path, x, y, z);
                    Fail();
                }
                sampleSum += *sample;
                heightSort[index] = sample;
                if (*sample > maxHeight) maxHeight = *sample;
                if (*sample < minHeight) minHeight = *sample;
            }

    plusInfinity = INFINITY;
    minusInfinity = -INFINITY;
    joinRoot = splitRoot = nullptr;

    gettimeofday(&lastTime, nullptr);
    appendTiming(kMsgInputSize, xDim, yDim, zDim, nVertices);
    appendTiming(kMsgReadingTook, ElapsedSeconds(startTime, lastTime));
    flushTimingBuffer();

    std::qsort(heightSort, (size_t)nVertices, sizeof(float*), compareHeightVoid);

    gettimeofday(&thisTime, nullptr);
    appendTiming(kMsgSortingTook, ElapsedSeconds(lastTime, thisTime));
    flushTimingBuffer();
}

void HeightField::LoadFromRaw(FILE* file) {
    if (sampleSize <= 0) {
        std::printf("%s", kMsgSizeBelowOne);
        Fail();
    }
    if (sampleSize >= 3) {
        std::printf("%s", kMsgSizeAboveTwo);
        Fail();
    }
    leafQueue = nullptr;
    leafQSize = 0;
    // The grid checks the shape before anything of the volume's size is allocated.
    // A file shorter than its declared samples is refused before anything of the declared size
    // is allocated. Shapes over the grid limit are left to the grid's own message.
    const long declared = xDim * yDim * zDim;  // at most 2048^3
    long left = BytesLeft(file);
    if (declared <= kMaxArrayElements && left >= 0 && left / sampleSize < declared) {
        std::printf("%s", kMsgBinaryReadFailed);
        Fail();
    }
    if (!visitFlags.Construct(xDim, yDim, zDim)) Fail();
    nVertices = visitFlags.NElements();
    heightSort = static_cast<float**>(std::malloc(sizeof(float*) * (size_t)nVertices));
    maxHeight = -INFINITY;
    minHeight = INFINITY;

    const size_t rawBytes = (size_t)sampleSize * (size_t)nVertices;
    float* samples = static_cast<float*>(std::malloc(sizeof(float) * (size_t)nVertices));
    unsigned char* raw = static_cast<unsigned char*>(std::malloc(rawBytes));
    if (heightSort == nullptr || samples == nullptr || raw == nullptr) {
        std::free(samples);
        std::free(raw);
        std::printf(kMsgOutOfMemory, nVertices);
        Fail();
    }
    if (std::fread(raw, (size_t)sampleSize, (size_t)nVertices, file) != (size_t)nVertices) {
        std::free(samples);
        std::free(raw);
        std::printf("%s", kMsgBinaryReadFailed);
        Fail();
    }

    gettimeofday(&lastTime, nullptr);
    appendTiming(kMsgInputSize, xDim, yDim, zDim, nVertices);
    appendTiming(kMsgReadingTook, ElapsedSeconds(startTime, lastTime));
    flushTimingBuffer();

    // The grid adopts the sample block; the sort hands out addresses inside it.
    height.Construct(xDim, yDim, zDim, samples);
    sampleSum += CountingSortSamples(raw, sampleSize, nVertices, samples, heightSort);
    std::free(raw);

    plusInfinity = INFINITY;
    minusInfinity = -INFINITY;
    joinRoot = splitRoot = nullptr;
    maxHeight = *heightSort[nVertices - 1];
    minHeight = *heightSort[0];

    gettimeofday(&thisTime, nullptr);
    appendTiming(kMsgSortingTook, ElapsedSeconds(lastTime, thisTime));
}

namespace {

// Order-preserving key of a float: the unsigned order of the keys is the order of the values,
// with -0 and +0 equal (they are equal heights, ranked by address).
inline uint32_t FloatKey(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    if (u == 0x80000000u) u = 0;
    return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
}

}  // namespace

void SortSamplesByHeight(float* samples, long n, float** sorted) {
    if (n <= 0) return;
    if ((unsigned long)n > 0xffffffffUL) {  // beyond 32-bit offsets: the plain comparison sort
        for (long i = 0; i < n; i++) sorted[i] = samples + i;
        std::sort(sorted, sorted + n, [](const float* a, const float* b) { return compareHeight(a, b) < 0; });
        return;
    }
    // Stable LSD radix sort of (key << 32 | offset) on the key's bits only: the offsets start in
    // ascending order and every pass is stable, so equal keys stay in address order, which is
    // exactly compareHeight's order. Three passes of 11, 11 and 10 bits; a pass whose digit is
    // the same for every sample is skipped.
    constexpr int kBits[3] = {11, 11, 10};
    constexpr int kShift[3] = {32, 43, 54};
    std::vector<uint64_t> a((size_t)n), b((size_t)n);
    std::vector<uint32_t> count(3 * 2048, 0);
    for (long i = 0; i < n; i++) {
        const uint64_t key = FloatKey(samples[i]);
        a[(size_t)i] = key << 32 | (uint64_t)i;
        for (int p = 0; p < 3; p++)
            count[p * 2048 + ((a[(size_t)i] >> kShift[p]) & ((1u << kBits[p]) - 1))]++;
    }
    for (int p = 0; p < 3; p++) {
        uint32_t* c = &count[(size_t)p * 2048];
        const uint32_t mask = (1u << kBits[p]) - 1;
        if (c[(a[0] >> kShift[p]) & mask] == (uint32_t)n) continue;  // one digit for all: nothing to do
        uint32_t total = 0;
        for (uint32_t d = 0; d <= mask; d++) {
            const uint32_t k = c[d];
            c[d] = total;
            total += k;
        }
        for (long i = 0; i < n; i++) {
            const uint64_t e = a[(size_t)i];
            b[c[(e >> kShift[p]) & mask]++] = e;
        }
        a.swap(b);
    }
    for (long i = 0; i < n; i++) sorted[i] = samples + (uint32_t)a[(size_t)i];
}

// Counting sort of 1- or 2-byte unsigned samples into compareHeight order: ascending value, and
// among equal values ascending grid offset. A histogram and prefix sums place every sample with
// sequential writes per value (two linear passes, no comparisons, no per-sample link array), which
// gives exactly the order of a list-per-value walk at far fewer cache misses.
double CountingSortSamples(const unsigned char* raw, int sampleSize, long n, float* samples, float** sorted) {
    const long nValues = sampleSize == 1 ? 256 : 65536;
    std::vector<long> start(nValues + 1, 0);
    double sum = 0.0;
    auto value = [raw, sampleSize](long i) -> unsigned {
        return sampleSize == 1 ? raw[i] : (unsigned)raw[2 * i] | ((unsigned)raw[2 * i + 1] << 8);
    };
    for (long i = 0; i < n; i++) {
        unsigned v = value(i);
        start[v + 1]++;
        samples[i] = (float)v;
        sum += v;
    }
    for (long v = 0; v < nValues; v++) start[v + 1] += start[v];
    for (long i = 0; i < n; i++) sorted[start[value(i)]++] = samples + i;
    return sum;
}
