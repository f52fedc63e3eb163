// Each training option changes a step the way the engine's header comment says.
#include "kvlearn/learnfix.h"

using namespace learntest;

// Checks training options by running learning steps from equal weights and comparing the weight
// changes they make. A test copies weights from one network to another, varies one option and
// reads its effect as a difference or a ratio of changes; the last test compares the full step
// with the simple one instead. Row count and outlier weight are passed to the engine by
// PASS_KVLEARN_INITIAL_TRAIN_VALUES ahead of the steps, while lambda, error power and emphasis go
// in with the step itself.
static bool heap_checked = kvtest::install_heap_check();

static const float IN[3] = {0.6f, -0.4f, 0.9f};
static const float T[2] = {0.7f, -0.3f};

// Changes of every weight made by one step.
static std::vector<float> changes(const std::vector<float> &before, const std::vector<float> &after)
{
    // Both lists must come from networks of the same shape, since entries are paired by connection
    // index.
    std::vector<float> d(before.size());
    for (size_t i = 0; i < d.size(); i++) d[i] = after[i] - before[i];
    return d;
}

TEST(Options, LambdaAddsThatShareOfTheLastChange)
{
    for (float lambda : {0.25f, 0.9f}) {
        ALGOSTRUCT with = algo(KV_ACT_HTAN, -1, 1, lambda), without = algo(KV_ACT_HTAN, -1, 1, 0.0f);
        KOHONEN_STRUCT k = kohonen(0, 1.0f, 0);
        Net a({3, 4, 2}, 1), b({3, 4, 2}, 1);
        PASS_KVLEARN_INITIAL_TRAIN_VALUES(1, 0.0f, &a.rec, 0, 0);
        SET_NET_PREV_BIASES_OFF(&a.rec);
        // Clearing prev_bias in the hidden and output layers keeps a leftover bias change out of
        // the first step.
        for (int j = 1; j <= 2; j++)
            for (int n = 0; n < a.rec.layer_size[j]; n++) a.rec.layer[j].ptr_nodes[n].prev_bias = 0.0f;
        LEARNQT(&a.rec, IN, T, 0.3f, &with, &k, 1.0f);
        // Kept as a copy because the second step overwrites the last changes with its own.
        std::vector<float> first(a.rec.ptr_prev_adj, a.rec.ptr_prev_adj + a.rec.total_connections);
        // b takes over the state after the first step, so w below is the starting point of both
        // networks and the second steps differ in lambda alone.
        b.copy_state(a);
        std::vector<float> w = a.weights();
        LEARNQT(&a.rec, IN, T, 0.3f, &with, &k, 1.0f);
        LEARNQT(&b.rec, IN, T, 0.3f, &without, &k, 1.0f);
        std::vector<float> da = changes(w, a.weights()), db = changes(w, b.weights());
        for (size_t i = 0; i < da.size(); i++) {
            // If the first step moved a weight by 0.04 and lambda is 0.25, a must move it 0.01
            // further than b.
            EXPECT_NEAR(da[i] - db[i], lambda * first[i], 1e-6f) << i;
            EXPECT_NEAR(a.rec.ptr_prev_adj[i], da[i], 1e-6f) << "Prev_adj keeps the change made";
        }
        // The output bias took its momentum from prev_bias.
        EXPECT_NEAR(a.rec.layer[2].ptr_nodes[0].prev_bias, da[a.rec.layer[2].ptr_nodes[0].first_connection], 1e-6f);
    }
}

TEST(Options, DirectEmphasisScalesOnlyTheDirectLinks)
{
    ALGOSTRUCT a = algo(KV_ACT_HTAN, -1, 1, 0.0f);
    KOHONEN_STRUCT k = kohonen(0, 1.0f, 0);
    // The step with emphasis 1 is the yardstick for the smaller emphasis values below.
    Net full({3, 4, 2}, 1);
    std::vector<float> w = full.weights();
    PASS_KVLEARN_INITIAL_TRAIN_VALUES(1, 0.0f, &full.rec, 0, 0);
    LEARNQT(&full.rec, IN, T, 0.3f, &a, &k, 1.0f);
    std::vector<float> d_full = changes(w, full.weights());
    for (float emphasis : {0.0f, 0.3f}) {
        Net n({3, 4, 2}, 1);
        // The constructor draws new weights, so the starting weights of the yardstick are put back
        // before the step.
        n.set_weights(w);
        LEARNQT(&n.rec, IN, T, 0.3f, &a, &k, emphasis);
        std::vector<float> d = changes(w, n.weights());
        for (int o = 0; o < 2; o++) {
            int first = n.rec.layer[2].ptr_nodes[o].first_connection;
            for (int s = 0; s < n.rec.incoming[2]; s++) {
                // An output node has link 0 for the bias, 1 to 4 from the hidden nodes and 5 to 7
                // from the inputs, so the direct links start at 5.
                float want = s >= 5 ? emphasis * d_full[first + s] : d_full[first + s];
                EXPECT_NEAR(d[first + s], want, 1e-7f) << "output " << o << " link " << s;
                if (s >= 5 && emphasis == 0.0f) {
                    // Emphasis 0 must leave a direct link exactly where it was; being close is not
                    // enough here.
                    EXPECT_EQ(d[first + s], 0.0f);
                }
            }
        }
        // The four hidden nodes own the first 4 * (1 + 3) = 16 connections, and emphasis must not
        // reach them.
        for (int i = 0; i < 16; i++) EXPECT_NEAR(d[i], d_full[i], 1e-7f) << "hidden connection " << i;
    }
    // A forward pass uses the direct links as they stand, whatever the emphasis was.
    Net r({3, 1, 1}, 1);
    for (int32_t i = 0; i < r.rec.total_connections; i++) r.rec.ptr_connections[i].weight = 0.0f;
    r.w(2, 0, 3) = 0.5f; // the direct link from input 1
    std::vector<float> y = r.recall(IN, a);
    // The other weights are 0, so the output is tanh(0.5 * -0.4) = tanh(-0.2).
    EXPECT_NEAR(y[0], std::tanh(0.5f * IN[1]), 1e-6f);
    EXPECT_NEAR(r.rec.layer[1].ptr_nodes[0].output, 0.0f, 1e-7f);
    EXPECT_EQ(r.rec.layer[0].ptr_nodes[2].output, IN[2]);
}

// Output bias change of one step from the given weights.
static float bias_step(const std::vector<float> &w, const float *in, const float *t, float outlier_w,
                       int warmup, const ALGOSTRUCT &a, const KOHONEN_STRUCT &k, const float *usual = T)
{
    Net n({3, 4, 2}, 0);
    n.set_weights(w);
    PASS_KVLEARN_INITIAL_TRAIN_VALUES(4, outlier_w, &n.rec, 0, 0); // a cycle is 4 rows
    // Ordinary patterns at rate 0 set the running error without moving a weight.
    for (int i = 0; i < warmup; i++) LEARNQT(&n.rec, IN, usual, 0.0f, &a, &k, 1.0f);
    // The first link of an output node is its bias. Its input is constant, so at a fixed rate the
    // ratio of two bias changes is the ratio of the error terms behind them.
    int first = n.rec.layer[2].ptr_nodes[0].first_connection;
    float before = n.rec.ptr_connections[first].weight;
    LEARNQT(&n.rec, in, t, 0.2f, &a, &k, 1.0f);
    return n.rec.ptr_connections[first].weight - before;
}

TEST(Options, OutlierWeightingDampsOnlyPatternsFarAboveTheRunningError)
{
    ALGOSTRUCT a = algo(KV_ACT_HTAN, -1, 1, 0.0f);
    KOHONEN_STRUCT k = kohonen(0, 1.0f, 0);
    std::vector<float> w = Net({3, 4, 2}, 0).weights();
    Net probe({3, 4, 2}, 0);
    probe.set_weights(w);
    // Targets are set relative to these outputs, which fixes the misses exactly whatever the
    // weights are. The warm-up at rate 0 leaves the outputs valid.
    std::vector<float> y = probe.recall(IN, a);
    // The usual patterns miss by 0.05, the outlier by 0.9.
    const float usual[2] = {y[0] + 0.05f, y[1] - 0.05f};
    const float far[2] = {y[0] - 0.9f, y[1] + 0.9f};
    float plain = bias_step(w, IN, far, 0.0f, 4, a, k, usual);
    float full = bias_step(w, IN, far, 1.0f, 4, a, k, usual);
    float half = bias_step(w, IN, far, 0.5f, 4, a, k, usual);
    // Stops here if the undamped step did nothing, because it is the divisor below.
    ASSERT_NE(plain, 0.0f);
    float g1 = full / plain, g05 = half / plain;
    // Three times the running error in RMS: g = 3 * running / own = 3 * 0.05 / 0.9.
    EXPECT_NEAR(g1, 3.0f * 0.05f / 0.9f, 1e-3f);
    // The weight acts as an exponent: 3 * 0.05 / 0.9 is about 0.167 at full weight, and at 0.5 its
    // square root, about 0.408.
    EXPECT_NEAR(g05, std::sqrt(g1), 1e-3f);
    // An ordinary pattern, and any pattern before a whole cycle was seen, learn undamped.
    EXPECT_EQ(bias_step(w, IN, usual, 1.0f, 4, a, k, usual), bias_step(w, IN, usual, 0.0f, 4, a, k, usual));
    // Three warm-up patterns do not complete the cycle of 4, so even the far pattern must learn
    // with exactly the undamped change.
    EXPECT_EQ(bias_step(w, IN, far, 1.0f, 3, a, k, usual), bias_step(w, IN, far, 0.0f, 3, a, k, usual));
}

TEST(Options, ErrorPowerRaisesTheOutputError)
{
    ALGOSTRUCT a = algo(KV_ACT_HTAN, -1, 1, 0.0f);
    std::vector<float> w = Net({3, 4, 2}, 0).weights();
    Net probe({3, 4, 2}, 0);
    probe.set_weights(w);
    float e = T[0] - probe.recall(IN, a)[0];
    // The power is read from the Kohonen record even with is_on at 0. No warm-up and no outlier
    // weight are used, so nothing else scales the step.
    float base = bias_step(w, IN, T, 0.0f, 0, a, kohonen(0, 1.0f, 0));
    for (float p : {2.0f, 0.5f}) {
        float got = bias_step(w, IN, T, 0.0f, 0, a, kohonen(0, p, 0));
        // The power turns |e| into |e|^p, so the ratio to power 1 is |e|^(p - 1). A miss of 0.64
        // would give 0.64 for p = 2 and 1.25 for p = 0.5.
        EXPECT_NEAR(got / base, std::pow(std::fabs(e), p - 1.0f), 1e-4f) << "power " << p;
    }
}

TEST(Options, KohonenLetsOnlyTheWinnerOfLayerOneLearnAndFreezeHoldsTheOutputs)
{
    ALGOSTRUCT a = algo(KV_ACT_HTAN, -1, 1, 0.0f);
    for (int freeze = 0; freeze <= 1; freeze++) {
        Net n({3, 5, 2}, 1);
        PASS_KVLEARN_INITIAL_TRAIN_VALUES(1, 0.0f, &n.rec, 0, 0);
        // This forward pass fills the hidden outputs from which the winner is found, before the
        // step changes any weight.
        n.recall(IN, a);
        int winner = 0;
        for (int k = 1; k < 5; k++)
            if (n.rec.layer[1].ptr_nodes[k].output > n.rec.layer[1].ptr_nodes[winner].output) winner = k;
        std::vector<float> w = n.weights();
        KOHONEN_STRUCT koh = kohonen(1, 1.0f, (uint16_t)freeze);
        LEARNQT(&n.rec, IN, T, 0.3f, &a, &koh, 1.0f);
        std::vector<float> d = changes(w, n.weights());
        for (int k = 0; k < 5; k++)
            for (int s = 0; s < 4; s++) {
                float c = d[n.rec.layer[1].ptr_nodes[k].first_connection + s];
                if (k == winner) {
                    // The inputs are all nonzero, so every link of the winner, bias included, has
                    // to move, with the outputs frozen or not.
                    EXPECT_NE(c, 0.0f) << "winner link " << s;
                } else {
                    // The losers must keep their weights exactly, hence no tolerance.
                    EXPECT_EQ(c, 0.0f) << "node " << k << " link " << s;
                }
            }
        bool output_changed = false;
        // The five hidden nodes own 5 * 4 = 20 connections, so index 20 is the first link into the
        // output layer.
        for (int32_t i = 20; i < n.rec.total_connections; i++) output_changed |= d[i] != 0.0f;
        EXPECT_EQ(output_changed, freeze == 0);
    }
}

TEST(Options, SimpleStepEqualsTheFullStepOnASimpleNetwork)
{
    ALGOSTRUCT a = algo(KV_ACT_HTAN, -1, 1, 0.25f);
    KOHONEN_STRUCT k = kohonen(0, 1.0f, 0);
    Net full({3, 6, 1}, 1), fast({3, 6, 1}, 1);
    // Weights, last changes and prev_bias must all match, since momentum of 0.25 would carry a
    // difference there into the steps.
    fast.copy_state(full);
    PASS_KVLEARN_INITIAL_TRAIN_VALUES(3, 0.2f, &full.rec, 0, 0);
    const float t[1] = {0.4f};
    for (int i = 0; i < 10; i++) LEARNQT(&full.rec, IN, t, 0.5f, &a, &k, 0.3f);
    // The full run is finished before the training values are passed again for the fast one, so
    // the two runs do not mix in the state the engine shares.
    PASS_KVLEARN_INITIAL_TRAIN_VALUES(3, 0.2f, &fast.rec, 0, 0);
    for (int i = 0; i < 10; i++) LEARNQTFAST(&fast.rec, IN, t, 0.5f, &a, 0.3f);
    // The same arithmetic in another order of operations: equal within rounding.
    std::vector<float> wf = full.weights(), ws = fast.weights();
    for (size_t i = 0; i < wf.size(); i++) EXPECT_NEAR(wf[i], ws[i], 1e-6f) << i;
    std::vector<float> y1(1), y2(1);
    RECALLPATTERN(&full.rec, IN, y1.data(), &a);
    FASTRECALLPATTERN(&fast.rec, IN, y2.data(), &a);
    EXPECT_NEAR(y1[0], y2[0], 1e-6f);
    EXPECT_NE(wf, Net({3, 6, 1}, 1).weights()) << "the steps changed the weights";
}
