// NRRD volumes: a text header ("NRRD000n", then "field: value" lines) with the samples after a
// blank line (.nrrd) or in a detached data file named by "data file" (.nhdr). Fields read: type,
// dimension, sizes, encoding (raw, gzip), endian, spacings, space directions, data file, line
// skip, byte skip; "key:=value" pairs, comments and every other field are ignored.
//
// A small parser of our own rather than libteem: the subset above is some 200 lines, it applies
// our limits (shape, file length, compression ratio) before anything of the declared size is
// allocated, and it keeps the core on zlib alone instead of a large library whose allocation
// follows the header.
//
// Axes: sizes, spacings and space directions list the fastest axis first, so the first becomes
// our z and the last our x.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "HeightField.h"
#include "SampleTypes.h"

namespace {

const char* const kWhat = "NRRD header";
const char* const kWhyMagic = "it does not start with NRRD000";
const char* const kWhyType =
    "type '%s' is not supported (int8, uint8, int16, uint16, int32, uint32, float, double)";
const char* const kWhyNoType = "it has no type field";
const char* const kWhyDimension = "dimension must be 3 (a 2D image may give 2)";
const char* const kWhySizes = "sizes needs one positive integer per dimension";
const char* const kWhyEncoding = "encoding '%s' is not supported (raw or gzip)";
const char* const kWhyEndian = "endian must be little or big";
const char* const kWhyNoEndian = "it has no endian field, which %d-byte samples need";
const char* const kWhySpacing = "spacings or space directions need one positive length per axis";
const char* const kWhyDataFile = "data file LIST or a file pattern is not supported";
const char* const kWhySkip = "line skip and byte skip must be byte counts (byte skip -1 only for raw data)";
const char* const kWhyNoData = "it names no data file and has no blank line before its data";

// The cast to unsigned char is needed because tolower is undefined for negative char values, which
// bytes above 127 can be.
std::string Lower(std::string s) {
    for (char& c : s) c = (char)std::tolower((unsigned char)c);
    return s;
}

// Compares whole names in lower case, so the caller lowers the value first. On failure `type`
// keeps its old value.
bool TypeOf(const std::string& name, SampleType& type) {
    static const struct {
        const char* name;
        SampleType type;
    } kTypes[] = {
        {"signed char", SampleType::kInt8},
        {"int8", SampleType::kInt8},
        {"int8_t", SampleType::kInt8},
        {"uchar", SampleType::kUInt8},
        {"unsigned char", SampleType::kUInt8},
        {"uint8", SampleType::kUInt8},
        {"uint8_t", SampleType::kUInt8},
        {"short", SampleType::kInt16},
        {"short int", SampleType::kInt16},
        {"signed short", SampleType::kInt16},
        {"signed short int", SampleType::kInt16},
        {"int16", SampleType::kInt16},
        {"int16_t", SampleType::kInt16},
        {"ushort", SampleType::kUInt16},
        {"unsigned short", SampleType::kUInt16},
        {"unsigned short int", SampleType::kUInt16},
        {"uint16", SampleType::kUInt16},
        {"uint16_t", SampleType::kUInt16},
        {"int", SampleType::kInt32},
        {"signed int", SampleType::kInt32},
        {"int32", SampleType::kInt32},
        {"int32_t", SampleType::kInt32},
        {"uint", SampleType::kUInt32},
        {"unsigned int", SampleType::kUInt32},
        {"uint32", SampleType::kUInt32},
        {"uint32_t", SampleType::kUInt32},
        {"float", SampleType::kFloat32},
        {"double", SampleType::kFloat64},
    };
    for (const auto& t : kTypes)
        if (name == t.name) {
            type = t.type;
            return true;
        }
    return false;
}

// "(a,b,c) (d,e,f) ..." or "none" per axis: the length of each vector, NaN for "none" (an axis
// without a direction in space, whose grid step stays 1).
bool DirectionLengths(const std::string& text, int count, double* out) {
    const char* p = text.c_str();
    for (int i = 0; i < count; i++) {
        while (*p == ' ' || *p == '\t') p++;
        if (std::strncmp(p, "none", 4) == 0) {
            out[i] = NAN;
            p += 4;
            continue;
        }
        if (*p++ != '(') return false;
        double sum = 0.0;
        for (int k = 0;; k++) {
            char* end;
            double v = std::strtod(p, &end);
            if (end == p || k >= 8) return false;
            sum += v * v;
            p = end;
            while (*p == ' ') p++;
            if (*p == ')') {
                p++;
                break;
            }
            if (*p++ != ',') return false;
        }
        out[i] = std::sqrt(sum);
    }
    while (*p == ' ' || *p == '\t') p++;
    return *p == '\0';
}

}  // namespace

void HeightField::LoadNRRD(const char* path) {
    FILE* file = OpenHeaderFile(path);
    auto fail = [&](const char* why) {
        if (file != nullptr) std::fclose(file);
        FailHeader(kWhat, path, why);
    };
    char why[256];
    formatName = "NRRD";
    char line[kMaxHeaderLine];
    if (std::fgets(line, sizeof line, file) == nullptr || std::strncmp(line, "NRRD000", 7) != 0 ||
        !std::isdigit((unsigned char)line[7]))
        fail(kWhyMagic);
    int dimension = 0;
    double sizes[3] = {1, 1, 1}, space[3] = {NAN, NAN, NAN};
    bool haveSizes = false, haveType = false, haveEndian = false, gzip = false, big = false, blank = false;
    long lineSkip = 0, byteSkip = 0;
    SampleType type = SampleType::kUInt8;
    std::string dataFile;
    for (int n = 0; n < kMaxHeaderLines && std::fgets(line, sizeof line, file) != nullptr; n++) {
        if (std::strchr(line, '\n') == nullptr && !std::feof(file)) fail(kWhyLineTooLong);
        const std::string text = TrimHeaderText(line);
        if (text.empty()) {
            blank = true;
            break;
        }
        if (text[0] == '#') continue;
        const size_t colon = text.find(':');
        if (colon == std::string::npos || (colon + 1 < text.size() && text[colon + 1] == '=')) continue;
        const std::string field = Lower(TrimHeaderText(text.substr(0, colon)));
        const std::string value = TrimHeaderText(text.substr(colon + 1));
        if (field == "type") {
            if (!TypeOf(Lower(value), type)) {
                std::snprintf(why, sizeof why, kWhyType, value.substr(0, 40).c_str());
                fail(why);
            }
            haveType = true;
        } else if (field == "dimension") {
            double d;
            if (!ParseHeaderReals(value, 1, &d) || (d != 2 && d != 3)) fail(kWhyDimension);
            dimension = (int)d;
        } else if (field == "sizes") {
            long counts[3];
            if (dimension == 0 || !ParseHeaderIntegers(value, dimension, counts)) fail(kWhySizes);
            for (int i = 0; i < dimension; i++) {
                if (counts[i] < 1 || counts[i] > 1000000000L) fail(kWhySizes);
                sizes[i] = (double)counts[i];
            }
            haveSizes = true;
        } else if (field == "encoding") {
            const std::string e = Lower(value);
            if (e == "gzip" || e == "gz")
                gzip = true;
            else if (e != "raw") {
                std::snprintf(why, sizeof why, kWhyEncoding, value.substr(0, 40).c_str());
                fail(why);
            }
        } else if (field == "endian") {
            const std::string e = Lower(value);
            if (e != "little" && e != "big") fail(kWhyEndian);
            big = e == "big";
            haveEndian = true;
        } else if (field == "spacings") {
            if (dimension == 0) fail(kWhySpacing);
            double s[3];
            // A spacing of nan means "unknown" in NRRD: the grid step stays 1.
            std::string v = Lower(value);
            if (!ParseHeaderReals(v, dimension, s)) fail(kWhySpacing);
            for (int i = 0; i < dimension; i++) space[i] = s[i];
        } else if (field == "space directions") {
            if (dimension == 0 || !DirectionLengths(value, dimension, space)) fail(kWhySpacing);
        } else if (field == "data file" || field == "datafile") {
            dataFile = value;
            if (dataFile.empty() || dataFile.find('%') != std::string::npos || dataFile.rfind("LIST", 0) == 0)
                fail(kWhyDataFile);
        } else if (field == "line skip" || field == "lineskip") {
            double d;
            if (!ParseHeaderReals(value, 1, &d) || d < 0 || d > 1e6 || d != std::floor(d)) fail(kWhySkip);
            lineSkip = (long)d;
        } else if (field == "byte skip" || field == "byteskip") {
            double d;
            if (!ParseHeaderReals(value, 1, &d) || d < -1 || d > 1e15 || d != std::floor(d)) fail(kWhySkip);
            byteSkip = (long)d;
        }
    }
    if (!haveType) fail(kWhyNoType);
    if (dimension == 0) fail(kWhyDimension);
    if (!haveSizes) fail(kWhySizes);
    if (byteSkip < 0 && gzip) fail(kWhySkip);
    if (SampleTypeBytes(type) > 1 && !haveEndian) {
        std::snprintf(why, sizeof why, kWhyNoEndian, SampleTypeBytes(type));
        fail(why);
    }
    SampleSource source;
    source.compressed = gzip;
    long base = 0;
    if (dataFile.empty()) {
        if (!blank) fail(kWhyNoData);
        source.path = path;
        base = std::ftell(file);
    } else {
        source.path = BesideHeader(path, dataFile);
    }
    std::fclose(file);
    file = nullptr;
    // Whole lines of the data file before the samples. A data file that is not a regular file (a
    // FIFO would block the open) is left for ReadSampleBytes to refuse.
    if (lineSkip > 0 && RegularFileSize(source.path.c_str()) >= 0) {
        FILE* data = std::fopen(source.path.c_str(), "rb");
        if (data != nullptr && std::fseek(data, base, SEEK_SET) == 0) {
            int c;
            for (long k = 0; k < lineSkip && (c = std::fgetc(data)) != EOF;)
                if (c == '\n') k++;
            base = std::ftell(data);
        }
        if (data != nullptr) std::fclose(data);
    }
    source.offset = byteSkip < 0 ? -1 : base + byteSkip;

    xDim = (long)sizes[2];
    yDim = (long)sizes[1];
    zDim = (long)sizes[0];
    // Axes without a spacing (none given, nan, or "none" as direction) keep the grid step 1.
    double xyz[3];
    for (int i = 0; i < 3; i++) xyz[2 - i] = i >= dimension || std::isnan(space[i]) ? 1.0 : space[i];
    static const char* const kAxisNames[3] = {
        "the spacing of the third axis", "the spacing of the second axis", "the spacing of the first axis"};
    CheckSpacing(kWhat, path, xyz, kAxisNames);
    for (int i = 0; i < 3; i++) spacing[i] = (float)xyz[i];
    std::vector<unsigned char> raw;
    ReadSampleBytes(kWhat, path, source, xDim, yDim, zDim, SampleTypeBytes(type), raw);
    LoadTypedSamples(path, raw.data(), type, big, 1.0, 0.0);
}
