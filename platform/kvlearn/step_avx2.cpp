// kvlearn — the learning step with AVX2 and FMA kernels (this file alone is built with them).
// Eight links at a time; the weights are the even lanes of the interleaved connection records.
#include <immintrin.h>

#include "platform/kvlearn/engine.h"
#include "platform/kvlearn/expf.h"

namespace {

// The eight weights of sixteen interleaved floats, in link order.
__attribute__((always_inline)) inline __m256 EVENS(const float *w2) {
    __m256 a = _mm256_loadu_ps(w2), b = _mm256_loadu_ps(w2 + 8);
    __m256 e = _mm256_shuffle_ps(a, b, 0x88); // links 0 1 4 5 2 3 6 7
    return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(e), 0xD8));
}

// Adds eight changes to the even lanes of sixteen interleaved floats. The odd lanes get -0.0,
// which leaves every value, a negative zero included, exactly as it was.
__attribute__((always_inline)) inline void ADD_EVENS(float *w2, __m256 change) {
    const __m256 keep = _mm256_set1_ps(-0.0f);
    __m256 lo = _mm256_unpacklo_ps(change, keep); // c0 . c1 . | c4 . c5 .
    __m256 hi = _mm256_unpackhi_ps(change, keep); // c2 . c3 . | c6 . c7 .
    __m256 first = _mm256_permute2f128_ps(lo, hi, 0x20);
    __m256 second = _mm256_permute2f128_ps(lo, hi, 0x31);
    _mm256_storeu_ps(w2, _mm256_add_ps(_mm256_loadu_ps(w2), first));
    _mm256_storeu_ps(w2 + 8, _mm256_add_ps(_mm256_loadu_ps(w2 + 8), second));
}

// A last change too small to matter is kept as 0: with momentum the change of a link that no
// longer learns decays geometrically into subnormal numbers, which cost a hundred times more.
// The weight itself takes the change as computed, so the drop stays off the path from one
// pattern's step to the next one's forward pass.
__attribute__((always_inline)) inline __m256 DROP_TINY(__m256 change) {
    const __m256 tiny = _mm256_set1_ps(KV_TINY_CHANGE), sign = _mm256_set1_ps(-0.0f);
    return _mm256_and_ps(change, _mm256_cmp_ps(_mm256_andnot_ps(sign, change), tiny, _CMP_GE_OQ));
}

// Lanes lo <= l < hi set.
__attribute__((always_inline)) inline __m256i LANES(int lo, int hi) {
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    return _mm256_andnot_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(lo), lane), _mm256_cmpgt_epi32(_mm256_set1_epi32(hi), lane));
}

// Rows of at least this many links are summed one after another, each a single stream that the
// hardware prefetcher follows, rather than eight at a time.
#define KV_ROW_BY_ROW 64

__attribute__((always_inline)) inline float HSUM(__m256 v) {
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 1));
    return _mm_cvtss_f32(s);
}

__attribute__((always_inline)) inline float K_DOT2(const float *__restrict w2, const float *__restrict x, int n) {
    if (n < 8) { // short rows: two chains, no vector sum to pay for
        float s0 = 0.0f, s1 = 0.0f;
        int i = 0;
        for (; i + 2 <= n; i += 2) {
            s0 += w2[2 * i] * x[i];
            s1 += w2[2 * i + 2] * x[i + 1];
        }
        if (i < n) s0 += w2[2 * i] * x[i];
        return s0 + s1;
    }
    __m256 acc0 = _mm256_setzero_ps(), acc1 = _mm256_setzero_ps();
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        acc0 = _mm256_fmadd_ps(EVENS(w2 + 2 * i), _mm256_loadu_ps(x + i), acc0);
        acc1 = _mm256_fmadd_ps(EVENS(w2 + 2 * i + 16), _mm256_loadu_ps(x + i + 8), acc1);
    }
    for (; i + 8 <= n; i += 8) acc0 = _mm256_fmadd_ps(EVENS(w2 + 2 * i), _mm256_loadu_ps(x + i), acc0);
    if (i < n) {
        // The last 1 to 7 links through masked loads, which read nothing past the row, rather
        // than a chain of scalar steps after the sum.
        const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        const int r = n - i;
        __m256i in_x = _mm256_cmpgt_epi32(_mm256_set1_epi32(r), lane);
        __m256i in_a = _mm256_cmpgt_epi32(_mm256_set1_epi32(2 * r), lane);
        __m256i in_b = _mm256_cmpgt_epi32(_mm256_set1_epi32(2 * r - 8), lane);
        __m256 a = _mm256_maskload_ps(w2 + 2 * i, in_a), b = _mm256_maskload_ps(w2 + 2 * i + 8, in_b);
        __m256 e = _mm256_shuffle_ps(a, b, 0x88);
        e = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(e), 0xD8));
        acc1 = _mm256_fmadd_ps(e, _mm256_maskload_ps(x + i, in_x), acc1);
    }
    return HSUM(_mm256_add_ps(acc0, acc1));
}

// The summed links of up to eight consecutive rows (row r starts stride floats after row r-1),
// all against the same x: x is loaded once for the eight, and the eight sums come out as one
// vector, without a horizontal sum per row. out gets whole vectors: lanes past count are
// written too (the callers' rows have room to the next multiple of eight).
__attribute__((always_inline)) inline void DOT2_BLOCK(const float *__restrict w2, int stride, const float *__restrict x, int n, int count,
                       float *__restrict out, bool accumulate) {
    __m256 acc[8];
    for (int r = 0; r < 8; r++) acc[r] = _mm256_setzero_ps();
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 xv = _mm256_loadu_ps(x + i);
        for (int r = 0; r < 8; r++)
            if (r < count) acc[r] = _mm256_fmadd_ps(EVENS(w2 + (size_t)r * stride + 2 * i), xv, acc[r]);
    }
    if (i < n) {
        const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        const int rest = n - i;
        const __m256i in_x = _mm256_cmpgt_epi32(_mm256_set1_epi32(rest), lane);
        const __m256i in_a = _mm256_cmpgt_epi32(_mm256_set1_epi32(2 * rest), lane);
        const __m256i in_b = _mm256_cmpgt_epi32(_mm256_set1_epi32(2 * rest - 8), lane);
        const __m256 xv = _mm256_maskload_ps(x + i, in_x);
        for (int r = 0; r < 8; r++)
            if (r < count) {
                const float *row = w2 + (size_t)r * stride + 2 * i;
                __m256 e = _mm256_shuffle_ps(_mm256_maskload_ps(row, in_a), _mm256_maskload_ps(row + 8, in_b), 0x88);
                e = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(e), 0xD8));
                acc[r] = _mm256_fmadd_ps(e, xv, acc[r]);
            }
    }
    __m256 s01 = _mm256_hadd_ps(acc[0], acc[1]), s23 = _mm256_hadd_ps(acc[2], acc[3]);
    __m256 s45 = _mm256_hadd_ps(acc[4], acc[5]), s67 = _mm256_hadd_ps(acc[6], acc[7]);
    __m256 s0123 = _mm256_hadd_ps(s01, s23), s4567 = _mm256_hadd_ps(s45, s67);
    __m256 sums = _mm256_add_ps(_mm256_permute2f128_ps(s0123, s4567, 0x20), _mm256_permute2f128_ps(s0123, s4567, 0x31));
    if (accumulate) sums = _mm256_add_ps(sums, _mm256_loadu_ps(out));
    _mm256_storeu_ps(out, sums);
}

__attribute__((always_inline)) inline void K_DOT2_ROWS(const float *__restrict w2, int stride, const float *__restrict x, int n, int rows,
                        float *__restrict out, bool accumulate) {
    if (n >= KV_ROW_BY_ROW) {
        for (int r = 0; r < rows; r++) {
            float sum = K_DOT2(w2 + (size_t)r * stride, x, n);
            out[r] = accumulate ? out[r] + sum : sum;
        }
        return;
    }
    for (int r = 0; r < rows; r += 8)
        DOT2_BLOCK(w2 + (size_t)r * stride, stride, x, n, rows - r < 8 ? rows - r : 8, out + r, accumulate);
}

// Four links' changes in the low half of the registers: Prev_adj gets them (tiny ones as 0),
// the weights' eight floats are written back with their odd lanes (weight_aux) blended in
// unchanged, bit for bit.
__attribute__((always_inline)) inline void UPDATE4(float *__restrict w2, float *__restrict pa, const float *__restrict x, __m128 vs, __m128 vm) {
    const __m128 tiny = _mm_set1_ps(KV_TINY_CHANGE), sign = _mm_set1_ps(-0.0f), zero = _mm_setzero_ps();
    const __m128 c = _mm_fmadd_ps(vs, _mm_loadu_ps(x), _mm_mul_ps(vm, _mm_loadu_ps(pa)));
    _mm_storeu_ps(pa, _mm_and_ps(c, _mm_cmp_ps(_mm_andnot_ps(sign, c), tiny, _CMP_GE_OQ)));
    const __m256 spread = _mm256_set_m128(_mm_unpackhi_ps(c, zero), _mm_unpacklo_ps(c, zero));
    const __m256 w = _mm256_loadu_ps(w2);
    _mm256_storeu_ps(w2, _mm256_blend_ps(w, _mm256_add_ps(w, spread), 0x55));
}

__attribute__((always_inline)) inline void K_UPDATE2(float *__restrict w2, float *__restrict pa, const float *__restrict x, int n, float scaled,
                      float mom) {
    const __m256 vs = _mm256_set1_ps(scaled), vm = _mm256_set1_ps(mom);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256 change = _mm256_fmadd_ps(vs, _mm256_loadu_ps(x + i), _mm256_mul_ps(vm, _mm256_loadu_ps(pa + i)));
        _mm256_storeu_ps(pa + i, DROP_TINY(change));
        ADD_EVENS(w2 + 2 * i, change);
    }
    if (i + 4 <= n) {
        UPDATE4(w2 + 2 * i, pa + i, x + i, _mm_set1_ps(scaled), _mm_set1_ps(mom));
        i += 4;
    }
    for (; i < n; i++) {
        float change = scaled * x[i] + mom * pa[i];
        w2[2 * i] += change;
        pa[i] = KV_DROP_TINY(change);
    }
}

// The short rows of the smallest networks: four links at a time, then one by one.
__attribute__((always_inline)) inline void K_UPDATE_SHORT(float *__restrict w2, float *__restrict pa,
                                                           const float *__restrict x, int n, float scaled, float mom) {
    const __m128 vs = _mm_set1_ps(scaled), vm = _mm_set1_ps(mom);
    int i = 0;
    for (; i + 4 <= n; i += 4) UPDATE4(w2 + 2 * i, pa + i, x + i, vs, vm);
    for (; i < n; i++) {
        float change = scaled * x[i] + mom * pa[i];
        w2[2 * i] += change;
        pa[i] = KV_DROP_TINY(change);
    }
}

__attribute__((always_inline)) inline void K_UPDATE2_BACK(float *__restrict w2, float *__restrict pa, const float *__restrict x, int n, float scaled,
                           float mom, float d, float *__restrict back) {
    const __m256 vs = _mm256_set1_ps(scaled), vm = _mm256_set1_ps(mom), vd = _mm256_set1_ps(d);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        _mm256_storeu_ps(back + i, _mm256_fmadd_ps(EVENS(w2 + 2 * i), vd, _mm256_loadu_ps(back + i)));
        __m256 change = _mm256_fmadd_ps(vs, _mm256_loadu_ps(x + i), _mm256_mul_ps(vm, _mm256_loadu_ps(pa + i)));
        _mm256_storeu_ps(pa + i, DROP_TINY(change));
        ADD_EVENS(w2 + 2 * i, change);
    }
    if (i + 4 <= n) {
        const __m128 w = _mm_shuffle_ps(_mm_loadu_ps(w2 + 2 * i), _mm_loadu_ps(w2 + 2 * i + 4), 0x88);
        _mm_storeu_ps(back + i, _mm_fmadd_ps(w, _mm_set1_ps(d), _mm_loadu_ps(back + i)));
        UPDATE4(w2 + 2 * i, pa + i, x + i, _mm_set1_ps(scaled), _mm_set1_ps(mom));
        i += 4;
    }
    for (; i < n; i++) {
        back[i] += w2[2 * i] * d;
        float change = scaled * x[i] + mom * pa[i];
        w2[2 * i] += change;
        pa[i] = KV_DROP_TINY(change);
    }
}

// ---- the held first layer: each link's weight and last change side by side ----
//
// A row of links starts anywhere in the connection array, and a vector that straddles two
// cache lines costs two accesses, so the held layer is walked on the array's own grid of four
// links (32 bytes). A group only partly in the row is loaded and written back whole, its lanes
// outside the row as they were. This is sound because the connection array is a whole heap
// block, which starts on a 64-byte boundary and has room up to the next one, only one thread
// touches the record, and the input pairs have room on both sides (KV_X2).

// Four links' weights and last changes (v: w c w c ...): the changes from scaled * x and the
// last change, added to the weights. x2 holds each input twice. Tiny changes are not dropped
// here: the held layer is worked on with subnormal numbers flushed to 0 (FLUSH_SUBNORMALS).
__attribute__((always_inline)) inline __m256 AUX4(__m256 v, __m256 x2, __m256 vs, __m256 vm) {
    const __m256 c = _mm256_movehdup_ps(_mm256_fmadd_ps(vs, x2, _mm256_mul_ps(vm, v))); // odd lanes: the changes
    return _mm256_blend_ps(_mm256_add_ps(v, c), c, 0xAA);
}

// Subnormal results and operands as 0 for as long as it lives (the caller's mode restored
// after): a change decaying under momentum stops at 0 instead of creeping through subnormal
// numbers, which cost a hundred times more, and the held layer needs no test of its own.
struct FLUSH_SUBNORMALS {
    unsigned saved;
    FLUSH_SUBNORMALS() : saved(_mm_getcsr()) { _mm_setcsr(saved | 0x8040); } // flush to zero, denormals are zero
    ~FLUSH_SUBNORMALS() { _mm_setcsr(saved); }
};

// The place of a row's first link in its group of four (0 .. 3), or -1 off the grid.
__attribute__((always_inline)) inline int PAIR_PHASE(const float *w2) {
    const uintptr_t a = (uintptr_t)w2;
    return (a & 7) ? -1 : (int)((a & 31) >> 3);
}

// K_AUX_UPDATE and K_AUX_UPDATE_DOT in one: DOT sums the changed weights against xn2. Groups
// of four links on the array's grid; in the first and last group the lanes outside the row
// are written back as they were (the rows before and after are in the same heap block).
template <bool DOT>
__attribute__((always_inline)) inline __m256 AUX_ROW(float *__restrict w2, const float *__restrict x2, const float *__restrict xn2, int n,
                                                     float scaled, float mom) {
    const __m256 vs = _mm256_set1_ps(scaled), vm = _mm256_set1_ps(mom);
    __m256 acc0 = _mm256_setzero_ps(), acc1 = _mm256_setzero_ps();
    const int p = PAIR_PHASE(w2);
    int i = 0;
    if (p < 0) { // off the grid: unaligned, and the tail one link at a time
        for (; i + 4 <= n; i += 4) {
            const __m256 r = AUX4(_mm256_loadu_ps(w2 + 2 * i), _mm256_loadu_ps(x2 + 2 * i), vs, vm);
            _mm256_storeu_ps(w2 + 2 * i, r);
            if (DOT) acc0 = _mm256_fmadd_ps(r, _mm256_loadu_ps(xn2 + 2 * i), acc0);
        }
        float sum = 0.0f;
        for (; i < n; i++) {
            float change = scaled * x2[2 * i + 1] + mom * w2[2 * i + 1];
            w2[2 * i] += change;
            w2[2 * i + 1] = KV_DROP_TINY(change);
            if (DOT) sum += w2[2 * i] * xn2[2 * i];
        }
        return _mm256_add_ps(acc0, _mm256_setr_ps(sum, 0, 0, 0, 0, 0, 0, 0));
    }
    if (p) {
        const int hi = 4 - p < n ? 4 : p + n;
        const __m256 m = _mm256_castsi256_ps(LANES(2 * p, 2 * hi));
        float *g = w2 - 2 * p;
        const __m256 v = _mm256_load_ps(g);
        const __m256 r = _mm256_blendv_ps(v, AUX4(v, _mm256_loadu_ps(x2 - 2 * p), vs, vm), m);
        _mm256_store_ps(g, r);
        if (DOT) acc1 = _mm256_fmadd_ps(_mm256_and_ps(r, m), _mm256_loadu_ps(xn2 - 2 * p), acc1);
        i = hi - p;
    }
    for (; i + 8 <= n; i += 8) {
        const __m256 ra = AUX4(_mm256_load_ps(w2 + 2 * i), _mm256_loadu_ps(x2 + 2 * i), vs, vm);
        const __m256 rb = AUX4(_mm256_load_ps(w2 + 2 * i + 8), _mm256_loadu_ps(x2 + 2 * i + 8), vs, vm);
        _mm256_store_ps(w2 + 2 * i, ra);
        _mm256_store_ps(w2 + 2 * i + 8, rb);
        if (DOT) {
            acc0 = _mm256_fmadd_ps(ra, _mm256_loadu_ps(xn2 + 2 * i), acc0);
            acc1 = _mm256_fmadd_ps(rb, _mm256_loadu_ps(xn2 + 2 * i + 8), acc1);
        }
    }
    for (; i + 4 <= n; i += 4) {
        const __m256 r = AUX4(_mm256_load_ps(w2 + 2 * i), _mm256_loadu_ps(x2 + 2 * i), vs, vm);
        _mm256_store_ps(w2 + 2 * i, r);
        if (DOT) acc0 = _mm256_fmadd_ps(r, _mm256_loadu_ps(xn2 + 2 * i), acc0);
    }
    if (i < n) {
        const __m256 m = _mm256_castsi256_ps(LANES(0, 2 * (n - i)));
        const __m256 v = _mm256_load_ps(w2 + 2 * i);
        const __m256 r = _mm256_blendv_ps(v, AUX4(v, _mm256_loadu_ps(x2 + 2 * i), vs, vm), m);
        _mm256_store_ps(w2 + 2 * i, r);
        if (DOT) acc1 = _mm256_fmadd_ps(_mm256_and_ps(r, m), _mm256_loadu_ps(xn2 + 2 * i), acc1);
    }
    return _mm256_add_ps(acc0, acc1);
}

__attribute__((always_inline)) inline void K_AUX_UPDATE(float *__restrict w2, const float *__restrict x2, int n, float scaled, float mom) {
    AUX_ROW<false>(w2, x2, nullptr, n, scaled, mom);
}

// Eight rows' sums at once, from their eight vectors: no horizontal sum per row.
__attribute__((always_inline)) inline __m256 HSUM8(const __m256 *acc) {
    __m256 s01 = _mm256_hadd_ps(acc[0], acc[1]), s23 = _mm256_hadd_ps(acc[2], acc[3]);
    __m256 s45 = _mm256_hadd_ps(acc[4], acc[5]), s67 = _mm256_hadd_ps(acc[6], acc[7]);
    __m256 s0123 = _mm256_hadd_ps(s01, s23), s4567 = _mm256_hadd_ps(s45, s67);
    return _mm256_add_ps(_mm256_permute2f128_ps(s0123, s4567, 0x20), _mm256_permute2f128_ps(s0123, s4567, 0x31));
}

// lanes [0, 2k) set: the first k links of a group of four (k = 0 .. 4)
alignas(64) const int32_t PAIR_WINDOW[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};
__attribute__((always_inline)) inline __m256 FIRST_PAIRS(int k) { return _mm256_loadu_ps((const float *)(PAIR_WINDOW + 8 - 2 * k)); }

// K_AUX_LAYER_DOT of rows that follow one another from conn on: the layer is one stream of
// groups of four links on the grid. A group across the end of a row changes the end of one
// row and the start of the next in one step (the input rows repeat their start after their end);
// only its sums are split. The last row's last group keeps the lanes past the layer as they were.
__attribute__((always_inline)) inline void AUX_LAYER_FLAT(float *__restrict conn, int rows, const float *const *phase, int n,
                                                          const float *__restrict scaled, float mom, float *__restrict out) {
    const __m256 vm = _mm256_set1_ps(mom);
    const __m256 evens = _mm256_castsi256_ps(_mm256_setr_epi32(-1, 0, -1, 0, -1, 0, -1, 0));
    __m256 acc[8];
    __m256 carry = _mm256_setzero_ps(); // the next row's share of the last group
    int32_t g = 0;                      // the next group's first link, from the layer's start
    for (int r = 0; r < rows; r++) {
        const __m256 vs = _mm256_set1_ps(scaled[r]);
        const int32_t end = (r + 1) * n;
        const float *__restrict x2 = phase[(r * n) & 3]; // the copy on which this row's groups are aligned
        int o = g - r * n; // the group's place in the row
        __m256 acc0 = carry, acc1 = _mm256_setzero_ps();
        // One load serves the change and the sum: the odd lanes' sums are dropped.
        for (; g + 8 <= end; g += 8, o += 8) {
            const __m256 xa = _mm256_load_ps(x2 + 2 * o), xb = _mm256_load_ps(x2 + 2 * o + 8);
            const __m256 ra = AUX4(_mm256_load_ps(conn + 2 * (size_t)g), xa, vs, vm);
            const __m256 rb = AUX4(_mm256_load_ps(conn + 2 * (size_t)g + 8), xb, vs, vm);
            _mm256_store_ps(conn + 2 * (size_t)g, ra);
            _mm256_store_ps(conn + 2 * (size_t)g + 8, rb);
            acc0 = _mm256_fmadd_ps(ra, xa, acc0);
            acc1 = _mm256_fmadd_ps(rb, xb, acc1);
        }
        if (g + 4 <= end) {
            const __m256 xa = _mm256_load_ps(x2 + 2 * o);
            const __m256 ra = AUX4(_mm256_load_ps(conn + 2 * (size_t)g), xa, vs, vm);
            _mm256_store_ps(conn + 2 * (size_t)g, ra);
            acc0 = _mm256_fmadd_ps(ra, xa, acc0);
            g += 4;
            o += 4;
        }
        carry = _mm256_setzero_ps();
        if (g < end) {
            const __m256 mine = FIRST_PAIRS(end - g);
            float *grp = conn + 2 * (size_t)g;
            const __m256 v = _mm256_load_ps(grp);
            __m256 rr;
            if (r + 1 < rows) {
                rr = AUX4(v, _mm256_load_ps(x2 + 2 * o), _mm256_blendv_ps(_mm256_set1_ps(scaled[r + 1]), vs, mine), vm);
            } else {
                rr = _mm256_blendv_ps(v, AUX4(v, _mm256_load_ps(x2 + 2 * o), vs, vm), mine);
            }
            _mm256_store_ps(grp, rr);
            const __m256 t = _mm256_mul_ps(rr, _mm256_load_ps(x2 + 2 * o));
            acc1 = _mm256_add_ps(acc1, _mm256_and_ps(t, mine));
            carry = _mm256_andnot_ps(mine, t);
            g += 4;
        }
        acc[r & 7] = _mm256_and_ps(_mm256_add_ps(acc0, acc1), evens);
        if ((r & 7) == 7 || r + 1 == rows) {
            for (int q = (r & 7) + 1; q < 8; q++) acc[q] = _mm256_setzero_ps();
            _mm256_storeu_ps(out + (r & ~7), HSUM8(acc));
        }
    }
}

// AUX_LAYER_FLAT from the layer's last link back to its first (x2 is xn2). A group across the
// start of a row is worked on with the row, its lanes of the row before carried into that
// row's sum.
__attribute__((always_inline)) inline void AUX_LAYER_FLAT_DOWN(float *__restrict conn, int rows, const float *const *phase, int n,
                                                               const float *__restrict scaled, float mom, float *__restrict out) {
    const __m256 vm = _mm256_set1_ps(mom), all = FIRST_PAIRS(4);
    const __m256 evens = _mm256_castsi256_ps(_mm256_setr_epi32(-1, 0, -1, 0, -1, 0, -1, 0));
    __m256 acc[8];
    for (int q = 0; q < 8; q++) acc[q] = _mm256_setzero_ps();
    __m256 carry = _mm256_setzero_ps(); // this row's share of the group across the next row's start
    for (int r = rows - 1; r >= 0; r--) {
        const __m256 vs = _mm256_set1_ps(scaled[r]);
        const int32_t start = r * n, end = start + n;
        const float *__restrict x2 = phase[start & 3];
        __m256 acc0 = carry, acc1 = _mm256_setzero_ps();
        int32_t top = end & ~3; // the groups wholly in the row end here
        if (r == rows - 1 && top < end) {
            // The layer's last group: the lanes past the layer as they were.
            const __m256 mine = FIRST_PAIRS(end - top);
            float *grp = conn + 2 * (size_t)top;
            const __m256 v = _mm256_load_ps(grp), xa = _mm256_load_ps(x2 + 2 * (top - start));
            const __m256 rr = _mm256_blendv_ps(v, AUX4(v, xa, vs, vm), mine);
            _mm256_store_ps(grp, rr);
            acc1 = _mm256_fmadd_ps(_mm256_and_ps(rr, mine), xa, acc1);
        }
        const int32_t bottom = (start + 3) & ~3; // ... and start here
        int32_t g = top;
        for (; g - 8 >= bottom; g -= 8) {
            float *q = conn + 2 * (size_t)(g - 8);
            const float *xq = x2 + 2 * (g - 8 - start);
            const __m256 xa = _mm256_load_ps(xq), xb = _mm256_load_ps(xq + 8);
            const __m256 rb = AUX4(_mm256_load_ps(q + 8), xb, vs, vm);
            const __m256 ra = AUX4(_mm256_load_ps(q), xa, vs, vm);
            _mm256_store_ps(q + 8, rb);
            _mm256_store_ps(q, ra);
            acc1 = _mm256_fmadd_ps(rb, xb, acc1);
            acc0 = _mm256_fmadd_ps(ra, xa, acc0);
        }
        if (g - 4 >= bottom) {
            g -= 4;
            float *q = conn + 2 * (size_t)g;
            const __m256 xa = _mm256_load_ps(x2 + 2 * (g - start));
            const __m256 ra = AUX4(_mm256_load_ps(q), xa, vs, vm);
            _mm256_store_ps(q, ra);
            acc0 = _mm256_fmadd_ps(ra, xa, acc0);
        }
        carry = _mm256_setzero_ps();
        if (bottom > start) {
            // The group across the row's start: its first lanes are the row before's last links.
            const int32_t gs = bottom - 4;
            const __m256 before = FIRST_PAIRS(start - gs), mine = _mm256_andnot_ps(before, all);
            float *grp = conn + 2 * (size_t)gs;
            const __m256 v = _mm256_load_ps(grp), xa = _mm256_load_ps(x2 + 2 * (gs - start));
            const __m256 rr = AUX4(v, xa, _mm256_blendv_ps(vs, _mm256_set1_ps(scaled[r - 1]), before), vm);
            _mm256_store_ps(grp, rr);
            const __m256 t = _mm256_mul_ps(rr, xa);
            acc1 = _mm256_add_ps(acc1, _mm256_and_ps(t, mine));
            carry = _mm256_and_ps(t, before);
        }
        acc[r & 7] = _mm256_and_ps(_mm256_add_ps(acc0, acc1), evens);
        if ((r & 7) == 0) {
            _mm256_storeu_ps(out + r, HSUM8(acc));
            for (int q = 0; q < 8; q++) acc[q] = _mm256_setzero_ps();
        }
    }
}

// The rows of a held layer, each changed and then summed against the next inputs (with its
// bias weight): out gets whole vectors, up to the next multiple of eight.
__attribute__((always_inline)) inline void K_AUX_LAYER_DOT(float *__restrict conn, const NODE_RECORD *nodes, int rows,
                                                           const float *__restrict x2, const float *__restrict xn2, int n,
                                                           const float *__restrict scaled, float mom, int flat, float *spare,
                                                           float *__restrict out) {
    if (flat && n >= 8 && PAIR_PHASE(conn) == 0 && x2 == xn2) {
        // A row's groups sit at the same place in every group of four of its inputs; four
        // copies of the input pairs, each shifted by one pair, give every row aligned loads.
        // x2 itself is aligned for rows starting on a group (KV_X2); only the shifts some row
        // needs are made.
        const float *phase[4] = {x2, x2, x2, x2};
        for (int q = 1; q < 4; q++) {
            if ((n & 1) == 0 && (q & 1)) continue;   // an even row length starts rows on even places only
            if ((n & 3) == 0) continue;              // ... a multiple of four on a group only
            float *dst = spare + q * KV_X2_PHASE_ROOM + 16 + 2 * q;
            __builtin_memcpy(dst - 8, x2 - 8, sizeof(float) * (size_t)(2 * n + 16));
            phase[q] = dst;
        }
        if (flat < 0) return AUX_LAYER_FLAT_DOWN(conn, rows, phase, n, scaled, mom, out);
        return AUX_LAYER_FLAT(conn, rows, phase, n, scaled, mom, out);
    }
    const __m256 evens = _mm256_castsi256_ps(_mm256_setr_epi32(-1, 0, -1, 0, -1, 0, -1, 0));
    for (int k0 = 0; k0 < rows; k0 += 8) {
        __m256 acc[8];
        for (int r = 0; r < 8; r++)
            acc[r] = k0 + r < rows ? _mm256_and_ps(AUX_ROW<true>(conn + 2 * (size_t)nodes[k0 + r].first_connection, x2, xn2, n,
                                                                 scaled[k0 + r], mom),
                                                   evens)
                                   : _mm256_setzero_ps();
        _mm256_storeu_ps(out + k0, HSUM8(acc));
    }
}

// Eight exponentials, the same steps as KV_EXPF.
__attribute__((always_inline)) inline __m256 EXP8(__m256 x) {
    x = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-87.0f)), _mm256_set1_ps(88.0f));
    __m256 n = _mm256_floor_ps(_mm256_fmadd_ps(x, _mm256_set1_ps(1.44269504088896341f), _mm256_set1_ps(0.5f)));
    __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693359375f), x);
    r = _mm256_fnmadd_ps(n, _mm256_set1_ps(-2.12194440e-4f), r);
    __m256 p = _mm256_set1_ps(1.9875691500E-4f);
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.3981999507E-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(8.3334519073E-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(4.1665795894E-2f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.6666665459E-1f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(5.0000001201E-1f));
    __m256 e = _mm256_add_ps(_mm256_fmadd_ps(_mm256_mul_ps(p, r), r, r), _mm256_set1_ps(1.0f));
    __m256i bits = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvttps_epi32(n), _mm256_set1_epi32(127)), 23);
    return _mm256_mul_ps(e, _mm256_castsi256_ps(bits));
}

// Eight tanh, the same ratio and the same order of operations as KV_TANHF.
__attribute__((always_inline)) inline __m256 TANH8(__m256 x) {
    x = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-KV_TANH_CLAMP)), _mm256_set1_ps(KV_TANH_CLAMP));
    const __m256 z = _mm256_mul_ps(x, x), z2 = _mm256_mul_ps(z, z), z4 = _mm256_mul_ps(z2, z2);
    const __m256 p01 = _mm256_fmadd_ps(_mm256_set1_ps(KV_TANH_P3), z, _mm256_set1_ps(KV_TANH_P1));
    const __m256 p23 = _mm256_fmadd_ps(_mm256_set1_ps(KV_TANH_P7), z, _mm256_set1_ps(KV_TANH_P5));
    const __m256 p45 = _mm256_fmadd_ps(_mm256_set1_ps(KV_TANH_P11), z, _mm256_set1_ps(KV_TANH_P9));
    const __m256 p03 = _mm256_fmadd_ps(p23, z2, p01), p46 = _mm256_fmadd_ps(_mm256_set1_ps(KV_TANH_P13), z2, p45);
    const __m256 p = _mm256_fmadd_ps(p46, z4, p03);
    const __m256 q = _mm256_fmadd_ps(_mm256_fmadd_ps(_mm256_set1_ps(KV_TANH_Q6), z, _mm256_set1_ps(KV_TANH_Q4)), z2,
                                     _mm256_fmadd_ps(_mm256_set1_ps(KV_TANH_Q2), z, _mm256_set1_ps(KV_TANH_Q0)));
    return _mm256_div_ps(_mm256_mul_ps(p, x), q);
}

__attribute__((always_inline)) inline __m256 ACTIVATE8(int kind, __m256 x) {
    const __m256 one = _mm256_set1_ps(1.0f), half = _mm256_set1_ps(0.5f), sign = _mm256_set1_ps(-0.0f);
    switch (kind) {
    case 2: return _mm256_div_ps(x, _mm256_add_ps(one, _mm256_andnot_ps(sign, x)));
    case 3: return _mm256_fmadd_ps(half, TANH8(_mm256_mul_ps(half, x)), half);
    case 4: return EXP8(_mm256_xor_ps(_mm256_mul_ps(x, x), sign));
    default: return TANH8(x);
    }
}

// Whole vectors only: the scratch rows have room up to the next multiple of eight, and what
// the lanes past the layer compute is never read.
__attribute__((always_inline)) inline void K_SPREAD(const float *__restrict x, int n, float *__restrict out) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 v = _mm256_loadu_ps(x + i);
        const __m256 lo = _mm256_unpacklo_ps(v, v), hi = _mm256_unpackhi_ps(v, v);
        _mm256_storeu_ps(out + 2 * i, _mm256_permute2f128_ps(lo, hi, 0x20));
        _mm256_storeu_ps(out + 2 * i + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
    }
    for (; i < n; i++) out[2 * i] = out[2 * i + 1] = x[i];
}

__attribute__((always_inline)) inline void K_SPREAD_EVENS(const float *__restrict x, int n, float *__restrict out) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 v = _mm256_loadu_ps(x + i);
        const __m256 lo = _mm256_unpacklo_ps(v, v), hi = _mm256_unpackhi_ps(v, v);
        _mm256_storeu_ps(out + 2 * i, _mm256_blend_ps(_mm256_loadu_ps(out + 2 * i), _mm256_permute2f128_ps(lo, hi, 0x20), 0x55));
        _mm256_storeu_ps(out + 2 * i + 8, _mm256_blend_ps(_mm256_loadu_ps(out + 2 * i + 8), _mm256_permute2f128_ps(lo, hi, 0x31), 0x55));
    }
    for (; i < n; i++) out[2 * i] = x[i];
}

__attribute__((always_inline)) inline void K_ACTIVATE(int kind, const float *net, float *f, int n) {
    for (int k = 0; k < n; k += 8) _mm256_storeu_ps(f + k, ACTIVATE8(kind, _mm256_loadu_ps(net + k)));
}

#define KV_OWN_VECTORS __attribute__((optimize("no-tree-vectorize")))
#define KV_HELD_GUARD FLUSH_SUBNORMALS flush_subnormals
#include "platform/kvlearn/step.h"

void learn(const STEP_ARGS *a) { STEP_LEARN_FULL(a); }
void learn_simple(const STEP_ARGS *a) { STEP_LEARN_SIMPLE(a); }
void forward(const STEP_ARGS *a) { STEP_FORWARD<false>(a); }
void apply(ENGINE_PENDING *p) {
    FLUSH_SUBNORMALS flush;
    STEP_APPLY(p);
}
void settle(ENGINE_PENDING *p) {
    FLUSH_SUBNORMALS flush;
    STEP_SETTLE(p);
}

const STEP_TABLE TABLE = {learn, learn_simple, forward, apply, settle};

} // namespace

const STEP_TABLE *STEP_AVX2(void) { return &TABLE; }
