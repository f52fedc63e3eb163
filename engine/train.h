// train — the training driver: trains the current Expert on its train ranges cycle after
// cycle until a stop rule fires or the user stops it, with auto-stop, auto-learn, auto-save,
// history lines and the "Continue Interrupted Train" state kept between runs.
//
// Errors inside a run are fractions (1.0 = no better than the outputs' means); NETSIZES_STRUCT
// keeps them as percent. Every routine that can fail shows its message and returns 0.
#pragma once
#include <cstdint>

#include "kvaux/records.h"
#include "kvmesh/kvmesh.h"
#include "platform/win16/win16.h"

#define KV_TEMP_HISTORY_FILE "kvtemp.his"
#define KV_AUTOSAVE_FILE "bestsave.net"
#define KV_HISTLINE_BYTES 91        // one history data line and its terminator
#define KV_AUTOSAVE_SECONDS 1800    // auto-save waits this long between saves
#define KV_ERROR_RING 6             // errors of the last cycles the live chart reads

// What a measuring pass works on: the locked caches and vectors of the run.
struct TRAIN_PASS_ARGS {
    const float *train_cache;  // column-major, column stride train_rows
    const float *unseen_cache; // column stride unseen_rows; null without unseen data
    float *input_vector;       // inputs floats
    float *target_vector;      // outputs floats
    uint16_t patterns;         // training rows without the min/max rows
    uint16_t train_rows;       // rows of the training cache, min/max rows included
    uint16_t unseen_rows;      // rows of the unseen cache
    uint16_t simple_net;       // use the engine's fast operations
};

// The whole state of one run, handed to the end-of-run routine (TRAIN_EXIT_ROUTINE), which
// releases every block named here and settles the Expert's errors, cycles and time.
struct TRAIN_RUN_STATE {
    // ---- how the run went ----
    int16_t result;            // 1 ended normally (rule, limit, user stop, auto-stop), 0 failed
    int16_t started;           // 1 once the first cycle began; 0: no error/cycle/time field changes
    int16_t interrupted;       // the user stopped the run with ESC
    int16_t quick_stopped;     // stopped with ESC under quick_exit: the last cycle is incomplete
    int16_t caller_type;       // TYPE_OF_CALLER of the run
    // ---- times (seconds of MY_TIME) ----
    int32_t start_total_time;  // total_train_time of the Expert when the run began
    int32_t run_start_time;
    int32_t last_cycle_time;
    // ---- errors (fractions) ----
    float train_error;         // final errors of the run
    float unseen_error;
    float last_train_error;    // errors at the top of the last cycle
    float last_unseen_error;
    // ---- auto-stop ----
    HGLOBAL h_best_copy;       // total_connections connection records, locked
    CONNECTION_RECORD *best_copy;
    HGLOBAL h_second_copy;     // the same size, locked; 0 when memory was short
    CONNECTION_RECORD *second_copy;
    int16_t second_copy_ok;
    int16_t have_best;         // best_copy holds the weights of the best point
    int32_t cycles_since_best;
    int32_t last_copy_at;      // cycles_since_best when second_copy was last taken
    float best_unseen;         // errors of the best point (fractions)
    float best_train;
    // ---- blocks and locks of the run ----
    int16_t net_locked;          // LOCKNET succeeded
    int16_t stddev_locked;       // HSTDDEVARRAY is locked (STDDEVARRAY valid)
    int16_t train_cache_locked;  // TRAIN_CACHE_HANDLE is locked
    int16_t unseen_cache_locked; // TRAIN_UNSEEN_CACHE_HANDLE is locked
    HGLOBAL h_input_vector;      // inputs floats, locked
    HGLOBAL h_target_vector;     // outputs floats, locked
    HGLOBAL h_histline;          // KV_HISTLINE_BYTES, locked; 0 without history
    char *histline;
    // ---- windows ----
    int16_t hooked;              // HookExcelWindow was called for this run
    int16_t interrupt_box_open;  // the interrupt box is up
    int16_t chart_made;          // the live chart stands
    int16_t chart_points;        // its window of points
    char chart_name[32];         // length-prefixed window name of the chart
    char chart_sheet[32];        // its scratch worksheet
};

// The driver's module state that outlives one call ("Continue" resumes from it).
struct TRAIN_MODULE_STATE {
    int32_t run_cycles;           // cycles counted by the driver, 1 during the first cycle
    int32_t run_start_time;       // seconds
    int32_t last_cycle_time;      // seconds
    float last_train_error;       // errors at the top of the current cycle (fractions)
    float last_unseen_error;
    float autosave_error;         // error of the last auto-saved state
    int32_t last_autosave_time;   // seconds of the last auto-save (or the run's start)
    float train_ring[KV_ERROR_RING];  // last six training errors
    float unseen_ring[KV_ERROR_RING]; // last six unseen errors
    int16_t ring_index;           // 0..5
};
extern TRAIN_MODULE_STATE TRAIN_STATE;

// ---- the driver ------------------------------------------------------------------------------
// continue_mode 0 "Train" (data read again), 1 "Continue Interrupted Train" (caches reused).
// 1 when the run ended normally, 0 on failure or Cancel at the history question.
// *interrupted_out = 1 only when the user stopped the run with ESC.
int16_t CALL_TRAIN(int16_t *interrupted_out, int16_t continue_mode, int16_t caller_type);
// Reads the training (and unseen) data into the caches and prepares the run. 1/0.
int16_t REREAD_TRAIN_CACHES(int16_t report_errors);
// One measuring pass without learning. *stop_out = 1 when ESC was confirmed under quick_exit.
void FINALFORWARDPASS(const float *train_cache, const float *unseen_cache, float *input_vector,
                      float *target_vector, uint16_t patterns, float *train_error_out, float *unseen_error_out,
                      int16_t with_unseen, uint16_t simple_net, int16_t *stop_out);
// The same over a pass record (the history writer's way in).
void FINALFORWARDPASS_ARGS(const TRAIN_PASS_ARGS *pass, int16_t with_unseen, float *train_error_out,
                           float *unseen_error_out, int16_t *stop_out);

// ---- auto-stop's weight copies -------------------------------------------------------------------
int16_t RESET_AUTOSTOP_VARIABLES(float unseen_error, float train_error, int16_t *have_best_out,
                                 float *best_unseen_out, float *best_train_out, int32_t *cycles_since_best_out,
                                 CONNECTION_RECORD *copy);
void COPY_WEIGHTS_AND_MAXCHG(CONNECTION_RECORD *copy, int16_t compare, int16_t *changed_out,
                             int32_t cycles_since_best, int32_t *last_copy_at_out);
void RESTORE_WEIGHTS(const CONNECTION_RECORD *copy, int32_t connections);

// Auto-stop after a cycle: takes the cycle's errors in run->unseen_error and train_error.
// *stop_out = 1 when the run must end now (the best point's weights, errors and cycle count are
// then in place). 0 when a copy failed.
int16_t AUTOSTOP_RULE(TRAIN_RUN_STATE *run, int16_t *stop_out);

// ---- the rules, each a pure step over numbers ----------------------------------------------------
// Auto-learn's factor from the smoothed errors, and the rate it gives (bounded).
float AUTOLEARN_RATE(float rate, float previous_smoothed_error, float smoothed_error);
// Seconds of the clock behind the driver's times.
int32_t MY_TIME(void);
