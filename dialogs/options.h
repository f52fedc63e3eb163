// options — the working-mode dialog's OK action, as KV_SETUP calls it without a window.
#pragma once
#include <cstdint>

// Applies G_MB_STRUCT: CHANGESET tells whether the mode differs from OLD_MB_STRUCT (so leaving
// offers to save it), and the automatic user mode keeps the training settings it allows. 1.
int16_t METHOD_IDOK(void);
