/*
 * Runs one probe process and turns its printed lines into values that tests can check. The
 * constructor reads the layout and the first state up to "ready", then finds the window by its
 * title. After that, each pointer action converts pane coordinates to window coordinates with the
 * stored layout, sends the event through xdotool and blocks until the matching state line arrives.
 * Actions therefore run in step with the probe, and a missing line fails the current test.
 */
#include "ProbeSession.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

ProbeState ParseState(const std::string& line) {
    ProbeState s;
    s.Parse(line);
    return s;
}

}  // namespace

// A missing key gives -999, which no test expects, while text that is not a number gives 0 from
// atoi.
int ProbeState::Int(const std::string& key) const {
    auto it = fields.find(key);
    return it == fields.end() ? -999 : std::atoi(it->second.c_str());
}

// Returns an empty vector when the line has no "ball" field, so check the size before indexing.
std::vector<double> ProbeState::Matrix() const {
    std::vector<double> m;
    auto it = fields.find("ball");
    if (it == fields.end()) return m;
    std::istringstream in(it->second);
    std::string item;
    while (std::getline(in, item, ',')) m.push_back(std::atof(item.c_str()));
    return m;
}

ProbeSession::ProbeSession(const std::string& mode) {
    if (!HaveDisplay()) {
        ADD_FAILURE() << kNoDisplay;
        return;
    }
    // The process id and this counter make each title distinct, so parallel or successive sessions
    // do not find each other's window.
    static int serial = 0;
    std::string title = "Toolkit Probe " + std::to_string(getpid()) + "-" + std::to_string(++serial);
    ChildWindow::Launch launch;
    // Away from the corner where other programs' windows open.
    launch.argv = {TOOLKIT_PROBE, mode, title, "640", "40"};
    if (!child_.Start(launch)) return;

    std::string line;
    if (!WaitForLine("window ", &line)) {
        ADD_FAILURE() << "the probe never showed its window; output:\n" << output();
        return;
    }
    layout_.Take(line);
    // The empty prefix accepts any line. Layout lines go to layout_, and a state line among the
    // rest becomes the initial state.
    while (WaitForLine("", &line)) {
        if (line == "ready") break;
        if (!layout_.Take(line) && line.rfind("state ", 0) == 0) initial_ = ParseState(line);
    }
    if (!child_.FindWindow(title, 20)) return;
    ok_ = true;
}

PaneRect ProbeSession::Pane(const std::string& key) const {
    auto it = layout_.panes.find(key);
    // Not fatal: the test goes on with an empty rectangle after the failure is recorded.
    EXPECT_NE(it, layout_.panes.end()) << "the probe printed no pane " << key;
    return it == layout_.panes.end() ? PaneRect{} : it->second;
}

void ProbeSession::ToWindow(const std::string& pane, int x, int y, int* wx, int* wy) const {
    layout_.ToWindow(Pane(pane), x, y, wx, wy);
}

ProbeState ProbeSession::Pointer(const std::string& action, const std::string& expected,
                                 const std::string& pane, int x, int y) {
    int wx, wy;
    ToWindow(pane, x, y, &wx, &wy);
    // Move and button action go into one xdotool command. A press waits for "state mouse 0 X Y" in
    // window coordinates.
    std::string command = child_.MoveWords(wx, wy) + action;
    EXPECT_TRUE(child_.Xdotool(command)) << "xdotool " << command;
    std::string event = expected;
    if (!event.empty()) event += " " + std::to_string(wx) + " " + std::to_string(wy);
    std::string line;
    // Earlier lines (for instance of a motion on the way) are skipped up to the one of this event.
    if (!WaitForLine("state " + event, &line)) {
        ADD_FAILURE() << "no state line for '" << event << "' after: xdotool " << command;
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
    // Waits for the press to be reported before the release is sent; its state is dropped.
    Press(pane, x, y);
    return Release(pane, x, y);
}

void ProbeSession::Hover(const std::string& pane, int x, int y) {
    int wx, wy;
    ToWindow(pane, x, y, &wx, &wy);
    child_.Xdotool(child_.MoveWords(wx, wy));
}

ProbeState ProbeSession::Key(const std::string& key, unsigned char code) {
    child_.Xdotool("key " + key);
    std::string line;
    if (!WaitForLine("state key " + std::to_string(code), &line)) {
        ADD_FAILURE() << "no state line for the key " << key;
        return ProbeState{};
    }
    return ParseState(line);
}

Image ProbeSession::Capture() { return child_.Capture(); }
