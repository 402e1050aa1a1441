// Work split into consecutive slices of an index range, one thread a slice: for the passes of the
// construction whose result does not depend on how they are cut (the two sorts' counting and
// scattering, the words of the neighbours met), so that more cores give the same bytes sooner.
#pragma once

#include <functional>

// The cores this process may run on (its affinity, which taskset narrows), not those of the machine.
int CoresAvailable();

// The number of slices for a pass over n items on at most `threads` threads: one below
// minPerPart items a slice, never more slices than items.
int PartsFor(long n, int threads, long minPerPart);

// Runs part(t, begin, end) for t = 0 .. parts-1 on consecutive slices of [0, n) of nearly equal
// size, each on a thread of its own (slice 0 on the caller's), and returns when all are done.
// Where no thread can be had, the slices left run on the caller's thread in turn: the same
// calls, later. part must not throw.
void RunInParts(long n, int parts, const std::function<void(int part, long begin, long end)>& part);
