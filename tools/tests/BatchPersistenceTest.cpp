// quorlex-batch persistence on a line whose pairs are worked out by hand.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <vector>

#include "FreshDirectoryTest.h"
#include "RunBatch.h"

namespace {

// Along z: 0 5 1 4 2, a tree that is the line itself. Its leaves are the ends z0 and z4. The
// cheapest, z4 below z3 (height 2), goes first: z3 is then a leaf above z2 (3), then z2 a leaf
// below z1 (4), and the arc z1-z0 is left: the essential pair 0 .. 5.
const char* const kLine = "persistence-line.raw";

void WriteLine() {
    const unsigned char samples[] = {0, 0, 5, 0, 1, 0, 4, 0, 2, 0};
    FILE* file = std::fopen(kLine, "wb");
    std::fwrite(samples, 1, sizeof samples, file);
    std::fclose(file);
}

// The rows with the node numbers (internal) dropped: kind, birth x y z value, death x y z value,
// persistence.
std::vector<std::string> RowsWithoutNodes(const std::string& out) {
    std::istringstream lines(out);
    std::string line;
    std::getline(lines, line);
    std::vector<std::string> rows;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, '\t')) fields.push_back(cell);
        std::string row;
        for (size_t i = 0; i < fields.size(); i++)
            if (i != 1 && i != 6) row += (row.empty() ? "" : " ") + fields[i];
        rows.push_back(row);
    }
    return rows;
}

using BatchPersistence = FreshDirectoryTest;

TEST_F(BatchPersistence, PairsOfTheLineInPruningOrder) {
    WriteLine();
    BatchRun run = RunBatch(std::string("persistence --svg diagram.svg ") + kLine + " 2 1 1 5");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(
        run.out.substr(0, run.out.find('\n')),
        "kind\tbirth_node\tbirth_x\tbirth_y\tbirth_z\tbirth\tdeath_node\tdeath_x\tdeath_y\tdeath_z\tdeath\t"
        "persistence");
    const std::vector<std::string> expected = {
        "minimum 0 0 4 2 0 0 3 4 2",
        "maximum 0 0 3 4 0 0 2 1 3",
        "minimum 0 0 2 1 0 0 1 5 4",
        "essential 0 0 0 0 0 0 1 5 5",
    };
    EXPECT_EQ(RowsWithoutNodes(run.out), expected);
    const std::string svg = ReadWholeFile("diagram.svg");
    EXPECT_EQ(svg.rfind("<svg", 0), 0u);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);

    BatchRun json = RunBatch(std::string("persistence --json ") + kLine + " 2 1 1 5");
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out.rfind("{\"pairs\": [", 0), 0u);
    EXPECT_NE(json.out.find("\"kind\": \"essential\", \"birth\": {\"node\": "), std::string::npos);
    EXPECT_NE(json.out.find("\"persistence\": 3}"), std::string::npos);
}

TEST_F(BatchPersistence, AnUnwritableDiagramFailsAndLeavesNothing) {
    WriteLine();
    ASSERT_EQ(mkdir("a-directory", 0700), 0);
    for (const char* target : {"missing/diagram.svg", "a-directory", "/dev/full"}) {
        SCOPED_TRACE(target);
        BatchRun run = RunBatch(std::string("persistence --svg ") + target + " " + kLine + " 2 1 1 5");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(CountLines(run.err.substr(run.err.find("quorlex-batch persistence: "))), 1) << run.err;
        EXPECT_NE(run.err.find(std::string("cannot write ") + target), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(RunCommand("ls -A . a-directory").out,
              ".:\na-directory\n" + std::string(kLine) + "\n\na-directory:\n");
}

}  // namespace
