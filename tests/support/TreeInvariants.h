// One checker of the whole current tree, for calling after every mutation in the tests.
#pragma once

class HeightField;

// HeightField::Validate, as a GoogleTest failure naming the first broken rule; false if one was.
bool ExpectTreeInvariants(const HeightField& field);
// The same tree, record for record: node samples by offset, arcs by their ends' offsets, and
// the counts simplification starts from.
void ExpectSameTree(const HeightField& a, const HeightField& b);
