// The tree, simplification and colour panes inside the real main window (quorlex under Xvfb,
// QUORLEX_TEST_HOOKS for the pane rectangles and the 3D view's report of each redraw): a pick in
// the tree reaches the 3D view and the isovalue slider, the colour chooser recolours the contour in
// both views, the simplification marker follows "--", "++" and the tree-size slider, and SIGUSR1
// saves the window as a frame.
//
// The volume: three Gaussian bumps of heights 1000, 980 and 960 on a 40^3 grid; the highest
// peaks at grid point (20, 12, 10), so its node is drawn at x = (20 + 12 + 10) / 120 = 0.35.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>

#include "QuorlexSession.h"
#include "RunCommand.h"

namespace {

constexpr float kTopPeakX = 0.35f;
constexpr float kMin = 0, kMax = 1000;
constexpr float kPalette[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};  // colours 0, 1, 2

std::string ThreeBumps() {
    static const std::string path =
        WriteRawVolume("tree_three_bumps", 40, 40, 40, [](long x, long y, long z) {
            auto bump = [&](double cx, double cy, double cz, double h) {
                const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz);
                return h * std::exp(-d2 / 72.0);
            };
            return (unsigned)std::lround(
                std::max({bump(20, 12, 10, 1000), bump(20, 12, 30, 980), bump(20, 28, 20, 960)}));
        });
    return path;
}

class TreeWindowGui : public ::testing::Test {
  protected:
    void SetUp() override {
        QuorlexSession::Options o;
        o.arguments = {ThreeBumps(), "2", "40", "40", "40"};
        q_ = std::make_unique<QuorlexSession>(o);
        ASSERT_TRUE(q_->ok());
        tree_ = q_->Pane("Contour Tree Pane");
        q_->Settle();
    }
    // Pane pixels of a drawing point; a click at local row y reaches the pane as row y + 1.
    int Column(float x) const { return (int)std::lround((x + 0.02f) / 1.04f * tree_.width); }
    int Row(float value) const {
        return (int)std::lround(((value - kMin) / (kMax - kMin) + 0.02f) / 1.04f * tree_.height) - 1;
    }
    double FractionAtRow(int y) const { return 1.04 * (y + 1) / tree_.height - 0.02; }
    void Tick(const std::string& box) { q_->ClickCentre(q_->Pane(box, 1)); }
    // The tree's colour at a value near an x: the first pixel neither white nor black in the row,
    // scanning outwards from x; -1 in x when there is none within 20 pixels.
    const unsigned char* ArcPixel(const Image& image, float x, float value, int* column) const {
        for (int d = 0; d <= 20; d++)
            for (int c : {Column(x) - d, Column(x) + d}) {
                const unsigned char* p = QuorlexSession::PixelIn(image, tree_, c, Row(value) + 1);
                const bool white = p[0] > 245 && p[1] > 245 && p[2] > 245, black = p[0] + p[1] + p[2] < 30;
                if (!white && !black) {
                    *column = c;
                    return p;
                }
            }
        *column = -1;
        return nullptr;
    }
    std::unique_ptr<QuorlexSession> q_;
    Rect tree_;
};

bool Near(const unsigned char* p, const float* rgb) {
    return std::abs(p[0] - rgb[0]) <= 2 && std::abs(p[1] - rgb[1]) <= 2 && std::abs(p[2] - rgb[2]) <= 2;
}

// Lit pixels of one pure palette colour: its channel bright, the other two dark.
long LitPixelsOf(const Image& image, const Rect& pane, int colour) {
    long n = 0;
    for (int y = 0; y < pane.height; y++)
        for (int x = 0; x < pane.width; x++) {
            const unsigned char* p = QuorlexSession::PixelIn(image, pane, x, y);
            bool match = true;
            for (int c = 0; c < 3; c++) match &= c == colour ? p[c] > 90 : p[c] < 40;
            n += match;
        }
    return n;
}

TEST_F(TreeWindowGui, PickInTheTreeReachesTheViewAndTheSliderAndADragMovesIt) {
    // Not shown yet, but picking works on the tree itself.
    const int y = Row(930);
    q_->Click(tree_, Column(kTopPeakX), y);
    ViewState v = q_->WaitView([](const ViewState& s) { return s.selection >= 0; });
    ASSERT_GE(v.selection, 0);
    const long root = v.selection;
    EXPECT_NEAR(v.isovalue, FractionAtRow(y), 1e-5);  // the isovalue slider shows the pick
    EXPECT_NE(std::find(v.drawnArcs.begin(), v.drawnArcs.end(), root), v.drawnArcs.end());
    // A left drag down the tree moves the selection's isovalue with the pointer.
    const int y2 = Row(600);
    q_->Drag(tree_, Column(kTopPeakX), y, Column(kTopPeakX) + 30, y2);
    v = q_->WaitView([&](const ViewState& s) { return std::fabs(s.isovalue - FractionAtRow(y2)) < 1e-5; });
    EXPECT_NEAR(v.isovalue, FractionAtRow(y2), 1e-5);
    EXPECT_GE(v.selection, 0);
    // A click away from every arc ends the selection.
    q_->Click(tree_, Column(0.95f), Row(300));
    v = q_->WaitView([](const ViewState& s) { return s.selection == -1; });
    EXPECT_EQ(v.selection, -1);
}

TEST_F(TreeWindowGui, ChooserRecoloursTheSelectedContourInTheViewAndInTheTree) {
    Tick("Show Tree");
    Tick("Colour Tree");
    Image image = q_->Capture();
    int column = -1;
    const unsigned char* before = ArcPixel(image, kTopPeakX, 930, &column);
    ASSERT_NE(before, nullptr) << "no coloured arc near the highest peak's node";
    int colour = 0;
    while (colour < 2 && Near(before, kPalette[colour])) colour++;
    const Rect view = q_->Pane("Isosurface Pane");
    const long litBefore = LitPixelsOf(image, view, colour);

    q_->Click(tree_, column, Row(930));
    ASSERT_GE(q_->WaitView([](const ViewState& s) { return s.selection >= 0; }).selection, 0);
    const Rect chooser = q_->Pane("Colour Selector");
    q_->Click(chooser, 40 * colour + 20, 20);
    q_->Settle();
    // The chooser frames the chosen swatch.
    image = q_->Capture();
    EXPECT_EQ(QuorlexSession::PixelIn(image, chooser, 40 * colour + 3, 3)[0] +
                  QuorlexSession::PixelIn(image, chooser, 40 * colour + 3, 3)[1],
              0);
    // Committed by a click elsewhere in the tree, the contour is drawn in its arc's new colour.
    q_->Click(tree_, Column(0.95f), Row(300));
    q_->WaitView([](const ViewState& s) { return s.selection == -1; });
    image = q_->Capture();
    // The click away also took the chooser's highlight.
    for (int cell = 0; cell < 9; cell++)
        EXPECT_GT(QuorlexSession::PixelIn(image, chooser, 40 * cell + 3, 3)[0], 200) << cell;
    const unsigned char* after = ArcPixel(image, kTopPeakX, 960, &column);
    ASSERT_NE(after, nullptr);
    EXPECT_TRUE(Near(after, kPalette[colour]))
        << (int)after[0] << " " << (int)after[1] << " " << (int)after[2];
    EXPECT_GT(LitPixelsOf(image, view, colour), litBefore + 100);
}

// The column of the collapse pane's vertical cross line: the one column whose pixels are the
// curve's grey from top to bottom (but for the crossings).
int CrossColumn(const Image& image, const Rect& pane) {
    int best = -1, bestCount = 0;
    for (int x = 2; x < pane.width - 2; x++) {
        int count = 0;
        for (int y = 5; y < pane.height - 5; y++) {
            const unsigned char* p = QuorlexSession::PixelIn(image, pane, x, y);
            count += std::abs(p[0] - 64) <= 2 && std::abs(p[1] - 64) <= 2 && std::abs(p[2] - 64) <= 2;
        }
        if (count > bestCount) best = x, bestCount = count;
    }
    return bestCount > (pane.height - 10) * 8 / 10 ? best : -1;
}

TEST_F(TreeWindowGui, SimplificationMarkerFollowsTheTreeSizeControls) {
    const Rect curve = q_->Pane("Collapse Pane");
    const long full = q_->View().arcs;
    ASSERT_GT(full, 3);
    auto expectAt = [&](long arcs) {
        SCOPED_TRACE(arcs);
        const ViewState v = q_->WaitView([&](const ViewState& s) { return s.arcs == arcs; });
        ASSERT_EQ(v.arcs, arcs);
        const int expected = (int)(std::log((float)arcs) / std::log((float)full) * curve.width);
        EXPECT_LE(std::abs(CrossColumn(q_->Capture(), curve) - expected), 1);
    };
    const Rect minus = q_->Pane("--", 1), plus = q_->Pane("++", 1);  // under "Tree Size"
    q_->ClickCentre(minus);
    expectAt(full - 1);
    q_->ClickCentre(minus);
    expectAt(full - 2);
    q_->ClickCentre(plus);
    expectAt(full - 1);
    // The slider at a third of its length: the size full^x for the step under the pointer.
    const Rect slider = q_->Pane("Tree Size Slider");
    q_->Click(slider, slider.width / 3, slider.height / 2);
    const ViewState v = q_->WaitView([&](const ViewState& s) { return s.arcs < full - 1; });
    ASSERT_LT(v.arcs, full - 1);
    expectAt(v.arcs);
}

TEST_F(TreeWindowGui, SignalSavesTheWindowAsTheNextFrame) {
    // quorlex runs in the test's working directory, a directory of this suite's own.
    ASSERT_EQ(std::system("rm -rf ppm && mkdir ppm && echo keep > ppm/frame000.ppm"), 0);
    // The quorlex this test started: a child of this process.
    const std::string pid = RunCommand("pgrep -P " + std::to_string(getpid()) + " -x quorlex").out;
    ASSERT_GT(std::atol(pid.c_str()), 0);
    kill((pid_t)std::atol(pid.c_str()), SIGUSR1);
    const size_t size = 16u + 1840u * 989 * 3;
    std::string frame;
    for (int i = 0; i < 100 && frame.size() < size; i++) {
        usleep(100000);
        std::ifstream in("ppm/frame001.ppm", std::ios::binary);
        frame.assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_EQ(frame.size(), size);
    EXPECT_EQ(frame.substr(0, 16), "P6\n1840 989\n255\n");
    std::ifstream kept("ppm/frame000.ppm");
    std::string first;
    kept >> first;
    EXPECT_EQ(first, "keep");
    // The frame is what the window shows: the chooser's red swatch where the X server has it.
    const Image shown = q_->Capture();
    const Rect chooser = q_->Pane("Colour Selector");
    const int x = chooser.left + 20, row = 989 - 1 - (chooser.bottom + 20);
    const unsigned char* p =
        reinterpret_cast<const unsigned char*>(frame.data()) + 16 + 3 * ((size_t)row * 1840 + x);
    EXPECT_TRUE(p[0] == 255 && p[1] == 0 && p[2] == 0) << (int)p[0] << " " << (int)p[1] << " " << (int)p[2];
    EXPECT_TRUE(Near(QuorlexSession::PixelIn(shown, chooser, 20, 20), kPalette[0]));
    std::system("rm -rf ppm");
}

}  // namespace
