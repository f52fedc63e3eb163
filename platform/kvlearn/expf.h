// kvlearn — the exponential and the built-in activations for one value. Internal linkage only:
// included by both builds of the step (see step.h).
#pragma once
#include <cstdint>

// e^x to about one unit in the last place: x = n ln 2 + r, a polynomial for e^r, 2^n from
// the exponent bits. Clamped so that 2^n stays a normal number.
static inline float KV_EXPF(float x) {
    x = x < -87.0f ? -87.0f : (x > 88.0f ? 88.0f : x);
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

// Built-in activations before range scaling (kinds of engine.h): tanh, x / (1 + |x|), the
// logistic function, exp(-x^2).
static inline float KV_ACTIVATE_ONE(int kind, float x) {
    switch (kind) {
    case 2: return x / (1.0f + (x < 0 ? -x : x));
    case 3: return 1.0f / (1.0f + KV_EXPF(-x));
    case 4: return KV_EXPF(-x * x);
    default: {
        float t = KV_EXPF(-2.0f * (x < 0 ? -x : x));
        float m = (1.0f - t) / (1.0f + t);
        return x < 0 ? -m : m;
    }
    }
}
