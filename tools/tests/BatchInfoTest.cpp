// quorlex-batch info on volumes whose figures are known without the tool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "RecordedRun.h"
#include "RunBatch.h"

namespace {

// Writes 2-byte little-endian samples to a RAW file in the working directory.
std::string WriteRaw16(const std::string& name, const std::vector<unsigned>& samples) {
    std::string bytes;
    for (unsigned v : samples) bytes += std::string{(char)(v & 255), (char)(v >> 8)};
    FILE* file = std::fopen(name.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    return name;
}

TEST(BatchInfo, SummarisesAHandDerivedLine) {
    // Along z: 0 3 1 4 2. Maxima 3 and 4 meet at the join saddle 1 (3 join nodes); minima 0, 1
    // and 2 meet at the split saddles 3 and 4 (5 split nodes); the tree is the line itself,
    // 4 arcs, none of zero height.
    std::string path = WriteRaw16("info-line.raw", {0, 3, 1, 4, 2});
    BatchRun run = RunBatch("info " + path + " 2 1 1 5");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    for (const char* line : {
             "Input size (n): 1 x 1 x 5 = 5\n",  // the construction report comes first
             "Summary of info-line.raw\n",
             "  dimensions            1 x 1 x 5 = 5 samples\n",
             "  sample range          0 .. 4\n",
#ifdef QUORLEX_HAS_VTK
             "  .vti reader           built (VTK ",
#else
             "  .vti reader           not in this build (it needs Debian's libvtk9-dev when built)\n",
#endif
             "  supernodes            3 join, 5 split\n",
             "  superarcs             4 before epsilon collapse, 4 after\n",
             "  Join Tree:            ",
             "  Split Tree:           ",
             "  Construction:         ",
             "  peak memory           ",
         }) {
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
    }
    EXPECT_LT(run.out.find("Input size"), run.out.find("Summary of"));
    std::remove(path.c_str());
}

TEST(BatchInfo, ReportsTheShippedScansShapeAndRange) {
    std::string path = std::string(QUORLEX_SOURCE_DIR) + "/data/density_1jzv_u16.raw";
    std::string bytes = ReadWholeFile(path);
    ASSERT_EQ(bytes.size(), 70u * 76 * 96 * 2);
    unsigned lo = 65535, hi = 0;
    for (size_t i = 0; i < bytes.size(); i += 2) {
        unsigned v = (unsigned char)bytes[i] | (unsigned)(unsigned char)bytes[i + 1] << 8;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    BatchRun run = RunBatch("info " + path + " 2 70 76 96");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("  dimensions            70 x 76 x 96 = 510720 samples\n"), std::string::npos);
    EXPECT_NE(
        run.out.find("  sample range          " + std::to_string(lo) + " .. " + std::to_string(hi) + "\n"),
        std::string::npos)
        << run.out;
    EXPECT_NE(
        run.out.find("  format                RAW, uint16 samples\n  spacing               1 x 1 x 1\n"),
        std::string::npos)
        << run.out;
}

// A typed file reports the format, sample type and spacing it read (x, y, z: the header lists z
// first).
TEST(BatchInfo, ReportsTheFormatSampleTypeAndSpacingOfATypedFile) {
    const std::string path = std::string(QUORLEX_BINARY_DIR) + "/batch-info-typed.nrrd";
    std::string samples;
    for (int i = 0; i < 24; i++) samples += std::string{(char)(i * 3 - 40), (char)0xff};  // int16, negative
    std::ofstream(path, std::ios::binary) << "NRRD0004\ntype: short\ndimension: 3\nsizes: 4 3 2\n"
                                             "endian: little\nencoding: raw\nspacings: 0.5 1.25 3\n\n"
                                          << samples;
    BatchRun run = RunBatch("info " + path);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("  dimensions            2 x 3 x 4 = 24 samples\n"
                           "  format                NRRD, int16 samples\n"
                           "  spacing               3 x 1.25 x 0.5\n"),
              std::string::npos)
        << run.out;
    std::remove(path.c_str());
}

}  // namespace

namespace {

// The construction report and the summary, line for line as the tool printed them before its
// core wrote through a log sink (a run recorded then); only durations, clock readings and the
// peak memory may differ, and the last line where the build has the .vti reader (the run was
// recorded in one without).
TEST(BatchInfo, PrintsTheRecordedRunOnTheShippedScan) {
    BatchRun run = RunBatch("info " + ShippedScanPath() + " 2 70 76 96");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::string recorded = RecordedBatchInfo();
#ifdef QUORLEX_HAS_VTK
    const std::string without = "not in this build (it needs Debian's libvtk9-dev when built)\n";
    ASSERT_GE(recorded.size(), without.size());
    ASSERT_EQ(recorded.substr(recorded.size() - without.size()), without);
    recorded.replace(recorded.size() - without.size(), without.size(),
                     "built (VTK " QUORLEX_VTK_VERSION ")\n");
#endif
    EXPECT_EQ(MaskRunFigures(run.out), MaskRunFigures(recorded));
}

}  // namespace
