#include "WindowSession.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "RunCommand.h"

WindowSession::WindowSession(const std::vector<std::string>& argv, const std::string& directory,
                             const std::string& readyLine, const std::string& title) {
    if (!HaveDisplay()) {
        ADD_FAILURE() << kNoDisplay;
        return;
    }
    ChildWindow::Launch launch;
    launch.argv = argv;
    launch.directory = directory;
    if (!child_.Start(launch)) return;
    std::string line;
    for (;;) {
        if (!WaitForLine("", &line, 60)) {
            ADD_FAILURE() << "the program never printed '" << readyLine << "'; output:\n" << output();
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
    if (!child_.FindWindow(title, 30)) return;
    if (windowWidth_ == 0) {
        std::string geometry = RunCommand("xdotool getwindowgeometry --shell " + child_.window()).out;
        std::sscanf(geometry.substr(geometry.find("WIDTH=")).c_str(), "WIDTH=%d", &windowWidth_);
        std::sscanf(geometry.substr(geometry.find("HEIGHT=")).c_str(), "HEIGHT=%d", &windowHeight_);
    }
    ok_ = true;
}

PaneRect WindowSession::Pane(const std::string& name) const {
    auto it = panes_.find(name);
    EXPECT_NE(it, panes_.end()) << "the program printed no pane " << name;
    return it == panes_.end() ? PaneRect{} : it->second;
}

void WindowSession::ToWindow(const std::string& pane, int x, int y, int* wx, int* wy) const {
    PaneRect r = Pane(pane);
    *wx = r.left + x;
    *wy = windowHeight_ - (r.bottom + y);  // X measures y down from the top
}

void WindowSession::Pointer(const std::string& pane, int x, int y, const std::string& action) {
    int wx, wy;
    ToWindow(pane, x, y, &wx, &wy);
    EXPECT_TRUE(child_.Xdotool(child_.MoveWords(wx, wy) + action));
}

void WindowSession::Press(int button, const std::string& pane, int x, int y) {
    Pointer(pane, x, y, " mousedown " + std::to_string(button));
}

void WindowSession::MoveTo(const std::string& pane, int x, int y) { Pointer(pane, x, y, ""); }

void WindowSession::Release(int button, const std::string& pane, int x, int y) {
    Pointer(pane, x, y, " mouseup " + std::to_string(button));
}

void WindowSession::Click(int button, const std::string& pane, int x, int y) {
    Press(button, pane, x, y);
    Release(button, pane, x, y);
}
