// The layout lines a GUI test probe prints once its window has its laid-out size, and their
// reading on the test's side: "window WIDTH HEIGHT", then "pane KEY LEFT BOTTOM WIDTH HEIGHT" for
// each pane a test aims at (window pixels, origin at the bottom left). Header only, so that the
// probes, which link no test library, print exactly what the sessions read.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct PaneRect {
    int left = 0, bottom = 0, width = 0, height = 0;  // window pixels, origin at the bottom left
};

// On the probe's side. Pane is any type with the members left, bottom, width and height.
template <typename Pane>
void PrintLayoutLines(int width, int height, const std::vector<std::pair<std::string, Pane*>>& targets) {
    std::printf("window %d %d\n", width, height);
    for (const auto& t : targets)
        std::printf("pane %s %d %d %d %d\n", t.first.c_str(), t.second->left, t.second->bottom,
                    t.second->width, t.second->height);
}

// On the test's side.
struct PaneLayout {
    int width = 0, height = 0;
    std::map<std::string, PaneRect> panes;

    // Keeps a "window" or "pane" line; false for any other line.
    bool Take(const std::string& line) {
        char key[128];
        PaneRect r;
        if (std::sscanf(line.c_str(), "pane %127s %d %d %d %d", key, &r.left, &r.bottom, &r.width,
                        &r.height) == 5) {
            panes[key] = r;
            return true;
        }
        return std::sscanf(line.c_str(), "window %d %d", &width, &height) == 2;
    }

    // The window position (y down from the top, as X measures it) of a point local to a pane.
    void ToWindow(const PaneRect& pane, int x, int y, int* wx, int* wy) const {
        *wx = pane.left + x;
        *wy = height - (pane.bottom + y);
    }
};
