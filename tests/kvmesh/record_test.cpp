// The network record: layout, locking, weight access, random numbers.
#include <cstring>

#include "kvmesh/meshfix.h"

using meshtest::boxes;
using meshtest::build;

// Builds small networks with MAKENET and checks the record they leave: shape, locks, weights and
// the blocks on the heap. A network comes out of MAKENET unlocked; JUSTLOCKNET makes its node and
// connection pointers usable, and UNLOCKNET has to come before FREENET, which refuses a locked
// network. Refusals are seen in the return value, in the count of live blocks and in the box log,
// which is compared as a whole, so one extra message fails a test. The random test follows RRAND
// with its own copy of the generator state.
static bool heap_checked = kvtest::install_heap_check();

struct LayoutCase {
    std::vector<int> sizes;
    int direct;
    // Links per node including the bias link, stored from index 0, so layer j is read at j - 1.
    // For {2, 3, 1} they are 2 + 1 = 3 and 3 + 1 = 4; direct links add the 2 inputs to the output
    // layer, giving 6.
    std::vector<int> incoming; // layers 1 .. L
    int32_t connections, nodes;
    // These leave the bias link out: incoming counts of 3 and 4 give min_links 2 and max_links 3.
    int max_links, min_links;
    // The sum of the links of the layers before the output: for {4, 5, 3, 2} that is 5 * 5 + 3 * 6
    // = 43, and the output layer adds 2 * 4 = 8.
    int32_t first_output_connection;
};

TEST(Record, LayoutFollowsTheShape)
{
    // With no hidden layer the direct links come on top of the ordinary ones from the same inputs:
    // {3, 2} with direct links has 1 + 3 + 3 = 7 per output node, 14 in all.
    const LayoutCase cases[] = {
        {{2, 3, 1}, 0, {3, 4}, 13, 6, 3, 2, 9},
        {{2, 3, 1}, 1, {3, 6}, 15, 6, 5, 2, 9},
        {{4, 1}, 0, {5}, 5, 5, 4, 4, 0},
        {{3, 2}, 1, {7}, 14, 5, 6, 6, 0},
        {{4, 5, 3, 2}, 0, {5, 6, 4}, 25 + 18 + 8, 14, 5, 3, 25 + 18},
        {{2, 7, 1}, 1, {3, 10}, 21 + 10, 10, 9, 2, 21},
    };
    for (const LayoutCase &c : cases) {
        KVRUN_NETSTRUCT net;
        ASSERT_TRUE(build(net, c.sizes, c.direct));
        int L = (int)c.sizes.size() - 1;
        for (int j = 1; j <= L; j++) EXPECT_EQ(net.incoming[j], c.incoming[j - 1]) << "layer " << j;
        EXPECT_EQ(net.total_connections, c.connections);
        EXPECT_EQ(net.total_nodes, c.nodes);
        EXPECT_EQ(net.max_links, c.max_links);
        EXPECT_EQ(net.min_links, c.min_links);
        EXPECT_EQ(net.is_locked, 0);
        EXPECT_FLOAT_EQ(net.net_factor, 1.0f);
        // A connection takes 8 bytes and its last change 4, so 13 connections need blocks of 104
        // and 52 bytes.
        EXPECT_EQ(GlobalSize(net.h_connections), (DWORD)c.connections * 8);
        EXPECT_EQ(GlobalSize(net.h_prev_adj), (DWORD)c.connections * 4);
        ASSERT_EQ(JUSTLOCKNET(&net), 1);
        // Connections run node after node, layer after layer, with no gap.
        int32_t running = 0;
        // For {2, 3, 1} the hidden nodes start at 0, 3 and 6 and the output node at 9, and the
        // running count ends at 13.
        for (int j = 1; j <= L; j++)
            for (int k = 0; k < c.sizes[j]; k++) {
                const NODE_RECORD &n = net.layer[j].ptr_nodes[k];
                EXPECT_EQ(n.first_connection, running);
                EXPECT_FLOAT_EQ(n.output, 1.0f);
                EXPECT_FLOAT_EQ(n.node_aux, 0.05f);
                EXPECT_FLOAT_EQ(n.prev_bias, 0.0f);
                running += net.incoming[j];
            }
        EXPECT_EQ(running, c.connections);
        EXPECT_EQ(net.layer[L].ptr_nodes[0].first_connection, c.first_output_connection);
        UNLOCKNET(&net);
        FREENET(&net);
        EXPECT_EQ(NO_NET_EXISTS(&net), 1);
    }
    EXPECT_TRUE(boxes().empty());
}

TEST(Record, InitLeavesNoNetwork)
{
    KVRUN_NETSTRUCT net;
    // A non-zero pattern in every byte makes the checks below depend on what INIT_KVRUN_NETSTRUCT
    // writes, not on memory that happened to be zero.
    std::memset(&net, 0x5A, sizeof net); // a record never set before
    INIT_KVRUN_NETSTRUCT(&net);
    EXPECT_EQ(NO_NET_EXISTS(&net), 1);
    EXPECT_EQ(net.net_head[0], 0);
    EXPECT_EQ(net.is_locked, 0);
    EXPECT_EQ(net.total_connections, 0);
    EXPECT_EQ(net.ptr_connections, nullptr);
    EXPECT_EQ(net.layer[8].ptr_nodes, nullptr);
    EXPECT_TRUE(boxes().empty());
}

TEST(Record, LockingTwiceFailsAndUnlockingTwiceIsHarmless)
{
    KVRUN_NETSTRUCT net;
    ASSERT_TRUE(build(net, {2, 3, 1}, 0));
    ASSERT_EQ(JUSTLOCKNET(&net), 1);
    // The refused second lock must leave the first one in force and uncounted, so a single
    // UNLOCKNET is enough to release the blocks.
    EXPECT_EQ(JUSTLOCKNET(&net), 0);
    EXPECT_EQ(net.is_locked, 1);
    UNLOCKNET(&net);
    UNLOCKNET(&net);
    EXPECT_EQ(net.is_locked, 0);
    // The lock count sits in the low bits of GlobalFlags; zero shows that the block itself is
    // released, not just the flag in the record.
    EXPECT_EQ(GlobalFlags(net.h_connections) & GMEM_LOCKCOUNT, 0u);
    EXPECT_EQ(GlobalFlags(net.layer[0].h_nodes) & GMEM_LOCKCOUNT, 0u);
    // One box only, from the second lock; the second unlock stays silent.
    EXPECT_EQ(boxes(), std::vector<std::string>{"Kestrova Error|Internal Error: Notify ZWK - LockNet When Already Locked"});
    FREENET(&net);
}

#include "platform/win16/user.h"

// A message comes up answerable while training has the input off and the cursor hidden, and
// leaves both as it found them, except the input, which stays on.
TEST(Record, MessagesTurnInputOnAndShowTheCursorForTheBox)
{
    KVRUN_NETSTRUCT net;
    ASSERT_TRUE(build(net, {2, 3, 1}, 0));
    ASSERT_EQ(JUSTLOCKNET(&net), 1);
    EnableHardwareInput(FALSE);
    // ShowCursor returns the new display count, and the cursor is visible only while that count is
    // zero or more.
    const int hidden = ShowCursor(FALSE); // as training leaves it
    ASSERT_LT(hidden, 0);
    FREENET(&net); // refused, with its message
    EXPECT_EQ(KVINPUT_ENABLED(), 1);
    // This call adds one itself, so hidden + 1 means the box raised and lowered the count equally.
    // It also undoes the ShowCursor(FALSE) above for the tests that follow.
    EXPECT_EQ(ShowCursor(TRUE), hidden + 1) << "the cursor count is back where it was";
    // Stops the test here if the log is empty, since the next checks index its first entry.
    ASSERT_EQ(KVUI_BATCH().log.size(), 1u);
    EXPECT_EQ(KVUI_BATCH().log[0].icon, "exclamation");
    EXPECT_EQ(KVUI_BATCH().log[0].buttons, "OK");
    UNLOCKNET(&net);
    FREENET(&net);
}

TEST(Record, FreeingALockedNetworkIsRefused)
{
    KVRUN_NETSTRUCT net;
    ASSERT_TRUE(build(net, {2, 3, 1}, 0));
    // Counted after the build, so the refused FREENET is measured against a complete network.
    int live = KVHEAP_LIVE_BLOCKS();
    ASSERT_EQ(JUSTLOCKNET(&net), 1);
    FREENET(&net);
    EXPECT_EQ(KVHEAP_LIVE_BLOCKS(), live);
    EXPECT_EQ(NO_NET_EXISTS(&net), 0);
    EXPECT_EQ(boxes(), std::vector<std::string>{"Kestrova Error|Internal Error: Notify ZWK - FreeNet But Net Locked"});
    UNLOCKNET(&net);
    FREENET(&net);
    EXPECT_EQ(KVHEAP_LIVE_BLOCKS(), 0);
}

TEST(Record, GetWeightChecksLockAndIndex)
{
    KVRUN_NETSTRUCT net;
    ASSERT_TRUE(build(net, {2, 3, 1}, 0));
    float w = -7.0f;
    EXPECT_EQ(GETWEIGHT(&net, &w, 2, 0, 1), 0);
    ASSERT_EQ(JUSTLOCKNET(&net), 1);
    // The output node's links start at 9, so this is connection 12, the last of 13, reached below
    // as layer 2, node 0, source 3.
    net.ptr_connections[9 + 3].weight = 0.625f;
    EXPECT_EQ(GETWEIGHT(&net, &w, 2, 0, 3), 1);
    EXPECT_EQ(w, 0.625f);
    // Four incoming links allow sources 0 to 3, so 4 is the first one refused. The next two calls
    // go one past the last hidden node and one past the last layer.
    EXPECT_EQ(GETWEIGHT(&net, &w, 2, 0, 4), 0);
    EXPECT_EQ(GETWEIGHT(&net, &w, 1, 3, 0), 0);
    EXPECT_EQ(GETWEIGHT(&net, &w, 3, 0, 0), 0);
    // The refused calls must not write to the caller's variable.
    EXPECT_EQ(w, 0.625f);
    EXPECT_EQ(boxes(), (std::vector<std::string>{
                           "Kestrova Error|Internal Error: Notify ZWK: Unlocked Handles In GetWeight",
                           "Kestrova Error|Internal Error: Notify ZWK: GetWeight source_index exceeds NumIncomingConnections",
                           "Kestrova Error|Internal Error: Notify ZWK: GetWeight layer or node out of range",
                           "Kestrova Error|Internal Error: Notify ZWK: GetWeight layer or node out of range",
                       }));
    UNLOCKNET(&net);
    FREENET(&net);
}

TEST(Record, OversizedLayerBuildsNothing)
{
    KVRUN_NETSTRUCT net;
    EXPECT_FALSE(build(net, {2, 2701, 1}, 0));
    EXPECT_EQ(NO_NET_EXISTS(&net), 1);
    EXPECT_EQ(KVHEAP_LIVE_BLOCKS(), 0);
    EXPECT_EQ(boxes(), std::vector<std::string>{"Kestrova Message|Internal Error, layer would require HUGE pointer to be so big"});
    // 2700 nodes is the largest layer accepted. The record can be used again without FREENET
    // because the failed build left no network in it.
    EXPECT_TRUE(build(net, {2, 2700, 1}, 0));
    FREENET(&net);
}

TEST(Record, RebuildingOverAnExistingNetworkKeepsNoOldBlock)
{
    KVRUN_NETSTRUCT net;
    ASSERT_TRUE(build(net, {2, 3, 1}, 0));
    net.layer_size[1] = 4;
    // Called without INIT_KVRUN_NETSTRUCT, so the record still holds the old handles. MAKENET
    // reports them but goes on to build: 4 * 3 + 1 * 5 = 17 connections.
    ASSERT_EQ(MAKENET(&net), 1);
    EXPECT_EQ(net.total_connections, 17);
    EXPECT_EQ(KVHEAP_LIVE_BLOCKS(), 3 + 3); // three node arrays, output, connections, Prev_adj
    EXPECT_EQ(boxes(), std::vector<std::string>{"Kestrova Message|Internal Error: MakeNet Received NonNull Handle"});
    FREENET(&net);
}

// Every allocation and every lock of MAKENET can fail; none may leave a block behind.
TEST(Record, EveryFailureOfMakeNetLeavesNothing)
{
    const char *alloc = "Kestrova Error|Alloc Failed In MakeNet";
    // Six allocations, in the order the lock texts below show: three node arrays, the output
    // array, the connections and Prev_adj.
    for (int n = 1; n <= 6; n++) {
        meshtest::clear_boxes();
        KVHEAP_FAIL_ALLOC_AT(n);
        KVRUN_NETSTRUCT net;
        EXPECT_FALSE(build(net, {2, 3, 1}, 1)) << "allocation " << n;
        // Zero switches the planned failure off, so it can't strike a later call.
        KVHEAP_FAIL_ALLOC_AT(0);
        EXPECT_EQ(NO_NET_EXISTS(&net), 1);
        EXPECT_EQ(KVHEAP_LIVE_BLOCKS(), 0) << "allocation " << n;
        EXPECT_EQ(boxes(), std::vector<std::string>{alloc});
    }
    // Indexed by n - 1. The node arrays are locked first and share one text, so n = 4 is the first
    // to name another array.
    const char *lock_texts[] = {"LockNet NodeArray Failed", "LockNet NodeArray Failed", "LockNet NodeArray Failed",
                                "LockNet Of OutputArray Failed", "LockNet Of ConnectionsArray Failed",
                                "LockNet Of Prev_adj Failed"};
    for (int n = 1; n <= 6; n++) {
        meshtest::clear_boxes();
        KVHEAP_FAIL_LOCK_AT(n);
        KVRUN_NETSTRUCT net;
        EXPECT_FALSE(build(net, {2, 3, 1}, 1)) << "lock " << n;
        KVHEAP_FAIL_LOCK_AT(0);
        EXPECT_EQ(net.is_locked, 0);
        EXPECT_EQ(KVHEAP_LIVE_BLOCKS(), 0) << "lock " << n;
        EXPECT_EQ(boxes(), std::vector<std::string>{std::string("Kestrova Error|") + lock_texts[n - 1]});
    }
}

// The C library's generator, drawn from a copy of the module's state.
static int16_t next_rand(uint32_t &state)
{
    // Unsigned arithmetic wraps at 32 bits, as the generator needs. State 1 becomes 2745024, whose
    // upper half gives 41.
    state = state * 214013u + 2531011u;
    return (int16_t)((state >> 16) & 0x7FFF);
}

TEST(Random, RrandFollowsTheGeneratorAndStaysInRange)
{
    // Copied before the first draw; from here both sequences must advance one step per number.
    uint32_t state = KVMESH_RANDOM_STATE();
    float lowest = 1.0f, highest = -1.0f;
    for (int i = 0; i < 200000; i++) {
        // Compared exactly, so the order of the float operations matters: another order could
        // round differently.
        float expect = -0.5f + (float)next_rand(state) * (1.0f / 32767.0f) * 1.0f;
        float got = RRAND(-0.5f, 0.5f);
        ASSERT_EQ(got, expect) << "draw " << i;
        lowest = std::min(lowest, got);
        highest = std::max(highest, got);
    }
    // Both ends are reached: r = 0 gives low and r = 32767 gives high.
    EXPECT_EQ(lowest, -0.5f);
    EXPECT_EQ(highest, 0.5f);
}
