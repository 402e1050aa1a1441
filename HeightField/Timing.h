// The timing buffer: one 2048576-byte text buffer into which timed phases append their reports,
// printed in a few flushes and once more at program exit.
#pragma once

#include <sys/time.h>

#include <cstdarg>
#include <cstddef>

inline constexpr std::size_t kTimingBufferSize = 2048576;

extern char* timingStart;   // start of the buffer (null until construction begins)
extern char* timingBuffer;  // current write position
extern struct timeval startTime, lastTime, thisTime, thatTime;

bool AllocateTimingBuffer();  // false when there is no memory for it
// Appends formatted text, bounded by the room left; the terminating NUL stays inside the buffer.
void appendTiming(const char* format, ...) __attribute__((format(printf, 1, 2)));
void flushTimingBuffer();
void printTimingBuffer();

// Seconds between two time-of-day readings: whole seconds plus 1e-6 times the microseconds.
double ElapsedSeconds(const struct timeval& from, const struct timeval& to);
