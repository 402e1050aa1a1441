// VTK image data through VTK's own writer and quorlex's reader: every way the writer stores the
// samples gives the samples, spacing and tree of the same volume from a RAW or text file; what is
// not one scalar image is refused with its line. Built only where VTK was found.
#include <gtest/gtest.h>
#include <unistd.h>
#include <vtkCellData.h>
#include <vtkFloatArray.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkUnsignedShortArray.h>
#include <vtkXMLImageDataWriter.h>
#include <vtkXMLPolyDataWriter.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "HeightField.h"
#include "TestVolumes.h"
#include "TreeInvariants.h"

namespace {

// 5 x 4 x 3 (x, y, z), every axis a different length and no symmetry: a transposed or mirrored
// read gives other samples. Integers 0..60 with a few ties; `half` makes them non-integers.
TestVolume Asymmetric(bool half) {
    return MakeVolume(half ? "asymmetric-float" : "asymmetric", 5, 4, 3, [half](long i, long j, long k) {
        const long v = (i * 7 + j * j * 13 + k * 29 + i * k * 5) % 61;
        return half ? (double)v * 0.5 + 0.25 : (double)v;
    });
}

const double kSpacing[3] = {0.5, 2.0, 1.25};

// The volume as VTK image data: VTK's point order runs x fastest, z slowest.
vtkNew<vtkImageData> Image(const TestVolume& volume, bool asFloat, int components = 1) {
    vtkNew<vtkImageData> image;
    image->SetExtent(0, (int)volume.xDim - 1, 0, (int)volume.yDim - 1, 0, (int)volume.zDim - 1);
    image->SetSpacing(kSpacing[0], kSpacing[1], kSpacing[2]);
    vtkSmartPointer<vtkDataArray> array;
    if (asFloat)
        array = vtkSmartPointer<vtkFloatArray>::New();
    else
        array = vtkSmartPointer<vtkUnsignedShortArray>::New();
    array->SetName("density");
    array->SetNumberOfComponents(components);
    array->SetNumberOfTuples(volume.Count());
    for (long k = 0, t = 0; k < volume.zDim; k++)
        for (long j = 0; j < volume.yDim; j++)
            for (long i = 0; i < volume.xDim; i++, t++)
                for (int c = 0; c < components; c++) array->SetComponent(t, c, volume.At(i, j, k));
    image->GetPointData()->SetScalars(array);
    return image;
}

enum class Store { kAppendedRaw, kBase64, kAscii };

void Write(vtkImageData* image, const std::string& path, Store store, bool zlib) {
    vtkNew<vtkXMLImageDataWriter> writer;
    writer->SetInputData(image);
    writer->SetFileName(path.c_str());
    if (store == Store::kAppendedRaw) {
        writer->SetDataModeToAppended();
        writer->EncodeAppendedDataOff();
    } else if (store == Store::kBase64) {
        writer->SetDataModeToBinary();  // inline, base64
    } else {
        writer->SetDataModeToAscii();
    }
    if (zlib)
        writer->SetCompressorTypeToZLib();
    else
        writer->SetCompressorTypeToNone();
    ASSERT_EQ(writer->Write(), 1) << path;
}

// Loads the file; what the construction printed on standard output goes to *output, and what
// went to standard error (VTK's own logging, which must stay silent) to *errors.
std::unique_ptr<HeightField> Load(const std::string& path, std::string* output,
                                  std::string* errors = nullptr) {
    std::fflush(stderr);
    FILE* capture = std::tmpfile();
    const int saved = dup(2);
    dup2(fileno(capture), 2);
    std::unique_ptr<HeightField> field = ConstructHeightField({"quorlex", path}, output);
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text(4096, '\0');
    std::rewind(capture);
    text.resize(std::fread(&text[0], 1, text.size(), capture));
    std::fclose(capture);
    if (errors != nullptr) *errors = text;
    return field;
}

class VtiRoundTrip : public testing::Test {
  protected:
    void SetUp() override { dir = MakeTempDirectory("/tmp/quorlex-vti-XXXXXX"); }
    void TearDown() override { ASSERT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0); }
    std::string dir;
};

TEST_F(VtiRoundTrip, EveryStorageGivesTheSamplesSpacingAndTreeOfTheFile) {
    struct Case {
        const char* name;
        Store store;
        bool zlib;
        bool asFloat;
    };
    const Case cases[] = {
        {"appended-raw", Store::kAppendedRaw, false, false},
        {"appended-raw-zlib", Store::kAppendedRaw, true, false},
        {"base64", Store::kBase64, false, false},
        {"base64-zlib", Store::kBase64, true, true},
        {"ascii", Store::kAscii, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TestVolume volume = Asymmetric(c.asFloat);
        const std::string path = dir + "/" + c.name + ".vti";
        Write(Image(volume, c.asFloat), path, c.store, c.zlib);
        std::string output;
        std::unique_ptr<HeightField> vti = Load(path, &output);
        ASSERT_NE(vti, nullptr) << output;
        std::unique_ptr<HeightField> file = LoadTestVolume(volume);  // RAW, or text for the halves
        ASSERT_NE(file, nullptr);

        ASSERT_EQ(vti->xDim, volume.xDim);
        ASSERT_EQ(vti->yDim, volume.yDim);
        ASSERT_EQ(vti->zDim, volume.zDim);
        for (long i = 0; i < volume.xDim; i++)
            for (long j = 0; j < volume.yDim; j++)
                for (long k = 0; k < volume.zDim; k++)
                    ASSERT_EQ(*vti->height(i, j, k), volume.At(i, j, k)) << i << " " << j << " " << k;
        for (int a = 0; a < 3; a++) EXPECT_EQ(vti->spacing[a], (float)kSpacing[a]) << a;
        EXPECT_STREQ(vti->sampleTypeName, c.asFloat ? "float32" : "uint16");
        ExpectSameTree(*file, *vti);
        ExpectTreeInvariants(*vti);
    }
}

TEST_F(VtiRoundTrip, WhatIsNotOneScalarImageIsRefusedWithItsLine) {
    const TestVolume volume = Asymmetric(false);
    // Poly data (a .vtp renamed, and as itself).
    vtkNew<vtkPolyData> poly;
    vtkNew<vtkPoints> points;
    points->InsertNextPoint(0, 0, 0);
    poly->SetPoints(points);
    for (const char* name : {"poly.vti", "poly.vtp"}) {
        vtkNew<vtkXMLPolyDataWriter> writer;
        writer->SetInputData(poly);
        writer->SetFileName((dir + "/" + name).c_str());
        ASSERT_EQ(writer->Write(), 1);
    }
    // Three components per point.
    Write(Image(volume, false, 3), dir + "/vector.vti", Store::kAppendedRaw, false);
    // Cell data only.
    {
        vtkNew<vtkImageData> image = Image(volume, false);
        vtkSmartPointer<vtkDataArray> scalars = image->GetPointData()->GetScalars();
        vtkNew<vtkFloatArray> cells;
        cells->SetName("pressure");
        cells->SetNumberOfTuples(image->GetNumberOfCells());
        cells->Fill(1.0);
        image->GetPointData()->RemoveArray("density");
        image->GetCellData()->SetScalars(cells);
        Write(image, dir + "/cells.vti", Store::kAppendedRaw, false);
    }
    // Zero and negative spacing.
    for (int a = 0; a < 2; a++) {
        vtkNew<vtkImageData> image = Image(volume, false);
        image->SetSpacing(1.0, a == 0 ? 0.0 : -2.0, 1.0);
        Write(image, dir + (a == 0 ? "/flat.vti" : "/mirrored.vti"), Store::kAppendedRaw, false);
    }
    const std::string shortArray = WriteBytesFile(
        dir, "short.vti",
        "<?xml version=\"1.0\"?>\n<VTKFile type=\"ImageData\" version=\"0.1\" byte_order=\"LittleEndian\">"
        "<ImageData WholeExtent=\"0 1 0 1 0 1\" Spacing=\"1 1 1\" Origin=\"0 0 0\"><Piece Extent=\"0 1 0 1 0 "
        "1\">"
        "<PointData Scalars=\"a\"><DataArray type=\"Float32\" Name=\"a\" format=\"ascii\">1 2 3</DataArray>"
        "</PointData></Piece></ImageData></VTKFile>\n");
    const std::string truncated =
        WriteBytesFile(dir, "cut.vti", "<?xml version=\"1.0\"?>\n<VTKFile type=\"ImageData\"");

    const struct {
        std::string path, line;
    } cases[] = {
        {dir + "/poly.vti", "VTK file " + dir + "/poly.vti is not image data (it holds PolyData).\n"},
        {dir + "/poly.vtp", ""},  // not taken as VTK image data at all
        {dir + "/vector.vti",
         "VTK image data " + dir + "/vector.vti: the array density has 3 components; one is needed.\n"},
        {dir + "/cells.vti",
         "VTK image data " + dir +
             "/cells.vti has cell data only (1 arrays); the samples must be point data.\n"},
        {dir + "/flat.vti", "VTK image data " + dir + "/flat.vti: Spacing y 0 is not a voxel spacing"},
        {dir + "/mirrored.vti",
         "VTK image data " + dir + "/mirrored.vti: Spacing y -2 is not a voxel spacing"},
        {truncated, "VTK image data " + truncated + " cannot be read: "},
        // The array shorter than the extent: VTK's own reason, as one clause of the line.
        {shortArray, "VTK image data " + shortArray + " cannot be read: Cannot read point data array"},
        {dir + "/absent.vti", "Unable to open file " + dir + "/absent.vti\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string output, errors;
        EXPECT_EQ(Load(c.path, &output, &errors), nullptr) << output;
        EXPECT_NE(output.find(c.line), std::string::npos) << output;
        // One line, nothing of VTK's own error text, on either stream.
        EXPECT_EQ(output.find("vtk"), std::string::npos) << output;
        EXPECT_EQ(errors, "");
    }
}

}  // namespace
