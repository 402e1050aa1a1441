// MetaImage volumes: a text header of "Key = Value" lines ending with ElementDataFile, and the
// samples either right after it (LOCAL, the usual .mha) or in a file beside the header (.mhd).
// Keys read: ObjectType, NDims, DimSize, ElementType, ElementSpacing, ElementNumberOfChannels,
// BinaryData, BinaryDataByteOrderMSB (or ElementByteOrderMSB), HeaderSize, CompressedData,
// ElementDataFile; every other key is ignored.
//
// Axes: DimSize and ElementSpacing list the fastest axis first, so their first entry is our z
// and their last our x, as in the plain MHA header.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "HeightField.h"
#include "ParseNumber.h"
#include "SampleTypes.h"

namespace {

const char* const kWhat = "MetaImage header";
// The first %s takes the path and the second the reason. A reason is passed as an argument and
// never as the format, so a % inside it prints as it stands.
const char* const kMsgProblem = "MetaImage header %s: %s.\n";
const char* const kWhyNoDataFile = "it has no ElementDataFile line";
const char* const kWhyNotImage = "ObjectType is not Image";
const char* const kWhyNDims = "NDims must be 3 (a 2D image may give 2)";
const char* const kWhyDimSize = "DimSize needs one positive integer per dimension";
// Unlike the other reasons this is itself a format: its %s must be filled with the rejected type
// name before the text goes to fail.
const char* const kWhyElementType =
    "ElementType %s is not supported (MET_UCHAR, MET_CHAR, MET_USHORT, MET_SHORT, MET_UINT, MET_INT, "
    "MET_FLOAT, MET_DOUBLE)";
const char* const kWhyNoElementType = "it has no ElementType";
const char* const kWhySpacing = "ElementSpacing needs one positive number per dimension";
const char* const kWhyChannels = "only one channel per element is supported";
const char* const kWhyNotBinary = "BinaryData = False (text samples) is not supported";
const char* const kWhyHeaderSize = "HeaderSize must be -1 or a byte count";
const char* const kWhyDataList = "ElementDataFile LIST or a file pattern is not supported";
const char* const kWhyLineTooLong = "a header line is too long";

// Counts the terminating null, so a line may hold at most 4095 characters including its newline.
constexpr int kMaxHeaderLine = 4096;
constexpr int kMaxHeaderLines = 1000;

// Also strips the \r of CRLF headers, without which the exact comparisons of keys and values would
// fail. Text that is all blanks gives an empty string.
std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// Any other spelling counts as false, so an unrecognised BinaryData value is refused, while an
// unrecognised byte order value leaves msb false.
bool IsTrue(const std::string& v) { return v == "True" || v == "true" || v == "TRUE" || v == "1"; }

// Exactly `count` whole integers (checked: no wrapping, no "2.5" or "1e3"), separated by blanks.
bool Integers(const std::string& text, int count, long* out) {
    const char* p = text.c_str();
    for (int i = 0; i < count; i++) {
        while (*p == ' ' || *p == '\t') p++;
        const char* end = p;
        // A number must end at a blank or at the end of the text, so "64,64" is refused at the
        // comma. On failure, out may already hold the earlier values.
        if (!ParseNumber::LeadingLong(p, out[i], &end) || (*end != '\0' && *end != ' ' && *end != '\t'))
            return false;
        p = end;
    }
    while (*p == ' ' || *p == '\t') p++;
    return *p == '\0';
}

// Exactly `count` numbers separated by blanks.
bool Reals(const std::string& text, int count, double* out) {
    const char* p = text.c_str();
    for (int i = 0; i < count; i++) {
        char* end;
        // strtod skips leading blanks itself, and it also accepts "inf" and "nan", so callers must
        // check the range of what they get.
        out[i] = std::strtod(p, &end);
        if (end == p) return false;
        p = end;
    }
    while (*p == ' ' || *p == '\t') p++;
    return *p == '\0';
}

}  // namespace

// Names are matched exactly, including case; type is left untouched when none matches.
static bool MetaElementType(const std::string& name, SampleType& type) {
    static const struct {
        const char* name;
        SampleType type;
    } kTypes[] = {{"MET_UCHAR", SampleType::kUInt8},   {"MET_CHAR", SampleType::kInt8},
                  {"MET_USHORT", SampleType::kUInt16}, {"MET_SHORT", SampleType::kInt16},
                  {"MET_UINT", SampleType::kUInt32},   {"MET_INT", SampleType::kInt32},
                  {"MET_FLOAT", SampleType::kFloat32}, {"MET_DOUBLE", SampleType::kFloat64}};
    for (const auto& t : kTypes)
        if (name == t.name) {
            type = t.type;
            return true;
        }
    return false;
}

// Parses the header into locals, works out where the samples start, and only then sets the
// dimensions and spacing and hands over to ReadSampleBytes and LoadTypedSamples.
void HeightField::LoadMetaImage(const char* path) {
    FILE* file = RegularFileSize(path) < 0 ? nullptr : std::fopen(path, "rb");
    if (file == nullptr) {
        std::printf("Unable to open file %s\n", path);
        FailLoading();
    }
    // Closes the header before reporting. The code after each call relies on FailLoading not
    // returning, since file is already closed by then.
    auto fail = [&](const char* why) {
        if (file != nullptr) std::fclose(file);
        std::printf(kMsgProblem, path, why);
        FailLoading();
    };
    formatName = "MetaImage";
    // NDims falls back to 3 when absent. DimSize and ElementSpacing are checked against the value
    // known when their line is reached, so a 2D header must give NDims before them.
    long nDims = 3;
    long dims[3] = {1, 1, 1};
    bool haveDims = false, haveType = false, compressed = false, msb = false;
    double space[3] = {1, 1, 1};
    long headerSize = 0;
    bool headerSizeGiven = false;
    SampleType type = SampleType::kUInt8;
    std::string dataFile, elementType;
    bool found = false;
    char line[kMaxHeaderLine];
    // The line limit bounds the search in a file that is not a header; such a file ends at the
    // missing ElementDataFile check.
    for (int n = 0; n < kMaxHeaderLines && std::fgets(line, sizeof line, file) != nullptr; n++) {
        // No newline before the end of the file means fgets filled the buffer, and the rest would
        // be read as a separate line. A last line without a newline is accepted.
        if (std::strchr(line, '\n') == nullptr && !std::feof(file)) fail(kWhyLineTooLong);
        const char* eq = std::strchr(line, '=');
        if (eq == nullptr) continue;
        const std::string key = Trim(std::string(line, (size_t)(eq - line)));
        const std::string value = Trim(eq + 1);
        if (key == "ObjectType") {
            if (value != "Image") fail(kWhyNotImage);
        } else if (key == "NDims") {
            if (!Integers(value, 1, &nDims) || nDims < 2 || nDims > 3) fail(kWhyNDims);
        } else if (key == "DimSize") {
            if (!Integers(value, (int)nDims, dims)) fail(kWhyDimSize);
            for (int i = 0; i < nDims; i++)
                if (dims[i] < 1) fail(kWhyDimSize);
            haveDims = true;
        } else if (key == "ElementType") {
            elementType = value;
            if (!MetaElementType(value, type)) {
                char why[256];
                // At most 40 characters of the name are quoted, which keeps the whole message
                // within the 256 bytes.
                std::snprintf(why, sizeof why, kWhyElementType, value.substr(0, 40).c_str());
                fail(why);
            }
            haveType = true;
        } else if (key == "ElementSpacing") {
            if (!Reals(value, (int)nDims, space)) fail(kWhySpacing);
            // Written as !(x > 0.0) so that NaN is refused too; isfinite then catches infinity.
            for (int i = 0; i < nDims; i++)
                if (!(space[i] > 0.0) || !std::isfinite(space[i])) fail(kWhySpacing);
        } else if (key == "ElementNumberOfChannels") {
            long channels = 0;
            if (!Integers(value, 1, &channels) || channels != 1) fail(kWhyChannels);
        } else if (key == "BinaryData") {
            if (!IsTrue(value)) fail(kWhyNotBinary);
        } else if (key == "BinaryDataByteOrderMSB" || key == "ElementByteOrderMSB") {
            msb = IsTrue(value);
        } else if (key == "CompressedData") {
            compressed = IsTrue(value);
        } else if (key == "HeaderSize") {
            if (!Integers(value, 1, &headerSize) || headerSize < -1) fail(kWhyHeaderSize);
            headerSizeGiven = true;
        } else if (key == "ElementDataFile") {
            dataFile = value;
            found = true;
            // Reading must stop here: the file position is now just past this line, which is where
            // LOCAL samples begin, and keys after it are not seen.
            break;
        }
    }
    if (!found) fail(kWhyNoDataFile);
    // Without this check the initial dimensions of 1 would pass as a one-sample volume.
    if (!haveDims) fail(kWhyDimSize);
    if (!haveType) fail(kWhyNoElementType);
    if (nDims == 2) dims[2] = 1;
    SampleSource source;
    source.compressed = compressed;
    if (dataFile == "LOCAL" || dataFile == "Local" || dataFile == "local") {
        source.path = path;
        // The samples follow the ElementDataFile line, after HeaderSize further bytes when it is
        // given; HeaderSize -1 puts them at the end of the file.
        source.offset = std::ftell(file);
        // With a header ending at byte 300, HeaderSize 16 gives offset 316, and -1 is passed on as
        // -1.
        if (headerSizeGiven) source.offset = headerSize < 0 ? -1 : source.offset + headerSize;
    } else {
        // A % marks a numbered file pattern and a blank the range that follows it, so a single
        // file name containing either is refused as well.
        if (dataFile.empty() || dataFile.find('%') != std::string::npos ||
            dataFile.find(' ') != std::string::npos || dataFile == "LIST")
            fail(kWhyDataList);
        source.path = BesideHeader(path, dataFile);
        source.offset = headerSizeGiven ? headerSize : 0;
    }
    // Counting back from the end needs the stored byte count, which for compressed data does not
    // follow from the dimensions and type.
    if (compressed && source.offset < 0) fail(kWhyHeaderSize);
    std::fclose(file);
    file = nullptr;

    // DimSize 256 128 64 gives zDim 256, yDim 128 and xDim 64. A 2D image of 512 256 becomes a
    // single x slice, with xDim 1.
    xDim = dims[2];
    yDim = dims[1];
    zDim = dims[0];
    spacing[0] = (float)space[2];
    spacing[1] = (float)space[1];
    spacing[2] = (float)space[0];
    std::vector<unsigned char> raw;
    // The dimensions must be set by now, since together with the bytes per sample they describe
    // how much data is expected.
    ReadSampleBytes(kWhat, path, source, xDim, yDim, zDim, SampleTypeBytes(type), raw);
    LoadTypedSamples(path, raw.data(), type, msb, 1.0, 0.0);
}
