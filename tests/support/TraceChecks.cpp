/*
 * Captures the triangles of one contour-following pass in a collector and compares each arc's
 * batch with the triangles of a full-volume pass at the same isovalue. The collector is local, so
 * the field lets go of it right after the pass and before any checking starts.
 */
#include "TraceChecks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "HeightField.h"
#include "LevelSetOracle.h"
#include "MeshCollector.h"
#include "TestVolumes.h"

long ExpectTracesInTheirLevelSets(HeightField& field, const TestVolume& volume) {
    MeshCollector collector;
    field.SetTriangleSink(&collector);
    field.FlexibleContours(false);
    field.SetTriangleSink(nullptr);
    long marked = 0;
    for (long i = 0; i < field.visitFlags.NElements(); i++) marked += field.visitFlags.block[i] != 0;
    EXPECT_EQ(marked, 0) << "cells left marked";

    // Both maps are keyed by isovalue, so arcs at one height share a single reference pass, and a
    // triangle drawn by two different arcs is caught too.
    std::map<float, std::vector<KeyTriangle>> reference;
    std::map<float, std::set<KeyTriangle>> seen;
    for (const MeshBatch& batch : collector.batches) {
        SCOPED_TRACE("arc " + std::to_string(batch.arc));
        const Superarc& arc = field.superarcs[batch.arc];
        EXPECT_TRUE(arc.CheckFlag(kArcValid));
        EXPECT_FALSE(arc.CheckFlag(kArcSuppressed) && !arc.CheckFlag(kArcSelected))
            << "a swallowed contour was drawn";
        const float h = arc.CheckFlag(kArcSelected) ? field.selectionValue : arc.contourValue;
        if (reference.count(h) == 0) reference[h] = FullVolumeTriangles(volume, h);
        const std::vector<KeyTriangle>& all = reference[h];
        for (const KeyTriangle& t : BatchTriangles(volume, batch)) {
            // The binary search needs the reference list in ascending KeyTriangle order.
            EXPECT_TRUE(std::binary_search(all.begin(), all.end(), t))
                << "a traced triangle is not in the level set at " << h;
            EXPECT_TRUE(seen[h].insert(t).second) << "a triangle drawn twice at " << h;
        }
    }
    return collector.TriangleCount();
}
