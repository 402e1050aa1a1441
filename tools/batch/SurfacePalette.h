// The nine-colour surface palette (RGBA), indexed by an arc's colour number 0..8.
#pragma once

inline constexpr float kSurfacePalette[9][4] = {
    {1, 0, 0, 1},   {0, 1, 0, 1},   {0, 0, 1, 1},   {1, 1, 0, 1},     {1, 0, 1, 1},
    {0, 1, 1, 1},   {1, 0.5f, 0, 1}, {0, 0.5f, 1, 1}, {0.5f, 0, 0.5f, 1},
};
