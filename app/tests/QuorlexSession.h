// Drives one quorlex process in its real window under $DISPLAY: real pointer and key events
// through xdotool, pixels read back with ImageMagick's import, and the program's own test-hook
// lines (QUORLEX_TEST_HOOKS=1, see IsosurfacePane.cpp): the pane rectangles after start-up and a
// "view ..." line after every redraw of the 3D view. Usable by every suite that opens the main
// window; such tests take the ctest resource lock x_pointer.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ChildWindow.h"

struct Rect {
    int left = 0, bottom = 0, width = 0, height = 0;  // window pixels, origin at the bottom left
};

// What the 3D view printed after a redraw.
struct ViewState {
    bool valid = false;
    long selection = -2, measure = 0, arcs = 0, drawn = 0;
    long stride = 1;  // every stride-th triangle drawn: 1 the full picture, more during a drag
    double isovalue = 0;
    std::vector<long> drawnArcs;   // drawing order
    std::vector<double> rotation;  // 16, column-major
};

class QuorlexSession {
  public:
    struct Options {
        std::vector<std::string> arguments;      // after the program name
        std::map<std::string, std::string> env;  // added to QUORLEX_TEST_HOOKS=1
        bool silentStdin = false;                // stdin an open pipe nobody writes to; else /dev/null
    };
    // Starts quorlex at the window's top left and waits for its panes and its first redraw. Fails
    // the current test (ok() false) when there is no display or no window appears.
    explicit QuorlexSession(const Options& options);
    ~QuorlexSession();
    QuorlexSession(const QuorlexSession&) = delete;
    QuorlexSession& operator=(const QuorlexSession&) = delete;

    bool ok() const { return ok_; }
    // The n-th pane of that name (0 first) in the tree's depth-first order.
    Rect Pane(const std::string& name, int occurrence = 0) const;
    const std::vector<std::pair<std::string, Rect>>& Panes() const { return panes_; }
    const ViewState& View() const { return view_; }

    // Pointer actions at a position local to a pane (origin bottom left, y up). X buttons: 1 left,
    // 2 middle, 3 right. modifier: an xdotool key name held during the press ("" none).
    void Click(const Rect& pane, int x, int y, int button = 1, const std::string& modifier = "");
    void Drag(const Rect& pane, int x0, int y0, int x1, int y1, int button = 1);
    // A drag in three parts, so that a test can look at the window while the button is held.
    void Press(const Rect& pane, int x, int y, int button = 1);
    void MoveTo(const Rect& pane, int x, int y);
    void Release(int button = 1);
    void Keys(const std::string& keys);  // xdotool key names, blank-separated
    // Asks the X server to resize the window, as a user's drag of its border would (without waiting
    // for the new size: the window may refuse it).
    void ResizeWindow(int width, int height);
    // The window's size on the X server now; false when it cannot be read.
    bool WindowSize(int* width, int* height) const;
    // The centre of a pane (buttons, check boxes' squares are their first child).
    void ClickCentre(const Rect& pane) { Click(pane, pane.width / 2, pane.height / 2); }

    // Reads redraw lines until one satisfies the predicate (or the time is up); returns the last.
    ViewState WaitView(const std::function<bool(const ViewState&)>& holds, double seconds = 10);
    // Reads until the program has printed nothing for the quiet period; returns the last view.
    ViewState Settle(double quietSeconds = 0.7);

    Image Capture();
    // Pixel of a capture at a position local to a pane (origin bottom left).
    static const unsigned char* PixelIn(const Image& image, const Rect& pane, int x, int y);
    // How many of the pane's pixels differ between two pictures of the window.
    static long PixelsDiffering(const Image& a, const Image& b, const Rect& pane);

    const std::string& output() const { return child_.output(); }
    bool Alive() { return child_.Alive(); }

  private:
    bool ReadMore(double seconds);
    void ParseLines();
    void Point(const Rect& pane, int x, int y, int* wx, int* wy) const;

    ChildWindow child_;
    bool ok_ = false;
    size_t parsed_ = 0;  // bytes of the output already parsed as lines
    bool panesDone_ = false;
    int windowHeight_ = 989;
    std::vector<std::pair<std::string, Rect>> panes_;
    ViewState view_;
};

// Every non-white pixel's colour counted, inside a pane.
std::map<unsigned, long> ColoursIn(const Image& image, const Rect& pane);
// Connected regions of non-white pixels inside a pane (sampled every `step` pixels), largest
// first; each given by its centre in pane coordinates and its sample count.
struct Blob {
    int x, y;
    long samples;
};
std::vector<Blob> BlobsIn(const Image& image, const Rect& pane, int step = 3, long minSamples = 20);

// Runs quorlex to its end (no window expected) and returns its output and exit status.
struct StartResult {
    std::string out;
    int status;
};
StartResult RunQuorlex(const std::string& arguments, const std::string& envPrefix = "");
// A window titled "Quorlex Demo" exists on the display.
bool QuorlexWindowExists();

// Writes a little-endian two-byte RAW volume of x * y * z samples f(x, y, z) and returns its path.
std::string WriteRawVolume(const std::string& name, long x, long y, long z,
                           const std::function<unsigned(long, long, long)>& f);

// Three Gaussian bumps on a gentle ramp x + y + z, 40^3 two-byte samples 0..1042 (arguments
// "2 40 40 40"). The ramp leaves no flat background and so no noise extrema: the tree is the
// three bump leaves, a corner maximum and a few minimum leaves. At the start isovalue 0.9 the
// view shows one small round contour per bump.
std::string ThreeBumps();
