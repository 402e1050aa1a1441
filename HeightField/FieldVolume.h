// FieldVolume: the samples of a HeightField and what is known of them: the grid's shape, the
// height grid, its extremes and height order, how exactly the samples are ranked, and what the
// loader read. HeightField derives from it; code that needs only the volume can take one.
#pragma once

#include <cstdint>
#include <vector>

#include "Array3D.h"
#include "ContourTreeRecords.h"

struct FieldVolume {
    long xDim = 0, yDim = 0, zDim = 0;  // samples along x (slowest), y, z (fastest)
    long nVertices = 0;                 // xDim * yDim * zDim
    Array3D<float> height;              // the samples
    float maxHeight = 0.0f, minHeight = 0.0f;
    uint32_t* heightSort = nullptr;  // all sample offsets in compareHeight order (construction only)
    float minusInfinity = 0.0f, plusInfinity = 0.0f;  // the virtual samples; only their addresses are used

    int sampleSize = 0;      // bytes per binary sample, 0 for text volumes
    double sampleSum = 0.0;  // sum of all samples, accumulated in double precision
    // Every sample a whole number (set by the construction; always so for 8- and 16-bit samples).
    bool integralSamples = true;

    // ---- what the loader read, for reports ----
    const char* formatName = "";      // "RAW", "VOL", "MHA", ..., "NIfTI-1", "NIfTI-2", "NRRD", "MetaImage"
    const char* sampleTypeName = "";  // "uint8", "int16", "float32", ...; "text" for text volumes
    // Physical size of one grid step along x, y and z (the file's voxel size, in the file's units;
    // 1 where the format has none). Everything in the core stays in grid units: sample (x, y, z)
    // sits at (x, y, z). A view or a writer that wants physical positions multiplies coordinate i
    // by spacing[i]. The file's axes map onto x, y, z as the loaders document (fastest axis = z).
    float spacing[3] = {1.0f, 1.0f, 1.0f};

    // ---- exact ranking of values a float cannot tell apart ----
    // Samples that are not all floats (float64 values, 32-bit integers beyond 2^24, scaled
    // samples) are ranked exactly: the sort runs on order-preserving 64-bit keys of their
    // values, and the construction (sweeps, merge, epsilon collapse) runs on a grid of the
    // samples' dense ranks (RankKey: a float whose order and equality are those of the exact
    // values), so that the tree is the tree of the exact order. Once the tree is built the grid
    // gets the samples rounded to float for contour tracing, and the nodes keep their exact
    // values (HeightField::NodeValue) for priorities, listings and the collapse. 32 bytes per
    // sample while the keys are sorted; 8 bytes per distinct value and per node after.
    std::vector<double> exactValues;  // per dense rank, ascending; empty when every sample is a float
    bool gridHoldsRanks = false;      // height holds RankKey(rank) instead of the samples
    static float RankKey(uint32_t rank) {
        const uint32_t bits = 0x00800000u + rank;  // positive normal floats, ascending with rank
        float f;
        __builtin_memcpy(&f, &bits, 4);
        return f;
    }
    static uint32_t KeyRank(float key) {
        uint32_t bits;
        __builtin_memcpy(&bits, &key, 4);
        return bits - 0x00800000u;
    }
    // A sample's exact value (offset into the grid), while construction runs.
    double SampleValue(long offset) const {
        return gridHoldsRanks ? exactValues[KeyRank(height.block[offset])] : (double)height.block[offset];
    }
    bool ExactlyRanked() const { return !exactValues.empty(); }

    long Size() const;  // the longest extent
    float MinHeight() const { return minHeight; }
    float MaxHeight() const { return maxHeight; }
    long XDim() const { return xDim; }
    long YDim() const { return yDim; }
    long ZDim() const { return zDim; }
    // (value - min) / (max - min), the height of the tree drawing and its picking; 0 on a flat
    // volume (HeightField_TreeGeometry.cpp).
    float HeightFraction(float value) const;

    // Grid offset of a sample address (height grid); the sweeps index every per-sample grid by it.
    long SampleOffset(const float* sample) const { return (long)(sample - height.block); }
    // A seed sample as an arc record keeps it: its offset in the height grid, -1 for null (or for
    // an address outside the grid, which no seed may be); and back to the address.
    int32_t SeedOffset(const float* sample) const {
        return sample >= height.block && sample < height.block + nVertices ? (int32_t)(sample - height.block)
                                                                           : -1;
    }
    float* SeedSample(int32_t offset) const { return offset < 0 ? nullptr : height.block + offset; }
    // A sample address (or one of the virtual samples, or null) as a SampleRef, and back.
    SampleRef RefOf(const float* sample) const {
        if (sample == &minusInfinity) return kBelowVolume;
        if (sample == &plusInfinity) return kAboveVolume;
        return sample == nullptr ? kNoSample : (SampleRef)(sample - height.block);
    }
    float* SampleAt(SampleRef s) {
        if (s == kBelowVolume) return &minusInfinity;
        if (s == kAboveVolume) return &plusInfinity;
        return s == kNoSample ? nullptr : height.block + s;
    }
};

// The stretch per axis that draws a grid of the given extents with its voxel spacing: each axis
// scaled by its spacing, the whole scaled so that the longest physical extent spans as many grid
// units as the grid's longest extent (so unit spacing gives 1, 1, 1 and the view's zoom is kept).
// A spacing that is not a positive finite number counts as 1.
void ViewStretch(const long extents[3], const float spacing[3], float stretch[3]);
