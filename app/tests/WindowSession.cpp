/*
 * Starts a GUI program under X as a child process, collects what it prints and drives its window
 * with xdotool, for tests. The constructor forks the program, reads its output up to the ready
 * line while noting the pane rectangles, then finds the window. Pointer calls turn pane
 * coordinates into window coordinates from those rectangles, so they need a finished construction.
 * Reading goes through one buffer and one position in it, which the waiting and skipping calls
 * share and only move forward. Screenshots come back as PPM bytes and are parsed into an image.
 */
#include "WindowSession.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "RunCommand.h"

namespace {
double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
}  // namespace

// Outside the image it points to an odd colour, so a stray coordinate fails a colour check instead
// of reading past the buffer.
const unsigned char* Image::At(int x, int yFromTop) const {
    static const unsigned char kNone[3] = {1, 128, 254};
    if (x < 0 || x >= width || yFromTop < 0 || yFromTop >= height) return kNone;
    return &rgb[3 * ((size_t)yFromTop * width + x)];
}

// Width and height are overwritten even when parsing fails, so the image is usable only after a
// true result.
bool Image::FromPpm(const std::string& bytes) {
    std::istringstream header(bytes);
    std::string magic;
    int maximum = 0;
    header >> magic >> width >> height >> maximum;
    if (!header || magic != "P6" || maximum != 255 || width <= 0 || height <= 0) return false;
    // One whitespace byte separates the maximum from the pixels: for "P6\n1840 989\n255\n" tellg
    // gives 15 and the pixels start at 16.
    const size_t start = (size_t)header.tellg() + 1;
    const size_t n = 3u * width * height;
    if (bytes.size() != start + n) return false;
    rgb.assign(bytes.begin() + start, bytes.end());
    return true;
}

bool ColourIs(const unsigned char* p, int r, int g, int b) {
    return std::abs(p[0] - r) <= 2 && std::abs(p[1] - g) <= 2 && std::abs(p[2] - b) <= 2;
}

WindowSession::WindowSession(const std::vector<std::string>& argv, const std::string& directory,
                             const std::string& readyLine, const std::string& title) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0' || std::system("xdpyinfo >/dev/null 2>&1") != 0) {
        ADD_FAILURE() << "no X display: the GUI tests need one in $DISPLAY (./quorlex.sh test starts Xvfb)";
        return;
    }
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe failed";
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // no window outlives a test run that crashed
        // Output and errors share the pipe, so a failure message below can show both.
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        if (chdir(directory.c_str()) != 0) _exit(126);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Reached only if execv fails; _exit skips the exit handlers and stdio buffers copied from
        // the test process.
        _exit(127);
    }
    // While the parent held this write end, reading could never reach end of file after the child
    // exits.
    close(fds[1]);
    out_ = fds[0];
    std::string line;
    for (;;) {
        // The empty prefix accepts every line, so the pane and window lines before the ready line
        // are seen one by one.
        if (!WaitForLine("", &line, 60)) {
            ADD_FAILURE() << "the program never printed '" << readyLine << "'; output:\n" << output_;
            return;
        }
        if (line.rfind(readyLine, 0) == 0) break;
        char name[128];
        PaneRect r;
        if (std::sscanf(line.c_str(), "pane %127s %d %d %d %d", name, &r.left, &r.bottom, &r.width,
                        &r.height) == 5)
            panes_[name] = r;
        std::sscanf(line.c_str(), "window %d %d", &windowWidth_, &windowHeight_);
    }
    // --sync waits for the window to appear and timeout bounds that wait; the anchors keep longer
    // titles from matching.
    window_ =
        RunCommand("timeout 30 xdotool search --sync --onlyvisible --name '^" + title + "$' | head -n 1").out;
    while (!window_.empty() && (window_.back() == '\n' || window_.back() == ' ')) window_.pop_back();
    if (window_.empty()) {
        ADD_FAILURE() << "xdotool found no window titled " << title;
        return;
    }
    // Still zero when the program printed no window line, so the size is asked of X.
    if (windowWidth_ == 0) {
        std::string geometry = RunCommand("xdotool getwindowgeometry --shell " + window_).out;
        std::sscanf(geometry.substr(geometry.find("WIDTH=")).c_str(), "WIDTH=%d", &windowWidth_);
        std::sscanf(geometry.substr(geometry.find("HEIGHT=")).c_str(), "HEIGHT=%d", &windowHeight_);
    }
    Run("xdotool windowraise " + window_);
    ok_ = true;
}

WindowSession::~WindowSession() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Reaps the child, and blocks until it has ended.
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
}

bool WindowSession::Run(const std::string& command) { return std::system(command.c_str()) == 0; }

// False means a timeout, an error or end of output alike.
bool WindowSession::ReadMore(double seconds) {
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(seconds * 1000)) <= 0) return false;
    char buffer[65536];
    ssize_t n = read(out_, buffer, sizeof buffer);
    if (n <= 0) return false;
    output_.append(buffer, static_cast<size_t>(n));
    return true;
}

// Lines that don't match are consumed too, so a later call can't find them. Buffered lines are
// checked before the time limit, and an unfinished line stays for the next round.
bool WindowSession::WaitForLine(const std::string& prefix, std::string* line, double seconds) {
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        size_t end;
        while ((end = output_.find('\n', consumed_)) != std::string::npos) {
            std::string candidate = output_.substr(consumed_, end - consumed_);
            consumed_ = end + 1;
            if (candidate.rfind(prefix, 0) == 0) {
                *line = candidate;
                return true;
            }
        }
        double left = seconds - SecondsSince(start);
        if (left <= 0) return false;
        ReadMore(left < 0.2 ? left : 0.2);
    }
}

// Reads until 50 ms pass without output, then drops everything unread.
void WindowSession::SkipOutput() {
    while (ReadMore(0.05)) {
    }
    consumed_ = output_.size();
}

PaneRect WindowSession::Pane(const std::string& name) const {
    auto it = panes_.find(name);
    EXPECT_NE(it, panes_.end()) << "the program printed no pane " << name;
    return it == panes_.end() ? PaneRect{} : it->second;
}

// With a window 460 high, a pane bottom of 100 and y = 20, wy is 460 - 120 = 340.
void WindowSession::ToWindow(const std::string& pane, int x, int y, int* wx, int* wy) const {
    PaneRect r = Pane(pane);
    *wx = r.left + x;
    *wy = windowHeight_ - (r.bottom + y);  // X measures y down from the top
}

void WindowSession::Press(int button, const std::string& pane, int x, int y) {
    int wx, wy;
    ToWindow(pane, x, y, &wx, &wy);
    EXPECT_TRUE(Run("xdotool mousemove --window " + window_ + " " + std::to_string(wx) + " " +
                    std::to_string(wy) + " mousedown " + std::to_string(button)));
}

void WindowSession::MoveTo(const std::string& pane, int x, int y) {
    int wx, wy;
    ToWindow(pane, x, y, &wx, &wy);
    EXPECT_TRUE(
        Run("xdotool mousemove --window " + window_ + " " + std::to_string(wx) + " " + std::to_string(wy)));
}

void WindowSession::Release(int button, const std::string& pane, int x, int y) {
    int wx, wy;
    ToWindow(pane, x, y, &wx, &wy);
    EXPECT_TRUE(Run("xdotool mousemove --window " + window_ + " " + std::to_string(wx) + " " +
                    std::to_string(wy) + " mouseup " + std::to_string(button)));
}

void WindowSession::Click(int button, const std::string& pane, int x, int y) {
    Press(button, pane, x, y);
    Release(button, pane, x, y);
}

Image WindowSession::Capture() {
    Image image;
    // A failed parse may have set the sizes, so a fresh image is returned instead.
    if (!image.FromPpm(RunCommand("import -window " + window_ + " -depth 8 ppm:- 2>/dev/null").out))
        return Image{};
    return image;
}
