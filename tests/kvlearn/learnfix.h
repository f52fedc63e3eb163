// Shared fixtures of the learning engine tests: a locked network, an algorithm record, data.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "common/heapcheck.h"
#include "engine/kvlearn.h"
#include "platform/kvlearn/kvlearn_tuning.h"

namespace learntest {

// An algorithm record for a built-in activation on the given range, with momentum lambda.
inline ALGOSTRUCT algo(uint16_t activation, float low, float high, float lambda)
{
    ALGOSTRUCT a;
    std::memset(&a, 0, sizeof a);
    a.algorithm = KV_ALGO_BACKPERC;
    a.activation = activation;
    a.low_scale = low;
    a.high_scale = high;
    a.lambda = lambda;
    return a;
}

inline KOHONEN_STRUCT kohonen(uint16_t on, float power, uint16_t freeze)
{
    KOHONEN_STRUCT k;
    std::memset(&k, 0, sizeof k);
    k.is_on = on;
    k.error_power = power;
    k.freeze = freeze;
    return k;
}

// A built, randomised and locked network; unlocked and freed by the destructor.
struct Net {
    KVRUN_NETSTRUCT rec;
    explicit Net(std::vector<int> sizes, int direct, float low = -0.5f, float high = 0.5f)
    {
        INIT_KVRUN_NETSTRUCT(&rec);
        rec.num_hidden_layers = (int16_t)(sizes.size() - 2);
        for (size_t j = 0; j < sizes.size(); j++) rec.layer_size[j] = (int16_t)sizes[j];
        rec.direct_connections = (int16_t)direct;
        EXPECT_EQ(MAKENET(&rec), 1);
        FORGETNET(&rec, high, low);
        int L = rec.num_hidden_layers + 1;
        TELL_KVLEARN_ABOUT_NEW_NET(rec.layer_size[0], rec.layer_size[L], (int16_t)L, rec.layer_size[1]);
        EXPECT_NE(LOCKNET(&rec), 0);
    }
    ~Net()
    {
        UNLOCKNET(&rec);
        FREENET(&rec);
    }
    int L() const { return rec.num_hidden_layers + 1; }
    int outputs() const { return rec.layer_size[L()]; }
    // Weight of link s of node k of layer j (s = 0 is the bias).
    float &w(int j, int k, int s) { return rec.ptr_connections[rec.layer[j].ptr_nodes[k].first_connection + s].weight; }
    // Reads the arrays themselves, so first brings them up to date (a learning step may hold
    // changes back).
    std::vector<float> weights()
    {
        KVMESH_SETTLE(&rec);
        std::vector<float> v;
        for (int32_t i = 0; i < rec.total_connections; i++) v.push_back(rec.ptr_connections[i].weight);
        return v;
    }
    // Weights drawn uniformly from [-range, range] by a generator of the test's own, so that a
    // test does not depend on how many numbers the network store drew before it.
    void seed_weights(uint32_t seed, float range)
    {
        for (int32_t i = 0; i < rec.total_connections; i++) {
            seed = seed * 1664525u + 1013904223u;
            rec.ptr_connections[i].weight = range * ((float)(seed >> 8) / 8388608.0f - 1.0f);
        }
    }
    void set_weights(const std::vector<float> &v)
    {
        KVMESH_SETTLE(&rec);
        for (int32_t i = 0; i < rec.total_connections; i++) rec.ptr_connections[i].weight = v[i];
    }
    std::vector<float> recall(const float *in, const ALGOSTRUCT &a)
    {
        std::vector<float> out(outputs());
        RECALLPATTERN(&rec, in, out.data(), &a);
        return out;
    }
    // Copies weights, last changes and prev_bias from another network of the same shape.
    void copy_state(Net &o)
    {
        KVMESH_SETTLE(&o.rec);
        KVMESH_SETTLE(&rec);
        std::memcpy(rec.ptr_connections, o.rec.ptr_connections, rec.total_connections * 8);
        std::memcpy(rec.ptr_prev_adj, o.rec.ptr_prev_adj, rec.total_connections * 4);
        for (int j = 0; j <= L(); j++)
            std::memcpy(rec.layer[j].ptr_nodes, o.rec.layer[j].ptr_nodes, rec.layer_size[j] * sizeof(NODE_RECORD));
    }
};

// Patterns as rows of inputs followed by targets.
struct Data {
    int inputs, outputs;
    std::vector<std::vector<float>> rows;
    const float *in(size_t r) const { return rows[r].data(); }
    const float *target(size_t r) const { return rows[r].data() + inputs; }
};

// Population standard deviation of each target column.
inline std::vector<float> stddevs(const Data &d)
{
    std::vector<float> sd(d.outputs);
    for (int o = 0; o < d.outputs; o++) {
        double m = 0, s = 0;
        for (auto &r : d.rows) m += r[d.inputs + o];
        m /= d.rows.size();
        for (auto &r : d.rows) s += (r[d.inputs + o] - m) * (r[d.inputs + o] - m);
        sd[o] = (float)std::sqrt(s / d.rows.size());
    }
    return sd;
}

// Trains for the given cycles in a fixed shuffled order; returns the final pass's error (fraction).
inline float train(Net &net, const Data &d, int cycles, float rate, const ALGOSTRUCT &a, float emphasis = 1.0f)
{
    std::vector<float> sd = stddevs(d);
    std::vector<size_t> order(d.rows.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = i;
    uint32_t seed = 12345;
    PASS_KVLEARN_INITIAL_TRAIN_VALUES((uint16_t)d.rows.size(), 0.0f, &net.rec, 0, 0);
    KOHONEN_STRUCT k = kohonen(0, 1.0f, 0);
    for (int c = 0; c < cycles; c++) {
        for (size_t i = order.size(); i > 1; i--) {
            seed = seed * 1103515245u + 12345u;
            std::swap(order[i - 1], order[(seed >> 8) % i]);
        }
        RESET_CUMULATIVE_ERROR();
        for (size_t i : order) LEARNQT(&net.rec, d.in(i), d.target(i), rate, &a, &k, emphasis);
    }
    RESET_CUMULATIVE_ERROR();
    for (size_t i = 0; i < d.rows.size(); i++) ERRORQT(&net.rec, d.in(i), d.target(i), &a);
    float err = -1, second = -1;
    EVALUATE_AVERAGE_CELL_ERROR(&err, sd.data(), &net.rec, &second);
    return err;
}

} // namespace learntest
