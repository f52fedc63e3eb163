// kvlearn's inner records: the arguments of one step, the run's state and the scratch arrays.
// Plain data only: this header is also compiled into the AVX2 build of the step.
#pragma once
#include <cstdint>

#include "kvaux/records.h"
#include "kvmesh/kvmesh.h"

#define KV_LAYER_ROOM 2704 // one layer's scratch, 2700 nodes rounded up to whole vectors
#define KV_MAX_OUTPUTS 256 // the error sum's room

enum { KVA_TANH = 1, KVA_FAST, KVA_SIGMOID, KVA_GAUSSIAN, KVA_USER };

// Work values of the last pattern, one row per layer, each row contiguous and 64-byte aligned.
struct ENGINE_SCRATCH {
    alignas(64) float act[KV_MAX_LAYERS][KV_LAYER_ROOM];   // scaled activations; [0] = inputs
    alignas(64) float fval[KV_MAX_LAYERS][KV_LAYER_ROOM];  // activation before range scaling
    alignas(64) float netin[KV_MAX_LAYERS][KV_LAYER_ROOM]; // summed inputs
    alignas(64) float delta[KV_MAX_LAYERS][KV_LAYER_ROOM]; // error signals of the last step
    alignas(64) float back[KV_LAYER_ROOM];                 // error flowing into the layer below
    alignas(64) float ext[KV_LAYER_ROOM + 8];              // 1, then a layer's outputs: the bias as a link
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
};
const STEP_TABLE *STEP_PORTABLE(void);
const STEP_TABLE *STEP_AVX2(void); // only where the machine has AVX2 and FMA
