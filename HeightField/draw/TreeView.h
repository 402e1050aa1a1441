// The contour tree pane's picture as GL calls, for the window's pane and the off-screen
// renderer alike: a frame just inside the margin and, with showTree, the tree in the pane's
// coordinates (x 0..1 of the node positions, y the value range, a margin of kTreeMargin round).
#pragma once

class HeightField;

inline constexpr float kTreeMargin = 0.02f;       // of the drawing's extent, on every side
inline constexpr float kTreeFrameInset = 0.019f;  // the frame sits just inside the margin

// Draws into the current viewport with lighting and the depth test off; saves and restores the
// attributes it changes.
void DrawTreeView(HeightField& field, bool showTree, bool colourTree);
