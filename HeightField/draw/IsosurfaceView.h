// The 3D view's camera and light as GL state: one unit for the window's isosurface pane and the
// off-screen renderer, so that a picture made without a screen is lit and framed as the window
// frames and lights the same view.
#pragma once

#include "ViewDirection.h"

struct FieldVolume;

struct IsosurfaceView {
    int width = 0, height = 0;       // pixels of the viewport
    float zoom = 0.0f;               // log10 of the scale, as the "Zoom" slider sets it (-2..2)
    float zScale = 1.0f;             // stretch of the grid's first axis ("Z Scale")
    float panX = 0.0f, panY = 0.0f;  // in halves of the largest grid extent
    float rotation[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};       // view, column-major
    float lightRotation[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // light, column-major
};

// Projection and model-view of the view (the camera on +x of the rotated scene, looking at the
// centre, up along -y), leaving GL_MODELVIEW current.
void LoadIsosurfaceViewTransform(const FieldVolume& field, const IsosurfaceView& view);
// The grid centred at the origin, drawn with its spacing, the first axis stretched by zScale.
void CentreIsosurfaceGrid(const FieldVolume& field, const IsosurfaceView& view);
// Everything a lit drawing of the contours needs: the transform, smooth shading, the one
// directional light turned by lightRotation only, lighting and the depth test on, a cleared
// depth buffer, then the grid centred.
void SetUpIsosurfaceView(const FieldVolume& field, const IsosurfaceView& view);
