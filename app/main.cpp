// quorlex: explore a 3D scalar volume through its contour tree.
#include <GL/freeglut.h>

#include <cstdio>

#include "HeightField.h"

namespace {
const char* const kMsgUsage = "Usage: %s filename [options]\n";
const char* const kMsgConstructionFailed = "Construction failed.\n";
}  // namespace

int main(int argc, char** argv) {
    // GLUT takes its own options out of the argument vector first.
    glutInit(&argc, argv);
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
    // Until the main window exists the run ends after construction.
    delete field;
    return 0;
}
