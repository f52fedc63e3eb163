// The Expert file: round trip, passwords, damaged files and saves that fail.
#include <zlib.h>

#include <random>

#include "kvfile/storefix.h"

using namespace storetest;

// "kind:value" of each min/max cell, to compare arrays.
static std::vector<std::string> minmax_texts(HGLOBAL h)
{
    // Handles differ between a saved and a loaded array even when the contents agree, so the cells
    // are turned into texts that can be compared.
    std::vector<std::string> out;
    if (!h)
        return out;
    KV_TRI_CELL *cells = (KV_TRI_CELL *)GlobalLock(h);
    // The count comes from the block's size, as the array carries no length of its own.
    size_t n = GlobalSize(h) / sizeof(KV_TRI_CELL);
    for (size_t i = 0; i < n; i++) {
        // A text cell adds its characters and a number cell the bits() of its float, which leaves
        // no room for rounding. A cell of another kind should own no block, and "block!" makes one
        // that does stand out.
        std::string s = std::to_string(cells[i].kind) + ":";
        if (cells[i].kind == KV_TRI_TEXT)
            s += (const char *)GlobalLock(cells[i].block), GlobalUnlock(cells[i].block);
        else if (cells[i].kind == KV_TRI_NUMBER)
            s += std::to_string(bits(*(float *)GlobalLock(cells[i].block))), GlobalUnlock(cells[i].block);
        else
            s += cells[i].block ? "block!" : "";
        out.push_back(s);
    }
    GlobalUnlock(h);
    return out;
}

TEST_F(Store, SavedExpertComesBackFieldForFieldAndBitForBit)
{
    // A plain net, one with two hidden layers and direct connections, and one of nine layers,
    // which fills the file's layer_size[9].
    struct Shape {
        std::vector<int> sizes;
        int direct;
    } shapes[] = {{{4, 6, 1}, 0}, {{3, 5, 4, 2}, 1}, {{1, 1, 1, 1, 1, 1, 1, 1, 1}, 1}};
    for (const Shape &s : shapes) {
        // New objects for each shape, so nothing loaded in one round can hide a field lost in the
        // next.
        EXPERT saved, loaded;
        fill(saved, s.sizes, s.direct, "NONE");
        ASSERT_EQ(saved.save("C:\\IRIS.NET"), 1);
        ASSERT_EQ(loaded.load("IRIS.NET"), 1);
        expect_same_records(saved, loaded);
        expect_same_net(saved, loaded);
        EXPECT_EQ(minmax_texts(loaded.minmax), minmax_texts(saved.minmax));
        EXPECT_STREQ(loaded.netsizes.password, "NONE");

        NETSIZES_STRUCT dates{};
        ASSERT_EQ(READ_DATES_OF_FILE("C:\\IRIS.NET", &dates), 1);
        EXPECT_STREQ(dates.saved_date, "12/24/1994");
        EXPECT_STREQ(dates.saved_time, "23:59:58");
        // The shape can be read into a bare NETSIZES_STRUCT, with no network to hold the weights.
        NETSIZES_STRUCT shape{};
        ASSERT_EQ(REVERSIBLE_LOADNET("IRIS.NET", &shape), 1);
        EXPECT_EQ(shape.hidden_layers, saved.netsizes.hidden_layers);
        EXPECT_EQ(shape.cycles, 123456);
    }
    EXPECT_TRUE(boxes().empty());
    // The temporary file of the save must be gone once the save is done.
    EXPECT_FALSE(std::filesystem::exists(dir / "IRIS.$$$"));
}

TEST_F(Store, ExpertWithoutNetworkOrMinMaxRoundTrips)
{
    EXPERT saved, loaded;
    fill(saved, {2, 2, 1}, 0, "NONE");
    // Drops the network and the min/max array but keeps the records, which is the state to be
    // saved here.
    saved.release();
    ASSERT_EQ(saved.save("C:\\EMPTY.NET"), 1);
    fill(loaded, {3, 3, 3}, 0, "NONE"); // what was there before goes
    ASSERT_EQ(loaded.load("EMPTY.NET"), 1);
    expect_same_records(saved, loaded);
    EXPECT_TRUE(NO_NET_EXISTS(&loaded.net));
    EXPECT_EQ(loaded.minmax, 0);
}

TEST_F(Store, PasswordIsStoredAsASaltedHashAndVerified)
{
    EXPERT e;
    fill(e, {4, 6, 1}, 0, "SECRET7");
    ASSERT_EQ(e.save("C:\\LOCKED.NET"), 1);
    std::vector<uint8_t> file = bytes("LOCKED.NET");
    std::string all(file.begin(), file.end());
    // Looks through the raw bytes: the password must not be there as plain text, and the tag that
    // opens an encoded Argon2id hash must be.
    EXPECT_EQ(all.find("SECRET7"), std::string::npos);
    EXPECT_NE(all.find("$argon2id$"), std::string::npos);

    // Two saves of the same password differ: each hash has its own salt.
    ASSERT_EQ(e.save("C:\\LOCKED2.NET"), 1);
    EXPECT_NE(bytes("LOCKED2.NET"), file);

    // The wrong entries are near misses: cut short, in lower case, one character too long. "NONE"
    // and an empty entry open an Expert without a password, so they must fail on one that has it.
    struct Case {
        const char *typed;
        int16_t matches;
    } cases[] = {{"SECRET7", 1}, {"SECRET", 0}, {"secret7", 0}, {"", 0}, {"NONE", 0}, {"SECRET7X", 0}};
    for (const Case &c : cases) {
        // Starts at -1, neither yes nor no, so the call must write both answers.
        int16_t matches = -1, has = -1;
        // The result says that the check could be made; whether the password fits is in matches
        // alone.
        EXPECT_EQ(KVFILE_VERIFY_PASSWORD("C:\\LOCKED.NET", c.typed, &matches, &has), 1);
        EXPECT_EQ(matches, c.matches) << c.typed;
        EXPECT_EQ(has, 1);
    }
    char stored[14];
    ASSERT_EQ(RETRIEVE_PASSWORD("C:\\LOCKED.NET", stored), 1);
    // For a file with a password the caller gets a text that is neither "NONE" nor the password
    // itself, enough to tell that one is set.
    EXPECT_NE(std::string(stored), "NONE");
    EXPECT_NE(std::string(stored), "SECRET7");
}

TEST_F(Store, ExpertWithoutPasswordAcceptsOnlyNone)
{
    EXPERT e;
    // An empty password is stored as "NONE", the same as having none.
    fill(e, {2, 3, 1}, 0, "");
    ASSERT_EQ(e.save("C:\\OPEN.NET"), 1);
    char stored[14];
    ASSERT_EQ(RETRIEVE_PASSWORD("C:\\OPEN.NET", stored), 1);
    EXPECT_STREQ(stored, "NONE");
    // An empty entry is as good as "NONE" here; any other text, like "X", does not match.
    for (auto [typed, want] : {std::pair<const char *, int>{"", 1}, {"NONE", 1}, {"X", 0}}) {
        int16_t matches = -1, has = -1;
        EXPECT_EQ(KVFILE_VERIFY_PASSWORD("C:\\OPEN.NET", typed, &matches, &has), 1);
        EXPECT_EQ(matches, want) << typed;
        EXPECT_EQ(has, 0);
    }
}

TEST_F(Store, LoadedExpertSavedAgainKeepsItsPassword)
{
    EXPERT e, loaded, again;
    fill(e, {2, 2, 1}, 0, "OPENSESAME");
    ASSERT_EQ(e.save("C:\\A.NET"), 1);
    ASSERT_EQ(loaded.load("A.NET"), 1);
    // After a load the password field holds a mark that stands for the hash kept from the file.
    // Saving finds the hash through it, so B.NET opens with the same password though the text
    // itself was never known.
    EXPECT_TRUE(KVFILE_PASSWORD_IS_MARK(loaded.netsizes.password));
    ASSERT_EQ(loaded.save("C:\\B.NET"), 1);
    int16_t matches = 0, has = 0;
    ASSERT_EQ(KVFILE_VERIFY_PASSWORD("C:\\B.NET", "OPENSESAME", &matches, &has), 1);
    EXPECT_EQ(matches, 1);
    // a mark that names no kept hash is refused rather than saved without a password
    again.netsizes = loaded.netsizes;
    // Two literals, because a single one would read the digits as part of the \x escape.
    strcpy(again.netsizes.password, "\x01" "999999");
    EXPECT_EQ(again.save("C:\\C.NET"), 0);
    EXPECT_EQ(boxes(), std::vector<std::string>{
                           "Kestrova Error|Internal Error: Notify ZWK - savenet lost the password of the Expert"});
    EXPECT_FALSE(std::filesystem::exists(dir / "C.NET"));
}

// Fixes the trailer after a change, so that the reader's own checks are what refuse the file.
static void reseal(std::vector<uint8_t> &f)
{
    // Too short to hold the 8-byte trailer, so the file is left as it is.
    if (f.size() < 8)
        return;
    // The trailer is the body's length and then its CRC-32, four bytes each, low byte first: a
    // body of 300 bytes, 0x12C, is written as 2C 01 00 00. The CRC covers the body only.
    uint32_t body = (uint32_t)f.size() - 8;
    uint32_t crc = (uint32_t)crc32(0L, f.data(), body);
    for (int i = 0; i < 4; i++) {
        f[body + i] = (uint8_t)(body >> (8 * i));
        f[body + 4 + i] = (uint8_t)(crc >> (8 * i));
    }
}

TEST_F(Store, DamagedFileIsRefusedAndLeavesTheExpertAsItWas)
{
    EXPERT saved;
    fill(saved, {4, 6, 1}, 1, "NONE");
    ASSERT_EQ(saved.save("C:\\GOOD.NET"), 1);
    const std::vector<uint8_t> good = bytes("GOOD.NET");

    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::vector<std::pair<std::string, std::vector<uint8_t>>> damaged;
    // The cuts go from an empty file, through the 16-byte header and the records, to a file that
    // lacks just the last byte of its trailer.
    for (size_t cut : {size_t(0), size_t(5), size_t(16), size_t(100), good.size() / 2, good.size() - 1})
        damaged.push_back({"truncated at " + std::to_string(cut), std::vector<uint8_t>(good.begin(), good.begin() + cut)});
    // One bit changes and the file is not resealed, so the trailer no longer agrees with it. The
    // last position, 6 from the end, lies in the trailer's own length field.
    for (size_t at : {size_t(3), size_t(40), size_t(2000), good.size() - 300, good.size() - 6}) {
        auto f = good;
        f[at] ^= 0x10;
        damaged.push_back({"bit flipped at " + std::to_string(at), f});
    }
    std::vector<uint8_t> noise(good.size());
    for (auto &b : noise)
        b = (uint8_t)rng();
    damaged.push_back({"random bytes", noise});
    // The content is intact, but the recorded length is now one less than what stands before the
    // last 8 bytes.
    auto longer = good;
    longer.push_back(0);
    damaged.push_back({"one byte appended", longer});

    EXPERT current;
    // Two input nodes, where the file has four, so a refused load that still replaced the network
    // would show in layer_size[0].
    fill(current, {2, 3, 2}, 0, "NONE");
    for (auto &[what, f] : damaged) {
        put("BAD.NET", f);
        HGLOBAL minmax_before = current.minmax;
        EXPECT_EQ(current.load("BAD.NET"), 0) << what;
        // A copy, because the readers below may write into the record they are given while current
        // is to stay as it was.
        NETSIZES_STRUCT n = current.netsizes;
        EXPECT_EQ(REVERSIBLE_LOADNET("BAD.NET", &n), 0) << what;
        char password[14] = "x";
        EXPECT_EQ(RETRIEVE_PASSWORD("C:\\BAD.NET", password), 0) << what;
        EXPECT_EQ(READ_DATES_OF_FILE("C:\\BAD.NET", &n), 0) << what;
        EXPECT_EQ(current.net.layer_size[0], 2) << what;
        // The same handle as before, so the block was not swapped for a new one.
        EXPECT_EQ(current.minmax, minmax_before) << what;
        EXPECT_STREQ(current.netsizes.netname, "IRIS.NET") << what;
    }
    // These readers refuse silently; telling the user is left to their caller.
    EXPECT_TRUE(boxes().empty());
}

TEST_F(Store, HostileCountsWithAValidChecksumAreRefusedWithoutAllocating)
{
    EXPERT saved;
    fill(saved, {4, 6, 1}, 0, "NONE");
    ASSERT_EQ(saved.save("C:\\GOOD.NET"), 1);
    const std::vector<uint8_t> good = bytes("GOOD.NET");
    // offsets of the header's record length and of the network shape (just before the weights)
    uint32_t records = good[12] | good[13] << 8 | good[14] << 16 | (uint32_t)good[15] << 24;
    // the network section ends the records: i16 hidden layers, i16 layer_size[9], i16 direct, three f32
    size_t shape = 16 + records - (2 + 18 + 2 + 12);
    // Values are low byte first: 2700 is 0x0A8C, so 8C 0A, and 30000 is 0x7530, so 30 75. shape
    // points at the hidden layer count, two bytes long, and shape + 2 at the size of the input
    // layer.
    struct Case {
        const char *what;
        size_t at;
        std::vector<uint8_t> value;
    } cases[] = {
        {"record length past the file", 12, {0xFF, 0xFF, 0xFF, 0x7F}},
        {"record length of zero", 12, {0, 0, 0, 0}},
        {"layer of 2700 nodes", shape + 2, {0x8C, 0x0A}},
        {"layer of 30000 nodes", shape + 2, {0x30, 0x75}},
        {"negative layer", shape + 2, {0xFF, 0xFF}},
        {"eight hidden layers", shape, {8, 0}},
        {"version 2", 8, {2, 0}},
        {"password hash longer than room", 17, {0xFF, 0x00}},
    };
    EXPERT current;
    for (const Case &c : cases) {
        auto f = good;
        for (size_t i = 0; i < c.value.size(); i++)
            f[c.at + i] = c.value[i];
        // Without this the checksum would refuse the file first and the counts would not be looked
        // at.
        reseal(f);
        put("BAD.NET", f);
        // Taken after the file is written, so that only the load itself is measured.
        long before = KVHEAP_ALLOC_CALLS();
        EXPECT_EQ(current.load("BAD.NET"), 0) << c.what;
        EXPECT_EQ(KVHEAP_ALLOC_CALLS(), before) << c.what;
        EXPECT_TRUE(NO_NET_EXISTS(&current.net)) << c.what;
    }
    EXPECT_TRUE(boxes().empty());
}

// A short fuzz run of the reader: random changes to a valid file, resealed so that they reach
// the parser. Whatever it gets, the reader returns and leaves no block behind once freed.
TEST_F(Store, ReaderSurvivesRandomChanges)
{
    EXPERT saved;
    fill(saved, {3, 4, 2}, 1, "NONE");
    ASSERT_EQ(saved.save("C:\\GOOD.NET"), 1);
    const std::vector<uint8_t> good = bytes("GOOD.NET");
    std::mt19937 rng(12345);
    int accepted = 0;
    for (int round = 0; round < 400; round++) {
        auto f = good;
        int changes = 1 + (int)(rng() % 4);
        for (int i = 0; i < changes; i++) {
            // The four changes are a random byte, a cut, an inserted byte, and two bytes of FF,
            // which read as -1 in a 16-bit count.
            switch (rng() % 4) {
            case 0: f[rng() % f.size()] = (uint8_t)rng(); break;
            case 1: f.resize(rng() % f.size()); break;
            case 2: f.insert(f.begin() + (long)(rng() % f.size()), (uint8_t)rng()); break;
            default: {
                size_t at = rng() % (f.size() - 1);
                f[at] = 0xFF, f[at + 1] = 0xFF;
            }
            }
            // The next change divides by the size and by the size less one, so a file of 0 or 1
            // bytes would divide by zero; start again from the good one.
            if (f.size() < 2)
                f = good;
        }
        reseal(f);
        put("FUZZ.NET", f);
        EXPERT e;
        // load gives 1 or 0, so the sum counts the files that were accepted.
        accepted += e.load("FUZZ.NET");
        NETSIZES_STRUCT n{};
        REVERSIBLE_LOADNET("FUZZ.NET", &n);
        // The answers are not looked at; what counts is that the call comes back.
        int16_t m, h;
        KVFILE_VERIFY_PASSWORD("C:\\FUZZ.NET", "NONE", &m, &h);
    }
    // Changes inside text fields keep the file readable, so some rounds are accepted.
    EXPECT_GT(accepted, 0);
    // Refusing all rounds would mean the changes never got past the first checks, and accepting
    // all that nothing was checked.
    EXPECT_LT(accepted, 400);
}

TEST_F(Store, SaveThatFailsHalfWayLeavesThePreviousFileIntact)
{
    EXPERT first, second;
    fill(first, {4, 6, 1}, 0, "NONE");
    ASSERT_EQ(first.save("C:\\KEEP.NET"), 1);
    const std::vector<uint8_t> before = bytes("KEEP.NET");

    // Another shape than the first Expert, so any of it reaching the old file would show.
    fill(second, {5, 5, 5}, 1, "NONE");
    FREEMINMAX(&second.minmax); // so the first lock of the save is the network's, in the weights writer
    KVHEAP_FAIL_LOCK_AT(1);
    EXPECT_EQ(second.save("C:\\KEEP.NET"), 0);
    // Switched off again before the load below, which needs its locks to work.
    KVHEAP_FAIL_LOCK_AT(0);
    EXPECT_EQ(bytes("KEEP.NET"), before);
    EXPECT_FALSE(std::filesystem::exists(dir / "KEEP.$$$"));
    std::vector<std::string> shown = boxes();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), "Kestrova Error|Unable To Write To File.  Check Disk Space And File Integrity");

    EXPERT loaded;
    ASSERT_EQ(loaded.load("KEEP.NET"), 1);
    expect_same_net(first, loaded);

    // Emptied so that the comparison sees the box of the next save alone.
    KVUI_BATCH().log.clear();
    // Here the file cannot even be created, as its folder does not exist; this gives another
    // message than a write that fails.
    EXPECT_EQ(second.save("C:\\NOSUCH\\KEEP.NET"), 0);
    EXPECT_EQ(boxes(), std::vector<std::string>{"Kestrova Error|Unable To Create File C:\\NOSUCH\\KEEP.NET"});
}

TEST_F(Store, MinMaxArrayAndCachesAreFreedWhole)
{
    HGLOBAL minmax = 0;
    ASSERT_EQ(ALLOCMINMAX(&minmax, 3), 1);
    // Two cells for each column, so 3 columns make 6.
    EXPECT_EQ(GlobalSize(minmax), 6 * sizeof(KV_TRI_CELL));
    KV_TRI_CELL *cells = (KV_TRI_CELL *)GlobalLock(minmax);
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(cells[i].kind | cells[i].block, 0);
    float v = 1;
    // From here the blocks belong to the array and go when it is freed. 4 is the size of the
    // float; 3 is "AB" with its terminator.
    cells[0] = {KV_TRI_NUMBER, block_with(&v, 4)};
    cells[4] = {KV_TRI_TEXT, block_with("AB", 3)};
    GlobalUnlock(minmax);
    // order stays 0 to show that a cache that was never allocated is accepted.
    HGLOBAL cache = GlobalAlloc(GHND, 400), unseen = GlobalAlloc(GHND, 40), order = 0, stddev = GlobalAlloc(GHND, 8);
    TRAINPARSTRUCT t{};
    EXPECT_EQ(PURE_FREE_TRAIN_CACHES(3, &minmax, &cache, &unseen, &order, &stddev, &t), 1);
    EXPECT_EQ(minmax | cache | unseen | order | stddev, 0);
    // Also proves that the two blocks hanging from the cells were freed and not just the array.
    EXPECT_EQ(KVHEAP_LIVE_BLOCKS(), 0);
}

TEST_F(Store, AllocNetBuildsTheShapeOfTheRecord)
{
    NETSIZES_STRUCT n{};
    n.hidden_layers = 2;
    // The sizes run from input to output: 4 inputs, hidden layers of 6 and 3, and 2 outputs.
    n.layer_nodes[0] = 4, n.layer_nodes[1] = 6, n.layer_nodes[2] = 3, n.layer_nodes[3] = 2;
    n.connect_in_out = 1;
    KVRUN_NETSTRUCT net;
    // net is a plain local with undefined contents, so it is set to the empty state before it is
    // given to ALLOC_NET.
    INIT_KVRUN_NETSTRUCT(&net);
    ASSERT_EQ(ALLOC_NET(&n, &net), 1);
    // Each node has a weight for each node of the layer before and one more: 6 * 5 = 30, then 3 *
    // 7 = 21. The outputs also see the 4 inputs directly, 2 * (3 + 1 + 4) = 16, which makes 67.
    EXPECT_EQ(net.total_connections, 6 * 5 + 3 * 7 + 2 * (4 + 4));
    // Set so that the call can be seen to clear it along with the network.
    int16_t history = 1;
    EXPECT_EQ(FREE_NET_AND_HIST_IF_EXISTS(&net, &history), 1);
    EXPECT_EQ(history, 0);
    EXPECT_TRUE(NO_NET_EXISTS(&net));
}
