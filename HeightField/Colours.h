// Colour constants shared by the contours, the tree drawing and the colour chooser (RGBA).
#pragma once

inline constexpr int kPaletteSize = 9;  // colour numbers 0..8; -1 means none

inline constexpr float surface_colour[kPaletteSize][4] = {
    {1.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f, 1.0f},
    {1.0f, 1.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 1.0f, 1.0f}, {0.0f, 1.0f, 1.0f, 1.0f},
    {1.0f, 0.5f, 0.0f, 1.0f}, {0.0f, 0.5f, 1.0f, 1.0f}, {0.5f, 0.0f, 0.5f, 1.0f},
};
inline constexpr float select_colour[4] = {1.0f, 0.0f, 0.0f, 1.0f};
inline constexpr float basic_colour[4] = {0.5f, 0.5f, 0.5f, 1.0f};
inline constexpr float edge_colour[4] = {0.0f, 0.0f, 0.0f, 1.0f};
