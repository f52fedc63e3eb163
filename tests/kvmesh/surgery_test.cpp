// Drawing, resetting and reshaping weights; the standard deviation of the targets.
#include <cmath>

#include "kvmesh/meshfix.h"

using meshtest::boxes;
using meshtest::build;

// Checks the routines that change the weights of a built network, and the deviation taken over
// cached rows. FORGETNET and SET_NET_PREV_BIASES_OFF are called on an unlocked network and leave
// it unlocked, while INITIALIZE_FROZEN_OUTPUT_WEIGHTS refuses one that isn't locked. The tests
// therefore lock to plant marker values, unlock for the call where needed, and lock again to read
// the result. The markers show both what a routine must reset and what it must leave alone.
static bool heap_checked = kvtest::install_heap_check();

// One pair of bounds for FORGETNET, high before low as in the call, with the range expected for
// the links from the inputs to the hidden nodes.
struct ForgetCase {
    float high, low;
    int direct;
    float hidden_lo, hidden_hi; // range of the hidden links (two-valued when mixed)
    bool two_valued;
};

TEST(Forget, DrawsByTheSignsOfTheBounds)
{
    // Bounds of opposite sign give hidden weights equal to one bound or the other. Otherwise the
    // bounds are scaled by min_links and max_links and divided by the 3 incoming links of a hidden
    // node. With direct links, 0.1 and 0.5 give 0.1 * 5 / 3 = 0.167 and 0.5 * 2 / 3 = 0.333; for
    // negative bounds the two factors change places.
    const ForgetCase cases[] = {
        {0.5f, -0.5f, 0, -0.5f, 0.5f, true},
        {0.5f, -0.5f, 1, -0.5f, 0.5f, true},
        {0.5f, 0.1f, 0, 0.1f, 1.0f / 3.0f, false},
        {0.5f, 0.1f, 1, 0.1f * 5 / 3, 0.5f * 2 / 3, false}, // max_links 5 with direct links
        {0.6f, 0.0f, 0, 0.0f, 0.4f, false},                  // low 0 takes the scaled drawing
        {-0.3f, -0.6f, 0, -0.4f, -0.3f, false},              // a = -0.6*2, b = -0.3*3, over 3
    };
    // Without these a drawing that picked the same bound each time would pass.
    bool saw_low = false, saw_high = false; // over both two-valued cases
    for (const ForgetCase &c : cases) {
        KVRUN_NETSTRUCT net;
        ASSERT_TRUE(build(net, {2, 3, 1}, c.direct));
        ASSERT_EQ(JUSTLOCKNET(&net), 1);
        for (int32_t i = 0; i < net.total_connections; i++) {
            // FORGETNET must keep weight_aux but clear the last changes, so both start from values
            // it would not write itself.
            net.ptr_connections[i].weight_aux = 7.0f;
            net.ptr_prev_adj[i] = 0.5f;
        }
        net.layer[1].ptr_nodes[0].output = -3.0f;
        // FORGETNET refuses a locked network, so the markers are planted first and the lock
        // released.
        UNLOCKNET(&net);

        FORGETNET(&net, c.high, c.low);
        ASSERT_EQ(net.is_locked, 0);
        ASSERT_EQ(JUSTLOCKNET(&net), 1);
        const CONNECTION_RECORD *w = net.ptr_connections;
        for (int k = 0; k < 3; k++) {
            const NODE_RECORD &n = net.layer[1].ptr_nodes[k];
            EXPECT_EQ(n.output, 1.0f);
            EXPECT_EQ(n.prev_bias, 0.001f);
            // Link 0 is the bias link; it is set to zero whatever the bounds are.
            EXPECT_EQ(w[n.first_connection].weight, 0.0f);
            for (int s = 1; s < 3; s++) {
                float v = w[n.first_connection + s].weight;
                if (c.two_valued) {
                    EXPECT_TRUE(v == c.low || v == c.high) << v;
                    saw_low |= v == c.low;
                    saw_high |= v == c.high;
                } else {
                    // The small margin covers float rounding in the scaling.
                    EXPECT_GE(v, c.hidden_lo - 1e-6f);
                    EXPECT_LE(v, c.hidden_hi + 1e-6f);
                }
            }
        }
        const NODE_RECORD &out = net.layer[2].ptr_nodes[0];
        // The output layer ignores the bounds given: its range is 0.25 either side of zero with 4
        // incoming links and 1/6 with 6.
        const float bound = 1.0f / net.incoming[2];
        EXPECT_EQ(w[out.first_connection].weight, 0.0f);
        for (int s = 1; s < net.incoming[2]; s++) {
            float v = w[out.first_connection + s].weight;
            // Links 1 to 3 come from the hidden nodes, 4 and 5 straight from the inputs. The
            // direct ones are zero after a two-valued drawing, but drawn like the others after a
            // scaled one.
            if (s > 3 && c.two_valued) {
                EXPECT_EQ(v, 0.0f) << "direct link " << s;
            } else {
                EXPECT_GE(v, -bound);
                EXPECT_LE(v, bound);
            }
        }
        for (int32_t i = 0; i < net.total_connections; i++) {
            EXPECT_EQ(net.ptr_connections[i].weight_aux, 7.0f);
            EXPECT_EQ(net.ptr_prev_adj[i], 0.0f);
        }
        UNLOCKNET(&net);
        FREENET(&net);
    }
    EXPECT_TRUE(saw_low && saw_high);
    EXPECT_TRUE(boxes().empty());
}

TEST(Forget, RefusesALockedNetwork)
{
    KVRUN_NETSTRUCT net;
    ASSERT_TRUE(build(net, {2, 3, 1}, 0));
    ASSERT_EQ(JUSTLOCKNET(&net), 1);
    // An unchanged state shows that the refusal comes before any number is drawn.
    uint32_t state = KVMESH_RANDOM_STATE();
    FORGETNET(&net, 0.5f, -0.5f);
    EXPECT_EQ(KVMESH_RANDOM_STATE(), state);
    EXPECT_EQ(net.ptr_connections[1].weight, 0.0f);
    EXPECT_EQ(boxes(), std::vector<std::string>{"Kestrova Error|Internal Error: Notify ZWK - ForgetNet Received Locked Net"});
    UNLOCKNET(&net);
    FREENET(&net);
}

// Weights a and b of the two hidden links into an output node, the tolerance x, and the weights
// expected afterwards.
struct EqualCase {
    float a, b, x;
    float want_a, want_b;
};

TEST(Surgery, OutputWeightsMadeEqualOnlyWhenOneFallsBelowTolerance)
{
    // With tolerance 0.1 the pair 0.5 and 0.46 is kept, while 0.4 is raised to 0.5. The larger
    // weight wins in either position and by sign, not size: -1 replaces -2.
    const EqualCase cases[] = {
        {0.5f, 0.46f, 0.1f, 0.5f, 0.46f},
        {0.5f, 0.4f, 0.1f, 0.5f, 0.5f},
        {-1.0f, -2.0f, 0.1f, -1.0f, -1.0f},
        {0.4f, 0.5f, 0.0f, 0.5f, 0.5f},
        {0.5f, 0.5f, 0.0f, 0.5f, 0.5f},
    };
    for (const EqualCase &c : cases) {
        KVRUN_NETSTRUCT net;
        ASSERT_TRUE(build(net, {3, 2, 2}, 0));
        ASSERT_EQ(JUSTLOCKNET(&net), 1);
        for (int k = 0; k < 2; k++) {
            CONNECTION_RECORD *links = net.ptr_connections + net.layer[2].ptr_nodes[k].first_connection;
            // The bias weight lies far below the others; if it took part in the comparison, the
            // first case would no longer keep its two weights.
            links[0].weight = -9.0f;
            links[1].weight = c.a;
            links[2].weight = c.b;
        }
        SET_ALL_OUTPUT_WEIGHTS_EQUAL(&net, c.x);
        for (int k = 0; k < 2; k++) {
            const CONNECTION_RECORD *links = net.ptr_connections + net.layer[2].ptr_nodes[k].first_connection;
            EXPECT_EQ(links[0].weight, -9.0f);
            EXPECT_EQ(links[1].weight, c.want_a) << c.a << " " << c.b;
            EXPECT_EQ(links[2].weight, c.want_b) << c.a << " " << c.b;
        }
        UNLOCKNET(&net);
        FREENET(&net);
    }
}

TEST(Surgery, FrozenOutputWeightsTouchOnlyTheOutputLayer)
{
    KVRUN_NETSTRUCT net;
    ASSERT_TRUE(build(net, {2, 3, 2}, 1));
    INITIALIZE_FROZEN_OUTPUT_WEIGHTS(&net); // unlocked: refused
    ASSERT_EQ(JUSTLOCKNET(&net), 1);
    INITIALIZE_FROZEN_OUTPUT_WEIGHTS(&net);
    // Three hidden nodes with 3 links each hold connections 0 to 8, still zero from MAKENET.
    for (int32_t i = 0; i < 9; i++) EXPECT_EQ(net.ptr_connections[i].weight, 0.0f);
    for (int k = 0; k < 2; k++) {
        const CONNECTION_RECORD *links = net.ptr_connections + net.layer[2].ptr_nodes[k].first_connection;
        EXPECT_EQ(links[0].weight, 3.0f);
        // Six incoming links: the bias, three from hidden nodes and two direct ones, which are
        // frozen like the rest.
        for (int s = 1; s < 6; s++) EXPECT_EQ(links[s].weight, 999.0f);
    }
    // A single box, from the unlocked call; the locked one reports nothing.
    EXPECT_EQ(boxes(), std::vector<std::string>{"Kestrova Error|Internal Error: Notify ZWK - Frozen Output Weights Need A Locked Net"});
    UNLOCKNET(&net);
    FREENET(&net);
}

TEST(Surgery, PrevBiasesOffClearsEveryLastChange)
{
    KVRUN_NETSTRUCT net;
    ASSERT_TRUE(build(net, {2, 3, 1}, 1));
    ASSERT_EQ(JUSTLOCKNET(&net), 1);
    // A new network has no last changes to clear, so they are planted first.
    for (int32_t i = 0; i < net.total_connections; i++) net.ptr_prev_adj[i] = 1.0f;
    UNLOCKNET(&net);
    SET_NET_PREV_BIASES_OFF(&net);
    EXPECT_EQ(net.is_locked, 0);
    ASSERT_EQ(JUSTLOCKNET(&net), 1);
    for (int32_t i = 0; i < net.total_connections; i++) EXPECT_EQ(net.ptr_prev_adj[i], 0.0f);
    // Nodes are reset to 0.001, not zero, and the input layer is included.
    for (int j = 0; j <= 2; j++)
        for (int k = 0; k < net.layer_size[j]; k++) EXPECT_EQ(net.layer[j].ptr_nodes[k].prev_bias, 0.001f);
    UNLOCKNET(&net);
    FREENET(&net);
}

// A column-major cache of 1 input and 1 output: rows of (input, output), then the min and max rows.
static std::vector<float> cache_of(const std::vector<std::pair<float, float>> &rows)
{
    size_t n = rows.size();
    // The first n cells hold the inputs and the next n the outputs: with 5 rows, the output of row
    // 2 is cell 7. No rows give an empty vector, for which the caller passes a null pointer.
    std::vector<float> cells(2 * n);
    for (size_t r = 0; r < n; r++) {
        cells[r] = rows[r].first;
        cells[n + r] = rows[r].second;
    }
    return cells;
}

TEST(StdDev, PopulationDeviationOfTheCountedRows)
{
    // An input of this value takes its row out of the count.
    const float B = 220000.0f;
    KVRUN_NETSTRUCT net;
    ASSERT_TRUE(build(net, {1, 2, 1}, 0));
    // Training rows end with the min and max rows, which must not count; unseen rows have none.
    // Outputs 1, 2, 3 have mean 2 and variance 2/3. Adding unseen 5 and 7 to 1 and 3 gives mean 4
    // and variance 20 / 4 = 5. With no training row left to count the result is 0, even though an
    // unseen row remains.
    struct Case {
        std::vector<std::pair<float, float>> train, unseen;
        int result;
        float want;
    } cases[] = {
        {{{0, 1}, {0, 2}, {0, 3}, {-1, -1}, {1, 1}}, {}, 1, std::sqrt(2.0f / 3.0f)},
        {{{0, 1}, {B, 50}, {0, 2}, {0, 3}, {-1, -1}, {1, 1}}, {}, 1, std::sqrt(2.0f / 3.0f)},
        {{{0, 1}, {0, 3}, {-1, -1}, {1, 1}}, {{0, 5}, {B, 9}, {0, 7}}, 1, std::sqrt(5.0f)},
        {{{B, 1}, {-1, -1}, {1, 1}}, {{0, 5}}, 0, -1.0f},
        {{{0, 4}, {0, 4}, {-1, -1}, {1, 1}}, {}, 1, 0.0f},
    };
    for (const Case &c : cases) {
        std::vector<float> train = cache_of(c.train), unseen = cache_of(c.unseen);
        // No deviation is negative, so -1 still there afterwards shows that a failed call wrote
        // nothing.
        float out = -1.0f;
        // The training count includes the min and max rows.
        int r = GET_CACHE_STDDEV_ARRAY(train.data(), &out, (int16_t)c.train.size(),
                                       c.unseen.empty() ? nullptr : unseen.data(), (int16_t)c.unseen.size());
        EXPECT_EQ(r, c.result);
        EXPECT_NEAR(out, c.want, 1e-6f);
    }
    FREENET(&net);
}
