// ContourGeometryCache: the traced triangles of the contours the 3D view draws, kept as the
// tracer's indexed meshes (SurfaceMesh: one vertex per crossed grid edge, index triples) so that a redraw
// that changes no contour (a rotation, a pan, a zoom, a picking pass) draws from memory instead of tracing
// again.
//
// A contour is identified by what its trace depends on: the drawn arc, its isovalue and the
// unmerged arc (and that arc's seed edges) the trace starts from. Update walks the field's drawn
// set in the order FlexibleContours draws it, keeps every stored contour whose identity is
// unchanged and traces only the new ones, together (HeightField::TraceContours: their floods on
// several threads at once, each contour's triangles the same as traced alone); contours no
// longer drawn are dropped. Colours are not
// stored: Draw reads each arc's material from the field at draw time, so a recolouring costs no
// trace. Drawing from the cache issues the same triangles, materials and pick colours in the same
// order as tracing through the GL sink (glDrawElements over the shared vertices; a vertex the
// tables interpolate from the other end of its edge may differ from the sink's in the last bit),
// so the picture and the picks are the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "HeightField.h"

class ContourGeometryCache {
  public:
    // While the 3D view is dragged, a scene of more than kDragReduceAbove triangles is drawn with
    // every k-th triangle only, k chosen to leave at most kDragTriangleBudget (StrideFor), and in
    // full on release. Under a software renderer (Mesa llvmpipe, a machine without a GPU) a frame
    // costs about its triangles times a fixed price; the budget keeps a drag frame of the
    // 99.9M-sample volume under 0.2 s there (bench/DragFrame_bench).
    static constexpr long kDragReduceAbove = 1000000;
    static constexpr long kDragTriangleBudget = 250000;

    struct Contour {
        long arc = -1;      // the drawn arc (pick colour, material)
        float value = 0;    // isovalue it is traced at
        long carrier = -1;  // unmerged arc whose seed the trace starts from; -1 when none is found
        const float* seeds[4] = {nullptr, nullptr, nullptr, nullptr};  // carrier's seed edges
        SurfaceMesh mesh;                                              // as traced
        // Every reducedStride-th triangle of mesh (index triples into its vertices), made at the
        // first reduced draw with that stride; a contour traced afresh starts without one.
        mutable std::vector<uint32_t> reducedTriangles;
        mutable long reducedStride = 0;  // 0: none made yet

        long TriangleCount() const { return mesh.TriangleCount(); }
    };

    // Brings the cache up to the field's current drawn set; returns how many contours it traced.
    // Cost: one trace per contour that is new or whose isovalue or seed changed, spread over the
    // cores the field's options.traceThreads allows.
    long Update(HeightField& field);
    // Draws every stored contour as FlexibleContours(pick) would through the GL sink; needs a
    // current GL context and a preceding Update for the field's present state.
    void Draw(const HeightField& field, bool pick) const;
    // The same with only every stride-th triangle of each contour (stride 1 draws them all): the
    // picture of a view drag on a large scene, in time proportional to the triangles drawn. The
    // subset of a contour is made once per stride, in time proportional to its triangles / stride.
    void DrawReduced(const HeightField& field, long stride) const;
    // The smallest stride that draws at most `budget` of the stored triangles; 1 when all fit.
    long StrideFor(long budget) const;
    void Clear() { contours.clear(); }

    const std::vector<Contour>& Contours() const { return contours; }
    long TriangleCount() const;
    // Heap bytes held for the geometry (vector capacities, records included).
    size_t Bytes() const;

    // The material the core's contour drawing gives the arc (selected, coloured, plain grey).
    static const float* ContourMaterial(const HeightField& field, long arc);

  private:
    void DrawStrided(const HeightField& field, bool pick, long stride) const;

    std::vector<Contour> contours;  // in drawing order
};
