// Drives one program with a real window under $DISPLAY for the application's GUI tests: started in
// a working directory of the test's choosing, real pointer events of any button through xdotool
// (XTest), the window's pixels read back with ImageMagick's import, signals by process id.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "ChildWindow.h"
#include "PaneLayout.h"

class WindowSession {
  public:
    // Starts argv[0] with its arguments in directory and waits (at most 60 s) for a line starting
    // with readyLine and for a visible window of that title. Lines "window W H" and
    // "pane NAME LEFT BOTTOM WIDTH HEIGHT" before it are kept. Fails the current test otherwise.
    WindowSession(const std::vector<std::string>& argv, const std::string& directory,
                  const std::string& readyLine, const std::string& title);
    WindowSession(const WindowSession&) = delete;
    WindowSession& operator=(const WindowSession&) = delete;

    bool ok() const { return ok_; }
    pid_t pid() const { return child_.pid(); }
    int windowWidth() const { return layout_.width; }
    int windowHeight() const { return layout_.height; }
    PaneRect Pane(const std::string& name) const;
    bool HasPane(const std::string& name) const { return layout_.panes.count(name) != 0; }

    // Pointer actions at a position local to a pane (origin at its bottom left); button 1 left,
    // 2 middle, 3 right as X numbers them. They return at once.
    void Press(int button, const std::string& pane, int x, int y);
    void MoveTo(const std::string& pane, int x, int y);
    void Release(int button, const std::string& pane, int x, int y);
    void Click(int button, const std::string& pane, int x, int y);
    // The window position (y down from the top, as X gives it) of a pane-local point.
    void ToWindow(const std::string& pane, int x, int y, int* wx, int* wy) const;

    Image Capture() { return child_.Capture(); }
    // Polls the window's pixels until the predicate holds or the time is up; returns the last image.
    template <typename Predicate>
    Image WaitForImage(Predicate holds, double seconds = 10) {
        return child_.WaitForImage(holds, seconds, 0.2);
    }

    // Everything the program printed so far (standard output and error).
    const std::string& output() const { return child_.output(); }
    // Reads the output until a line starting with the prefix appears after the lines already
    // handed out (or the time is up).
    bool WaitForLine(const std::string& prefix, std::string* line, double seconds = 20) {
        return child_.WaitForLine(prefix, line, seconds);
    }
    // Skips every line printed so far.
    void SkipOutput() { child_.SkipOutput(); }
    bool ReadMore(double seconds) { return child_.ReadMore(seconds); }

  private:
    // A button action ("mousedown 1", "" for a plain move) at a pane-local point.
    void Pointer(const std::string& pane, int x, int y, const std::string& action);

    ChildWindow child_;
    bool ok_ = false;
    PaneLayout layout_;
};
