// Dot export, the Graphviz round trip and tree layout files: byte-exact formats checked against
// hand-written expectations, a real dot run, and every way the outside world can fail.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "FreshDirectoryTest.h"
#include "HeightField.h"
#include "TestVolumes.h"
#include "TreeInvariants.h"

namespace {

// The 256 in these texts is fixed and not the tree's size: the four-node tree of TwoMaxima prints
// the same line and file name. The tests compare captured output with them byte for byte.
const char* const kUnableDotFile = "Unable to write to dotfile dot/layout_0256.dot\n";
const char* const kDotNoOutput =
    "Graphviz dot produced no layout in dot/layout_0256.txt (is dot installed?); positions "
    "unchanged.\n";
const char* const kCalling = "Calling ContourTreeToDotFile() with 256 nodes.\n";

// Binary mode keeps the bytes as they are on disk. A file that can't be opened gives an empty
// string, so a missing output shows up as a failed comparison in the caller.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces whatever the file held. The temporary stream is destroyed at the end of the statement,
// which flushes and closes it, so the text can be read back as soon as this returns.
void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// True for directories as well as files, which lets the tests ask about "dot" itself.
bool Exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// 1x2x3: maxima 9 and 8 meet at the saddle 2 above the minimum 0; nodes v0 = 9, v1 = 2, v2 = 8,
// v3 = 0 and arcs e0 = (v0, v1), e1 = (v2, v1), e2 = (v1, v3).
TestVolume TwoMaxima() {
    // x has extent 1 and is ignored. The first row is y = 0, so the maxima 9 and 8 sit at z = 0
    // and z = 2 with the saddle 2 between them.
    return MakeVolume("two_maxima", 1, 2, 3, [](long, long y, long z) {
        static const int values[2][3] = {{9, 2, 8}, {0, 1, 3}};
        return values[y][z];
    });
}

// Each test runs in a fresh directory of its own, so that "dot" and layout files start absent.
class LayoutTest : public FreshDirectoryTest {};

// Covers all supernodes and not just the valid ones, so a move of a pruned node would show up too.
std::vector<float> Positions(const HeightField& f) {
    std::vector<float> x;
    for (long i = 0; i < f.nSuperNodes; i++) x.push_back(f.supernodes[i].xPosn);
    return x;
}

// Needs a working dot: the captured text must be the calling line alone, and a run without dot
// adds the kDotNoOutput line. The golden file is found through the source directory because the
// test runs in a directory of its own.
TEST_F(LayoutTest, DotFileOfASmallTreeIsByteExact) {
    std::unique_ptr<HeightField> f = LoadTestVolume(TwoMaxima());
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->nValidArcs, 3);
    std::string out = CaptureStdout([&] { f->DoDotLayout(); });
    EXPECT_EQ(out, kCalling);
    EXPECT_EQ(ReadFile("dot/layout_0256.dot"),
              ReadFile(std::string(QUORLEX_SOURCE_DIR) + "/HeightField/tests/golden/two_maxima_layout.dot"));
}

TEST_F(LayoutTest, RealDotRunPlacesEveryNodeInTheUnitInterval) {
    std::unique_ptr<HeightField> f = LoadTestVolume(RandomVolume("random_dot", 3, 4, 4, 4, 21));
    ASSERT_NE(f, nullptr);
    // Bounds on the random tree: more than two arcs to make the layout worth checking, and at most
    // 255 because DoDotLayout skips larger trees.
    ASSERT_GT(f->nValidArcs, 2);
    ASSERT_LE(f->nValidArcs, 255);
    // Out-of-range marks: every valid node must be given a new position by dot.
    for (long i = 0; i < f->nValidNodes; i++) f->supernodes[f->validNodes[i]].xPosn = -7.0f;
    std::string out = CaptureStdout([&] { f->DoDotLayout(); });
    EXPECT_EQ(out, kCalling);  // no complaint about node ids
    EXPECT_TRUE(Exists("dot/layout_0256.txt"));
    for (long i = 0; i < f->nValidNodes; i++) {
        float x = f->supernodes[f->validNodes[i]].xPosn;
        EXPECT_GE(x, 0.0f);
        EXPECT_LE(x, 1.0f);
    }
    ExpectTreeInvariants(*f);
}

// A failing dot must never let a layout from an earlier run pass for a new one.
TEST_F(LayoutTest, MissingOrBlockedDotLeavesPositionsAndSaysWhy) {
    // Both expected texts start with kCalling, since that line is printed before the dot file is
    // opened. In the first case the write already fails, so whether dot is on the path makes no
    // difference there.
    struct Case {
        const char* name;
        bool dotDirIsAFile;
        bool dotOnPath;
        std::string expected;
    } cases[] = {
        {"dot directory is a file", true, true, std::string(kCalling) + kUnableDotFile},
        {"dot not installed, stale output", false, false, std::string(kCalling) + kDotNoOutput},
    };
    // Well-formed Graphviz plain output that names v0 and v1, both nodes of this tree. If it were
    // taken for fresh output, the comparison of positions below could reveal it.
    const std::string stale =
        "graph 1 2 2\nnode v0 1 1 0.5 0.5 v0 solid ellipse black lightgrey\n"
        "node v1 1 1 0.5 0.5 v1 solid ellipse black lightgrey\nedge v0 v1 2 0 0 0 0 0 0 solid black\n"
        "stop\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one directory, and "dot" is a plain file in one and a directory in the
        // other, so each starts by removing it.
        std::system("rm -rf dot");
        if (c.dotDirIsAFile) {
            // A plain file under the directory's name makes opening anything below "dot/" fail,
            // whatever the permissions of the user running the test.
            WriteFile("dot", "not a directory");
        } else {
            ASSERT_EQ(mkdir("dot", 0777), 0);
            WriteFile("dot/layout_0256.txt", stale);
        }
        std::unique_ptr<HeightField> f = LoadTestVolume(TwoMaxima());
        ASSERT_NE(f, nullptr);
        std::vector<float> before = Positions(*f);
        // A copy is taken because the pointer from getenv may no longer be valid after setenv.
        std::string savedPath = getenv("PATH") != nullptr ? getenv("PATH") : "";
        if (!c.dotOnPath) {
            // An empty directory as the whole PATH hides dot. The mkdir would fail on a second
            // round, so only one case of the table may have dotOnPath false.
            ASSERT_EQ(mkdir("empty-path", 0777), 0);
            setenv("PATH", (dir_ + "/empty-path").c_str(), 1);
        }
        std::string out = CaptureStdout([&] { f->DoDotLayout(); });
        // Restored at once, because the next round's "rm -rf dot" is looked up through PATH too.
        setenv("PATH", savedPath.c_str(), 1);
        EXPECT_EQ(out, c.expected);
        EXPECT_EQ(Positions(*f), before);
        if (!c.dotDirIsAFile) {
            // The old output must be gone, not merely ignored, or a later run could still pick it
            // up.
            EXPECT_FALSE(Exists("dot/layout_0256.txt"));
        }
    }
}

// The flat volume has a single node, so its lowest and highest values coincide and the rank must
// still come out as 0. The large tree lies above the limit of 255 arcs, where the call prints
// nothing and doesn't even create the directory.
TEST_F(LayoutTest, FlatVolumeGoesToRankZeroAndLargeTreesAreLeftAlone) {
    std::unique_ptr<HeightField> flat =
        LoadTestVolume(MakeVolume("flat", 2, 2, 2, [](long, long, long) { return 7; }));
    ASSERT_NE(flat, nullptr);
    ASSERT_EQ(flat->nValidNodes, 1);
    CaptureStdout([&] { flat->DoDotLayout(); });
    std::string dot = ReadFile("dot/layout_0256.dot");
    EXPECT_NE(dot.find("\t{ rank = same; 0; v" + std::to_string(flat->validNodes[0]) + "; }\n"),
              std::string::npos);

    // Clears what the flat volume's run left, so that the last check speaks for the large tree
    // alone.
    std::system("rm -rf dot");
    std::unique_ptr<HeightField> large = LoadTestVolume(RandomVolume("large", 10, 10, 10, 0, 22));
    ASSERT_NE(large, nullptr);
    ASSERT_GT(large->nValidArcs, 255);
    EXPECT_EQ(CaptureStdout([&] { large->DoDotLayout(); }), "");
    EXPECT_FALSE(Exists("dot"));
}

// ---- layout files ----

// What a layout file restores: the size, positions and colours of the valid nodes, and the
// colours, activity and contour values of the valid arcs.
struct LayoutState {
    long size;
    // Node id to position and colour, with the position rounded to five decimals by StateOf.
    std::map<long, std::pair<float, int>> nodes;
    std::map<long, std::pair<int, float>> arcs;  // colour, contour value (NaN when inactive)
};

// Layout files carry five decimals, so floats are rounded the same way before comparing: a
// position of 1/6 is written as 0.16667, and both the original and the reloaded value become
// 0.16667 here.
LayoutState StateOf(const HeightField& f) {
    LayoutState s{f.nValidArcs, {}, {}};
    for (long i = 0; i < f.nValidNodes; i++) {
        const Supernode& n = f.supernodes[f.validNodes[i]];
        s.nodes[f.validNodes[i]] = {std::round(n.xPosn * 1e5f) / 1e5f, n.colour};
    }
    for (long i = 0; i < f.nValidArcs; i++) {
        const Superarc& a = f.superarcs[f.validArcs[i]];
        s.arcs[f.validArcs[i]] = {a.colour,
                                  a.CheckFlag(kArcActive) ? std::round(a.contourValue * 1e5f) / 1e5f : NAN};
    }
    return s;
}

// The node maps compare directly, but NaN is unequal to itself, so arcs are compared one by one.
// Equal sizes plus each arc of a being found in b mean that both hold the same arcs. If only b's
// arc is inactive, EXPECT_NEAR gets a NaN and fails, so a change of activity is caught in either
// direction.
void ExpectSameState(const LayoutState& a, const LayoutState& b) {
    EXPECT_EQ(a.size, b.size);
    EXPECT_EQ(a.nodes, b.nodes);
    ASSERT_EQ(a.arcs.size(), b.arcs.size());
    for (const auto& [arc, value] : a.arcs) {
        SCOPED_TRACE("arc " + std::to_string(arc));
        ASSERT_EQ(b.arcs.count(arc), 1u);
        EXPECT_EQ(value.first, b.arcs.at(arc).first);
        if (std::isnan(value.second))
            EXPECT_TRUE(std::isnan(b.arcs.at(arc).second));
        else
            EXPECT_NEAR(value.second, b.arcs.at(arc).second, 1e-5);
    }
}

// Takes a node id, not an index into validNodes.
float Value(const HeightField& f, long node) { return *f.supernodes[node].value; }

// Pruned by volume, stepped to `size`, with positions, colours and every third arc active
// halfway up its range.
std::unique_ptr<HeightField> DecoratedTree(long size) {
    // The seed is fixed, so two calls with the same size give the same tree with the same node
    // ids; one test relies on this to pick ids from a second copy. A failed load returns null for
    // the caller to assert on.
    std::unique_ptr<HeightField> f = LoadTestVolume(RandomVolume("layout", 6, 6, 6, 0, 23));
    if (f == nullptr) return f;
    CaptureStdout([&] {
        // The priority decides which arcs are pruned first, so it is set before stepping to the
        // size.
        f->ResetCollapsePriority(2);
        f->UpdateToFixedSize(size);
    });
    for (long i = 0; i < f->nValidNodes; i++) {
        // 37 and 100 have no common factor, so the first hundred nodes get distinct positions: i =
        // 1 gives 0.37 and i = 3 gives 0.11. All lie below 1 and the colours run from 0 to 8, as
        // the loader demands.
        f->supernodes[f->validNodes[i]].xPosn = (float)((i * 37) % 100) / 100.0f;
        f->supernodes[f->validNodes[i]].colour = (short)(i % 9);
    }
    for (long i = 0; i < f->nValidArcs; i++) {
        long a = f->validArcs[i];
        // The offset of 4 gives an arc a different colour from the node at the same index, so
        // mixing up the two kinds of line would be noticed.
        f->superarcs[a].colour = (short)((i + 4) % 9);
        if (i % 3 == 0)
            f->AddToActive(a,
                           0.5f * (Value(*f, f->superarcs[a].topID) + Value(*f, f->superarcs[a].bottomID)));
    }
    return f;
}

// The tree is saved at 20 arcs, then selected in, grown to 45 arcs and recoloured, so the load has
// to undo each of these changes.
TEST_F(LayoutTest, SaveThenLoadOnAnotherSizeRestoresTheSavedTree) {
    std::unique_ptr<HeightField> f = DecoratedTree(20);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->nValidArcs, 20);
    LayoutState saved = StateOf(*f);
    ASSERT_TRUE(f->SaveTreeLayoutTo("tree.layout"));
    std::string out = CaptureStdout([&] {
        // A live selection goes with the contours; it must not come back into the loaded tree.
        const Superarc& a = f->superarcs[f->validArcs[1]];
        float low = Value(*f, a.bottomID), high = Value(*f, a.topID);
        // Selects at half the arc's range and moves to a quarter of it: for a range of 0 to 4,
        // from 2 to 1. The list's second arc is inactive in DecoratedTree, which activates indices
        // 0, 3, 6 and so on.
        f->SelectComponent((int)f->validArcs[1], 0.5f * (low + high));
        f->UpdateSelection(low + 0.25f * (high - low));
        f->UpdateToFixedSize(45);
        for (long i = 0; i < f->nValidArcs; i++) f->SetSuperarcColour(f->validArcs[i], 1);
        EXPECT_TRUE(f->LoadTreeLayoutFrom("tree.layout"));
    });
    // A tree has one node more than arcs, so the 21 nodes in the file ask for size 20. The text is
    // only searched because a line for each node and arc follows.
    EXPECT_NE(out.find("NodesToLoad: 21\nUpdated to size 20\n"), std::string::npos) << out;
    ExpectSameState(saved, StateOf(*f));
    EXPECT_EQ(f->nSelectedArcs, 0);
    EXPECT_EQ(f->selectionArc, -1);
    ExpectTreeInvariants(*f);
}

// The name "stdout" stands for standard output and not for a file. The "after" line proves that
// saving leaves the stream open, and the second save proves that a real file gets the same bytes.
TEST_F(LayoutTest, StdoutGetsExactlyTheFileTextAndPrintingGoesOn) {
    std::unique_ptr<HeightField> f = LoadTestVolume(TwoMaxima());
    ASSERT_NE(f, nullptr);
    // Arc 2 runs from the saddle 2 down to the minimum 0, so 0.5 lies inside its range.
    f->AddToActive(2, 0.5f);
    const std::string expected =
        "Nodes in this file: 4\n"
        "Node 0: X-Position  0.00000 Colour: 0\n"
        "Node 1: X-Position  0.16667 Colour: 0\n"
        "Node 2: X-Position  0.33333 Colour: -1\n"
        "Node 3: X-Position  0.16667 Colour: -1\n"
        "Arcs in this file: 3\n"
        "Arc 0 (0,1) Colour: 0 Inactive Contour Value:  0.00000\n"
        "Arc 1 (2,1) Colour: -1 Inactive Contour Value:  0.00000\n"
        "Arc 2 (1,3) Colour: -1 Active Contour Value:  0.50000\n";
    std::string out = CaptureStdout([&] {
        EXPECT_TRUE(f->SaveTreeLayoutTo("stdout"));
        std::printf("after\n");
    });
    EXPECT_EQ(out, expected + "after\n");
    ASSERT_TRUE(f->SaveTreeLayoutTo("two.layout"));
    EXPECT_EQ(ReadFile("two.layout"), expected);
}

TEST_F(LayoutTest, TruncatedOrMalformedFilesChangeNothing) {
    std::unique_ptr<HeightField> f = DecoratedTree(12);
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(f->SaveTreeLayoutTo("good.layout"));
    const std::string good = ReadFile("good.layout");
    std::vector<std::string> lines;
    std::istringstream in(good);
    for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
    const size_t nodeLines = (size_t)f->nValidNodes;  // 13; arcs header at line 15
    // Joins the half-open range [from, to) of zero-based lines, stopping at the end of the file.
    auto join = [&](size_t from, size_t to) {
        std::string s;
        for (size_t i = from; i < to && i < lines.size(); i++) s += lines[i];
        return s;
    };
    auto replaced = [&](size_t index, const std::string& line) {
        return join(0, index) + line + join(index + 1, lines.size());
    };
    struct Case {
        const char* name;
        std::string text;
        long badLine;
    } cases[] = {
        {"empty", "", 1},
        {"header without count", replaced(0, "Nodes in this file: many\n"), 1},
        {"cut inside the node lines", join(0, 5), 6},
        {"cut before the arc lines", join(0, nodeLines + 2), (long)nodeLines + 3},
        {"node line with junk", replaced(3, "Node 7: X-Position 0.5 Colour: 2 extra\n"), 4},
        {"colour outside the palette", replaced(2, "Node 7: X-Position 0.5 Colour: 9\n"), 3},
        {"unknown activity word",
         replaced(nodeLines + 2, "Arc 3 (1,2) Colour: 2 Sleeping Contour Value: 1.0\n"), (long)nodeLines + 3},
        {"overlong line", replaced(1, std::string(5000, 'N') + "\n"), 2},
    };
    LayoutState before = StateOf(*f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile("bad.layout", c.text);
        // Starts at the wrong answer, so the false checked below must come from the load.
        bool loaded = true;
        std::string out = CaptureStdout([&] { loaded = f->LoadTreeLayoutFrom("bad.layout"); });
        EXPECT_FALSE(loaded);
        // An exact match, so not even the "NodesToLoad" line may appear: the file has to be
        // checked to its end before anything is printed or changed.
        EXPECT_EQ(out, "Layout file bad.layout is truncated or malformed at line " +
                           std::to_string(c.badLine) + "; nothing loaded.\n");
        ExpectSameState(before, StateOf(*f));
    }
    std::string out = CaptureStdout([&] { EXPECT_FALSE(f->LoadTreeLayoutFrom("/nonexistent/x")); });
    EXPECT_EQ(out, "Unable to open file /nonexistent/x\n");
    ExpectSameState(before, StateOf(*f));
}

// What no save writes, or what belongs to another volume: a position outside 0..1 and a file
// none of whose nodes is a node of this tree are refused and change nothing; lines after the last
// arc and a file of which only some nodes match load with a warning that says so.
TEST_F(LayoutTest, PositionsOutsideTheUnitAndOtherVolumesLayoutsAreRefused) {
    // The loader sizes the tree from the node count before it matches ids, so a file of two nodes
    // is held against the one-arc tree. That is why the ids are sorted into gone and kept by a
    // second copy of the tree shrunk to one arc.
    std::unique_ptr<HeightField> f = DecoratedTree(12);
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(f->SaveTreeLayoutTo("good.layout"));
    const std::string good = ReadFile("good.layout");
    // Nodes of this tree that a one-arc tree does not keep: a file of two of them matches nothing.
    std::unique_ptr<HeightField> g = DecoratedTree(12);
    CaptureStdout([&] { g->UpdateToFixedSize(1); });
    std::vector<long> gone, kept;
    // A validID of -1 marks a node that is not in the current tree.
    for (long node = 0; node < g->nSuperNodes; node++)
        (g->supernodes[node].validID == -1 ? gone : kept).push_back(node);
    ASSERT_GE(gone.size(), 2u);
    ASSERT_EQ(kept.size(), 2u);
    auto twoNodes = [](long a, long b) {
        return "Nodes in this file: 2\nNode " + std::to_string(a) + ": X-Position 0.5 Colour: 1\nNode " +
               std::to_string(b) + ": X-Position 0.25 Colour: 2\nArcs in this file: 0\n";
    };
    LayoutState before = StateOf(*f);
    const struct {
        const char* name;
        std::string text;
        bool loads;
        std::string line;  // the refusal, or the warning the load prints
    } cases[] = {
        {"position far outside",
         std::string("Nodes in this file: 13\nNode 0: X-Position 1e30 Colour: 1\n") +
             good.substr(good.find("\nNode 1:") + 1),
         false,
         "Layout file odd.layout has X-Position 1e+30 at line 2, outside 0 to 1 where every layout lies; "
         "nothing loaded.\n"},
        {"position just below",
         std::string("Nodes in this file: 13\nNode 0: X-Position -0.001 Colour: 1\n") +
             good.substr(good.find("\nNode 1:") + 1),
         false,
         "Layout file odd.layout has X-Position -0.001 at line 2, outside 0 to 1 where every layout lies; "
         "nothing loaded.\n"},
        {"no node matches", twoNodes(gone[0], gone[1]), false,
         "Layout file odd.layout: none of its 2 nodes is a node of this tree; it was saved for another "
         "volume; nothing loaded.\n"},
        {"one node matches", twoNodes(kept[0], gone[0]), true,
         "Warning: only 1 of the 2 nodes of layout file odd.layout are nodes of this tree; it may have been "
         "saved for another volume.\n"},
        {"lines after the last arc", good + "\nNode 3: X-Position 0.5 Colour: 1\n  \nmore\n", true,
         "Warning: layout file odd.layout has 2 lines after its last arc; they were ignored.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile("odd.layout", c.text);
        // Starts as the opposite of the expected result, so the call has to set it.
        bool loaded = !c.loads;
        std::string out = CaptureStdout([&] { loaded = f->LoadTreeLayoutFrom("odd.layout"); });
        EXPECT_EQ(loaded, c.loads);
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        if (!c.loads) ExpectSameState(before, StateOf(*f));
        ExpectTreeInvariants(*f);
        // A case that loads may shrink the tree, as the two-node file does to one arc, so the good
        // file is put back before the next one. The state is taken again afterwards, since the
        // reload went through the file's five decimals.
        ASSERT_TRUE(f->LoadTreeLayoutFrom("good.layout"));
        before = StateOf(*f);
    }
}

// Bad numbers cost only their own line, and the counts in the headers still stand: four nodes ask
// for size 3 although two of them are skipped. Arc 1 keeps the 4.5 from its line but must not
// become active, while arc 2 gets 1.25, between its ends 0 and 2.
TEST_F(LayoutTest, OutOfRangeNumbersAreSkippedAndInactiveArcsStayInactive) {
    std::unique_ptr<HeightField> f = LoadTestVolume(TwoMaxima());
    ASSERT_NE(f, nullptr);
    WriteFile("odd.layout",
              "Nodes in this file: 4\n"
              "Node 0: X-Position 0.25 Colour: 3\n"
              "Node 99999: X-Position 0.5 Colour: 1\n"
              "Node -1: X-Position 0.5 Colour: 1\n"
              "Node 3: X-Position 0.75 Colour: 4\n"
              "Arcs in this file: 3\n"
              "Arc -3 (0,1) Colour: 2 Active Contour Value: 5.0\n"
              "Arc 1 (2,1) Colour: 5 Inactive Contour Value: 4.5\n"
              "Arc 2 (1,3) Colour: 6 Active Contour Value: 1.25\n");
    std::string out = CaptureStdout([&] { EXPECT_TRUE(f->LoadTreeLayoutFrom("odd.layout")); });
    EXPECT_EQ(out,
              "NodesToLoad: 4\n"
              "Updated to size 3\n"
              "nodeNum: 0. X Position:  0.25000 Colour: 3\n"
              "Bad node number 99999\n"
              "Bad node number -1\n"
              "nodeNum: 3. X Position:  0.75000 Colour: 4\n"
              "ArcsToLoad: 3\n"
              "Bad arc number -3\n"
              "Arc 1 Colour: 5 [Inactive] Contour Value:  4.50000\n"
              "Arc 2 Colour: 6 [Active] Contour Value:  1.25000\n"
              "Activating arc 2 at  1.25000\n");
    EXPECT_EQ(f->supernodes[0].colour, 3);
    EXPECT_FLOAT_EQ(f->supernodes[3].xPosn, 0.75f);
    EXPECT_EQ(f->superarcs[1].colour, 5);
    EXPECT_FLOAT_EQ(f->superarcs[1].contourValue, 4.5f);
    EXPECT_FALSE(f->superarcs[1].CheckFlag(kArcActive));
    ASSERT_EQ(f->nActiveArcs, 1);
    EXPECT_EQ(f->activeArcs[0], 2);
    EXPECT_FLOAT_EQ(f->superarcs[2].contourValue, 1.25f);
    ExpectTreeInvariants(*f);
}

// The name typed at the prompt is one word of at most 255 characters, however long the input.
TEST_F(LayoutTest, PromptReadsABoundedWord) {
    std::unique_ptr<HeightField> f = LoadTestVolume(TwoMaxima());
    ASSERT_NE(f, nullptr);
    const std::string longName(300, 'q');
    WriteFile("typed", longName + "\n");
    ASSERT_NE(std::freopen("typed", "r", stdin), nullptr);
    std::string out = CaptureStdout([&] { f->LoadTreeLayout(); });
    // Drops the 45 characters left of the long name, so that no later read from standard input
    // sees them.
    ASSERT_NE(std::freopen("/dev/null", "r", stdin), nullptr);
    EXPECT_EQ(out,
              "File from which to load tree layout?\nUnable to open file " + longName.substr(0, 255) + "\n");
}

// A prompt with no name to read cancels with one line instead of waiting: end of input, an empty
// line, a pipe that stays open but says nothing, a closed descriptor. Both prompts share the reader.
TEST_F(LayoutTest, PromptWithoutANameCancelsInOneLine) {
    // Both prompts run on the same input in turn, so the second must cancel on whatever the first
    // has left of it.
    std::unique_ptr<HeightField> f = LoadTestVolume(TwoMaxima());
    ASSERT_NE(f, nullptr);
    WriteFile("empty_line", "\n");
    WriteFile("blank_line", "   \t \n   \n");
    struct Case {
        const char* name;
        const char* file;  // null: an open pipe nobody writes to, or (closed) no descriptor at all
        bool closed;
    };
    const Case cases[] = {{"end of input", "/dev/null", false},
                          {"empty line", "empty_line", false},
                          {"blank line", "blank_line", false},
                          {"silent pipe", nullptr, false},
                          {"closed input", nullptr, true}};
    // Keeps the real standard input open under another number while the cases replace descriptor
    // 0.
    const int saved = dup(STDIN_FILENO);
    ASSERT_GE(saved, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int writeEnd = -1;
        if (c.file != nullptr) {
            ASSERT_NE(std::freopen(c.file, "r", stdin), nullptr);
        } else if (c.closed) {
            // Closes only the descriptor, so the stdin stream still exists but reading from it
            // fails.
            close(STDIN_FILENO);
        } else {
            // The read end takes the place of standard input and the write end stays open. A
            // reader then sees neither data nor end of input, and a plain blocking read would hang
            // the test.
            int fds[2];
            ASSERT_EQ(pipe(fds), 0);
            dup2(fds[0], STDIN_FILENO);
            close(fds[0]);
            writeEnd = fds[1];
        }
        EXPECT_EQ(CaptureStdout([&] { f->SaveTreeLayout(); }),
                  "File to which to save tree layout?\nNo file name given.\n");
        EXPECT_EQ(CaptureStdout([&] { f->LoadTreeLayout(); }),
                  "File from which to load tree layout?\nNo file name given.\n");
        // Closed only after both prompts, because closing it earlier would turn the silence into
        // an end of input.
        if (writeEnd >= 0) close(writeEnd);
        dup2(saved, STDIN_FILENO);
        // End-of-file and error marks stay with the stream even when its descriptor is replaced,
        // and would otherwise carry over into the next case.
        clearerr(stdin);
    }
    close(saved);
    // Cancelled prompts must leave the tree intact.
    ExpectTreeInvariants(*f);
}

}  // namespace
