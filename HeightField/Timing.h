// Timing of construction phases. The reports themselves go to the log sink's timing buffer
// (Log.h).
#pragma once

#include <sys/time.h>

// Seconds between two time-of-day readings: whole seconds plus 1e-6 times the microseconds.
double ElapsedSeconds(const struct timeval& from, const struct timeval& to);
