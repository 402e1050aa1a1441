// The seam between the core and its DICOM reader. GDCM builds its tag dictionary when it is
// loaded (about 10 MB of address space, before main), so the reader is a module of its own
// (dicom/DicomReader.cpp, linked with GDCM) that the core opens only when a DICOM input is
// given: every other run starts as lean as before, under any memory limit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What the reader hands back: the shape (x slowest, z fastest), the spacing, and the samples as
// int16 (every rescaled value was one) or float32.
struct DicomVolume {
    long x = 0, y = 0, z = 0;
    float spacing[3] = {1, 1, 1};
    const char* formatName = "DICOM";  // "DICOM" (one file) or "DICOM series" (a directory)
    bool int16 = false;
    std::vector<int16_t> shorts;
    std::vector<float> floats;
};

// Asked with the shape once the headers are read and before any sample is allocated; false
// (after printing its own line) refuses it.
using DicomShapeCheck = bool (*)(void* context, long x, long y, long z);

// The module's one entry point, by this name: reads `path` (a directory of one series, or one
// file); `series` (null: the only one) picks a series of a directory. False with `message` set to
// the one refusal line (empty when the shape check refused and printed its own).
using DicomReadFunction = bool (*)(const char* path, const char* series, DicomShapeCheck check, void* context,
                                   DicomVolume& out, std::string& message);
inline constexpr char kDicomReadSymbol[] = "QuorlexReadDicom";
