// The VTK image data reader module (see VtiReader.h), through VTK's own XML reader: raw, base64
// and appended data, compressed or not, as VTK writes them. The samples are the image's point
// scalars (the active scalars, else its first point array) of one component, in their own type;
// the spacing is the image's; the shape comes from its extent. VTK holds x fastest and z slowest,
// the core z fastest and x slowest: the samples are transposed on the way.
#include "VtiReader.h"

#include <vtkCellData.h>
#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkInformation.h>
#include <vtkLogger.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkStreamingDemandDrivenPipeline.h>
#include <vtkStringOutputWindow.h>
#include <vtkType.h>
#include <vtkXMLFileReadTester.h>
#include <vtkXMLImageDataReader.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char* const kMsgUnreadable = "VTK image data %s cannot be read: %s.\n";
const char* const kMsgNotImageData = "VTK file %s is not image data (it holds %s).\n";
const char* const kMsgNoPointData = "VTK image data %s has no point data array to take the samples from.\n";
const char* const kMsgCellDataOnly =
    "VTK image data %s has cell data only (%d arrays); the samples must be point data.\n";
const char* const kMsgComponents = "VTK image data %s: the array %s has %d components; one is needed.\n";
const char* const kMsgType = "VTK image data %s: the array %s holds %s values, which cannot be loaded.\n";

// The core's type for a VTK array type; false for the types it does not take (64-bit integers,
// bit arrays, strings).
bool CoreType(int vtkType, SampleType& type) {
    switch (vtkType) {
        case VTK_UNSIGNED_CHAR:
            type = SampleType::kUInt8;
            return true;
        case VTK_CHAR:  // plain char: signed on the platforms this builds on
        case VTK_SIGNED_CHAR:
            type = SampleType::kInt8;
            return true;
        case VTK_UNSIGNED_SHORT:
            type = SampleType::kUInt16;
            return true;
        case VTK_SHORT:
            type = SampleType::kInt16;
            return true;
        case VTK_UNSIGNED_INT:
            type = SampleType::kUInt32;
            return true;
        case VTK_INT:
            type = SampleType::kInt32;
            return true;
        case VTK_FLOAT:
            type = SampleType::kFloat32;
            return true;
        case VTK_DOUBLE:
            type = SampleType::kFloat64;
            return true;
        default:
            return false;
    }
}

// VTK's error text as one clause: its last line, without the "vtkClass (0x...): " prefix.
std::string Clause(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    const size_t line = text.rfind('\n');
    if (line != std::string::npos) text = text.substr(line + 1);
    const size_t prefix = text.find("): ");
    if (prefix != std::string::npos) text = text.substr(prefix + 3);
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
    return text.empty() ? "VTK's reader failed" : text;
}

}  // namespace

extern "C" bool QuorlexReadVti(const char* path, DicomShapeCheck check, void* context, VtiVolume& volume,
                               std::string& message) {
    char line[2048];
#define QUORLEX_VTI_REFUSE(...)                        \
    do {                                               \
        std::snprintf(line, sizeof line, __VA_ARGS__); \
        message = line;                                \
        return false;                                  \
    } while (0)
    // VTK's warnings and errors are collected here rather than printed: ours are the lines.
    // (VTK's logger would print them to standard error as well.)
    vtkLogger::SetStderrVerbosity(vtkLogger::VERBOSITY_OFF);
    vtkNew<vtkStringOutputWindow> errors;
    vtkOutputWindow::SetInstance(errors);
    struct Restore {
        ~Restore() { vtkOutputWindow::SetInstance(nullptr); }
    } restore;

    vtkNew<vtkXMLFileReadTester> tester;
    tester->SetFileName(path);
    if (!tester->TestReadFile()) QUORLEX_VTI_REFUSE(kMsgUnreadable, path, "it is not a VTK XML file");
    const char* kind = tester->GetFileDataType();
    if (kind == nullptr || std::strcmp(kind, "ImageData") != 0)
        QUORLEX_VTI_REFUSE(kMsgNotImageData, path, kind != nullptr ? kind : "no data type");

    vtkNew<vtkXMLImageDataReader> reader;
    reader->SetFileName(path);
    // The extent first, so that the shape is checked before any sample is read.
    reader->UpdateInformation();
    int extent[6] = {0, -1, 0, -1, 0, -1};
    vtkInformation* info = reader->GetOutputInformation(0);
    if (errors->GetOutput().empty() && info != nullptr &&
        info->Has(vtkStreamingDemandDrivenPipeline::WHOLE_EXTENT()))
        info->Get(vtkStreamingDemandDrivenPipeline::WHOLE_EXTENT(), extent);
    else
        QUORLEX_VTI_REFUSE(kMsgUnreadable, path, Clause(errors->GetOutput()).c_str());
    // VTK's first axis is x; every extent is checked by the core (a reversed one is 0 or less).
    const long nx = (long)extent[1] - extent[0] + 1, ny = (long)extent[3] - extent[2] + 1,
               nz = (long)extent[5] - extent[4] + 1;
    if (!check(context, nx, ny, nz)) return false;

    reader->Update();
    vtkImageData* image = reader->GetOutput();
    if (!errors->GetOutput().empty() || image == nullptr)
        QUORLEX_VTI_REFUSE(kMsgUnreadable, path, Clause(errors->GetOutput()).c_str());
    vtkPointData* points = image->GetPointData();
    vtkDataArray* scalars = points->GetScalars();
    if (scalars == nullptr && points->GetNumberOfArrays() > 0) scalars = points->GetArray(0);
    if (scalars == nullptr) {
        const int cellArrays = image->GetCellData()->GetNumberOfArrays();
        if (cellArrays > 0) QUORLEX_VTI_REFUSE(kMsgCellDataOnly, path, cellArrays);
        QUORLEX_VTI_REFUSE(kMsgNoPointData, path);
    }
    const char* name = scalars->GetName() != nullptr ? scalars->GetName() : "(unnamed)";
    if (scalars->GetNumberOfComponents() != 1)
        QUORLEX_VTI_REFUSE(kMsgComponents, path, name, scalars->GetNumberOfComponents());
    if (!CoreType(scalars->GetDataType(), volume.type))
        QUORLEX_VTI_REFUSE(kMsgType, path, name, scalars->GetDataTypeAsString());
    const long count = nx * ny * nz;
    if (scalars->GetNumberOfTuples() != count)
        QUORLEX_VTI_REFUSE(kMsgUnreadable, path, "its array holds fewer samples than its extent has");

    volume.x = nx;
    volume.y = ny;
    volume.z = nz;
    image->GetSpacing(volume.spacing);
    // VTK's arrays are in the machine's order, which is little-endian where the core builds.
    const int bytes = scalars->GetDataTypeSize();
    const unsigned char* in = static_cast<const unsigned char*>(scalars->GetVoidPointer(0));
    volume.bytes.resize((size_t)(count * bytes));
    unsigned char* out = volume.bytes.data();
    for (long i = 0; i < nx; i++)
        for (long j = 0; j < ny; j++)
            for (long k = 0; k < nz; k++)
                std::memcpy(out + ((i * ny + j) * nz + k) * bytes, in + (i + nx * (j + ny * k)) * bytes,
                            (size_t)bytes);
    return true;
#undef QUORLEX_VTI_REFUSE
}
