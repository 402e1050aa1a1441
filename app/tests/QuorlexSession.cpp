/*
 * Runs a quorlex process as a child with a real window and turns its printed lines into pane
 * rectangles and a current view that tests can wait on. The constructor launches the child and
 * reads until the panes and a first valid view are in, then finds the window; pointer, key and
 * resize calls rely on that window. Output is parsed only inside ReadMore, which WaitView and
 * Settle call, so View() stays as it was until one of them, or Capture, runs. Pane positions count
 * from the bottom left and are flipped to top-down rows for both pointer events and captured
 * images. Free functions below analyse captures, run quorlex without a session and write test
 * volumes.
 */
#include "QuorlexSession.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "RunCommand.h"

namespace {

// An empty string gives an empty vector, and an item that is not a number becomes 0 because atof
// reports no error.
std::vector<double> Numbers(const std::string& list) {
    std::vector<double> out;
    std::istringstream in(list);
    std::string item;
    while (std::getline(in, item, ',')) out.push_back(std::atof(item.c_str()));
    return out;
}

// The line must start with "view ", which ParseLines checks before calling. Words without '=' and
// unknown keys are skipped, so the program can print additional fields without upsetting the
// parser.
ViewState ParseView(const std::string& line) {
    ViewState v;
    std::istringstream in(line.substr(5));  // after "view "
    std::string word;
    while (in >> word) {
        const size_t eq = word.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = word.substr(0, eq), value = word.substr(eq + 1);
        if (key == "selection") v.selection = std::atol(value.c_str());
        if (key == "isovalue") v.isovalue = std::atof(value.c_str());
        if (key == "measure") v.measure = std::atol(value.c_str());
        if (key == "arcs") v.arcs = std::atol(value.c_str());
        if (key == "drawn") v.drawn = std::atol(value.c_str());
        if (key == "stride") v.stride = std::atol(value.c_str());
        if (key == "drawnArcs")
            for (double a : Numbers(value)) v.drawnArcs.push_back((long)a);
        if (key == "rotation") v.rotation = Numbers(value);
    }
    // A 4x4 matrix is the one field required; a line with a missing or short rotation is marked
    // invalid and ParseLines drops it.
    v.valid = v.rotation.size() == 16;
    return v;
}

constexpr char kTitle[] = "Quorlex Demo";

}  // namespace

// Each early return leaves ok_ false, so a test must check ok() before it uses the window.
QuorlexSession::QuorlexSession(const Options& options) {
    if (!HaveDisplay()) {
        ADD_FAILURE() << kNoDisplay;
        return;
    }
    if (QuorlexWindowExists()) ADD_FAILURE() << "a Quorlex Demo window is already open on this display";
    ChildWindow::Launch launch;
    launch.argv = {QUORLEX_BIN, "-geometry", "+0+0"};
    launch.argv.insert(launch.argv.end(), options.arguments.begin(), options.arguments.end());
    launch.env = options.env;
    launch.env.emplace("QUORLEX_TEST_HOOKS", "1");  // unless the options set it otherwise
    launch.input = options.silentStdin ? ChildWindow::Stdin::SilentPipe : ChildWindow::Stdin::Null;
    if (!child_.Start(launch)) return;

    const auto start = std::chrono::steady_clock::now();
    // Standard output is a pipe, so nothing comes before the first redraw flushes it: a slow start
    // (a sanitizer build on a busy machine) is silent for longer than one read's wait.
    while (!(panesDone_ && view_.valid) && SecondsSince(start) < 30) {
        // A silent half second is no reason to give up; the loop ends early only when the read
        // brings nothing and the process has also exited.
        if (!ReadMore(0.5) && !Alive()) break;
    }
    if (!panesDone_ || !view_.valid) {
        ADD_FAILURE() << "quorlex never drew its window; output:\n" << output();
        return;
    }
    if (!child_.FindWindow(kTitle, 20)) return;
    // Start-up may redraw more than once; reading until quiet makes View() the last of those
    // redraws before a test begins.
    Settle();
    ok_ = true;
}

QuorlexSession::~QuorlexSession() {
    child_.Stop();
    // The window is gone before the next test looks for one.
    for (int i = 0; i < 50 && QuorlexWindowExists(); ++i) usleep(100000);
}

// True means that new output arrived, not that a line was completed or the view changed.
bool QuorlexSession::ReadMore(double seconds) {
    if (!child_.ReadMore(seconds)) return false;
    ParseLines();
    return true;
}

// Consumes complete lines only. After "view a=1\nvie" parsed_ is 9, just past the newline, and
// "vie" stays until a later read brings its end.
void QuorlexSession::ParseLines() {
    const std::string& output = child_.output();
    size_t end;
    while ((end = output.find('\n', parsed_)) != std::string::npos) {
        const std::string line = output.substr(parsed_, end - parsed_);
        parsed_ = end + 1;
        if (line.rfind("pane ", 0) == 0 && !panesDone_) {
            int n;
            Rect r;
            int used = 0;
            // %n stores how many characters were consumed and does not add to the count of 5. For
            // "pane 3 10 20 300 200 Isosurface Pane" used is 21, where the name starts, so names
            // may contain blanks.
            if (std::sscanf(line.c_str(), "pane %d %d %d %d %d %n", &n, &r.left, &r.bottom, &r.width,
                            &r.height, &used) == 5)
                panes_.push_back({line.substr((size_t)used), r});
        } else if (line == "panes done") {
            panesDone_ = true;
        } else if (line.rfind("view ", 0) == 0) {
            ViewState v = ParseView(line);
            // An invalid line keeps the previous view, so once view_ is valid it remains so.
            if (v.valid) view_ = v;
        }
    }
}

// The counter drops only on a name match, since && skips it otherwise. With occurrence 1 the first
// match compares 1 and leaves 0, and the second match is returned.
Rect QuorlexSession::Pane(const std::string& name, int occurrence) const {
    for (const auto& [paneName, rect] : panes_)
        if (paneName == name && occurrence-- == 0) return rect;
    ADD_FAILURE() << "quorlex printed no pane " << name;
    return Rect{};
}

// With windowHeight_ 989, a pane whose bottom is 100 and a local y of 10 give the X row 988 - 110
// = 878.
void QuorlexSession::Point(const Rect& pane, int x, int y, int* wx, int* wy) const {
    *wx = pane.left + x;
    *wy = windowHeight_ - 1 - (pane.bottom + y);  // X counts rows from the top
}

// Everything goes into one xdotool command, so the modifier goes down after the move and comes up
// right after the click.
void QuorlexSession::Click(const Rect& pane, int x, int y, int button, const std::string& modifier) {
    int wx, wy;
    Point(pane, x, y, &wx, &wy);
    std::string command = child_.MoveWords(wx, wy);
    if (!modifier.empty()) command += " keydown " + modifier;
    command += " click " + std::to_string(button);
    if (!modifier.empty()) command += " keyup " + modifier;
    EXPECT_TRUE(child_.Xdotool(command)) << "xdotool " << command;
}

// Each step is computed from the start point rather than the previous step, so integer rounding
// does not build up: from 100 to 150 the columns are 106, 112 and so on, and step 8 lands exactly
// on 150.
void QuorlexSession::Drag(const Rect& pane, int x0, int y0, int x1, int y1, int button) {
    int ax, ay, bx, by;
    Point(pane, x0, y0, &ax, &ay);
    Point(pane, x1, y1, &bx, &by);
    std::string command = child_.MoveWords(ax, ay) + " mousedown " + std::to_string(button);
    // In steps, as a hand would move, so that every motion event is a small one.
    for (int i = 1; i <= 8; ++i)
        command += " " + child_.MoveWords(ax + (bx - ax) * i / 8, ay + (by - ay) * i / 8) + " sleep 0.03";
    command += " mouseup " + std::to_string(button);
    EXPECT_TRUE(child_.Xdotool(command)) << "xdotool " << command;
}

// The button stays down after this returns; pair it with Release using the same button.
void QuorlexSession::Press(const Rect& pane, int x, int y, int button) {
    int wx, wy;
    Point(pane, x, y, &wx, &wy);
    const std::string command = child_.MoveWords(wx, wy) + " mousedown " + std::to_string(button);
    EXPECT_TRUE(child_.Xdotool(command)) << "xdotool " << command;
}

void QuorlexSession::MoveTo(const Rect& pane, int x, int y) {
    int wx, wy;
    Point(pane, x, y, &wx, &wy);
    const std::string command = child_.MoveWords(wx, wy);
    EXPECT_TRUE(child_.Xdotool(command)) << "xdotool " << command;
}

// Does not move the pointer, so the button comes up wherever the last move left it.
void QuorlexSession::Release(int button) {
    const std::string command = "mouseup " + std::to_string(button);
    EXPECT_TRUE(child_.Xdotool(command)) << "xdotool " << command;
}

void QuorlexSession::ResizeWindow(int width, int height) {
    const std::string command =
        "windowsize " + child_.window() + " " + std::to_string(width) + " " + std::to_string(height);
    EXPECT_TRUE(child_.Xdotool(command)) << "xdotool " << command;
}

// The offsets 6 and 7 are the lengths of "WIDTH=" and "HEIGHT="; atoi stops at the line end. On
// failure neither output is written.
bool QuorlexSession::WindowSize(int* width, int* height) const {
    const CommandResult r = RunCommand("xdotool getwindowgeometry --shell " + child_.window());
    const size_t w = r.out.find("WIDTH="), h = r.out.find("HEIGHT=");
    if (r.status != 0 || w == std::string::npos || h == std::string::npos) return false;
    *width = std::atoi(r.out.c_str() + w + 6);
    *height = std::atoi(r.out.c_str() + h + 7);
    return true;
}

// Focus is set and waited for first, so that the keys follow once the window has it.
void QuorlexSession::Keys(const std::string& keys) {
    const std::string& window = child_.window();
    EXPECT_TRUE(child_.Xdotool("windowfocus --sync " + window + " key --window " + window + " " + keys));
}

// The current view is tested before any reading, so a condition that already holds returns at
// once. If one read brings several view lines, only the last is tested. After a timeout the
// returned view may not satisfy the condition, so callers check it themselves.
ViewState QuorlexSession::WaitView(const std::function<bool(const ViewState&)>& holds, double seconds) {
    const auto start = std::chrono::steady_clock::now();
    while (!holds(view_) && SecondsSince(start) < seconds) ReadMore(0.1);
    return view_;
}

// Each arrival of output restarts the quiet period; there is no overall time limit.
ViewState QuorlexSession::Settle(double quietSeconds) {
    while (ReadMore(quietSeconds)) {
    }
    return view_;
}

Image QuorlexSession::Capture() {
    Settle(0.3);
    return child_.Capture();
}

// Flips rows by the image's own height, not windowHeight_. The position must lie inside the image.
const unsigned char* QuorlexSession::PixelIn(const Image& image, const Rect& pane, int x, int y) {
    return image.At(pane.left + x, image.height - 1 - (pane.bottom + y));
}

// Exact comparison of the three colour bytes: a difference of one shade counts as a whole pixel.
long QuorlexSession::PixelsDiffering(const Image& a, const Image& b, const Rect& pane) {
    long differ = 0;
    for (int y = 0; y < pane.height; ++y)
        for (int x = 0; x < pane.width; ++x)
            differ += std::memcmp(PixelIn(a, pane, x, y), PixelIn(b, pane, x, y), 3) != 0;
    return differ;
}

std::map<unsigned, long> ColoursIn(const Image& image, const Rect& pane) {
    std::map<unsigned, long> colours;
    for (int y = 0; y < pane.height; ++y)
        for (int x = 0; x < pane.width; ++x) {
            const unsigned char* p = QuorlexSession::PixelIn(image, pane, x, y);
            // The key reads as 0xRRGGBB, so pure red is 0xFF0000.
            const unsigned c = p[0] << 16 | p[1] << 8 | p[2];
            if (c != 0xFFFFFF) ++colours[c];
        }
    return colours;
}

// Flood fill over a coarse grid: with step 3 a pane 300 wide gives 100 columns, and pixels between
// grid points are not looked at. Gaps or lines thinner than the step can therefore be missed.
std::vector<Blob> BlobsIn(const Image& image, const Rect& pane, int step, long minSamples) {
    const int w = pane.width / step, h = pane.height / step;
    std::vector<int> label((size_t)(w * h), -1);
    auto filled = [&](int i, int j) {
        const unsigned char* p = QuorlexSession::PixelIn(image, pane, i * step, j * step);
        return !(p[0] == 255 && p[1] == 255 && p[2] == 255);
    };
    std::vector<Blob> blobs;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            if (label[(size_t)(j * w + i)] != -1 || !filled(i, j)) continue;
            long n = 0, sx = 0, sy = 0;
            std::vector<std::pair<int, int>> stack = {{i, j}};
            // Cells are labelled when pushed, not when popped, so each enters the stack once and n
            // counts it once.
            label[(size_t)(j * w + i)] = (int)blobs.size();
            while (!stack.empty()) {
                auto [a, b] = stack.back();
                stack.pop_back();
                ++n;
                sx += a;
                sy += b;
                // Only side neighbours connect; regions touching at a corner remain separate
                // blobs.
                const int next[4][2] = {{a + 1, b}, {a - 1, b}, {a, b + 1}, {a, b - 1}};
                for (const auto& q : next) {
                    if (q[0] < 0 || q[1] < 0 || q[0] >= w || q[1] >= h) continue;
                    int& l = label[(size_t)(q[1] * w + q[0])];
                    if (l == -1 && filled(q[0], q[1])) {
                        l = (int)blobs.size();
                        stack.push_back({q[0], q[1]});
                    }
                }
            }
            // Multiplying before dividing keeps precision: columns 3 and 4 at step 3 give 7 * 3 /
            // 2 = 10, where dividing first would give 9. The centre of a ring may fall on a white
            // pixel.
            blobs.push_back({(int)(sx * step / n), (int)(sy * step / n), n});
        }
    std::vector<Blob> kept;
    for (const Blob& b : blobs)
        if (b.samples >= minSamples) kept.push_back(b);
    // Blobs of equal size come in no particular order.
    std::sort(kept.begin(), kept.end(), [](const Blob& a, const Blob& b) { return a.samples > b.samples; });
    return kept;
}

// Both strings reach the shell as they are, so callers quote paths themselves. Error output is
// merged into the result, and timeout ends a run that lasts over 30 seconds.
StartResult RunQuorlex(const std::string& arguments, const std::string& envPrefix) {
    CommandResult r =
        RunCommand(envPrefix + " timeout 30 " + QUORLEX_BIN + " " + arguments + " 2>&1 </dev/null");
    return {r.out, r.status};
}

bool QuorlexWindowExists() { return ChildWindow::WindowExists(kTitle); }

// z varies fastest, then y, then x. Only the low 16 bits of a sample are kept: 1042 is 0x0412 and
// is written as the bytes 12 04 in hex.
std::string WriteRawVolume(const std::string& name, long x, long y, long z,
                           const std::function<unsigned(long, long, long)>& f) {
    const std::string path = std::string(QUORLEX_TEST_DIR) + "/" + name + ".raw";
    std::ofstream out(path, std::ios::binary);
    for (long i = 0; i < x; ++i)
        for (long j = 0; j < y; ++j)
            for (long k = 0; k < z; ++k) {
                const unsigned v = f(i, j, k);
                const char bytes[2] = {(char)(v & 0xFF), (char)(v >> 8 & 0xFF)};
                out.write(bytes, 2);
            }
    return path;
}

// The static path means the file is written once per process. Taking the maximum of the bumps, not
// their sum, keeps each peak at its own height: at (20, 12, 10) the sample is 1000 + 42 = 1042.
std::string ThreeBumps() {
    static const std::string path = WriteRawVolume("three_bumps", 40, 40, 40, [](long x, long y, long z) {
        auto bump = [&](double cx, double cy, double cz, double h) {
            const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz);
            return h * std::exp(-d2 / 72.0);
        };
        return (unsigned)(std::lround(std::max(
                              {bump(20, 12, 10, 1000), bump(20, 12, 30, 980), bump(20, 28, 20, 960)})) +
                          x + y + z);
    });
    return path;
}
