// Drives one program with a real window under $DISPLAY for the application's GUI tests: started in
// a working directory of the test's choosing, real pointer events of any button through xdotool
// (XTest), the window's pixels read back with ImageMagick's import, signals by process id.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

struct PaneRect {
    int left = 0, bottom = 0, width = 0, height = 0;  // window pixels, origin at the bottom left
};

// An RGB image with rows from the top, as the X server and P6 files store them.
struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    // Outside the image a pixel of no colour the tests look for.
    const unsigned char* At(int x, int yFromTop) const;
    // P6 bytes (header and pixels) into an image; false when they are not a P6 image.
    bool FromPpm(const std::string& bytes);
};

// Pixel colour check with a small tolerance for the rounding of 0.5 and the like.
bool ColourIs(const unsigned char* p, int r, int g, int b);

class WindowSession {
  public:
    // Starts argv[0] with its arguments in directory and waits (at most 60 s) for a line starting
    // with readyLine and for a visible window of that title. Lines "window W H" and
    // "pane NAME LEFT BOTTOM WIDTH HEIGHT" before it are kept. Fails the current test otherwise.
    WindowSession(const std::vector<std::string>& argv, const std::string& directory,
                  const std::string& readyLine, const std::string& title);
    ~WindowSession();
    WindowSession(const WindowSession&) = delete;
    WindowSession& operator=(const WindowSession&) = delete;

    bool ok() const { return ok_; }
    pid_t pid() const { return pid_; }
    int windowWidth() const { return windowWidth_; }
    int windowHeight() const { return windowHeight_; }
    PaneRect Pane(const std::string& name) const;
    bool HasPane(const std::string& name) const { return panes_.count(name) != 0; }

    // Pointer actions at a position local to a pane (origin at its bottom left); button 1 left,
    // 2 middle, 3 right as X numbers them. They return at once.
    void Press(int button, const std::string& pane, int x, int y);
    void MoveTo(const std::string& pane, int x, int y);
    void Release(int button, const std::string& pane, int x, int y);
    void Click(int button, const std::string& pane, int x, int y);
    // The window position (y down from the top, as X gives it) of a pane-local point.
    void ToWindow(const std::string& pane, int x, int y, int* wx, int* wy) const;

    Image Capture();
    // Polls the window's pixels until the predicate holds or the time is up; returns the last image.
    template <typename Predicate>
    Image WaitForImage(Predicate holds, double seconds = 10) {
        Image image;
        for (int attempt = 0; attempt < seconds * 5; attempt++) {
            image = Capture();
            if (image.width > 0 && holds(image)) return image;
            ReadMore(0.2);
        }
        return image;
    }

    // Everything the program printed so far (standard output and error).
    const std::string& output() const { return output_; }
    // Reads the output until a line starting with the prefix appears after the lines already
    // handed out (or the time is up).
    bool WaitForLine(const std::string& prefix, std::string* line, double seconds = 20);
    // Skips every line printed so far.
    void SkipOutput();
    bool ReadMore(double seconds);

  private:
    bool Run(const std::string& command);

    bool ok_ = false;
    pid_t pid_ = -1;
    int out_ = -1;
    std::string window_;  // X window id
    std::string output_;
    size_t consumed_ = 0;
    int windowWidth_ = 0, windowHeight_ = 0;
    std::map<std::string, PaneRect> panes_;
};
