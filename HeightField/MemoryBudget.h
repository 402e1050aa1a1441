// The memory a construction will need, estimated from the element sizes of the grids and records
// it allocates, and the memory the machine can still give. Construction compares the two before
// loading (from the shape) and after the sweeps (from the node count), so that a volume too large
// for the machine is refused with one line instead of being ended by the kernel part way through.
#pragma once

// Bytes per sample held at the peak of construction by the per-sample grids and arrays (the
// merge, or the end of the split sweep: both hold the same amount).
long PerSampleBytesAtPeak();

// Bytes the merge and the simplification arrays add for a tree of `nodes` supernodes, beyond
// what the sweeps already hold.
long TreeBytesForNodes(long nodes);

// Memory the machine can give now, in bytes: available memory plus free swap. -1 when unknown.
long AvailableMemoryBytes();

// What construction asks; tests replace it to stand for a smaller machine.
extern long (*constructionMemoryProbe)();
