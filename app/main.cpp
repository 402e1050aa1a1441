// quorlex: explore a 3D scalar volume through its contour tree.
#include <GL/freeglut.h>

#include <cstdio>

#include "GLUTWindow.h"
#include "HeightField.h"
#include "WidgetDemoWindow.h"

namespace {
constexpr char kMsgUsage[] = "Usage: %s filename [options]\n";
constexpr char kMsgConstructionFailed[] = "Construction failed.\n";
constexpr char kWindowTitle[] = "Quorlex Demo";
}  // namespace

int main(int argc, char** argv) {
    // GLUT takes its own options out of the argument vector first.
    InitGLUTWindows(&argc, argv);
    if (argc < 2) {
        std::printf(kMsgUsage, argv[0]);
        return 0;
    }
    HeightField* field = nullptr;
    try {
        field = new HeightField(argc, argv);
    } catch (int) {
        std::printf("%s", kMsgConstructionFailed);
        return 0;
    }
    // Until the main window exists, a window of the toolkit's widgets stands in for it. The field
    // lives as long as the process: the main loop never returns.
    (void)field;
    new WidgetDemoWindow(kWindowTitle);
    glutMainLoop();
    return 0;
}
