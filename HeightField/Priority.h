// The priority measures of leaf pruning: their labels and codes for the measure chooser, and the
// entry and ordering of the pruning queue.
#pragma once

// Measure codes, the values of HeightField::collapsePriority. Any other code computes the
// Riemann sum, like kPriorityRiemannSum.
enum : long {
    kPriorityHeight = 1,        // height of the leaf arc
    kPriorityVolume = 2,        // samples enclosed by the leaf
    kPriorityRiemannSum = 3,    // normalised sum of the enclosed samples' heights above the base
    kPriorityHeightVolume = 4,  // normalised product of enclosed samples and arc height
};

inline constexpr int kNumPriorityMeasures = 4;

// Labels and codes in radio-button order; priorityValues[i] is the code of the measure that
// priorityNames[i] names (so "Height * Vol" selects the count-times-height code).
extern const char* const priorityNames[kNumPriorityMeasures];
extern const long priorityValues[kNumPriorityMeasures];

// One entry of the pruning queue: a leaf arc and its priority when it was queued.
struct PriorityIndex {
    long arc;
    double priority;
    PriorityIndex(long a, double p) : arc(a), priority(p) {}
};

// A priority or bound as the reports print it: a whole number as an integer ("%ld", as the
// integer priorities of integer volumes always printed), any other as "%.9g". Returns out.
const char* FormatPriority(double priority, char* out, unsigned long size);

// Ordering for a standard max-heap that makes the queue a min-queue: the entry with the smallest
// priority is on top, of equal priorities the lowest arc. The heap's own order of equal entries
// follows the order the leaves were queued in, which a tree stepped back to full size does not
// share with the tree as constructed: pruning the same tree twice would cut different leaves.
struct PriorityCompare {
    bool operator()(const PriorityIndex& a, const PriorityIndex& b) const {
        return a.priority > b.priority || (a.priority == b.priority && a.arc > b.arc);
    }
};
