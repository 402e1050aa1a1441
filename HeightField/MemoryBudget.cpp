// Estimates of the construction's memory from the sizes of what it allocates.
#include "MemoryBudget.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "ContourTreeRecords.h"
#include "HeightField.h"

namespace {

// Bytes per sample of a grid member of HeightField, from its own element type.
template <typename Grid>
constexpr long PerSample() {
    return (long)sizeof(typename Grid::Element);
}

// Bytes per entry of a plain array member of HeightField (or of the part of it that holds the
// member), from its own pointer type.
template <typename T, typename Owner>
constexpr long PerEntry(T* Owner::*) {
    return (long)sizeof(T);
}

}  // namespace

long PerSampleBytesAtPeak() {
    // height, visitFlags, the four sweep grids, and either the height order (end of the split
    // sweep) or supernodeIndex (the merge, after the height order has gone).
    const long heightOrder = (long)sizeof(*std::declval<HeightField&>().heightSort);
    return PerSample<decltype(HeightField::height)>() + PerSample<decltype(HeightField::visitFlags)>() +
           PerSample<decltype(HeightField::joinComponent)>() +
           PerSample<decltype(HeightField::splitComponent)>() + PerSample<decltype(HeightField::joinArcs)>() +
           PerSample<decltype(HeightField::splitArcs)>() +
           std::max(heightOrder, PerSample<decltype(HeightField::supernodeIndex)>());
}

long TreeBytesForNodes(long nodes) {
    // Per node: its record, a leaf queue, valid-node and collapse entries, a component record
    // made by the augmentation (no union-find word: it asks no finds); per arc (nodes - 1, with
    // room for twice as many): two arc records, the five arc sets, the valid arcs' ranges and the
    // two per-size simplification records.
    const long perNode = (long)(sizeof(Supernode) + sizeof(Component)) + PerEntry(&HeightField::leafQueue) +
                         PerEntry(&HeightField::validNodes) + PerEntry(&HeightField::collapseQueue) +
                         PerEntry(&HeightField::nodeCollapsed);
    const long perArc = (long)(2 * sizeof(Superarc)) + 2 * PerEntry(&HeightField::validArcs) +
                        2 * PerEntry(&HeightField::validRanges) + PerEntry(&HeightField::activeArcs) +
                        PerEntry(&HeightField::selectedArcs) + PerEntry(&HeightField::restorableArcs) +
                        PerEntry(&HeightField::collapseRecord) + PerEntry(&HeightField::collapseBound);
    // The augmentation's records lie in huge pages past their first 2 MB: the last may be
    // taken whole.
    const long hugePageRounding = 2L << 20;
    return nodes * (perNode + perArc) + hugePageRounding;
}

long ConstructionPeakBytes(long samples) { return samples * PerSampleBytesAtPeak(); }

long AddressSpaceLeftBytes() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    long pages = -1;
    if (statm != nullptr) {
        if (std::fscanf(statm, "%ld", &pages) != 1) pages = -1;
        std::fclose(statm);
    }
    if (pages < 0) return -1;
    const long used = pages * sysconf(_SC_PAGESIZE);
    return std::max(0L, (long)limit.rlim_cur - used);
}

void PrepareForAddressLimit() {
    static bool done = false;
    if (done) return;
    done = true;
    struct rlimit limit;
    // Each thread that allocates may get an arena of its own, reserving 64 MB of address space;
    // how many are made depends on the threads' timing, so that under a limit the same run
    // would succeed or fail by chance. One arena makes the address space a run needs the same
    // every time.
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) mallopt(M_ARENA_MAX, 1);
}

long AvailableMemoryBytes() {
    const long addressSpace = AddressSpaceLeftBytes();
    const long machine = MachineMemoryBytes();
    if (addressSpace < 0) return machine;
    return machine < 0 ? addressSpace : std::min(machine, addressSpace);
}

long MachineMemoryBytes() {
    FILE* info = std::fopen("/proc/meminfo", "r");
    if (info == nullptr) return -1;
    long available = -1, swapFree = 0, kib = 0;
    char key[64];
    while (std::fscanf(info, "%63s %ld kB\n", key, &kib) == 2) {
        if (std::strcmp(key, "MemAvailable:") == 0) available = kib;
        if (std::strcmp(key, "SwapFree:") == 0) swapFree = kib;
    }
    std::fclose(info);
    return available < 0 ? -1 : (available + swapFree) * 1024L;
}

long (*constructionMemoryProbe)() = AvailableMemoryBytes;
