/*
 * Runs a GUI program as a child process for a test, gathers its output through a pipe, and finds,
 * steers and photographs its X window through shell commands. Start comes first, since it opens
 * the pipe that ReadMore polls, and FindWindow must succeed before MoveWords or Capture, which put
 * the stored window id into their commands. WaitForLine and SkipOutput advance one shared offset
 * into the gathered text, so what either has passed is not handed out again.
 */
#include "ChildWindow.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "RunCommand.h"

const char kNoDisplay[] = "no X display: the GUI tests need one in $DISPLAY (./quorlex.sh test starts Xvfb)";

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

namespace {

std::string Trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

}  // namespace

const unsigned char* Image::At(int x, int yFromTop) const {
    static const unsigned char kNone[3] = {1, 128, 254};
    if (x < 0 || x >= width || yFromTop < 0 || yFromTop >= height) return kNone;
    return &rgb[3 * ((size_t)yFromTop * width + x)];
}

bool Image::FromPpm(const std::string& bytes) {
    std::istringstream header(bytes);
    std::string magic;
    int maximum = 0;
    header >> magic >> width >> height >> maximum;
    if (!header || magic != "P6" || maximum != 255 || width <= 0 || height <= 0) return false;
    // One byte of white space after the maximum, then the pixels.
    const size_t start = (size_t)header.tellg() + 1;
    // The size must match exactly, so cut-off and overlong data are both refused. A 4x2 image
    // needs 24 bytes after its header.
    const size_t n = 3u * width * height;
    if (bytes.size() != start + n) return false;
    rgb.assign(bytes.begin() + start, bytes.end());
    return true;
}

bool ColourIs(const unsigned char* p, int r, int g, int b) {
    return std::abs(p[0] - r) <= 2 && std::abs(p[1] - g) <= 2 && std::abs(p[2] - b) <= 2;
}

bool HaveDisplay() {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0' && std::system("xdpyinfo >/dev/null 2>&1") == 0;
}

bool ChildWindow::Start(const Launch& launch) {
    int fds[2], in[2];
    if (pipe(fds) != 0 || pipe(in) != 0) {
        ADD_FAILURE() << "pipe failed";
        return false;
    }
    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // no window outlives a test run that crashed
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        if (launch.input == Stdin::SilentPipe) {
            dup2(in[0], 0);
        } else if (launch.input == Stdin::Null) {
            const int null = open("/dev/null", O_RDONLY);
            dup2(null, 0);
        }
        // The child must not keep the write end, or its own copy would hold its input open after
        // the test closes the other.
        close(in[0]);
        close(in[1]);
        // From here a failure can only show as an exit status, as Start in the parent does not
        // wait for the exec. _exit leaves alone the stdio buffers copied from the test, which exit
        // would flush a second time.
        if (!launch.directory.empty() && chdir(launch.directory.c_str()) != 0) _exit(126);
        for (const auto& [key, value] : launch.env) setenv(key.c_str(), value.c_str(), 1);
        std::vector<char*> args;
        for (const std::string& a : launch.argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // execv does no PATH search, and a relative argv[0] is resolved from launch.directory,
        // since chdir has already run.
        execv(args[0], args.data());
        _exit(127);
    }
    // With the parent's write end closed, the pipe reports end of file once the child's side has
    // closed too.
    close(fds[1]);
    close(in[0]);
    out_ = fds[0];
    if (launch.input == Stdin::SilentPipe)
        stdinWriter_ = in[1];
    else
        close(in[1]);
    return true;
}

void ChildWindow::Stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
}

ChildWindow::~ChildWindow() {
    Stop();
    if (out_ >= 0) close(out_);
    if (stdinWriter_ >= 0) close(stdinWriter_);
}

// waitpid gives 0 while the child runs, its id on the call that finds it ended, and -1 later, so
// this stays false from then on.
bool ChildWindow::Alive() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

// False can come before the time is up: at end of file poll returns at once and read gives 0.
bool ChildWindow::ReadMore(double seconds) {
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(seconds * 1000)) <= 0) return false;
    char buffer[65536];
    const ssize_t n = read(out_, buffer, sizeof buffer);
    if (n <= 0) return false;
    output_.append(buffer, static_cast<size_t>(n));
    return true;
}

bool ChildWindow::WaitForLine(const std::string& prefix, std::string* line, double seconds) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        size_t end;
        // Only complete lines count; the start of an unfinished one stays in output_ until its
        // newline arrives.
        while ((end = output_.find('\n', consumed_)) != std::string::npos) {
            std::string candidate = output_.substr(consumed_, end - consumed_);
            consumed_ = end + 1;
            if (candidate.rfind(prefix, 0) == 0) {
                *line = candidate;
                return true;
            }
        }
        const double left = seconds - SecondsSince(start);
        if (left <= 0) return false;
        ReadMore(left < 0.2 ? left : 0.2);
    }
}

void ChildWindow::SkipOutput() {
    while (ReadMore(0.05)) {
    }
    consumed_ = output_.size();
}

namespace {

// The ids of the windows of exactly that title, or nothing when none. xdotool lists every window
// and then asks for each one's attributes; when a window of another test on the same display
// closes in between, Xlib's error handler ends xdotool with "X Error ... BadWindow", which is
// not an answer about our title, so that search is simply made again. A search the X server
// leaves unanswered for 10 s finds nothing.
std::vector<std::string> SearchWindows(const std::string& title, bool onlyVisible) {
    // The ^ and $ keep a longer title from matching, and 2>&1 brings the X Error text into the
    // lines read below.
    const std::string command = std::string("timeout 10 xdotool search ") +
                                (onlyVisible ? "--onlyvisible " : "") + "--name '^" + title + "$' 2>&1";
    for (int attempt = 0;; ++attempt) {
        std::istringstream lines(RunCommand(command).out);
        std::vector<std::string> ids;
        bool raced = false;
        for (std::string line; std::getline(lines, line);) {
            line = Trimmed(line);
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
                ids.push_back(line);
            else if (line.rfind("X Error", 0) == 0)
                raced = true;
        }
        // Ids from a raced search are dropped and gathered afresh, up to 21 searches; the last
        // one's are returned as they are.
        if (!raced || attempt == 20) return ids;
        usleep(20000);
    }
}

}  // namespace

bool ChildWindow::FindWindow(const std::string& title, int timeoutSeconds) {
    const auto start = std::chrono::steady_clock::now();
    // Cleared first, so that a failed search leaves no earlier window's id behind.
    window_.clear();
    for (;;) {
        const std::vector<std::string> ids = SearchWindows(title, true);
        if (!ids.empty()) {
            window_ = ids.front();
            break;
        }
        if (SecondsSince(start) >= timeoutSeconds) {
            ADD_FAILURE() << "xdotool found no window titled " << title;
            return false;
        }
        usleep(100000);
    }
    Xdotool("windowraise " + window_);
    return true;
}

bool ChildWindow::WindowExists(const std::string& title) { return !SearchWindows(title, false).empty(); }

bool ChildWindow::Xdotool(const std::string& arguments) const {
    return std::system(("xdotool " + arguments).c_str()) == 0;
}

std::string ChildWindow::MoveWords(int wx, int wy) const {
    return "mousemove --window " + window_ + " " + std::to_string(wx) + " " + std::to_string(wy);
}

Image ChildWindow::Capture() const {
    Image image;
    // -depth 8 gives the maximum of 255 that FromPpm demands. A failed parse may already have set
    // width and height, so a fresh image is returned.
    if (!image.FromPpm(RunCommand("import -window " + window_ + " -depth 8 ppm:- 2>/dev/null").out))
        return Image{};
    return image;
}
