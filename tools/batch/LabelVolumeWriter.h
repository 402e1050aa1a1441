// Label volumes: one signed 32-bit label per sample, written in the input's format where it has
// one, with the input's spacing, so that a viewer lays them over the input sample for sample.
#pragma once

#include <cstdint>
#include <string>

enum class LabelFormat {
    kNIfTI,      // NIfTI-1, one file (.nii, or gzip-compressed .nii.gz)
    kNrrd,       // NRRD with attached raw data (.nrrd)
    kMetaImage,  // MetaImage with local raw data (.mha)
    kRaw,        // the samples alone, little-endian, z fastest and x slowest
};

// The format a label volume of an input read as `formatName` (HeightField::formatName) takes.
LabelFormat LabelFormatFor(const char* formatName);
// The format's name ("NIfTI-1", "NRRD", "MetaImage", "raw") and the extensions a file of it may
// have, for messages (".nii or .nii.gz"; "any" for raw).
const char* LabelFormatName(LabelFormat format);
const char* LabelFormatExtensions(LabelFormat format);
// Whether the path's name fits the format (any name for raw).
bool LabelPathFits(LabelFormat format, const std::string& path);

// The whole file: x * y * z labels (x slowest, z fastest; file axes fastest first z, y, x, as the
// loaders read them) with the spacing of x, y, z. `gzip` compresses a NIfTI file.
std::string LabelVolumeBytes(LabelFormat format, const int32_t* labels, long x, long y, long z,
                             const float spacing[3], bool gzip);
