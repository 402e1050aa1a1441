// Row and column layout, routing by position and focus requests, on trees of plain panes.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "GLUTHorizPane.h"
#include "GLUTVertPane.h"

namespace {

// Positions are in the root's coordinates, not the parent's: in the column alignment case below, a
// child 70 pixels into a column that starts at 100 is expected at left 170. Bottom counts upwards,
// so a column's first child has the largest bottom.
struct Rect {
    int left, bottom, width, height;
};

bool operator==(const Rect& a, const Rect& b) {
    return a.left == b.left && a.bottom == b.bottom && a.width == b.width && a.height == b.height;
}

// GoogleTest finds this operator through the namespace of Rect and prints both rectangles with it
// when a comparison fails; without it the message would show raw bytes.
std::ostream& operator<<(std::ostream& os, const Rect& r) {
    return os << "{left " << r.left << ", bottom " << r.bottom << ", " << r.width << " x " << r.height << "}";
}

Rect RectOf(const GLUTPane* p) { return {p->left, p->bottom, p->width, p->height}; }

// Builds a tree and lists its panes in creation order (the root first).
using Builder = std::function<void(std::vector<GLUTPane*>&)>;

// The builder must list as many panes as expected has entries, in the same order, because the test
// pairs them by index.
struct LayoutCase {
    const char* name;
    Builder build;
    int width, height;           // requested of the root
    int passes;                  // layout passes over the root
    std::vector<Rect> expected;  // every pane, creation order; numbers worked out by hand
};

// A row holding a 50-pixel column whose child needs 80 pixels, then a 10-pixel pane.
void BuildGrowingColumn(std::vector<GLUTPane*>& p) {
    // The row stretches both ways, so it takes the requested 200 x 100, and alignment 2 keeps its
    // children at bottom 0. The column asks for 50 pixels but ends up 80 wide because of its
    // child.
    GLUTPane* row = new GLUTHorizPane("row", nullptr, 0, 0, true, true, 2);
    GLUTPane* col = new GLUTVertPane("col", row, 50, 50, false, false, 1);
    GLUTPane* wide = new GLUTPane("wide", col, 80, 20, false, false);
    p = {row, col, wide, new GLUTPane("next", row, 10, 10, false, false)};
}

// After the name and parent, the constructor arguments are natural width and height, whether the
// pane stretches in width and in height, and, for rows and columns, the alignment across their
// direction.
const LayoutCase kLayoutCases[] = {
    {"row shares the spare width, the remainder going to the rightmost stretching child",
     [](std::vector<GLUTPane*>& p) {
         // The fixed children take 100 + 85 = 185 of 400, leaving 215 for two stretching ones: 107
         // for b and 108 for d. Their natural widths of 50 and 10 play no part in the split.
         GLUTPane* row = new GLUTHorizPane("row", nullptr, 400, 40, false, false, 0);
         p = {row, new GLUTPane("a", row, 100, 40, false, false), new GLUTPane("b", row, 50, 40, true, false),
              new GLUTPane("c", row, 85, 40, false, false), new GLUTPane("d", row, 10, 40, true, false)};
     },
     400,
     40,
     1,
     {{0, 0, 400, 40}, {0, 0, 100, 40}, {100, 0, 107, 40}, {207, 0, 85, 40}, {292, 0, 108, 40}}},
    {"row that does not stretch grows to its fixed children",
     [](std::vector<GLUTPane*>& p) {
         // 300 + 200 = 500 exceeds both the natural and the requested 400, so the row ends wider
         // than the request.
         GLUTPane* row = new GLUTHorizPane("row", nullptr, 400, 30, false, false, 0);
         p = {row, new GLUTPane("a", row, 300, 30, false, false),
              new GLUTPane("b", row, 200, 30, false, false)};
     },
     400,
     30,
     1,
     {{0, 0, 500, 30}, {0, 0, 300, 30}, {300, 0, 200, 30}}},
    {"row that does not stretch keeps a larger natural size, the extra empty on the right",
     [](std::vector<GLUTPane*>& p) {
         // The request of 400 x 20 is below the natural 600 x 30 in both directions, and the
         // natural size wins in both. The children end at 500, leaving 100 pixels empty.
         GLUTPane* row = new GLUTHorizPane("row", nullptr, 600, 30, false, false, 0);
         p = {row, new GLUTPane("a", row, 300, 30, false, false),
              new GLUTPane("b", row, 200, 30, false, false)};
     },
     400,
     20,
     1,
     {{0, 0, 600, 30}, {0, 0, 300, 30}, {300, 0, 200, 30}}},
    {"stretching row takes the request; a child stretching in height gets the full height",
     [](std::vector<GLUTPane*>& p) {
         // The natural 10 x 10 gives way to the request. Child a stretches in height alone, so it
         // keeps its width of 30 and b gets 300 - 30 = 270.
         GLUTPane* row = new GLUTHorizPane("row", nullptr, 10, 10, true, true, 1);
         p = {row, new GLUTPane("a", row, 30, 5, false, true), new GLUTPane("b", row, 0, 0, true, true)};
     },
     300,
     70,
     1,
     {{0, 0, 300, 70}, {0, 0, 30, 70}, {30, 0, 270, 70}}},
    {"column puts the first child at the top",
     [](std::vector<GLUTPane*>& p) {
         // B receives 989 - 24 - 120 = 845. Stacking down from the top puts A at 989 - 24 = 965
         // and B at 965 - 845 = 120. Alignment 0 centres A at (200 - 50) / 2 = 75.
         GLUTPane* col = new GLUTVertPane("col", nullptr, 200, 989, true, true, 0);
         p = {col, new GLUTPane("A", col, 50, 24, false, false), new GLUTPane("B", col, 200, 0, true, true),
              new GLUTPane("C", col, 200, 120, true, false)};
     },
     200,
     989,
     1,
     {{0, 0, 200, 989}, {75, 965, 50, 24}, {0, 120, 200, 845}, {0, 0, 200, 120}}},
    {"column gives the truncation remainder to the topmost stretching child",
     [](std::vector<GLUTPane*>& p) {
         // 101 / 2 truncates to 50, so low gets 50 and top gets 51. This is the opposite end from
         // a row, where the last stretching child in creation order takes the remainder.
         GLUTPane* col = new GLUTVertPane("col", nullptr, 10, 101, false, false, 1);
         p = {col, new GLUTPane("top", col, 10, 0, false, true), new GLUTPane("low", col, 4, 0, false, true)};
     },
     10,
     101,
     1,
     {{0, 0, 10, 101}, {0, 50, 10, 51}, {0, 0, 4, 50}}},
    {"row alignment 1 puts a child against the top",
     [](std::vector<GLUTPane*>& p) {
         GLUTPane* row = new GLUTHorizPane("row", nullptr, 300, 125, false, false, 1);
         p = {row, new GLUTPane("a", row, 25, 25, false, false)};
     },
     300,
     125,
     1,
     {{0, 0, 300, 125}, {0, 100, 25, 25}}},
    {"row alignment 2 puts a child against the bottom",
     [](std::vector<GLUTPane*>& p) {
         GLUTPane* row = new GLUTHorizPane("row", nullptr, 300, 125, false, false, 2);
         p = {row, new GLUTPane("a", row, 25, 25, false, false)};
     },
     300,
     125,
     1,
     {{0, 0, 300, 125}, {0, 0, 25, 25}}},
    {"row alignment 0 centres a child, truncating",
     [](std::vector<GLUTPane*>& p) {
         // The two heights differ by one to show the truncation: (125 - 25) / 2 is exactly 50, and
         // (125 - 24) / 2 = 50.5 also becomes 50.
         GLUTPane* row = new GLUTHorizPane("row", nullptr, 300, 125, false, false, 0);
         p = {row, new GLUTPane("a", row, 25, 25, false, false),
              new GLUTPane("b", row, 25, 24, false, false)};
     },
     300,
     125,
     1,
     {{0, 0, 300, 125}, {0, 50, 25, 25}, {25, 50, 25, 24}}},
    {"column alignments 1, 2 and 0 put children left, right and centred",
     [](std::vector<GLUTPane*>& p) {
         // The outer row gives the three columns left edges 0, 100 and 200. Right alignment puts b
         // at 100 + 100 - 30 = 170, and centring puts c at 200 + (100 - 31) / 2 = 234, with 34.5
         // truncated.
         GLUTPane* outer = new GLUTHorizPane("outer", nullptr, 0, 0, true, true, 0);
         GLUTPane* left = new GLUTVertPane("left", outer, 100, 0, false, true, 1);
         GLUTPane* a = new GLUTPane("a", left, 30, 10, false, false);
         GLUTPane* right = new GLUTVertPane("right", outer, 100, 0, false, true, 2);
         GLUTPane* b = new GLUTPane("b", right, 30, 10, false, false);
         GLUTPane* mid = new GLUTVertPane("mid", outer, 100, 0, false, true, 0);
         GLUTPane* c = new GLUTPane("c", mid, 31, 10, false, false);
         p = {outer, left, a, right, b, mid, c};
     },
     300,
     10,
     1,
     {{0, 0, 300, 10},
      {0, 0, 100, 10},
      {0, 0, 30, 10},
      {100, 0, 100, 10},
      {170, 0, 30, 10},
      {200, 0, 100, 10},
      {234, 0, 31, 10}}},
    // The parent places a child by its size before the child's own Reshape grows it and advances by
    // the size it gave, so one pass leaves the next sibling overlapped; the second pass settles it.
    {"container that grows is placed by its new size only on the next pass (one pass)",
     BuildGrowingColumn,
     200,
     100,
     1,
     {{0, 0, 200, 100}, {0, 0, 80, 50}, {0, 0, 80, 20}, {50, 0, 10, 10}}},
    {"container that grows is placed by its new size only on the next pass (two passes)",
     BuildGrowingColumn,
     200,
     100,
     2,
     {{0, 0, 200, 100}, {0, 0, 80, 50}, {0, 0, 80, 20}, {80, 0, 10, 10}}},
};

TEST(RowColumnLayout, PlacesAndSizesEveryPane) {
    for (const LayoutCase& c : kLayoutCases) {
        SCOPED_TRACE(c.name);
        std::vector<GLUTPane*> panes;
        c.build(panes);
        // The test deletes the root alone, also when an assertion leaves the loop early. The
        // pointers in panes are plain observers.
        std::unique_ptr<GLUTPane> root(panes[0]);
        for (int pass = 0; pass < c.passes; pass++) root->Reshape(c.width, c.height);
        // This has to be a fatal check, since the loop below indexes expected by the position in
        // panes.
        ASSERT_EQ(panes.size(), c.expected.size());
        for (size_t i = 0; i < panes.size(); i++) {
            SCOPED_TRACE(panes[i]->name);
            EXPECT_EQ(RectOf(panes[i]), c.expected[i]);
        }
    }
}

// Records every event and focus request it receives.
class RecordingPane : public GLUTVertPane {
  public:
    // Shared by the panes of one tree, so the order of its lines is the order in which the panes
    // were reached. It is not owned and must outlive them.
    std::vector<std::string>* log;
    RecordingPane(const char* name, GLUTPane* parent, int w, int h, std::vector<std::string>* log)
        : GLUTVertPane(name, parent, w, h, false, false, 0), log(log) {}
    void Note(const char* what, int a, int b) {
        char line[128];
        std::snprintf(line, sizeof line, "%s %s %d %d", name, what, a, b);
        log->push_back(line);
    }
    // Logs before passing the event on, so a container's line comes ahead of those of the children
    // it routes to. Dropping the base call would stop the event here, and a nested pane would log
    // nothing.
    void Mouse(int button, int state, int x, int y) override {
        Note("mouse", x, y);
        GLUTPane::Mouse(button, state, x, y);
    }
    void KeyDown(unsigned char key, int x, int y) override {
        Note("key", x, y);
        GLUTPane::KeyDown(key, x, y);
    }
    // A request climbs through each ancestor, but only the pane without a parent logs it, so one
    // line proves that it got to the top. Keyboard requests below are logged at every recording
    // level instead.
    void AcquireDragFocus(GLUTPane* pane) override {
        if (parent == nullptr) log->push_back(std::string(name) + " drag focus to " + pane->name);
        GLUTPane::AcquireDragFocus(pane);
    }
    void AcquireKeyboardFocus(GLUTPane* pane) override {
        log->push_back(std::string(name) + " keyboard focus to " + pane->name);
        GLUTPane::AcquireKeyboardFocus(pane);
    }
};

// A row 0..100 wide holding a (0..50) and b (50..100); b holds a nested c at b's local (10, 10).
struct RoutingTree {
    // Declared ahead of root so that it is destroyed after the panes, which hold its address. For
    // the same reason a tree must stay where it was constructed.
    std::vector<std::string> log;
    std::unique_ptr<GLUTPane> root;
    RecordingPane* b = nullptr;
    RecordingPane* c = nullptr;
    RoutingTree() {
        GLUTPane* row = new GLUTHorizPane("row", nullptr, 100, 40, false, false, 2);
        root.reset(row);
        new RecordingPane("a", row, 50, 40, &log);
        b = new RecordingPane("b", row, 50, 40, &log);
        c = new RecordingPane("c", b, 20, 20, &log);
        // Must come before c is placed by hand: the layout sets b's position, which c's is derived
        // from, and a later pass would lay c out again. Here b starts at 50, so c covers 60..80
        // across and 10..30 up.
        row->Reshape(100, 40);
        c->left = b->left + 10;  // placed by hand: a column would put it at the top
        c->bottom = b->bottom + 10;
    }
};

TEST(RoutingByPosition, ReachesEveryChildUnderThePointWithLocalCoordinates) {
    struct Case {
        int x, y;
        std::vector<std::string> expected;
    };
    // Both ends of a pane's range count as inside. At (70, 15), b subtracts its left edge 50 and
    // sees (20, 15), and c, at 60 and 10, sees (10, 5).
    const Case cases[] = {
        {25, 20, {"a mouse 25 20"}},
        {50, 20, {"a mouse 50 20", "b mouse 0 20"}},  // the shared edge reaches both
        {51, 40, {"b mouse 1 40"}},                   // the top edge is inside
        {70, 15, {"b mouse 20 15", "c mouse 10 5"}},
        {80, 30, {"b mouse 30 30", "c mouse 20 20"}},  // c's far corner is inside
        {81, 31, {"b mouse 31 31"}},
        {101, 20, {}},
        {30, -1, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "at " << k.x << ", " << k.y);
        // A fresh tree for each point starts with an empty log, so lines of one case cannot leak
        // into the next.
        RoutingTree tree;
        tree.root->Mouse(0, 0, k.x, k.y);
        EXPECT_EQ(tree.log, k.expected);
    }
    RoutingTree tree;
    tree.root->KeyDown('q', 70, 15);
    EXPECT_EQ(tree.log, (std::vector<std::string>{"b key 20 15", "c key 10 5"}));
}

TEST(FocusRequests, ClimbToTheRootAndKeyboardFocusPassesToTheParent) {
    std::vector<std::string> log;
    RecordingPane root("root", nullptr, 100, 100, &log);
    RecordingPane* column = new RecordingPane("column", &root, 100, 100, &log);
    GLUTPane* widget = new GLUTPane("widget", column, 10, 10, false, false);
    widget->AcquireDragFocus(widget);
    // Releasing hands the focus to the widget's parent, which requests it for itself. That is why
    // both lines name column as the target, and why the column logs before the root.
    widget->ReleaseKeyboardFocus();
    EXPECT_EQ(log, (std::vector<std::string>{"root drag focus to widget", "column keyboard focus to column",
                                             "root keyboard focus to column"}));
    // A tree without a window has nobody to keep the focus: the requests end harmlessly at the root.
    root.ReleaseKeyboardFocus();
    root.ReleaseDragFocus();
}

TEST(PrintLayout, OneLinePerPaneIndentedByDepth) {
    GLUTHorizPane root("Root", nullptr, 100, 40, false, false, 0);
    GLUTPane* child = new GLUTPane("Child", &root, 50, 40, false, false);
    new GLUTPane("Grandchild", child, 7, 8, false, false);
    root.Reshape(100, 40);
    // Set after the layout, which would otherwise put the child back at 0. A non-zero value shows
    // that the Left column prints the pane's own field.
    child->left = 10;
    testing::internal::CaptureStdout();
    root.PrintLayout(0);
    std::string out = testing::internal::GetCapturedStdout();
    // Each name is indented by its depth and padded to 30 characters, and the gap after it shrinks
    // by one per level. Bottom thus starts at column 40 on every line: 4 + 26 + 10, 6 + 25 + 9 and
    // 12 + 20 + 8.
    EXPECT_EQ(out, std::string("Root") + std::string(26 + 10, ' ') +
                       "Bottom:      0 Left:        0 Width:     100 Height:     40\n" + " Child" +
                       std::string(25 + 9, ' ') +
                       "Bottom:      0 Left:       10 Width:      50 Height:     40\n" + "  Grandchild" +
                       std::string(20 + 8, ' ') +
                       "Bottom:      0 Left:        0 Width:       7 Height:      8\n");
}

}  // namespace
