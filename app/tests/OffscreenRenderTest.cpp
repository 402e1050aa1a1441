// quorlex-batch render against the window: the PNG it draws off screen of a small volume and the
// window's own picture of the same view (its start-up view, the same isovalue), pixel by pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "QuorlexSession.h"
#include "RunCommand.h"

namespace {

// Two wide Gaussian bumps on a ramp: at the start isovalue 0.9 two round contours of some six
// samples' radius, large enough that lighting and shading fill many pixels.
std::string TwoBumps() {
    static const std::string path =
        WriteRawVolume("render_two_bumps", 24, 28, 32, [](long x, long y, long z) {
            auto bump = [&](double cx, double cy, double cz, double h) {
                const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz);
                return h * std::exp(-d2 / 400.0);
            };
            return (unsigned)(std::lround(std::max(bump(12, 9, 10, 1000), bump(12, 19, 22, 990))) + x + y +
                              z);
        });
    return path;
}

Image ReadPng(const std::string& path) {
    Image image;
    image.FromPpm(RunCommand("convert '" + path + "' ppm:-").out);
    return image;
}

TEST(OffscreenRender, PngMatchesTheWindowsPictureOfTheSameView) {
    const std::string volume = TwoBumps();
    QuorlexSession::Options options;
    options.arguments = {volume, "2", "24", "28", "32"};
    QuorlexSession session(options);
    ASSERT_TRUE(session.ok()) << session.output();
    const Rect pane = session.Pane("Isosurface Pane");
    const Image window = session.Capture();
    ASSERT_GT(window.width, 0);

    // The window's isovalue: the slider's 0.9 of the sample range, in the pane's own float sums.
    float lo = 1e30f, hi = -1e30f;
    for (long x = 0; x < 24; x++)
        for (long y = 0; y < 28; y++)
            for (long z = 0; z < 32; z++) {
                const float v = (float)(std::lround(std::max(
                                            1000 * std::exp(-((x - 12.0) * (x - 12) + (y - 9.0) * (y - 9) +
                                                              (z - 10.0) * (z - 10)) /
                                                            400.0),
                                            990 * std::exp(-((x - 12.0) * (x - 12) + (y - 19.0) * (y - 19) +
                                                             (z - 22.0) * (z - 22)) /
                                                           400.0))) +
                                        x + y + z);
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
    const float isovalue = lo + 0.9f * (hi - lo);
    char command[512];
    const std::string png = std::string(QUORLEX_TEST_DIR) + "/render_two_bumps.png";
    std::snprintf(command, sizeof command,
                  "%s render --iso %.9g --width %d --height %d --out '%s' '%s' 2 24 28 32 2>&1",
                  QUORLEX_BATCH_BIN, isovalue, pane.width, pane.height, png.c_str(), volume.c_str());
    const CommandResult run = RunCommand(command);
    ASSERT_EQ(run.status, 0) << run.out;
    const Image picture = ReadPng(png);
    ASSERT_EQ(picture.width, pane.width);
    ASSERT_EQ(picture.height, pane.height);

    // Both rasterise in software (the window under Xvfb, the PNG in OSMesa); they may round
    // a shade or an edge pixel differently, nothing more (measured: no channel more than 10 apart).
    long drawn = 0, differing = 0;
    int largest = 0;
    for (int y = 0; y < pane.height; y++)
        for (int x = 0; x < pane.width; x++) {
            const unsigned char* w = QuorlexSession::PixelIn(window, pane, x, y);
            const unsigned char* p = picture.At(x, pane.height - 1 - y);
            int d = 0;
            for (int c = 0; c < 3; c++) d = std::max(d, std::abs((int)w[c] - (int)p[c]));
            largest = std::max(largest, d);
            drawn += !(w[0] == 255 && w[1] == 255 && w[2] == 255);
            differing += d > 12;
        }
    const long pixels = (long)pane.width * pane.height;
    EXPECT_GT(drawn, pixels / 100) << "the view shows too little to compare";
    EXPECT_LE(differing, pixels / 1000) << "largest channel difference " << largest;
    std::remove(png.c_str());
}

}  // namespace
