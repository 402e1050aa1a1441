// What the main window shows of its own state, in a real window under Xvfb: real clicks from
// xdotool, pixels read back, and the 3D view's report of what it drew (QUORLEX_TEST_HOOKS).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "QuorlexSession.h"

namespace {

QuorlexSession::Options OnThreeBumps() {
    QuorlexSession::Options o;
    o.arguments = {ThreeBumps(), "2", "40", "40", "40"};
    return o;
}

bool SameSet(std::vector<long> a, std::vector<long> b) {
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b;
}

// Pixels of a saturated colour (a palette entry, not grey, black or white) inside a pane.
long SaturatedPixels(const Image& image, const Rect& pane) {
    long n = 0;
    for (int y = 0; y < pane.height; ++y)
        for (int x = 0; x < pane.width; ++x) {
            const unsigned char* p = QuorlexSession::PixelIn(image, pane, x, y);
            n += std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) > 100;
        }
    return n;
}

// Choosing another measure prunes the tree afresh and at once draws the contours of the new tree
// at the unchanged isovalue, in the view and as markers on the tree: the very contours that
// touching the isovalue afterwards (one unit up and back) draws.
TEST(WindowFeedback, MeasureChangeKeepsThePicture) {
    QuorlexSession q(OnThreeBumps());
    ASSERT_TRUE(q.ok());
    const Rect view = q.Pane("Isosurface Pane");
    const Rect tree = q.Pane("Contour Tree Pane");
    q.ClickCentre(q.Pane("Show Tree", 1));
    q.Settle();
    struct Measure {
        const char* name;
        long code;
    };
    // "Height * Vol" selects count times height, code 4; "Riemann HV" the Riemann sum, code 3.
    const Measure measures[] = {{"Height", 1}, {"Height * Vol", 4}, {"Riemann HV", 3}, {"Volume", 2}};
    for (const Measure& m : measures) {
        SCOPED_TRACE(m.name);
        q.ClickCentre(q.Pane(m.name, 1));  // the round button of the labelled pair
        q.WaitView([&](const ViewState& v) { return v.measure == m.code; }, 5);
        const ViewState chosen = q.Settle();
        ASSERT_EQ(chosen.measure, m.code);
        const Image picture = q.Capture();
        EXPECT_EQ(chosen.drawn, 3) << "one contour per bump";
        EXPECT_EQ(BlobsIn(picture, view).size(), 3u) << "the view shows them";
        EXPECT_GT(SaturatedPixels(picture, tree), 20) << "the tree marks them";

        q.ClickCentre(q.Pane("++", 0));
        q.ClickCentre(q.Pane("--", 0));
        const ViewState touched = q.Settle();
        EXPECT_TRUE(SameSet(touched.drawnArcs, chosen.drawnArcs));
    }
    EXPECT_TRUE(q.Alive());
}

// While the view is dragged (rotated with the left button, panned with the middle one), a scene
// above the reduction threshold, lowered here to 200 triangles, shows a subset of its triangles;
// on release the full picture returns: pixel for pixel the one that a later redraw without any
// drag gives.
TEST(WindowFeedback, DragDrawsReducedAndTheFullPictureReturnsOnRelease) {
    QuorlexSession::Options o = OnThreeBumps();
    o.env["QUORLEX_DRAG_REDUCE_ABOVE"] = "200";
    QuorlexSession q(o);
    ASSERT_TRUE(q.ok());
    const Rect view = q.Pane("Isosurface Pane");
    auto covered = [&](const Image& image) {
        long n = 0;
        for (const auto& [colour, count] : ColoursIn(image, view)) n += count;
        return n;
    };
    const long fullPixels = covered(q.Capture());
    ASSERT_GT(fullPixels, 1000);
    for (int button : {1, 2}) {
        SCOPED_TRACE(button == 1 ? "rotation" : "pan");
        q.Press(view, 300, 360, button);
        q.MoveTo(view, 310, 370);
        q.MoveTo(view, 320, 380);
        const ViewState during = q.WaitView([](const ViewState& v) { return v.stride > 1; }, 5);
        EXPECT_GT(during.stride, 1);
        EXPECT_LT(covered(q.Capture()), fullPixels / 2) << "the drag frame draws a subset";
        q.Release(button);
        EXPECT_EQ(q.WaitView([](const ViewState& v) { return v.stride == 1; }, 5).stride, 1);
        const Image released = q.Capture();
        EXPECT_GT(covered(released), fullPixels / 2);
        // A redraw that moves nothing in the view: the tree's box ticked or cleared.
        q.ClickCentre(q.Pane("Show Tree", 1));
        q.Settle();
        EXPECT_EQ(QuorlexSession::PixelsDiffering(released, q.Capture(), view), 0)
            << "the picture after the release is the full one";
    }
    EXPECT_TRUE(q.Alive());
}

bool SamePixels(const Image& a, const Image& b, const Rect& r) {
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x)
            if (std::memcmp(QuorlexSession::PixelIn(a, r, x, y), QuorlexSession::PixelIn(b, r, x, y), 3) != 0)
                return false;
    return true;
}

long DarkPixelsIn(const Image& image, const Rect& r) {
    long n = 0;
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x) n += QuorlexSession::PixelIn(image, r, x, y)[0] < 60;
    return n;
}

// The isovalue readout left of the title follows the slider; the selection's readouts (right of
// the title, and its arc under the curve) come with a pick and go when it is dropped, while the
// tree's size and bound under the curve stay as they are.
TEST(WindowFeedback, ReadoutsFollowTheIsovalueAndTheSelection) {
    QuorlexSession q(OnThreeBumps());
    ASSERT_TRUE(q.ok());
    const Rect title = q.Pane("Quorlex"), view = q.Pane("Isosurface Pane");
    const Rect global{0, title.bottom, title.left, title.height};
    const Rect selected{title.left + title.width, title.bottom, view.width - title.left - title.width,
                        title.height};
    const Rect filler = q.Pane("Collapse Filler");
    const Rect tree{filler.left, filler.bottom + filler.height - 56, 400, 56};  // size and bound
    const Rect arc{filler.left, filler.bottom + filler.height - 112, 400, 56};  // the selected arc
    const Image start = q.Capture();
    EXPECT_GT(DarkPixelsIn(start, global), 30) << "the isovalue is shown";
    EXPECT_GT(DarkPixelsIn(start, tree), 30) << "the tree's size and bound are shown";
    EXPECT_EQ(DarkPixelsIn(start, selected), 0);
    EXPECT_EQ(DarkPixelsIn(start, arc), 0);

    const Rect slider = q.Pane("Isovalue Slider");
    q.Click(slider, slider.width / 2, slider.height * 85 / 100);
    q.WaitView([](const ViewState& v) { return std::fabs(v.isovalue - 0.9) > 0.01; }, 5);
    const Image moved = q.Capture();
    EXPECT_FALSE(SamePixels(start, moved, global)) << "the isovalue readout follows the slider";
    EXPECT_TRUE(SamePixels(start, moved, tree));

    const std::vector<Blob> blobs = BlobsIn(moved, view);
    ASSERT_FALSE(blobs.empty());
    q.Click(view, blobs[0].x, blobs[0].y, 3);
    q.WaitView([](const ViewState& v) { return v.selection >= 0; }, 5);
    const Image picked = q.Capture();
    EXPECT_GT(DarkPixelsIn(picked, selected), 30) << "the selected contour's value is shown";
    EXPECT_GT(DarkPixelsIn(picked, arc), 30) << "its arc is shown";
    EXPECT_TRUE(SamePixels(moved, picked, tree));

    q.Click(view, 3, 3, 3);
    q.WaitView([](const ViewState& v) { return v.selection == -1; }, 5);
    const Image dropped = q.Capture();
    EXPECT_EQ(DarkPixelsIn(dropped, selected), 0);
    EXPECT_EQ(DarkPixelsIn(dropped, arc), 0);
}

// Shrunk by the user, the window takes its layout's size back; larger sizes it keeps; no size
// draws with a GL error.
TEST(WindowFeedback, WindowKeepsItsLayoutSizeWithoutGLErrors) {
    QuorlexSession q(OnThreeBumps());
    ASSERT_TRUE(q.ok());
    struct Case {
        int width, height, expectWidth, expectHeight;
    };
    const Case cases[] = {{800, 500, 1840, 989}, {1840, 600, 1840, 989}, {1900, 1100, 1900, 1100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        q.ResizeWindow(c.width, c.height);
        int w = 0, h = 0;
        for (int i = 0; i < 30; ++i) {
            q.Settle(0.2);
            if (q.WindowSize(&w, &h) && w == c.expectWidth && h == c.expectHeight) break;
        }
        EXPECT_EQ(w, c.expectWidth);
        EXPECT_EQ(h, c.expectHeight);
    }
    EXPECT_EQ(q.output().find("GL Error"), std::string::npos) << q.output();
    EXPECT_TRUE(q.Alive());
}

// While an arc is selected, a swatch click shows at once the colour the arc takes (the square
// beside the selected arc's readout; the contour itself is grey while selected), and the chooser
// frames it; once the selection is deleted no swatch stays framed.
TEST(WindowFeedback, SwatchShowsItsColourAtOnceAndItsFrameGoesWithTheSelection) {
    QuorlexSession q(OnThreeBumps());
    ASSERT_TRUE(q.ok());
    const Rect view = q.Pane("Isosurface Pane"), chooser = q.Pane("Colour Selector");
    const Rect filler = q.Pane("Collapse Filler");
    const std::vector<Blob> blobs = BlobsIn(q.Capture(), view);
    ASSERT_FALSE(blobs.empty());
    q.Click(view, blobs[0].x, blobs[0].y, 3);
    ASSERT_GE(q.WaitView([](const ViewState& v) { return v.selection >= 0; }, 5).selection, 0);
    auto framed = [&](const Image& image, int cell) {
        return ColourIs(QuorlexSession::PixelIn(image, chooser, 40 * cell + 3, 3), 0, 0, 0);
    };
    // The square's centre: third readout line under the curve, 20 pixels from its left.
    const int squareX = 20, squareY = filler.height - 3 * 28 + 12;
    struct Swatch {
        int cell, r, g, b;
    };
    for (const Swatch& s : {Swatch{2, 0, 0, 255}, Swatch{5, 0, 255, 255}}) {
        SCOPED_TRACE(s.cell);
        q.Click(chooser, 40 * s.cell + 20, 20);
        q.Settle();
        const Image image = q.Capture();
        const unsigned char* p = QuorlexSession::PixelIn(image, filler, squareX, squareY);
        EXPECT_TRUE(ColourIs(p, s.r, s.g, s.b)) << (int)p[0] << "," << (int)p[1] << "," << (int)p[2];
        for (int cell = 0; cell < 9; ++cell) EXPECT_EQ(framed(image, cell), cell == s.cell) << cell;
    }
    q.ClickCentre(q.Pane("Delete Selection"));
    q.WaitView([](const ViewState& v) { return v.selection == -1; }, 5);
    const Image after = q.Capture();
    for (int cell = 0; cell < 9; ++cell) EXPECT_FALSE(framed(after, cell)) << cell;
}

// "Capture Frame" saves the window as the next frame, without a signal, readouts included.
TEST(WindowFeedback, CaptureButtonSavesTheWindowWithItsReadouts) {
    ASSERT_EQ(std::system("rm -rf ppm && mkdir ppm"), 0);
    QuorlexSession q(OnThreeBumps());
    ASSERT_TRUE(q.ok());
    q.ClickCentre(q.Pane("Capture Frame"));
    const size_t size = 16 + (size_t)1840 * 989 * 3;
    std::string bytes;
    for (int i = 0; i < 100 && bytes.size() < size; ++i) {
        q.Settle(0.1);
        std::ifstream in("ppm/frame000.ppm", std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    Image frame;
    ASSERT_TRUE(frame.FromPpm(bytes)) << bytes.size() << " bytes";
    ASSERT_EQ(frame.width, 1840);
    const Image screen = q.Capture();
    const Rect title = q.Pane("Quorlex"), filler = q.Pane("Readout Filler");
    const Rect readouts[] = {{0, title.bottom, title.left, title.height}, filler};
    for (const Rect& r : readouts) {
        EXPECT_GT(DarkPixelsIn(frame, r), 30) << "the frame holds the readouts";
        EXPECT_TRUE(SamePixels(frame, screen, r)) << "as the window shows them";
    }
    std::system("rm -rf ppm");
}

// xdotool key names that type the text.
std::string KeysFor(const std::string& text) {
    std::string keys;
    for (char c : text) {
        keys += keys.empty() ? "" : " ";
        keys += c == '.' ? "period" : c == '_' ? "underscore" : std::string(1, c);
    }
    return keys;
}

// With no name on standard input (here /dev/null), "Save Layout" and "Load Layout" ask for it in
// a text field over the window, which goes on redrawing meanwhile: a typed name (with a typing
// slip taken back) saves a layout that loads back; Escape cancels without a file.
TEST(WindowFeedback, LayoutNamesAreTypedInTheWindow) {
    const std::string name = "typed_layout.txt";
    std::remove(name.c_str());
    std::remove("nothing");
    QuorlexSession q(OnThreeBumps());
    ASSERT_TRUE(q.ok());
    // The middle of the tree pane, white while the tree is not shown, holds the field's text.
    const Rect tree = q.Pane("Contour Tree Pane");
    const Rect middle{tree.left + 20, tree.bottom + tree.height / 2 - 30, tree.width - 40, 60};
    auto promptShown = [&] { return DarkPixelsIn(q.Capture(), middle) > 100; };
    EXPECT_FALSE(promptShown());

    const ViewState saved = q.Settle();
    q.ClickCentre(q.Pane("Save Layout"));
    q.Settle();
    EXPECT_TRUE(promptShown()) << "the field is open";
    // The window keeps working while it is: the isovalue moves.
    q.ClickCentre(q.Pane("++", 0));
    EXPECT_GT(q.WaitView([&](const ViewState& v) { return v.isovalue > saved.isovalue; }).isovalue,
              saved.isovalue);
    q.ClickCentre(q.Pane("--", 0));
    q.Keys(KeysFor("typed_x") + " BackSpace " + KeysFor("layout.txt") + " Return");
    for (int i = 0; i < 50 && !std::ifstream(name).good(); ++i) q.Settle(0.1);
    EXPECT_TRUE(std::ifstream(name).good()) << q.output();
    EXPECT_FALSE(promptShown()) << "Enter closes the field";

    // Two arcs fewer, then the layout loads back the saved tree and contours.
    for (int i = 0; i < 2; ++i) {
        const long arcs = q.Settle().arcs;
        q.ClickCentre(q.Pane("--", 1));
        q.WaitView([&](const ViewState& v) { return v.arcs < arcs; }, 5);
    }
    ASSERT_LT(q.Settle().arcs, saved.arcs);
    q.ClickCentre(q.Pane("Load Layout"));
    q.Settle();
    EXPECT_TRUE(promptShown());
    q.Keys(KeysFor(name) + " Return");
    const ViewState loaded = q.WaitView([&](const ViewState& v) { return v.arcs == saved.arcs; }, 5);
    EXPECT_EQ(loaded.arcs, saved.arcs);
    EXPECT_TRUE(SameSet(loaded.drawnArcs, saved.drawnArcs));

    q.ClickCentre(q.Pane("Save Layout"));
    q.Settle();
    q.Keys(KeysFor("nothing") + " Escape");
    q.Settle();
    EXPECT_FALSE(promptShown()) << "Escape closes the field";
    EXPECT_FALSE(std::ifstream("nothing").good()) << "and saves nothing";
    EXPECT_TRUE(q.Alive());
    std::remove(name.c_str());
}

// A volume whose construction takes a second or more: 256^3 two-byte samples of a few waves.
std::string SlowVolume() {
    static const std::string path = WriteRawVolume("waves_256", 256, 256, 256, [](long x, long y, long z) {
        return (unsigned)((x * 37 + y * 11 + z * 3 + (x * y + y * z) % 251) & 0xFFFF);
    });
    return path;
}

long DarkPixels(const Image& image) {
    long n = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) n += image.At(x, y)[0] < 60;
    return n;
}

// While the tree is built the window is up and shows what construction does; the same progress
// comes on standard output line by line, before the window's panes; Ctrl-C then ends the program.
TEST(WindowFeedback, ConstructionShowsItsProgressAndCtrlCEndsIt) {
    ASSERT_TRUE(HaveDisplay()) << kNoDisplay;
    ChildWindow::Launch launch;
    launch.argv = {QUORLEX_BIN, "-geometry", "+0+0", SlowVolume(), "2", "256", "256", "256"};
    launch.env = {{"QUORLEX_TEST_HOOKS", "1"}};
    launch.input = ChildWindow::Stdin::Null;
    {
        ChildWindow child;
        ASSERT_TRUE(child.Start(launch));
        ASSERT_TRUE(child.FindWindow("Quorlex Demo", 20));
        // The progress text, black on the white window, before any pane exists.
        const Image during =
            child.WaitForImage([](const Image& im) { return DarkPixels(im) > 100; }, 10, 0.1);
        const bool building = child.output().find("panes done") == std::string::npos;
        ASSERT_TRUE(building) << "construction ended before the window was seen; output:\n" << child.output();
        EXPECT_GT(DarkPixels(during), 100) << "the window shows the progress";
        std::string line;
        EXPECT_TRUE(child.WaitForLine("panes done", &line, 60)) << child.output();
        // The phases seen (each polled a few times a second, so a short one may be missed) come
        // in construction's order, all before the panes.
        const std::string out = child.output().substr(0, child.output().find("panes done"));
        const std::vector<std::string> order = {"loading",    "sorting", "sweeping",
                                                "augmenting", "merging", "simplifying"};
        std::vector<size_t> seen;
        for (size_t at = out.find("Progress: "); at != std::string::npos;
             at = out.find("Progress: ", at + 1)) {
            const std::string word = out.substr(at + 10, out.find_first_of(" \n", at + 10) - at - 10);
            const auto found = std::find(order.begin(), order.end(), word);
            if (found != order.end()) seen.push_back((size_t)(found - order.begin()));
        }
        EXPECT_GE(seen.size(), 2u) << out;
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << out;
        EXPECT_TRUE(child.Alive());
    }
    for (int i = 0; i < 50 && QuorlexWindowExists(); ++i) usleep(100000);
    {
        ChildWindow child;
        ASSERT_TRUE(child.Start(launch));
        std::string line;
        ASSERT_TRUE(child.WaitForLine("Progress: sorting", &line, 30)) << child.output();
        kill(child.pid(), SIGINT);
        for (int i = 0; i < 50 && child.Alive(); ++i) usleep(100000);
        EXPECT_FALSE(child.Alive()) << "Ctrl-C during construction ends the program";
        EXPECT_EQ(child.output().find("panes done"), std::string::npos);
    }
    for (int i = 0; i < 50 && QuorlexWindowExists(); ++i) usleep(100000);
}

}  // namespace
