// How far a construction has come: the phase, and within the sort and the sweeps the share of the
// work done. The constructing threads write it; any other thread (a progress screen, a terminal
// line) reads it. Relaxed atomics: a reader sees a phase and a count that held a moment ago,
// and the constructing threads pay one relaxed add per 65536 samples.
//
// A front end that wants progress points `constructionProgress` at its own record before it
// constructs a HeightField and clears it afterwards; with the pointer null (the default) nothing
// is recorded.
#pragma once

#include <atomic>

struct ConstructionProgress {
    // In the order construction passes through them.
    enum Phase : int {
        kIdle = 0,
        kLoading,      // reading the volume file
        kSorting,      // ranking the samples by height; `done` counts passes of `total`
        kSweeps,       // join and split sweeps; `done` counts samples swept, of 2 * samples
        kAugmenting,   // adding the other tree's nodes to each tree
        kMerging,      // merging the two trees into the contour tree
        kSimplifying,  // collapse, pruning records, first colours
        kDone,
    };
    static constexpr long kStep = 65536;  // samples between two adds of a sweep

    std::atomic<int> phase{kIdle};
    std::atomic<long> done{0};
    std::atomic<long> total{0};  // 0: the phase has no measured share

    void Enter(Phase p, long work = 0) {
        done.store(0, std::memory_order_relaxed);
        total.store(work, std::memory_order_relaxed);
        phase.store(p, std::memory_order_relaxed);
    }
    void Add(long n) { done.fetch_add(n, std::memory_order_relaxed); }
    // Share of the current phase done, 0..1; -1 when the phase has no measured share.
    double Fraction() const {
        const long t = total.load(std::memory_order_relaxed);
        if (t <= 0) return -1;
        const long d = done.load(std::memory_order_relaxed);
        return d >= t ? 1.0 : (double)d / (double)t;
    }
    // "loading", "sorting", "sweeping", ...; "" for kIdle.
    static const char* PhaseName(int phase) {
        static const char* const kNames[] = {"",           "loading", "sorting",     "sweeping",
                                             "augmenting", "merging", "simplifying", "done"};
        return phase >= kIdle && phase <= kDone ? kNames[phase] : "";
    }
};

// The front ends' progress texts, "Progress: sweeping 40%" and the like; each adds its own
// line end (the window's console lines a newline, the batch tool's terminal line a return).
constexpr char kMsgProgressPhase[] = "Progress: %s";
constexpr char kMsgProgressShare[] = "Progress: %s %d%%";

// The record the next construction reports to; null: none. Set and cleared by front ends,
// read by the constructing threads.
inline std::atomic<ConstructionProgress*> constructionProgress{nullptr};

// The record to report to now, or null.
inline ConstructionProgress* CurrentConstructionProgress() {
    return constructionProgress.load(std::memory_order_relaxed);
}
inline void EnterConstructionPhase(ConstructionProgress::Phase p, long work = 0) {
    if (ConstructionProgress* progress = CurrentConstructionProgress()) progress->Enter(p, work);
}
inline void AddConstructionWork(long n) {
    if (ConstructionProgress* progress = CurrentConstructionProgress()) progress->Add(n);
}
