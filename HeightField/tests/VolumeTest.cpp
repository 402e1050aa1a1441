// Volumes in memory: the tree built from a Volume is the tree of the same samples read from a
// file, LoadVolume hands back what the file holds, and the program's log prints the lines it
// always printed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "HeightField.h"
#include "RecordedRun.h"
#include "TestVolumes.h"
#include "TreeInvariants.h"

namespace {

TEST(Volume, InMemoryGivesTheTreeOfTheSameSamplesFromAFile) {
    for (const TestVolume& volume : SmallVolumes()) {
        SCOPED_TRACE(volume.name);
        std::unique_ptr<HeightField> file = LoadTestVolume(volume);
        std::unique_ptr<HeightField> memory = BuildTestVolume(volume);
        ASSERT_NE(file, nullptr);
        ASSERT_NE(memory, nullptr);
        ExpectTreeInvariants(*memory);
        ExpectSameTree(*file, *memory);
    }
}

TEST(Volume, LoadVolumeReadsWhatTheFileHoldsAndBuildsItsTree) {
    for (const TestVolume& volume : SmallVolumes()) {
        SCOPED_TRACE(volume.name);
        const std::string path = WriteVolumeFile(volume);
        std::vector<std::string> arguments = VolumeArguments(volume, path);
        arguments.erase(arguments.begin(), arguments.begin() + 2);  // program name and path
        CapturingLog log;
        const Volume loaded = LoadVolume(path, arguments, log);
        std::remove(path.c_str());
        EXPECT_EQ(loaded.xDim, volume.xDim);
        EXPECT_EQ(loaded.yDim, volume.yDim);
        EXPECT_EQ(loaded.zDim, volume.zDim);
        // RAW files of two-byte samples keep their type; text volumes are floats.
        ASSERT_EQ(loaded.type, volume.FitsTwoBytes() ? SampleType::kUInt16 : SampleType::kFloat32);
        EXPECT_STREQ(loaded.formatName, volume.FitsTwoBytes() ? "RAW" : "text");
        for (long i = 0; i < volume.Count(); i++) {
            float value;
            if (loaded.type == SampleType::kUInt16) {
                uint16_t stored;
                std::memcpy(&stored, loaded.samples.data() + 2 * i, 2);
                value = stored;
            } else {
                std::memcpy(&value, loaded.samples.data() + 4 * i, 4);
            }
            ASSERT_EQ(value, volume.samples[(size_t)i]) << "sample " << i;
        }
        std::unique_ptr<HeightField> file = LoadTestVolume(volume);
        HeightField fromLoaded(loaded, Options{}, &log);
        ASSERT_NE(file, nullptr);
        ExpectSameTree(*file, fromLoaded);
        EXPECT_STREQ(fromLoaded.formatName, loaded.formatName);
    }
}

// Worked by hand: rows 9 2 8 / 0 1 3 give two maxima meeting at the saddle 2 above the minimum 0.
TEST(Volume, AHandMadeVolumeInMemoryGivesItsHandWorkedTree) {
    const float samples[] = {9, 2, 8, 0, 1, 3};
    Volume volume = Volume::Of(SampleType::kFloat32, 1, 2, 3, samples);
    volume.spacing[2] = 0.5f;
    CapturingLog log;
    Options options;
    options.collapseEpsilonEdgesOnConstruction = false;
    HeightField field(volume, options, &log);
    EXPECT_EQ(field.nValidArcs, 3);
    EXPECT_EQ(field.nValidNodes, 4);
    EXPECT_EQ(field.spacing[2], 0.5f);
    EXPECT_STREQ(field.formatName, "buffer");
    EXPECT_NE(log.Text().find("Starting Construction\n"), std::string::npos);
}

TEST(Volume, ARefusedFileThrowsItsLineAndLogsNothingOfIt) {
    CapturingLog log;
    try {
        LoadVolume("/nonexistent/volume.raw", {"2", "2", "2", "2"}, log);
        FAIL() << "loaded";
    } catch (const ConstructionError& failure) {
        EXPECT_STREQ(failure.what(), "Unable to open RAW format file /nonexistent/volume.raw");
    }
    EXPECT_EQ(log.Text().find("Unable to open"), std::string::npos);
}

// The program's log, standard output, prints the construction report of the recorded run of
// `quorlex-batch info` on the shipped scan, line for line (durations and clocks aside).
TEST(Volume, TheProgramsLogPrintsTheRecordedReport) {
    std::unique_ptr<HeightField> field;
    const std::string printed = CaptureStdout([&] {
        field =
            std::make_unique<HeightField>(ShippedScanPath(), std::vector<std::string>{"2", "70", "76", "96"});
    });
    ASSERT_NE(field, nullptr);
    const std::string recorded = RecordedBatchInfo();
    const std::string report = recorded.substr(0, recorded.find("Summary of "));
    EXPECT_EQ(MaskRunFigures(printed), MaskRunFigures(report));
}

}  // namespace
