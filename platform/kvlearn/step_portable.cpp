// kvlearn — the learning step for any machine: plain C++ kernels over the shared step.
#include "platform/kvlearn/engine.h"
#include "platform/kvlearn/expf.h"

namespace {

// The weights sit in the even floats of w2, so n weights span 2n floats, while x is dense. Four
// running sums take four products per turn and the tail goes into s0: with n = 6 the loop covers 0
// to 3 and the tail 4 and 5. Regrouping the additions can change the last bits of the result.
__attribute__((always_inline)) inline float K_DOT2(const float *__restrict w2, const float *__restrict x, int n) {
    float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        s0 += w2[2 * i] * x[i];
        s1 += w2[2 * i + 2] * x[i + 1];
        s2 += w2[2 * i + 4] * x[i + 2];
        s3 += w2[2 * i + 6] * x[i + 3];
    }
    for (; i < n; i++) s0 += w2[2 * i] * x[i];
    return (s0 + s1) + (s2 + s3);
}

// stride counts floats, not weights. With accumulate false the old contents of out are never used,
// so it need not be cleared first.
__attribute__((always_inline)) inline void K_DOT2_ROWS(const float *__restrict w2, int stride, const float *__restrict x, int n, int rows,
                        float *__restrict out, bool accumulate) {
    for (int r = 0; r < rows; r++) {
        // The cast comes before the product so that a large r * stride is not worked out in int.
        float sum = K_DOT2(w2 + (size_t)r * stride, x, n);
        out[r] = accumulate ? out[r] + sum : sum;
    }
}

// With scaled 0.5, x 2, mom 0.9 and pa 1 the change is 1.0 + 0.9 = 1.9. The weight takes it whole;
// only the copy kept in pa for the next call goes through KV_DROP_TINY.
__attribute__((always_inline)) inline void K_UPDATE2(float *__restrict w2, float *__restrict pa, const float *__restrict x, int n, float scaled,
                      float mom) {
    for (int i = 0; i < n; i++) {
        float change = scaled * x[i] + mom * pa[i];
        w2[2 * i] += change;
        pa[i] = KV_DROP_TINY(change);
    }
}

__attribute__((always_inline)) inline void K_UPDATE_SHORT(float *__restrict w2, float *__restrict pa, const float *__restrict x, int n,
                           float scaled, float mom) {
    K_UPDATE2(w2, pa, x, n, scaled, mom);
}

__attribute__((always_inline)) inline void K_UPDATE2_BACK(float *__restrict w2, float *__restrict pa, const float *__restrict x, int n, float scaled,
                           float mom, float d, float *__restrict back) {
    for (int i = 0; i < n; i++) {
        // This must read the weight before the update below alters it, since back is built from
        // the old weights.
        back[i] += w2[2 * i] * d;
        float change = scaled * x[i] + mom * pa[i];
        w2[2 * i] += change;
        pa[i] = KV_DROP_TINY(change);
    }
}

// Here the previous change lives in the odd float beside its weight instead of in a separate
// array, and the input is read from the odd floats of x2.
__attribute__((always_inline)) inline void K_AUX_UPDATE(float *__restrict w2, const float *__restrict x2, int n, float scaled,
                                                        float mom) {
    for (int i = 0; i < n; i++) {
        float change = scaled * x2[2 * i + 1] + mom * w2[2 * i + 1];
        w2[2 * i] += change;
        w2[2 * i + 1] = KV_DROP_TINY(change);
    }
}

// Updates as K_AUX_UPDATE does and, in the same pass, sums the new weights against the even floats
// of xn2.
__attribute__((always_inline)) inline float K_AUX_UPDATE_DOT(float *__restrict w2, const float *__restrict x2,
                                                             const float *__restrict xn2, int n, float scaled, float mom) {
    float s0 = 0.0f, s1 = 0.0f;
    int i = 0;
    for (; i + 2 <= n; i += 2) {
        float c0 = scaled * x2[2 * i + 1] + mom * w2[2 * i + 1], c1 = scaled * x2[2 * i + 3] + mom * w2[2 * i + 3];
        float w0 = w2[2 * i] + c0, w1 = w2[2 * i + 2] + c1;
        w2[2 * i] = w0;
        w2[2 * i + 1] = KV_DROP_TINY(c0);
        w2[2 * i + 2] = w1;
        w2[2 * i + 3] = KV_DROP_TINY(c1);
        // w0 already includes c0, so the sum sees the updated weight.
        s0 += w0 * xn2[2 * i];
        s1 += w1 * xn2[2 * i + 2];
    }
    // An odd n leaves one pair over.
    if (i < n) {
        float c = scaled * x2[2 * i + 1] + mom * w2[2 * i + 1];
        float w = w2[2 * i] + c;
        w2[2 * i] = w;
        w2[2 * i + 1] = KV_DROP_TINY(c);
        s0 += w * xn2[2 * i];
    }
    return s0 + s1;
}

// first_connection counts connections of two floats each, so a node whose first is 10 starts at
// float 20 of conn. Each row has its own scaled factor, and out is overwritten.
__attribute__((always_inline)) inline void K_AUX_LAYER_DOT(float *__restrict conn, const NODE_RECORD *nodes, int rows,
                                                           const float *__restrict x2, const float *__restrict xn2, int n,
                                                           const float *__restrict scaled, float mom, int, float *, float *__restrict out) {
    for (int k = 0; k < rows; k++)
        out[k] = K_AUX_UPDATE_DOT(conn + 2 * (size_t)nodes[k].first_connection, x2, xn2, n, scaled[k], mom);
}

__attribute__((always_inline)) inline void K_SPREAD(const float *__restrict x, int n, float *__restrict out) {
    for (int i = 0; i < n; i++) out[2 * i] = out[2 * i + 1] = x[i];
}

// The odd floats keep what they held, so the pair can carry one value for K_AUX_UPDATE_DOT's
// update and another for its sum.
__attribute__((always_inline)) inline void K_SPREAD_EVENS(const float *__restrict x, int n, float *__restrict out) {
    for (int i = 0; i < n; i++) out[2 * i] = x[i];
}

__attribute__((always_inline)) inline void K_ACTIVATE(int kind, const float *net, float *f, int n) {
    for (int k = 0; k < n; k++) f[k] = KV_ACTIVATE_ONE(kind, net[k]);
}

#define KV_OWN_VECTORS
#define KV_HELD_GUARD // the held layer drops tiny changes itself
#include "platform/kvlearn/step.h"

void learn(const STEP_ARGS *a) { STEP_LEARN_FULL(a); }
void learn_simple(const STEP_ARGS *a) { STEP_LEARN_SIMPLE(a); }
void forward(const STEP_ARGS *a) { STEP_FORWARD<false>(a); }
void apply(ENGINE_PENDING *p) { STEP_APPLY(p); }
void settle(ENGINE_PENDING *p) { STEP_SETTLE(p); }

// The entries are matched by position. The first three share one signature, so swapping them would
// still compile and run the wrong step.
const STEP_TABLE TABLE = {learn, learn_simple, forward, apply, settle};

} // namespace

const STEP_TABLE *STEP_PORTABLE(void) { return &TABLE; }
