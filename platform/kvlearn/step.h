// kvlearn's learning step and forward pass, written once over a small set of kernels.
//
// Included by exactly two sources: step_portable.cpp (plain C++) and step_avx2.cpp (built with
// AVX2 and FMA). Each defines its kernels and a namespace first, then includes this file, so the
// same arithmetic is compiled once per instruction set. Everything here has internal linkage and
// touches no standard-library template, so no code built for AVX2 can be shared with the
// portable build by the linker.
//
// Kernels the including file defines (x is contiguous, w2 the interleaved weight/weight_aux
// pairs of one node's links, read and written at w2[2i] only):
//   float K_DOT2(const float *w2, const float *x, int n)            -> sum of w2[2i] * x[i]
//   void  K_UPDATE2(float *w2, float *pa, const float *x, int n, float scaled, float mom)
//         change = scaled * x[i] + mom * pa[i]; w2[2i] += change; pa[i] = change
//   void  K_UPDATE2_BACK(..., float d, float *back)                 -> as K_UPDATE2, and first
//         back[i] += w2[2i] * d with the weight before its change
//   void  K_UPDATE_SHORT(...)  -> as K_UPDATE2, for rows of fewer than 16 links
//   void  K_AUX_UPDATE(float *w2, const float *x2, int n, float scaled, float mom)
//         change = scaled * x2[2i+1] + mom * w2[2i+1]; w2[2i] += change; w2[2i+1] = change (the
//         link's last change kept in its weight_aux; x2 holds each input twice)
//   void  K_AUX_LAYER_DOT(conn, nodes, rows, x2, xn2, n, scaled, mom, flat, spare, out) -> K_AUX_UPDATE of each
//         whole row (n links from first_connection on, scaled[k] each), then out[k] = the sum of
//         the changed w2[2i] * xn2[2i] (xn2: the next inputs in the even lanes; the odd lanes
//         are never summed, and may be x2 itself);
//         may write out up to the next multiple of 8; flat (1 or -1, the direction to walk the
//         layer in; 0: row by row): the rows follow one another from conn on, and x2 and xn2
//         repeat their first four pairs after the row and their last four before it; spare:
//         room for the kernel's own copies (4 x KV_X2_PHASE_ROOM floats, 64-byte aligned)
//   void  K_SPREAD(const float *x, int n, float *out)                -> out[2i] = out[2i+1] = x[i]
//   void  K_SPREAD_EVENS(const float *x, int n, float *out)          -> out[2i] = x[i], odd lanes kept
//   void  K_ACTIVATE(int kind, const float *net, float *f, int n)   -> unscaled activation
//   void  K_DOT2_ROWS(w2, stride, x, n, rows, out, accumulate)      -> K_DOT2 of rows rows, row r
//         at w2 + r * stride, into (or added to) out[r]; may write out up to the next multiple of 8
// and KV_OWN_VECTORS, the attribute of the general step and forward pass: where the kernels are
// vector code, the compiler's vector versions of the short loops around them cost more than
// they save; where they are plain loops, the compiler's vectors are all the speed there is.

// ---- activation: f of the summed input, its derivative from f and the input ----

// KIND is fixed at compile time, so that the hot loops carry no switch.
template <int KIND>
__attribute__((always_inline)) static inline float STEP_DERIV(const STEP_ARGS *a, float f, float x) {
    if constexpr (KIND == KVA_TANH) return 1.0f - f * f;
    else if constexpr (KIND == KVA_FAST) {
        float d = 1.0f + (x < 0 ? -x : x);
        return 1.0f / (d * d);
    } else if constexpr (KIND == KVA_SIGMOID) return f * (1.0f - f);
    else if constexpr (KIND == KVA_GAUSSIAN) return -2.0f * x * f;
    else return a->dfn(x);
}

// Activates one layer: fval = f(net), act = A * f + B (the activation range of ALGOSTRUCT).
__attribute__((always_inline)) static inline void STEP_ACTIVATE_LAYER(const STEP_ARGS *a, const float *net, float *fval, float *act, int n) {
    if (a->kind == KVA_USER) {
        for (int k = 0; k < n; k++) fval[k] = a->fn(net[k]);
    } else {
        K_ACTIVATE(a->kind, net, fval, n);
    }
    const float A = a->A, B = a->B;
    if (A == 1.0f && B == 0.0f) {
        for (int k = 0; k < n; k++) act[k] = fval[k];
    } else {
        for (int k = 0; k < n; k++) act[k] = A * fval[k] + B;
    }
}

// ---- the hold on the first layer ----

// Whether the hold is still on the record it was taken on (a lock in between moves arrays).
__attribute__((always_inline)) static inline bool STEP_HOLD_VALID(const ENGINE_PENDING *p, const KVRUN_NETSTRUCT *net) {
    return net->is_locked && p->connections == net->ptr_connections && p->prev_adj == net->ptr_prev_adj &&
           net->num_hidden_layers >= 1 && p->rows == net->layer_size[1] && p->links == net->layer_size[0];
}

// Makes the held-back link changes: the record's weights are current again.
static void STEP_APPLY(ENGINE_PENDING *p) {
    KVRUN_NETSTRUCT *net = p->net;
    if (!net || !p->held) return;
    p->held = 0;
    if (!STEP_HOLD_VALID(p, net)) {
        p->net = nullptr;
        return;
    }
    float *conn = (float *)net->ptr_connections;
    const NODE_RECORD *nodes = net->layer[1].ptr_nodes;
    for (int k = 0; k < p->rows; k++)
        K_AUX_UPDATE(conn + 2 * (size_t)nodes[k].first_connection, KV_X2(p), p->links + 1, p->scaled[k], p->momentum);
}

// Lets the hold go: the held-back changes made, each link's last change back in Prev_adj.
static void STEP_SETTLE(ENGINE_PENDING *p) {
    KVRUN_NETSTRUCT *net = p->net;
    if (!net) return;
    STEP_APPLY(p);
    p->net = nullptr;
    if (!STEP_HOLD_VALID(p, net)) return;
    const CONNECTION_RECORD *conn = net->ptr_connections;
    float *pa = net->ptr_prev_adj;
    NODE_RECORD *nodes = net->layer[1].ptr_nodes;
    for (int k = 0; k < p->rows; k++) {
        const int32_t f = nodes[k].first_connection;
        for (int i = 0; i <= p->links; i++) pa[f + i] = conn[f + i].weight_aux;
        nodes[k].prev_bias = conn[f].weight_aux;
    }
}

// Whether the hold is on this step's record; a hold on any other record is let go.
__attribute__((always_inline)) static inline bool STEP_HOLD_HERE(const STEP_ARGS *a) {
    ENGINE_PENDING *p = &a->s->pending;
    if (!p->net) return false;
    if (p->net == a->net && STEP_HOLD_VALID(p, a->net)) return true;
    STEP_SETTLE(p);
    return false;
}

// Whether a learning step holds this record's first layer: rows long enough.
__attribute__((always_inline)) static inline bool STEP_HOLDS(const KVRUN_NETSTRUCT *net) {
    return net->num_hidden_layers >= 1 && net->layer_size[0] >= KV_HOLD_MIN_LINKS && net->layer_size[1] <= KV_LAYER_ROOM;
}

// Layer 1's summed inputs for this pattern (x). A hold with changes held back makes them on
// the way; a record held with none works like any other.
__attribute__((always_inline)) static inline bool STEP_FUSED_LAYER1(const STEP_ARGS *a, const float *x, float *netin) {
    ENGINE_PENDING *p = &a->s->pending;
    if (!STEP_HOLD_HERE(a) || !p->held) return false;
    KVRUN_NETSTRUCT *net = a->net;
    float *x2 = KV_X2(p);
    K_SPREAD_EVENS(x, p->links, x2 + 2); // the bias's pair stays (1, 1)
    const int n = p->links + 1;
    for (int i = 0; i < 8; i++) {
        x2[2 * n + i] = x2[i];
        x2[i - 8] = x2[2 * n - 8 + i];
    }
    // Every other sweep goes from the layer's end back to its start, so that each begins where
    // the last one ended, on links still in the first-level cache.
    p->down = !p->down;
    K_AUX_LAYER_DOT((float *)net->ptr_connections, net->layer[1].ptr_nodes, p->rows, x2, x2, n, p->scaled, p->momentum,
                    p->flat ? (p->down ? -1 : 1) : 0, p->spare, netin);
    p->held = 0;
    return true;
}

// Takes the hold on this step's record where it is not held yet: each link's last change from
// Prev_adj into its weight_aux, each bias's from prev_bias.
__attribute__((always_inline)) static inline void STEP_TAKE_HOLD(const STEP_ARGS *a) {
    ENGINE_PENDING *p = &a->s->pending;
    KVRUN_NETSTRUCT *net = a->net;
    if (STEP_HOLD_HERE(a)) return;
    CONNECTION_RECORD *conn = net->ptr_connections;
    const float *pa = net->ptr_prev_adj;
    const NODE_RECORD *nodes = net->layer[1].ptr_nodes;
    const int rows = net->layer_size[1], links = net->layer_size[0];
    p->flat = 1;
    p->down = 0;
    for (int k = 0; k < rows; k++) {
        const int32_t f = nodes[k].first_connection;
        conn[f].weight_aux = nodes[k].prev_bias;
        for (int i = 1; i <= links; i++) conn[f + i].weight_aux = pa[f + i];
        if (f != k * (links + 1)) p->flat = 0;
    }
    p->connections = net->ptr_connections;
    p->prev_adj = net->ptr_prev_adj;
    p->rows = rows;
    p->links = links;
    p->held = 0;
    p->net = net;
}

// Holds layer 1's changes back, biases included (each node's rate times delta is in p->scaled
// already).
__attribute__((always_inline)) static inline void STEP_HOLD(const STEP_ARGS *a, const float *x) {
    ENGINE_PENDING *p = &a->s->pending;
    float *x2 = KV_X2(p);
    x2[0] = x2[1] = 1.0f;
    K_SPREAD(x, p->links, x2 + 2);
    p->momentum = a->momentum;
    p->held = 1;
}

// Forward pass into the scratch arrays: act[0] = inputs, act[j] the outputs of layer j. FUSE:
// a learning step's pass, which makes the changes held back on this record on its way.
template <bool FUSE>
KV_OWN_VECTORS static void STEP_FORWARD(const STEP_ARGS *a) {
    const KVRUN_NETSTRUCT *net = a->net;
    ENGINE_SCRATCH *s = a->s;
    const int L = net->num_hidden_layers + 1;
    const int inputs = net->layer_size[0];
    for (int i = 0; i < inputs; i++) s->act[0][i] = a->inputs[i];
    const float *conn = (const float *)net->ptr_connections;
    for (int j = 1; j <= L; j++) {
        const NODE_RECORD *nodes = net->layer[j].ptr_nodes;
        const int n = net->layer_size[j], prev = net->layer_size[j - 1];
        const bool direct = j == L && net->direct_connections;
        if (FUSE && j == 1 && STEP_FUSED_LAYER1(a, s->act[0], s->netin[1])) {
            STEP_ACTIVATE_LAYER(a, s->netin[1], s->fval[1], s->act[1], n);
            continue;
        }
        // The layer's rows follow one another (incoming[j] links each, bias first), so the
        // bias is one more link, from an input that is always 1.
        const float *first = conn + 2 * (size_t)nodes[0].first_connection;
        const int stride = 2 * net->incoming[j];
        float *ext = s->ext;
        ext[0] = 1.0f;
        for (int i = 0; i < prev; i++) ext[1 + i] = s->act[j - 1][i];
        // The direct links follow the layer's in each row: where there is room, the inputs
        // follow the layer's outputs too, and each row is one sum.
        if (direct && prev + 1 + inputs <= (int)(sizeof s->ext / sizeof s->ext[0])) {
            for (int i = 0; i < inputs; i++) ext[1 + prev + i] = s->act[0][i];
            K_DOT2_ROWS(first, stride, ext, prev + 1 + inputs, n, s->netin[j], false);
        } else {
            K_DOT2_ROWS(first, stride, ext, prev + 1, n, s->netin[j], false);
            if (direct) K_DOT2_ROWS(first + 2 + 2 * prev, stride, s->act[0], inputs, n, s->netin[j], true);
        }
        STEP_ACTIVATE_LAYER(a, s->netin[j], s->fval[j], s->act[j], n);
    }
}

// The step a pattern takes is scaled down when its error is far above the running error.
__attribute__((always_inline)) static inline float STEP_OUTLIER_FACTOR(const STEP_ARGS *a, float pattern_sq) {
    ENGINE_RUN *run = a->run;
    float g = 1.0f;
    if (run->outlier_weighting > 0.0f && run->seen >= run->rows && pattern_sq > 9.0f * run->running_sq &&
        run->running_sq > 0.0f) {
        float ratio = 3.0f * __builtin_sqrtf(run->running_sq / pattern_sq);
        g = __builtin_powf(ratio, run->outlier_weighting);
    }
    int32_t span = run->seen < run->rows ? run->seen + 1 : run->rows;
    run->running_sq += (pattern_sq - run->running_sq) / (float)(span > 0 ? span : 1);
    if (run->seen < 0x7FFFFFFF) run->seen++;
    return g;
}

// One back-propagation step. SIMPLE drops what a simple network never needs (error power,
// Kohonen option), so the fast path pays for no test it cannot use. HOLD (simple steps only):
// the record's first layer is held (STEP_HOLDS).
template <bool SIMPLE, int KIND, bool HOLD = false>
KV_OWN_VECTORS static void STEP_LEARN(const STEP_ARGS *a) {
    KVRUN_NETSTRUCT *net = a->net;
    ENGINE_SCRATCH *__restrict s = a->s;
    const int L = net->num_hidden_layers + 1;
    const int inputs = net->layer_size[0], outputs = net->layer_size[L];
    if (!SIMPLE) STEP_SETTLE(&s->pending);
    STEP_FORWARD<HOLD>(a);

    // Output errors: summed for the pass, then turned into the output deltas.
    float pattern_sq = 0.0f;
    for (int o = 0; o < outputs; o++) {
        float e = a->targets[o] - s->act[L][o];
        a->sse[o] += (double)e * e;
        pattern_sq += e * e;
        s->delta[L][o] = e;
    }
    a->run->patterns++;
    pattern_sq /= (float)outputs;
    const float g = (a->run->outlier_weighting > 0.0f ? STEP_OUTLIER_FACTOR(a, pattern_sq) : 1.0f) * a->A;
    for (int o = 0; o < outputs; o++) {
        float e = s->delta[L][o];
        if (!SIMPLE && a->error_power != 1.0f) {
            float m = __builtin_powf(e < 0 ? -e : e, a->error_power);
            e = e < 0 ? -m : m;
        }
        s->delta[L][o] = g * e * STEP_DERIV<KIND>(a, s->fval[L][o], s->netin[L][o]);
    }

    // Layer by layer from the outputs: deltas of the layer below from the weights before their
    // change, then the change (momentum from Prev_adj and prev_bias).
    float *__restrict conn = (float *)net->ptr_connections;
    float *__restrict prev_adj = net->ptr_prev_adj;
    const float mom = a->momentum;
    int winner = -1;
    if (!SIMPLE && a->kohonen) {
        const float *h = s->act[1];
        winner = 0;
        for (int k = 1; k < net->layer_size[1]; k++)
            if (h[k] > h[winner]) winner = k;
    }
    const bool hold = SIMPLE && HOLD;
    if (hold) STEP_TAKE_HOLD(a);
    for (int j = L; j >= 1; j--) {
        NODE_RECORD *nodes = net->layer[j].ptr_nodes;
        const int n = net->layer_size[j], prev = net->layer_size[j - 1];
        const bool direct = j == L && net->direct_connections;
        const bool frozen = !SIMPLE && j == L && a->kohonen && a->freeze;
        float *held = hold && j == 1 ? s->pending.scaled : nullptr;
        const float *__restrict below = s->act[j - 1];
        float *__restrict back = s->back;
        if (j > 1)
            for (int i = 0; i < prev; i++) back[i] = 0.0f;
        for (int k = 0; k < n; k++) {
            const float d = s->delta[j][k];
            float *w2 = conn + 2 * (size_t)nodes[k].first_connection;
            float *pa = prev_adj + nodes[k].first_connection;
            const bool learns = !frozen && (SIMPLE || winner < 0 || j != 1 || k == winner);
            if (!learns) {
                if (j > 1)
                    for (int i = 0; i < prev; i++) back[i] += w2[2 + 2 * i] * d;
                continue;
            }
            const float scaled = a->rate * d;
            if (j > 1)
                K_UPDATE2_BACK(w2 + 2, pa + 1, below, prev, scaled, mom, d, back);
            else if (held) {
                held[k] = scaled; // the bias's change too
                continue;
            } else
                K_UPDATE2(w2 + 2, pa + 1, below, prev, scaled, mom);
            if (direct) K_UPDATE2(w2 + 2 + 2 * prev, pa + 1 + prev, s->act[0], inputs, scaled * a->direct_emphasis, mom);
            const float change = scaled + mom * nodes[k].prev_bias;
            w2[0] += change;
            nodes[k].prev_bias = pa[0] = KV_DROP_TINY(change);
        }
        if (j > 1) {
            float *__restrict d_below = s->delta[j - 1];
            const float *__restrict f = s->fval[j - 1], *__restrict x = s->netin[j - 1];
            for (int i = 0; i < prev; i++) d_below[i] = back[i] * a->A * STEP_DERIV<KIND>(a, f[i], x[i]);
        }
    }
    if (hold) STEP_HOLD(a, s->act[0]);
}

// The step of a simple network (one hidden layer, one output): the same arithmetic as
// STEP_LEARN<true>, with the layout's fixed places instead of the general walk and the
// activation fixed at compile time, since on a small network the walk and the dispatch cost
// more than the arithmetic. Work values live in local arrays (or, for a large hidden layer, the
// scratch rows), which the compiler knows the record's arrays cannot overlap.
template <int KIND>
static inline float ONE_ACT(float x) { return KV_ACTIVATE_ONE(KIND, x); }


#define ONE_OUTPUT_LOCAL 128 // hidden layers up to this size keep their work values on the stack

template <int KIND, bool HOLD>
static void STEP_LEARN_ONE_OUTPUT(const STEP_ARGS *a) {
    KVRUN_NETSTRUCT *net = a->net;
    ENGINE_SCRATCH *s = a->s;
    const int I = net->layer_size[0], H = net->layer_size[1];
    const bool direct = net->direct_connections != 0;
    const float *__restrict x = a->inputs;
    float *__restrict conn = (float *)net->ptr_connections;
    float *__restrict prev_adj = net->ptr_prev_adj;
    NODE_RECORD *hidden = net->layer[1].ptr_nodes, *out = net->layer[2].ptr_nodes;
    const float A = a->A, B = a->B, mom = a->momentum, rate = a->rate;

    // Short rows go through plain loops that do all of one node's work while its values are
    // in registers; rows of eight links or more through the vector kernels.
    const bool short_in = I < 8, short_hidden = H < 16;
    float local[4][ONE_OUTPUT_LOCAL]; // whole vectors: row sums come eight at a time
    const bool on_stack = H <= ONE_OUTPUT_LOCAL;
    float *__restrict netin = on_stack ? local[0] : s->netin[1];
    float *__restrict f = on_stack ? local[1] : s->fval[1];
    float *__restrict h = on_stack ? local[2] : s->act[1];
    float *__restrict back = on_stack ? local[3] : s->back;

    // Forward: node k of layer 1 owns the (I + 1) links from k (I + 1) on, the output the rest.
    if (HOLD && STEP_FUSED_LAYER1(a, x, netin)) {
    } else if (short_in) {
        for (int k = 0; k < H; k++) {
            const float *w2 = conn + 2 * (size_t)k * (I + 1);
            float sum = w2[0];
            for (int i = 0; i < I; i++) sum += w2[2 + 2 * i] * x[i];
            netin[k] = sum;
        }
    } else {
        float *ext = s->ext; // 1, then the inputs: the bias as a link
        ext[0] = 1.0f;
        for (int i = 0; i < I; i++) ext[1 + i] = x[i];
        K_DOT2_ROWS(conn, 2 * (I + 1), ext, I + 1, H, netin, false);
    }
    if (short_hidden) {
        for (int k = 0; k < H; k++) {
            f[k] = ONE_ACT<KIND>(netin[k]);
            h[k] = A * f[k] + B;
        }
    } else {
        STEP_ACTIVATE_LAYER(a, netin, f, h, H);
    }
    const int32_t first = H * (I + 1);
    float *wo = conn + 2 * (size_t)first;
    float sum = wo[0];
    if (short_hidden) {
        for (int k = 0; k < H; k++) sum += wo[2 + 2 * k] * h[k];
    } else {
        sum += K_DOT2(wo + 2, h, H);
    }
    if (direct) sum += K_DOT2(wo + 2 + 2 * H, x, I);
    const float fo = ONE_ACT<KIND>(sum);
    const float y = A * fo + B;

    // Error and the output's delta.
    const float e = a->targets[0] - y;
    a->sse[0] += (double)e * e;
    a->run->patterns++;
    const float g = a->run->outlier_weighting > 0.0f ? STEP_OUTLIER_FACTOR(a, e * e) : 1.0f;
    const float d = g * A * e * STEP_DERIV<KIND>(a, fo, sum);
    const float scaled = rate * d;
    float *pao = prev_adj + first;

    // Output links, with each hidden delta from its link before the change.
    if (short_hidden) {
        for (int k = 0; k < H; k++) {
            float w = wo[2 + 2 * k];
            back[k] = w * d * A * STEP_DERIV<KIND>(a, f[k], netin[k]);
            float c = scaled * h[k] + mom * pao[1 + k];
            wo[2 + 2 * k] = w + c;
            pao[1 + k] = KV_DROP_TINY(c);
        }
    } else {
        for (int k = 0; k < H; k++) back[k] = 0.0f;
        K_UPDATE2_BACK(wo + 2, pao + 1, h, H, scaled, mom, d, back);
        for (int k = 0; k < H; k++) back[k] = back[k] * A * STEP_DERIV<KIND>(a, f[k], netin[k]);
    }
    if (direct) K_UPDATE2(wo + 2 + 2 * H, pao + 1 + H, x, I, scaled * a->direct_emphasis, mom);
    float change = scaled + mom * out[0].prev_bias;
    wo[0] += change;
    out[0].prev_bias = pao[0] = KV_DROP_TINY(change);

    // Hidden links and biases: on a held network held back for the next pattern's forward pass.
    const bool hold = HOLD;
    if (hold) STEP_TAKE_HOLD(a);
    for (int k = 0; k < H; k++) {
        float *w2 = conn + 2 * (size_t)k * (I + 1);
        float *pa = prev_adj + (size_t)k * (I + 1);
        const float sk = rate * back[k];
        if (hold) {
            s->pending.scaled[k] = sk; // the bias's change too
            continue;
        } else if (short_in) {
            for (int i = 0; i < I; i++) {
                float c = sk * x[i] + mom * pa[1 + i];
                w2[2 + 2 * i] += c;
                pa[1 + i] = KV_DROP_TINY(c);
            }
        } else {
            K_UPDATE2(w2 + 2, pa + 1, x, I, sk, mom);
        }
        change = sk + mom * hidden[k].prev_bias;
        w2[0] += change;
        hidden[k].prev_bias = pa[0] = KV_DROP_TINY(change);
    }
    if (hold) STEP_HOLD(a, x);
}

// The one-output step for the smallest networks (fewer than 8 inputs, fewer than 16 hidden
// nodes), where the whole step is a few dozen multiply-adds and its speed is the length of the
// chain from one pattern's weights to the next one's: each loop does all of one node's work,
// sums are split into independent partial sums, and every factor that does not need the
// output's error is worked out while the output is still being computed. The work values
// stay local (no one reads a learning step's; a recall makes its own).
//
// NI, the number of inputs (1 .. 7), is fixed at compile time so that the loops over a node's
// links unroll whole. The loops are kept out of vector registers: a vector load of links that
// the last pattern stored one by one has to wait for those stores to reach the cache.
template <int KIND, int NI>
__attribute__((optimize("no-tree-vectorize"))) static void STEP_LEARN_TINY(const STEP_ARGS *a) {
    KVRUN_NETSTRUCT *net = a->net;
    constexpr int I = NI;
    const int H = net->layer_size[1];
    const bool direct = net->direct_connections != 0;
    const float *__restrict x = a->inputs;
    float *__restrict w = (float *)net->ptr_connections;
    float *__restrict pa = net->ptr_prev_adj;
    NODE_RECORD *hidden = net->layer[1].ptr_nodes, *out = net->layer[2].ptr_nodes;
    const float A = a->A, B = a->B, mom = a->momentum, rate = a->rate;
    float *wo = w + 2 * H * (I + 1);
    float *pao = pa + H * (I + 1);
    float netin[16] = {}, f[16], h[16], q[16]; // lanes past the layer activate zeros, never read

    // The direct links' share of the output's sum needs nothing of the hidden layer.
    float dsum0 = 0.0f, dsum1 = 0.0f;
    if (direct) {
        const float *wd = wo + 2 + 2 * H;
        int i = 0;
        for (; i + 2 <= I; i += 2) {
            dsum0 += wd[2 * i] * x[i];
            dsum1 += wd[2 * i + 2] * x[i + 1];
        }
        if (i < I) dsum0 += wd[2 * i] * x[i];
    }
    for (int k = 0; k < H; k++) {
        const float *r = w + 2 * k * (I + 1);
        float s0 = r[0], s1 = 0.0f;
        int i = 0;
        for (; i + 2 <= I; i += 2) {
            s0 += r[2 + 2 * i] * x[i];
            s1 += r[4 + 2 * i] * x[i + 1];
        }
        if (i < I) s0 += r[2 + 2 * i] * x[i];
        netin[k] = s0 + s1;
    }
    // The hidden layer's activations at once (whole vectors: the rows have room to 16).
    K_ACTIVATE(KIND, netin, f, H);
    for (int k = 0; k < H; k++) {
        h[k] = A * f[k] + B;
        // What turns the output's delta into this node's: its link (before the change) and slope.
        q[k] = wo[2 + 2 * k] * A * STEP_DERIV<KIND>(a, f[k], netin[k]);
    }
    float o0 = wo[0], o1 = 0.0f, o2 = 0.0f, o3 = 0.0f;
    int k4 = 0;
    for (; k4 + 4 <= H; k4 += 4) {
        o0 += wo[2 + 2 * k4] * h[k4];
        o1 += wo[4 + 2 * k4] * h[k4 + 1];
        o2 += wo[6 + 2 * k4] * h[k4 + 2];
        o3 += wo[8 + 2 * k4] * h[k4 + 3];
    }
    for (; k4 < H; k4++) o1 += wo[2 + 2 * k4] * h[k4];
    const float sum = ((o0 + o1) + (o2 + o3)) + (dsum0 + dsum1);
    const float fo = ONE_ACT<KIND>(sum);
    const float y = A * fo + B;
    const float slope = rate * A * STEP_DERIV<KIND>(a, fo, sum);

    const float e = a->targets[0] - y;
    a->sse[0] += (double)e * e;
    a->run->patterns++;
    const float ge = a->run->outlier_weighting > 0.0f ? STEP_OUTLIER_FACTOR(a, e * e) * e : e;
    const float scaled = ge * slope; // rate times the output's delta

    K_UPDATE_SHORT(wo + 2, pao + 1, h, H, scaled, mom);
    if (direct) K_UPDATE_SHORT(wo + 2 + 2 * H, pao + 1 + H, x, I, scaled * a->direct_emphasis, mom);
    float c = scaled + mom * out[0].prev_bias;
    wo[0] += c;
    out[0].prev_bias = pao[0] = KV_DROP_TINY(c);

    for (int k = 0; k < H; k++) {
        float *r = w + 2 * k * (I + 1);
        float *p = pa + k * (I + 1);
        const float sk = scaled * q[k];
        K_UPDATE_SHORT(r + 2, p + 1, x, I, sk, mom);
        float cb = sk + mom * hidden[k].prev_bias;
        r[0] += cb;
        hidden[k].prev_bias = p[0] = KV_DROP_TINY(cb);
    }
}

// The tiny step for the number of inputs of the network (1 .. 7).
template <int KIND>
static void STEP_LEARN_TINY_FOR(const STEP_ARGS *a) {
    switch (a->net->layer_size[0]) {
    case 1: return STEP_LEARN_TINY<KIND, 1>(a);
    case 2: return STEP_LEARN_TINY<KIND, 2>(a);
    case 3: return STEP_LEARN_TINY<KIND, 3>(a);
    case 4: return STEP_LEARN_TINY<KIND, 4>(a);
    case 5: return STEP_LEARN_TINY<KIND, 5>(a);
    case 6: return STEP_LEARN_TINY<KIND, 6>(a);
    default: return STEP_LEARN_TINY<KIND, 7>(a);
    }
}

// The simple step of a network whose first layer is held, within KV_HELD_GUARD (the build's
// floating-point mode for the held layer).
__attribute__((noinline)) static void STEP_LEARN_HELD(const STEP_ARGS *a, bool one_output) {
    KV_HELD_GUARD;
#define KV_HELD_CASE(K)                                                                                       \
    case K: return one_output ? STEP_LEARN_ONE_OUTPUT<K, true>(a) : STEP_LEARN<true, K, true>(a)
    switch (a->kind) {
        KV_HELD_CASE(KVA_TANH);
        KV_HELD_CASE(KVA_FAST);
        KV_HELD_CASE(KVA_SIGMOID);
        KV_HELD_CASE(KVA_GAUSSIAN);
    default: return STEP_LEARN<true, KVA_USER, true>(a);
    }
#undef KV_HELD_CASE
}

// The simple step for the activation of the call.
static void STEP_LEARN_SIMPLE(const STEP_ARGS *a) {
    const KVRUN_NETSTRUCT *net = a->net;
    const bool one_output = net->num_hidden_layers == 1 && net->layer_size[2] == 1;
    if (STEP_HOLDS(net)) return STEP_LEARN_HELD(a, one_output);
    if (a->s->pending.net) STEP_SETTLE(&a->s->pending); // a hold on another record goes
    const bool tiny = one_output && net->layer_size[0] >= 1 && net->layer_size[0] < 8 && net->layer_size[1] < 16;
#define KV_SIMPLE_CASE(K)                                                                                     \
    case K: return tiny ? STEP_LEARN_TINY_FOR<K>(a) : one_output ? STEP_LEARN_ONE_OUTPUT<K, false>(a) : STEP_LEARN<true, K>(a)
    switch (a->kind) {
        KV_SIMPLE_CASE(KVA_TANH);
        KV_SIMPLE_CASE(KVA_FAST);
        KV_SIMPLE_CASE(KVA_SIGMOID);
        KV_SIMPLE_CASE(KVA_GAUSSIAN);
    default: return STEP_LEARN<true, KVA_USER>(a);
    }
#undef KV_SIMPLE_CASE
}

// The full step for the activation of the call.
static void STEP_LEARN_FULL(const STEP_ARGS *a) {
    switch (a->kind) {
    case KVA_TANH: return STEP_LEARN<false, KVA_TANH>(a);
    case KVA_FAST: return STEP_LEARN<false, KVA_FAST>(a);
    case KVA_SIGMOID: return STEP_LEARN<false, KVA_SIGMOID>(a);
    case KVA_GAUSSIAN: return STEP_LEARN<false, KVA_GAUSSIAN>(a);
    default: return STEP_LEARN<false, KVA_USER>(a);
    }
}
