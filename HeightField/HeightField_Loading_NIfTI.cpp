// NIfTI-1 and NIfTI-2 volumes (.nii, .nii.gz), single-file, either byte order, plain or gzip.
// Only one 3D volume is taken: a fourth extent above 1 (time series, vector volumes) is refused.
//
// The header is read here rather than by the NIfTI library, which quietly mends what it finds
// wrong (dimensions of 0 become 1, an offset inside the header becomes 352, non-finite samples
// become 0) and inflates header extensions of any declared size before any check. Every field
// used is checked, and a compressed file is inflated no further than the header's extensions
// (at most kMaxExtensionBytes) and the samples it declares.
//
// Axes: NIfTI's i runs fastest in the file, so i becomes our z, j our y and k our x; the voxel
// sizes pixdim[1..3] are the spacings along z, y and x.
#include <nifti1.h>
#include <nifti2_io.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "HeightField.h"
#include "SampleTypes.h"

namespace {

const char* const kMsgProblem = "NIfTI file %s: %s.\n";
const char* const kMsgUnreadable = "NIfTI file %s has no readable NIfTI header.\n";
const char* const kMsgDatatype = "NIfTI file %s has datatype %d (%s), which is not supported.\n";
const char* const kMsgFourD =
    "NIfTI file %s holds %ld volumes of %ld x %ld x %ld; only a single 3D volume can be loaded.\n";
const char* const kWhyShort = "its samples do not all arrive (the file is truncated or corrupt)";
const char* const kWhyDimCount = "dim[0] is %lld; a volume needs 1 to 7 dimensions";
const char* const kWhyDim = "dim[%d] is %lld; every extent up to dim[0] must be at least 1";
const char* const kWhyOffset =
    "vox_offset %s does not lie at or after the header and its extensions (byte %ld) and within the file";
const char* const kWhyExtensions = "its header extensions are malformed (extension at byte %ld of size %ld)";
const char* const kWhyChecksum = "its compressed data fail the gzip checksum (the file is corrupt)";
const char* const kWhyCorrupt = "its compressed data are corrupt (%s)";
const char* const kWhyPair = "it is the header of a .hdr/.img pair (magic '%s'); only single files are read";

// Header extensions beyond this many bytes are refused: a compressed file would otherwise be
// inflated as far as its header's claim, however far that is, before a sample is read.
constexpr long kMaxExtensionBytes = 64L << 20;

bool TypeOf(int datatype, SampleType& type) {
    switch (datatype) {
        case DT_UINT8:
            type = SampleType::kUInt8;
            return true;
        case DT_INT8:
            type = SampleType::kInt8;
            return true;
        case DT_UINT16:
            type = SampleType::kUInt16;
            return true;
        case DT_INT16:
            type = SampleType::kInt16;
            return true;
        case DT_UINT32:
            type = SampleType::kUInt32;
            return true;
        case DT_INT32:
            type = SampleType::kInt32;
            return true;
        case DT_FLOAT32:
            type = SampleType::kFloat32;
            return true;
        case DT_FLOAT64:
            type = SampleType::kFloat64;
            return true;
        default:
            return false;
    }
}

// The fields of either header version this loader uses, in the host's byte order.
struct NIfTIHeader {
    int version = 1;       // 1 or 2
    long headerBytes = 0;  // 348 or 540
    bool swapped = false;  // written in the other byte order
    int datatype = 0;
    long long dim[8] = {};
    double pixdim[8] = {};
    double voxOffset = 0;  // bytes from the file's start to the first sample
    double slope = 0, inter = 0;
};

// A plain or gzip file read forward; zlib reads a file that is not gzip as it is.
class NIfTIStream {
  public:
    explicit NIfTIStream(const char* path) : file(gzopen(path, "rb")) {}
    ~NIfTIStream() {
        if (file != nullptr) gzclose(file);
    }
    NIfTIStream(const NIfTIStream&) = delete;
    NIfTIStream& operator=(const NIfTIStream&) = delete;
    bool IsOpen() const { return file != nullptr; }

    // Reads exactly `bytes` bytes (false when the stream ends or fails first).
    bool Read(void* out, long bytes) {
        unsigned char* p = static_cast<unsigned char*>(out);
        while (bytes > 0) {
            const unsigned chunk = (unsigned)std::min(bytes, 1L << 30);
            const int got = gzread(file, p, chunk);
            if (got <= 0) return false;
            p += got;
            bytes -= got;
            position += got;
        }
        return true;
    }
    // Skips forward to `offset` bytes from the start.
    bool SkipTo(long offset) {
        unsigned char scrap[65536];
        while (position < offset)
            if (!Read(scrap, std::min(offset - position, (long)sizeof scrap))) return false;
        return true;
    }
    // Reads on to the end of the stream, at most `limit` bytes more, so that a gzip stream's
    // checksum is checked. False when the stream fails before its end.
    bool ReadToEnd(long limit) {
        unsigned char scrap[65536];
        for (long read = 0; read < limit;) {
            const int got = gzread(file, scrap, sizeof scrap);
            if (got == 0) return true;
            if (got < 0) return false;
            read += got;
        }
        return true;
    }
    long Position() const { return position; }
    // The zlib error of the last failure: Z_DATA_ERROR, Z_BUF_ERROR (ended early), ...
    int Error(const char** message) const {
        int code = Z_OK;
        const char* text = gzerror(file, &code);
        if (message != nullptr) *message = text;
        return code;
    }

  private:
    gzFile file;
    long position = 0;
};

template <typename T>
T Field(const unsigned char* header, size_t at, bool swapped) {
    unsigned char b[sizeof(T)];
    std::memcpy(b, header + at, sizeof b);
    if (swapped) std::reverse(b, b + sizeof b);
    T value;
    std::memcpy(&value, b, sizeof value);
    return value;
}

// Reads the header from the start of the stream; false when it is neither version's.
bool ReadHeader(NIfTIStream& in, NIfTIHeader& h, std::string& magic) {
    unsigned char raw[540];
    if (!in.Read(raw, 348)) return false;
    int32_t size;
    std::memcpy(&size, raw, 4);
    int32_t swappedSize = Field<int32_t>(raw, 0, true);
    if (size == 348 || swappedSize == 348) {
        h.version = 1;
        h.headerBytes = 348;
        h.swapped = size != 348;
        magic.assign((const char*)raw + 344, strnlen((const char*)raw + 344, 4));
        if (magic != "n+1" && magic != "ni1") return false;
        h.datatype = Field<int16_t>(raw, 70, h.swapped);
        for (int i = 0; i < 8; i++) h.dim[i] = Field<int16_t>(raw, 40 + 2 * i, h.swapped);
        for (int i = 0; i < 8; i++) h.pixdim[i] = Field<float>(raw, 76 + 4 * i, h.swapped);
        h.voxOffset = Field<float>(raw, 108, h.swapped);
        h.slope = Field<float>(raw, 112, h.swapped);
        h.inter = Field<float>(raw, 116, h.swapped);
        return true;
    }
    if (size != 540 && swappedSize != 540) return false;
    if (!in.Read(raw + 348, 540 - 348)) return false;
    h.version = 2;
    h.headerBytes = 540;
    h.swapped = size != 540;
    magic.assign((const char*)raw + 4, strnlen((const char*)raw + 4, 4));
    if (magic != "n+2" && magic != "ni2") return false;
    h.datatype = Field<int16_t>(raw, 12, h.swapped);
    for (int i = 0; i < 8; i++) h.dim[i] = Field<int64_t>(raw, 16 + 8 * i, h.swapped);
    for (int i = 0; i < 8; i++) h.pixdim[i] = Field<double>(raw, 104 + 8 * i, h.swapped);
    h.voxOffset = (double)Field<int64_t>(raw, 168, h.swapped);
    h.slope = Field<double>(raw, 176, h.swapped);
    h.inter = Field<double>(raw, 184, h.swapped);
    return true;
}

}  // namespace

void HeightField::LoadNIfTI(const char* path) {
    const long fileSize = RegularFileSize(path);
    if (fileSize < 0) {
        FailConstruction(kMsgCannotOpenFile, path);
    }
    NIfTIStream in(path);
    if (!in.IsOpen()) {
        FailConstruction(kMsgCannotOpenFile, path);
    }
    char why[256];
    auto fail = [&](const char* reason) { FailConstruction(kMsgProblem, path, reason); };
    // A stream that failed: corrupt compressed data say so, anything else did not arrive.
    auto failRead = [&]() {
        const char* message = nullptr;
        if (in.Error(&message) == Z_DATA_ERROR) {
            if (message != nullptr && std::strstr(message, "incorrect data check") != nullptr)
                fail(kWhyChecksum);
            std::snprintf(why, sizeof why, kWhyCorrupt, message != nullptr ? message : "zlib");
            fail(why);
        }
        fail(kWhyShort);
    };
    NIfTIHeader h;
    std::string magic;
    if (!ReadHeader(in, h, magic)) {
        if (in.Error(nullptr) == Z_DATA_ERROR) failRead();
        FailConstruction(kMsgUnreadable, path);
    }
    formatName = h.version == 2 ? "NIfTI-2" : "NIfTI-1";
    if (magic[1] == 'i') {
        std::snprintf(why, sizeof why, kWhyPair, magic.c_str());
        fail(why);
    }
    SampleType type;
    if (!TypeOf(h.datatype, type)) {
        FailConstruction(kMsgDatatype, path, h.datatype, nifti_datatype_string(h.datatype));
    }
    const long long nDims = h.dim[0];
    if (nDims < 1 || nDims > 7) {
        std::snprintf(why, sizeof why, kWhyDimCount, nDims);
        fail(why);
    }
    for (int i = 1; i <= nDims; i++)
        if (h.dim[i] < 1) {
            std::snprintf(why, sizeof why, kWhyDim, i, h.dim[i]);
            fail(why);
        }
    // Extents beyond dim[0] are unused; those up to it are at least 1 and at most 2^63.
    auto extent = [&](int i) { return i <= nDims ? h.dim[i] : 1LL; };
    double extra = 1.0;
    for (int i = 4; i <= 7; i++) extra *= (double)extent(i);
    if (extra != 1.0) {
        FailConstruction(kMsgFourD, path, extra > 1e18 ? -1L : (long)extra,
                         (long)std::min(extent(1), 1LL << 40), (long)std::min(extent(2), 1LL << 40),
                         (long)std::min(extent(3), 1LL << 40));
    }
    // CheckDimensions refuses extents beyond 2048 before they are multiplied.
    const auto clamp = [](long long v) { return (long)std::min(v, (long long)INT32_MAX); };
    xDim = clamp(extent(3));
    yDim = clamp(extent(2));
    zDim = clamp(extent(1));
    CheckDimensions(xDim, yDim, zDim);
    if (xDim * yDim * zDim > MaxGridSamples()) {
        Array3D<float> probe;  // the grid's own message
        probe.ConstructOrThrow(xDim, yDim, zDim);
    }
    // A voxel size of 0 means the writer gave none: the grid step stays 1.
    double steps[3];
    for (int i = 0; i < 3; i++)
        steps[i] = extent(i + 1) >= 1 && h.pixdim[i + 1] == 0.0 ? 1.0 : h.pixdim[i + 1];
    const double zyx[3] = {steps[2], steps[1], steps[0]};
    static const char* const kPixdimNames[3] = {"pixdim[3]", "pixdim[2]", "pixdim[1]"};
    CheckSpacing("NIfTI file", path, zyx, kPixdimNames);
    for (int i = 0; i < 3; i++) spacing[i] = (float)zyx[i];

    const long need = xDim * yDim * zDim * SampleTypeBytes(type);
    const bool compressed = fileSize >= 2 && [&] {
        FILE* f = std::fopen(path, "rb");
        unsigned char b[2] = {0, 0};
        const bool gz = f != nullptr && std::fread(b, 1, 2, f) == 2 && b[0] == 0x1f && b[1] == 0x8b;
        if (f != nullptr) std::fclose(f);
        return gz;
    }();
    // The samples start after the header, its four extension bytes and its extensions, and end
    // within the file (within what its compressed bytes can hold).
    const long firstSample = h.headerBytes + 4;
    const double offset = h.voxOffset;
    const double end = compressed ? (double)fileSize * kMaxDeflateRatio + 1024.0 : (double)fileSize;
    if (!(offset >= (double)firstSample) || offset != std::floor(offset) ||
        offset > (double)(firstSample + kMaxExtensionBytes) || offset > end) {
        char text[64];
        std::snprintf(text, sizeof text, "%g", offset);
        std::snprintf(why, sizeof why, kWhyOffset, text, firstSample);
        fail(why);
    }
    if (offset + (double)need > end) fail(kWhyShort);
    const long start = (long)offset;
    unsigned char extension[4];
    if (!in.Read(extension, 4)) failRead();
    if (extension[0] != 0) {
        // Each extension: its size (a multiple of 16, at least 16, header included), its code,
        // its data; together they fill the bytes up to the samples, less any padding under 16.
        long at = firstSample;
        while (start - at >= 16) {
            unsigned char sizes[8];
            if (!in.Read(sizes, 8)) failRead();
            const long size = Field<int32_t>(sizes, 0, h.swapped);
            if (size < 16 || size > start - at) {
                std::snprintf(why, sizeof why, kWhyExtensions, at, size);
                fail(why);
            }
            at += size;
            if (!in.SkipTo(at)) failRead();
        }
    }
    if (!in.SkipTo(start)) failRead();
    CheckMemoryForSamples(xDim * yDim * zDim);
    std::vector<unsigned char> raw((size_t)need);
    if (!in.Read(raw.data(), need)) failRead();
    // A gzip stream's checksum comes after the samples; a little trailing data is read to reach it.
    if (compressed && !in.ReadToEnd(1L << 20)) failRead();
    // NIfTI: a slope of 0 (or one that is not a number) means the samples are not scaled.
    double slope = h.slope, inter = h.inter;
    if (slope == 0.0 || !std::isfinite(slope) || !std::isfinite(inter)) {
        slope = 1.0;
        inter = 0.0;
    }
    // The samples are in the header's byte order.
    const bool bigEndian = h.swapped != (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__);
    LoadTypedSamples(path, raw.data(), type, bigEndian, slope, inter);
}
