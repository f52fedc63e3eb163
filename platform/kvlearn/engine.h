// kvlearn's inner records: the arguments of one step, the run's state and the scratch arrays.
// Plain data only: this header is also compiled into the AVX2 build of the step.
#pragma once
#include <cstdint>

#include "kvaux/records.h"
#include "kvmesh/kvmesh.h"

#define KV_LAYER_ROOM 2704 // one layer's scratch, 2700 nodes rounded up to whole vectors
#define KV_MAX_OUTPUTS 256 // the error sum's room

enum { KVA_TANH = 1, KVA_FAST, KVA_SIGMOID, KVA_GAUSSIAN, KVA_USER };

// The engine's hold on the first layer of the record it trains. Where that layer's rows are
// long, a learning step works there from the links' own weight_aux, which then holds each
// link's last change (Prev_adj lags until the record is settled), so that a link's weight and
// its change are one 8-byte read and write; and it holds the layer's link changes back, so that
// the next pattern's forward pass makes them on its way through the same links. One sweep over
// the layer per pattern instead of two, and 8 bytes a link each way instead of 12 and more.
#define KV_X2_PHASE_ROOM (2 * KV_LAYER_ROOM + 64) // one copy of the input pairs, with room around

struct ENGINE_PENDING {
    KVRUN_NETSTRUCT *net;               // the record held; null: none
    const void *connections, *prev_adj; // its arrays as they were locked then
    int32_t rows, links;                // layer 1's nodes, and the links of each (the inputs)
    int32_t held;                       // 1: the last pattern's link changes are still to be made
    int32_t flat;                       // 1: the layer's rows follow one another from entry 0 on
    int32_t down;                       // the direction of the last sweep over the layer
    float momentum;
    // The held pattern's inputs in the odd lanes; in the even lanes the same inputs, or once the
    // next pattern has come, its inputs.
    alignas(64) float x2_room[2 * KV_LAYER_ROOM + 32];
    alignas(64) float scaled[KV_LAYER_ROOM];            // per node: the learning rate times its delta
    alignas(64) float spare[4 * KV_X2_PHASE_ROOM];      // the step's own copies of the input pairs
};
// The input pairs start 16 floats into their room, so that a vector reaching a little before
// or after them stays inside it: the bias's (1, 1) first, then the inputs'; the four pairs
// after them repeat the first four, the four before them the last four, so that a group of
// four links across the end of a row finds the next row's first inputs in place, and one
// across its start the last inputs of the row before.
#define KV_X2(p) ((p)->x2_room + 16)

// Rows shorter than this are worked on as they stand: their sweep costs less than the hold.
#define KV_HOLD_MIN_LINKS 64

// Work values of the last pattern, one row per layer, each row contiguous and 64-byte aligned.
struct ENGINE_SCRATCH {
    alignas(64) float act[KV_MAX_LAYERS][KV_LAYER_ROOM];   // scaled activations; [0] = inputs
    alignas(64) float fval[KV_MAX_LAYERS][KV_LAYER_ROOM];  // activation before range scaling
    alignas(64) float netin[KV_MAX_LAYERS][KV_LAYER_ROOM]; // summed inputs
    alignas(64) float delta[KV_MAX_LAYERS][KV_LAYER_ROOM]; // error signals of the last step
    alignas(64) float back[KV_LAYER_ROOM];                 // error flowing into the layer below
    alignas(64) float ext[KV_LAYER_ROOM + 8];              // 1, then a layer's outputs: the bias as a link
    ENGINE_PENDING pending;
};

// State of the current run and of the error sum.
struct ENGINE_RUN {
    int32_t rows;             // usable training rows: the running error's span
    float outlier_weighting;  // 0 .. 1, damping of patterns far above the running error
    float running_sq;         // running mean of the patterns' mean squared errors
    int32_t seen;             // patterns learned since the run began
    int32_t patterns;         // patterns in the error sum
    double sse[KV_MAX_OUTPUTS]; // error sum: squared errors per output since the last reset
};

// One call, resolved once by the interface layer.
struct STEP_ARGS {
    KVRUN_NETSTRUCT *net;
    const float *inputs;
    const float *targets;
    float rate;            // learning rate
    float momentum;        // lambda
    float direct_emphasis; // learning-rate share of the direct input-to-output links
    int kind;              // KVA_...
    float A, B;            // activation range: scaled = A * f + B
    KV_ACTIVATION_FN fn;   // user library's functions (KVA_USER)
    KV_DERIVATIVE_FN dfn;
    float error_power;
    int kohonen, freeze;
    ENGINE_SCRATCH *s;
    ENGINE_RUN *run;
    double *sse;
};

// The step compiled for one instruction set.
struct STEP_TABLE {
    void (*learn)(const STEP_ARGS *a);
    void (*learn_simple)(const STEP_ARGS *a);
    void (*forward)(const STEP_ARGS *a);
    void (*apply)(ENGINE_PENDING *p);  // makes the held-back changes: the weights are current
    void (*settle)(ENGINE_PENDING *p); // the same, Prev_adj brought up to date, the hold let go
};
const STEP_TABLE *STEP_PORTABLE(void);
const STEP_TABLE *STEP_AVX2(void); // only where the machine has AVX2 and FMA
