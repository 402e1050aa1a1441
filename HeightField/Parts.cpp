/*
 * PartsFor turns a thread limit into a slice count; RunInParts computes the slice bounds, starts
 * the helpers and joins them before returning.
 */
#include "Parts.h"

#include <sched.h>

#include <system_error>
#include <thread>
#include <vector>

int CoresAvailable() {
    cpu_set_t set;
    // This fallback may be 0, which PartsFor turns into one part.
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return (int)std::thread::hardware_concurrency();
    return CPU_COUNT(&set);
}

int PartsFor(long n, int threads, long minPerPart) {
    if (n <= 0 || threads <= 1) return 1;
    // Rounds down: 10 items at 4 a part give 2.
    long parts = minPerPart > 0 ? n / minPerPart : n;
    if (parts > threads) parts = threads;
    if (parts > n) parts = n;
    return parts < 1 ? 1 : (int)parts;
}

void RunInParts(long n, int parts, const std::function<void(int, long, long)>& part) {
    if (parts <= 1 || n <= 1) {
        part(0, 0, n < 0 ? 0 : n);
        return;
    }
    // The product is 128-bit because n * t can overflow a long. For n = 10, parts = 3 the bounds
    // are 0, 3, 6, 10.
    auto begin = [n, parts](int t) { return (long)((__int128)n * t / parts); };
    std::vector<std::thread> helpers;
    helpers.reserve((size_t)parts - 1);
    int started = 1;
    try {
        for (; started < parts; started++)
            helpers.emplace_back(part, started, begin(started), begin(started + 1));
    } catch (const std::system_error&) {
        // No more threads: the slices not started run below, on this thread.
    }
    part(0, 0, begin(1));
    // A failed start skips the increment, so started is the first slice without a thread.
    for (int t = started; t < parts; t++) part(t, begin(t), begin(t + 1));
    for (std::thread& helper : helpers) helper.join();
}
