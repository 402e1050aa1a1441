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
        layout_.Take(line);
    }
    if (!child_.FindWindow(title, 30)) return;
    if (layout_.width == 0) {
        std::string geometry = RunCommand("xdotool getwindowgeometry --shell " + child_.window()).out;
        std::sscanf(geometry.substr(geometry.find("WIDTH=")).c_str(), "WIDTH=%d", &layout_.width);
        std::sscanf(geometry.substr(geometry.find("HEIGHT=")).c_str(), "HEIGHT=%d", &layout_.height);
    }
    ok_ = true;
}

PaneRect WindowSession::Pane(const std::string& name) const {
    auto it = layout_.panes.find(name);
    EXPECT_NE(it, layout_.panes.end()) << "the program printed no pane " << name;
    return it == layout_.panes.end() ? PaneRect{} : it->second;
}

void WindowSession::ToWindow(const std::string& pane, int x, int y, int* wx, int* wy) const {
    layout_.ToWindow(Pane(pane), x, y, wx, wy);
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
