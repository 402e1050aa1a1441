// The geometry cache against the core's own tracing: after every kind of change of the drawn
// set (isovalue, selection moves, deletion, restoration, recolouring, simplification, local
// contours, a new measure that numbers merged arcs afresh) the stored contours must be exactly
// what FlexibleContours traces into a MeshCollector, welded by grid edge, in the same order with
// the same materials,
// and a redraw with no change must trace nothing, whether the floods run on one thread or on
// several. No display needed: only Update runs here.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "Colours.h"
#include "ContourGeometryCache.h"
#include "HeightField.h"
#include "LevelSetOracle.h"
#include "MeshCollector.h"
#include "TestVolumes.h"

namespace {

// Several bumps and saddles: a tree of a few dozen arcs with room to move contours around.
TestVolume Bumps() {
    return MakeVolume("bumps_14", 14, 13, 12, [](long x, long y, long z) {
        return std::lround(500 + 200 * std::sin(0.9 * x) * std::sin(0.8 * y + 0.3) * std::sin(0.7 * z + 0.5) +
                           10 * x);
    });
}

// Compares the cache with a fresh trace of the same state, contour by contour.
void ExpectSameAsTrace(HeightField& field, const ContourGeometryCache& cache) {
    MeshCollector trace;
    field.SetTriangleSink(&trace);
    field.FlexibleContours(false);
    field.SetTriangleSink(nullptr);
    const auto& contours = cache.Contours();
    ASSERT_EQ(contours.size(), trace.batches.size());
    for (size_t i = 0; i < contours.size(); ++i) {
        SCOPED_TRACE("contour " + std::to_string(i) + " of arc " + std::to_string(contours[i].arc));
        const MeshBatch& batch = trace.batches[i];
        EXPECT_EQ(contours[i].arc, batch.arc);
        const float* material = ContourGeometryCache::ContourMaterial(field, contours[i].arc);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(material[k], batch.material[k]);
        EXPECT_EQ(DiffersFromWelded(contours[i].mesh, batch), "");
    }
    EXPECT_EQ(cache.TriangleCount(), trace.TriangleCount());
}

// On one thread, and with the floods of each update spread over three (the contours of a step go
// to whichever thread is free, so every step checks that this changes no triangle).
class ContourGeometryCacheThreads : public ::testing::TestWithParam<int> {};

TEST_P(ContourGeometryCacheThreads, HoldsWhatTracingDrawsAfterEveryChange) {
    std::unique_ptr<HeightField> owned = LoadTestVolume(Bumps());
    ASSERT_NE(owned, nullptr);
    HeightField& f = *owned;
    f.options.traceThreads = GetParam();
    f.colouredContours = true;
    const float low = f.MinHeight(), range = f.MaxHeight() - f.MinHeight();
    ContourGeometryCache cache;

    struct Step {
        const char* name;
        std::function<void()> change;
        bool tracesNothing;  // the change alters no contour's geometry
    };
    long picked = -1;
    const Step steps[] = {
        {"global isovalue", [&] { f.SetIsosurface(low + 0.55f * range); }, false},
        {"same isovalue again", [&] { f.SetIsosurface(low + 0.55f * range); }, false},
        {"redraw without change", [] {}, true},
        {"select a contour",
         [&] {
             picked = f.activeArcs[f.nActiveArcs / 2];
             f.SelectComponent((int)picked);
         },
         false},
        {"recolour the selection", [&] { f.SetSuperarcColour(picked, 4); }, true},
        {"move the selection down", [&] { f.UpdateSelection(low + 0.35f * range); }, false},
        {"move the selection up", [&] { f.UpdateSelection(low + 0.8f * range); }, false},
        {"plain colours", [&] { f.colouredContours = false; }, true},
        {"delete the selection", [&] { f.DeleteSelection(); }, false},
        {"restore it", [&] { f.RestoreDeleted(); }, false},
        {"delete the complement",
         [&] {
             f.CommitSelection();
             f.SelectComponent((int)f.activeArcs[0]);
             f.DeleteComplement();
         },
         false},
        {"restore again", [&] { f.RestoreDeleted(); }, false},
        {"one arc fewer",
         [&] {
             f.CommitSelection();
             f.selectionArc = -1;
             f.ResetCollapsePriority(2);
             f.UpdateToFixedSize(f.fullTreeSize / 2);
             f.SetIsosurface(low + 0.45f * range);
             f.SingleCollapse();
         },
         false},
        {"local contours at maxima", [&] { f.SetLocal(0.5f, true); }, false},
        {"another measure, arcs numbered afresh",
         [&] {
             f.ResetCollapsePriority(1);
             f.UpdateToFixedSize(f.fullTreeSize / 3);
             f.SetLocal(0.5f, true);
         },
         false},
        {"local contours at minima", [&] { f.SetLocal(0.3f, false); }, false},
        {"global isovalue on the pruned tree", [&] { f.SetIsosurface(low + 0.45f * range); }, false},
        // The same arc numbers now stand for other merged arcs at the same isovalue.
        {"each measure in turn at the same size and isovalue",
         [&] {
             for (long divisor : {2, 4, 8})
                 for (float fraction : {0.3f, 0.45f, 0.6f})
                     for (long measure : {3, 4, 2, 1}) {
                         f.ResetCollapsePriority(measure);
                         f.UpdateToFixedSize(f.fullTreeSize / divisor);
                         f.SetIsosurface(low + fraction * range);
                         cache.Update(f);
                         ExpectSameAsTrace(f, cache);
                     }
         },
         false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        const long traced = cache.Update(f);
        if (step.tracesNothing) {
            EXPECT_EQ(traced, 0);
        }
        ExpectSameAsTrace(f, cache);
        // Nothing changed since: the next redraw (a rotation, a pick) draws from memory.
        EXPECT_EQ(cache.Update(f), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, ContourGeometryCacheThreads, ::testing::Values(1, 3),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "_threads";
                         });

}  // namespace
