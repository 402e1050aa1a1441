// The height order of the samples and the sorts that produce it without comparisons: the
// counting sorts of small integers and the radix sort of any float, each on threads with the
// order one thread gives (definitions in HeightField_Loading.cpp).
#pragma once

#include <cstdint>
#include <vector>

#include "ConstructionProgress.h"
#include "Parts.h"

// Height order: by value, equal values (and NaN) by address. Never returns 0 for two different
// samples; higher and lower mean this order everywhere.
int compareHeight(const float* a, const float* b);
int compareHeightVoid(const void* a, const void* b);

// Turns counts per slice and key, at(t, k) for slice t of `parts` and key k of nKeys, into each
// slice's first place for each key: keys ascending, and within a key the slices in their order.
// That is where a stable sort of the whole puts them, so slices scattered at once from these
// places give the order of one.
template <class At>
void PlacesInSliceOrder(long nKeys, int parts, At at) {
    uint32_t placed = 0;
    for (long k = 0; k < nKeys; k++)
        for (int t = 0; t < parts; t++) {
            uint32_t& slot = at(t, k);
            const uint32_t count = slot;
            slot = placed;
            placed += count;
        }
}

// Stable counting sort of the offsets 0..n by key(i), an integer in [0, nKeys): writes them to
// sorted[0..n) by ascending key, equal keys by ascending offset, which is compareHeight's order
// wherever the key grows with the sample's value. visit(part, i, key(i)) runs once per offset in
// the counting pass, so that a caller's own pass over the samples rides along; `part` (0 ..
// threads-1) names the slice of offsets, each slice on a thread of its own (as many slices as
// `threads`, at most n), so that a caller's running sums can be kept per slice. Linear time; key
// is evaluated twice per offset.
//
// With threads, each slice counts its keys apart, and slice t's offsets of key k are placed after
// every smaller key and after slices 0..t-1's offsets of key k: the same order, bit for bit, as
// one thread gives.
template <class Key, class Visit>
void CountingSortOffsets(long n, long nKeys, Key key, Visit visit, uint32_t* sorted, int threads = 1) {
    const int parts = PartsFor(n, threads, 1);
    EnterConstructionPhase(ConstructionProgress::kSorting, 2);  // two passes
    // Slice t's count, then its next place, of key k at [t * nKeys + k]: each slice writes its
    // own block, never a cache line of another's.
    std::vector<uint32_t> next((size_t)parts * (size_t)nKeys, 0);
    RunInParts(n, parts, [&](int t, long begin, long end) {
        uint32_t* count = next.data() + (size_t)t * (size_t)nKeys;
        for (long i = begin; i < end; i++) {
            const long k = key(i);
            count[k]++;
            visit(t, i, k);
        }
    });
    AddConstructionWork(1);
    PlacesInSliceOrder(nKeys, parts, [&](int t, long k) -> uint32_t& {
        return next[(size_t)t * (size_t)nKeys + (size_t)k];
    });
    RunInParts(n, parts, [&](int t, long begin, long end) {
        uint32_t* place = next.data() + (size_t)t * (size_t)nKeys;
        for (long i = begin; i < end; i++) sorted[place[key(i)]++] = (uint32_t)i;
    });
    AddConstructionWork(1);
}

// Sorts n unsigned little-endian samples of sampleSize (1 or 2) bytes into compareHeight order
// without comparisons: writes them as floats to samples[0..n) and their offsets, in ascending
// order, to sorted[0..n). Returns the sum of the samples (double, exact below 2^53). Linear time.
double CountingSortSamples(const unsigned char* raw, int sampleSize, long n, float* samples, uint32_t* sorted,
                           int threads = 1);

// Sorts the offsets of n samples (any float values but NaN) into compareHeight order: writes
// every i in 0..n to sorted[0..n), ordered. For volumes whose samples are not 1- or
// 2-byte integers, where the counting sort does not apply. Exact, no comparisons: a stable radix
// sort on order-preserving 32-bit keys of the floats (-0 and +0 equal), at most three linear
// passes plus 16 bytes per sample of scratch (HeightField_Loading.cpp). With threads, each
// pass runs in that many slices at once, with the same result.
void SortSamplesByHeight(const float* samples, long n, uint32_t* sorted, int threads = 1);
