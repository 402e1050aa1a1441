// DICOM series made here with GDCM's own writer (no downloaded data): slices ordered by their
// position whatever the file names and instance numbers, rescale applied exactly, spacing from
// the pixel spacing and the positions, and every bad series refused with one line.
#include <gdcmAttribute.h>
#include <gdcmImageChangeTransferSyntax.h>
#include <gdcmImageWriter.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "HeightField.h"
#include "TestVolumes.h"

namespace {

constexpr unsigned kRows = 3, kColumns = 4;  // y and z of the loaded grid

struct SliceFile {
    std::string name;
    double position;  // along the normal (z of Image Position, axial slices)
    std::string series = "1.2.3.4";
    int instance = 1;
    double slope = 1, intercept = 0;
    unsigned rows = kRows;
    bool rle = false;  // RLE Lossless instead of raw little-endian
};

// Stored value of (row, column) in the slice at `position`: distinct per slice and sample.
int16_t Stored(double position, unsigned row, unsigned column) {
    return (int16_t)(100 * position + 10 * row + column);
}

void WriteSlice(const std::string& dir, const SliceFile& s) {
    gdcm::ImageWriter writer;
    gdcm::Image& image = writer.GetImage();
    // A single frame kept as a 3D image of depth 1, so that the writer keeps all of the origin.
    image.SetNumberOfDimensions(3);
    image.SetDimension(0, kColumns);
    image.SetDimension(1, s.rows);
    image.SetDimension(2, 1);
    image.SetPixelFormat(gdcm::PixelFormat::INT16);
    image.SetPhotometricInterpretation(gdcm::PhotometricInterpretation::MONOCHROME2);
    image.SetSpacing(0, 0.8);  // between columns
    image.SetSpacing(1, 0.7);  // between rows
    const double origin[3] = {-5, 7, s.position};
    image.SetOrigin(origin);
    const double cosines[6] = {1, 0, 0, 0, 1, 0};
    image.SetDirectionCosines(cosines);
    image.SetSlope(s.slope);
    image.SetIntercept(s.intercept);
    std::vector<int16_t> pixels;
    for (unsigned r = 0; r < s.rows; r++)
        for (unsigned c = 0; c < kColumns; c++) pixels.push_back(Stored(s.position, r, c));
    gdcm::DataElement data(gdcm::Tag(0x7fe0, 0x0010));
    data.SetByteValue(reinterpret_cast<const char*>(pixels.data()), (uint32_t)(pixels.size() * 2));
    image.SetDataElement(data);
    if (s.rle) {
        gdcm::ImageChangeTransferSyntax change;
        change.SetTransferSyntax(gdcm::TransferSyntax::RLELossless);
        change.SetInput(image);
        ASSERT_TRUE(change.Change());
        writer.SetImage(change.GetOutput());
    }
    gdcm::DataSet& ds = writer.GetFile().GetDataSet();
    gdcm::Attribute<0x0008, 0x0016> sopClass = {"1.2.840.10008.5.1.4.1.1.2"};  // CT Image Storage
    ds.Replace(sopClass.GetAsDataElement());
    gdcm::Attribute<0x0020, 0x000e> series = {s.series.c_str()};
    ds.Replace(series.GetAsDataElement());
    gdcm::Attribute<0x0020, 0x0013> instance = {s.instance};
    ds.Replace(instance.GetAsDataElement());
    writer.SetFileName((dir + "/" + s.name).c_str());
    ASSERT_TRUE(writer.Write()) << s.name;
}

// Three slices at 10, 12.5, 15 whose names and instance numbers run against their positions.
std::vector<SliceFile> Shuffled() {
    return {{"a.dcm", 15, "1.2.3.4", 1}, {"b.dcm", 10, "1.2.3.4", 3}, {"c.dcm", 12.5, "1.2.3.4", 2}};
}

struct DicomCase {
    const char* name;
    std::vector<SliceFile> slices;
    const char* series;       // argument after the directory, or null
    const char* refusal;      // a piece of the one refusal line, or null when it loads
    double slope, intercept;  // applied to every slice when it loads
    const char* type;         // sample type reported
};

std::vector<DicomCase> Cases() {
    std::vector<DicomCase> cases;
    cases.push_back({"shuffled_order", Shuffled(), nullptr, nullptr, 1, 0, "int16"});
    std::vector<SliceFile> ct = Shuffled();
    for (SliceFile& s : ct) {
        s.slope = 2;
        s.intercept = -1024;
    }
    cases.push_back({"rescaled_int16", ct, nullptr, nullptr, 2, -1024, "int16"});
    std::vector<SliceFile> half = Shuffled();
    for (SliceFile& s : half) {
        s.slope = 0.25;
        s.intercept = 0.5;
    }
    cases.push_back({"rescaled_float", half, nullptr, nullptr, 0.25, 0.5, "float32"});
    std::vector<SliceFile> rle = Shuffled();
    for (SliceFile& s : rle) s.rle = true;
    cases.push_back({"rle_compressed", rle, nullptr, nullptr, 1, 0, "int16"});
    std::vector<SliceFile> two = Shuffled();
    two.push_back({"d.dcm", 10, "1.2.3.9", 1});
    cases.push_back({"two_series", two, nullptr, "holds 2 series (1.2.3.4, 1.2.3.9); name one", 1, 0, ""});
    cases.push_back({"two_series_one_chosen", two, "1.2.3.4", nullptr, 1, 0, "int16"});
    cases.push_back(
        {"unknown_series", two, "7.7", "holds no series 7.7 (it holds 1.2.3.4, 1.2.3.9)", 1, 0, ""});
    std::vector<SliceFile> gap = Shuffled();
    gap.push_back({"e.dcm", 20, "1.2.3.4", 4});  // 17.5 is missing
    cases.push_back(
        {"missing_slice", gap, nullptr, "is unevenly spaced: a.dcm and e.dcm are 5 apart", 1, 0, ""});
    std::vector<SliceFile> twice = Shuffled();
    twice.push_back({"f.dcm", 15, "1.2.3.4", 4});
    cases.push_back({"same_position", twice, nullptr, "two slices at the same position", 1, 0, ""});
    std::vector<SliceFile> mixed = Shuffled();
    mixed[2].rows = 2;
    cases.push_back({"mixed_sizes", mixed, nullptr, "mixes slice sizes", 1, 0, ""});
    return cases;
}

std::string Construct(const std::string& dir, const char* series, std::unique_ptr<HeightField>& field) {
    std::vector<std::string> args = {"quorlex", dir};
    if (series != nullptr) args.push_back(series);
    std::string output;
    field = ConstructHeightField(args, &output);
    return output;
}

TEST(DicomLoadingTest, SeriesTable) {
    for (const DicomCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        const std::string dir = MakeTempDirectory("/tmp/quorlex-dicom-XXXXXX");
        for (const SliceFile& s : c.slices) WriteSlice(dir, s);
        std::unique_ptr<HeightField> field;
        const std::string output = Construct(dir, c.series, field);
        if (c.refusal != nullptr) {
            EXPECT_EQ(field, nullptr);
            EXPECT_NE(output.find(c.refusal), std::string::npos) << output;
            EXPECT_NE(output.find("DICOM "), std::string::npos) << output;
        } else {
            ASSERT_NE(field, nullptr) << output;
            EXPECT_EQ(field->xDim, 3);
            EXPECT_EQ(field->yDim, (long)kRows);
            EXPECT_EQ(field->zDim, (long)kColumns);
            EXPECT_STREQ(field->sampleTypeName, c.type);
            EXPECT_STREQ(field->formatName, "DICOM series");
            EXPECT_FLOAT_EQ(field->spacing[0], 2.5f);
            EXPECT_FLOAT_EQ(field->spacing[1], 0.7f);
            EXPECT_FLOAT_EQ(field->spacing[2], 0.8f);
            const double positions[3] = {10, 12.5, 15};
            for (long x = 0; x < 3; x++)
                for (unsigned y = 0; y < kRows; y++)
                    for (unsigned z = 0; z < kColumns; z++)
                        ASSERT_EQ(*field->height(x, y, z),
                                  (float)(Stored(positions[x], y, z) * c.slope + c.intercept))
                            << x << " " << y << " " << z;
        }
        ASSERT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
    }
}

// Files that are no slices: a text file, a DICOM file cut short inside its pixel data.
TEST(DicomLoadingTest, NoImageAmongTheSlicesIsNamed) {
    struct Case {
        const char* name;
        std::string bytes;  // of the extra file; empty: a.dcm cut to half its length
        const char* refusal;
    } cases[] = {
        {"notes.txt", "a note, not a slice\n", "notes.txt is not a DICOM file"},
        {"a.dcm", "", "a.dcm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = MakeTempDirectory("/tmp/quorlex-dicom-XXXXXX");
        for (const SliceFile& s : Shuffled()) WriteSlice(dir, s);
        if (!c.bytes.empty()) {
            WriteBytesFile(dir, c.name, c.bytes);
        } else {
            const std::string path = dir + "/" + c.name;
            ASSERT_EQ(truncate(path.c_str(), 700), 0);
        }
        std::unique_ptr<HeightField> field;
        const std::string output = Construct(dir, nullptr, field);
        EXPECT_EQ(field, nullptr);
        EXPECT_NE(output.find(c.refusal), std::string::npos) << output;
        ASSERT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
    }
}

}  // namespace
