/*
 * Draws a picture in memory with Mesa's software renderer and packs it as PNG. Both render
 * functions take the same path: make a context that lives for one call, stop if it is not ready,
 * clear, issue the GL calls, then copy the pixels out. The GL calls reach the context only through
 * OpenGL's current-context state, so it must be made first and outlive the drawing. PNG encoding
 * needs no context and works from the copied RGB rows alone.
 */
#include "OffscreenRenderer.h"

#include <GL/gl.h>
#include <GL/osmesa.h>
#include <png.h>

#include <cstring>

#include "ContourGeometryCache.h"
#include "HeightField.h"
#include "TreeView.h"

namespace {

const char* const kMsgNoContext = "no off-screen GL context (OSMesa) of %d x %d pixels can be made";

// One off-screen context for one picture: RGBA with a 24-bit depth buffer, in memory of ours.
class OffscreenContext {
  public:
    OffscreenContext(int width, int height) : width_(width), height_(height) {
        context_ = OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 0, nullptr);
        if (context_ == nullptr) return;
        // Mesa draws straight into this buffer, so it must not be resized or freed while the
        // context is bound.
        pixels_.assign((size_t)width * (size_t)height * 4, 0);
        current_ = OSMesaMakeCurrent(context_, pixels_.data(), GL_UNSIGNED_BYTE, width, height) == GL_TRUE;
    }
    ~OffscreenContext() {
        if (context_ == nullptr) return;
        // Unbound first, so that Mesa lets go of the framebuffer it made for our memory.
        OSMesaMakeCurrent(nullptr, nullptr, 0, 0, 0);
        OSMesaDestroyContext(context_);
    }
    // A copy would destroy the same context a second time.
    OffscreenContext(const OffscreenContext&) = delete;
    OffscreenContext& operator=(const OffscreenContext&) = delete;

    // Covers both ways to fail, since current_ stays false when either creating or binding the
    // context fails.
    bool Ready(std::string& error) const {
        if (current_) return true;
        char text[160];
        std::snprintf(text, sizeof text, kMsgNoContext, width_, height_);
        error = text;
        return false;
    }
    // The finished picture; OSMesa's rows run from the bottom.
    void Read(RenderedPicture& out) {
        // Waits until all issued GL commands have reached the buffer, which is read directly
        // below.
        glFinish();
        out.width = width_;
        out.height = height_;
        out.rgb.resize((size_t)width_ * (size_t)height_ * 3);
        for (int y = 0; y < height_; y++) {
            // Flips the rows: with height_ 3, output row 0 comes from buffer row 2 and row 2 from
            // row 0.
            const unsigned char* row = pixels_.data() + (size_t)(height_ - 1 - y) * (size_t)width_ * 4;
            unsigned char* to = out.rgb.data() + (size_t)y * (size_t)width_ * 3;
            // Takes three of every four bytes, leaving out alpha.
            for (int x = 0; x < width_; x++) std::memcpy(to + 3 * x, row + 4 * x, 3);
        }
    }

  private:
    int width_, height_;
    OSMesaContext context_ = nullptr;
    std::vector<unsigned char> pixels_;
    bool current_ = false;
};

// The window's background (its clear colour).
void ClearToWindowBackground(int width, int height) {
    glViewport(0, 0, width, height);
    glClearColor(1, 1, 1, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

}  // namespace

bool RenderContours(HeightField& field, const IsosurfaceView& view, RenderedPicture& out,
                    std::string& error) {
    OffscreenContext context(view.width, view.height);
    if (!context.Ready(error)) return false;
    ClearToWindowBackground(view.width, view.height);
    // What the window's 3D view does on a redraw.
    SetUpIsosurfaceView(field, view);
    // Rescales normals to unit length after the modelview transform, so that scaling there does
    // not change the lighting.
    glEnable(GL_NORMALIZE);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
    // Declared after the context, so it is destroyed first, while that context is still current.
    ContourGeometryCache geometry;
    geometry.Update(field);
    geometry.Draw(field, false);
    context.Read(out);
    return true;
}

bool RenderTree(HeightField& field, int width, int height, bool colourTree, RenderedPicture& out,
                std::string& error) {
    OffscreenContext context(width, height);
    if (!context.Ready(error)) return false;
    ClearToWindowBackground(width, height);
    DrawTreeView(field, true, colourTree);
    context.Read(out);
    return true;
}

bool EncodePng(const RenderedPicture& picture, std::string& bytes, std::string& error) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        error = "out of memory for the PNG encoder";
        return false;
    }
    bytes.clear();
    // libpng reports errors by jumping back here. The jump skips destructors, so create no object
    // that needs one between here and the last write call.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        error = "the PNG encoder failed";
        return false;
    }
    png_set_write_fn(
        png, &bytes,
        [](png_structp p, png_bytep data, png_size_t n) {
            static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), n);
        },
        [](png_structp) {});
    png_set_IHDR(png, info, (png_uint_32)picture.width, (png_uint_32)picture.height, 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Rows are packed without padding: at width 5, row 2 starts at byte 30.
    for (int y = 0; y < picture.height; y++)
        png_write_row(png, const_cast<png_bytep>(picture.rgb.data() + (size_t)y * (size_t)picture.width * 3));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}
