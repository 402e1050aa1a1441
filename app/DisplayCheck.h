// Whether an X display can be opened, asked before GLUT (which ends the process without one).
#pragma once

// A null or empty name counts as no display.
bool XDisplayOpens(const char* name);
