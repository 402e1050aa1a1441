// SelectionState: the contour the user holds and the last deletion, which RestoreDeleted undoes,
// and how contours are coloured. HeightField derives from it.
#pragma once

struct SelectionState {
    long selectionArc = -1;  // arc rooting the current selection, -1 = none
    float selectionValue = 0.0f;
    float selectionStartValue = 0.0f;
    long deletedSelectionArc = -1;
    float deletedSelectionValue = 0.0f, deletedSelectionStartValue = 0.0f;
    long deletedComplement = 0;  // 1: last deletion removed the complement of the selection

    bool colouredContours = false;  // draw each contour in its arc's own colour
};
