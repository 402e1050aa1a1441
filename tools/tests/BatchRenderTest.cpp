// quorlex-batch render: its refusals, and an output that cannot be written leaves nothing behind.
// (The picture itself is checked against the window's under Xvfb, and its geometry from Python.)
#include <gtest/gtest.h>

#include <string>

#include "FreshDirectoryTest.h"
#include "RunBatch.h"

namespace {

const char* const kCube = " cube.raw 1 3 3 3";

void WriteCube() {
    std::string bytes(27, '\0');
    bytes[13] = 9;  // one bright sample in the middle
    FILE* file = std::fopen("cube.raw", "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

using BatchRender = FreshDirectoryTest;

TEST_F(BatchRender, RefusalsAndUnwritableOutputs) {
    WriteCube();
    ASSERT_EQ(std::system("mkdir a-directory.png"), 0);
    struct Case {
        const char* args;
        int status;
        const char* line;  // a piece of the one line on standard error
    } cases[] = {
        {"render --iso 4 --out picture.jpg", 2, "give --out a .png name, not 'picture.jpg'"},
        {"render --iso 4", 2, "give --out PATH.png"},
        {"render --out p.png", 2, "give exactly one of --iso V and --local F"},
        {"render --tree --iso 4 --out p.png", 2, "--tree draws the tree"},
        {"render --iso 4 --width 0 --out p.png", 2,
         "option --width needs a whole number of pixels from 1 to 8192"},
        {"render --iso 4 --height 9000 --out p.png", 2, "option --height needs a whole number"},
        {"render --iso 4 --view 0,0,0 --out p.png", 2,
         "option --view needs a direction X,Y,Z that is not zero"},
        {"render --iso 4 --view 1,2 --out p.png", 2, "option --view needs a direction"},
        {"render --iso 4 --out missing/p.png", 1, "cannot write missing/p.png"},
        {"render --iso 4 --out a-directory.png", 1, "cannot write a-directory.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        BatchRun run = RunBatch(std::string(c.args) + kCube);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.line), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(RunCommand("ls -A . a-directory.png").out,
              ".:\na-directory.png\ncube.raw\n\na-directory.png:\n");

    BatchRun run = RunBatch(std::string("render --tree --width 64 --height 48 --out tree.png") + kCube);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Wrote 64 x 48 pixels to tree.png\n");
    const std::string png = ReadWholeFile("tree.png");
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    EXPECT_EQ(png.substr(16, 8), std::string("\0\0\0\x40\0\0\0\x30", 8));  // IHDR: 64 x 48

    // The tree through dot -Tsvg: one drawn node per tree node, one edge per arc, the rank
    // scaffolding hidden.
    BatchRun tree = RunBatch(std::string("tree") + kCube);
    ASSERT_EQ(tree.status, 0) << tree.err;
    const int arcs = CountLines(tree.out) - 1;
    run = RunBatch(std::string("render --tree --out tree.svg") + kCube);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string svg = ReadWholeFile("tree.svg");
    auto count = [&](const std::string& what) {
        int n = 0;
        for (size_t at = svg.find(what); at != std::string::npos; at = svg.find(what, at + 1)) n++;
        return n;
    };
    EXPECT_EQ(count("class=\"node\""), arcs + 1);
    EXPECT_EQ(count("class=\"edge\""), arcs);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
}

}  // namespace
