#include "HeightField.h"

// ---------------- collapse of arcs and the epsilon collapse ----------------



// ---------------- leaf pruning and priority measures ----------------



// ---------------- stepwise simplification ----------------



