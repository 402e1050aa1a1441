// A pass over every cell of a volume's grid, as a full-volume contouring pass makes it.
#pragma once

#include "CubeCaseTables.h"
#include "FieldVolume.h"

// Calls visit(x, y, z, values, cubeCase) for every cell, in grid order: its lower corner, its
// eight corner values in the cube tables' vertex order, and its case at isovalue h.
template <class Visit>
void ForEachCell(const FieldVolume& field, float h, Visit visit) {
    const long row = field.height.rowSize, slice = field.height.sliceSize;
    const long offsets[kCubeVertices] = {0, 1, row, row + 1, slice, slice + 1, slice + row, slice + row + 1};
    for (long x = 0; x + 1 < field.xDim; ++x)
        for (long y = 0; y + 1 < field.yDim; ++y)
            for (long z = 0; z + 1 < field.zDim; ++z) {
                const float* base = field.height.block + x * slice + y * row + z;
                float values[kCubeVertices];
                for (int v = 0; v < kCubeVertices; ++v) values[v] = base[offsets[v]];
                visit(x, y, z, values, CubeCase(values, h));
            }
}
