// kvlearn — the exponential and the built-in activations for one value. Internal linkage only:
// included by both builds of the step (see step.h).
#pragma once
#include <cstdint>

// e^x to about one unit in the last place: x = n ln 2 + r, a polynomial for e^r, 2^n from
// the exponent bits. Clamped so that 2^n stays a normal number.
static inline float KV_EXPF(float x) {
    x = x > -87.0f ? x : -87.0f;
    x = x < 88.0f ? x : 88.0f;
    float n = __builtin_floorf(x * 1.44269504088896341f + 0.5f);
    float r = x - n * 0.693359375f;
    r = r - n * -2.12194440e-4f;
    float p = 1.9875691500E-4f;
    p = p * r + 1.3981999507E-3f;
    p = p * r + 8.3334519073E-3f;
    p = p * r + 4.1665795894E-2f;
    p = p * r + 1.6666665459E-1f;
    p = p * r + 5.0000001201E-1f;
    float e = p * r * r + r + 1.0f;
    int32_t bits = ((int32_t)n + 127) << 23;
    float scale;
    __builtin_memcpy(&scale, &bits, 4);
    return e * scale;
}

// tanh as a ratio of polynomials in x^2 (degree 13 over degree 6), within 4e-7 of the true
// value everywhere; past +-7.9 tanh is 1 to single precision. No exponential and a single
// division keep the chain from a node's input to its output short.
#define KV_TANH_CLAMP 7.90531110763549805f
#define KV_TANH_P13 -2.76076847742355e-16f
#define KV_TANH_P11 2.00018790482477e-13f
#define KV_TANH_P9 -8.60467152213735e-11f
#define KV_TANH_P7 5.12229709037114e-08f
#define KV_TANH_P5 1.48572235717979e-05f
#define KV_TANH_P3 6.37261928875436e-04f
#define KV_TANH_P1 4.89352455891786e-03f
#define KV_TANH_Q6 1.19825839466702e-06f
#define KV_TANH_Q4 1.18534705686654e-04f
#define KV_TANH_Q2 2.26843463243900e-03f
#define KV_TANH_Q0 4.89352518554385e-03f

static inline float KV_TANHF(float x) {
    x = x < KV_TANH_CLAMP ? x : KV_TANH_CLAMP; // the forms of minss and maxss: no branch
    x = x > -KV_TANH_CLAMP ? x : -KV_TANH_CLAMP;
    // Both polynomials in pairs of terms (Estrin's scheme), not one term after another: the
    // same sums with half the chain, which on a small network is the time of a step.
    float z = x * x, z2 = z * z, z4 = z2 * z2;
    float p01 = KV_TANH_P3 * z + KV_TANH_P1, p23 = KV_TANH_P7 * z + KV_TANH_P5;
    float p45 = KV_TANH_P11 * z + KV_TANH_P9;
    float p03 = p23 * z2 + p01, p46 = KV_TANH_P13 * z2 + p45;
    float p = p46 * z4 + p03;
    float q = (KV_TANH_Q6 * z + KV_TANH_Q4) * z2 + (KV_TANH_Q2 * z + KV_TANH_Q0);
    return p * x / q;
}

// Last changes below this size are kept as 0 (see DROP_TINY in step_avx2.cpp).
#define KV_TINY_CHANGE 1e-30f
static inline float KV_DROP_TINY(float change) {
    return __builtin_fabsf(change) >= KV_TINY_CHANGE ? change : 0.0f;
}

// Built-in activations before range scaling (kinds of engine.h): tanh, x / (1 + |x|), the
// logistic function (through tanh: 1/(1 + e^-x) = (1 + tanh(x/2)) / 2), exp(-x^2).
static inline float KV_ACTIVATE_ONE(int kind, float x) {
    switch (kind) {
    case 2: return x / (1.0f + (x < 0 ? -x : x));
    case 3: return 0.5f + 0.5f * KV_TANHF(0.5f * x);
    case 4: return KV_EXPF(-x * x);
    default: return KV_TANHF(x);
    }
}
