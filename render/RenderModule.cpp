// The renderer as a module that quorlex-batch opens for `render` only (RenderModule.h): OSMesa
// brings LLVM's code generator with it, hundreds of MB of address space at load time, which no
// other subcommand may pay (they run under batch schedulers' address-space limits).
#include "RenderModule.h"

#include "OffscreenRenderer.h"

extern "C" bool QuorlexRenderPng(HeightField& field, const RenderRequest& request, std::string& png,
                                 std::string& error) {
    RenderedPicture picture;
    const bool drawn = request.tree ? RenderTree(field, request.view.width, request.view.height,
                                                 request.colourTree, picture, error)
                                    : RenderContours(field, request.view, picture, error);
    return drawn && EncodePng(picture, png, error);
}
