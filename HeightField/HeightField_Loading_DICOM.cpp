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
DicomReadFunction OpenReader(const char* path) {
    static DicomReadFunction read = nullptr;
    if (read != nullptr) return read;
    void* module = dlopen(QUORLEX_DICOM_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) module = dlopen(QUORLEX_DICOM_MODULE_NAME, RTLD_NOW | RTLD_LOCAL);
    if (module != nullptr) read = reinterpret_cast<DicomReadFunction>(dlsym(module, kDicomReadSymbol));
    if (read == nullptr) {
        const char* why = dlerror();
        std::printf(kMsgNoReader, path, QUORLEX_DICOM_MODULE_NAME, why != nullptr ? why : "no entry point");
    }
    return read;
}

}  // namespace

bool IsDicomDirectory(const char* path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

void HeightField::LoadDICOM(const char* path, const char* series) {
    DicomReadFunction read = OpenReader(path);
    if (read == nullptr) FailLoading();
    auto check = [](void* context, long x, long y, long z) {
        HeightField& field = *static_cast<HeightField*>(context);
        try {
            CheckDimensions(x, y, z);
            if (x * y * z > kMaxArrayElements) {
                Array3D<float> probe;  // the grid's own message
                probe.Construct(x, y, z);
                return false;
            }
            field.CheckMemoryForSamples(x * y * z);
        } catch (int) {
            return false;
        }
        return true;
    };
    DicomVolume volume;
    std::string message;
    if (!read(path, series, check, this, volume, message)) {
        std::printf("%s", message.c_str());
        FailLoading();
    }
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
