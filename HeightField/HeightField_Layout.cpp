#include "HeightField.h"

// ---------------- initial node positions ----------------



// ---------------- dot export and layout files ----------------



