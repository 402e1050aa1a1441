// NIfTI-1 and NIfTI-2 volumes (.nii, .nii.gz) through Debian's NIfTI library, which reads both
// versions, either byte order and gzip. Only one 3D volume is taken: a fourth extent above 1
// (time series, vector volumes) is refused.
//
// Axes: NIfTI's i runs fastest in the file, so i becomes our z, j our y and k our x; the voxel
// sizes pixdim[1..3] are the spacings along z, y and x.
#include <nifti2_io.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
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
const char* const kWhyOddOffset = "its samples start outside the file";

struct ImageFree {
    void operator()(nifti_image* image) const { nifti_image_free(image); }
};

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

// A voxel size that is missing (0) or not a number leaves the grid step at 1.
float SpacingOf(double pixdim) {
    const double d = std::fabs(pixdim);
    return d > 0.0 && std::isfinite(d) && d < 1e30 ? (float)d : 1.0f;
}

}  // namespace

void HeightField::LoadNIfTI(const char* path) {
    const long fileSize = RegularFileSize(path);
    if (fileSize < 0) {
        std::printf("Unable to open file %s\n", path);
        FailLoading();
    }
    nifti_set_debug_level(0);  // the library's own complaints would go to standard error
    std::unique_ptr<nifti_image, ImageFree> image(nifti_image_read(path, 0));
    if (image == nullptr) {
        std::printf(kMsgUnreadable, path);
        FailLoading();
    }
    nifti_image& n = *image;
    // The image record does not keep the header's version; the header itself tells it.
    int version = 1;
    std::free(nifti_read_header(path, &version, 0));
    formatName = version == 2 ? "NIfTI-2" : "NIfTI-1";
    SampleType type;
    if (!TypeOf(n.datatype, type)) {
        std::printf(kMsgDatatype, path, n.datatype, nifti_datatype_string(n.datatype));
        FailLoading();
    }
    const long extra =
        (long)(n.nt > 0 ? n.nt : 1) * (n.nu > 0 ? n.nu : 1) * (n.nv > 0 ? n.nv : 1) * (n.nw > 0 ? n.nw : 1);
    if (n.ndim > 3 && extra != 1) {
        std::printf(kMsgFourD, path, extra, (long)n.nx, (long)n.ny, (long)n.nz);
        FailLoading();
    }
    xDim = (long)n.nz;
    yDim = (long)n.ny;
    zDim = (long)n.nx;
    spacing[0] = SpacingOf(n.dz);
    spacing[1] = SpacingOf(n.dy);
    spacing[2] = SpacingOf(n.dx);
    CheckDimensions(xDim, yDim, zDim);
    if (xDim * yDim * zDim > kMaxArrayElements) {
        Array3D<float> probe;  // the grid's own message
        probe.Construct(xDim, yDim, zDim);
        FailLoading();
    }
    const long need = xDim * yDim * zDim * SampleTypeBytes(type);
    const bool compressed = n.iname != nullptr && nifti_is_gzfile(n.iname);
    const long dataSize = n.iname != nullptr ? RegularFileSize(n.iname) : -1;
    if (n.iname_offset < 0 || dataSize < 0 || (!compressed && n.iname_offset > dataSize)) {
        std::printf(kMsgProblem, path, kWhyOddOffset);
        FailLoading();
    }
    const long available = compressed ? dataSize : dataSize - (long)n.iname_offset;
    if ((!compressed && available < need) ||
        (compressed && (double)need > (double)available * kMaxDeflateRatio + 1024.0)) {
        std::printf(kMsgProblem, path, kWhyShort);
        FailLoading();
    }
    CheckMemoryForSamples(xDim * yDim * zDim);
    if (nifti_image_load(image.get()) != 0 || n.data == nullptr) {
        std::printf(kMsgProblem, path, kWhyShort);
        FailLoading();
    }
    // NIfTI: a slope of 0 (or one that is not a number) means the samples are not scaled.
    double slope = n.scl_slope, inter = n.scl_inter;
    if (slope == 0.0 || !std::isfinite(slope) || !std::isfinite(inter)) {
        slope = 1.0;
        inter = 0.0;
    }
    // The library hands the samples over in the host's byte order.
    LoadTypedSamples(path, static_cast<const unsigned char*>(n.data), type, false, slope, inter);
}
