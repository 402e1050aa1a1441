#include "HeightField.h"

// ---------------- initial node positions ----------------

// Each node starts at the sum of its grid coordinates over the sum of the extents (0 for the
// origin, just below 1 for the far corner), and at its own value vertically.
void HeightField::SetNodeXPositions() {
    const float extent = (float)(xDim + yDim + zDim);
    for (long i = 0; i < nSuperNodes; i++) {
        Supernode& node = supernodes[i];
        long x = 0, y = 0, z = 0;
        height.ComputeIndex(node.value, x, y, z);
        node.yPosn = *node.value;
        node.xPosn = (float)(x + y + z) / extent;
    }
}



// ---------------- dot export and layout files ----------------



