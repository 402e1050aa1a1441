#include "GLUTStaticText.h"

#include <GL/gl.h>

#include <cstdio>
#include <cstring>

namespace {
constexpr char kTypeName[] = "GLUTStaticText";
constexpr int kBaselineLift = 5;  // pixels between the pane's bottom and the text's raster position
}  // namespace

char* CopyText(const char* text) {
    if (text == nullptr) text = "";
    size_t n = std::strlen(text) + 1;
    char* copy = new char[n];
    std::memcpy(copy, text, n);
    return copy;
}

GLUTStaticText::GLUTStaticText(GLUTPane* parent, const char* text)
    : GLUTPane(text, parent, StringLength(text), StringHeight(text), false, false), text(CopyText(text)) {
    name = this->text;  // the owned copy: the caller's text need not outlive the pane
}

GLUTStaticText::~GLUTStaticText() { delete[] text; }

void GLUTStaticText::Display() {
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    glColor3f(0, 0, 0);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, WindowWidth(), 0, WindowHeight(), -1, 1);
    glViewport(0, 0, WindowWidth(), WindowHeight());
    glRasterPos2i(left, bottom + kBaselineLift);
    PrintString(text);
}

void GLUTStaticText::PrintType() { std::printf("%s", kTypeName); }
