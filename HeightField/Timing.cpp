#include "Timing.h"

#include <cstdio>
#include <cstdlib>

char* timingStart = nullptr;
char* timingBuffer = nullptr;
struct timeval startTime, lastTime, thisTime, thatTime;

bool AllocateTimingBuffer() {
    // The buffer lives for the whole run; a second construction reuses it.
    if (timingStart == nullptr) timingStart = static_cast<char*>(std::malloc(kTimingBufferSize));
    timingBuffer = timingStart;
    if (timingStart == nullptr) return false;  // every user of the buffer then does nothing
    timingStart[0] = '\0';
    timingStart[kTimingBufferSize - 1] = '\0';
    return true;
}

void appendTiming(const char* format, ...) {
    if (timingStart == nullptr) return;
    // Keep the last byte as a NUL that is never written.
    std::size_t room = kTimingBufferSize - 1 - static_cast<std::size_t>(timingBuffer - timingStart);
    if (room == 0) return;
    va_list args;
    va_start(args, format);
    int written = std::vsnprintf(timingBuffer, room, format, args);
    va_end(args);
    if (written < 0) return;
    std::size_t advance = static_cast<std::size_t>(written) < room ? written : room - 1;
    timingBuffer += advance;
}

void flushTimingBuffer() {
    if (timingStart == nullptr) return;
    std::printf("%s", timingStart);
    timingBuffer = timingStart;
    *timingBuffer = '\0';
}

void printTimingBuffer() {
    if (timingStart == nullptr) return;
    std::printf("%s", timingStart);
    std::fflush(stdout);
}

double ElapsedSeconds(const struct timeval& from, const struct timeval& to) {
    return (double)(to.tv_sec - from.tv_sec) + 1e-6 * (double)(to.tv_usec - from.tv_usec);
}
