// The weights block in the Expert file: both layouts, round trip and short files.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "kvmesh/meshfix.h"

using meshtest::boxes;
using meshtest::build;

// Writes a network's weights into a file on a drive mapped to a temporary directory, reads them
// back and compares values, file position, lock state and messages. Saving appends the block to a
// file that must already exist, and reading starts at the handle's current position with a flag
// that selects the newer or the older layout. Reading wants an unlocked network, takes the lock
// itself and gives it back, also on failure; the tests therefore lock a network again before they
// look into its arrays.
static bool heap_checked = kvtest::install_heap_check();

// The process id in the directory name keeps test programs running at the same time apart. Every
// test starts with an empty directory, which is removed at its end.
class Block : public ::testing::Test {
protected:
    std::filesystem::path dir;
    void SetUp() override
    {
        dir = std::filesystem::temp_directory_path() / ("kvmesh_block_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        ASSERT_EQ(KVDOS_MAP_DRIVE('C', dir.c_str()), 1);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Goes to the directory directly, not through the mapped drive, so the bytes are seen as they
    // lie on disk. A missing file gives an empty list.
    std::vector<uint8_t> host_bytes(const char *name)
    {
        std::ifstream in(dir / name, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    void write_host(const char *name, const std::vector<uint8_t> &bytes)
    {
        // Opening this way empties an existing file first, so a test can reuse a name.
        std::ofstream out(dir / name, std::ios::binary);
        out.write((const char *)bytes.data(), (std::streamsize)bytes.size());
    }
};

// Fills every field of every node, connection and last change with a distinct value.
static void fill_distinct(KVRUN_NETSTRUCT &net, float base)
{
    // ASSERT_EQ can only be used in a function returning void, and a failure leaves this function
    // but not the test that called it.
    ASSERT_EQ(JUSTLOCKNET(&net), 1);
    float v = base;
    for (int j = 0; j <= net.num_hidden_layers + 1; j++)
        for (int k = 0; k < net.layer_size[j]; k++) {
            NODE_RECORD &n = net.layer[j].ptr_nodes[k];
            // Each assignment first steps v: from base 1 the first node gets 1.25, 1.5, 1.75, 2
            // and 2.25. The steps are binary fractions, so no rounding blurs the values.
            // first_connection is not filled, because it is an index into the connections.
            n.net_input = v += 0.25f;
            n.delta = v += 0.25f;
            n.output = v += 0.25f;
            n.node_aux = v += 0.25f;
            n.prev_bias = v += 0.25f;
        }
    for (int32_t i = 0; i < net.total_connections; i++) {
        net.ptr_connections[i].weight = v += 0.125f;
        // The negative sign makes a mix-up of weight and weight_aux show at once.
        net.ptr_connections[i].weight_aux = -(v += 0.125f);
        net.ptr_prev_adj[i] = v += 0.0625f;
    }
    UNLOCKNET(&net);
}

TEST_F(Block, SavedBlockReadsBackBitForBit)
{
    for (int direct = 0; direct <= 1; direct++) {
        KVRUN_NETSTRUCT a, b;
        ASSERT_TRUE(build(a, {2, 3, 1}, direct));
        ASSERT_TRUE(build(b, {2, 3, 1}, direct));
        // b was built second, so the module works on a shape that equals a's.
        fill_distinct(a, 1.0f);
        // These four bytes stand in front of the block and must survive the save.
        write_host("W.NET", {'H', 'E', 'A', 'D'});
        ASSERT_EQ(SAVE_WGTS_OF_NET_TO_FILE("C:\\W.NET", &a), 1);
        EXPECT_EQ(a.is_locked, 0);
        std::vector<uint8_t> bytes = host_bytes("W.NET");
        // Without direct links: 6 nodes * 24 + 13 connections * 8 + 13 last changes * 4 = 144 +
        // 104 + 52 = 300. Two direct links make 15 connections and 144 + 180 = 324 bytes.
        ASSERT_EQ(bytes.size(), 4u + (direct ? 6 * 24 + 15 * 12 : 300));
        EXPECT_EQ(std::memcmp(bytes.data(), "HEAD", 4), 0);

        HFILE f = _lopen("C:\\W.NET", OF_READ);
        ASSERT_NE(f, HFILE_ERROR);
        // Skips the four leading bytes, since the reader does not look for the start of the block
        // itself.
        _llseek(f, 4, 0);
        EXPECT_EQ(READ_NET_WGTS_FROM_FILE(f, &b, 0), 1);
        // The handle must stand right behind the block; here that is the end of the file.
        EXPECT_EQ(_llseek(f, 0, 1), (LONG)bytes.size());
        _lclose(f);
        EXPECT_EQ(b.is_locked, 0);

        ASSERT_EQ(JUSTLOCKNET(&a), 1);
        ASSERT_EQ(JUSTLOCKNET(&b), 1);
        for (int j = 0; j <= 2; j++)
            EXPECT_EQ(std::memcmp(a.layer[j].ptr_nodes, b.layer[j].ptr_nodes, a.layer_size[j] * sizeof(NODE_RECORD)), 0);
        EXPECT_EQ(std::memcmp(a.ptr_connections, b.ptr_connections, a.total_connections * 8), 0);
        EXPECT_EQ(std::memcmp(a.ptr_prev_adj, b.ptr_prev_adj, a.total_connections * 4), 0);
        // Little-endian on disk: the first node's net_input 1.25 is 0x3FA00000.
        const uint8_t first[4] = {0x00, 0x00, 0xA0, 0x3F};
        EXPECT_EQ(std::memcmp(bytes.data() + 4, first, 4), 0);
        // A saving operation leaves a lock it did not take in place.
        EXPECT_EQ(SAVE_WGTS_OF_NET_TO_FILE("C:\\W.NET", &a), 1);
        EXPECT_EQ(a.is_locked, 1);
        UNLOCKNET(&a);
        UNLOCKNET(&b);
        FREENET(&a);
        FREENET(&b);
    }
    EXPECT_TRUE(boxes().empty());
}

TEST_F(Block, ShortFileReturnsZeroWithTheNetworkUnlocked)
{
    KVRUN_NETSTRUCT a, b;
    ASSERT_TRUE(build(a, {2, 3, 1}, 0));
    ASSERT_TRUE(build(b, {2, 3, 1}, 0));
    fill_distinct(a, 1.0f);
    // The save does not create a file, so an empty one is put there first.
    write_host("W.NET", {});
    ASSERT_EQ(SAVE_WGTS_OF_NET_TO_FILE("C:\\W.NET", &a), 1);
    std::vector<uint8_t> bytes = host_bytes("W.NET");
    // Cut inside the connection records (nodes take 144 bytes, connections 104).
    for (size_t cut : {0, 100, 144 + 50, 144 + 104 + 10, 299}) {
        // The cuts leave nothing, 100 bytes (inside the nodes), 194 (inside the connections), 258
        // (inside the last changes) and 299, one byte short of the whole.
        write_host("T.NET", std::vector<uint8_t>(bytes.begin(), bytes.begin() + (long)cut));
        HFILE f = _lopen("C:\\T.NET", OF_READ);
        ASSERT_NE(f, HFILE_ERROR);
        EXPECT_EQ(READ_NET_WGTS_FROM_FILE(f, &b, 0), 0) << cut;
        _lclose(f);
        // b is used again in the next round, and a lock left behind would turn that read into a
        // refusal for the wrong reason.
        EXPECT_EQ(b.is_locked, 0);
    }
    // A short file is reported by the return value alone, without a message.
    EXPECT_TRUE(boxes().empty());
    FREENET(&a);
    FREENET(&b);
}

TEST_F(Block, ReadingALockedNetworkIsRefused)
{
    KVRUN_NETSTRUCT net;
    ASSERT_TRUE(build(net, {2, 3, 1}, 0));
    // The file has the full 300 bytes, so the lock is the only ground for refusing.
    write_host("W.NET", std::vector<uint8_t>(300, 0));
    HFILE f = _lopen("C:\\W.NET", OF_READ);
    ASSERT_EQ(JUSTLOCKNET(&net), 1);
    EXPECT_EQ(READ_NET_WGTS_FROM_FILE(f, &net, 0), 0);
    // The position has not moved: the refusal comes before anything is read.
    EXPECT_EQ(_llseek(f, 0, 1), 0);
    _lclose(f);
    EXPECT_EQ(boxes(), std::vector<std::string>{
                           "Kestrova Error|Internal Error: Notify ZWK - 'read_net_wgts_from_file' Received Locked Net"});
    UNLOCKNET(&net);
    FREENET(&net);
}

TEST_F(Block, SavingToAMissingFileFails)
{
    KVRUN_NETSTRUCT net;
    ASSERT_TRUE(build(net, {2, 3, 1}, 0));
    EXPECT_EQ(SAVE_WGTS_OF_NET_TO_FILE("C:\\NONE.NET", &net), 0);
    // The failed save must not leave the network locked either.
    EXPECT_EQ(net.is_locked, 0);
    EXPECT_EQ(boxes(), std::vector<std::string>{
                           "Kestrova Error|Internal Error: Notify ZWK - file not found in save_wgts_of_net_to_file"});
    FREENET(&net);
}

static void put32(std::vector<uint8_t> &b, size_t at, uint32_t u)
{
    // The lowest byte goes first, so 0x3FA00000 is stored as 00 00 A0 3F.
    for (int i = 0; i < 4; i++) b[at + i] = (uint8_t)(u >> (8 * i));
}
static uint32_t bits(float f)
{
    uint32_t u;
    // Copies the bit pattern; a cast would convert the number instead.
    std::memcpy(&u, &f, 4);
    return u;
}

// The older layout: 32-byte nodes and 16-byte connections, no last changes.
static std::vector<uint8_t> older_block(const KVRUN_NETSTRUCT &net, bool bad_first_connection)
{
    const int N = net.total_nodes, C = net.total_connections;
    // For 2-3-1 this is 32 + 6 * 32 + 13 * 16 + 13 * 2 = 458 bytes. Bytes not set below stay 0xEE,
    // so a field read from a wrong offset does not pass for a zero.
    std::vector<uint8_t> b(32 + N * 32 + C * 16 + C * 2, 0xEE);
    int i = 0, running = 0;
    for (int j = 0; j <= net.num_hidden_layers + 1; j++)
        for (int k = 0; k < net.layer_size[j]; k++, i++) {
            size_t at = 32 + i * 32;
            put32(b, at, bits(i + 0.5f));
            put32(b, at + 4, bits(-i - 0.5f));
            put32(b, at + 20, bits(i * 2.0f));
            put32(b, at + 24, bits(0.75f));
            // Input nodes have no incoming links and store 0. The others store the number of links
            // before theirs: 0, 3 and 6 for the hidden nodes and 9 for the output node.
            int fc = j == 0 ? 0 : running;
            if (j > 0) running += net.incoming[j];
            // Only the last node is falsified: 10 in place of 9 would make its four links end at
            // index 13, while the last connection is 12.
            if (bad_first_connection && i == N - 1) fc += 1;
            b[at + 30] = (uint8_t)fc;
            b[at + 31] = (uint8_t)(fc >> 8);
        }
    for (int c = 0; c < C; c++) {
        size_t at = 32 + N * 32 + c * 16;
        put32(b, at, bits(c * 0.5f));
        put32(b, at + 12, bits(-c * 1.0f));
    }
    return b;
}

TEST_F(Block, OlderLayoutIsMappedFieldByField)
{
    KVRUN_NETSTRUCT net;
    ASSERT_TRUE(build(net, {2, 3, 1}, 0));
    std::vector<uint8_t> b = older_block(net, false);
    ASSERT_EQ(b.size(), 458u);
    write_host("OLD.NET", b);
    HFILE f = _lopen("C:\\OLD.NET", OF_READ);
    EXPECT_EQ(READ_NET_WGTS_FROM_FILE(f, &net, 1), 1);
    // The read must also pass the 2 bytes per connection at the end of the block.
    EXPECT_EQ(_llseek(f, 0, 1), 458);
    _lclose(f);
    ASSERT_EQ(JUSTLOCKNET(&net), 1);
    const NODE_RECORD &out = net.layer[2].ptr_nodes[0];
    // The output node is number 5 in the file, hence 5 + 0.5, its negative, and 5 * 2 for the
    // output.
    EXPECT_EQ(out.net_input, 5.5f);
    EXPECT_EQ(out.delta, -5.5f);
    EXPECT_EQ(out.output, 10.0f);
    EXPECT_EQ(out.node_aux, 0.75f);
    EXPECT_EQ(out.first_connection, 9);
    EXPECT_EQ(out.prev_bias, 0.0f); // no last changes in this layout
    // Connection 12 is the last one: 12 * 0.5 = 6 and -12.
    EXPECT_EQ(net.ptr_connections[12].weight, 6.0f);
    EXPECT_EQ(net.ptr_connections[12].weight_aux, -12.0f);
    // The older block has nothing to fill these from, so they must read as zero, or the next step
    // would take momentum from a change that never happened.
    for (int c = 0; c < 13; c++) EXPECT_EQ(net.ptr_prev_adj[c], 0.0f);
    UNLOCKNET(&net);
    FREENET(&net);
    EXPECT_TRUE(boxes().empty());
}

// A file's first_connection that disagrees with the shape would send the engine outside the
// arrays: the block is refused and the shape's value kept.
TEST_F(Block, FirstConnectionThatDisagreesWithTheShapeIsRefused)
{
    KVRUN_NETSTRUCT net;
    ASSERT_TRUE(build(net, {2, 3, 1}, 0));
    write_host("OLD.NET", older_block(net, true));
    HFILE f = _lopen("C:\\OLD.NET", OF_READ);
    EXPECT_EQ(READ_NET_WGTS_FROM_FILE(f, &net, 1), 0);
    _lclose(f);
    ASSERT_EQ(JUSTLOCKNET(&net), 1);
    // The file said 10; the value that follows from the shape must still be there after the
    // refusal.
    EXPECT_EQ(net.layer[2].ptr_nodes[0].first_connection, 9);
    UNLOCKNET(&net);
    FREENET(&net);
}
