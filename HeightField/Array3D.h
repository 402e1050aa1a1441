// Array3D: the dense, zero-initialised grid that holds everything stored per sample.
//
// Element (x, y, z) lives at offset x * sliceSize + y * rowSize + z (x slowest, z fastest).
// Access never throws: misuse writes one line to the standard output log and hands back a usable
// address, so that a wrong index shows up as a diagnostic rather than as a fault.
#pragma once

#include <cstdlib>
#include <string>

#include "ConstructionError.h"
#include "Log.h"

namespace Array3DMessages {
inline constexpr const char* kIllegalSize = "Array size %ld x %ld x %ld is illegal\n";
inline constexpr const char* kRollover =
    "Array size %ld x %ld x %ld caused computation of size to rollover.\n";
inline constexpr const char* kTooLarge =
    "Requested array size %ld x %ld x %ld has %ld elements: more than the %ld elements allowed.\n";
inline constexpr const char* kUninitialised = "Attempt to access element of uninitialized array.\n";
inline constexpr const char* kOutOfBounds =
    "Array reference (%ld,%ld,%ld) out of valid bounds: (0-%ld, 0-%ld, 0-%ld)\n";
inline constexpr const char* kPointerOutside =
    "Attempt to compute index of pointer (%lX) outside valid bounds (%lX-%lX)\n";
// Printed by every allocation of per-sample storage that fails, grids and plain arrays alike.
inline constexpr const char* kNoMemory = "Not enough memory for %ld samples.\n";
}  // namespace Array3DMessages

// One grid never holds more elements than this (400 MB of floats, 800 MB of 8-byte words): the
// window's limit, and every front end's that does not limit volumes by memory.
inline constexpr long kMaxArrayElements = 100000000;
// The most samples the construction's 32-bit indices can name: offsets below the sentinels and
// the marks in bit 31, and the records of the three sweep regions, 3 (n + 1) + 1 of them, below a
// union-find word's flag (2^31).
inline constexpr long kMaxIndexableSamples = 715000000;
// The limit in force for every grid and loader: kMaxArrayElements, or kMaxIndexableSamples where
// a front end limits volumes by memory instead (the construction's estimate against what the
// machine has then refuses, before anything of the volume's size is allocated).
inline long gridSampleLimit = kMaxArrayElements;
inline long MaxGridSamples() { return gridSampleLimit; }
// The batch tool and the Python module call this with true; the window never does.
inline void LimitGridSamplesByMemory(bool byMemory) {
    gridSampleLimit = byMemory ? kMaxIndexableSamples : kMaxArrayElements;
}

template <typename T>
class Array3D {
  public:
    using Element = T;
    T* block = nullptr;  // owned storage; null while the grid is empty
    long xDim = 0;       // extent along x (slowest-varying)
    long yDim = 0;
    long zDim = 0;       // extent along z (fastest-varying)
    long nElements = 0;  // xDim * yDim * zDim
    long rowSize = 0;    // == zDim
    long sliceSize = 0;  // == yDim * zDim
    T dummy{};           // handed out when there is no storage

    Array3D() {}
    Array3D(const Array3D&) = delete;
    Array3D& operator=(const Array3D&) = delete;
    ~Array3D() { std::free(block); }

    // (Re)shapes the grid. Returns true when the new shape was taken; on refusal (a bad shape,
    // or no memory for it) the refusal's line has been written to `log` and the grid keeps its
    // old shape and storage. Adopted storage must come from malloc/calloc: the grid frees it.
    bool Construct(long x, long y, long z, T* storage = nullptr, LogSink& log = StandardOutput()) {
        std::string refusal;
        if (Reshape(x, y, z, storage, refusal)) return true;
        log.Print(refusal);
        return false;
    }
    // The same, for construction: a refusal throws a ConstructionError with its line.
    void ConstructOrThrow(long x, long y, long z, T* storage = nullptr) {
        std::string refusal;
        if (!Reshape(x, y, z, storage, refusal)) FailConstruction("%s", refusal.c_str());
    }
    // The refusal Construct would give a shape, without allocating: "" when the shape is legal.
    static std::string ShapeRefusal(long x, long y, long z) {
        using namespace Array3DMessages;
        if (x < 0 || y < 0 || z < 0) return FormatText(kIllegalSize, x, y, z);
        long xy = 0, xyz = 0;
        // Signed overflow is undefined in C++, so the rollover test is done on checked products.
        // The product tests of the classic rollover check are kept as well, so that a shape
        // with a zero extent next to a non-zero one (x * y < x) is refused the same way.
        if (__builtin_mul_overflow(x, y, &xy) || __builtin_mul_overflow(xy, z, &xyz) || xyz < xy || xy < x)
            return FormatText(kRollover, x, y, z);
        if (xyz > MaxGridSamples()) return FormatText(kTooLarge, x, y, z, xyz, MaxGridSamples());
        return std::string();
    }

    T* operator()(long x, long y, long z) {
        using namespace Array3DMessages;
        if (block == nullptr) {
            StandardOutput().Print(kUninitialised);
            return &dummy;
        }
        if (x >= 0 && x < xDim && y >= 0 && y < yDim && z >= 0 && z < zDim)
            return block + x * sliceSize + y * rowSize + z;
        StandardOutput().Printf(kOutOfBounds, x, y, z, xDim - 1, yDim - 1, zDim - 1);
        return block;
    }

    // Inverse of operator(): leaves x, y, z untouched when p is not an element of the grid.
    void ComputeIndex(const T* p, long& x, long& y, long& z) const {
        // Byte arithmetic on the addresses: p need not point into the block at all.
        long n = (long)(((unsigned long)p - (unsigned long)block)) / (long)sizeof(T);
        if ((unsigned long)p < (unsigned long)block) n = -1;
        if (block == nullptr || n < 0 || n >= nElements) {
            StandardOutput().Printf(Array3DMessages::kPointerOutside, (unsigned long)p, (unsigned long)block,
                                    (unsigned long)(block + nElements - 1));
            return;
        }
        z = n % zDim;
        n = (n - z) / zDim;
        y = n % yDim;
        x = (n - y) / yDim;
    }

    long XDim() const { return xDim; }
    long YDim() const { return yDim; }
    long ZDim() const { return zDim; }
    long RowSize() const { return rowSize; }
    long SliceSize() const { return sliceSize; }
    long NElements() const { return nElements; }

  private:
    bool Reshape(long x, long y, long z, T* storage, std::string& refusal) {
        refusal = ShapeRefusal(x, y, z);
        if (!refusal.empty()) return false;
        const long xyz = x * y * z;
        T* fresh = storage;
        if (fresh == nullptr && xyz > 0) {
            fresh = static_cast<T*>(std::calloc(static_cast<size_t>(xyz), sizeof(T)));
            if (fresh == nullptr) {
                refusal = FormatText(Array3DMessages::kNoMemory, xyz);
                return false;
            }
        }
        xDim = x;
        yDim = y;
        zDim = z;
        rowSize = z;
        sliceSize = z * y;
        nElements = sliceSize * x;
        std::free(block);
        block = fresh;
        return true;
    }
};
