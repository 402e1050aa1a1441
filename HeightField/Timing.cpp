/*
 * Subtracts two clock readings field by field, giving signed seconds.
 */
#include "Timing.h"

double ElapsedSeconds(const struct timeval& from, const struct timeval& to) {
    // The microsecond part may be negative: 1.9 to 2.1 gives 1 - 0.8 = 0.2.
    return (double)(to.tv_sec - from.tv_sec) + 1e-6 * (double)(to.tv_usec - from.tv_usec);
}
