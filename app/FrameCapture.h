// Frame capture: the current GLUT window as a raw (P6) PPM image, ./ppm/frame000.ppm and onward.
// No control of the window calls it; `kill -USR1 PID` asks for one frame, written at the next
// redraw (InstallFrameCaptureSignal, CaptureFrameIfRequested).
#pragma once

extern char fileNameRoot[];  // "./ppm/frame": directory and name prefix of every frame
extern int frameNo;          // next frame number to try; 0 at program start

// Reads the current window's pixels and writes them as the next free frame.
void WriteToFile();

// Writes w x h pixels (RGB bytes, tightly packed rows, bottom row first, as glReadPixels gives
// them) as a P6 image with rows from top to bottom, under "<fileNameRoot>NNN.ppm". The number is
// frameNo or, when ./ppm already holds frames (of an earlier run, say), one past the highest of
// them, so that no existing file is ever overwritten; frameNo moves past it whatever the outcome.
// The image goes to a temporary file first and is linked into place only when complete: a failed
// write leaves no truncated image. On failure prints "Unable to write file %s\n" and returns false.
bool WriteFrame(const unsigned char* rgbBottomUp, int w, int h);

// Highest NNN of the files <fileNameRoot>NNN.ppm present (three digits or more), -1 when none.
int HighestFrameNumber();

// From now on SIGUSR1 asks for one frame: the handler only sets a flag; a GLUT timer that looks
// at it every 100 ms asks the window for a redisplay, so that the frame comes even when nothing
// else redraws. windowID: the GLUT window to redraw. Call once, after the window is built.
void InstallFrameCaptureSignal(int windowID);

// Asks for one frame at the next redraw, as SIGUSR1 does (the "Capture Frame" button).
void RequestFrameCapture();

// Writes one frame when SIGUSR1 asked for one since the last call. The window's display calls it
// after drawing its panes and before swapping the buffers, with the window current, so that the
// frame is exactly the picture about to be shown.
void CaptureFrameIfRequested();
