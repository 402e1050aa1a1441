// The persistence pairs of the contour tree: its branch decomposition under the height measure.
// Every leaf of the current tree is paired with the node where its branch joins a longer one,
// exactly as leaf pruning under "Height" removes them, but ranked by the exact height (in sample
// units, double precision) rather than by the truncated integer priority, so that branches of
// float volumes less than one unit high still come in their true order.
#pragma once

#include <string>
#include <vector>

class HeightField;

struct PersistencePair {
    enum Kind { kMaximum, kMinimum, kEssential };
    Kind kind;       // kMaximum: an upper leaf dying at a saddle below it; kMinimum: a lower leaf
                     // dying at a saddle above it; kEssential: the arc left last (bottom to top)
    long birthNode;  // the leaf (for kEssential the last arc's bottom node); a supernode index
    long deathNode;  // the saddle the branch joins (for kEssential the last arc's top node)
    float birth;     // the birth node's sample value
    float death;     // the death node's sample value
    double Persistence() const { return birth > death ? (double)birth - death : (double)death - birth; }
};

// The pairs of the current tree (valid arcs and nodes), in the order pruning by exact height
// removes the branches: a leaf arc at a time, lowest height first (equal heights by arc number),
// skipping an arc that is the last on its side of its base node, merging the two arcs at every
// node that becomes regular; the last arc left gives the essential pair. An extremum (a node
// with no arc above or none below: a leaf, or an inner node such as a line's local minimum, which
// becomes a leaf as branches go) is born once, so a tree with E extrema gives E - 1 pairs (none
// for a single node). The tree itself is not changed. Cost: O(a log a)
// in the valid arcs a.
std::vector<PersistencePair> PersistencePairs(const HeightField& field);

// A persistence diagram as SVG text: one point per pair at (birth, death) over the field's value
// range, maxima below the diagonal and minima above it, the essential pair
// as a square. Values are in sample units.
std::string PersistenceDiagramSvg(const std::vector<PersistencePair>& pairs, float minValue, float maxValue);
