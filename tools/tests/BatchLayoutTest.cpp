// quorlex-batch layout: stepping by size and bound, the dot layout and layout files, run as a
// script would run them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "FreshDirectoryTest.h"
#include "RunBatch.h"

namespace {

// Every test writes its volumes and the fixed "dot" files in a directory of its own.
class BatchLayout : public FreshDirectoryTest {};

// A 4 x 5 x 6 text volume with many small bumps (its tree has a few dozen arcs).
std::string WriteBumpyVolume() {
    std::string path = "batch-layout-bumpy.txt";
    std::ofstream out(path);
    out << "4 5 6\n";
    for (int x = 0; x < 4; x++)
        for (int y = 0; y < 5; y++)
            for (int z = 0; z < 6; z++) out << (x * 7 + y * 13 + z * 29) % 31 << " ";
    return path;
}

// A 10 x 10 x 10 text volume of scrambled values: a tree of several hundred arcs.
std::string WriteNoisyVolume() {
    std::string path = "batch-layout-noisy.txt";
    std::ofstream out(path);
    out << "10 10 10\n";
    std::vector<int> values(1000);
    std::iota(values.begin(), values.end(), 0);
    std::shuffle(values.begin(), values.end(), std::mt19937(7));
    for (int v : values) out << v << " ";
    return path;
}

long TreeSize(const std::string& out) {
    std::smatch m;
    std::regex line("Tree: ([0-9]+) of ([0-9]+) arcs, ([0-9]+) nodes, priority bound [0-9]+\n$");
    return std::regex_search(out, m, line) ? std::stol(m[1]) : -1;
}

TEST_F(BatchLayout, SizeAndBoundStepTheTree) {
    const std::string volume = WriteBumpyVolume();
    struct Case {
        const char* options;
        long lo, hi;  // the size reached
    } cases[] = {
        {"--size 5", 5, 5},
        {"--size 100000", 0, 0},  // limited to the full tree, checked below
        {"--measure 1 --size 1", 1, 1},
        {"--bound 1", 1, 2},
        {"--bound 0 --measure 4", 2, 100000},
    };
    BatchRun full = RunBatch("layout --size 100000 " + volume);
    ASSERT_EQ(full.status, 0) << full.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(full.out, m, std::regex("of ([0-9]+) arcs")));
    const long fullSize = std::stol(m[1]);
    ASSERT_GT(fullSize, 10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        BatchRun run = RunBatch(std::string("layout ") + c.options + " " + volume);
        EXPECT_EQ(run.status, 0) << run.err;
        long size = TreeSize(run.out);
        if (c.hi == 0) {
            EXPECT_EQ(size, fullSize);
        } else {
            EXPECT_GE(size, c.lo);
            EXPECT_LE(size, c.hi);
        }
        EXPECT_EQ(CountLines(run.out), 1) << run.out;  // progress goes to standard error
    }
}

TEST_F(BatchLayout, SavedLayoutLoadsBackToTheSameText) {
    const std::string volume = WriteBumpyVolume();
    std::remove("batch-saved.layout");
    BatchRun save = RunBatch("layout --size 7 --save batch-saved.layout " + volume);
    ASSERT_EQ(save.status, 0) << save.err;
    EXPECT_EQ(TreeSize(save.out), 7);
    const std::string saved = ReadWholeFile("batch-saved.layout");
    EXPECT_EQ(saved.rfind("Nodes in this file: 8\n", 0), 0u) << saved;
    // Loaded on a tree shown at another size, then printed.
    BatchRun load = RunBatch("layout --load batch-saved.layout --save stdout " + volume);
    ASSERT_EQ(load.status, 0) << load.err;
    EXPECT_EQ(load.out, saved);
    EXPECT_NE(load.err.find("NodesToLoad: 8\n"), std::string::npos) << load.err;
}

// The measure's name and its code from the core's table select the same pruning: the saved
// layouts (size, positions, colours) are identical, and differ from the Riemann sum's (code 3).
TEST_F(BatchLayout, MeasureNameAndCodeGiveTheSameTree) {
    const std::string volume = WriteBumpyVolume();
    auto saved = [&](const std::string& measure) {
        BatchRun run = RunBatch("layout --measure " + measure + " --size 6 --save stdout " + volume);
        EXPECT_EQ(run.status, 0) << run.err;
        return run.out;
    };
    const std::string byName = saved("\"Height * Vol\"");
    EXPECT_FALSE(byName.empty());
    EXPECT_EQ(byName, saved("4"));
    EXPECT_EQ(saved("\"Riemann HV\""), saved("3"));
    EXPECT_NE(RunBatch("layout --help").out.find("\"Height * Vol\" (4)"), std::string::npos);
}

TEST_F(BatchLayout, DotLayoutSetsPositionsInTheUnitInterval) {
    const std::string volume = WriteBumpyVolume();
    BatchRun run = RunBatch("layout --size 6 --dot --save stdout " + volume);
    ASSERT_EQ(run.status, 0) << run.err;
    std::istringstream lines(run.out);
    std::string line;
    int nodes = 0;
    std::regex node("Node [0-9]+: X-Position +([-0-9.]+) Colour: [-0-9]+");
    while (std::getline(lines, line)) {
        std::smatch m;
        if (!std::regex_match(line, m, node)) continue;
        nodes++;
        double x = std::stod(m[1]);
        EXPECT_GE(x, 0.0);
        EXPECT_LE(x, 1.0);
    }
    EXPECT_EQ(nodes, 7);
    EXPECT_NE(run.err.find("Calling ContourTreeToDotFile() with 256 nodes.\n"), std::string::npos);
}

TEST_F(BatchLayout, FailuresSayWhatWentWrong) {
    const std::string volume = WriteBumpyVolume();
    struct Case {
        std::string args;
        int status;
        std::string errTail;
    } cases[] = {
        {"layout --measure 7 " + volume, 2,
         "quorlex-batch layout: unknown measure '7' (Height, Volume, \"Height * Vol\", \"Riemann HV\" or "
         "1..4)\n"},
        {"layout --bound 1.5 " + volume, 2,
         "quorlex-batch layout: option --bound needs a slider position from 0 to 1, not '1.5'\n"},
        {"layout --load /nonexistent/a.layout " + volume, 1,
         "Unable to open file /nonexistent/a.layout\n"
         "quorlex-batch layout: could not load layout /nonexistent/a.layout\n"},
        {"layout --save /nonexistent/a.layout " + volume, 1,
         "Unable to open file /nonexistent/a.layout\n"
         "quorlex-batch layout: could not save layout /nonexistent/a.layout\n"},
        {"layout --size 300 --dot " + WriteNoisyVolume(), 1, " arcs; a dot layout needs at most 255\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        BatchRun run = RunBatch(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.err.find(c.errTail), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

}  // namespace
