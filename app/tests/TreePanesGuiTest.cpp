// The tree, simplification and colour panes in a real window (tree_panes_probe) under $DISPLAY:
// real pointer events from xdotool, pixels read back from the X server or from the program's own
// frame capture. Expected positions come from the drawing's projection worked out here: a node at
// x on the 0..1 scale and value v lands at pane pixel ((x + 0.02) / 1.04 * width, (f + 0.02) /
// 1.04 * height) with f = (v - min) / (max - min).
//
// The volume: maxima 90, 80 and 70, saddles 20 (joining 90 and 80) and 10 (joining that and 70),
// minimum 0, so the tree has the five arcs 90-20, 80-20, 20-10, 70-10 and 10-0.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Colours.h"
#include "FreshDirectoryTest.h"
#include "RunCommand.h"
#include "TestVolumes.h"
#include "WindowSession.h"

namespace {

struct Node {
    float x, value;
};
struct Arc {
    long top, bottom;
    int colour;
};

// One "state" line: its event words and its key=value fields.
struct State {
    std::string event;
    std::map<std::string, std::string> fields;
    double Number(const std::string& key) const {
        auto it = fields.find(key);
        return it == fields.end() ? -999 : std::atof(it->second.c_str());
    }
    long Long(const std::string& key) const { return (long)Number(key); }
    // "id:value,id:value" lists (xs, active).
    std::map<long, double> List(const std::string& key) const {
        std::map<long, double> m;
        auto it = fields.find(key);
        if (it == fields.end()) return m;
        std::istringstream in(it->second);
        std::string item;
        while (std::getline(in, item, ','))
            m[std::atol(item.c_str())] = std::atof(item.c_str() + item.find(':') + 1);
        return m;
    }
};

State Parse(const std::string& line) {
    State s;
    std::istringstream in(line.substr(6));
    std::string word;
    while (in >> word) {
        size_t eq = word.find('=');
        if (eq == std::string::npos)
            s.event += (s.event.empty() ? "" : " ") + word;
        else
            s.fields[word.substr(0, eq)] = word.substr(eq + 1);
    }
    return s;
}

TestVolume ThreeMaxima() {
    return MakeVolume("three_maxima", 1, 2, 5, [](long, long y, long z) {
        static const int values[2][5] = {{90, 20, 80, 10, 70}, {0, 1, 2, 3, 4}};
        return values[y][z];
    });
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class TreePanesGui : public FreshDirectoryTest {
  protected:
    void SetUp() override {
        FreshDirectoryTest::SetUp();
        Start(ThreeMaxima());
        ASSERT_EQ(arcs_.size(), 5u);
        ASSERT_EQ(min_, 0.0f);
        ASSERT_EQ(max_, 90.0f);
    }
    void Start(const TestVolume& volume) {
        std::vector<std::string> args = VolumeArguments(volume, WriteVolumeFile(volume));
        args[0] = TREE_PANES_PROBE;
        const std::string title = "Tree Panes Probe " + std::to_string(getpid());
        args.insert(args.begin() + 1, {title, "40", "40"});
        session_ = std::make_unique<WindowSession>(args, dir_, "ready", title);
        ASSERT_TRUE(session_->ok());
        // The geometry lines came before "ready"; read them from the whole output.
        std::istringstream out(session_->output());
        std::string line;
        while (std::getline(out, line)) {
            long id, top, bottom;
            float x, v;
            int colour;
            if (std::sscanf(line.c_str(), "node %ld %f %f", &id, &x, &v) == 3) nodes_[id] = {x, v};
            if (std::sscanf(line.c_str(), "arc %ld %ld %ld %d", &id, &top, &bottom, &colour) == 4)
                arcs_[id] = {top, bottom, colour};
            std::sscanf(line.c_str(), "range %f %f", &min_, &max_);
            std::sscanf(line.c_str(), "curve %ld %ld %ld", &bound1_, &nVertices_, &fullTreeSize_);
            if (line.rfind("state init", 0) == 0) initial_ = Parse(line);
        }
    }
    void TearDown() override {
        session_.reset();
        FreshDirectoryTest::TearDown();
    }

    long NodeOf(float value) const {
        for (auto& [id, n] : nodes_)
            if (n.value == value) return id;
        ADD_FAILURE() << "no node of value " << value;
        return -1;
    }
    long ArcOf(float top, float bottom) const {
        for (auto& [id, a] : arcs_)
            if (nodes_.at(a.top).value == top && nodes_.at(a.bottom).value == bottom) return id;
        ADD_FAILURE() << "no arc " << top << "-" << bottom;
        return -1;
    }
    // Where the arc's segment is at a value, on the 0..1 scale.
    float ArcX(long arc, float value) const {
        const Node& t = nodes_.at(arcs_.at(arc).top);
        const Node& b = nodes_.at(arcs_.at(arc).bottom);
        return b.x + (t.x - b.x) * (value - b.value) / (t.value - b.value);
    }
    // Pane pixels (from the bottom left) of a drawing point.
    int PixelX(float x) const { return (int)std::lround((x + 0.02f) / 1.04f * tree().width); }
    int PixelY(float value) const {
        return (int)std::lround(((value - min_) / (max_ - min_) + 0.02f) / 1.04f * tree().height);
    }
    // The value the pane gives the pointer's local row y.
    float ValueAtRow(int y) const { return min_ + (max_ - min_) * (1.04f * y / tree().height - 0.02f); }
    PaneRect tree() const { return session_->Pane("tree"); }

    // The pixel of a pane at local (x, y from the bottom) in an image of the window.
    const unsigned char* PixelOf(const Image& image, const std::string& pane, int x, int y) const {
        PaneRect r = session_->Pane(pane);
        return image.At(r.left + x, session_->windowHeight() - 1 - (r.bottom + y));
    }
    // Whether a pixel of that colour lies within one pixel of the point.
    bool ColourNear(const Image& image, const std::string& pane, int x, int y, const float* rgba) const {
        for (int dx = -1; dx <= 1; dx++)
            for (int dy = -1; dy <= 1; dy++)
                if (ColourIs(PixelOf(image, pane, x + dx, y + dy), (int)std::lround(rgba[0] * 255),
                             (int)std::lround(rgba[1] * 255), (int)std::lround(rgba[2] * 255)))
                    return true;
        return false;
    }
    bool ColourNearPoint(const Image& image, float x, float value, const float* rgba) const {
        return ColourNear(image, "tree", PixelX(x), PixelY(value), rgba);
    }

    // Pointer actions that wait for the probe's state line of the event.
    State Pointer(const std::string& expected) {
        std::string line;
        if (!session_->WaitForLine("state " + expected, &line)) {
            ADD_FAILURE() << "no state line '" << expected << "'";
            return State{};
        }
        return Parse(line);
    }
    State Press(int xButton, const std::string& pane, int x, int y) {
        session_->Press(xButton, pane, x, y);
        return Pointer("mouse " + std::to_string(xButton == 3 ? 2 : xButton - 1) + " 0");
    }
    State Release(int xButton, const std::string& pane, int x, int y) {
        session_->Release(xButton, pane, x, y);
        return Pointer("mouse " + std::to_string(xButton == 3 ? 2 : xButton - 1) + " 1");
    }
    State DragTo(const std::string& pane, int x, int y) {
        int wx, wy;
        session_->ToWindow(pane, x, y, &wx, &wy);
        session_->MoveTo(pane, x, y);
        return Pointer("motion " + std::to_string(wx) + " " + std::to_string(wy));
    }
    State Applied() { return Pointer("applied"); }
    // A click on a control. When it raises a flag that the next redraw applies, that redraw may
    // come before or after the release is reported: wait for the "applied" line alone then.
    State Tick(const std::string& pane, bool applies = false, int x = 20, int y = 20) {
        session_->Click(1, pane, x, y);
        return applies ? Applied() : Pointer("mouse 0 1");
    }

    std::unique_ptr<WindowSession> session_;
    std::map<long, Node> nodes_;
    std::map<long, Arc> arcs_;
    float min_ = -1, max_ = -1;
    long bound1_ = 0, nVertices_ = 0, fullTreeSize_ = 0;
    State initial_;
};

const float kWhite[4] = {1, 1, 1, 1};
const float kGrey25[4] = {0.25f, 0.25f, 0.25f, 1};

TEST_F(TreePanesGui, TreeDrawingShowsFrameNodesArcsAndMarkersInTheirColours) {
    const PaneRect r = tree();
    // "Show Tree" off: the frame just inside the margin, nothing inside it.
    Image image = session_->WaitForImage(
        [&](const Image& i) { return ColourIs(PixelOf(i, "tree", 0, r.height / 2), 0, 0, 0); });
    EXPECT_TRUE(ColourIs(PixelOf(image, "tree", 0, r.height / 2), 0, 0, 0));
    EXPECT_TRUE(ColourIs(PixelOf(image, "tree", r.width - 1, r.height / 2), 0, 0, 0));
    EXPECT_TRUE(ColourIs(PixelOf(image, "tree", r.width / 2, 0), 0, 0, 0));
    EXPECT_TRUE(ColourIs(PixelOf(image, "tree", r.width / 2, r.height - 1), 0, 0, 0));
    int inked = 0;
    for (int y = 3; y < r.height - 3; y++)
        for (int x = 3; x < r.width - 3; x++) inked += !ColourIs(PixelOf(image, "tree", x, y), 255, 255, 255);
    EXPECT_EQ(inked, 0);

    // The isovalue fraction starts at 0.5: contours at 45 on 90-20, 80-20 and 70-10.
    const std::map<long, double> active = initial_.List("active");
    ASSERT_EQ(active.size(), 3u);
    // A point on every arc away from the markers and the nodes: at 65 on the upper arcs, half way
    // on the lower ones.
    auto probePoint = [&](long arc, float* x, float* v) {
        const float top = nodes_[arcs_[arc].top].value, bottom = nodes_[arcs_[arc].bottom].value;
        *v = top > 45 && bottom < 45 ? 65.0f : (top + bottom) / 2;
        *x = ArcX(arc, *v);
    };
    auto palette = [](int colour) {
        return colour >= 0 && colour < 9 ? surface_colour[colour] : edge_colour;
    };

    // Shown, uncoloured: arcs and nodes black, active markers grey, whether "Colour Tree" is ticked
    // or not as long as coloured contours are off.
    for (const char* step : {"show", "colourTree"}) {
        SCOPED_TRACE(step);
        Tick(step);
        const long someArc = arcs_.begin()->first;
        image = session_->WaitForImage([&](const Image& i) {
            float x, v;
            probePoint(someArc, &x, &v);
            return ColourNearPoint(i, x, v, edge_colour);
        });
        for (auto& [id, n] : nodes_)
            EXPECT_TRUE(ColourNearPoint(image, n.x, n.value, edge_colour)) << "node " << id;
        for (auto& [id, a] : arcs_) {
            float x, v;
            probePoint(id, &x, &v);
            EXPECT_TRUE(ColourNearPoint(image, x, v, edge_colour)) << "arc " << id;
        }
        for (auto& [arc, value] : active)
            EXPECT_TRUE(ColourNearPoint(image, ArcX(arc, (float)value), (float)value, basic_colour)) << arc;
    }

    // Coloured contours on as well: arcs, nodes and active markers in their palette colours.
    EXPECT_EQ(Tick("coloured", true).Long("nActive"), 3);
    const long someArc = active.begin()->first;
    image = session_->WaitForImage([&](const Image& i) {
        return ColourNearPoint(i, ArcX(someArc, 45), 45, palette(arcs_[someArc].colour));
    });
    for (auto& [id, a] : arcs_) {
        float x, v;
        probePoint(id, &x, &v);
        EXPECT_TRUE(ColourNearPoint(image, x, v, palette(a.colour)))
            << "arc " << id << " colour " << a.colour;
    }
    for (auto& [arc, value] : active) {
        EXPECT_TRUE(ColourNearPoint(image, ArcX(arc, (float)value), (float)value, palette(arcs_[arc].colour)))
            << arc;
        // The marker is 0.04 wide: 0.015 beside the arc is still marker, 0.03 beside it is not.
        EXPECT_TRUE(ColourNearPoint(image, ArcX(arc, (float)value) + 0.015f, (float)value,
                                    palette(arcs_[arc].colour)));
        EXPECT_FALSE(ColourNearPoint(image, ArcX(arc, (float)value) + 0.03f, (float)value,
                                     palette(arcs_[arc].colour)));
    }
}

// A volume of one value has no height range: the tree pane still draws its frame and its one
// node, without a GL error.
class FlatTreePanesGui : public TreePanesGui {
  protected:
    void SetUp() override {
        FreshDirectoryTest::SetUp();
        Start(MakeVolume("flat", 2, 2, 2, [](long, long, long) { return 7; }));
    }
};

TEST_F(FlatTreePanesGui, TreePaneDrawsItsFrameWithoutAGLError) {
    ASSERT_TRUE(session_->ok());
    Tick("show");
    const PaneRect r = tree();
    const Image image = session_->WaitForImage(
        [&](const Image& i) { return ColourIs(PixelOf(i, "tree", 0, r.height / 2), 0, 0, 0); });
    EXPECT_TRUE(ColourIs(PixelOf(image, "tree", 0, r.height / 2), 0, 0, 0));
    EXPECT_TRUE(ColourIs(PixelOf(image, "tree", r.width / 2, r.height - 1), 0, 0, 0));
    session_->SkipOutput();
    EXPECT_EQ(session_->output().find("GL Error"), std::string::npos) << session_->output();
}

TEST_F(TreePanesGui, LeftClickSelectsAtThePointersHeightAndADragMovesIt) {
    Tick("show");
    const long root = ArcOf(90, 20);
    const int y = PixelY(60);
    const float picked = ValueAtRow(y);
    State s = Press(1, "tree", PixelX(ArcX(root, 60)), y);
    EXPECT_EQ(s.Long("sel"), root);
    EXPECT_NEAR(s.Number("selv"), picked, 1e-3);
    EXPECT_NEAR(s.Number("iso"), (picked - min_) / (max_ - min_), 1e-5);  // the isovalue slider follows
    // Dragging changes the isovalue fraction continuously; the view then moves the selection.
    const int y2 = PixelY(30);
    s = DragTo("tree", PixelX(ArcX(root, 60)) + 40, y2);
    EXPECT_NEAR(s.Number("iso"), 1.04 * y2 / tree().height - 0.02, 1e-5);
    EXPECT_EQ(s.Long("changed"), 1);
    s = Applied();
    EXPECT_EQ(s.Long("sel"), root);
    EXPECT_NEAR(s.Number("selv"), ValueAtRow(y2), 1e-3);
    // Without coloured contours the selection marker is red, centred on the arc at its value.
    const float moved = (float)s.Number("selv");
    Image image = session_->WaitForImage(
        [&](const Image& i) { return ColourNearPoint(i, ArcX(root, moved), moved, select_colour); });
    EXPECT_TRUE(ColourNearPoint(image, ArcX(root, moved), moved, select_colour));
    EXPECT_FALSE(ColourNearPoint(image, ArcX(root, 60), 60, select_colour));
    // The pick put the root's own active contour at the picked value; inside the swept range it
    // is suppressed and has no marker there.
    EXPECT_TRUE(initial_.List("active").count(root));
    EXPECT_FALSE(ColourNearPoint(image, ArcX(root, picked), picked, basic_colour));
    // Into the bottom margin: the fraction goes just below 0 and the selection stops at the minimum.
    s = DragTo("tree", 200, 2);
    EXPECT_LT(s.Number("iso"), 0.0);
    EXPECT_EQ(Applied().Number("selv"), min_);
    Release(1, "tree", 200, 2);

    // A click away from every arc commits the selection and selects nothing.
    s = Press(1, "tree", PixelX(0.9f), PixelY(45));
    EXPECT_EQ(s.Long("sel"), -1);
    bool committed = false;
    for (auto& [arc, value] : s.List("active")) committed |= value == min_ && arc == ArcOf(10, 0);
    EXPECT_TRUE(committed) << "the moved contour did not become an ordinary active contour";
    Release(1, "tree", PixelX(0.9f), PixelY(45));
}

TEST_F(TreePanesGui, RightDragMovesANodeSidewaysWithinTheDrawing) {
    Tick("show");
    const long node = NodeOf(80);
    const int y = PixelY(80);
    State s = Press(3, "tree", PixelX(nodes_[node].x), y);
    EXPECT_EQ(s.Long("dragged"), node);
    s = DragTo("tree", 240, y + 30);  // the height of the pointer does not matter
    EXPECT_NEAR(s.List("xs")[node], 1.04 * 240 / tree().width - 0.02, 1e-5);
    EXPECT_EQ(s.Long("sel"), -1);
    // The node is drawn where it now is.
    Image image =
        session_->WaitForImage([&](const Image& i) { return ColourIs(PixelOf(i, "tree", 240, y), 0, 0, 0); });
    EXPECT_TRUE(ColourIs(PixelOf(image, "tree", 240, y), 0, 0, 0));
    EXPECT_FLOAT_EQ((float)DragTo("tree", -40, y).List("xs")[node], 0.01f);
    EXPECT_FLOAT_EQ((float)DragTo("tree", tree().width + 40, y).List("xs")[node], 0.99f);
    EXPECT_EQ(Release(3, "tree", tree().width + 40, y).Long("dragged"), -1);

    // A right drag that starts away from every node moves the selection like a left drag.
    const long arc = ArcOf(70, 10);
    Press(1, "tree", PixelX(ArcX(arc, 40)), PixelY(40));
    Release(1, "tree", PixelX(ArcX(arc, 40)), PixelY(40));
    s = Press(3, "tree", PixelX(0.9f), PixelY(40));
    EXPECT_EQ(s.Long("dragged"), -1);
    s = DragTo("tree", PixelX(0.9f), PixelY(50));
    EXPECT_NEAR(s.Number("iso"), 1.04 * PixelY(50) / tree().height - 0.02, 1e-5);
    EXPECT_NEAR(Applied().Number("selv"), ValueAtRow(PixelY(50)), 1e-3);
    Release(3, "tree", PixelX(0.9f), PixelY(50));
}

TEST_F(TreePanesGui, ColourChooserWritesTheCellsIndexOnceAndFramesIt) {
    auto framed = [&](const Image& image, int cell) {
        return ColourIs(PixelOf(image, "chooser", 40 * cell + 3, 3), 0, 0, 0);
    };
    Image image =
        session_->WaitForImage([&](const Image& i) { return !framed(i, 0) && framed(i, 0) == false; });
    for (int cell = 0; cell < 9; cell++) EXPECT_FALSE(framed(image, cell)) << cell;
    // Each swatch in its palette colour.
    for (int cell = 0; cell < 9; cell++)
        EXPECT_TRUE(ColourNear(image, "chooser", 40 * cell + 20, 20, surface_colour[cell])) << cell;

    const long arc = ArcOf(80, 20);
    Tick("show");
    Tick("colourTree");
    Tick("coloured");
    Press(1, "tree", PixelX(ArcX(arc, 65)), PixelY(65));
    Release(1, "tree", PixelX(ArcX(arc, 65)), PixelY(65));
    const struct { int x, index; } cases[] = {{0, 0}, {39, 0}, {40, 1}, {320, 8}, {360, 8}, {100, 2}};
    int actions = initial_.Long("actions");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        State s = Press(1, "chooser", c.x, 20);
        EXPECT_EQ(s.Long("colour"), c.index);
        EXPECT_EQ(s.Long("actions"), ++actions);  // exactly one command per press
        EXPECT_EQ(s.Long("lastAction"), 6);
        EXPECT_EQ(Release(1, "chooser", c.x, 20).Long("actions"), actions);  // releases send nothing
        image = session_->WaitForImage([&](const Image& i) { return framed(i, c.index); });
        for (int cell = 0; cell < 9; cell++) EXPECT_EQ(framed(image, cell), cell == c.index) << cell;
    }
    // The last choice, blue, is the selected arc's colour in the tree.
    image = session_->WaitForImage(
        [&](const Image& i) { return ColourNearPoint(i, ArcX(arc, 70), 70, surface_colour[2]); });
    EXPECT_TRUE(ColourNearPoint(image, ArcX(arc, 70), 70, surface_colour[2]));
}

TEST_F(TreePanesGui, SignalCapturesTheWindowAsTheNextFreeFrame) {
    ASSERT_EQ(std::system("mkdir ppm && echo keep > ppm/frame000.ppm"), 0);
    session_->SkipOutput();
    kill(session_->pid(), SIGUSR1);
    Image frame;
    for (int i = 0; i < 100 && !frame.FromPpm(ReadFile("ppm/frame001.ppm")); i++) usleep(100000);
    ASSERT_EQ(frame.width, 1001);  // rows of 3003 bytes
    ASSERT_EQ(frame.height, session_->windowHeight());
    const std::string header = "P6\n1001 " + std::to_string(frame.height) + "\n255\n";
    EXPECT_EQ(ReadFile("ppm/frame001.ppm").substr(0, header.size()), header);
    EXPECT_EQ(ReadFile("ppm/frame000.ppm"), "keep\n");
    // The magenta pane low in its column lands on its own rows, counted from the top.
    const PaneRect m = session_->Pane("magenta");
    const int x = m.left + m.width / 2;
    const int topRow = frame.height - (m.bottom + m.height), bottomRow = frame.height - 1 - m.bottom;
    EXPECT_TRUE(ColourIs(frame.At(x, topRow + 1), 255, 0, 255));
    EXPECT_TRUE(ColourIs(frame.At(x, bottomRow - 1), 255, 0, 255));
    EXPECT_FALSE(ColourIs(frame.At(x, topRow - 2), 255, 0, 255));
    EXPECT_FALSE(ColourIs(frame.At(m.left - 2, (topRow + bottomRow) / 2), 255, 0, 255));
    // It agrees with what the X server shows, pixel for pixel.
    const Image shown = session_->Capture();
    ASSERT_EQ(shown.width, frame.width);
    EXPECT_TRUE(shown.rgb == frame.rgb);

    // Without the directory: the failure line, and the number is used up.
    ASSERT_EQ(std::system("rm -r ppm"), 0);
    kill(session_->pid(), SIGUSR1);
    std::string line;
    EXPECT_TRUE(session_->WaitForLine("Unable to write file", &line));
    EXPECT_EQ(line, "Unable to write file ./ppm/frame002.ppm");
}

TEST_F(TreePanesGui, CurveStartsAtTheFirstBoundAndItsMarkerFollowsTheTreeSize) {
    const PaneRect c = session_->Pane("curve");
    auto row = [&](float y) { return (int)(y * c.height); };
    auto column = [&](float x) { return (int)(x * c.width); };
    const float y0 = std::log((float)bound1_) / std::log((float)nVertices_);
    Image image =
        session_->WaitForImage([&](const Image& i) { return ColourNear(i, "curve", 2, row(y0), kGrey25); });
    EXPECT_TRUE(ColourNear(image, "curve", 2, row(y0), kGrey25));

    // The marker and its cross lines at (logTreeSize, logPriorityBound), after each way of
    // changing the tree.
    auto expectMarker = [&](const State& s) {
        const float lx = (float)s.Number("logTree"), ly = (float)s.Number("logBound");
        image = session_->WaitForImage(
            [&](const Image& i) { return ColourNear(i, "curve", column(lx), row(ly), kGrey25); });
        EXPECT_TRUE(ColourNear(image, "curve", column(lx), row(ly), kGrey25));
        for (float y : {0.05f, 0.5f, 0.95f})
            if (std::fabs(y - ly) > 0.05f) {
                EXPECT_TRUE(ColourNear(image, "curve", column(lx), row(y), kGrey25)) << y;
            }
        for (float x : {0.02f, 0.98f})
            if (std::fabs(x - lx) > 0.05f) {
                EXPECT_TRUE(ColourNear(image, "curve", column(x), row(ly), kGrey25)) << x;
            }
    };
    const State start = initial_;
    EXPECT_EQ(start.Number("logTree"), 1.0);
    State s = Tick("minus", true);
    EXPECT_EQ(s.Long("nValid"), fullTreeSize_ - 1);
    expectMarker(s);
    s = Tick("plus", true);
    EXPECT_EQ(s.Long("nValid"), fullTreeSize_);
    // The slider at 30 %: the tree moves to that size and the marker follows.
    const PaneRect slider = session_->Pane("size");
    s = Tick("size", true, slider.width * 3 / 10, slider.height / 2);
    EXPECT_LT(s.Long("nValid"), fullTreeSize_);
    EXPECT_NE(s.Number("logTree"), 1.0);
    expectMarker(s);
}

}  // namespace
