// The seam between quorlex-batch and its renderer module (RenderModule.cpp).
#pragma once

#include <string>

#include "IsosurfaceView.h"

class HeightField;

struct RenderRequest {
    bool tree = false;        // the tree pane instead of the 3D view
    bool colourTree = false;  // with tree: the arcs in their colours
    IsosurfaceView view;      // size (also of the tree picture), camera and light
};

// The module's entry point, by this name: the picture as PNG bytes, or false with `error` set.
using RenderPngFunction = bool (*)(HeightField& field, const RenderRequest& request, std::string& png,
                                   std::string& error);
inline constexpr char kRenderPngSymbol[] = "QuorlexRenderPng";
