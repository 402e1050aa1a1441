#include "ProbeSession.h"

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

std::string Capture(const std::string& command) { return RunCommand(command).out; }

ProbeState ParseState(const std::string& line) {
    ProbeState s;
    std::istringstream in(line.substr(6));  // after "state "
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

}  // namespace

int ProbeState::Int(const std::string& key) const {
    auto it = fields.find(key);
    return it == fields.end() ? -999 : std::atoi(it->second.c_str());
}

double ProbeState::Number(const std::string& key) const {
    auto it = fields.find(key);
    return it == fields.end() ? -999 : std::atof(it->second.c_str());
}

std::vector<double> ProbeState::Matrix() const {
    std::vector<double> m;
    auto it = fields.find("ball");
    if (it == fields.end()) return m;
    std::istringstream in(it->second);
    std::string item;
    while (std::getline(in, item, ',')) m.push_back(std::atof(item.c_str()));
    return m;
}

bool ColourIs(const unsigned char* p, int r, int g, int b) {
    return std::abs(p[0] - r) <= 2 && std::abs(p[1] - g) <= 2 && std::abs(p[2] - b) <= 2;
}

ProbeSession::ProbeSession(const std::string& mode) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0' || std::system("xdpyinfo >/dev/null 2>&1") != 0) {
        ADD_FAILURE() << "no X display: the GUI tests need one in $DISPLAY (./quorlex.sh test starts Xvfb)";
        return;
    }
    static int serial = 0;
    std::string title = "Toolkit Probe " + std::to_string(getpid()) + "-" + std::to_string(++serial);
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe failed";
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // no window outlives a test run that crashed
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        // Away from the corner where other programs' windows open.
        execl(TOOLKIT_PROBE, TOOLKIT_PROBE, mode.c_str(), title.c_str(), "640", "40",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    out_ = fds[0];

    std::string line;
    if (!WaitForLine("window ", &line)) {
        ADD_FAILURE() << "the probe never showed its window; output:\n" << output_;
        return;
    }
    std::sscanf(line.c_str(), "window %d %d", &windowWidth_, &windowHeight_);
    while (WaitForLine("", &line)) {
        if (line == "ready") break;
        char key[64];
        PaneRect r;
        if (std::sscanf(line.c_str(), "pane %63s %d %d %d %d", key, &r.left, &r.bottom, &r.width,
                        &r.height) == 5)
            panes_[key] = r;
        if (line.rfind("state ", 0) == 0) initial_ = ParseState(line);
    }
    window_ =
        ::Capture("timeout 20 xdotool search --sync --onlyvisible --name '^" + title + "$' | head -n 1");
    while (!window_.empty() && (window_.back() == '\n' || window_.back() == ' ')) window_.pop_back();
    if (window_.empty()) {
        ADD_FAILURE() << "xdotool found no window titled " << title;
        return;
    }
    Run("xdotool windowraise " + window_);
    ok_ = true;
}

ProbeSession::~ProbeSession() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
}

bool ProbeSession::Run(const std::string& command) { return std::system(command.c_str()) == 0; }

bool ProbeSession::ReadMore(double seconds) {
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(seconds * 1000)) <= 0) return false;
    char buffer[65536];
    ssize_t n = read(out_, buffer, sizeof buffer);
    if (n <= 0) return false;
    output_.append(buffer, static_cast<size_t>(n));
    return true;
}

bool ProbeSession::WaitForLine(const std::string& prefix, std::string* line, double seconds) {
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

PaneRect ProbeSession::Pane(const std::string& key) const {
    auto it = panes_.find(key);
    EXPECT_NE(it, panes_.end()) << "the probe printed no pane " << key;
    return it == panes_.end() ? PaneRect{0, 0, 0, 0} : it->second;
}

void ProbeSession::ToWindow(const std::string& pane, int x, int y, int* wx, int* wy) const {
    PaneRect r = Pane(pane);
    *wx = r.left + x;
    *wy = windowHeight_ - (r.bottom + y);  // X measures y down from the top
}

ProbeState ProbeSession::Pointer(const std::string& action, const std::string& expected,
                                 const std::string& pane, int x, int y) {
    int wx, wy;
    ToWindow(pane, x, y, &wx, &wy);
    std::string command = "xdotool mousemove --window " + window_ + " " + std::to_string(wx) + " " +
                          std::to_string(wy) + action;
    EXPECT_TRUE(Run(command)) << command;
    std::string event = expected;
    if (!event.empty()) event += " " + std::to_string(wx) + " " + std::to_string(wy);
    std::string line;
    // Earlier lines (for instance of a motion on the way) are skipped up to the one of this event.
    if (!WaitForLine("state " + event, &line)) {
        ADD_FAILURE() << "no state line for '" << event << "' after: " << command;
        return ProbeState{};
    }
    return ParseState(line);
}

ProbeState ProbeSession::Press(const std::string& pane, int x, int y) {
    return Pointer(" mousedown 1", "mouse 0", pane, x, y);
}
ProbeState ProbeSession::DragTo(const std::string& pane, int x, int y) {
    return Pointer("", "motion", pane, x, y);
}
ProbeState ProbeSession::Release(const std::string& pane, int x, int y) {
    return Pointer(" mouseup 1", "mouse 1", pane, x, y);
}

ProbeState ProbeSession::Click(const std::string& pane, int x, int y) {
    Press(pane, x, y);
    return Release(pane, x, y);
}

void ProbeSession::Hover(const std::string& pane, int x, int y) {
    int wx, wy;
    ToWindow(pane, x, y, &wx, &wy);
    Run("xdotool mousemove --window " + window_ + " " + std::to_string(wx) + " " + std::to_string(wy));
}

ProbeState ProbeSession::Key(const std::string& key, unsigned char code) {
    Run("xdotool key " + key);
    std::string line;
    if (!WaitForLine("state key " + std::to_string(code), &line)) {
        ADD_FAILURE() << "no state line for the key " << key;
        return ProbeState{};
    }
    return ParseState(line);
}

Image ProbeSession::Capture() {
    Image image;
    std::string ppm = ::Capture("import -window " + window_ + " -depth 8 ppm:- 2>/dev/null");
    // P6 header: magic, width, height, maximum, each separated by white space, then one byte of it.
    std::istringstream header(ppm);
    std::string magic;
    int maximum = 0;
    header >> magic >> image.width >> image.height >> maximum;
    if (magic != "P6" || maximum != 255 || image.width <= 0 || image.height <= 0) return Image{};
    size_t start = static_cast<size_t>(header.tellg()) + 1;
    size_t bytes = 3u * image.width * image.height;
    if (ppm.size() < start + bytes) return Image{};
    image.rgb.assign(ppm.begin() + start, ppm.begin() + start + bytes);
    return image;
}
