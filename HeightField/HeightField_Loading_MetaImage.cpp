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
#include "SampleTypes.h"

namespace {

// Reads a MetaImage header line by line into local variables, refuses what it cannot handle, and
// then loads the samples the header points to. LoadMetaImage gathers type, extents, spacing, byte
// order and data location in one pass that ends at ElementDataFile, and checks afterwards that the
// required keys were seen. It turns the location into a SampleSource, closes the header, sets the
// grid's shape and spacing, and only then has the bytes read and converted.
const char* const kWhat = "MetaImage header";
const char* const kWhyNoDataFile = "it has no ElementDataFile line";
const char* const kWhyNotImage = "ObjectType is not Image";
const char* const kWhyNDims = "NDims must be 3 (a 2D image may give 2)";
const char* const kWhyDimSize = "DimSize needs one positive integer per dimension";
const char* const kWhyElementType =
    "ElementType %s is not supported (MET_UCHAR, MET_CHAR, MET_USHORT, MET_SHORT, MET_UINT, MET_INT, "
    "MET_FLOAT, MET_DOUBLE)";
const char* const kWhyNoElementType = "it has no ElementType";
const char* const kWhySpacing = "ElementSpacing needs one positive number per dimension";
const char* const kWhyChannels = "only one channel per element is supported";
const char* const kWhyNotBinary = "BinaryData = False (text samples) is not supported";
const char* const kWhyHeaderSize = "HeaderSize must be -1 or a byte count";
const char* const kWhyDataList = "ElementDataFile LIST or a file pattern is not supported";
const char* const kWhyDataSpace =
    "ElementDataFile '%s' has a blank in its name, which MetaImage reads as a file pattern; rename the data "
    "file";

// Only these four spellings count as true. Anything else is false, which refuses the file for
// BinaryData but means little-endian or uncompressed samples for the other keys.
bool IsTrue(const std::string& v) { return v == "True" || v == "true" || v == "TRUE" || v == "1"; }

}  // namespace

// Matches the name exactly, case included, and leaves `type` untouched when it is not in the
// table.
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

void HeightField::LoadMetaImage(const char* path) {
    FILE* file = OpenHeaderFile(path);
    // Closes the header before reporting, as FailHeader knows nothing of the handle. The parsing
    // below relies on this call not returning.
    auto fail = [&](const char* why) {
        if (file != nullptr) std::fclose(file);
        FailHeader(kWhat, path, why);
    };
    formatName = "MetaImage";
    // NDims takes effect from its own line on: DimSize and ElementSpacing are parsed with the
    // count known so far, which is 3 until NDims is read.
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
    for (int n = 0; n < kMaxHeaderLines && std::fgets(line, sizeof line, file) != nullptr; n++) {
        // No newline before the end of the file means the line overflowed the buffer, and its rest
        // would be taken for a new line. A last line without a newline is accepted.
        if (std::strchr(line, '\n') == nullptr && !std::feof(file)) fail(kWhyLineTooLong);
        // The split is at the first '=', so a value may itself contain one.
        const char* eq = std::strchr(line, '=');
        if (eq == nullptr) continue;
        const std::string key = TrimHeaderText(std::string(line, (size_t)(eq - line)));
        const std::string value = TrimHeaderText(eq + 1);
        if (key == "ObjectType") {
            if (value != "Image") fail(kWhyNotImage);
        } else if (key == "NDims") {
            if (!ParseHeaderIntegers(value, 1, &nDims) || nDims < 2 || nDims > 3) fail(kWhyNDims);
        } else if (key == "DimSize") {
            if (!ParseHeaderIntegers(value, (int)nDims, dims)) fail(kWhyDimSize);
            for (int i = 0; i < nDims; i++)
                if (dims[i] < 1) fail(kWhyDimSize);
            haveDims = true;
        } else if (key == "ElementType") {
            elementType = value;
            if (!MetaElementType(value, type)) {
                char why[256];
                // Cutting the value to 40 characters keeps the whole message, with its list of
                // types, within the buffer.
                std::snprintf(why, sizeof why, kWhyElementType, value.substr(0, 40).c_str());
                fail(why);
            }
            haveType = true;
        } else if (key == "ElementSpacing") {
            if (!ParseHeaderReals(value, (int)nDims, space)) fail(kWhySpacing);
            // Written as !(x > 0) so that NaN is refused along with zero and negative numbers.
            for (int i = 0; i < nDims; i++)
                if (!(space[i] > 0.0) || !std::isfinite(space[i])) fail(kWhySpacing);
            for (long i = nDims; i < 3; i++) space[i] = 1.0;
        } else if (key == "ElementNumberOfChannels") {
            long channels = 0;
            if (!ParseHeaderIntegers(value, 1, &channels) || channels != 1) fail(kWhyChannels);
        } else if (key == "BinaryData") {
            if (!IsTrue(value)) fail(kWhyNotBinary);
        } else if (key == "BinaryDataByteOrderMSB" || key == "ElementByteOrderMSB") {
            msb = IsTrue(value);
        } else if (key == "CompressedData") {
            compressed = IsTrue(value);
        } else if (key == "HeaderSize") {
            if (!ParseHeaderIntegers(value, 1, &headerSize) || headerSize < -1) fail(kWhyHeaderSize);
            headerSizeGiven = true;
        } else if (key == "ElementDataFile") {
            dataFile = value;
            found = true;
            // Reading must stop here: with LOCAL data the next byte may already be a sample, and
            // the file position is used below as the start of the samples.
            break;
        }
    }
    if (!found) fail(kWhyNoDataFile);
    if (!haveDims) fail(kWhyDimSize);
    if (!haveType) fail(kWhyNoElementType);
    // Drops a third extent read before NDims: "DimSize = 4 5 6" followed by "NDims = 2" leaves 6
    // here.
    if (nDims == 2) dims[2] = 1;
    SampleSource source;
    source.compressed = compressed;
    if (dataFile == "LOCAL" || dataFile == "Local" || dataFile == "local") {
        source.path = path;
        // The samples follow the ElementDataFile line, after HeaderSize further bytes when it is
        // given; HeaderSize -1 puts them at the end of the file.
        source.offset = std::ftell(file);
        // With a header ending at byte 300, HeaderSize 16 gives offset 316 and HeaderSize -1 gives
        // -1, the mark for samples at the end of the file.
        if (headerSizeGiven) source.offset = headerSize < 0 ? -1 : source.offset + headerSize;
    } else {
        // The rfind call at position 0 is a prefix test, so any name starting with "LIST" is
        // refused, as is an empty one.
        if (dataFile.empty() || dataFile.find('%') != std::string::npos || dataFile.rfind("LIST", 0) == 0)
            fail(kWhyDataList);
        if (dataFile.find_first_of(" \t") != std::string::npos) {
            char why[kMaxHeaderLine + 128];
            std::snprintf(why, sizeof why, kWhyDataSpace, dataFile.substr(0, 200).c_str());
            fail(why);
        }
        source.path = BesideHeader(path, dataFile);
        source.offset = headerSizeGiven ? headerSize : 0;
    }
    // A start counted back from the file's end depends on the stored size of the samples, which
    // the extents do not give once they are compressed.
    if (compressed && source.offset < 0) fail(kWhyHeaderSize);
    std::fclose(file);
    // With the handle cleared, a later call of `fail` could not close it twice.
    file = nullptr;

    // The order is reversed: "DimSize = 512 256 100" gives zDim 512, yDim 256 and xDim 100, and a
    // 2D image gets xDim 1.
    xDim = dims[2];
    yDim = dims[1];
    zDim = dims[0];
    const double xyz[3] = {space[2], space[1], space[0]};
    // Named in the same reversed order as `xyz`, so that a complaint about the x step points to
    // the header's third entry.
    static const char* const kSpacingNames[3] = {"ElementSpacing 3rd entry", "ElementSpacing 2nd entry",
                                                 "ElementSpacing 1st entry"};
    CheckSpacing(kWhat, path, xyz, kSpacingNames);
    for (int i = 0; i < 3; i++) spacing[i] = (float)xyz[i];
    std::vector<unsigned char> raw;
    ReadSampleBytes(kWhat, path, source, xDim, yDim, zDim, SampleTypeBytes(type), raw);
    // The bytes are still in the file's order, so `msb` goes along for the conversion; slope 1 and
    // intercept 0 apply no scaling.
    LoadTypedSamples(path, raw.data(), type, msb, 1.0, 0.0);
}
