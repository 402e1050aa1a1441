// quorlex: explore a 3D scalar volume through its contour tree.
#include <GL/freeglut.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ConstructionError.h"
#include "DisplayCheck.h"
#include "GLUTWindow.h"
#include "IsosurfaceWindow.h"

namespace {

constexpr char kMsgUsage[] = "Usage: %s filename [options]\n";
constexpr char kMsgConstructionFailed[] = "Construction failed.\n";
constexpr char kMsgNoDisplay[] = "Cannot open the X display \"%s\": quorlex needs a window (set DISPLAY).\n";
constexpr char kWindowTitle[] = "Quorlex Demo";
constexpr int kExitNoDisplay = 1;

// GLUT's own X options and whether each takes a value; GLUT removes them from the arguments.
struct GlutOption {
    const char* name;
    bool takesValue;
};
constexpr GlutOption kGlutOptions[] = {{"-display", true},   {"-geometry", true}, {"-direct", false},
                                       {"-indirect", false}, {"-iconic", false},  {"-gldebug", false},
                                       {"-sync", false}};

// The display GLUT would open (its -display option, else DISPLAY) and the arguments it would leave.
void WhatGlutWouldSee(int argc, char** argv, const char** display, int* remaining) {
    *display = std::getenv("DISPLAY");
    *remaining = 0;
    for (int i = 0; i < argc; ++i) {
        const GlutOption* option = nullptr;
        for (const GlutOption& o : kGlutOptions)
            if (i > 0 && std::strcmp(argv[i], o.name) == 0) option = &o;
        if (option == nullptr) {
            ++*remaining;
        } else if (option->takesValue && i + 1 < argc) {
            if (std::strcmp(option->name, "-display") == 0) *display = argv[i + 1];
            ++i;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // GLUT ends the process with its own message when it finds no display; say so first, in one
    // line, after the usage line that needs no display.
    const char* displayName = nullptr;
    int remaining = 0;
    WhatGlutWouldSee(argc, argv, &displayName, &remaining);
    if (!XDisplayOpens(displayName)) {
        if (remaining < 2) {
            std::printf(kMsgUsage, argv[0]);
            return 0;
        }
        std::printf(kMsgNoDisplay, displayName != nullptr ? displayName : "");
        return kExitNoDisplay;
    }

    // GLUT takes its own options out of the argument vector first.
    InitGLUTWindows(&argc, argv);
    if (argc < 2) {
        std::printf(kMsgUsage, argv[0]);
        return 0;
    }
    try {
        new IsosurfaceWindow(argc, argv, kWindowTitle);
    } catch (const ConstructionError& failure) {
        // The window destroyed its panes and its GLUT window while the exception left it.
        std::printf("%s\n", failure.what());
        std::printf("%s", kMsgConstructionFailed);
        return 0;
    }
    // The window lives until GLUT ends the process.
    glutMainLoop();  // NOLINT(clang-analyzer-cplusplus.NewDeleteLeaks)
    return 0;
}
