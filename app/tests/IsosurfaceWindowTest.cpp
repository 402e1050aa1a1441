// The main window in a real window under Xvfb: real pointer events from xdotool, pixels read
// back, and the 3D view's own report of what it drew (QUORLEX_TEST_HOOKS). The fixture volume is
// three Gaussian bumps on a 40^3 grid: at the start isovalue 0.9 the view shows exactly three
// small round contours, one per bump.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "QuorlexSession.h"

namespace {

constexpr char kUsage[] = "Usage: %s filename [options]\n";
constexpr char kConstructionFailed[] = "Construction failed.\n";

constexpr double kSampleUnit = 1.0 / 1042;  // one unit of sample value as an isovalue fraction

QuorlexSession::Options On(const std::string& path, std::map<std::string, std::string> env = {}) {
    QuorlexSession::Options o;
    o.arguments = {path, "2", "40", "40", "40"};
    o.env = std::move(env);
    return o;
}

bool SameSet(std::vector<long> a, std::vector<long> b) {
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b;
}

bool Contains(const std::vector<long>& v, long x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// The centre of the check box's square, its first child.
void Tick(QuorlexSession& q, const std::string& box) { q.ClickCentre(q.Pane(box, 1)); }

// Right click on each blob of the view; returns the arcs picked, in blob order.
std::vector<long> PickEachBlob(QuorlexSession& q, const std::vector<Blob>& blobs) {
    const Rect view = q.Pane("Isosurface Pane");
    std::vector<long> picked;
    for (const Blob& b : blobs) {
        const long before = q.View().selection;
        q.Click(view, b.x, b.y, 3);
        // The pick redraws; a pick of the contour already selected leaves the selection as it was.
        q.WaitView([&](const ViewState& v) { return v.selection != -2 && v.selection != before; }, 3);
        picked.push_back(q.Settle().selection);
    }
    return picked;
}

TEST(IsosurfaceWindow, PaneRectanglesAfterStartUp) {
    QuorlexSession q(On(ThreeBumps()));
    ASSERT_TRUE(q.ok());
    struct Expected {
        const char* name;
        int occurrence;
        int left, bottom, width, height;  // -1: not fixed (text widths)
    };
    const Expected table[] = {
        {"Isosurface Column", 0, 0, 0, 720, 989},
        {"Isovalue Column", 0, 720, 0, 100, 989},
        {"Contour Tree Column", 0, 820, 0, 400, 989},
        {"Collapse Column", 0, 1220, 0, 440, 989},  // grown to 440: overlaps the next by 20
        {"Measure Column", 0, 1640, 0, 200, 989},
        {"Quorlex", 0, -1, 965, -1, 24},
        {"Isosurface Pane", 0, 0, 245, 720, 720},
        {"Arcball Row", 0, 0, 120, 720, 125},
        {"Box Button Row", 0, 0, 0, 720, 120},
        {"Rotator", 0, 0, 144, 100, 100},
        {"Light Rotator", 0, 100, 144, 100, 100},
        {"Rotation", 0, -1, 120, -1, 24},
        {"Lighting", 0, -1, 120, -1, 24},
        {"Zoom Slider", 0, 200, 220, 435, 25},
        {"Z Scale Slider", 0, 200, 195, 435, 25},
        {"Zoom Label Pane", 0, 635, 220, 85, 25},
        {"Z Scale Label Pane", 0, 635, 195, 85, 25},
        {"Coloured Contours", 0, 0, 80, 320, 40},
        {"Local Contours", 0, 0, 40, 320, 40},
        {"Minima not Maxima", 0, 0, 0, 320, 40},
        {"Delete Selection", 0, 320, 80, -1, 40},
        {"Delete Complement", 0, 320, 40, -1, 40},
        {"Restore Deleted", 0, 320, 0, -1, 40},
        {"Filler Column", 0, 640, 0, 80, 120},
        {"Isovalue Slider", 0, 757, 245, 25, 720},
        {"Measure Slider", 0, 1727, 245, 25, 720},
        {"Contour Tree Pane", 0, 820, 255, 400, 700},
        {"Show Tree", 0, 820, 205, 200, 40},
        {"Colour Tree", 0, 1020, 205, 200, 40},
        {"Colour Selector", 0, 840, 141, 360, 40},
        {"Dot Layout", 0, -1, 80, -1, 40},
        {"Save Layout", 0, -1, 40, -1, 40},
        {"Load Layout", 0, -1, 0, -1, 40},
        {"Collapse Left Filler", 0, 1220, 255, 10, 700},
        {"Collapse Pane", 0, 1230, 255, 420, 700},
        {"Collapse Left Filler", 1, 1650, 255, 10, 700},
        {"Tree Size Slider", 0, 1220, 220, 440, 25},
        {"Collapse Row", 0, 1230, 180, 420, 40},  // centred in the grown column
        {"Filler Leftmost", 0, 1230, 180, 43, 40},
        {"Measure Chooser", 0, -1, 0, -1, 184},
    };
    for (const Expected& e : table) {
        SCOPED_TRACE(std::string(e.name) + " #" + std::to_string(e.occurrence));
        const Rect r = q.Pane(e.name, e.occurrence);
        if (e.left >= 0) {
            EXPECT_EQ(r.left, e.left);
        }
        EXPECT_EQ(r.bottom, e.bottom);
        if (e.width >= 0) {
            EXPECT_EQ(r.width, e.width);
        }
        EXPECT_EQ(r.height, e.height);
    }
    // Centred in their columns: the title, the layout buttons, the radio group.
    auto centredIn = [&](const char* name, int left, int width) {
        SCOPED_TRACE(name);
        const Rect r = q.Pane(name);
        EXPECT_LE(std::abs(2 * r.left + r.width - (2 * left + width)), 1);
    };
    centredIn("Quorlex", 0, 720);
    centredIn("Dot Layout", 820, 400);
    centredIn("Save Layout", 820, 400);
    centredIn("Load Layout", 820, 400);
    centredIn("Measure Chooser", 1640, 200);
    // The "Collapse Row" holds, from its left, filler, "--", filler, label, filler, "++", filler.
    const char* rowOrder[] = {"Filler Leftmost", "--", "Filler Left",     "Tree Size",
                              "Filler Right",    "++", "Filler Rightmost"};
    int x = q.Pane("Collapse Row").left;
    for (const char* name : rowOrder) {
        SCOPED_TRACE(std::string("collapse row ") + name);
        const Rect r = q.Pane(name, std::string(name) == "--" || std::string(name) == "++" ? 1 : 0);
        EXPECT_EQ(r.left, x);
        x += r.width;
    }
}

// Lit contours, one per bump; a left drag rotates (orthonormally), a middle drag pans.
TEST(IsosurfaceWindow, ViewIsLitRotatesAndPans) {
    QuorlexSession q(On(ThreeBumps()));
    ASSERT_TRUE(q.ok());
    const Rect view = q.Pane("Isosurface Pane");
    EXPECT_EQ(q.View().drawn, 3);
    EXPECT_EQ(q.View().measure, 2);  // the measure chooser starts on "Volume"
    const Image start = q.Capture();
    EXPECT_GE(ColoursIn(start, view).size(), 30u) << "lighting shades the contours";
    const std::vector<Blob> blobs = BlobsIn(start, view);
    ASSERT_EQ(blobs.size(), 3u);

    q.Drag(view, 300, 360, 420, 420, 1);
    const ViewState turned = q.Settle();
    ASSERT_EQ(turned.rotation.size(), 16u);
    double offIdentity = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double dot = 0;
            for (int k = 0; k < 3; ++k) dot += turned.rotation[4 * i + k] * turned.rotation[4 * j + k];
            EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-4) << "columns " << i << ", " << j;
            offIdentity += std::fabs(turned.rotation[4 * i + j] - (i == j ? 1 : 0));
        }
    EXPECT_GT(offIdentity, 0.1) << "the drag turned the view";
    const Image rotated = q.Capture();
    EXPECT_NE(rotated.rgb, start.rgb);

    // Pan right by 60 pixels: the picture follows by 60 * 10^0.25 / 2 pixels (zoom 0).
    const std::vector<Blob> before = BlobsIn(rotated, view);
    ASSERT_FALSE(before.empty());
    q.Drag(view, 200, 200, 260, 200, 2);
    const std::vector<Blob> after = BlobsIn(q.Capture(), view);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_NEAR(after[0].x - before[0].x, 60 * std::pow(10.0, 0.25) / 2, 6);
    EXPECT_NEAR(after[0].y, before[0].y, 4);
    EXPECT_TRUE(q.Alive());
}

// An isovalue change by the slider: the view's line for the new isovalue is followed by the
// window's "frame shown" (what bench/isovalue_change.py times a change to), one after every
// redraw, and the picture on the screen shows the new contours.
TEST(IsosurfaceWindow, AFrameShownLineFollowsEachRedrawOfTheView) {
    QuorlexSession q(On(ThreeBumps()));
    ASSERT_TRUE(q.ok());
    const Rect view = q.Pane("Isosurface Pane");
    const Rect slider = q.Pane("Isovalue Slider");
    const Image before = q.Capture();
    const size_t from = q.output().size();
    q.Click(slider, slider.width / 2, slider.height / 2);
    q.WaitView([](const ViewState& v) { return std::fabs(v.isovalue - 0.5) < 0.05; }, 10);
    const Image after = q.Capture();
    const std::string printed = q.output().substr(from);
    const size_t drawn = printed.find("view selection=");
    ASSERT_NE(drawn, std::string::npos);
    EXPECT_NE(printed.find("\nframe shown\n", drawn), std::string::npos) << printed;
    // Every redraw of the view, one frame shown after it.
    size_t views = 0, frames = 0;
    std::istringstream lines(printed);
    for (std::string line; std::getline(lines, line);) {
        views += line.rfind("view ", 0) == 0;
        frames += line == "frame shown";
    }
    EXPECT_EQ(frames, views) << printed;
    EXPECT_GT(QuorlexSession::PixelsDiffering(after, before, view), 100)
        << "the new isovalue's contours are on the screen";
}

// A right click picks the contour under the pointer, also after a pan and a z-scale change, arc 0
// included (it is drawn black in the picking pass); the background picks none.
TEST(IsosurfaceWindow, RightClickPicksTheContourUnderThePointer) {
    QuorlexSession q(On(ThreeBumps()));
    ASSERT_TRUE(q.ok());
    const Rect view = q.Pane("Isosurface Pane");
    const std::vector<long> drawn = q.View().drawnArcs;
    ASSERT_TRUE(Contains(drawn, 0)) << "the fixture draws arc 0";
    struct Case {
        const char* name;
        std::function<void()> before;
    };
    const Case cases[] = {
        {"start", [] {}},
        {"after a pan", [&] { q.Drag(view, 500, 300, 440, 340, 2); }},
        {"after a z-scale change",
         [&] {
             const Rect slider = q.Pane("Z Scale Slider");
             // To about 1.2; far larger stretches carry the contours out of the depth range.
             q.Click(slider, slider.width * 28 / 100, slider.height / 2);
         }},
        {"after a rotation", [&] { q.Drag(view, 360, 300, 390, 420, 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        const std::vector<Blob> blobs = BlobsIn(q.Capture(), view);
        ASSERT_EQ(blobs.size(), 3u);
        const std::vector<long> picked = PickEachBlob(q, blobs);
        EXPECT_TRUE(SameSet(picked, drawn)) << "each contour picked once";
        // The corner of the view is background: the selection is cleared.
        q.Click(view, 3, 3, 3);
        EXPECT_EQ(q.WaitView([](const ViewState& v) { return v.selection == -1; }, 3).selection, -1);
    }
    // A left click with Shift held picks as well.
    const std::vector<Blob> blobs = BlobsIn(q.Capture(), view);
    ASSERT_FALSE(blobs.empty());
    q.Click(view, blobs[0].x, blobs[0].y, 1, "shift");
    EXPECT_TRUE(
        Contains(drawn, q.WaitView([](const ViewState& v) { return v.selection >= 0; }, 3).selection));
}

// Turned a quarter about the screen's vertical axis, the bumps at z = 10 and z = 30 lie one behind
// the other; a pick there takes the nearer one: the one that the lit picture shows, which turns
// grey once selected.
TEST(IsosurfaceWindow, PickTakesTheNearerOfTwoOverlappingContours) {
    // Both ways round, so that the nearer contour is once the first and once the last drawn.
    for (int direction : {1, -1}) {
        SCOPED_TRACE(direction > 0 ? "turned right" : "turned left");
        QuorlexSession q(On(ThreeBumps()));
        ASSERT_TRUE(q.ok());
        const Rect view = q.Pane("Isosurface Pane");
        // The arcball turns by twice the angle between the points it is dragged between on its
        // sphere (radius 0.8 of the half width): from the middle to sin(45 degrees) of the radius.
        const int reach = (int)std::lround(0.8 * std::sqrt(0.5) * view.width / 2);
        q.Drag(view, view.width / 2, view.height / 2, view.width / 2 + direction * reach, view.height / 2, 1);
        const std::vector<Blob> blobs = BlobsIn(q.Capture(), view);
        ASSERT_EQ(blobs.size(), 2u) << "two of the three bumps overlap";
        // The pair sits at y = 12, above the third bump (y = 28; the grid's y runs down the screen).
        const Blob pair = blobs[0].y > blobs[1].y ? blobs[0] : blobs[1];
        q.Click(view, pair.x, pair.y, 3);
        EXPECT_GE(q.WaitView([](const ViewState& v) { return v.selection >= 0; }, 3).selection, 0);
        const Image picked = q.Capture();
        const unsigned char* p = QuorlexSession::PixelIn(picked, view, pair.x, pair.y);
        EXPECT_TRUE(std::abs(p[0] - p[1]) < 10 && std::abs(p[1] - p[2]) < 10 && p[0] < 250)
            << "the selected contour is the visible one: " << (int)p[0] << "," << (int)p[1] << ","
            << (int)p[2];
    }
}

// The buttons and check boxes of the window, in one sequence of steps on one window.
TEST(IsosurfaceWindow, ButtonsAndBoxesChangeWhatIsDrawn) {
    QuorlexSession q(On(ThreeBumps()));
    ASSERT_TRUE(q.ok());
    const Rect view = q.Pane("Isosurface Pane");
    const ViewState start = q.View();
    ASSERT_EQ(start.drawn, 3);
    long picked = -1;
    std::vector<long> maxima;
    Image sliderBefore;
    struct Step {
        const char* name;
        std::function<void()> act;
        std::function<bool(const ViewState& before, const ViewState& after)> holds;
        bool pictureChanges = false;
    };
    const Step steps[] = {
        {"pick the largest contour",
         [&] {
             const std::vector<Blob> blobs = BlobsIn(q.Capture(), view);
             ASSERT_FALSE(blobs.empty());
             q.Click(view, blobs[0].x, blobs[0].y, 3);
         },
         [&](const ViewState&, const ViewState& a) {
             picked = a.selection;
             return a.selection >= 0 && std::fabs(a.isovalue - 0.9) < 2e-3;
         }},
        {"Delete Selection", [&] { q.ClickCentre(q.Pane("Delete Selection")); },
         [&](const ViewState&, const ViewState& a) {
             return a.drawn == 2 && !Contains(a.drawnArcs, picked);
         }},
        {"Restore Deleted", [&] { q.ClickCentre(q.Pane("Restore Deleted")); },
         [&](const ViewState&, const ViewState& a) { return a.drawn == 3 && Contains(a.drawnArcs, picked); }},
        {"Delete Complement", [&] { q.ClickCentre(q.Pane("Delete Complement")); },
         [&](const ViewState&, const ViewState& a) { return a.drawnArcs == std::vector<long>{picked}; }},
        {"Restore Deleted again", [&] { q.ClickCentre(q.Pane("Restore Deleted")); },
         [&](const ViewState&, const ViewState& a) { return a.drawn == 3; }},
        {"background pick clears the selection", [&] { q.Click(view, 3, 3, 3); },
         [&](const ViewState&, const ViewState& a) { return a.selection == -1; }},
        {"isovalue ++ moves one sample unit", [&] { q.ClickCentre(q.Pane("++", 0)); },
         [&](const ViewState& b, const ViewState& a) {
             return std::fabs(a.isovalue - b.isovalue - kSampleUnit) < 2e-6;
         }},
        {"isovalue -- moves one sample unit back", [&] { q.ClickCentre(q.Pane("--", 0)); },
         [&](const ViewState& b, const ViewState& a) {
             return std::fabs(b.isovalue - a.isovalue - kSampleUnit) < 2e-6;
         }},
        // Here the leaves at maxima are the three bumps again, each now at 0.9 of its own range.
        {"Local Contours: one contour per leaf at a maximum", [&] { Tick(q, "Local Contours"); },
         [&](const ViewState&, const ViewState& a) {
             maxima = a.drawnArcs;
             return a.drawn == 3;
         },
         true},
        // Each local contour has a value of its own: a pick moves the isovalue slider to it.
        {"pick a local contour",
         [&] {
             const std::vector<Blob> blobs = BlobsIn(q.Capture(), view);
             ASSERT_FALSE(blobs.empty());
             sliderBefore = q.Capture();
             q.Click(view, blobs[0].x, blobs[0].y, 3);
         },
         [&](const ViewState&, const ViewState& a) {
             return a.selection >= 0 && std::fabs(a.isovalue - 0.9) > 2e-3 && a.isovalue > 0.5 &&
                    a.isovalue < 1;
         }},
        {"the isovalue knob moved", [] {},
         [&](const ViewState&, const ViewState&) {
             const Rect slider = q.Pane("Isovalue Slider");
             return QuorlexSession::PixelsDiffering(q.Capture(), sliderBefore, slider) > 20;
         }},
        {"background pick before the minima", [&] { q.Click(view, 3, 3, 3); },
         [&](const ViewState&, const ViewState& a) { return a.selection == -1; }},
        {"Minima not Maxima: the leaves at minima instead", [&] { Tick(q, "Minima not Maxima"); },
         [&](const ViewState&, const ViewState& a) {
             for (long arc : a.drawnArcs)
                 if (Contains(maxima, arc)) return false;
             return a.drawn > 0;
         },
         true},
        {"Local Contours off", [&] { Tick(q, "Local Contours"); },
         [&](const ViewState&, const ViewState& a) { return SameSet(a.drawnArcs, start.drawnArcs); }},
        // "--" prunes the least important leaf; the contour of a pruned leaf goes with it.
        {"tree size -- until a bump's contour goes",
         [&] {
             const long drawn = q.Settle().drawn;
             for (int i = 0; i < 12 && q.Settle().drawn == drawn; ++i) {
                 const long arcs = q.View().arcs;
                 q.ClickCentre(q.Pane("--", 1));
                 q.WaitView([&](const ViewState& v) { return v.arcs == arcs - 1; }, 3);
             }
         },
         [&](const ViewState& b, const ViewState& a) { return a.drawn == b.drawn - 1 && a.arcs < b.arcs; }},
        {"tree size ++ brings one arc back", [&] { q.ClickCentre(q.Pane("++", 1)); },
         [&](const ViewState& b, const ViewState& a) { return a.arcs == b.arcs + 1; }},
        {"a new isovalue draws a contour on every arc it crosses again",
         [&] {
             q.ClickCentre(q.Pane("++", 0));
             q.ClickCentre(q.Pane("--", 0));
         },
         [&](const ViewState&, const ViewState& a) { return a.drawn == 3; }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const ViewState before = q.Settle();
        Image picture;
        if (step.pictureChanges) picture = q.Capture();
        step.act();
        const ViewState after = q.WaitView([&](const ViewState& v) { return step.holds(before, v); }, 5);
        if (step.pictureChanges) {
            EXPECT_NE(q.Capture().rgb, picture.rgb);
        }
        EXPECT_TRUE(step.holds(before, after))
            << "drawn " << after.drawn << ", arcs " << after.arcs << ", isovalue " << after.isovalue
            << ", selection " << after.selection;
    }
    EXPECT_TRUE(q.Alive());
}

TEST(IsosurfaceWindow, KeystrokesChangeNothing) {
    QuorlexSession q(On(ThreeBumps()));
    ASSERT_TRUE(q.ok());
    const Image before = q.Capture();
    const ViewState state = q.View();
    q.Keys("a q Escape Delete plus minus Up Left F1 space Return");
    const Image after = q.Capture();
    EXPECT_EQ(after.rgb, before.rgb);
    const ViewState now = q.Settle();
    EXPECT_EQ(now.drawnArcs, state.drawnArcs);
    EXPECT_EQ(now.isovalue, state.isovalue);
    EXPECT_TRUE(q.Alive());
}

// What the user sees and picks is the same whether the view draws from its stored geometry or
// traces every contour at every redraw.
TEST(IsosurfaceWindow, CachedRedrawMatchesRetracingPixelForPixel) {
    std::vector<unsigned char> pictures[2];
    std::vector<long> picks[2];
    for (int retrace = 0; retrace < 2; ++retrace) {
        SCOPED_TRACE(retrace ? "re-tracing" : "cached");
        std::map<std::string, std::string> env;
        if (retrace) env["QUORLEX_RETRACE"] = "1";
        QuorlexSession q(On(ThreeBumps(), env));
        ASSERT_TRUE(q.ok());
        const Rect view = q.Pane("Isosurface Pane");
        // A turn, then a pan: the redraws after the first draw change no contour.
        q.Drag(view, 300, 360, 420, 420, 1);
        q.Drag(view, 200, 200, 230, 180, 2);
        const Image image = q.Capture();
        for (int y = 0; y < view.height; ++y)
            for (int x = 0; x < view.width; ++x) {
                const unsigned char* p = QuorlexSession::PixelIn(image, view, x, y);
                pictures[retrace].insert(pictures[retrace].end(), p, p + 3);
            }
        // The same pointer positions pick in both.
        for (int x = 0; x < view.width; x += 40) {
            q.Click(view, x, view.height / 2 + 40, 3);
            picks[retrace].push_back(q.Settle(0.4).selection);
        }
    }
    ASSERT_FALSE(pictures[0].empty());
    EXPECT_TRUE(pictures[0] == pictures[1]) << "the cached picture differs from the re-traced one";
    EXPECT_EQ(picks[0], picks[1]);
    EXPECT_TRUE(std::any_of(picks[0].begin(), picks[0].end(), [](long a) { return a >= 0; }));
}

// A volume of one value has no unit of sample value: the isovalue buttons leave it alone.
TEST(IsosurfaceWindow, IsovalueButtonsOnAFlatVolumeChangeNothing) {
    const std::string flat = WriteRawVolume("flat_8", 8, 8, 8, [](long, long, long) { return 7u; });
    QuorlexSession::Options o;
    o.arguments = {flat, "2", "8", "8", "8"};
    QuorlexSession q(o);
    ASSERT_TRUE(q.ok());
    const double start = q.View().isovalue;
    for (int code = 0; code < 2; ++code) {
        q.ClickCentre(q.Pane(code == 0 ? "++" : "--", 0));
        const ViewState v = q.Settle();
        EXPECT_TRUE(std::isfinite(v.isovalue));
        EXPECT_EQ(v.isovalue, start);
    }
    EXPECT_TRUE(q.Alive());
}

// "Save Layout" and "Load Layout" with a standard input that never answers cancel in one line and
// leave the window working; a pick does not read standard input at all.
TEST(IsosurfaceWindow, LayoutPromptsOnSilentInputCancel) {
    QuorlexSession::Options o = On(ThreeBumps());
    o.silentStdin = true;
    QuorlexSession q(o);
    ASSERT_TRUE(q.ok());
    for (const char* button : {"Save Layout", "Load Layout"}) {
        SCOPED_TRACE(button);
        const size_t mark = q.output().size();
        q.ClickCentre(q.Pane(button));
        for (int i = 0; i < 100 && q.output().find("No file name given.\n", mark) == std::string::npos; ++i)
            q.Settle(0.1);
        EXPECT_NE(q.output().find("No file name given.\n", mark), std::string::npos)
            << q.output().substr(mark);
    }
    const double before = q.Settle().isovalue;
    q.ClickCentre(q.Pane("++", 0));
    EXPECT_GT(q.WaitView([&](const ViewState& v) { return v.isovalue > before; }).isovalue, before)
        << "the window answers again";
    // A pick reads nothing from standard input.
    const Rect view = q.Pane("Isosurface Pane");
    const std::vector<Blob> blobs = BlobsIn(q.Capture(), view);
    ASSERT_FALSE(blobs.empty());
    q.Click(view, blobs[0].x, blobs[0].y, 3);
    EXPECT_GE(q.WaitView([](const ViewState& v) { return v.selection >= 0; }, 3).selection, 0);
}

// Bad starts print their lines and end with status 0 without leaving a window; without a display
// the program says so in one line instead of dying inside GLUT.
TEST(IsosurfaceWindow, BadStartsPrintTheirLinesAndLeaveNoWindow) {
    const std::string dir = QUORLEX_TEST_DIR;
    {
        std::ofstream bad(dir + "/bad_header.vol");
        bad << "this is no header\n";
    }
    char usage[256];
    std::snprintf(usage, sizeof usage, kUsage, QUORLEX_BIN);
    struct Case {
        const char* name;
        std::string arguments, env;
        std::vector<std::string> lines;  // each must appear, in this order
        int status;
    };
    const Case cases[] = {
        {"no file", "", "", {usage}, 0},
        {"missing file", dir + "/no_such.raw 2 4 4 4", "", {"Unable to open", kConstructionFailed}, 0},
        {"malformed header", dir + "/bad_header.vol 1", "", {kConstructionFailed}, 0},
        {"no display, no file", "", "env -u DISPLAY", {usage}, 0},
        {"no display",
         ThreeBumps() + " 2 40 40 40",
         "env -u DISPLAY",
         {"Cannot open the X display", "quorlex needs a window"},
         1},
        {"display that cannot be opened", ThreeBumps() + " 2 40 40 40", "DISPLAY=:9999", {"\":9999\""}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StartResult r = RunQuorlex(c.arguments, c.env);
        size_t at = 0;
        for (const std::string& line : c.lines) {
            const size_t found = r.out.find(line, at);
            EXPECT_NE(found, std::string::npos) << "missing \"" << line << "\" in:\n" << r.out;
            if (found != std::string::npos) at = found + line.size();
        }
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_EQ(r.out.find("freeglut"), std::string::npos) << r.out;
        EXPECT_FALSE(QuorlexWindowExists());
    }
}

}  // namespace
