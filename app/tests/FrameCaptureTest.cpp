// Frame files without a window: the P6 layout of what WriteFrame writes (header, rows from the top,
// rows of exactly w * 3 bytes), numbering that never overwrites a frame of an earlier run, and the
// failure line when ./ppm is missing. Each test runs in a fresh directory of its own.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FrameCapture.h"
#include "FreshDirectoryTest.h"
#include "RunCommand.h"
#include "TestVolumes.h"

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every entry of ./ppm, hidden ones included, in name order, one blank after each.
std::string ListPpm() { return RunCommand("ls -A ppm 2>/dev/null | tr '\\n' ' '").out; }

// w x h pixels, bottom row first, whose bytes tell their own row and column: red = row from
// the bottom, green = column, blue = 7.
std::vector<unsigned char> Gradient(int w, int h) {
    std::vector<unsigned char> rgb((size_t)w * h * 3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            unsigned char* p = &rgb[3 * ((size_t)y * w + x)];
            p[0] = (unsigned char)y, p[1] = (unsigned char)x, p[2] = 7;
        }
    return rgb;
}

class FrameCaptureTest : public FreshDirectoryTest {
  protected:
    void SetUp() override {
        FreshDirectoryTest::SetUp();
        frameNo = 0;
    }
};

TEST_F(FrameCaptureTest, HeaderThenRowsFromTheTopOfExactlyThreeBytesPerPixel) {
    ASSERT_EQ(std::system("mkdir ppm"), 0);
    // 1001 pixels: a row of 3003 bytes, not a multiple of 4.
    for (int w : {4, 1001}) {
        SCOPED_TRACE(w);
        const int h = 3;
        const std::string printed =
            CaptureStdout([&] { EXPECT_TRUE(WriteFrame(Gradient(w, h).data(), w, h)); });
        EXPECT_EQ(printed, "");
        const std::string name = w == 4 ? "ppm/frame000.ppm" : "ppm/frame001.ppm";
        const std::string file = ReadFile(name);
        const std::string header = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
        ASSERT_EQ(file.size(), header.size() + (size_t)w * h * 3);
        EXPECT_EQ(file.substr(0, header.size()), header);
        for (int row = 0; row < h; row++)         // rows of the file, from the top
            for (int x = 0; x < w; x += w - 1) {  // first and last pixel of each row
                const size_t at = header.size() + 3 * ((size_t)row * w + x);
                EXPECT_EQ((unsigned char)file[at], h - 1 - row) << row << " " << x;
                EXPECT_EQ((unsigned char)file[at + 1], (unsigned char)x) << row << " " << x;
                EXPECT_EQ((unsigned char)file[at + 2], 7) << row << " " << x;
            }
    }
    EXPECT_EQ(ListPpm(), "frame000.ppm frame001.ppm ");
    EXPECT_EQ(frameNo, 2);
}

TEST_F(FrameCaptureTest, AnEarlierRunsFramesAreNeverOverwritten) {
    ASSERT_EQ(std::system("mkdir ppm && echo keep > ppm/frame000.ppm && echo keep > ppm/frame004.ppm"
                          " && echo other > ppm/frame_x.ppm && echo other > ppm/frame12.ppm"),
              0);
    const std::vector<unsigned char> pixel = Gradient(1, 1);
    EXPECT_TRUE(WriteFrame(pixel.data(), 1, 1));
    EXPECT_TRUE(WriteFrame(pixel.data(), 1, 1));
    EXPECT_EQ(ReadFile("ppm/frame000.ppm"), "keep\n");
    EXPECT_EQ(ReadFile("ppm/frame004.ppm"), "keep\n");
    EXPECT_EQ(ReadFile("ppm/frame005.ppm").substr(0, 3), "P6\n");
    EXPECT_EQ(ReadFile("ppm/frame006.ppm").substr(0, 3), "P6\n");
    // No temporary file stays behind.
    EXPECT_EQ(ListPpm(), "frame000.ppm frame004.ppm frame005.ppm frame006.ppm frame12.ppm frame_x.ppm ");
}

TEST_F(FrameCaptureTest, AMissingDirectoryGivesTheFailureLineAndUsesTheNumberUp) {
    const std::vector<unsigned char> pixel = Gradient(1, 1);
    bool written = true;
    EXPECT_EQ(CaptureStdout([&] { written = WriteFrame(pixel.data(), 1, 1); }),
              "Unable to write file ./ppm/frame000.ppm\n");
    EXPECT_FALSE(written);
    EXPECT_EQ(frameNo, 1);
    EXPECT_EQ(CaptureStdout([&] { WriteFrame(pixel.data(), 1, 1); }),
              "Unable to write file ./ppm/frame001.ppm\n");
    EXPECT_EQ(RunCommand("ls -A").out, "");
}

}  // namespace
