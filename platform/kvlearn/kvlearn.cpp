// kvlearn — the learning engine: online back-propagation with momentum on the locked network
// record of kvmesh.
//
// The arithmetic, for a pattern with inputs x and targets t:
// - Forward: each node of layers 1 .. L sums its bias weight and its weighted links (and, in the
//   output layer of a network with direct links, the weighted inputs), then applies the
//   activation of ALGOSTRUCT mapped onto [low_scale, high_scale]: HTAN tanh, FASTHTAN
//   x / (1 + |x|) (no exponential), SIGMOID the logistic function, GAUSSIAN exp(-x^2), or the
//   user library's ActivationFunction with its TakeDerivative (both of the summed input, the
//   range being the library's own). With HTAN on [-1, 1] the node's output is tanh itself.
// - Error: e = t - y per output; the pass's error sum collects e^2 per output.
// - Step: output delta = g * s(e) * y'(net); hidden deltas by back-propagation through the
//   weights as they were before the step; each link changes by
//   rate * delta * (its source's output) + lambda * (its last change), the bias by
//   rate * delta + lambda * prev_bias. Prev_adj and prev_bias keep the changes made. A last change
//   smaller than 1e-30 is kept as 0 (in a held first layer, below, the vector step flushes
//   subnormal numbers to 0 instead), so that momentum never leaves subnormal numbers behind.
//
// What each training option does is written down in engine/kvlearn.h.
//
// The step is built twice, for AVX2 with FMA and for any machine; the engine takes the first
// where the processor has both. The two give the same results within rounding.
//
// The arrays stay locked for the whole run; a step reads and writes the record's connections
// and Prev_adj in place and keeps its work values on the stack or in module scratch rows, so
// it allocates nothing. Where the first layer's rows are long (64 inputs or more), the engine
// holds that layer while the record trains: each link's last change lives in its weight_aux,
// next to its weight, instead of in Prev_adj, and a learning step holds the layer's changes
// (biases included) back, so that the next step's forward pass makes them on its way through
// the same links. A large network then moves 16 bytes per link and pattern through the caches
// instead of more than 32. Measuring and recalling make the held changes first; every other
// call here, and kvmesh's routines through the settle hook this module gives kvmesh, let the
// hold go (Prev_adj and prev_bias up to date again), so only code that reads the arrays itself
// has to call KVMESH_SETTLE first. RECALLPATTERN copies its work values back into the node records;
// learning steps leave the node records' work values alone except prev_bias.
#include "engine/kvlearn.h"

#include <cmath>

#include "platform/kvlearn/engine.h"
#include "platform/kvlearn/kvlearn_tuning.h"

static ENGINE_SCRATCH SCRATCH;
static ENGINE_RUN RUN;

static KV_IDLE_PROC IDLE_PROC;      // the add-in's MyAbort, or null
static uint16_t SWITCH_TASKS;       // let other tasks run during the run
static DWORD LAST_IDLE_TICK;        // clock at the last call of IDLE_PROC
static uint32_t WORK_SINCE_CLOCK;   // connections stepped or measured since the clock was read
static const STEP_TABLE *STEP_IN_USE;

#define IDLE_SWITCHING_MS 25 // with task switching the host gets a turn this often
#define IDLE_PLAIN_MS 100    // without it, the callback still runs (it decides what to do)
#define CLOCK_EVERY_WORK 65536 // about 30 microseconds of work: reading the clock costs more than a small step

static const STEP_TABLE *CHOOSE_STEP(int vector) {
#if defined(__x86_64__) || defined(__i386__)
    if (vector && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return STEP_AVX2();
#endif
    return STEP_PORTABLE();
}

// Lets the engine's hold on a record go, whichever it is.
static void SETTLE_ALL(void) {
    if (SCRATCH.pending.net && STEP_IN_USE) STEP_IN_USE->settle(&SCRATCH.pending);
}

// Makes the held-back changes, so that a forward pass meets the weights as they stand.
static void APPLY_HELD(void) {
    if (SCRATCH.pending.net && STEP_IN_USE) STEP_IN_USE->apply(&SCRATCH.pending);
}

// kvmesh's hook: what is held back on this record.
static void SETTLE_HOOK(KVRUN_NETSTRUCT *net) {
    if (SCRATCH.pending.net == net) SETTLE_ALL();
}

// Hooked in while the library is loaded.
static struct SETTLE_REGISTRATION {
    SETTLE_REGISTRATION() { KVMESH_SET_SETTLE(SETTLE_HOOK); }
    ~SETTLE_REGISTRATION() { KVMESH_SET_SETTLE(nullptr); }
} SETTLE_REGISTERED;

int KVLEARN_SET_VECTOR_PATH(int on) {
    SETTLE_ALL();
    int was = STEP_IN_USE ? STEP_IN_USE != STEP_PORTABLE() : 1;
    STEP_IN_USE = CHOOSE_STEP(on);
    return was;
}

int KVLEARN_VECTOR_PATH(void) { return STEP_IN_USE ? STEP_IN_USE != STEP_PORTABLE() : CHOOSE_STEP(1) != STEP_PORTABLE(); }

static const STEP_TABLE *STEP_FUNCS(void) {
    if (!STEP_IN_USE) STEP_IN_USE = CHOOSE_STEP(1);
    return STEP_IN_USE;
}

void INIT_KVLEARN(KV_IDLE_PROC idle_proc) {
    IDLE_PROC = idle_proc;
    LAST_IDLE_TICK = GetTickCount();
    WORK_SINCE_CLOCK = 0;
    STEP_FUNCS();
}

void TELL_KVLEARN_ABOUT_NEW_NET(int16_t inputs, int16_t outputs, int16_t output_layer, int16_t layer1_size) {
    // The record carries the same shape and every call reads it from there; a new network
    // starts with an empty error sum and no run.
    SETTLE_ALL();
    RESET_CUMULATIVE_ERROR();
    RUN.rows = 0;
    RUN.seen = 0;
    RUN.running_sq = 0.0f;
}

void PASS_KVLEARN_INITIAL_TRAIN_VALUES(uint16_t usable_rows, float outlier_weighting, KVRUN_NETSTRUCT *net,
                                       uint16_t switch_tasks, int16_t reserved) {
    SETTLE_ALL();
    RUN.rows = usable_rows;
    RUN.outlier_weighting = outlier_weighting < 0.0f ? 0.0f : (outlier_weighting > 1.0f ? 1.0f : outlier_weighting);
    RUN.running_sq = 0.0f;
    RUN.seen = 0;
    SWITCH_TASKS = switch_tasks;
    LAST_IDLE_TICK = GetTickCount();
    WORK_SINCE_CLOCK = 0;
}

int LOCKNET(KVRUN_NETSTRUCT *net) { return JUSTLOCKNET(net); }

void RESET_CUMULATIVE_ERROR(void) {
    RUN.patterns = 0;
    for (double &s : RUN.sse) s = 0.0;
}

// Calls the idle callback when enough time has passed since the last call: by the clock,
// read once per slice of work, so that neither a small nor a huge network changes how often.
static void MAYBE_IDLE(const KVRUN_NETSTRUCT *net) {
    if (!IDLE_PROC) return;
    WORK_SINCE_CLOCK += (uint32_t)net->total_connections;
    if (WORK_SINCE_CLOCK < CLOCK_EVERY_WORK) return;
    WORK_SINCE_CLOCK = 0;
    DWORD now = GetTickCount();
    if (now - LAST_IDLE_TICK < (DWORD)(SWITCH_TASKS ? IDLE_SWITCHING_MS : IDLE_PLAIN_MS)) return;
    LAST_IDLE_TICK = now;
    IDLE_PROC();
}

// The activation of ALGOSTRUCT: its kind and the map of its natural range onto the data's.
static void SET_ACTIVATION(STEP_ARGS *a, const ALGOSTRUCT *algo) {
    float lo = -1.0f, hi = 1.0f;
    a->fn = nullptr;
    a->dfn = nullptr;
    switch (algo ? (int)algo->activation : (int)KV_ACT_HTAN) {
    case KV_ACT_FASTHTAN: a->kind = KVA_FAST; break;
    case KV_ACT_SIGMOID: a->kind = KVA_SIGMOID; lo = 0.0f; break;
    case KV_ACT_GAUSSIAN: a->kind = KVA_GAUSSIAN; lo = 0.0f; break;
    case KV_ACT_USER:
        if (algo->activation_fn && algo->derivative_fn) {
            a->kind = KVA_USER;
            a->fn = algo->activation_fn;
            a->dfn = algo->derivative_fn;
            lo = algo->low_scale;
            hi = algo->high_scale;
            break;
        }
        a->kind = KVA_TANH; // an unbound library: the driver falls back to HTAN too
        break;
    default: a->kind = KVA_TANH; break;
    }
    float want_lo = algo ? algo->low_scale : lo, want_hi = algo ? algo->high_scale : hi;
    if (!(want_lo < want_hi)) { want_lo = lo; want_hi = hi; }
    a->A = (want_hi - want_lo) / (hi - lo);
    a->B = want_lo - a->A * lo;
}

// The activation worked out for the last ALGOSTRUCT seen: a run passes the same record for
// every pattern, and working it out again would cost a small network a tenth of its step.
struct ACTIVATION_CACHE {
    uint16_t activation;
    float low_scale, high_scale;
    KV_ACTIVATION_FN fn;
    KV_DERIVATIVE_FN dfn;
    int valid;
    STEP_ARGS resolved; // kind, A, B, fn, dfn
};
static ACTIVATION_CACHE ACT_CACHE;

static void SET_ACTIVATION_CACHED(STEP_ARGS *a, const ALGOSTRUCT *algo) {
    ACTIVATION_CACHE &c = ACT_CACHE;
    if (!algo) {
        SET_ACTIVATION(a, algo);
        return;
    }
    if (!c.valid || c.activation != algo->activation || c.low_scale != algo->low_scale ||
        c.high_scale != algo->high_scale || c.fn != algo->activation_fn || c.dfn != algo->derivative_fn) {
        SET_ACTIVATION(&c.resolved, algo);
        c.activation = algo->activation;
        c.low_scale = algo->low_scale;
        c.high_scale = algo->high_scale;
        c.fn = algo->activation_fn;
        c.dfn = algo->derivative_fn;
        c.valid = 1;
    }
    a->kind = c.resolved.kind;
    a->A = c.resolved.A;
    a->B = c.resolved.B;
    a->fn = c.resolved.fn;
    a->dfn = c.resolved.dfn;
}

// Fills the arguments of one call; 0 (after a message) when the record is not usable.
static int PREPARE(STEP_ARGS *a, KVRUN_NETSTRUCT *net, const float *inputs, const float *targets,
                   const ALGOSTRUCT *algo) {
    if (__builtin_expect(!net->is_locked || !net->ptr_connections, 0)) {
        MessageBox(0, "Internal Error: Notify ZWK - Learning Engine Received Unlocked Net", "Kestrova Error",
                   MB_OK | MB_ICONEXCLAMATION);
        return 0;
    }
    // The error sum has room for the 255 outputs an Expert can have; a larger record would
    // write past it.
    if (__builtin_expect(net->layer_size[net->num_hidden_layers + 1] > KV_MAX_OUTPUTS, 0)) {
        MessageBox(0, "Internal Error: Notify ZWK - Learning Engine Received Too Many Outputs", "Kestrova Error",
                   MB_OK | MB_ICONEXCLAMATION);
        return 0;
    }
    a->net = net;
    a->inputs = inputs;
    a->targets = targets;
    a->rate = 0.0f;
    a->momentum = algo ? algo->lambda : 0.0f;
    a->direct_emphasis = 1.0f;
    SET_ACTIVATION_CACHED(a, algo);
    a->error_power = 1.0f;
    a->kohonen = a->freeze = 0;
    a->s = &SCRATCH;
    a->run = &RUN;
    a->sse = RUN.sse;
    return 1;
}

void LEARNQT(KVRUN_NETSTRUCT *net, const float *inputs, const float *targets, float learning_rate,
             const ALGOSTRUCT *algo, const KOHONEN_STRUCT *kohonen, float direct_emphasis) {
    STEP_ARGS a;
    if (!PREPARE(&a, net, inputs, targets, algo)) return;
    a.rate = learning_rate;
    a.direct_emphasis = direct_emphasis;
    if (kohonen) {
        a.error_power = kohonen->error_power;
        a.kohonen = kohonen->is_on != 0;
        a.freeze = kohonen->freeze != 0;
    }
    // Without the Kohonen option and with error power 1 the full step is the simple one.
    if (!a.kohonen && a.error_power == 1.0f) {
        STEP_FUNCS()->learn_simple(&a);
    } else {
        SETTLE_ALL();
        STEP_FUNCS()->learn(&a);
    }
    MAYBE_IDLE(net);
}

void LEARNQTFAST(KVRUN_NETSTRUCT *net, const float *inputs, const float *targets, float learning_rate,
                 const ALGOSTRUCT *algo, float direct_emphasis) {
    STEP_ARGS a;
    if (!PREPARE(&a, net, inputs, targets, algo)) return;
    a.rate = learning_rate;
    a.direct_emphasis = direct_emphasis;
    STEP_FUNCS()->learn_simple(&a);
    MAYBE_IDLE(net);
}

// Adds the last forward pass's errors to the sum.
static void ADD_ERROR(const KVRUN_NETSTRUCT *net, const float *targets) {
    const int L = net->num_hidden_layers + 1;
    const float *y = SCRATCH.act[L];
    for (int o = 0; o < net->layer_size[L]; o++) {
        double e = (double)targets[o] - y[o];
        RUN.sse[o] += e * e;
    }
    RUN.patterns++;
}

void ERRORQT(KVRUN_NETSTRUCT *net, const float *inputs, const float *targets, const ALGOSTRUCT *algo) {
    STEP_ARGS a;
    if (!PREPARE(&a, net, inputs, targets, algo)) return;
    APPLY_HELD();
    STEP_FUNCS()->forward(&a);
    ADD_ERROR(net, targets);
    MAYBE_IDLE(net);
}

void FASTERRORQT(KVRUN_NETSTRUCT *net, const float *inputs, const float *targets, const ALGOSTRUCT *algo) {
    ERRORQT(net, inputs, targets, algo);
}

void EVALUATE_AVERAGE_CELL_ERROR(float *error_out, const float *stddev, KVRUN_NETSTRUCT *net, float *second_out) {
    int outputs = net->layer_size[net->num_hidden_layers + 1];
    if (outputs > KV_MAX_OUTPUTS) outputs = KV_MAX_OUTPUTS; // refused by every step anyway
    double sum = 0.0, worst = 0.0;
    for (int o = 0; o < outputs; o++) {
        double e = 1.0;
        if (RUN.patterns > 0) {
            double rms = std::sqrt(RUN.sse[o] / RUN.patterns);
            double sd = stddev ? stddev[o] : 0.0;
            e = sd > 0.0 ? rms / sd : (rms > 0.0 ? 1.0 : 0.0);
            if (e > 1.0) e = 1.0;
        }
        sum += e;
        if (e > worst) worst = e;
    }
    if (error_out) *error_out = outputs > 0 ? (float)(sum / outputs) : 1.0f;
    if (second_out) *second_out = outputs > 0 ? (float)worst : 1.0f;
}

// The last forward pass into the node records, the output array and outputs_out.
static void WRITE_BACK(KVRUN_NETSTRUCT *net, float *outputs_out) {
    const int L = net->num_hidden_layers + 1;
    for (int j = 0; j <= L; j++) {
        NODE_RECORD *nodes = net->layer[j].ptr_nodes;
        for (int k = 0; k < net->layer_size[j]; k++) {
            nodes[k].output = SCRATCH.act[j][k];
            if (j > 0) nodes[k].net_input = SCRATCH.netin[j][k];
        }
    }
    for (int o = 0; o < net->layer_size[L]; o++) {
        if (net->ptr_output_array) net->ptr_output_array[o] = SCRATCH.act[L][o];
        if (outputs_out) outputs_out[o] = SCRATCH.act[L][o];
    }
}

void RECALLPATTERN(KVRUN_NETSTRUCT *net, const float *inputs, float *outputs_out, const ALGOSTRUCT *algo) {
    STEP_ARGS a;
    if (!PREPARE(&a, net, inputs, nullptr, algo)) return;
    APPLY_HELD();
    STEP_FUNCS()->forward(&a);
    WRITE_BACK(net, outputs_out);
}

void FASTRECALLPATTERN(KVRUN_NETSTRUCT *net, const float *inputs, float *outputs_out, const ALGOSTRUCT *algo) {
    RECALLPATTERN(net, inputs, outputs_out, algo);
}
