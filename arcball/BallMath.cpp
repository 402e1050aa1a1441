/*
 * Supplies the arithmetic behind a drag: two pointer positions are lifted onto a unit sphere, the
 * pair becomes a quaternion, products chain such quaternions, and the result is expanded into a
 * matrix. The functions keep no state, and the constants give the starting values for no rotation.
 */
#include "BallMath.h"

#include <cmath>

const Quat qOne = {0, 0, 0, 1};
const float mId[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

Quat MouseOnSphere(Quat mouse, Quat centre, double radius) {
    double px = (mouse.x - centre.x) / radius;
    double py = (mouse.y - centre.y) / radius;
    double m = px * px + py * py;
    // Outside the ball the point is pulled back towards the centre: (3, 4) with radius 1 has m =
    // 25, so scale 0.2 gives (0.6, 0.8, 0).
    if (m > 1.0) {
        double scale = 1.0 / std::sqrt(m);
        return {static_cast<float>(px * scale), static_cast<float>(py * scale), 0, 0};
    }
    return {static_cast<float>(px), static_cast<float>(py), static_cast<float>(std::sqrt(1.0 - m)), 0};
}

Quat Qt_FromBallPoints(Quat from, Quat to) {
    return {from.y * to.z - from.z * to.y, from.z * to.x - from.x * to.z, from.x * to.y - from.y * to.x,
            from.x * to.x + from.y * to.y + from.z * to.z};
}

Quat Qt_Mul(Quat l, Quat r) {
    return {l.w * r.x + l.x * r.w + l.y * r.z - l.z * r.y, l.w * r.y + l.y * r.w + l.z * r.x - l.x * r.z,
            l.w * r.z + l.z * r.w + l.x * r.y - l.y * r.x, l.w * r.w - l.x * r.x - l.y * r.y - l.z * r.z};
}

Quat Qt_Conj(Quat q) { return {-q.x, -q.y, -q.z, q.w}; }

void Qt_ToMatrix(Quat q, float out[4][4]) {
    double n = double(q.x) * q.x + double(q.y) * q.y + double(q.z) * q.z + double(q.w) * q.w;
    // Dividing by n cancels the length of q: tripling q makes n nine times larger and s nine times
    // smaller, leaving the products below unchanged.
    double s = n > 0.0 ? 2.0 / n : 0.0;
    double xs = q.x * s, ys = q.y * s, zs = q.z * s;
    double wx = q.w * xs, wy = q.w * ys, wz = q.w * zs;
    double xx = q.x * xs, xy = q.x * ys, xz = q.x * zs;
    double yy = q.y * ys, yz = q.y * zs, zz = q.z * zs;
    const double m[4][4] = {{1.0 - (yy + zz), xy - wz, xz + wy, 0},
                            {xy + wz, 1.0 - (xx + zz), yz - wx, 0},
                            {xz - wy, yz + wx, 1.0 - (xx + yy), 0},
                            {0, 0, 0, 1}};
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) out[i][j] = static_cast<float>(m[i][j]);
}
