// DICOM input: the core opens its reader module (DicomReader.h) on first use, checks the shape
// the reader found as every loader does, and sorts the samples it hands back.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>

#include "DicomReader.h"
#include "HeightField.h"
#include "SampleTypes.h"

namespace {

// Loads a DICOM volume through a reader function taken from a shared library at run time.
// LoadDICOM gets the function from OpenReader, hands it ModuleShapeCheck::Check as a callback, and
// receives shape and samples in a DicomVolume. A refusal by the callback is kept as text in the
// ModuleShapeCheck object, which has to outlive the read, and wins over the reader's own message.
const char* const kMsgNoReader =
    "DICOM file %s cannot be read: the DICOM reader (%s) cannot be loaded: %s.\n";

// The reader, opened on first use. Null when it cannot be; `refusal` then holds the line saying why.
DicomReadFunction OpenReader(const char* path, std::string& refusal) {
    // Only a success is remembered: after a failure the pointer stays null, so the next call tries
    // again.
    static DicomReadFunction read = nullptr;
    if (read != nullptr) return read;
    std::string why;
    read = reinterpret_cast<DicomReadFunction>(
        OpenReaderModule(QUORLEX_DICOM_MODULE, QUORLEX_DICOM_MODULE_NAME, kDicomReadSymbol, why));
    if (read == nullptr) refusal = FormatText(kMsgNoReader, path, QUORLEX_DICOM_MODULE_NAME, why.c_str());
    return read;
}

}  // namespace

void* OpenReaderModule(const char* builtPath, const char* fileName, const char* symbol, std::string& why) {
    // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a read. The
    // handle is not closed, since the returned entry point lies inside the module.
    void* module = dlopen(builtPath, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) module = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    void* entry = module != nullptr ? dlsym(module, symbol) : nullptr;
    if (entry == nullptr) {
        const char* error = dlerror();
        why = error != nullptr ? error : "no entry point";
    }
    return entry;
}

bool HeightField::ModuleShapeCheck::Check(void* context, long x, long y, long z) {
    ModuleShapeCheck& c = *static_cast<ModuleShapeCheck*>(context);
    try {
        // Extents are bounded before they are multiplied: at 2048 each the product is 2^33, which
        // a 64-bit long holds.
        CheckDimensions(x, y, z);
        if (x * y * z > MaxGridSamples()) {
            Array3D<float> probe;  // the grid's own message
            probe.ConstructOrThrow(x, y, z);
        }
        c.field->CheckMemoryForSamples(x * y * z);
    } catch (const ConstructionError& failure) {
        // Keeping the failure as text and returning false stops a ConstructionError from unwinding
        // through the reader module.
        c.refusal = failure.what();
        return false;
    }
    return true;
}

bool IsDicomDirectory(const char* path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

void HeightField::LoadDICOM(const char* path, const char* series) {
    std::string refusal;
    DicomReadFunction read = OpenReader(path, refusal);
    if (read == nullptr) FailConstruction("%s", refusal.c_str());
    ModuleShapeCheck shapeCheck{this, {}};
    DicomVolume volume;
    std::string message;
    if (!read(path, series, &ModuleShapeCheck::Check, &shapeCheck, volume, message))
        FailConstruction("%s", !shapeCheck.refusal.empty() ? shapeCheck.refusal.c_str() : message.c_str());
    formatName = volume.formatName;
    xDim = volume.x;
    yDim = volume.y;
    zDim = volume.z;
    for (int i = 0; i < 3; i++) spacing[i] = volume.spacing[i];
    // The flag tells which of the two sample vectors to take; slope 1 and intercept 0 leave the
    // values as they are.
    if (volume.int16)
        LoadTypedSamples(path, reinterpret_cast<const unsigned char*>(volume.shorts.data()),
                         SampleType::kInt16, false, 1.0, 0.0);
    else
        LoadTypedSamples(path, reinterpret_cast<const unsigned char*>(volume.floats.data()),
                         SampleType::kFloat32, false, 1.0, 0.0);
}
