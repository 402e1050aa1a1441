// The view's rotation from a direction, without GL: the batch tool parses its --view with it and
// the drawing units take the matrix.
#pragma once

// The largest picture side in pixels of an off-screen view.
inline constexpr int kMaxPictureSide = 8192;

// The view rotation (column-major) that puts the eye on direction d (grid axes x, y, z, from the
// volume's centre; the start-up view, the identity, has it on +x). False for a direction that is
// zero or not finite.
bool ViewRotationTowards(const double d[3], float rotation[16]);
