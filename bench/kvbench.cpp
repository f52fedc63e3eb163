// kvbench — the learning engine against FANN on the same networks, data and starting weights.
//
// For each shape (with and without direct input-to-output links) both engines train online,
// one pattern at a time, with the same learning rate and momentum and a tanh activation. The
// table gives the time per epoch, connection updates per second (CUPS: connections x patterns
// per second, each engine counting its own connections), their ratio, and the mean squared
// error on the training set after the same number of epochs from the same weights. Each
// figure is the median of its repeats; within a repeat the two engines take turns. The run also
// measures one core's peak single-precision rate with independent fused multiply-adds, at the
// start and beside each shape (a shape's share is of the highest reading so far), to put the
// engine's rate in proportion.
//
// Usage: kvbench [--quick] [--portable] [--only SHAPE]   (--quick: fewer repeats and smaller runs,
// for a smoke test; --portable: kvlearn's step for machines without AVX2; --only: the shapes whose
// name starts with SHAPE, e.g. "4-6-1" or "4-6-1 +direct", for profiling one of them)
#include <floatfann.h>
#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/kvlearn.h"
#include "platform/kvlearn/kvlearn_tuning.h"

namespace {

using Clock = std::chrono::steady_clock;

double FANN_STEP_SHARE = 1.0; // FANN's step per unit of gradient (measured)

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// ---- data --------------------------------------------------------------------------------

struct Data {
    int inputs, outputs, patterns;
    std::vector<float> in, out; // patterns x inputs, patterns x outputs
};

uint32_t RNG = 2463534242u;
float uniform(float lo, float hi) {
    RNG ^= RNG << 13;
    RNG ^= RNG >> 17;
    RNG ^= RNG << 5;
    return lo + (hi - lo) * (float)(RNG >> 8) / 16777216.0f;
}

// Targets from a random teacher network with one hidden layer of 8, kept inside (-0.8, 0.8).
Data make_data(int inputs, int outputs, int patterns) {
    Data d{inputs, outputs, patterns, {}, {}};
    const int H = 8;
    std::vector<float> w1(H * (inputs + 1)), w2(outputs * (H + 1));
    for (float &w : w1) w = uniform(-2.0f, 2.0f) / std::sqrt((float)inputs);
    for (float &w : w2) w = uniform(-1.0f, 1.0f);
    for (int p = 0; p < patterns; p++) {
        std::vector<float> x(inputs), h(H);
        for (float &v : x) v = uniform(-1.0f, 1.0f);
        for (int k = 0; k < H; k++) {
            float s = w1[k * (inputs + 1)];
            for (int i = 0; i < inputs; i++) s += w1[k * (inputs + 1) + 1 + i] * x[i];
            h[k] = std::tanh(s);
        }
        d.in.insert(d.in.end(), x.begin(), x.end());
        for (int o = 0; o < outputs; o++) {
            float s = w2[o * (H + 1)];
            for (int k = 0; k < H; k++) s += w2[o * (H + 1) + 1 + k] * h[k];
            d.out.push_back(0.8f * std::tanh(s));
        }
    }
    return d;
}

// ---- the two engines --------------------------------------------------------------------------

struct Shape {
    std::vector<int> sizes;
    int direct;
};

struct KvNet {
    KVRUN_NETSTRUCT rec;
    ALGOSTRUCT algo;
    KOHONEN_STRUCT kohonen;
    bool simple;
};

bool kv_build(KvNet &n, const Shape &s, float momentum) {
    INIT_KVRUN_NETSTRUCT(&n.rec);
    n.rec.num_hidden_layers = (int16_t)(s.sizes.size() - 2);
    for (size_t j = 0; j < s.sizes.size(); j++) n.rec.layer_size[j] = (int16_t)s.sizes[j];
    n.rec.direct_connections = (int16_t)s.direct;
    if (!MAKENET(&n.rec)) return false;
    FORGETNET(&n.rec, 0.5f, -0.5f);
    if (!LOCKNET(&n.rec)) return false;
    // Small random starting weights, the same ones FANN gets.
    for (int32_t i = 0; i < n.rec.total_connections; i++) n.rec.ptr_connections[i].weight = uniform(-0.3f, 0.3f);
    std::memset(&n.algo, 0, sizeof n.algo);
    n.algo.algorithm = KV_ALGO_BACKPERC;
    n.algo.activation = KV_ACT_HTAN;
    n.algo.low_scale = -1.0f;
    n.algo.high_scale = 1.0f;
    n.algo.lambda = momentum;
    std::memset(&n.kohonen, 0, sizeof n.kohonen);
    n.kohonen.error_power = 1.0f;
    n.simple = s.sizes.size() == 3 && s.sizes[2] == 1;
    return true;
}

void kv_free(KvNet &n) {
    UNLOCKNET(&n.rec);
    FREENET(&n.rec);
}

void kv_epoch(KvNet &n, const Data &d, float rate) {
    const int I = d.inputs, O = d.outputs;
    if (n.simple)
        for (int p = 0; p < d.patterns; p++)
            LEARNQTFAST(&n.rec, &d.in[(size_t)p * I], &d.out[(size_t)p * O], rate, &n.algo, 1.0f);
    else
        for (int p = 0; p < d.patterns; p++)
            LEARNQT(&n.rec, &d.in[(size_t)p * I], &d.out[(size_t)p * O], rate, &n.algo, &n.kohonen, 1.0f);
}

double kv_mse(KvNet &n, const Data &d) {
    std::vector<float> y(d.outputs);
    double s = 0;
    for (int p = 0; p < d.patterns; p++) {
        RECALLPATTERN(&n.rec, &d.in[(size_t)p * d.inputs], y.data(), &n.algo);
        for (int o = 0; o < d.outputs; o++) {
            double e = d.out[(size_t)p * d.outputs + o] - y[o];
            s += e * e;
        }
    }
    return s / ((double)d.patterns * d.outputs);
}

// FANN's neuron numbers: every layer's neurons, then its bias neuron.
struct FannMap {
    std::vector<unsigned> first, size, bias;
    // layer of neuron id and its index there (size = the bias neuron)
    void locate(unsigned id, int &layer, unsigned &index) const {
        for (size_t l = 0; l < first.size(); l++)
            if (id < first[l] + size[l] + bias[l]) {
                layer = (int)l;
                index = id - first[l];
                return;
            }
        layer = -1;
    }
};

// FANN's step per unit of gradient, measured on a one-link network: its learning rate is
// set so that both engines take the same step for the same gradient.
double fann_step_share(void) {
    unsigned layers[2] = {1, 1};
    struct fann *ann = fann_create_standard_array(2, layers);
    fann_set_activation_function_output(ann, FANN_SIGMOID_SYMMETRIC);
    fann_set_activation_steepness_output(ann, 1.0f);
    fann_set_training_algorithm(ann, FANN_TRAIN_INCREMENTAL);
    fann_set_train_error_function(ann, FANN_ERRORFUNC_LINEAR);
    fann_set_learning_rate(ann, 0.1f);
    fann_set_learning_momentum(ann, 0.0f);
    struct fann_connection c[2];
    fann_get_connection_array(ann, c);
    c[0].weight = c[1].weight = 0.3f;
    fann_set_weight_array(ann, c, 2);
    float x = 0.5f, t = 0.9f;
    float y = *fann_run(ann, &x);
    fann_train(ann, &x, &t);
    fann_get_connection_array(ann, c);
    double step = (c[0].from_neuron == 0 ? c[0].weight : c[1].weight) - 0.3;
    fann_destroy(ann);
    return step / (0.1 * (t - y) * (1 - y * y) * x);
}

struct fann *fann_build(const Shape &s, const KvNet &kv, float rate, float momentum) {
    std::vector<unsigned> layers(s.sizes.begin(), s.sizes.end());
    struct fann *ann = s.direct ? fann_create_shortcut_array((unsigned)layers.size(), layers.data())
                                : fann_create_standard_array((unsigned)layers.size(), layers.data());
    fann_set_activation_function_hidden(ann, FANN_SIGMOID_SYMMETRIC);
    fann_set_activation_function_output(ann, FANN_SIGMOID_SYMMETRIC);
    fann_set_activation_steepness_hidden(ann, 1.0f); // tanh(x), as kvlearn's HTAN
    fann_set_activation_steepness_output(ann, 1.0f);
    fann_set_training_algorithm(ann, FANN_TRAIN_INCREMENTAL);
    fann_set_train_error_function(ann, FANN_ERRORFUNC_LINEAR);
    fann_set_learning_rate(ann, rate / FANN_STEP_SHARE);
    fann_set_learning_momentum(ann, momentum);

    // Starting weights copied from kvlearn's network; links kvlearn does not have start at 0.
    unsigned L = fann_get_num_layers(ann);
    FannMap map;
    map.size.resize(L);
    map.bias.resize(L);
    fann_get_layer_array(ann, map.size.data());
    fann_get_bias_array(ann, map.bias.data());
    unsigned at = 0;
    for (unsigned l = 0; l < L; l++) {
        map.first.push_back(at);
        at += map.size[l] + map.bias[l];
    }
    unsigned n = fann_get_total_connections(ann);
    std::vector<struct fann_connection> conns(n);
    fann_get_connection_array(ann, conns.data());
    const int Lk = (int)s.sizes.size() - 1;
    for (struct fann_connection &c : conns) {
        int lf = -1, lt = -1;
        unsigned kf = 0, kt = 0;
        map.locate(c.from_neuron, lf, kf);
        map.locate(c.to_neuron, lt, kt);
        float w = 0.0f;
        if (lt >= 1 && kt < map.size[lt]) {
            const NODE_RECORD &node = kv.rec.layer[lt].ptr_nodes[kt];
            const CONNECTION_RECORD *links = kv.rec.ptr_connections + node.first_connection;
            if (lf == lt - 1 && kf == map.size[lf]) w = links[0].weight;
            else if (lf == lt - 1) w = links[1 + kf].weight;
            else if (lf == 0 && lt == Lk && s.direct && kf < map.size[0]) w = links[1 + s.sizes[Lk - 1] + kf].weight;
        }
        c.weight = w;
    }
    fann_set_weight_array(ann, conns.data(), n);
    return ann;
}

void fann_epoch(struct fann *ann, const Data &d) {
    for (int p = 0; p < d.patterns; p++)
        fann_train(ann, const_cast<float *>(&d.in[(size_t)p * d.inputs]), const_cast<float *>(&d.out[(size_t)p * d.outputs]));
}

double fann_mse(struct fann *ann, const Data &d) {
    double s = 0;
    for (int p = 0; p < d.patterns; p++) {
        const float *y = fann_run(ann, const_cast<float *>(&d.in[(size_t)p * d.inputs]));
        for (int o = 0; o < d.outputs; o++) {
            double e = d.out[(size_t)p * d.outputs + o] - y[o];
            s += e * e;
        }
    }
    return s / ((double)d.patterns * d.outputs);
}

// ---- one core's peak ----------------------------------------------------------------------

// Ten independent chains of fused multiply-adds, kept in registers, so that the loop runs at
// the rate of the FMA units rather than at their latency.
__attribute__((target("avx2,fma"), noinline)) double peak_flops_avx2(long iterations) {
    __m256 a0 = _mm256_set1_ps(1.0f), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0, a8 = a0, a9 = a0;
    const __m256 m = _mm256_set1_ps(0.999999f), c = _mm256_set1_ps(1e-7f);
    auto t0 = Clock::now();
    for (long n = 0; n < iterations; n++) {
        a0 = _mm256_fmadd_ps(a0, m, c);
        a1 = _mm256_fmadd_ps(a1, m, c);
        a2 = _mm256_fmadd_ps(a2, m, c);
        a3 = _mm256_fmadd_ps(a3, m, c);
        a4 = _mm256_fmadd_ps(a4, m, c);
        a5 = _mm256_fmadd_ps(a5, m, c);
        a6 = _mm256_fmadd_ps(a6, m, c);
        a7 = _mm256_fmadd_ps(a7, m, c);
        a8 = _mm256_fmadd_ps(a8, m, c);
        a9 = _mm256_fmadd_ps(a9, m, c);
        __asm__ volatile("" : "+x"(a0), "+x"(a1), "+x"(a2), "+x"(a3), "+x"(a4), "+x"(a5), "+x"(a6), "+x"(a7),
                         "+x"(a8), "+x"(a9));
    }
    double t = seconds_since(t0);
    volatile float sink = _mm256_cvtss_f32(_mm256_add_ps(_mm256_add_ps(a0, a1), a9));
    (void)sink;
    return 2.0 * 8 * 10 * (double)iterations / t;
}

double peak_flops(void) {
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) return 0.0;
    std::vector<double> runs;
    for (int r = 0; r < 5; r++) runs.push_back(peak_flops_avx2(20000000));
    return *std::max_element(runs.begin(), runs.end());
}

// ---- the run --------------------------------------------------------------------------------

std::string shape_name(const Shape &s) {
    std::string n;
    for (size_t j = 0; j < s.sizes.size(); j++) n += (j ? "-" : "") + std::to_string(s.sizes[j]);
    return n + (s.direct ? " +direct" : "");
}

} // namespace

int main(int argc, char **argv) {
    bool quick = false;
    std::string only;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--quick") == 0) quick = true;
        else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) only = argv[++i];
        else if (std::strcmp(argv[i], "--portable") == 0) KVLEARN_SET_VECTOR_PATH(0);
        else {
            std::fprintf(stderr, "usage: kvbench [--quick] [--portable] [--only SHAPE]\n");
            return 2;
        }
    }
    const int repeats = quick ? 3 : 7;
    const double updates_per_repeat = quick ? 5e6 : 6e7; // connection updates per timed repeat
    const int error_epochs = quick ? 10 : 50;
    const int patterns = 500;
    const float rate = 0.02f, momentum = 0.25f;

    const std::vector<std::vector<int>> sizes = {{4, 6, 1},    {13, 10, 3},   {30, 20, 1},     {64, 32, 10},
                                                 {128, 64, 1}, {255, 100, 1}, {20, 15, 10, 1}};
    double peak = peak_flops();
    FANN_STEP_SHARE = fann_step_share();
    std::printf("kvlearn step: %s\n", KVLEARN_VECTOR_PATH() ? "AVX2+FMA" : "portable");
    std::printf("one core's peak (independent FMAs): %.1f GFLOP/s\n", peak / 1e9);
    std::printf("%d patterns, learning rate %.2f, momentum %.2f, tanh; median of %d repeats\n", patterns, rate,
                momentum, repeats);
    std::printf("FANN steps %.2f of the gradient per unit of its rate: its rate is set to %.3f\n", FANN_STEP_SHARE,
                rate / FANN_STEP_SHARE);
    std::printf("%-18s %7s %7s %11s %11s %9s %9s %6s %10s %10s %6s\n", "shape", "conn kv", "conn F", "kv us/ep",
                "FANN us/ep", "kv MCUPS", "F MCUPS", "ratio", "kv MSE", "FANN MSE", "%peak");
    std::vector<double> ratios;
    for (const std::vector<int> &sz : sizes)
        for (int direct = 0; direct <= 1; direct++) {
            Shape s{sz, direct};
            Data d = make_data(sz.front(), sz.back(), patterns);
            KvNet kv;
            if (!kv_build(kv, s, momentum)) {
                std::printf("%s: the network could not be built\n", shape_name(s).c_str());
                return 1;
            }
            // A shape left out still draws its data and weights, so that the others get the
            // same ones as in a whole run.
            if (!only.empty() && shape_name(s).compare(0, only.size(), only) != 0) {
                kv_free(kv);
                continue;
            }
            struct fann *ann = fann_build(s, kv, rate, momentum);
            const double kv_conn = kv.rec.total_connections, f_conn = fann_get_total_connections(ann);

            // The same epochs from the same weights, then the error of each.
            for (int e = 0; e < error_epochs; e++) {
                kv_epoch(kv, d, rate);
                fann_epoch(ann, d);
            }
            const double kv_err = kv_mse(kv, d), f_err = fann_mse(ann, d);

            const int epochs = std::max(1, (int)(updates_per_repeat / (kv_conn * patterns)));
            std::vector<double> kv_t, f_t;
            // Each repeat takes turns in slices of its epochs, so that both engines meet the same
            // state of a shared machine (other load, clock changes) within it.
            const int slices = std::min(epochs, 8);
            for (int r = 0; r < repeats; r++) {
                double kv_s = 0, f_s = 0;
                for (int sl = 0; sl < slices; sl++) {
                    const int n = epochs / slices + (sl < epochs % slices ? 1 : 0);
                    auto t0 = Clock::now();
                    for (int e = 0; e < n; e++) kv_epoch(kv, d, rate);
                    kv_s += seconds_since(t0);
                    t0 = Clock::now();
                    for (int e = 0; e < n; e++) fann_epoch(ann, d);
                    f_s += seconds_since(t0);
                }
                kv_t.push_back(kv_s / epochs);
                f_t.push_back(f_s / epochs);
            }
            const double kv_ep = median(kv_t), f_ep = median(f_t);
            const double kv_cups = kv_conn * patterns / kv_ep, f_cups = f_conn * patterns / f_ep;
            const double ratio = kv_cups / f_cups;
            ratios.push_back(ratio);
            // The peak again beside each shape, keeping the highest: a reading taken while the
            // machine was slowed would make every share look larger than it is.
            peak = std::max(peak, peak_flops());
            std::string share = peak > 0 ? std::to_string((int)std::lround(100.0 * kv_cups * 6 / peak)) : "-";
            std::printf("%-18s %7.0f %7.0f %11.1f %11.1f %9.1f %9.1f %6.2f %10.3g %10.3g %6s\n", shape_name(s).c_str(),
                        kv_conn, f_conn, kv_ep * 1e6, f_ep * 1e6, kv_cups / 1e6, f_cups / 1e6, ratio, kv_err, f_err,
                        share.c_str());
            std::fflush(stdout);
            fann_destroy(ann);
            kv_free(kv);
        }
    std::printf("+direct: kvlearn links the inputs to the outputs; FANN's shortcut network links every layer to\n"
                "every later one, so with two hidden layers it is a larger network than kvlearn's.\n");
    if (ratios.empty()) {
        std::printf("no shape matches \"%s\"\n", only.c_str());
        return 2;
    }
    std::printf("one core's peak, highest reading of the run: %.1f GFLOP/s\n", peak / 1e9);
    std::printf("kvlearn/FANN CUPS ratio: min %.2f median %.2f\n", *std::min_element(ratios.begin(), ratios.end()),
                median(ratios));
    return 0;
}
