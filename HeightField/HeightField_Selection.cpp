#include "HeightField.h"

// ---------------- active contours and isovalues ----------------



// ---------------- selection, deletion and restoration ----------------



