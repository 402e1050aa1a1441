// SimplificationState: what the leaf pruning recorded and where stepping stands: the records of
// the last pruning run (their layout: HeightField::CollapseLeafPruning), the measure in force and
// the two logarithmic sliders' values. HeightField derives from it.
#pragma once

struct SimplificationState {
    long* collapseRecord = nullptr;                     // per tree size, the arc removed by pruning
    long fullTreeSize = 0;                              // arcs of the epsilon-collapsed tree
    double* collapseBound = nullptr;                    // per tree size, the priority bound reached
    long collapsePriority = 0;                          // the measure in force
    float logTreeSize = 0.0f, logPriorityBound = 0.0f;  // 0..1 logarithmic slider values
    // The unit of the priority slider's logarithmic scale: 1 on volumes of whole-numbered samples
    // (the slider spans 1 .. nVertices), otherwise the largest recorded priority over nVertices,
    // so that the slider spans the priorities the data has instead of sitting at 0.
    double priorityUnit = 1.0;
    double PriorityUnit() const { return priorityUnit; }
    // Sizes from LowestReachableSize() to fullTreeSize are reachable by replaying the records of
    // the last pruning run; every stepping target is limited to that range.
    long lowestReachableSize = 0;  // tree size the last pruning run ended at; 0 = no run yet
    long LowestReachableSize() const;
    // The tree size at x (0..1, limited to it) on the tree-size slider's logarithmic scale:
    // fullTreeSize^x truncated, within 1 .. fullTreeSize (HeightField_Stepping.cpp).
    long FindLogTreeSize(float x);
};
