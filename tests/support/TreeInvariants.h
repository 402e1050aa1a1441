// One checker of the whole current tree, for calling after every mutation in the tests.
#pragma once

class HeightField;

// Adds a GoogleTest failure for every broken invariant and returns false if there was one:
// - every set's mark, array and back-index agree (valid, active, selected and restorable arcs,
//   valid nodes); active and restorable arcs are valid and never both;
// - valid arcs join valid nodes, the top strictly higher than the bottom in the height order;
// - each valid node's circular up- and down-lists close after exactly upDegree / downDegree steps,
//   are linked both ways and hold only valid arcs that end at that node; invalid nodes have
//   empty lists;
// - the valid arcs and nodes form one tree (nValidArcs = nValidNodes - 1, connected);
// - per valid arc, nodesTop + nodesBot = nVertices + nodesOn, 0 <= nodesOn <= nodesTop, nodesBot
//   <= nVertices, and the height sums obey the same identity.
bool ExpectTreeInvariants(const HeightField& field);
