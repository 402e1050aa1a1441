/*
 * Builds a complete label file in memory, header and int32 samples, for the caller to write in one
 * go. A caller maps the input's format name to a LabelFormat, checks the output name against it
 * and then asks for the bytes. The samples are copied in memory order with z fastest, and the
 * NIfTI, NRRD and MetaImage headers therefore list the axes as z, y, x; changing one without the
 * other would scramble the volume.
 */
#include "LabelVolumeWriter.h"

#include <nifti1.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

bool EndsWith(const std::string& text, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

std::string Samples(const int32_t* labels, long n) {
    // Little-endian on the hosts we build for; the headers say so.
    return std::string(reinterpret_cast<const char*>(labels), (size_t)n * sizeof(int32_t));
}

std::string Gzipped(const std::string& bytes) {
    z_stream stream{};
    // 15 window bits + 16: a gzip wrapper, which NIfTI readers expect of a .nii.gz.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::bad_alloc();
    // deflateBound is asked after deflateInit2, so it knows the chosen settings. The buffer has to
    // hold the whole result because deflate is called just once.
    std::string out(deflateBound(&stream, bytes.size()) + 64, '\0');
    // zlib declares its input pointer without const by default but does not write through it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = (uInt)bytes.size();
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = (uInt)out.size();
    // Z_FINISH in a single call returns Z_STREAM_END only when all input is consumed and all
    // output has fitted; any other result is thrown as an error after the stream is released.
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) throw std::bad_alloc();
    return out;
}

std::string NIfTI(const int32_t* labels, long x, long y, long z, const float spacing[3]) {
    nifti_1_header header;
    // Fields not set below stay zero, among them the qform and sform codes, so the header claims
    // no orientation. It also leaves descrip terminated after the strncpy.
    std::memset(&header, 0, sizeof header);
    header.sizeof_hdr = 348;
    header.dim[0] = 3;
    // A volume of x = 2, y = 3, z = 4 gets dim = 3, 4, 3, 2. pixdim below must follow the same
    // reversed order.
    header.dim[1] = (short)z;  // i runs fastest: our z
    header.dim[2] = (short)y;
    header.dim[3] = (short)x;
    for (int i = 4; i < 8; i++) header.dim[i] = 1;
    header.datatype = DT_INT32;
    header.bitpix = 32;
    header.pixdim[0] = 1.0f;  // qfac
    header.pixdim[1] = spacing[2];
    header.pixdim[2] = spacing[1];
    header.pixdim[3] = spacing[0];
    for (int i = 4; i < 8; i++) header.pixdim[i] = 1.0f;
    header.vox_offset = 352.0f;  // the header and the four bytes that say "no extensions"
    // Slope 1 with the zeroed intercept leaves the label numbers as stored.
    header.scl_slope = 1.0f;
    std::strncpy(header.descrip, "quorlex arc labels", sizeof header.descrip - 1);
    // Four bytes, to include the terminating zero that belongs to the magic. "n+1" says that
    // header and data share one file.
    std::memcpy(header.magic, "n+1", 4);
    std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
    bytes.append(4, '\0');
    return bytes + Samples(labels, x * y * z);
}

}  // namespace

LabelFormat LabelFormatFor(const char* formatName) {
    // Compares five characters only, so "NIfTI-1" and other names starting that way match. A name
    // not recognised here becomes raw.
    if (std::strncmp(formatName, "NIfTI", 5) == 0) return LabelFormat::kNIfTI;
    if (std::strcmp(formatName, "NRRD") == 0) return LabelFormat::kNrrd;
    if (std::strcmp(formatName, "MetaImage") == 0) return LabelFormat::kMetaImage;
    return LabelFormat::kRaw;
}

// By LabelFormat: name, extensions.
const char* const kFormatTexts[4][2] = {
    {"NIfTI-1", ".nii or .nii.gz"}, {"NRRD", ".nrrd"}, {"MetaImage", ".mha"}, {"raw", "any"}};

// The enum value is the row number, so the rows of kFormatTexts must stay in the order of
// LabelFormat.
const char* LabelFormatName(LabelFormat format) { return kFormatTexts[(int)format][0]; }

const char* LabelFormatExtensions(LabelFormat format) { return kFormatTexts[(int)format][1]; }

bool LabelPathFits(LabelFormat format, const std::string& path) {
    switch (format) {
        case LabelFormat::kNIfTI:
            return EndsWith(path, ".nii") || EndsWith(path, ".nii.gz");
        case LabelFormat::kNrrd:
            return EndsWith(path, ".nrrd");
        case LabelFormat::kMetaImage:
            return EndsWith(path, ".mha");
        default:
            return true;
    }
}

std::string LabelVolumeBytes(LabelFormat format, const int32_t* labels, long x, long y, long z,
                             const float spacing[3], bool gzip) {
    char header[1024];
    switch (format) {
        case LabelFormat::kNIfTI: {
            std::string bytes = NIfTI(labels, x, y, z, spacing);
            return gzip ? Gzipped(bytes) : bytes;
        }
        // The blank line at the end of the text closes the NRRD header, and the data starts right
        // after it. For x = 2, y = 3, z = 4 the sizes read "4 3 2".
        case LabelFormat::kNrrd:
            std::snprintf(header, sizeof header,
                          "NRRD0004\n# quorlex arc labels\ntype: int32\ndimension: 3\nsizes: %ld %ld %ld\n"
                          "spacings: %.9g %.9g %.9g\nendian: little\nencoding: raw\n\n",
                          z, y, x, spacing[2], spacing[1], spacing[0]);
            return header + Samples(labels, x * y * z);
        // ElementDataFile has to be the last entry: LOCAL means the samples follow directly after
        // that line.
        case LabelFormat::kMetaImage:
            std::snprintf(header, sizeof header,
                          "ObjectType = Image\nNDims = 3\nBinaryData = True\nBinaryDataByteOrderMSB = False\n"
                          "CompressedData = False\nDimSize = %ld %ld %ld\nElementSpacing = %.9g %.9g %.9g\n"
                          "ElementType = MET_INT\nElementDataFile = LOCAL\n",
                          z, y, x, spacing[2], spacing[1], spacing[0]);
            return header + Samples(labels, x * y * z);
        default:
            return Samples(labels, x * y * z);
    }
}
