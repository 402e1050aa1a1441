#include <algorithm>
#include <cmath>

#include "HeightField.h"

// ---------------- active contours and isovalues ----------------

void HeightField::ClearAllArrays() {
    ClearActive();
    ClearSelection();
    ClearRestorable();
}

void HeightField::SetIsosurface(float isovalue) {
    ClearAllArrays();
    for (long i = 0; i < nValidArcs; ++i) {
        const long arc = validArcs[i];
        const Superarc& record = superarcs[arc];
        // The half-open range [bottom, top): at a node's value the arcs above it are drawn.
        if (*supernodes[record.topID].value > isovalue && *supernodes[record.bottomID].value <= isovalue)
            AddToActive(arc, isovalue);
    }
}

void HeightField::SetLocal(float fraction, bool maxima) {
    ClearAllArrays();
    // Keeps the contour strictly inside each arc for fractions 0..1.
    const float inside = (float)((fraction + 0.001) / 1.002);
    for (long i = 0; i < nValidArcs; ++i) {
        const long arc = validArcs[i];
        const Superarc& record = superarcs[arc];
        const bool leaf = maxima ? supernodes[record.topID].IsUpperLeaf() : supernodes[record.bottomID].IsLowerLeaf();
        const float top = *supernodes[record.topID].value, bottom = *supernodes[record.bottomID].value;
        if (!leaf || top == bottom) continue;
        const float upper = inside * top;
        AddToActive(arc, (float)((1.0 - inside) * bottom + upper));
    }
}

void HeightField::SetComponentHeight(long arc, float isovalue) {
    Superarc& record = superarcs[arc];
    const float top = *supernodes[record.topID].value, bottom = *supernodes[record.bottomID].value;
    if (isovalue < bottom) isovalue = bottom;
    if (isovalue >= top) {
        isovalue = (float)(top - 0.00001);
        // The step vanishes in single precision for values of large magnitude and overshoots the
        // bottom of very short arcs; the contour must still lie inside [bottom, top).
        if (isovalue >= top || isovalue < bottom) isovalue = std::max(bottom, std::nextafter(top, -INFINITY));
    }
    record.contourValue = isovalue;
}

void HeightField::FollowHierarchicalPathSeed(long arc, float isovalue) {
    // Merged arcs carry no seeds: descend to the unmerged constituent whose range holds the value.
    long carrier = arc;
    while (superarcs[carrier].topArc != -1 && superarcs[carrier].bottomArc != -1) {
        const Superarc& merged = superarcs[carrier];
        const float removedNode = *supernodes[superarcs[merged.topArc].bottomID].value;
        carrier = isovalue < removedNode ? merged.bottomArc : merged.topArc;
    }
    triangleSink->BeginTriangles(arc);
    FollowContour(isovalue, superarcs[carrier]);
    triangleSink->EndTriangles();
}


// ---------------- selection, deletion and restoration ----------------



