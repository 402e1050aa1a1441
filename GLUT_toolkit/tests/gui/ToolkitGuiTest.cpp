// The toolkit in a real window: real pointer and key events, bound variables and changed flags as
// the probe reports them, pixels as the X server holds them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ProbeSession.h"

namespace {

// Colours the widgets draw with.
bool IsBlack(const unsigned char* p) { return ColourIs(p, 0, 0, 0); }
bool IsWhite(const unsigned char* p) { return ColourIs(p, 255, 255, 255); }

// The pixel at a position local to a pane (origin at its bottom left, y up).
const unsigned char* PixelIn(const Image& image, const PaneRect& r, int x, int y) {
    return image.At(r.left + x, image.height - 1 - (r.bottom + y));
}

void ExpectNothingMisleading(const ProbeSession& probe) {
    EXPECT_EQ(probe.output().find("GL Error"), std::string::npos) << probe.output();
    EXPECT_EQ(probe.output().find("Unable to"), std::string::npos) << probe.output();
}

TEST(ToolkitWindow, ConstructionWritesEveryBoundVariableAndRaisesItsFlag) {
    ProbeSession probe("widgets");
    ASSERT_TRUE(probe.ok());
    const ProbeState& s = probe.initial();
    EXPECT_EQ(s.Int("box"), 0);
    EXPECT_EQ(s.Int("boxChanged"), 1);
    EXPECT_EQ(s.Int("radio"), 2);  // the value of the initial index 1
    EXPECT_EQ(s.Int("radioChanged"), 1);
    EXPECT_EQ(s.Number("h"), 0.0);
    EXPECT_EQ(s.Int("hChanged"), 1);
    EXPECT_EQ(s.Number("v"), 0.5);
    EXPECT_EQ(s.Int("vChanged"), 1);
    EXPECT_EQ(s.Int("ballChanged"), 0);  // an arcball writes only when dragged
    ExpectNothingMisleading(probe);
}

TEST(ToolkitWindow, CheckBoxTogglesOnlyOnAReleaseInsideItsSquare) {
    ProbeSession probe("widgets");
    ASSERT_TRUE(probe.ok());
    struct Case {
        const char* name;
        int pressX, pressY;
        std::vector<std::pair<int, int>> drags;
        int releaseX, releaseY;
        bool toggles, reported;  // reported: the variable is rewritten and the flag raised
    };
    // The 40-pixel square's inside is 9..31 on both axes.
    const Case cases[] = {
        {"click in the middle", 20, 20, {}, 20, 20, true, true},
        {"press inside, release outside", 20, 20, {{60, 20}}, 60, 25, false, true},
        {"out of the square and back in", 20, 20, {{50, 50}, {25, 15}}, 25, 15, true, true},
        {"press on the margin", 5, 5, {}, 5, 5, false, false},
        {"press on the label", 60, 20, {}, 60, 20, false, false},
        {"press on the square's left outline", 8, 20, {}, 8, 20, false, false},
        {"press on the square's top outline", 20, 32, {}, 20, 32, false, false},
        {"inside edge pixels", 9, 31, {}, 31, 9, true, true},
    };
    bool ticked = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool labelPress = c.pressX >= 40;
        const char* pane = labelPress ? "boxLabel" : "boxSquare";
        int offset = labelPress ? 40 : 0;  // the label starts where the square's pane ends
        probe.Press(pane, c.pressX - offset, c.pressY);
        for (auto d : c.drags) probe.DragTo("boxSquare", d.first, d.second);
        ProbeState s = probe.Release("boxSquare", c.releaseX, c.releaseY);
        if (c.toggles) ticked = !ticked;
        EXPECT_EQ(s.Int("box"), ticked);
        EXPECT_EQ(s.Int("boxChanged"), c.reported);
    }
    // The cross shows the state: the bound box is ticked now, the unbound one starts ticked.
    PaneRect bound = probe.Pane("boxSquare"), loose = probe.Pane("looseSquare");
    ASSERT_TRUE(ticked);
    Image shown = probe.WaitForImage([&](const Image& i) { return IsBlack(PixelIn(i, bound, 20, 20)); });
    EXPECT_TRUE(IsBlack(PixelIn(shown, bound, 20, 20)));
    EXPECT_TRUE(IsBlack(PixelIn(shown, loose, 20, 20)));
    EXPECT_TRUE(IsWhite(PixelIn(shown, bound, 20, 25)));  // off the diagonals
    // A box bound to nothing still toggles and draws, and harms nothing.
    probe.Click("looseSquare", 20, 20);
    Image cleared = probe.WaitForImage([&](const Image& i) { return IsWhite(PixelIn(i, loose, 20, 20)); });
    EXPECT_TRUE(IsWhite(PixelIn(cleared, loose, 20, 20)));
    ExpectNothingMisleading(probe);
}

TEST(ToolkitWindow, RadioButtonSelectsItselfAndDeselectsTheOthers) {
    ProbeSession probe("widgets");
    ASSERT_TRUE(probe.ok());
    struct Case {
        const char* name;
        const char* pane;
        int x, y;
        const char* dragPane;  // drag there before the release, or null
        long value;            // expected bound value after the release
        bool reported;
    };
    const Case cases[] = {
        {"click the last", "radio3", 20, 20, nullptr, 4, true},
        {"press the first, release far away", "radio0", 25, 25, "ball", 1, true},
        {"click the selected one again", "radio0", 20, 20, nullptr, 1, true},
        {"press outside the disc", "radio2", 4, 4, nullptr, 1, false},
    };
    int selected = 1;  // index of the initially selected button
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        probe.Press(c.pane, c.x, c.y);
        const char* at = c.dragPane ? c.dragPane : c.pane;
        if (c.dragPane) probe.DragTo(at, 50, 50);
        ProbeState s = probe.Release(at, c.dragPane ? 50 : c.x, c.dragPane ? 50 : c.y);
        EXPECT_EQ(s.Int("radio"), c.value);
        EXPECT_EQ(s.Int("radioChanged"), c.reported);
        if (c.reported) selected = static_cast<int>(c.value) - 1;
        // Exactly the selected button shows the filled inner octagon.
        auto shows = [&](const Image& i) {
            for (int b = 0; b < 4; b++)
                if (IsBlack(PixelIn(i, probe.Pane("radio" + std::to_string(b)), 20, 20)) != (b == selected))
                    return false;
            return true;
        };
        EXPECT_TRUE(shows(probe.WaitForImage(shows)));
    }
    // A group bound to nothing with an initial index out of range starts with no selection and
    // works as a group all the same.
    auto looseShows = [&](int chosen) {
        return [&probe, chosen](const Image& i) {
            return IsBlack(PixelIn(i, probe.Pane("looseRadio0"), 20, 20)) == (chosen == 0) &&
                   IsBlack(PixelIn(i, probe.Pane("looseRadio1"), 20, 20)) == (chosen == 1);
        };
    };
    EXPECT_TRUE(looseShows(-1)(probe.WaitForImage(looseShows(-1))));
    ProbeState s = probe.Click("looseRadio1", 20, 20);
    EXPECT_EQ(s.Int("radio"), 1);
    EXPECT_EQ(s.Int("radioChanged"), 0);
    EXPECT_TRUE(looseShows(1)(probe.WaitForImage(looseShows(1))));
    probe.Click("looseRadio0", 20, 20);
    EXPECT_TRUE(looseShows(0)(probe.WaitForImage(looseShows(0))));
    ExpectNothingMisleading(probe);
}

// The value a slider takes with the pointer at offset c along a track of the given length, worked
// out from the step grid: the lower step, clamped, the top step being the maximum itself.
double SliderValue(double minValue, double maxValue, int nSteps, int c, int length) {
    double perStep = (length - 20.0) / nSteps;
    int step = static_cast<int>(std::floor((c - 10) / perStep));
    if (step <= 0) return minValue;
    if (step >= nSteps) return maxValue;
    return minValue + step * (maxValue - minValue) / nSteps;
}

TEST(ToolkitWindow, SliderDragMovesTheValueMonotonicallyAndClampsAtTheEnds) {
    ProbeSession probe("widgets");
    ASSERT_TRUE(probe.ok());
    PaneRect across = probe.Pane("across");
    PaneRect upright = probe.Pane("upright");
    ASSERT_GT(across.width, 200);  // it stretched to its column
    ASSERT_GT(upright.height, 200);

    // Horizontal, -2 to 2 in 400 steps: from the far left of the pane to beyond its right end.
    ProbeState s = probe.Press("across", 3, 12);
    EXPECT_EQ(s.Number("h"), -2.0);
    EXPECT_EQ(s.Int("hChanged"), 1);
    double previous = -2.0;
    for (int x = 10; x <= across.width + 60; x += across.width / 7) {
        s = probe.DragTo("across", x, x % 2 ? 40 : -15);  // off the pane's height too
        double value = s.Number("h");
        EXPECT_GE(value, previous) << "at " << x;
        EXPECT_NEAR(value, SliderValue(-2, 2, 400, x, across.width), 1e-5) << "at " << x;
        previous = value;
    }
    s = probe.Release("across", across.width + 80, 12);
    EXPECT_EQ(s.Number("h"), 2.0);
    // The knob sits at the right end of the track: its middle grip line runs through y 9..22.
    int kx = across.width - 10;
    auto knobAtEnd = [&](const Image& i) {
        return IsBlack(PixelIn(i, across, kx, 20)) || IsBlack(PixelIn(i, across, kx - 1, 20));
    };
    EXPECT_TRUE(knobAtEnd(probe.WaitForImage(knobAtEnd)));

    // Vertical, 0 to 1 in 10 steps: from above the top down to below the bottom.
    s = probe.Press("upright", 12, upright.height - 2);
    EXPECT_EQ(s.Number("v"), 1.0);
    previous = 1.0;
    for (int y = upright.height - 10; y >= -50; y -= upright.height / 6) {
        s = probe.DragTo("upright", 40, y);
        double value = s.Number("v");
        EXPECT_LE(value, previous) << "at " << y;
        EXPECT_NEAR(value, SliderValue(0, 1, 10, y, upright.height), 1e-6) << "at " << y;
        previous = value;
    }
    s = probe.Release("upright", 12, -60);
    EXPECT_EQ(s.Number("v"), 0.0);
    EXPECT_EQ(s.Int("hChanged"), 0);  // the horizontal slider no longer has the drag
    ExpectNothingMisleading(probe);
}

TEST(ToolkitWindow, ArcBallDragWritesARotationThatFollowsThePointer) {
    ProbeSession probe("widgets");
    ASSERT_TRUE(probe.ok());
    probe.Press("ball", 50, 50);
    ProbeState s = probe.DragTo("ball", 70, 50);  // normalised (0.4, 0): 60 degrees about +y
    EXPECT_EQ(s.Int("ballChanged"), 1);
    std::vector<double> m = s.Matrix();
    ASSERT_EQ(m.size(), 16u);
    // Column-major: the image of the front point (0, 0, 1) is the third column.
    EXPECT_NEAR(m[8], std::sin(M_PI / 3), 1e-5);  // moved to the right, with the pointer
    EXPECT_NEAR(m[9], 0.0, 1e-5);
    EXPECT_NEAR(m[10], std::cos(M_PI / 3), 1e-5);
    EXPECT_NEAR(m[5], 1.0, 1e-5);  // the y axis stays
    EXPECT_NEAR(m[15], 1.0, 0);
    // Dragged out of the widget to the right, the pointer is moved onto the ball's rim: half a turn
    // about +y. The release out there still ends the drag, with the rotation of the last motion.
    s = probe.Release("ball", 300, 50);
    EXPECT_EQ(s.Int("ballChanged"), 1);
    m = s.Matrix();
    EXPECT_NEAR(m[0], -1.0, 1e-5);
    EXPECT_NEAR(m[5], 1.0, 1e-5);
    EXPECT_NEAR(m[10], -1.0, 1e-5);
    // A later press and release at one point leaves it unchanged.
    s = probe.Click("ball", 30, 60);
    EXPECT_EQ(s.Matrix(), m);

    // An arcball bound to nothing turns its globe and harms nothing.
    PaneRect loose = probe.Pane("looseBall");
    Image before = probe.Capture();
    probe.Press("looseBall", 50, 50);
    probe.DragTo("looseBall", 50, 85);
    probe.Release("looseBall", 50, 85);
    auto changed = [&](const Image& i) {
        int differ = 0;
        for (int y = 5; y < 95; y++)
            for (int x = 5; x < 95; x++)
                differ += !ColourIs(PixelIn(i, loose, x, y), PixelIn(before, loose, x, y)[0],
                                    PixelIn(before, loose, x, y)[1], PixelIn(before, loose, x, y)[2]);
        return differ > 50;
    };
    EXPECT_TRUE(changed(probe.WaitForImage(changed)));
    ExpectNothingMisleading(probe);
}

TEST(ToolkitWindow, TextButtonSendsOneActionOnlyForAReleaseOnItsOutline) {
    ProbeSession probe("widgets");
    ASSERT_TRUE(probe.ok());
    PaneRect button = probe.Pane("button");
    int middle = button.width / 2;
    ProbeState s = probe.Click("button", middle, 20);
    EXPECT_EQ(s.Int("actions"), 1);
    EXPECT_EQ(s.Int("lastAction"), 7);
    probe.Press("button", middle, 20);
    probe.DragTo("button", middle, 60);  // off the outline
    s = probe.Release("button", middle, 60);
    EXPECT_EQ(s.Int("actions"), 1);
    s = probe.Click("button", 2, 2);  // a corner outside the rounded outline
    EXPECT_EQ(s.Int("actions"), 1);
    // While pressed, the button is drawn filled.
    probe.Press("button", middle, 20);
    auto filled = [&](const Image& i) { return IsBlack(PixelIn(i, button, 10, 20)); };
    EXPECT_TRUE(filled(probe.WaitForImage(filled)));
    s = probe.Release("button", middle, 20);
    EXPECT_EQ(s.Int("actions"), 2);
    // A button without a target does nothing harmful.
    s = probe.Click("orphanButton", probe.Pane("orphanButton").width / 2, 20);
    EXPECT_EQ(s.Int("actions"), 2);
    ExpectNothingMisleading(probe);
}

TEST(ToolkitWindow, KeysGoToThePaneUnderThePointerUntilAPaneTakesTheKeyboardFocus) {
    ProbeSession probe("widgets");
    ASSERT_TRUE(probe.ok());
    probe.Hover("keys", 60, 30);
    EXPECT_EQ(probe.Key("a", 'a').Int("keys"), 1);
    probe.Hover("boxSquare", 20, 20);
    EXPECT_EQ(probe.Key("b", 'b').Int("keys"), 1);
    // The counter takes the keyboard focus on a press: keys reach it wherever the pointer is.
    probe.Click("keys", 60, 30);
    probe.Hover("boxSquare", 22, 22);
    EXPECT_EQ(probe.Key("c", 'c').Int("keys"), 2);
    ExpectNothingMisleading(probe);
}

TEST(ToolkitWindow, PressOnASharedEdgeReachesBothButOnlyTheLaterKeepsTheDrag) {
    ProbeSession probe("widgets");
    ASSERT_TRUE(probe.ok());
    PaneRect left = probe.Pane("twinLeft"), right = probe.Pane("twinRight");
    ASSERT_EQ(left.left + left.width, right.left);
    // Local x equal to the left slider's width is its maximum; the same pixel is x 0 of the right one.
    ProbeState s = probe.Press("twinLeft", left.width, 12);
    EXPECT_EQ(s.Number("twinLeft"), 1.0);
    EXPECT_EQ(s.Number("twinRight"), 0.0);
    s = probe.DragTo("twinRight", right.width / 2, 12);
    EXPECT_EQ(s.Number("twinLeft"), 1.0);
    EXPECT_NEAR(s.Number("twinRight"), SliderValue(0, 1, 10, right.width / 2, right.width), 1e-6);
    s = probe.DragTo("twinLeft", 10, 12);  // back over the left one: still the right one moves
    EXPECT_EQ(s.Number("twinLeft"), 1.0);
    EXPECT_EQ(s.Number("twinRight"), 0.0);
    probe.Release("twinLeft", 11, 12);
    ExpectNothingMisleading(probe);
}

// Rectangles of the layout probe in window pixels (x, y from the bottom left), worked out by hand
// from the row and column rules; later entries paint over earlier ones.
struct Paint {
    int x0, y0, x1, y1;  // inclusive pixel ranges
    int r, g, b;
};
const Paint kLayoutPaint[] = {
    {0, 0, 299, 299, 0, 0, 128},       // clear colour
    {0, 75, 99, 224, 255, 0, 0},       // Red 100 x 150, centred in the 300-pixel row
    {100, 40, 239, 249, 0, 0, 255},    // Blue stretches over the column's spare height
    {160, 250, 239, 299, 0, 255, 0},   // Green at the column's top, against its right
    {120, 0, 239, 39, 255, 255, 255},  // White row at the column's bottom, against its right
    {120, 20, 149, 39, 255, 255, 0},   // Yellow against the white row's top, at its left
    {240, 0, 299, 299, 255, 0, 255},   // Magenta, the full height
};

TEST(ToolkitWindow, EveryPaneDrawsInsideItsOwnViewportAndTheWindowGrowsToItsPanes) {
    ProbeSession probe("layout");  // requested 300 x 200, its panes need 300 high
    ASSERT_TRUE(probe.ok());
    EXPECT_EQ(probe.windowWidth(), 300);
    EXPECT_EQ(probe.windowHeight(), 300);
    auto mismatches = [](const Image& i) {
        if (i.width != 300 || i.height != 300) return -1;
        int wrong = 0;
        for (int y = 0; y < 300; y++)
            for (int x = 0; x < 300; x++) {
                const Paint* top = nullptr;
                for (const Paint& p : kLayoutPaint)
                    if (x >= p.x0 && x <= p.x1 && y >= p.y0 && y <= p.y1) top = &p;
                wrong += !ColourIs(i.At(x, 299 - y), top->r, top->g, top->b);
            }
        return wrong;
    };
    Image image = probe.WaitForImage([&](const Image& i) { return mismatches(i) == 0; });
    EXPECT_EQ(image.width, 300);
    EXPECT_EQ(image.height, 300);
    EXPECT_EQ(mismatches(image), 0);
    ExpectNothingMisleading(probe);
}

TEST(ToolkitWindow, GLErrorsAndUnclaimedWindowsAreReportedAndDrawingGoesOn) {
    ProbeSession probe("glerror");
    ASSERT_TRUE(probe.ok());
    std::string line;
    size_t at = probe.output().find("unclaimed ");
    ASSERT_NE(at, std::string::npos) << probe.output();
    std::string id = probe.output().substr(at + 10, probe.output().find('\n', at) - at - 10);
    const std::string unclaimed = "\nUnable to display window " + id + ".\n";
    for (int i = 0; i < 50 && probe.output().find(unclaimed) == std::string::npos; i++)
        probe.WaitForLine("\x01", &line, 0.2);  // let more output arrive
    EXPECT_NE(probe.output().find(unclaimed), std::string::npos) << probe.output();
    // The pane after the one that left the error still draws.
    auto drawn = [](const Image& i) { return ColourIs(i.At(75, 25), 0, 255, 0); };
    EXPECT_TRUE(drawn(probe.WaitForImage(drawn)));
    // The first child leaves an invalid enum; the check before the second child reports it:
    // "<path>/GLUT_toolkit/GLUTPane.cpp(<line>): GL Error 1280 [Invalid enum] at beginning of ...".
    const std::string file = "GLUT_toolkit/GLUTPane.cpp(";
    const std::string rest = "): GL Error 1280 [Invalid enum] at beginning of GLUTPane::Display(), child #1";
    auto reported = [&](const std::string& l) {
        size_t f = l.find(file);
        if (f == std::string::npos || l.size() < rest.size() ||
            l.compare(l.size() - rest.size(), rest.size(), rest))
            return false;
        std::string number = l.substr(f + file.size(), l.size() - rest.size() - f - file.size());
        return !number.empty() && number.find_first_not_of("0123456789") == std::string::npos;
    };
    bool found = false;
    for (int i = 0; i < 50 && !found; i++) {
        std::string all = probe.output();
        size_t start = 0, end;
        while ((end = all.find('\n', start)) != std::string::npos) {
            std::string l = all.substr(start, end - start);
            found = found || reported(l);
            EXPECT_EQ(l.find("GLUTWindow.cpp"), std::string::npos)
                << l;  // one error, reported once per frame
            start = end + 1;
        }
        if (!found) probe.WaitForLine("\x01", &line, 0.2);  // let more output arrive
    }
    EXPECT_TRUE(found) << probe.output();
}

}  // namespace
