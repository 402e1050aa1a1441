/*
 * Prints a pending OpenGL error as a single line built from the caller's file and line, a name
 * looked up in a table and a place text in printf form.
 */
#include "GLUTCheckGLError.h"

#include <GL/gl.h>

#include <cstdarg>
#include <cstdio>

namespace {
const char* const kMsgGLErrorPrefix = "%s(%d): GL Error %d [%s] ";

struct GLErrorEntry {
    unsigned int code;
    const char* name;
};
const GLErrorEntry kGLErrorNames[] = {
    {GL_NO_ERROR, "No Error"},
    {GL_INVALID_ENUM, "Invalid enum"},
    {GL_INVALID_VALUE, "Invalid Value"},
    {GL_INVALID_OPERATION, "Invalid Operation"},
    {GL_STACK_OVERFLOW, "Stack Overflow"},
    {GL_STACK_UNDERFLOW, "Stack Underflow"},
    {GL_OUT_OF_MEMORY, "Out of Memory"},
};
const char* const kUnknownGLError = "Unknown Error";
}  // namespace

const char* GLErrorName(unsigned int code) {
    for (const GLErrorEntry& entry : kGLErrorNames)
        if (entry.code == code) return entry.name;
    return kUnknownGLError;
}

void ReportGLError(const char* file, int line, const char* placeFormat, ...) {
    // Reading the error also clears it, so one bad call is not reported again by the next check.
    GLenum code = glGetError();
    if (code == GL_NO_ERROR) return;
    std::printf(kMsgGLErrorPrefix, file, line, static_cast<int>(code), GLErrorName(code));
    va_list args;
    va_start(args, placeFormat);
    // Goes through vprintf because the place's arguments arrive as a va_list.
    std::vprintf(placeFormat, args);
    va_end(args);
    std::printf("\n");
}
