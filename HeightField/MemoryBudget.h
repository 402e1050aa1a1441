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

// Bytes a construction of `samples` samples holds at its peak, before its tree is known (the
// per-sample grids and arrays): what a volume of that many samples asks of the memory.
long ConstructionPeakBytes(long samples);

// Memory the machine can give now, in bytes: available memory plus free swap. -1 when unknown.
long MachineMemoryBytes();

// Address space left under the process's limit (ulimit -v, RLIMIT_AS), in bytes; -1 without one.
long AddressSpaceLeftBytes();

// What a construction may use now: the smaller of the two above that are known; -1 when neither is.
long AvailableMemoryBytes();

// Under an address-space limit, makes the address space a construction takes independent of its
// threads' timing (one malloc arena). Called before the samples are allocated; once per process.
void PrepareForAddressLimit();

// What construction asks; tests replace it to stand for a smaller machine.
extern long (*constructionMemoryProbe)();
