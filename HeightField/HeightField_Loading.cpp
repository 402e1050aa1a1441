// Loading of a volume from the command line: format recognition, the readers of every format,
// and the height order (compareHeight and the counting sort).
//
// Every number from the command line or a header is parsed whole (ParseNumber.h): text with junk
// after a number ("1abc", "2.5", "1e3") is refused and named, text that is no number at all reads
// as 0 and fails the range check. A file that cannot hold the shape it declares is refused before
// anything of that size is allocated.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "HeightField.h"
#include "ParseNumber.h"
#include "Timing.h"

namespace {

// ---- messages ----
const char* const kMsgIllegalX = "Illegal x dimension %ld\n";
const char* const kMsgIllegalY = "Illegal y dimension %ld\n";
const char* const kMsgIllegalZ = "Illegal z dimension %ld\n";
// The same lines for text that starts as a number but is not a whole one ("1e3", "2.5").
const char* const kMsgIllegalXText = "Illegal x dimension %s\n";
const char* const kMsgIllegalYText = "Illegal y dimension %s\n";
const char* const kMsgIllegalZText = "Illegal z dimension %s\n";
const char* const kMsgIllegalSampleSize = "Illegal sample size %d\n";
const char* const kMsgIllegalSampleSizeText = "Illegal sample size %s\n";
const char* const kMsgVolNeedsSize = "Unable to open VOL format file %s unless sample size is specified.\n";
const char* const kMsgVolOpen = "Unable to open VOL format file %s\n";
const char* const kMsgFileTypeRaw = "File Type is RAW\n";
const char* const kMsgRawNeedsArgs =
    "Unable to open RAW format file %s unless sample size and dimensions are specified.\n";
const char* const kMsgRawOpen = "Unable to open RAW format file %s\n";
const char* const kMsgDimensionsRead = "Dimensions read: %ld %ld %ld\n";
const char* const kMsgMhaNeedsSize = "Unable to open MHA format file %s unless sample size is specified.\n";
const char* const kMsgMhaOpen = "Unable to open MHA format file %s\n";
const char* const kMsgMhaHeader =
    "MHA header of %s not recognised: it needs the lines \"NDims = 3\" and \"DimSize = \" with three "
    "numbers.\n";
const char* const kMsgMirgOpen = "Unable to open MIRG format file %s\n";
const char* const kMsgBinTooMany = "Too many parameters for BIN file %s.\n";
const char* const kMsgSizeBelowOne = "Sample sizes less than 1 don't make sense.\n";
const char* const kMsgSizeAboveTwo = "Sample sizes greater than 2 not yet implemented.\n";
const char* const kMsgBinaryReadFailed = "Binary read of input file failed.\n";
const char* const kMsgInputSize = "Input size (n): %1ld x %1ld x %1ld = %1ld\n";
const char* const kMsgReadingTook = "Reading data took %8.5f seconds\n";
const char* const kMsgSortingTook = "Sorting data took %8.5f seconds\n";
const char* const kMsgNeitherHigher = "Major problem:  neither sorted higher.\n";
const char* const kMsgIsDirectory = "%s is a directory, not a volume file.\n";
// VOL, MHA and MIRG samples are found from the end of the file, which a pipe does not have.
const char* const kMsgNotRegular =
    "%s is not a regular file; VOL, MHA and MIRG volumes must be files that can be read from the end.\n";
const char* const kMsgTrailingBytes = "Warning: %s has %ld bytes after its %ld samples; they were ignored.\n";
// Text volumes: the loader checks what it reads instead of loading garbage.
const char* const kMsgAsciiComment =
    "ASCII file %s starts with a comment ('#'); a text volume holds numbers only: X Y Z, then the samples.\n";
const char* const kMsgAsciiNoDimensions = "ASCII file %s does not start with three numbers X Y Z.\n";
const char* const kMsgAsciiShort = "ASCII file %s ends after %ld of %ld samples.\n";
const char* const kMsgAsciiNotNumber = "ASCII file %s has text that is not a number at sample %ld.\n";
const char* const kMsgAsciiNaN = "ASCII file %s has a NaN sample at (%ld, %ld, %ld).\n";
// Infinite samples would tie with the virtual samples below and above the volume.
const char* const kMsgAsciiInfinite = "ASCII file %s has an infinite sample at (%ld, %ld, %ld).\n";
const char* const kMsgAsciiOutOfRange = "ASCII file %s has a sample out of float range at (%ld, %ld, %ld).\n";
const char* const kMsgAsciiTrailing =
    "Warning: ASCII file %s has text after its %ld samples; it was ignored.\n";

constexpr long kMaxDimension = 2048;
constexpr int kMaxSampleSize = 8;
constexpr size_t kMaxToken = 64;  // longest number read from a text volume, sign and exponent included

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

// A number as given on a command line or in a header. Text that does not begin like a number
// counts as 0, so that it fails the range check with the usual line; text that begins like one
// but is not a whole number in range of long is refused with the text itself.
struct GivenNumber {
    long value = 0;
    bool present = false;  // the text begins like a number (a sign or a digit, then a digit)
    bool whole = true;     // false: present, but not a whole number in range of long
    char text[kMaxToken] = {};
};

GivenNumber NumberFromText(const char* text) {
    GivenNumber n;
    std::snprintf(n.text, sizeof n.text, "%s", text);
    const char* p = text;
    if (*p == '+' || *p == '-') p++;
    if (!ParseNumber::IsDigit(*p)) return n;
    n.present = true;
    n.whole = ParseNumber::WholeLong(text, n.value);
    if (!n.whole) n.value = 0;
    return n;
}

// A number read from a binary header field.
GivenNumber NumberFromField(long value) {
    GivenNumber n;
    n.value = value;
    n.present = true;
    std::snprintf(n.text, sizeof n.text, "%ld", value);
    return n;
}

// The next number of a header or text volume: blanks skipped, then the run of characters up to
// the next blank. A run longer than kMaxToken - 2 characters comes back as "#", which no parser
// takes, rather than cut (a cut "1000...0e-60" would read as a different number); its first
// kMaxToken - 1 characters are consumed. Binary formats
// put their samples right after the header's last number, so there a number also ends at the
// first byte that cannot continue one.
bool ReadToken(FILE* file, char (&token)[kMaxToken], bool stopAtNonNumeric) {
    int c;
    while ((c = getc_unlocked(file)) != EOF && std::isspace(c)) {
    }
    size_t length = 0;
    bool tooLong = false;
    while (c != EOF && !std::isspace(c)) {
        if (stopAtNonNumeric && !std::isalnum(c) && c != '+' && c != '-' && c != '.') {
            std::ungetc(c, file);
            break;
        }
        if (length + 1 == kMaxToken) {
            // Every token that long is refused; the rest of the run is not read, so that an
            // endless run (/dev/zero) ends the load instead of hanging it.
            tooLong = true;
            break;
        }
        token[length++] = (char)c;
        c = getc_unlocked(file);
    }
    if (tooLong) length = 1, token[0] = '#';
    token[length] = '\0';
    return length > 0;
}

// Matches `literal` at the current position the way scanf matches a format's plain text: a blank
// stands for any run of blanks, and leading blanks of the input are skipped.
bool MatchLiteral(FILE* file, const char* literal) {
    int c;
    while ((c = std::fgetc(file)) != EOF && std::isspace(c)) {
    }
    for (const char* l = literal; *l != '\0'; l++) {
        if (*l == ' ') {
            while (c != EOF && std::isspace(c)) c = std::fgetc(file);
            continue;
        }
        if (c != (unsigned char)*l) {
            if (c != EOF) std::ungetc(c, file);
            return false;
        }
        c = std::fgetc(file);
    }
    if (c != EOF) std::ungetc(c, file);
    return true;
}

GivenNumber ReadHeaderNumber(FILE* file) {
    char token[kMaxToken];
    if (!ReadToken(file, token, true)) return GivenNumber{};
    return NumberFromText(token);
}

void CheckSampleSize(const GivenNumber& size) {
    if (!size.whole || size.value < INT_MIN || size.value > INT_MAX) {
        FailConstruction(kMsgIllegalSampleSizeText, size.text);
    }
    if (size.value < 1 || size.value > kMaxSampleSize) {
        FailConstruction(kMsgIllegalSampleSize, (int)size.value);
    }
}

// The loader's own limits on binary samples, checked before the file is measured against them.
void CheckRawSampleSize(int size) {
    if (size <= 0) {
        FailConstruction("%s", kMsgSizeBelowOne);
    }
    if (size >= 3) {
        FailConstruction("%s", kMsgSizeAboveTwo);
    }
}

enum class Axis { kX, kY, kZ };

void CheckDimension(long value, Axis axis) {
    if (value >= 1 && value <= kMaxDimension) return;
    if (axis == Axis::kX)
        FailConstruction(kMsgIllegalX, value);
    else if (axis == Axis::kY)
        FailConstruction(kMsgIllegalY, value);
    else
        FailConstruction(kMsgIllegalZ, value);
}

long CheckDimension(const GivenNumber& given, Axis axis) {
    if (!given.whole) {
        if (axis == Axis::kX)
            FailConstruction(kMsgIllegalXText, given.text);
        else if (axis == Axis::kY)
            FailConstruction(kMsgIllegalYText, given.text);
        else
            FailConstruction(kMsgIllegalZText, given.text);
    }
    CheckDimension(given.value, axis);
    return given.value;
}

// Header numbers in file order (VOL, MHA and MIRG give z first): a header that did not parse
// leaves every dimension 0, so that x is the one reported.
void CheckDimensions(GivenNumber (&given)[3], long& x, long& y, long& z) {
    if (!given[0].present || !given[1].present || !given[2].present)
        for (GivenNumber& g : given) g = GivenNumber{};
    x = CheckDimension(given[0], Axis::kX);
    y = CheckDimension(given[1], Axis::kY);
    z = CheckDimension(given[2], Axis::kZ);
}

// Bytes from the current position to the end of a regular file; -1 when unknown (a pipe).
long BytesLeft(FILE* file) {
    struct stat info;
    long position = std::ftell(file);
    if (position < 0 || fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    return (long)info.st_size - position;
}

// True when the rest of a regular file is too short for `declared` samples of at least
// `bytesPerSample` bytes each, of which the last may be `slack` bytes shorter. Shapes over the
// grid limit are left to the grid's own message; pipes are read and found short as they end.
// A RAW or BIN file longer than its samples was probably given the wrong shape or sample size
// (a two-byte file read as one-byte loads only its first half): say so, and go on.
void WarnOfTrailingBytes(LogSink& log, FILE* file, const char* path, long samples) {
    long extra = BytesLeft(file);
    if (extra > 0) log.Printf(kMsgTrailingBytes, path, extra, samples);
}

bool FileCannotHold(FILE* file, long declared, long bytesPerSample, long slack) {
    long left = BytesLeft(file);
    return declared <= MaxGridSamples() && left >= 0 && left < bytesPerSample * declared - slack;
}

struct FileCloser {
    FILE* file;
    ~FileCloser() {
        if (file != nullptr) std::fclose(file);
    }
};

// A directory opens for reading on Linux and fails only at the first read; refuse it by name.
void RefuseDirectory(FILE* file, const char* path) {
    struct stat info;
    if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
        FailConstruction(kMsgIsDirectory, path);
    }
}

// VOL, MHA and MIRG: the file is measured from its end, so it must be a regular file. Checked
// before opening, because opening a FIFO waits for a writer. Opens the header for reading.
FILE* OpenTailFormat(const char* path) {
    struct stat info;
    if (stat(path, &info) == 0 && !S_ISREG(info.st_mode)) {
        if (S_ISDIR(info.st_mode))
            FailConstruction(kMsgIsDirectory, path);
        else
            FailConstruction(kMsgNotRegular, path);
    }
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        FailConstruction(kMsgCannotOpenFile, path);
    }
    return file;
}

// The second opening, for the samples, once the header has been read and closed.
FILE* OpenTailSamples(const char* path, VolumeFormat format) {
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        if (format == VolumeFormat::kVol)
            FailConstruction(kMsgVolOpen, path);
        else if (format == VolumeFormat::kMha)
            FailConstruction(kMsgMhaOpen, path);
        else
            FailConstruction(kMsgMirgOpen, path);
    }
    return file;
}

// Positions a VOL, MHA or MIRG file at its last x*y*z*size bytes, which must all lie after the
// header (which ends at `headerEnd`): otherwise header text would be read as samples.
void SeekTailSamples(FILE* file, long headerEnd, long x, long y, long z, int size) {
    long bytes = x * y * z * size;  // at most 2048^3 * 2, well inside 64 bits
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || (long)info.st_size - headerEnd < bytes ||
        std::fseek(file, -bytes, SEEK_END) != 0) {
        FailConstruction("%s", kMsgBinaryReadFailed);
    }
}

// The header ends after its last number and the line end that follows it, if any.
long EndOfHeaderLine(FILE* file) {
    int c = std::fgetc(file);
    if (c == '\r') c = std::fgetc(file);
    if (c != '\n' && c != EOF) std::ungetc(c, file);
    return std::ftell(file);
}

// MHA (MetaImage) header lines "Key = value". NDims must be 3 and DimSize gives the three
// extents, fastest first; the header ends after the ElementDataFile line when there is one,
// otherwise after the DimSize line. Reading stops at the first line that is not text.
bool ReadMhaHeader(FILE* file, GivenNumber (&dims)[3], long& headerEnd) {
    char line[1024];
    bool haveDims = false, threeDims = false;
    headerEnd = 0;
    for (int lines = 0; lines < 256 && std::fgets(line, sizeof line, file) != nullptr; lines++) {
        size_t length = std::strlen(line);
        bool text = length + 1 < sizeof line || line[length - 1] == '\n';
        for (size_t i = 0; text && i < length; i++) {
            unsigned char c = (unsigned char)line[i];
            if (c < 0x20 && c != '\t' && c != '\r' && c != '\n') text = false;
            if (c >= 0x7f) text = false;
        }
        const char* equals = std::strchr(line, '=');
        if (!text || equals == nullptr) break;
        std::string key(line, (size_t)(equals - line));
        while (!key.empty() && key.back() == ' ') key.pop_back();
        const char* value = equals + 1;
        if (key == "NDims") {
            long n = 0;
            char rest[8];
            threeDims = std::sscanf(value, "%ld %7s", &n, rest) == 1 && n == 3;
        } else if (key == "DimSize") {
            char tokens[3][kMaxToken], rest[8];
            if (std::sscanf(value, "%63s %63s %63s %7s", tokens[0], tokens[1], tokens[2], rest) == 3) {
                for (int i = 0; i < 3; i++) dims[i] = NumberFromText(tokens[i]);
                haveDims = true;
            }
            headerEnd = std::ftell(file);
        } else if (key == "ElementDataFile") {
            headerEnd = std::ftell(file);
            break;
        }
    }
    if (!haveDims) headerEnd = 0;
    return haveDims && threeDims;
}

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
    // Two different addresses never compare equal: this is a diagnostic of a broken caller.
    StandardOutput().Print(kMsgNeitherHigher);
    StandardOutput().Printf("%p %p \n", (const void*)a, (const void*)b);
    return 0;
}

int compareHeightVoid(const void* a, const void* b) {
    return compareHeight(*static_cast<float* const*>(a), *static_cast<float* const*>(b));
}

void HeightField::LoadFromCommandLine(int argc, char** argv) {
    const char* path = argv[1];
    sampleSum = 0.0;
    xDim = yDim = zDim = 0;

    // DICOM: a directory of slices whose name has no volume extension, or a ".dcm" file;
    // argument 2 names a series.
    if ((IsDicomDirectory(path) && FormatOf(path) == VolumeFormat::kAscii) || EndsWith(path, ".dcm")) {
        LoadDICOM(path, argc > 2 ? argv[2] : nullptr);
        return;
    }
    // VTK image data: VTK's reader where the build has it, else refused, never read as a text volume.
    if (EndsWith(path, ".vti")) {
        LoadVTI(path);
        return;
    }
    formatName = FormatName(FormatOf(path));

    switch (FormatOf(path)) {
        case VolumeFormat::kVol: {
            // The header is three numbers, z first.
            GivenNumber given[3];
            long headerEnd = 0;
            {
                FileCloser header{OpenTailFormat(path)};
                given[2] = ReadHeaderNumber(header.file);
                given[1] = ReadHeaderNumber(header.file);
                given[0] = ReadHeaderNumber(header.file);
                headerEnd = EndOfHeaderLine(header.file);
            }
            CheckDimensions(given, xDim, yDim, zDim);
            if (argc < 3) {
                FailConstruction(kMsgVolNeedsSize, path);
            }
            GivenNumber size = NumberFromText(argv[2]);
            CheckSampleSize(size);
            sampleSize = (int)size.value;
            CheckRawSampleSize(sampleSize);
            FileCloser closer{OpenTailSamples(path, VolumeFormat::kVol)};
            SeekTailSamples(closer.file, headerEnd, xDim, yDim, zDim, sampleSize);
            LoadFromRaw(closer.file);
            break;
        }
        case VolumeFormat::kRaw: {
            logSink->Printf("%s", kMsgFileTypeRaw);
            if (argc < 6) {
                FailConstruction(kMsgRawNeedsArgs, path);
            }
            FileCloser closer{std::fopen(path, "rb")};
            if (closer.file == nullptr) {
                FailConstruction(kMsgRawOpen, path);
            }
            RefuseDirectory(closer.file, path);
            GivenNumber size = NumberFromText(argv[2]);
            CheckSampleSize(size);
            sampleSize = (int)size.value;
            xDim = CheckDimension(NumberFromText(argv[3]), Axis::kX);
            yDim = CheckDimension(NumberFromText(argv[4]), Axis::kY);
            zDim = CheckDimension(NumberFromText(argv[5]), Axis::kZ);
            LoadFromRaw(closer.file);
            WarnOfTrailingBytes(*logSink, closer.file, path, nVertices);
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
            const bool mha = FormatOf(path) == VolumeFormat::kMha;
            // Without a sample size a .mha is read as the MetaImage it is, by its ElementType.
            if (mha && argc < 3) {
                LoadMetaImage(path);
                break;
            }
            GivenNumber given[3];  // x, y, z
            long headerEnd = 0;
            {
                FileCloser header{OpenTailFormat(path)};
                if (mha) {
                    GivenNumber fileOrder[3];
                    if (!ReadMhaHeader(header.file, fileOrder, headerEnd)) {
                        FailConstruction(kMsgMhaHeader, path);
                    }
                    for (int i = 0; i < 3; i++) given[i] = fileOrder[2 - i];
                } else {
                    // "X =", "Y =" and "Z =" lines give z, y and x.
                    const char* const labels[3] = {"X =", "Y =", "Z ="};
                    for (int i = 0; i < 3; i++) {
                        if (!MatchLiteral(header.file, labels[i])) break;
                        given[2 - i] = ReadHeaderNumber(header.file);
                    }
                    headerEnd = EndOfHeaderLine(header.file);
                }
            }
            if (!given[0].present || !given[1].present || !given[2].present)
                for (GivenNumber& g : given) g = GivenNumber{};
            logSink->Printf(kMsgDimensionsRead, given[0].value, given[1].value, given[2].value);
            CheckDimensions(given, xDim, yDim, zDim);
            if (mha) {
                if (argc < 3) {
                    FailConstruction(kMsgMhaNeedsSize, path);
                }
                GivenNumber size = NumberFromText(argv[2]);
                CheckSampleSize(size);
                sampleSize = (int)size.value;
            } else {
                sampleSize = 2;
            }
            CheckRawSampleSize(sampleSize);
            FileCloser closer{OpenTailSamples(path, FormatOf(path))};
            SeekTailSamples(closer.file, headerEnd, xDim, yDim, zDim, sampleSize);
            LoadFromRaw(closer.file);
            break;
        }
        case VolumeFormat::kBin: {
            FileCloser closer{std::fopen(path, "rb")};
            if (closer.file == nullptr) {
                FailConstruction(kMsgCannotOpenFile, path);
            }
            RefuseDirectory(closer.file, path);
            // Fields missing from a truncated header read as 0 and fail their checks.
            auto readField = [&closer]() -> long {
                unsigned char bytes[2] = {0, 0};
                if (std::fread(bytes, 1, 2, closer.file) != 2) return 0;
                return (long)bytes[0] | ((long)bytes[1] << 8);
            };
            GivenNumber size = NumberFromField(readField());
            CheckSampleSize(size);
            sampleSize = (int)size.value;
            xDim = readField();
            CheckDimension(xDim, Axis::kX);
            yDim = readField();
            CheckDimension(yDim, Axis::kY);
            zDim = readField();
            CheckDimension(zDim, Axis::kZ);
            if (argc > 2) {
                FailConstruction(kMsgBinTooMany, path);
            }
            LoadFromRaw(closer.file);
            WarnOfTrailingBytes(*logSink, closer.file, path, nVertices);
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
        FailConstruction(kMsgCannotOpenFile, path);
    }
    RefuseDirectory(file, path);
    sampleSize = 0;
    xDim = yDim = zDim = 0;
    // An empty file or missing dimensions leave a 0 here; the grid limits bound the rest.
    GivenNumber given[3];
    char token[kMaxToken];
    int first;
    while ((first = std::fgetc(file)) != EOF && std::isspace(first)) {
    }
    if (first == '#') {
        FailConstruction(kMsgAsciiComment, path);
    }
    if (first != EOF) std::ungetc(first, file);
    for (int i = 0; i < 3; i++) {
        if (!ReadToken(file, token, false)) break;
        given[i] = NumberFromText(token);
        if (!given[i].present) {
            FailConstruction(kMsgAsciiNoDimensions, path);
        }
    }
    CheckDimensions(given, xDim, yDim, zDim);
    leafQueue = nullptr;
    leafQSize = 0;

    // Every text sample takes at least two bytes (a digit and a separator, none after the last),
    // so a declared shape that the file cannot hold is refused after a scan of the (small) file,
    // before anything of the declared size is allocated.
    const long declared = xDim * yDim * zDim;  // at most 2048^3
    if (FileCannotHold(file, declared, 2, 1)) {
        long count = 0;
        float value;
        bool number = true;
        while (ReadToken(file, token, false) &&
               (number = ParseNumber::WholeFloat(token, value) == ParseNumber::FloatResult::kOk))
            count++;
        if (number)
            FailConstruction(kMsgAsciiShort, path, count, declared);
        else
            FailConstruction(kMsgAsciiNotNumber, path, count);
    }
    CheckMemoryForSamples(declared);
    height.ConstructOrThrow(xDim, yDim, zDim);
    nVertices = height.NElements();
    visitFlags.ConstructOrThrow(xDim, yDim, zDim);
    heightSort = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * (size_t)nVertices));
    if (heightSort == nullptr) {
        FailConstruction(Array3DMessages::kNoMemory, nVertices);
    }
    maxHeight = -INFINITY;
    minHeight = INFINITY;

    float* sample = height.block;
    for (long x = 0; x < xDim; x++)
        for (long y = 0; y < yDim; y++)
            for (long z = 0; z < zDim; z++, sample++) {
                long index = sample - height.block;
                if (!ReadToken(file, token, false)) {
                    FailConstruction(kMsgAsciiShort, path, index, nVertices);
                }
                switch (ParseNumber::WholeFloat(token, *sample)) {
                    case ParseNumber::FloatResult::kOk:
                        break;
                    case ParseNumber::FloatResult::kNotANumber:
                        FailConstruction(kMsgAsciiNotNumber, path, index);
                    case ParseNumber::FloatResult::kOutOfRange:
                        FailConstruction(kMsgAsciiOutOfRange, path, x, y, z);
                }
                // NaN has no place in the total height order.
                if (std::isnan(*sample)) {
                    FailConstruction(kMsgAsciiNaN, path, x, y, z);
                }
                if (std::isinf(*sample)) {
                    FailConstruction(kMsgAsciiInfinite, path, x, y, z);
                }
                sampleSum += *sample;
                if (*sample > maxHeight) maxHeight = *sample;
                if (*sample < minHeight) minHeight = *sample;
            }
    if (ReadToken(file, token, false)) logSink->Printf(kMsgAsciiTrailing, path, nVertices);

    plusInfinity = INFINITY;
    minusInfinity = -INFINITY;
    joinRoot = splitRoot = nullptr;
    NoteSamplesRead();

    SortSamplesByHeight(height.block, nVertices, heightSort, PassThreads());

    gettimeofday(&thisTime, nullptr);
    logSink->appendTiming(kMsgSortingTook, ElapsedSeconds(lastTime, thisTime));
    logSink->flushTimingBuffer();
}

void HeightField::LoadFromRaw(FILE* file) {
    CheckRawSampleSize(sampleSize);
    leafQueue = nullptr;
    leafQSize = 0;
    const long declared = xDim * yDim * zDim;  // at most 2048^3
    if (FileCannotHold(file, declared, sampleSize, 0)) {
        FailConstruction("%s", kMsgBinaryReadFailed);
    }
    CheckMemoryForSamples(declared);
    float* samples = AllocateHeightOrder();
    const size_t rawBytes = (size_t)sampleSize * (size_t)nVertices;
    unsigned char* raw = static_cast<unsigned char*>(std::malloc(rawBytes));
    if (raw == nullptr) {
        std::free(samples);
        FailConstruction(Array3DMessages::kNoMemory, nVertices);
    }
    if (std::fread(raw, (size_t)sampleSize, (size_t)nVertices, file) != (size_t)nVertices) {
        std::free(samples);
        std::free(raw);
        FailConstruction("%s", kMsgBinaryReadFailed);
    }
    NoteSamplesRead();

    // The grid adopts the sample block; the sort hands out offsets into it.
    height.Construct(xDim, yDim, zDim, samples);
    sampleSum += CountingSortSamples(raw, sampleSize, nVertices, samples, heightSort, PassThreads());
    std::free(raw);
    FinishHeightOrder();
}

float* HeightField::AllocateHeightOrder() {
    visitFlags.ConstructOrThrow(xDim, yDim, zDim);
    nVertices = visitFlags.NElements();
    heightSort = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * (size_t)nVertices));
    float* samples = static_cast<float*>(std::malloc(sizeof(float) * (size_t)nVertices));
    if (heightSort == nullptr || samples == nullptr) {
        std::free(samples);
        FailConstruction(Array3DMessages::kNoMemory, nVertices);
    }
    return samples;
}

void HeightField::NoteSamplesRead() {
    gettimeofday(&lastTime, nullptr);
    logSink->appendTiming(kMsgInputSize, xDim, yDim, zDim, nVertices);
    logSink->appendTiming(kMsgReadingTook, ElapsedSeconds(startTime, lastTime));
    logSink->flushTimingBuffer();
}

void HeightField::FinishHeightOrder() {
    plusInfinity = INFINITY;
    minusInfinity = -INFINITY;
    joinRoot = splitRoot = nullptr;
    maxHeight = height.block[heightSort[nVertices - 1]];
    minHeight = height.block[heightSort[0]];

    gettimeofday(&thisTime, nullptr);
    logSink->appendTiming(kMsgSortingTook, ElapsedSeconds(lastTime, thisTime));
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

// Every grid holds at most kMaxIndexableSamples samples, so offsets and the radix sort's packed
// (key, offset) entries fit in 32 bits each.
static_assert(kMaxIndexableSamples <= (long)UINT32_MAX, "sample offsets are 32-bit");

void SortSamplesByHeight(const float* samples, long n, uint32_t* sorted, int threads) {
    if (n <= 0) return;
    // Stable LSD radix sort of (key << 32 | offset) on the key's bits only: the offsets start in
    // ascending order and every pass is stable, so equal keys stay in address order, which is
    // exactly compareHeight's order. Three passes of 11, 11 and 10 bits; a pass whose digit is
    // the same for every sample is skipped.
    //
    // With threads, each pass counts and scatters slices of the array at once: slice t's
    // entries of digit d are placed after every smaller digit and after slices 0..t-1's entries
    // of d, the order of one thread, entry for entry. A pass's slices hold other entries than the
    // first's, so after the first pass each slice counts its digits again; one slice's counts of
    // the whole array hold for every pass.
    static constexpr int kBits[3] = {11, 11, 10};
    static constexpr int kShift[3] = {32, 43, 54};
    constexpr size_t kDigits = 2048;
    const int parts = PartsFor(n, threads, 1);
    // Five passes: keys and counts, three digits (a skipped one counts as done), the offsets.
    EnterConstructionPhase(ConstructionProgress::kSorting, 5);
    // Left unset: every entry is written before it is read, and the slices' first writes spread
    // the arrays' page faults over the threads.
    std::unique_ptr<uint64_t[]> a(new uint64_t[(size_t)n]), b(new uint64_t[(size_t)n]);
    // Slice t's count, then its next place, of digit d in pass p at [(t * 3 + p) * kDigits + d].
    std::vector<uint32_t> count((size_t)parts * 3 * kDigits, 0);
    auto digit = [](uint64_t e, int p) { return (e >> kShift[p]) & ((1u << kBits[p]) - 1); };
    RunInParts(n, parts, [&](int t, long begin, long end) {
        uint32_t* c = &count[(size_t)t * 3 * kDigits];
        for (long i = begin; i < end; i++) {
            const uint64_t key = FloatKey(samples[i]);
            const uint64_t e = key << 32 | (uint64_t)i;
            a[(size_t)i] = e;
            for (int p = 0; p < 3; p++) c[p * kDigits + digit(e, p)]++;
        }
    });
    AddConstructionWork(1);
    for (int p = 0; p < 3; p++) {
        AddConstructionWork(1);
        auto at = [&](int t, uint64_t d) -> uint32_t& {
            return count[((size_t)t * 3 + (size_t)p) * kDigits + d];
        };
        if (p > 0 && parts > 1) {
            RunInParts(n, parts, [&](int t, long begin, long end) {
                for (uint64_t d = 0; d < kDigits; d++) at(t, d) = 0;
                for (long i = begin; i < end; i++) at(t, digit(a[(size_t)i], p))++;
            });
        }
        const uint64_t first = digit(a[0], p);
        uint32_t sharing = 0;
        for (int t = 0; t < parts; t++) sharing += at(t, first);
        if (sharing == (uint32_t)n) continue;  // one digit for all: nothing to do
        PlacesInSliceOrder((long)kDigits, parts,
                           [&](int t, long d) -> uint32_t& { return at(t, (uint64_t)d); });
        RunInParts(n, parts, [&](int t, long begin, long end) {
            for (long i = begin; i < end; i++) {
                const uint64_t e = a[(size_t)i];
                b[at(t, digit(e, p))++] = e;
            }
        });
        a.swap(b);
    }
    RunInParts(n, parts, [&](int, long begin, long end) {
        for (long i = begin; i < end; i++) sorted[i] = (uint32_t)a[(size_t)i];
    });
    AddConstructionWork(1);
}

// Counting sort of 1- or 2-byte unsigned samples into compareHeight order: ascending value, and
// among equal values ascending grid offset. A histogram and prefix sums place every sample with
// sequential writes per value (two linear passes, no comparisons, no per-sample link array), which
// gives exactly the order of a list-per-value walk at far fewer cache misses.
double CountingSortSamples(const unsigned char* raw, int sampleSize, long n, float* samples, uint32_t* sorted,
                           int threads) {
    auto value = [raw, sampleSize](long i) -> long {
        return sampleSize == 1 ? raw[i] : (long)((unsigned)raw[2 * i] | ((unsigned)raw[2 * i + 1] << 8));
    };
    // A sum per slice, each on its own cache line. The samples are integers below 2^16 and there
    // are at most 10^8 of them, so every partial sum is exact and the total does not depend on
    // how the samples were sliced.
    struct alignas(64) Sum {
        double value = 0.0;
    };
    std::vector<Sum> sums((size_t)(threads > 1 ? threads : 1));
    CountingSortOffsets(
        n, sampleSize == 1 ? 256 : 65536, value,
        [samples, &sums](int part, long i, long v) {
            samples[i] = (float)v;
            sums[(size_t)part].value += (double)v;
        },
        sorted, threads);
    double sum = 0.0;
    for (const Sum& s : sums) sum += s.value;
    return sum;
}
