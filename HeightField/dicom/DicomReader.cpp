// The DICOM reader module (see DicomReader.h), through Debian's GDCM: a directory holding one series of
// single-frame slices, or one file (".dcm"), multi-frame or not. GDCM decodes every transfer syntax it knows
// (raw, RLE, JPEG, JPEG-LS, JPEG 2000, deflate).
//
// A series is ordered by each slice's position along the slice normal (the cross product of the
// row and column directions of Image Orientation (Patient)), never by file name or instance
// number, and must be evenly spaced: a gap (a missing slice) or a repeated position is refused.
// Axes as NIfTI's: a row's samples (the columns) run fastest and become z, the rows y, the
// slices x. Spacing: z from the distance between columns, y from the distance between rows
// (Pixel Spacing), x from the distance between slice positions (for one multi-frame file, what
// GDCM reads from its frame groups or Spacing Between Slices). Rescale slope and intercept are
// applied to every stored value in double precision; the samples are then 16-bit signed integers
// when every value is one, float32 otherwise.
#include "DicomReader.h"

#include <gdcmAttribute.h>
#include <gdcmDirectory.h>
#include <gdcmImageHelper.h>
#include <gdcmImageReader.h>
#include <gdcmReader.h>
#include <gdcmSystem.h>
#include <gdcmTrace.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const kMsgNoSlices = "DICOM directory %s holds no files.\n";
const char* const kMsgNotDicom = "DICOM directory %s: %s is not a DICOM file (or cannot be read).\n";
const char* const kMsgNotImage = "DICOM file %s holds no image that can be decoded: %s.\n";
const char* const kMsgSeveralSeries =
    "DICOM directory %s holds %zu series (%s); name one after the directory: quorlex %s SERIES_UID.\n";
const char* const kMsgNoSuchSeries = "DICOM directory %s holds no series %s (it holds %s).\n";
const char* const kMsgMultiFrameInSeries =
    "DICOM directory %s: %s holds %u frames; load a multi-frame file on its own.\n";
const char* const kMsgMixedSizes = "DICOM series in %s mixes slice sizes: %s is %u x %u, %s is %u x %u.\n";
const char* const kMsgMixedOrientation = "DICOM series in %s mixes slice orientations (%s and %s).\n";
const char* const kMsgSamePosition = "DICOM series in %s has two slices at the same position: %s and %s.\n";
const char* const kMsgUneven =
    "DICOM series in %s is unevenly spaced: %s and %s are %.6g apart, the first two slices %.6g; a slice "
    "may be missing.\n";
const char* const kMsgNotGrey = "DICOM file %s is not a greyscale image (%u samples per pixel).\n";
const char* const kMsgPixelType = "DICOM file %s has pixels of type %s, which is not supported.\n";
const char* const kMsgOutOfFloat = "DICOM file %s has a rescaled sample beyond the range of a float.\n";

// Relative tolerance on slice distances and direction cosines: scanners write positions with
// about six significant digits.
constexpr double kSpacingTolerance = 1e-3;

struct Slice {
    std::string path;
    std::string series;
    unsigned columns = 0, rows = 0, frames = 1;
    double position[3] = {0, 0, 0};
    double orientation[6] = {1, 0, 0, 0, 1, 0};
    double spacing[2] = {1, 1};  // between columns, between rows
    double intercept = 0, slope = 1;
    double along = 0;  // position along the slice normal
};

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& s : items) text += (text.empty() ? "" : ", ") + s;
    return text;
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

// Reads the header of one slice (everything up to the pixel data). False when it is no DICOM.
bool ReadSliceHeader(const std::string& path, Slice& slice) {
    gdcm::Reader reader;
    reader.SetFileName(path.c_str());
    if (!reader.ReadUpToTag(gdcm::Tag(0x7fe0, 0x0010))) return false;
    const gdcm::File& file = reader.GetFile();
    const gdcm::DataSet& ds = file.GetDataSet();
    if (!ds.FindDataElement(gdcm::Tag(0x0028, 0x0010)) || !ds.FindDataElement(gdcm::Tag(0x0028, 0x0011)))
        return false;  // no Rows and Columns: not an image
    slice.path = path;
    gdcm::Attribute<0x0020, 0x000e> series;
    if (ds.FindDataElement(series.GetTag())) {
        series.SetFromDataSet(ds);
        slice.series = Trimmed(series.GetValue());
    }
    const std::vector<unsigned int> dims = gdcm::ImageHelper::GetDimensionsValue(file);
    slice.columns = dims.size() > 0 ? dims[0] : 0;
    slice.rows = dims.size() > 1 ? dims[1] : 0;
    slice.frames = dims.size() > 2 && dims[2] > 0 ? dims[2] : 1;
    const std::vector<double> origin = gdcm::ImageHelper::GetOriginValue(file);
    for (size_t i = 0; i < 3 && i < origin.size(); i++) slice.position[i] = origin[i];
    const std::vector<double> cosines = gdcm::ImageHelper::GetDirectionCosinesValue(file);
    for (size_t i = 0; i < 6 && i < cosines.size(); i++) slice.orientation[i] = cosines[i];
    const std::vector<double> spacing = gdcm::ImageHelper::GetSpacingValue(file);
    for (size_t i = 0; i < 2 && i < spacing.size(); i++) slice.spacing[i] = spacing[i];
    const std::vector<double> rescale = gdcm::ImageHelper::GetRescaleInterceptSlopeValue(file);
    if (rescale.size() == 2) {
        slice.intercept = rescale[0];
        slice.slope = rescale[1];
    }
    return true;
}

float GridStep(double d) {
    d = std::fabs(d);
    return d > 0.0 && std::isfinite(d) && d < 1e30 ? (float)d : 1.0f;
}

// One stored value of the decoded buffer as a double.
bool StoredValues(const gdcm::PixelFormat& format, const char* buffer, size_t count,
                  std::vector<double>& out) {
    out.resize(count);
    switch (format.GetScalarType()) {
#define QUORLEX_DICOM_TYPE(TAG, CTYPE)                                  \
    case gdcm::PixelFormat::TAG:                                        \
        for (size_t i = 0; i < count; i++) {                            \
            CTYPE v;                                                    \
            std::memcpy(&v, buffer + i * sizeof(CTYPE), sizeof(CTYPE)); \
            out[i] = (double)v;                                         \
        }                                                               \
        return true;
        QUORLEX_DICOM_TYPE(UINT8, uint8_t)
        QUORLEX_DICOM_TYPE(INT8, int8_t)
        QUORLEX_DICOM_TYPE(UINT16, uint16_t)
        QUORLEX_DICOM_TYPE(INT16, int16_t)
        QUORLEX_DICOM_TYPE(UINT32, uint32_t)
        QUORLEX_DICOM_TYPE(INT32, int32_t)
        QUORLEX_DICOM_TYPE(FLOAT32, float)
        QUORLEX_DICOM_TYPE(FLOAT64, double)
#undef QUORLEX_DICOM_TYPE
        default:
            return false;
    }
}

}  // namespace

extern "C" bool QuorlexReadDicom(const char* path, const char* seriesWanted, DicomShapeCheck check,
                                 void* context, DicomVolume& volume, std::string& message) {
    char line[2048];
#define QUORLEX_DICOM_REFUSE(...)                      \
    do {                                               \
        std::snprintf(line, sizeof line, __VA_ARGS__); \
        message = line;                                \
        return false;                                  \
    } while (0)
    gdcm::ImageHelper::SetForceRescaleInterceptSlope(true);  // MR and PET carry them too
    // The library's own warnings and errors would go to standard error; ours are the lines.
    gdcm::Trace::SetWarning(false);
    gdcm::Trace::SetError(false);
    gdcm::Trace::SetDebug(false);
    std::vector<Slice> slices;
    const bool directory = gdcm::System::FileIsDirectory(path);
    if (directory) {
        gdcm::Directory listing;
        listing.Load(path, false);
        std::vector<std::string> files = listing.GetFilenames();
        std::sort(files.begin(), files.end());
        if (files.empty()) {
            QUORLEX_DICOM_REFUSE(kMsgNoSlices, path);
        }
        for (const std::string& file : files) {
            Slice slice;
            if (!ReadSliceHeader(file, slice)) {
                QUORLEX_DICOM_REFUSE(kMsgNotDicom, path, BaseName(file).c_str());
            }
            slices.push_back(slice);
        }
        std::vector<std::string> series;
        for (const Slice& s : slices)
            if (std::find(series.begin(), series.end(), s.series) == series.end()) series.push_back(s.series);
        if (seriesWanted != nullptr) {
            if (std::find(series.begin(), series.end(), seriesWanted) == series.end()) {
                QUORLEX_DICOM_REFUSE(kMsgNoSuchSeries, path, seriesWanted, Joined(series).c_str());
            }
            slices.erase(std::remove_if(slices.begin(), slices.end(),
                                        [&](const Slice& s) { return s.series != seriesWanted; }),
                         slices.end());
        } else if (series.size() > 1) {
            QUORLEX_DICOM_REFUSE(kMsgSeveralSeries, path, series.size(), Joined(series).c_str(), path);
        }
        for (const Slice& s : slices)
            if (s.frames != 1) {
                QUORLEX_DICOM_REFUSE(kMsgMultiFrameInSeries, path, BaseName(s.path).c_str(), s.frames);
            }
    } else {
        Slice slice;
        if (!gdcm::System::FileExists(path)) QUORLEX_DICOM_REFUSE("Unable to open file %s\n", path);
        if (!ReadSliceHeader(path, slice)) {
            QUORLEX_DICOM_REFUSE(kMsgNotImage, path, "no DICOM image header");
        }
        slices.push_back(slice);
    }

    // Order and spacing along the slice normal.
    const Slice& first = slices.front();
    const double* r = first.orientation;
    const double normal[3] = {r[1] * r[5] - r[2] * r[4], r[2] * r[3] - r[0] * r[5],
                              r[0] * r[4] - r[1] * r[3]};
    for (Slice& s : slices) {
        s.along = normal[0] * s.position[0] + normal[1] * s.position[1] + normal[2] * s.position[2];
        if (s.columns != first.columns || s.rows != first.rows) {
            QUORLEX_DICOM_REFUSE(kMsgMixedSizes, path, BaseName(first.path).c_str(), first.columns,
                                 first.rows, BaseName(s.path).c_str(), s.columns, s.rows);
        }
        for (int i = 0; i < 6; i++)
            if (std::fabs(s.orientation[i] - first.orientation[i]) > kSpacingTolerance) {
                QUORLEX_DICOM_REFUSE(kMsgMixedOrientation, path, BaseName(first.path).c_str(),
                                     BaseName(s.path).c_str());
            }
    }
    std::stable_sort(slices.begin(), slices.end(),
                     [](const Slice& a, const Slice& b) { return a.along < b.along; });
    double sliceStep = 1.0;
    if (slices.size() > 1) {
        sliceStep = slices[1].along - slices[0].along;
        for (size_t i = 1; i < slices.size(); i++) {
            const double step = slices[i].along - slices[i - 1].along;
            if (step <= kSpacingTolerance * std::max(1.0, std::fabs(sliceStep))) {
                QUORLEX_DICOM_REFUSE(kMsgSamePosition, path, BaseName(slices[i - 1].path).c_str(),
                                     BaseName(slices[i].path).c_str());
            }
            if (std::fabs(step - sliceStep) > kSpacingTolerance * std::fabs(sliceStep) + 1e-6) {
                QUORLEX_DICOM_REFUSE(kMsgUneven, path, BaseName(slices[i - 1].path).c_str(),
                                     BaseName(slices[i].path).c_str(), step, sliceStep);
            }
        }
    }

    const long xDim = directory ? (long)slices.size() : (long)first.frames;
    const long yDim = first.rows, zDim = first.columns;
    if (!check(context, xDim, yDim, zDim)) {
        message.clear();
        return false;
    }
    const long perSlice = yDim * zDim;
    const long n = xDim * perSlice;

    std::vector<float> values((size_t)n);
    bool allInt16 = true;
    std::vector<double> stored;
    std::vector<char> buffer;
    double multiFrameStep = 1.0;
    for (size_t k = 0; k < slices.size(); k++) {
        const Slice& s = slices[k];
        gdcm::ImageReader reader;
        reader.SetFileName(s.path.c_str());
        if (!reader.Read()) {
            QUORLEX_DICOM_REFUSE(kMsgNotImage, s.path.c_str(), "GDCM cannot read its pixel data");
        }
        const gdcm::Image& image = reader.GetImage();
        const gdcm::PixelFormat& format = image.GetPixelFormat();
        if (format.GetSamplesPerPixel() != 1) {
            QUORLEX_DICOM_REFUSE(kMsgNotGrey, s.path.c_str(), (unsigned)format.GetSamplesPerPixel());
        }
        const long count = directory ? perSlice : n;
        if (image.GetBufferLength() < (unsigned long)count * format.GetPixelSize()) {
            QUORLEX_DICOM_REFUSE(kMsgNotImage, s.path.c_str(),
                                 "its pixel data is shorter than its rows and columns");
        }
        buffer.resize(image.GetBufferLength());
        if (!image.GetBuffer(buffer.data())) {
            QUORLEX_DICOM_REFUSE(kMsgNotImage, s.path.c_str(), "GDCM cannot decode its transfer syntax");
        }
        if (!StoredValues(format, buffer.data(), (size_t)count, stored)) {
            QUORLEX_DICOM_REFUSE(kMsgPixelType, s.path.c_str(), format.GetScalarTypeAsString());
        }
        if (!directory) multiFrameStep = image.GetSpacing(2);
        float* out = values.data() + k * (size_t)perSlice;
        for (long i = 0; i < count; i++) {
            const double v = stored[(size_t)i] * s.slope + s.intercept;
            if (!(std::fabs(v) <= 3.4e38)) {
                QUORLEX_DICOM_REFUSE(kMsgOutOfFloat, s.path.c_str());
            }
            allInt16 = allInt16 && v == std::floor(v) && v >= -32768.0 && v <= 32767.0;
            out[i] = (float)v;
        }
    }
    volume.x = xDim;
    volume.y = yDim;
    volume.z = zDim;
    volume.formatName = directory ? "DICOM series" : "DICOM";
    volume.spacing[0] = GridStep(directory ? sliceStep : multiFrameStep);
    volume.spacing[1] = GridStep(first.spacing[1]);
    volume.spacing[2] = GridStep(first.spacing[0]);
    volume.int16 = allInt16;
    if (allInt16) {
        volume.shorts.resize((size_t)n);
        for (long i = 0; i < n; i++) volume.shorts[(size_t)i] = (int16_t)values[(size_t)i];
    } else {
        volume.floats.swap(values);
    }
    return true;
#undef QUORLEX_DICOM_REFUSE
}
