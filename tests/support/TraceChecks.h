// Contour following after the tree or the selection changed: every drawn contour must still be a
// piece of its own level set, none drawn twice, and no cell mark left behind.
#pragma once

class HeightField;
struct TestVolume;

// Traces every drawn contour (active arcs at their contour values, selected arcs at the
// selection's value) and checks each triangle against a full-volume pass at that isovalue.
// Returns the number of triangles traced.
long ExpectTracesInTheirLevelSets(HeightField& field, const TestVolume& volume);
