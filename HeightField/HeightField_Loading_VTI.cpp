// VTK image data (.vti) input: the core opens its reader module (VtiReader.h) on first use where
// the build has one, checks the shape and spacing the reader found as every loader does, and
// converts and sorts the samples it hands back in their own type. Without VTK at build time a
// .vti file is refused with a line saying so.
#include <string>

#include "HeightField.h"
#include "SampleTypes.h"
#ifdef QUORLEX_VTI_MODULE
#include "VtiReader.h"
#endif

namespace {

const char* const kMsgNoVtiReader = "VTK image data %s cannot be read: the .vti reader is %s.\n";

#ifdef QUORLEX_VTI_MODULE
const char* const kMsgCannotLoadReader =
    "VTK image data %s cannot be read: the .vti reader (%s) cannot be loaded: %s.\n";

VtiReadFunction OpenReader(const char* path, std::string& refusal) {
    static VtiReadFunction read = nullptr;
    if (read != nullptr) return read;
    std::string why;
    read = reinterpret_cast<VtiReadFunction>(
        OpenReaderModule(QUORLEX_VTI_MODULE, QUORLEX_VTI_MODULE_NAME, kVtiReadSymbol, why));
    if (read == nullptr)
        refusal = FormatText(kMsgCannotLoadReader, path, QUORLEX_VTI_MODULE_NAME, why.c_str());
    return read;
}
#endif

}  // namespace

const char* VtiReaderState() {
#ifdef QUORLEX_VTI_MODULE
    return "built (VTK " QUORLEX_VTK_VERSION ")";
#else
    return "not in this build (it needs Debian's libvtk9-dev when built)";
#endif
}

void HeightField::LoadVTI(const char* path) {
#ifndef QUORLEX_VTI_MODULE
    FailConstruction(kMsgNoVtiReader, path, VtiReaderState());
#else
    (void)kMsgNoVtiReader;
    if (RegularFileSize(path) < 0) FailConstruction(kMsgCannotOpenFile, path);
    std::string refusal;
    VtiReadFunction read = OpenReader(path, refusal);
    if (read == nullptr) FailConstruction("%s", refusal.c_str());
    ModuleShapeCheck shapeCheck{this, {}};
    VtiVolume volume;
    std::string message;
    if (!read(path, &ModuleShapeCheck::Check, &shapeCheck, volume, message))
        FailConstruction("%s", !shapeCheck.refusal.empty() ? shapeCheck.refusal.c_str() : message.c_str());
    CheckSpacing("VTK image data", path, volume.spacing, {"Spacing x", "Spacing y", "Spacing z"});
    formatName = "VTK image data";
    xDim = volume.x;
    yDim = volume.y;
    zDim = volume.z;
    for (int i = 0; i < 3; i++) spacing[i] = (float)volume.spacing[i];
    LoadTypedSamples(path, volume.bytes.data(), volume.type, false, 1.0, 0.0);
#endif
}
