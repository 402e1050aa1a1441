// The OpenGL sink in a real window: a traced contour drawn in its pick colour reads back as the
// arc number's bytes, and nothing else is drawn. Needs an X display (the test command starts
// Xvfb); without one the test fails rather than skipping.
#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "GLTriangleSink.h"
#include "HeightField.h"
#include "TestVolumes.h"

// The OpenGL driver, loaded at run time, keeps allocations to the end of the process that the
// leak checker cannot attribute; address and undefined-behaviour checks stay on.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the name is the leak checker's own hook.
extern "C" int __lsan_is_turned_off() { return 1; }

namespace {

constexpr int kWindowSize = 64;

TEST(GLTriangleSink, PickPassDrawsTheArcNumberAsColourBytes) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "no X display";
    int argc = 1;
    char name[] = "gl_sink_tests";
    char* argv[] = {name, nullptr};
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGB | GLUT_DEPTH | GLUT_SINGLE);
    glutInitWindowSize(kWindowSize, kWindowSize);
    const int window = glutCreateWindow("gl sink test");

    // A ball of radius 5 around the middle of a 16^3 grid, seen along z.
    const TestVolume volume = MakeVolume("ball_16", 16, 16, 16, [](long x, long y, long z) {
        return (x - 7.5) * (x - 7.5) + (y - 7.5) * (y - 7.5) + (z - 7.5) * (z - 7.5) < 25 ? 10 : 0;
    });
    std::unique_ptr<HeightField> field = LoadTestVolume(volume);
    ASSERT_NE(field, nullptr);
    field->SetIsosurface(5);
    ASSERT_EQ(field->nActiveArcs, 1);
    const long arc = field->activeArcs[0];

    GLTriangleSink sink;
    field->SetTriangleSink(&sink);
    glViewport(0, 0, kWindowSize, kWindowSize);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, 15, 0, 15, -20, 20);  // x to the right, y up, grid units
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_LIGHTING);
    glEnable(GL_DEPTH_TEST);
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    field->FlexibleContours(true);
    glFinish();

    std::vector<unsigned char> pixels(kWindowSize * kWindowSize * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kWindowSize, kWindowSize, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    auto pixel = [&](int x, int y) { return &pixels[3 * (y * kWindowSize + x)]; };
    const unsigned char* centre = pixel(kWindowSize / 2, kWindowSize / 2);
    EXPECT_EQ(centre[0], arc % 256);
    EXPECT_EQ(centre[1], arc / 256 % 256);
    EXPECT_EQ(centre[2], arc / 65536 % 256);
    for (const unsigned char* corner : {pixel(0, 0), pixel(kWindowSize - 1, kWindowSize - 1)})
        for (int i = 0; i < 3; ++i) EXPECT_EQ(corner[i], 255);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    field->SetTriangleSink(nullptr);
    glutDestroyWindow(window);
}

}  // namespace
