// One OpenGL error check: reads one error and, if there is one, prints where it was seen.
#pragma once

// Name of an OpenGL error code as the error lines print it; "Unknown Error" for codes not in the table.
const char* GLErrorName(unsigned int code);

// Reads one error with glGetError; prints "%s(%d): GL Error %d [%s] " followed by the place
// (a printf format with its arguments) and a newline when there is one. Never interrupts drawing.
void ReportGLError(const char* file, int line, const char* placeFormat, ...)
    __attribute__((format(printf, 3, 4)));

// The check passes the reporting source file and line.
#define CheckGLError(...) ReportGLError(__FILE__, __LINE__, __VA_ARGS__)
