// The one layout rule shared by rows and columns, written once along an abstract axis.
#pragma once

class GLUTPane;

enum class LayoutAxis { Row, Column };

// The container's Reshape: sizes it from its children, places every child by the child's current
// size and then calls the child's Reshape. Row: children left to right in list order; alignment 1 = against
// the top, 2 = against the bottom, else centred. Column: the last child at the bottom and the first at the
// top; alignment 1 = against the left, 2 = against the right, else centred. The truncation remainder of the
// spare length goes to the last stretching child visited. All arithmetic in ints.
void LayOutLine(GLUTPane* container, LayoutAxis axis, int alignment, int requestedWidth, int requestedHeight);
