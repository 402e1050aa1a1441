// DICOM input: the core opens its reader module (DicomReader.h) on first use, checks the shape
// the reader found as every loader does, and sorts the samples it hands back.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>

#include "DicomReader.h"
#include "HeightField.h"
#include "SampleTypes.h"

namespace {

const char* const kMsgNoReader =
    "DICOM file %s cannot be read: the DICOM reader (%s) cannot be loaded: %s.\n";

// The module beside the build's own targets, or by name from the library path once installed.
// Null when the module cannot be opened; `refusal` then holds the line saying why.
DicomReadFunction OpenReader(const char* path, std::string& refusal) {
    static DicomReadFunction read = nullptr;
    if (read != nullptr) return read;
    void* module = dlopen(QUORLEX_DICOM_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) module = dlopen(QUORLEX_DICOM_MODULE_NAME, RTLD_NOW | RTLD_LOCAL);
    if (module != nullptr) read = reinterpret_cast<DicomReadFunction>(dlsym(module, kDicomReadSymbol));
    if (read == nullptr) {
        const char* why = dlerror();
        refusal = FormatText(kMsgNoReader, path, QUORLEX_DICOM_MODULE_NAME,
                             why != nullptr ? why : "no entry point");
    }
    return read;
}

}  // namespace

bool IsDicomDirectory(const char* path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

void HeightField::LoadDICOM(const char* path, const char* series) {
    std::string refusal;
    DicomReadFunction read = OpenReader(path, refusal);
    if (read == nullptr) FailConstruction("%s", refusal.c_str());
    // The shape check's refusal crosses the module as text: no exception passes through it.
    struct Check {
        HeightField& field;
        std::string refusal;
    } shapeCheck{*this, {}};
    auto check = [](void* context, long x, long y, long z) {
        Check& c = *static_cast<Check*>(context);
        try {
            CheckDimensions(x, y, z);
            if (x * y * z > MaxGridSamples()) {
                Array3D<float> probe;  // the grid's own message
                probe.ConstructOrThrow(x, y, z);
            }
            c.field.CheckMemoryForSamples(x * y * z);
        } catch (const ConstructionError& failure) {
            c.refusal = failure.what();
            return false;
        }
        return true;
    };
    DicomVolume volume;
    std::string message;
    if (!read(path, series, check, &shapeCheck, volume, message))
        FailConstruction("%s", !shapeCheck.refusal.empty() ? shapeCheck.refusal.c_str() : message.c_str());
    formatName = volume.formatName;
    xDim = volume.x;
    yDim = volume.y;
    zDim = volume.z;
    for (int i = 0; i < 3; i++) spacing[i] = volume.spacing[i];
    if (volume.int16)
        LoadTypedSamples(path, reinterpret_cast<const unsigned char*>(volume.shorts.data()),
                         SampleType::kInt16, false, 1.0, 0.0);
    else
        LoadTypedSamples(path, reinterpret_cast<const unsigned char*>(volume.floats.data()),
                         SampleType::kFloat32, false, 1.0, 0.0);
}
