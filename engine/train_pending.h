// train_pending — the dialog library's wrappers of the interrupt box, and the least versions of
// the routines the training driver calls whose own modules come later: the live training chart
// and the ask link. Each records what it was asked, so that a caller can see it was asked.
// Whoever builds the real routine deletes it here.
#pragma once
#include <cstdint>

#include "kvaux/records.h"

struct TRAIN_RUN_STATE;

// The interrupt box (dialog plumbing's wrappers over kvaux, with Excel's messages let through
// while it is up): mode 1 at the start of a run, mode 2 "Completing Last Pass".
int16_t WRAPCALLINTERRUPTBOX(int16_t mode, const TNTSTRUCT *tnt);
int16_t WRAPDESTROYINTERRUPTBOX(void);

// The live training chart: set up with a window of points before the first cycle, one point a
// cycle, closed at the end of the run. Only recorded until the chart exists.
int16_t SET_UP_TRAIN_CHART(TRAIN_RUN_STATE *run, int16_t points, int16_t continuing);
int16_t UPDATE_TRAIN_CHART(TRAIN_RUN_STATE *run, float train_error, float unseen_error);
void CLOSE_TRAIN_CHART(TRAIN_RUN_STATE *run);

// What the least versions were asked, for the add-in's own checks and tests.
struct TRAIN_PENDING_RECORD {
    int16_t interrupt_mode;   // mode of the open interrupt box, 0 when none
    int16_t interrupt_modes_seen; // bit 1: mode 1 opened, bit 2: mode 2 opened
    int32_t chart_setups;     // SET_UP_TRAIN_CHART calls
    int16_t chart_points;     // window of points of the last set-up
    int32_t chart_updates;    // points added
};
extern TRAIN_PENDING_RECORD TRAIN_PENDING;

// Keys a scripted run presses: with the batch sink in use, a script line "esc after N" presses
// and releases ESC once the run has completed N cycles. Called once per cycle by the driver.
void TRAIN_SCRIPTED_KEYS(int32_t cycles_done);
// Called with the same count once per cycle when set: lets a host or a test act between cycles
// (move a frozen clock, press a key) the way a user acts while a run goes on.
extern void (*KVTRAIN_CYCLE_HOOK)(int32_t cycles_done);

// The ask link (ask links and operator asks): switched on after a successful ask while the hot
// link is on. Only counted until ask links exist.
int16_t TURN_ONENTRY_ON(void);
extern int32_t TRAIN_PENDING_ONENTRY_CALLS;
