// Drives one toolkit_probe process in a real window under $DISPLAY: real pointer and key events
// through xdotool (XTest), pixels read back from the X server with ImageMagick's import.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "ChildWindow.h"
#include "PaneLayout.h"
#include "StateLine.h"

// The bound variables as the probe prints them after every event.
// Its event: "init", "mouse STATE X Y", "motion X Y", "key CODE X Y".
struct ProbeState : StateLine {
    int Int(const std::string& key) const;
    std::vector<double> Matrix() const;  // the 16 floats of "ball"
};

class ProbeSession {
  public:
    // Starts the probe and waits until its window is mapped at its laid-out size. Fails the current
    // test (and leaves ok() false) when there is no display or the window never appears.
    explicit ProbeSession(const std::string& mode);
    ProbeSession(const ProbeSession&) = delete;
    ProbeSession& operator=(const ProbeSession&) = delete;

    bool ok() const { return ok_; }
    int windowWidth() const { return layout_.width; }
    int windowHeight() const { return layout_.height; }
    PaneRect Pane(const std::string& key) const;
    const ProbeState& initial() const { return initial_; }

    // Pointer actions at a position local to a pane (origin at its bottom left). Each waits for the
    // probe's state line of the event it causes and returns it.
    ProbeState Press(const std::string& pane, int x, int y);
    ProbeState DragTo(const std::string& pane, int x, int y);
    ProbeState Release(const std::string& pane, int x, int y);
    ProbeState Click(const std::string& pane, int x, int y);
    // Moves the pointer without a button held: no state line follows.
    void Hover(const std::string& pane, int x, int y);
    ProbeState Key(const std::string& key, unsigned char code);

    // Polls the window's pixels until the predicate holds or the time is up; returns the last image.
    template <typename Predicate>
    Image WaitForImage(Predicate holds, double seconds = 10) {
        return child_.WaitForImage(holds, seconds, 0.1);
    }
    Image Capture();

    // Everything the probe printed so far.
    const std::string& output() const { return child_.output(); }
    // Reads the probe's output until a line starting with the prefix appears (or the time is up).
    bool WaitForLine(const std::string& prefix, std::string* line, double seconds = 20) {
        return child_.WaitForLine(prefix, line, seconds);
    }

  private:
    void ToWindow(const std::string& pane, int x, int y, int* wx, int* wy) const;
    ProbeState Pointer(const std::string& action, const std::string& expected, const std::string& pane, int x,
                       int y);

    ChildWindow child_;
    bool ok_ = false;
    PaneLayout layout_;
    ProbeState initial_;
};
