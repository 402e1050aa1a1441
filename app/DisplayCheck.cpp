// Kept apart from the GLUT units: Xlib's Display type and the toolkit's Display callback clash.
#include "DisplayCheck.h"

#include <X11/Xlib.h>

bool XDisplayOpens(const char* name) {
    if (name == nullptr || *name == '\0') return false;
    Display* display = XOpenDisplay(name);
    if (display == nullptr) return false;
    XCloseDisplay(display);
    return true;
}
