// The seam between the core and its VTK image data (.vti) reader. VTK is optional at build time
// (Debian's libvtk9-dev) and large when loaded, so the reader is a module of its own
// (vti/VtiReader.cpp, linked with VTK's IOXML) that the core opens only for a .vti input, as it
// opens the DICOM reader (DicomReader.h): every other run starts as lean as before.
#pragma once

#include <string>
#include <vector>

#include "DicomReader.h"  // DicomShapeCheck: the same shape check serves both modules
#include "SampleTypes.h"

// What the reader hands back: the shape (x slowest, z fastest, as the core holds samples), the
// image's spacing, and the samples of its one scalar array in their own type, little-endian.
struct VtiVolume {
    long x = 0, y = 0, z = 0;
    double spacing[3] = {1, 1, 1};
    SampleType type = SampleType::kFloat32;
    std::vector<unsigned char> bytes;
};

// The module's one entry point, by this name: reads `path`; false with `message` set to the one
// refusal line (empty when the shape check refused and kept its own).
using VtiReadFunction = bool (*)(const char* path, DicomShapeCheck check, void* context, VtiVolume& out,
                                 std::string& message);
inline constexpr char kVtiReadSymbol[] = "QuorlexReadVti";
