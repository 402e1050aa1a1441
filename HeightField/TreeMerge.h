// The merge of a join tree and a split tree given over one set of nodes, apart from any grid:
// the leaf cuts the construction's merge makes, in its order, so that a tree put together
// elsewhere (from the blocks of several processes) numbers its nodes and arcs as the
// construction of the whole volume does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One cut of the merge: the leaf node cut off and the node at the other end of its arc (indices
// into the caller's node set); an upper leaf hangs from its join parent, a lower one from its
// split parent.
struct MergeCut {
    int32_t leaf, far;
    bool upper;
};

// The trees over nodes 0..n-1, given in descending height order (`descending`: the node indices,
// highest first): joinParent[i] the next node below i in the join tree, splitParent[i] the next
// above in the split tree, -1 past the volume's end (the lowest node's join parent, the highest
// node's split parent). Every node that either tree makes (an extremum or a saddle of it) must be
// in the set; others may be too (they are regular in both and cut as any leaf). Returns the n - 1
// cuts in the order of the construction's merge: the initial leaves (maxima and minima) highest
// first, then each far end that a cut leaves a leaf. Empty, with `failure` set, where the trees
// do not describe a volume's (a leaf with no far end, a queue that runs dry).
std::vector<MergeCut> MergeJoinAndSplitTrees(const std::vector<int32_t>& descending,
                                             std::vector<int32_t> joinParent,
                                             std::vector<int32_t> splitParent, std::string& failure);

// A contour tree as its nodes, the merge's cuts and each cut arc's samples, for the HeightField
// that takes it (HeightField_FromCuts.cpp).
struct TreeFromCuts {
    long dims[3] = {0, 0, 0};  // x (slowest), y, z
    float spacing[3] = {1.0f, 1.0f, 1.0f};
    std::vector<uint32_t> nodeOffsets;  // per node its sample's offset in the grid
    std::vector<float> nodeValues;      // per node its sample's value
    std::vector<MergeCut> cuts;         // as MergeJoinAndSplitTrees gives them
    std::vector<int32_t> samplesOn;     // per cut the samples on its arc (end nodes excluded)
    std::vector<double> sumOn;          // per cut their sum
    double sampleSum = 0.0;             // of every sample of the volume
    float minHeight = 0.0f, maxHeight = 0.0f;
    int sampleSize = 0;  // bytes per sample of the file, 0 for text (decides whole-numbered priorities)
    // Names of static storage, as the loaders give them ("RAW", "uint8", ...).
    const char* formatName = "buffer";
    const char* sampleTypeName = "float32";
};
