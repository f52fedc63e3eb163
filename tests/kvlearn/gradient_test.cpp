// Back-propagation against finite differences, for every activation and both builds of the step.
#include "kvlearn/learnfix.h"

using namespace learntest;

static bool heap_checked = kvtest::install_heap_check();

// A user library's pair, as a library would export them: a scaled arctangent on (-2, 2).
static float user_act(float x) { return 2.0f * (float)(std::atan(x) / M_PI * 2.0); }
static float user_deriv(float x) { return 4.0f / (float)M_PI / (1.0f + x * x); }

struct GradCase {
    const char *name;
    ALGOSTRUCT a;
};

static std::vector<GradCase> grad_cases()
{
    std::vector<GradCase> cases = {
        {"HTAN", algo(KV_ACT_HTAN, -1.0f, 1.0f, 0.0f)},
        {"HTAN on 0..1", algo(KV_ACT_HTAN, 0.0f, 1.0f, 0.0f)},
        {"FASTHTAN", algo(KV_ACT_FASTHTAN, -1.0f, 1.0f, 0.0f)},
        {"SIGMOID", algo(KV_ACT_SIGMOID, 0.0f, 1.0f, 0.0f)},
        {"SIGMOID on -1..1", algo(KV_ACT_SIGMOID, -1.0f, 1.0f, 0.0f)},
        {"GAUSSIAN", algo(KV_ACT_GAUSSIAN, 0.0f, 1.0f, 0.0f)},
        {"user", algo(KV_ACT_USER, -2.0f, 2.0f, 0.0f)},
    };
    cases.back().a.activation_fn = user_act;
    cases.back().a.derivative_fn = user_deriv;
    return cases;
}

// The error a step descends for error power p: the sum of |e|^(p+1) / (p+1) (half the squared
// error for p = 1).
static double objective(Net &net, const float *in, const float *t, const ALGOSTRUCT &a, double p)
{
    std::vector<float> y = net.recall(in, a);
    double e = 0;
    for (size_t o = 0; o < y.size(); o++) e += std::pow(std::fabs((double)t[o] - y[o]), p + 1) / (p + 1);
    return e;
}

// The full step on a network of two hidden layers, and the simple network's step on each of
// its ways through: short or long input rows, a short, a long and a very long hidden layer.
static void check_gradient(bool vector_path, bool simple, int inputs = 10, int hidden = 12, float power = 1.0f)
{
    int was = KVLEARN_SET_VECTOR_PATH(vector_path ? 1 : 0);
    // Rows of 10, 9, 17 and 27 links run through the kernels' 16-, 8- and single-link loops.
    std::vector<float> inputs_row = {0.3f, -0.7f, 0.1f, 0.9f, -0.2f, 0.5f, -0.4f, 0.8f, -0.9f, 0.05f};
    for (int i = 10; i < inputs; i++) inputs_row.push_back(0.9f * std::sin(1.3f * (float)i));
    const float *in = inputs_row.data();
    for (const GradCase &c : grad_cases()) {
        if (simple && c.a.activation == KV_ACT_USER) continue; // never a simple network
        Net net(simple ? std::vector<int>{inputs, hidden, 1} : std::vector<int>{10, 9, 17, 3}, 1, -0.4f, 0.4f);
        const int L = net.L();
        const float lo = c.a.low_scale, hi = c.a.high_scale;
        const float t[3] = {lo + 0.8f * (hi - lo), lo + 0.25f * (hi - lo), lo + 0.5f * (hi - lo)};
        // Biases away from 0 so that every derivative is exercised off its symmetric point.
        for (int j = 1; j <= L; j++)
            for (int k = 0; k < net.rec.layer_size[j]; k++) net.w(j, k, 0) = 0.1f * (k % 5) - 0.2f;
        std::vector<float> w0 = net.weights();
        std::vector<double> numeric(w0.size());
        const float eps = 1e-2f;
        for (size_t i = 0; i < w0.size(); i++) {
            net.rec.ptr_connections[i].weight = w0[i] + eps;
            double up = objective(net, in, t, c.a, power);
            net.rec.ptr_connections[i].weight = w0[i] - eps;
            double down = objective(net, in, t, c.a, power);
            net.rec.ptr_connections[i].weight = w0[i];
            numeric[i] = (up - down) / (2.0 * eps);
        }
        PASS_KVLEARN_INITIAL_TRAIN_VALUES(1, 0.0f, &net.rec, 0, 0);
        const float rate = 1e-3f;
        KOHONEN_STRUCT k = kohonen(0, power, 0);
        if (simple)
            LEARNQTFAST(&net.rec, in, t, rate, &c.a, 1.0f);
        else
            LEARNQT(&net.rec, in, t, rate, &c.a, &k, 1.0f);
        std::vector<float> w1 = net.weights();
        double largest = 0;
        for (double g : numeric) largest = std::max(largest, std::fabs(g));
        ASSERT_GT(largest, 1e-3) << c.name;
        for (size_t i = 0; i < w0.size(); i++) {
            double analytic = -(double)(w1[i] - w0[i]) / rate;
            EXPECT_NEAR(analytic, numeric[i], 2e-3 * largest + 0.02 * std::fabs(numeric[i]))
                << c.name << " connection " << i << (vector_path ? " (vector)" : " (portable)")
                << (simple ? " simple" : "");
        }
    }
    KVLEARN_SET_VECTOR_PATH(was);
}

static const std::pair<int, int> SIMPLE_SHAPES[] = {{10, 12}, {10, 70}, {5, 6}, {5, 130}, {66, 9}}; // the last one held

TEST(Gradient, MatchesFiniteDifferencesOnThePortablePath)
{
    check_gradient(false, false);
    check_gradient(false, false, 10, 12, 2.0f); // the full step, with error power 2
    for (auto [inputs, hidden] : SIMPLE_SHAPES) check_gradient(false, true, inputs, hidden);
}

TEST(Gradient, MatchesFiniteDifferencesOnTheVectorPath)
{
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) GTEST_SKIP() << "no AVX2 and FMA here";
    check_gradient(true, false);
    check_gradient(true, false, 10, 12, 2.0f);
    for (auto [inputs, hidden] : SIMPLE_SHAPES) check_gradient(true, true, inputs, hidden);
    EXPECT_EQ(KVLEARN_VECTOR_PATH(), 1);
}

// Both builds of the step give the same training within rounding, on each of the step's ways
// through: two outputs (the general step), the smallest networks' step, and input rows long
// enough to be summed one row at a time, with one output and with several.
TEST(Gradient, BothPathsTrainAlike)
{
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) GTEST_SKIP() << "no AVX2 and FMA here";
    const std::vector<std::vector<int>> shapes = {{20, 24, 2}, {4, 6, 1}, {5, 13, 1}, {70, 9, 1}, {70, 9, 3}};
    for (const std::vector<int> &shape : shapes) {
        const int inputs = shape.front(), outputs = shape.back();
        Data d{inputs, outputs, {}};
        uint32_t s = 7;
        for (int r = 0; r < 30; r++) {
            std::vector<float> row;
            for (int i = 0; i < inputs; i++) {
                s = s * 1664525u + 1013904223u;
                row.push_back((float)((s >> 8) % 2001) / 1000.0f - 1.0f);
            }
            for (int o = 0; o < outputs; o++) row.push_back(0.8f * std::tanh(row[o] + row[o + 1] - row[o + 2] * row[3]));
            d.rows.push_back(row);
        }
        ALGOSTRUCT a = algo(KV_ACT_HTAN, -1.0f, 1.0f, 0.25f);
        Net v(shape, 1), p(shape, 1);
        p.copy_state(v);
        int was = KVLEARN_SET_VECTOR_PATH(1);
        float ev = train(v, d, 20, 0.05f, a);
        KVLEARN_SET_VECTOR_PATH(0);
        float ep = train(p, d, 20, 0.05f, a);
        KVLEARN_SET_VECTOR_PATH(was);
        const std::string name = std::to_string(inputs) + "-" + std::to_string(shape[1]) + "-" + std::to_string(outputs);
        EXPECT_NEAR(ev, ep, 1e-4f) << name;
        EXPECT_LT(ev, 0.9f) << name << ": the network learned something";
        std::vector<float> wv = v.weights(), wp = p.weights();
        ASSERT_NE(wv, Net(shape, 1).weights()) << name;
        for (size_t i = 0; i < wv.size(); i++) ASSERT_NEAR(wv[i], wp[i], 1e-4f + 1e-4f * std::fabs(wp[i])) << name << " " << i;
    }
}
