// One GUI program started as a child of a test, with a real window under $DISPLAY: its standard
// output and error read back line by line through a pipe, its window found by title with xdotool,
// pointer and key events sent through xdotool (XTest) and the window's pixels read back with
// ImageMagick's import. The suites' sessions build on it and keep to themselves what their program
// prints and how their panes are named; every test that starts one takes the ctest resource lock
// x_pointer.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

// An RGB image with rows from the top, as the X server and P6 files store them.
struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    // Outside the image (or of an empty one) a pixel of no colour the tests look for.
    const unsigned char* At(int x, int yFromTop) const;
    // P6 bytes (header and pixels) into an image; false when they are not exactly a P6 image.
    bool FromPpm(const std::string& bytes);
};

// Pixel colour check with a small tolerance for the rounding of 0.5 and the like.
bool ColourIs(const unsigned char* p, int r, int g, int b);

// Seconds on the steady clock since that point.
double SecondsSince(std::chrono::steady_clock::time_point start);

// $DISPLAY names a server that answers. A GUI test that finds none fails with kNoDisplay.
bool HaveDisplay();
extern const char kNoDisplay[];

class ChildWindow {
  public:
    enum class Stdin {
        Inherit,     // the test's own
        Null,        // /dev/null: reads see the end at once
        SilentPipe,  // an open pipe nobody writes to: reads wait
    };
    struct Launch {
        std::vector<std::string> argv;           // argv[0] is the program's path
        std::string directory;                   // working directory; "" keeps the test's
        std::map<std::string, std::string> env;  // set in the child only
        Stdin input = Stdin::Inherit;
    };

    ChildWindow() = default;
    ~ChildWindow();
    ChildWindow(const ChildWindow&) = delete;
    ChildWindow& operator=(const ChildWindow&) = delete;

    // Forks and execs the program with standard output and error on one pipe. The child dies with
    // the test process, so that no window outlives a test run that crashed. False (and a failure
    // of the current test) when the pipe cannot be made.
    bool Start(const Launch& launch);
    pid_t pid() const { return pid_; }
    bool Alive();
    // Ends the child (SIGTERM) and waits for it; the destructor does so too.
    void Stop();

    // Waits at most that long for output and appends what came; false when nothing did.
    bool ReadMore(double seconds);
    // Everything the program printed so far (standard output and error).
    const std::string& output() const { return output_; }
    // Reads the output until a line starting with the prefix appears after the lines already
    // handed out (or the time is up). Earlier lines are skipped.
    bool WaitForLine(const std::string& prefix, std::string* line, double seconds = 20);
    // Skips every line printed so far.
    void SkipOutput();

    // Waits at most that long for a visible window of exactly that title and raises it; false
    // (and a failure of the current test) when none appears.
    bool FindWindow(const std::string& title, int timeoutSeconds);
    const std::string& window() const { return window_; }
    // A window of exactly that title exists on the display now, visible or not.
    static bool WindowExists(const std::string& title);

    // Runs "xdotool ARGUMENTS"; true when it succeeded.
    bool Xdotool(const std::string& arguments) const;
    // The xdotool words that move the pointer to a window position (y down from the top).
    std::string MoveWords(int wx, int wy) const;

    // The window's pixels now; an empty image when import fails.
    Image Capture() const;
    // Captures every `interval` seconds (reading the output meanwhile) until the predicate holds
    // or `seconds` are up; returns the last image.
    template <typename Predicate>
    Image WaitForImage(Predicate holds, double seconds, double interval) {
        Image image;
        for (int attempt = 0; attempt < seconds / interval; attempt++) {
            image = Capture();
            if (image.width > 0 && holds(image)) return image;
            ReadMore(interval);
        }
        return image;
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    int stdinWriter_ = -1;
    std::string window_;  // X window id
    std::string output_;
    size_t consumed_ = 0;  // bytes of output_ already handed out as lines
};
