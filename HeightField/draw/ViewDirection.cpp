#include "ViewDirection.h"

#include <cmath>

bool ViewRotationTowards(const double d[3], float rotation[16]) {
    if (!(std::isfinite(d[0]) && std::isfinite(d[1]) && std::isfinite(d[2])) ||
        d[0] * d[0] + d[1] * d[1] + d[2] * d[2] == 0.0)
        return false;
    // The camera's own rotation (IsosurfaceView.cpp's kLookAt) maps d to (d.z, -d.y, d.x) in eye space; the
    // view rotation, applied after it, turns that onto +z, the direction towards the eye.
    double u[3] = {d[2], -d[1], d[0]};
    const double n = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    for (double& c : u) c /= n;
    // Rodrigues: about k = u x z by the angle between u and z; half a turn about y when u = -z.
    double k[3] = {u[1], -u[0], 0.0};
    const double s = std::sqrt(k[0] * k[0] + k[1] * k[1]);
    double sine = s, cosine = u[2];
    if (s < 1e-12) {
        k[0] = 0;
        k[1] = 1;
        sine = 0;
        cosine = u[2] > 0 ? 1 : -1;
    } else {
        k[0] /= s;
        k[1] /= s;
    }
    const double t = 1 - cosine;
    const double m[3][3] = {
        {cosine + k[0] * k[0] * t, k[0] * k[1] * t - k[2] * sine, k[0] * k[2] * t + k[1] * sine},
        {k[1] * k[0] * t + k[2] * sine, cosine + k[1] * k[1] * t, k[1] * k[2] * t - k[0] * sine},
        {k[2] * k[0] * t - k[1] * sine, k[2] * k[1] * t + k[0] * sine, cosine + k[2] * k[2] * t},
    };
    for (int col = 0; col < 4; col++)
        for (int row = 0; row < 4; row++)
            rotation[col * 4 + row] = row < 3 && col < 3 ? (float)m[row][col] : (row == col ? 1.0f : 0.0f);
    return true;
}
