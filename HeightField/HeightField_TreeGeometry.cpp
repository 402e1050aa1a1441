// The geometry of the tree drawing and of the simplification curve: turning a pointer position in
// the tree view into a node or an arc, moving a node sideways, and the points the drawing units
// (draw/TreeDrawing.cpp) put on the screen. Pure arithmetic on the tree records; no GL.
#include <cmath>

#include "HeightField.h"

namespace {

constexpr float kNodePickSquaredRadius = 0.001f;  // normalised units squared
constexpr float kArcPickDistance = 0.02f;         // normalised units, horizontal only
constexpr float kMinNodeX = 0.01f, kMaxNodeX = 0.99f;

}  // namespace

float FieldVolume::HeightFraction(float value) const {
    const float range = maxHeight - minHeight;
    // A flat volume has no vertical extent: everything sits on the bottom line.
    if (!(range > 0.0f)) return 0.0f;
    return (value - minHeight) / range;
}

float HeightField::ArcXAtHeight(long arc, float value) const {
    const Superarc& a = superarcs[arc];
    const Supernode& top = supernodes[a.topID];
    const Supernode& bottom = supernodes[a.bottomID];
    const float vTop = *top.value, vBottom = *bottom.value;
    // A zero-height arc is a point: its bottom node.
    if (vTop == vBottom) return bottom.xPosn;
    return bottom.xPosn + (top.xPosn - bottom.xPosn) * (value - vBottom) / (vTop - vBottom);
}

long HeightField::PickNode(float x, float y) {
    float best = 1.0f;
    long result = -1;
    for (long i = 0; i < nValidNodes; i++) {
        const long node = validNodes[i];
        const Supernode& n = supernodes[node];
        const float dx = x - n.xPosn;
        const float dy = y - HeightFraction(n.yPosn);
        const float d = dx * dx + dy * dy;
        // Strictly smaller: on a tie the node met first keeps the pick.
        if (d < kNodePickSquaredRadius && d < best) {
            best = d;
            result = node;
        }
    }
    return result;
}

long HeightField::PickArc(float x, float y) {
    const float v = y * (maxHeight - minHeight) + minHeight;
    float best = 1.0f;
    long result = -1;
    for (long i = 0; i < nValidArcs; i++) {
        const long arc = validArcs[i];
        const Superarc& a = superarcs[arc];
        const float vTop = *supernodes[a.topID].value, vBottom = *supernodes[a.bottomID].value;
        // Half-open [bottom, top): at a node's height only the arcs above it answer.
        if (!(vBottom <= v && v < vTop) || vTop == vBottom) continue;
        const float d = std::fabs(ArcXAtHeight(arc, v) - x);
        if (d < kArcPickDistance && d < best) {
            best = d;
            result = arc;
        }
    }
    return result;
}

void HeightField::UpdateNodeXPosn(long node, float x) {
    if (node < 0 || node >= nSuperNodes || supernodes == nullptr) return;
    // NaN (a pointer over a pane of no width) counts as the left limit.
    if (!(x >= kMinNodeX)) x = kMinNodeX;
    if (x > kMaxNodeX) x = kMaxNodeX;
    supernodes[node].xPosn = x;
}

// Point i of the curve of priority against tree size, both on the sliders' logarithmic scales.
// x = i / 120 is the tree-size slider position; the size it stands for is e^(L i / 120) with
// L = ln(fullTreeSize), truncated as the drawing always did, except that it is kept to the sizes
// the records cover: the last point (i = 120) is the full tree itself, whatever the rounding of
// the exponential, and its bound is the full tree's own priority 1 (CollapseBoundAt past the
// record's end), so the curve ends at (1, 0) exactly where the marker sits at the full size. A
// bound below 1 (0 before any pruning run, or an arc less than a unit high) is drawn at 0 like
// 1, as the priority slider does, instead of at minus infinity.
void HeightField::LogCollapseCurvePoint(int i, float* x, float* y) const {
    const float lnFull = std::log((float)(fullTreeSize > 1 ? fullTreeSize : 1));
    long size = (long)std::exp(lnFull * (float)i / (float)(kLogCollapseSamples - 1));
    if (i >= kLogCollapseSamples - 1 || size > fullTreeSize) size = fullTreeSize;
    if (size < 1) size = 1;
    *x = (float)i / (float)(kLogCollapseSamples - 1);
    *y = SliderOfBound(CollapseBoundAt(size));
}
