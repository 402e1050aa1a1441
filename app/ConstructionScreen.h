// Construction off the event loop: the volume's contour tree is built on a thread of its own
// while the window, already up, shows what construction is doing (the phase and, within the sort
// and the sweeps, a bar of the share done), redrawn a few times a second. The same progress goes
// to standard output, one flushed line per phase and per tenth of a phase's share. Closing the
// window or Ctrl-C while it waits ends the program at once (status 0 and 130), after flushing
// what was printed: construction writes no file, so nothing is left half written.
#pragma once

#include <functional>

class HeightField;

// Runs build on a thread of its own and waits for it while GLUT delivers the current window's
// events; a redisplay during the wait draws the progress screen (DrawConstructionScreen). Returns
// what build returned; what build threw passes on. reshaped: set by the window at its first
// reshape; the wait lasts, beyond build, until it is set (at most a few seconds), so that the
// caller's layout passes come after GLUT's first reshape whatever the build's length.
HeightField* BuildShowingProgress(const std::function<HeightField*()>& build, const bool* reshaped);

// BuildShowingProgress is waiting: the window has no panes yet and draws the progress screen.
bool ConstructionScreenShown();

// The progress screen over the whole window of width x height pixels; sets its own viewport and
// projection and restores the attributes it changes.
void DrawConstructionScreen(int width, int height);
