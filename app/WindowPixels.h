// Drawing in whole-window pixels over what the panes drew (the progress screen, the readouts,
// the layout prompt): while a WindowPixels lives, the viewport is the whole window, the
// projection maps window pixels (origin bottom left), lighting and depth testing are off; its end
// restores the attributes and both matrices.
#pragma once

#include <GL/gl.h>

class WindowPixels {
  public:
    WindowPixels(int width, int height) {
        glPushAttrib(GL_ALL_ATTRIB_BITS);
        glViewport(0, 0, width, height);
        glDisable(GL_LIGHTING);
        glDisable(GL_DEPTH_TEST);
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glLoadIdentity();
        glOrtho(0, width, 0, height, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glLoadIdentity();
    }
    ~WindowPixels() {
        glPopMatrix();
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glPopAttrib();
    }
    WindowPixels(const WindowPixels&) = delete;
    WindowPixels& operator=(const WindowPixels&) = delete;
};
