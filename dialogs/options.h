// options — the working-mode dialog's OK action, as KV_SETUP calls it without a window.
#pragma once
#include <cstdint>

// Applies G_MB_STRUCT: CHANGESET tells whether the mode differs from OLD_MB_STRUCT (so leaving
// offers to save it), and the automatic user mode keeps the training settings it allows. 1.
int16_t METHOD_IDOK(void);

// The range of random starting weights of the setup dialogs and KV_RANDOMIZE, and the radio
// button that shows it (103 to 105). SET_RAND_DEFAULTS gives -1.5, 1.5 and 105.
extern float MIN_RANDOM;
extern float MAX_RANDOM;
extern uint16_t DEFAULT_RANDOM_RB;
