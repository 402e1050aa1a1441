// Pictures without a screen: the window's drawing units (the contour geometry, the camera and
// light of the 3D view, the tree drawing) run in an off-screen Mesa context (OSMesa, software
// rendering, no X server) and the pixels come back as RGB rows from the top, ready for a PNG.
//
// A library of its own (render/CMakeLists.txt): the Python module links it, quorlex-batch opens
// it as a module for `render` only; the core stays free of GL.
#pragma once

#include <string>
#include <vector>

#include "IsosurfaceView.h"

class HeightField;

struct RenderedPicture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;  // width * height * 3 bytes, rows from the top
};

// Draws the contours the field would draw now (HeightField::DrawnContours: the active arcs, each
// at its isovalue, the selection last) as the window's 3D view of that size, camera and light
// draws them, on the window's white background. False with `error` set when no off-screen
// context can be made.
bool RenderContours(HeightField& field, const IsosurfaceView& view, RenderedPicture& out, std::string& error);

// Draws the current tree as the window's contour tree pane of that size draws it (frame, arcs and
// nodes at their positions, coloured with colourTree).
bool RenderTree(HeightField& field, int width, int height, bool colourTree, RenderedPicture& out,
                std::string& error);

// The picture as PNG bytes (8-bit RGB).
bool EncodePng(const RenderedPicture& picture, std::string& bytes, std::string& error);
