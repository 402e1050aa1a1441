#include "GLUTLineLayout.h"

#include <algorithm>

#include "GLUTPane.h"

namespace {
// The members of a pane seen along the layout direction ("along") and across it.
struct AxisView {
    int GLUTPane::*posAlong;
    int GLUTPane::*sizeAlong;
    bool GLUTPane::*stretchAlong;
    int GLUTPane::*posAcross;
    int GLUTPane::*sizeAcross;
    bool GLUTPane::*stretchAcross;
    int highEndAlignment;  // the alignment code that puts a child against the high end across
    int lowEndAlignment;
};
const AxisView kRowView = {&GLUTPane::left,
                           &GLUTPane::width,
                           &GLUTPane::stretchWidth,
                           &GLUTPane::bottom,
                           &GLUTPane::height,
                           &GLUTPane::stretchHeight,
                           1,
                           2};
const AxisView kColumnView = {&GLUTPane::bottom,
                              &GLUTPane::height,
                              &GLUTPane::stretchHeight,
                              &GLUTPane::left,
                              &GLUTPane::width,
                              &GLUTPane::stretchWidth,
                              2,
                              1};
}  // namespace

void LayOutLine(GLUTPane* pane, LayoutAxis axis, int alignment, int requestedWidth, int requestedHeight) {
    const AxisView& v = axis == LayoutAxis::Row ? kRowView : kColumnView;
    int along = axis == LayoutAxis::Row ? requestedWidth : requestedHeight;
    int across = axis == LayoutAxis::Row ? requestedHeight : requestedWidth;

    int nStretching = 0;  // children that share the spare length
    int fixedLength = 0;  // summed length of the others
    int acrossNeed = 0;   // largest thickness among children that do not stretch across
    for (int i = 0; i < pane->nChildren; i++) {
        GLUTPane* child = pane->children[i];
        if (child->*v.stretchAlong)
            nStretching++;
        else
            fixedLength += child->*v.sizeAlong;
        if (!(child->*v.stretchAcross)) acrossNeed = std::max(acrossNeed, child->*v.sizeAcross);
    }

    along = std::max(along, fixedLength);
    across = std::max(across, acrossNeed);
    // A pane that does not stretch keeps a natural size larger than its children need.
    if (!(pane->*v.stretchAlong) && pane->*v.sizeAlong > fixedLength) along = pane->*v.sizeAlong;
    if (!(pane->*v.stretchAcross) && pane->*v.sizeAcross > acrossNeed) across = pane->*v.sizeAcross;
    pane->*v.sizeAlong = along;
    pane->*v.sizeAcross = across;

    int spare = along - fixedLength;
    int share = nStretching > 0 ? spare / nStretching : 0;
    int pen = pane->*v.posAlong;
    for (int k = 0; k < pane->nChildren; k++) {
        GLUTPane* child = pane->children[axis == LayoutAxis::Row ? k : pane->nChildren - 1 - k];
        child->*v.posAlong = pen;

        int givenAlong = child->*v.sizeAlong;
        if (child->*v.stretchAlong) {
            if (nStretching == 1) share = spare;  // the last one takes the truncation remainder
            nStretching--;
            givenAlong = share;
            spare -= share;
        }

        int givenAcross = across;
        int low = pane->*v.posAcross;
        if (child->*v.stretchAcross) {
            child->*v.posAcross = low;
        } else {
            givenAcross = child->*v.sizeAcross;
            if (alignment == v.highEndAlignment)
                child->*v.posAcross = low + across - givenAcross;
            else if (alignment == v.lowEndAlignment)
                child->*v.posAcross = low;
            else
                child->*v.posAcross = low + (across - givenAcross) / 2;
        }

        if (axis == LayoutAxis::Row)
            child->Reshape(givenAlong, givenAcross);
        else
            child->Reshape(givenAcross, givenAlong);
        pen += givenAlong;
    }
}
