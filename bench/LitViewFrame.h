// The redraw benchmarks' window and the 3D view's lit set-up in it: a cleared frame, the whole
// grid in view, the light and lighting of the window, turned by a further degree each frame.
#pragma once

#include <GL/freeglut.h>
#include <benchmark/benchmark.h>

#include "FieldVolume.h"

constexpr int kViewSize = 720;  // the 3D view's size in the main window, pixels

// GLUT and the benchmark library take their options; then a view-sized window, current, white.
inline void OpenViewWindow(int* argc, char** argv, const char* title) {
    glutInit(argc, argv);
    benchmark::Initialize(argc, argv);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(kViewSize, kViewSize);
    glutCreateWindow(title);
    glViewport(0, 0, kViewSize, kViewSize);
    glClearColor(1, 1, 1, 0);
}

inline void BeginLitViewFrame(const FieldVolume& field, int frame) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    const float size = (float)field.Size();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-1, 1, -1, 1, 0.001, 4);
    glTranslatef(0, 0, -2);
    glScalef(1.5f / size, 1.5f / size, 1.5f / size);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glRotatef((float)frame, 0.3f, 1, 0.2f);
    gluLookAt(2, 0, 0, 0, 0, 0, 0, -1, 0);
    const float light[4] = {0.4f, 1, 0.5f, 0};
    glLightfv(GL_LIGHT0, GL_POSITION, light);
    glEnable(GL_LIGHT0);
    glEnable(GL_LIGHTING);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_NORMALIZE);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
    glTranslatef(-(field.XDim() - 1) / 2.0f, -(field.YDim() - 1) / 2.0f, -(field.ZDim() - 1) / 2.0f);
}
