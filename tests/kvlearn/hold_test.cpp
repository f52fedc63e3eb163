// Networks with long input rows: the engine holds the first layer's changes back and keeps
// each link's last change beside its weight. Whatever reads the record through kvlearn or
// kvmesh, or after KVMESH_SETTLE, must meet exactly what plain back-propagation gives.
#include "kvlearn/learnfix.h"

using namespace learntest;

static bool heap_checked = kvtest::install_heap_check();

namespace {

// Plain online back-propagation with momentum (tanh on [-1, 1]), in double, on a copy of the
// record's weights, last changes and prev_bias.
struct Reference {
    std::vector<int> sizes;
    int direct;
    std::vector<double> w, c, prev_bias; // by connection; prev_bias by node (all layers, inputs first)
    std::vector<int32_t> first;          // first connection by node
    std::vector<int> node0;              // index of each layer's first node

    explicit Reference(Net &net)
    {
        KVRUN_NETSTRUCT &r = net.rec;
        KVMESH_SETTLE(&r);
        direct = r.direct_connections;
        for (int j = 0; j <= net.L(); j++) sizes.push_back(r.layer_size[j]);
        for (int32_t i = 0; i < r.total_connections; i++) {
            w.push_back(r.ptr_connections[i].weight);
            c.push_back(r.ptr_prev_adj[i]);
        }
        for (int j = 0; j <= net.L(); j++) {
            node0.push_back((int)first.size());
            for (int k = 0; k < r.layer_size[j]; k++) {
                first.push_back(r.layer[j].ptr_nodes[k].first_connection);
                prev_bias.push_back(r.layer[j].ptr_nodes[k].prev_bias);
            }
        }
    }
    int L() const { return (int)sizes.size() - 1; }

    std::vector<std::vector<double>> forward(const float *in) const
    {
        std::vector<std::vector<double>> act(sizes.size());
        act[0].assign(in, in + sizes[0]);
        for (int j = 1; j <= L(); j++)
            for (int k = 0; k < sizes[j]; k++) {
                const int32_t f = first[node0[j] + k];
                double sum = w[f];
                for (int i = 0; i < sizes[j - 1]; i++) sum += w[f + 1 + i] * act[j - 1][i];
                if (j == L() && direct)
                    for (int i = 0; i < sizes[0]; i++) sum += w[f + 1 + sizes[j - 1] + i] * act[0][i];
                act[j].push_back(std::tanh(sum));
            }
        return act;
    }

    void learn(const float *in, const float *t, double rate, double mom)
    {
        std::vector<std::vector<double>> act = forward(in), delta(sizes.size());
        for (int o = 0; o < sizes[L()]; o++) {
            const double y = act[L()][o];
            delta[L()].push_back((t[o] - y) * (1 - y * y));
        }
        for (int j = L() - 1; j >= 1; j--)
            for (int k = 0; k < sizes[j]; k++) {
                double back = 0;
                for (int n = 0; n < sizes[j + 1]; n++) back += w[first[node0[j + 1] + n] + 1 + k] * delta[j + 1][n];
                delta[j].push_back(back * (1 - act[j][k] * act[j][k]));
            }
        for (int j = 1; j <= L(); j++)
            for (int k = 0; k < sizes[j]; k++) {
                const int32_t f = first[node0[j] + k];
                const double d = delta[j][k];
                auto step = [&](int32_t i, double source) {
                    c[i] = rate * d * source + mom * c[i];
                    w[i] += c[i];
                };
                double &pb = prev_bias[node0[j] + k];
                pb = rate * d + mom * pb;
                w[f] += pb;
                c[f] = pb;
                for (int i = 0; i < sizes[j - 1]; i++) step(f + 1 + i, act[j - 1][i]);
                if (j == L() && direct)
                    for (int i = 0; i < sizes[0]; i++) step(f + 1 + sizes[j - 1] + i, act[0][i]);
            }
    }
};

// Weights, last changes and prev_bias of the record against the reference.
void expect_record_is(Net &net, const Reference &ref, const char *when)
{
    KVRUN_NETSTRUCT &r = net.rec;
    for (int32_t i = 0; i < r.total_connections; i++) {
        EXPECT_NEAR(r.ptr_connections[i].weight, ref.w[i], 2e-5) << when << ": weight " << i;
        EXPECT_NEAR(r.ptr_prev_adj[i], ref.c[i], 2e-6) << when << ": last change " << i;
    }
    for (int j = 1; j <= net.L(); j++)
        for (int k = 0; k < r.layer_size[j]; k++)
            EXPECT_NEAR(r.layer[j].ptr_nodes[k].prev_bias, ref.prev_bias[ref.node0[j] + k], 2e-6)
                << when << ": prev_bias of node " << k << " of layer " << j;
}

Data patterns(int inputs, int outputs, int count)
{
    Data d{inputs, outputs, {}};
    uint32_t s = 99;
    for (int r = 0; r < count; r++) {
        std::vector<float> row;
        for (int i = 0; i < inputs + outputs; i++) {
            s = s * 1664525u + 1013904223u;
            row.push_back(0.9f * ((float)(s >> 8) / 8388608.0f - 1.0f));
        }
        d.rows.push_back(row);
    }
    return d;
}

struct HoldCase {
    std::vector<int> sizes;
    int direct;
};

} // namespace

// One output, several, two hidden layers; with direct links; rows of 64 links and more (the
// shortest the engine holds), of odd length, 2 and 0 modulo 4; a hidden layer too large for the
// one-output step's stack rows.
static const HoldCase HOLD_CASES[] = {
    {{64, 8, 1}, 0}, {{70, 11, 1}, 1}, {{64, 9, 3}, 0}, {{67, 10, 4}, 1}, {{65, 6, 5, 2}, 0}, {{301, 150, 1}, 1},
};

TEST(Hold, EveryReaderMeetsPlainBackPropagation)
{
    const bool vector_here = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    for (int vector = 0; vector <= (vector_here ? 1 : 0); vector++) {
        int was = KVLEARN_SET_VECTOR_PATH(vector);
        for (const HoldCase &c : HOLD_CASES) {
            SCOPED_TRACE(::testing::Message() << "shape " << c.sizes[0] << "-" << c.sizes[1] << "-" << c.sizes.back()
                                              << (c.direct ? " +direct" : "") << (vector ? " (vector)" : " (portable)"));
            Net net(c.sizes, c.direct, -0.4f, 0.4f);
            // Last changes from an earlier run: the first step's momentum comes from them.
            for (int32_t i = 0; i < net.rec.total_connections; i++) net.rec.ptr_prev_adj[i] = 0.001f * (float)(i % 7) - 0.003f;
            for (int j = 1; j <= net.L(); j++)
                for (int k = 0; k < net.rec.layer_size[j]; k++) net.rec.layer[j].ptr_nodes[k].prev_bias = 0.002f * (float)(k % 3);
            Reference ref(net);
            const Data d = patterns(c.sizes[0], c.sizes.back(), 9);
            ALGOSTRUCT a = algo(KV_ACT_HTAN, -1.0f, 1.0f, 0.3f);
            KOHONEN_STRUCT k = kohonen(0, 1.0f, 0);
            PASS_KVLEARN_INITIAL_TRAIN_VALUES(9, 0.0f, &net.rec, 0, 0);
            const float rate = 0.2f;
            auto learn = [&](size_t r) {
                if (c.sizes.size() == 3 && c.sizes[2] == 1)
                    LEARNQTFAST(&net.rec, d.in(r), d.target(r), rate, &a, 1.0f);
                else
                    LEARNQT(&net.rec, d.in(r), d.target(r), rate, &a, &k, 1.0f);
                ref.learn(d.in(r), d.target(r), rate, 0.3);
            };
            for (size_t r = 0; r < 3; r++) learn(r);

            // kvmesh reads the weight as it stands after the last step.
            float got = 0;
            ASSERT_EQ(GETWEIGHT(&net.rec, &got, 1, 2, 5), 1);
            EXPECT_NEAR(got, ref.w[net.rec.layer[1].ptr_nodes[2].first_connection + 5], 2e-5);

            // A measured pass in the middle of a run: the error of the weights as they stand.
            RESET_CUMULATIVE_ERROR();
            ERRORQT(&net.rec, d.in(7), d.target(7), &a);
            std::vector<float> y = net.recall(d.in(8), a);
            std::vector<std::vector<double>> expect = ref.forward(d.in(8));
            for (size_t o = 0; o < y.size(); o++) EXPECT_NEAR(y[o], expect[ref.L()][o], 2e-5) << "output " << o;

            for (size_t r = 3; r < 6; r++) learn(r);
            KVMESH_SETTLE(&net.rec);
            expect_record_is(net, ref, "settled");

            // Learning goes on from the settled record; unlocking brings it up to date too.
            for (size_t r = 6; r < 9; r++) learn(r);
            UNLOCKNET(&net.rec);
            ASSERT_NE(LOCKNET(&net.rec), 0);
            expect_record_is(net, ref, "unlocked and locked again");
        }
        KVLEARN_SET_VECTOR_PATH(was);
    }
}

// The record's changes held back on one network are made before another one learns, and never
// land on the other.
TEST(Hold, TwoNetworksTakingTurnsKeepTheirOwnChanges)
{
    Net a({66, 7, 1}, 0, -0.4f, 0.4f), b({66, 7, 1}, 0, -0.4f, 0.4f);
    Reference ra(a), rb(b);
    const Data d = patterns(66, 1, 6);
    ALGOSTRUCT al = algo(KV_ACT_HTAN, -1.0f, 1.0f, 0.5f);
    PASS_KVLEARN_INITIAL_TRAIN_VALUES(6, 0.0f, &a.rec, 0, 0);
    for (size_t r = 0; r < 6; r++) {
        LEARNQTFAST(&a.rec, d.in(r), d.target(r), 0.3f, &al, 1.0f);
        ra.learn(d.in(r), d.target(r), 0.3, 0.5);
        LEARNQTFAST(&b.rec, d.in(5 - r), d.target(5 - r), 0.1f, &al, 1.0f);
        rb.learn(d.in(5 - r), d.target(5 - r), 0.1, 0.5);
    }
    KVMESH_SETTLE(&a.rec);
    KVMESH_SETTLE(&b.rec);
    expect_record_is(a, ra, "first network");
    expect_record_is(b, rb, "second network");
}

// The held layer is worked on with subnormal numbers flushed to 0; the caller's own mode is
// back when the call returns.
TEST(Hold, TheCallersFloatingPointModeIsBackAfterAStep)
{
    Net net({64, 5, 1}, 0, -0.4f, 0.4f);
    const Data d = patterns(64, 1, 2);
    ALGOSTRUCT a = algo(KV_ACT_HTAN, -1.0f, 1.0f, 0.3f);
    PASS_KVLEARN_INITIAL_TRAIN_VALUES(2, 0.0f, &net.rec, 0, 0);
    for (size_t r = 0; r < 2; r++) LEARNQTFAST(&net.rec, d.in(r), d.target(r), 0.2f, &a, 1.0f);
    RESET_CUMULATIVE_ERROR();
    ERRORQT(&net.rec, d.in(0), d.target(0), &a);
    volatile float tiny = 1e-38f;
    tiny = tiny * 0.01f;
    EXPECT_NE(tiny, 0.0f) << "subnormal results are flushed after the engine returned";
}
