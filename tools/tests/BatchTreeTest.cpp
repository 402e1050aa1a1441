// quorlex-batch tree on a line whose contour tree is known by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "FreshDirectoryTest.h"
#include "RunBatch.h"

namespace {

// Along z: 0 5 1 4 2. The tree is the line itself: arcs z1-z0 (height 5), z1-z2 (4),
// z3-z2 (3), z3-z4 (2). Leaves are z0 and z4 (minima at the ends); z1 and z3 have two arcs
// down and z2 two arcs up, so z1-z2 and z3-z2 are interior.
const char* const kLine = "tree-line.raw";

void WriteLine() {
    const unsigned samples[] = {0, 5, 1, 4, 2};
    FILE* file = std::fopen(kLine, "wb");
    for (unsigned v : samples) {
        unsigned char bytes[2] = {(unsigned char)v, (unsigned char)(v >> 8)};
        std::fwrite(bytes, 1, 2, file);
    }
    std::fclose(file);
}

// Rows without the arc number (its numbering is internal), as a set.
std::set<std::string> Rows(const std::string& out, std::string& header) {
    std::istringstream lines(out);
    std::getline(lines, header);
    std::set<std::string> rows;
    std::string line;
    while (std::getline(lines, line)) rows.insert(line.substr(line.find('\t') + 1));
    return rows;
}

// Each test writes the line volume in a directory of its own: two tests rewriting one file beside
// each other would read it half-written.
using BatchTree = FreshDirectoryTest;

TEST_F(BatchTree, PrintsEveryArcWithItsNodesAndLeafPriorities) {
    WriteLine();
    struct Case {
        const char* options;
        std::set<std::string> rows;  // top top_xyz value bottom... with node numbers dropped below
    } cases[] = {
        {"--measure Height",
         {"0\t0\t1\t5\t0\t0\t0\t0\t0\t5", "0\t0\t1\t5\t0\t0\t2\t1\t0\t-", "0\t0\t3\t4\t0\t0\t2\t1\t0\t-",
          "0\t0\t3\t4\t0\t0\t4\t2\t0\t2"}},
        // The cheapest leaf z3-z4 goes; z3 becomes an upper leaf of height 3.
        {"--measure height --size 3",
         {"0\t0\t1\t5\t0\t0\t0\t0\t0\t5", "0\t0\t1\t5\t0\t0\t2\t1\t0\t-", "0\t0\t3\t4\t0\t0\t2\t1\t0\t3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        BatchRun run = RunBatch(std::string("tree ") + c.options + " " + kLine + " 2 1 1 5");
        ASSERT_EQ(run.status, 0) << run.err;
        std::string header;
        std::set<std::string> rows = Rows(run.out, header);
        EXPECT_EQ(header,
                  "arc\ttop\ttop_x\ttop_y\ttop_z\ttop_value\tbottom\tbottom_x\tbottom_y\tbottom_z\t"
                  "bottom_value\tsamples\tnode_samples\tpriority");
        // Drop the node numbers (columns top and bottom) before comparing, and the node samples
        // (column 11): every sample of the line is a node, and each goes to one arc.
        std::set<std::string> positions;
        long nodeSamples = 0;
        for (const std::string& row : rows) {
            std::vector<std::string> cells;
            std::istringstream fields(row);
            std::string cell;
            while (std::getline(fields, cell, '\t')) cells.push_back(cell);
            ASSERT_EQ(cells.size(), 13u) << row;
            std::string kept;
            for (size_t i = 0; i < cells.size(); i++)
                if (i != 0 && i != 5 && i != 11) kept += (kept.empty() ? "" : "\t") + cells[i];
            positions.insert(kept);
            nodeSamples += std::stol(cells[11]);
        }
        EXPECT_EQ(positions, c.rows);
        EXPECT_EQ(nodeSamples, 5);  // no sample lies inside an arc: the nodes hold all five
    }
    std::remove(kLine);
}

TEST_F(BatchTree, JsonHasOneObjectPerArcAndRefusesUnknownMeasures) {
    WriteLine();
    BatchRun run = RunBatch(std::string("tree --json --measure volume ") + kLine + " 2 1 1 5");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("{\"file\": \"tree-line.raw\", \"measure\": \"Volume\", \"arcs\": [\n", 0), 0u)
        << run.out;
    size_t arcs = 0;
    for (size_t at = run.out.find("{\"arc\": "); at != std::string::npos;
         at = run.out.find("{\"arc\": ", at + 1))
        arcs++;
    EXPECT_EQ(arcs, 4u);
    EXPECT_NE(run.out.find("\"priority\": null}"), std::string::npos);
    EXPECT_EQ(run.out.substr(run.out.size() - 4), "\n]}\n");

    BatchRun bad = RunBatch(std::string("tree --measure area ") + kLine + " 2 1 1 5");
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err,
              "quorlex-batch tree: unknown measure 'area' (Height, Volume, \"Height * Vol\", \"Riemann HV\" "
              "or 1..4)\n");
    BatchRun zero = RunBatch(std::string("tree --size 0 ") + kLine + " 2 1 1 5");
    EXPECT_EQ(zero.status, 2);
    EXPECT_EQ(zero.err, "quorlex-batch tree: option --size needs a whole number of at least 1, not '0'\n");
    std::remove(kLine);
}

}  // namespace
