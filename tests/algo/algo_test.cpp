// Algorithm and activation choice with user libraries, learning rate, pattern order, pattern fetch.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/heapcheck.h"
#include "kvaux/algo.h"
#include "kvaux/kvaux.h"
#include "resources/kvstrings.h"

// Checks the training helpers one at a time: choosing an algorithm and activation, binding user
// libraries, the learning rate, the random pattern order, fetching a pattern, and the flatness and
// simple-network tests. Most tests run a table of cases, with outputs preset to values no correct
// call would leave. Messages gather in one shared log that boxes() reads, so loops expecting one
// box per case clear it first. The heap check is installed by this initializer, before main and so
// before any test runs.
static bool heap_checked = kvtest::install_heap_check();

static std::vector<std::string> boxes()
{
    std::vector<std::string> out;
    for (const KvUiEvent &e : KVUI_BATCH().log)
        if (e.kind == "box") out.push_back(e.title + "|" + e.text);
    return out;
}

static ALGOSTRUCT blank_algo()
{
    ALGOSTRUCT a;
    std::memset(&a, 0, sizeof a);
    // Not zero, so the choice tests can see that lambda is carried through untouched.
    a.lambda = 0.25f;
    return a;
}

struct ChoiceCase {
    uint16_t algorithm, activation;
    const char *algorithm_name, *activation_name;
    float low, high;
};

TEST(Choice, BuiltInActivationsAndTheirRanges)
{
    // The name and the range follow different rules. Only 101 is named BACKPERC, and anything
    // else, even 7, is BACKPROP; but only 102 raises the low end to 0 for HTAN, so 7 with 105
    // keeps -1 to 1. GAUSSIAN runs from 0 to 1 under both algorithms. An unknown activation such
    // as 109 gets an empty name and the usual range.
    const ChoiceCase cases[] = {
        {101, 104, "BACKPERC", "GAUSSIAN", 0.0f, 1.0f}, {102, 104, "BACKPROP", "GAUSSIAN", 0.0f, 1.0f},
        {101, 105, "BACKPERC", "HTAN", -1.0f, 1.0f},    {102, 105, "BACKPROP", "HTAN", 0.0f, 1.0f},
        {101, 106, "BACKPERC", "FASTHTAN", -1.0f, 1.0f}, {101, 108, "BACKPERC", "SIGMOID", -1.0f, 1.0f},
        {102, 108, "BACKPROP", "SIGMOID", 0.0f, 1.0f},  {101, 109, "BACKPERC", "", -1.0f, 1.0f},
        {7, 105, "BACKPROP", "HTAN", -1.0f, 1.0f},
    };
    for (const ChoiceCase &c : cases) {
        ALGOSTRUCT a = blank_algo();
        // Leftovers from an earlier choice: a built-in activation must wipe the library file, and
        // 109 must wipe the old name.
        std::strcpy(a.library_file, "OLD.DLL");
        std::strcpy(a.activation_name, "STALE");
        EXPECT_EQ(CHANGE_ENTIRE_ALGOSTRUCT(c.algorithm, c.activation, &a), 1);
        EXPECT_STREQ(a.algorithm_name, c.algorithm_name);
        EXPECT_STREQ(a.activation_name, c.activation_name);
        EXPECT_EQ(a.low_scale, c.low) << c.algorithm << "/" << c.activation;
        EXPECT_EQ(a.high_scale, c.high);
        EXPECT_EQ(a.algorithm, c.algorithm);
        EXPECT_EQ(a.activation, c.activation);
        EXPECT_STREQ(a.library_file, "");
        EXPECT_EQ(a.lambda, 0.25f);
    }
    EXPECT_TRUE(boxes().empty());
}

// User libraries are found through the drive map: C: is the folder the build puts them in.
class UserLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(KVDOS_MAP_DRIVE('C', KV_BIN_DIR), 1);
        ASSERT_EQ(KVDOS_CHDIR("C:\\"), 1);
        // The library faults are worded from the string resources, so the source must be set
        // before a test compares texts.
        KVAUX_SET_MESSAGE_SOURCE(KV_LOADSTRING);
    }
    ALGOSTRUCT bind(const char *file, int want)
    {
        // Activation 107 is the one that reads library_file and loads it; the built-in choices
        // clear that field instead. After a successful bind the caller holds a loaded library and
        // lets it go by choosing a built-in activation.
        ALGOSTRUCT a = blank_algo();
        std::strcpy(a.library_file, file);
        EXPECT_EQ(CHANGE_ENTIRE_ALGOSTRUCT(101, 107, &a), want) << file;
        return a;
    }
};

TEST_F(UserLibrary, TheExampleLibraryBindsAndIsReleasedOnTheNextChoice)
{
    ALGOSTRUCT a = bind("ACTLIB.DLL", 1);
    EXPECT_STREQ(a.activation_name, "ARCTAN");
    EXPECT_EQ(a.low_scale, -1.0f);
    EXPECT_EQ(a.high_scale, 1.0f);
    // Values below 32 are load error codes, so a real handle is at least 32.
    EXPECT_GE(a.user_library, 32);
    ASSERT_NE(a.activation_fn, nullptr);
    ASSERT_NE(a.derivative_fn, nullptr);
    // The function is arctan scaled to the range -1 to 1: 2/pi times atan(1), which is pi/4, gives
    // 0.5. Its slope at 0 is therefore 2/pi.
    EXPECT_NEAR(a.activation_fn(1.0f), 0.5f, 1e-6f);
    EXPECT_NEAR(a.derivative_fn(0.0f), 2.0 / M_PI, 1e-6);
    EXPECT_STREQ(a.library_file, "ACTLIB.DLL");
    // Choosing a built-in activation releases the library. The function pointers must go with it,
    // as they would point into unloaded code.
    EXPECT_EQ(CHANGE_ENTIRE_ALGOSTRUCT(101, 105, &a), 1);
    EXPECT_EQ(a.user_library, 0);
    EXPECT_EQ(a.activation_fn, nullptr);
    EXPECT_STREQ(a.library_file, "");
    EXPECT_TRUE(boxes().empty());
}

struct BindCase {
    const char *file;
    const char *message;
};

TEST_F(UserLibrary, EveryFaultOfALibraryIsNamed)
{
    {
        // The inner block closes the stream, so the text is on disk before the library loader
        // opens it.
        std::ofstream text(std::string(KV_BIN_DIR) + "/TEXT.DLL");
        text << "not a library\n";
    }
    const BindCase cases[] = {
        {"MISSING.DLL", "Library MISSING.DLL Not Found"},
        {"TEXT.DLL", "TEXT.DLL Is Not Compiled For This Windows Version"},
        {"NOTAKE.DLL", "Function TakeDerivative Was Not Found In Library NOTAKE.DLL"},
        {"NONAME.DLL", "Library Function GetFunctionName() Did Not Set A Value For Name Of Activation Function"},
        {"NOLOW.DLL", "Library Function GetFunctionName() Did Not Set A Value For low scale"},
        {"NOHIGH.DLL", "Library Function GetFunctionName() Did Not Set A Value For high scale"},
        {"BADRANGE.DLL", "Library Function Error: Low Scale Must Be Less Than High Scale"},
    };
    for (const BindCase &c : cases) {
        // Cleared for each case so that exactly one message, the one for this fault, is expected.
        KVUI_BATCH().log.clear();
        ALGOSTRUCT a = bind(c.file, 0);
        EXPECT_EQ(boxes(), std::vector<std::string>{std::string("Kestrova Error|") + c.message});
        // The request stays on record, with no library and no function.
        EXPECT_EQ(a.activation, 107);
        EXPECT_STREQ(a.library_file, c.file);
        EXPECT_EQ(a.user_library, 0);
        EXPECT_EQ(a.activation_fn, nullptr);
        EXPECT_EQ(a.derivative_fn, nullptr);
        EXPECT_EQ(a.name_fn, nullptr);
    }
    // The file was put in the build's own library folder, not in a temporary one, so the test
    // removes it.
    std::filesystem::remove(std::string(KV_BIN_DIR) + "/TEXT.DLL");
}

TEST_F(UserLibrary, ANameLongerThanItsRoomIsCut)
{
    ALGOSTRUCT a = bind("LONGNAME.DLL", 1);
    // The name is cut to its first 8 characters, and the cut is not a fault: the bind succeeds
    // with no message.
    EXPECT_STREQ(a.activation_name, "AVERYLON");
    EXPECT_STREQ(a.library_file, "LONGNAME.DLL");
    EXPECT_EQ(a.low_scale, 0.0f);
    EXPECT_EQ(a.high_scale, 2.0f);
    // Lets go of the library, which bind left loaded.
    CHANGE_ENTIRE_ALGOSTRUCT(101, 105, &a);
}

TEST_F(UserLibrary, LoadResultsMapToTheirMessages)
{
    // Codes 2 and 3 share a message, as do 10 and 15, and 16 and 17. Codes without their own text,
    // such as 5 and 31, get the general one.
    const std::pair<int, const char *> cases[] = {
        {0, "Not Enough Memory To Load Library X.DLL"}, {2, "Library X.DLL Not Found"},
        {3, "Library X.DLL Not Found"},                 {10, "X.DLL Is Not Compiled For This Windows Version"},
        {15, "X.DLL Is Not Compiled For This Windows Version"}, {16, "X.DLL Has Already Been Loaded"},
        {17, "X.DLL Has Already Been Loaded"},          {18, "X.DLL Marked For Protected Mode"},
        {5, "Library X.DLL Could Not Be Loaded"},       {31, "Library X.DLL Could Not Be Loaded"},
    };
    for (auto &c : cases) {
        KVUI_BATCH().log.clear();
        EXPECT_EQ(LIBRARY_RETURNED_ERROR(c.first, "X.DLL"), 1);
        EXPECT_EQ(boxes(), std::vector<std::string>{std::string("Kestrova Error|") + c.second}) << c.first;
    }
    KVUI_BATCH().log.clear();
    // 32 is the first value that is a handle, so it is no error and shows no box.
    EXPECT_EQ(LIBRARY_RETURNED_ERROR(32, "X.DLL"), 0);
    EXPECT_TRUE(boxes().empty());
}

TEST(LearningRate, OneOverTheLogOfThePatternsBounded)
{
    // The rate is 1 / log10(patterns), at most 1.5: 100 patterns give 1/2, while 3 would give
    // about 2.1 and is held to 1.5. At 1 the log is 0, and at 0 or below there is none, so these
    // get the bound as well.
    const std::pair<int16_t, float> cases[] = {{-3, 1.5f}, {0, 1.5f}, {1, 1.5f},    {3, 1.5f},
                                               {10, 1.0f}, {100, 0.5f}, {1000, 1.0f / 3}, {32767, 0.221463f}};
    for (auto &c : cases) {
        float r = -1;
        CALCULATE_LEARNING_RATE(c.first, &r);
        EXPECT_NEAR(r, c.second, 1e-4f) << c.first;
    }
}

// The order as described: the k-th still-free slot, found by walking the slots.
static std::vector<uint16_t> reference_order(int count, uint32_t seed)
{
    std::vector<int> slots(count, -1);
    uint32_t state = seed;
    // Patterns are placed from the highest number down. When n is placed, n + 1 slots are still
    // free, which is the range k has to cover.
    for (int n = count - 1; n >= 0; n--) {
        // The generator of Microsoft's C library rand(), with the state wrapping at 32 bits and
        // bits 16 to 30 as the result. Starting from seed 1 it gives 41 first.
        state = state * 214013u + 2531011u;
        int r = (int)((state >> 16) & 0x7FFF);
        // Scales r to 0..n and rounds: r = 0 gives 0 and r = 32767 gives n. For 2 patterns and
        // seed 1, r = 41 gives k = 0, so pattern 1 takes slot 0 and pattern 0 the slot left,
        // making the order 1, 0. The float arithmetic is part of the rule, as other rounding could
        // pick another slot.
        int k = (int)((float)r * (1.0f / 32767.0f) * (float)n + 0.5f);
        // The counter moves only on empty slots, because && skips the increment for taken ones, so
        // it matches k at the k-th free slot.
        for (int i = 0, free = 0; i < count; i++)
            if (slots[i] == -1 && free++ == k) {
                slots[i] = n;
                break;
            }
    }
    return std::vector<uint16_t>(slots.begin(), slots.end());
}

static std::vector<uint16_t> order_of(int count, uint32_t seed)
{
    // Two bytes for each pattern and one spare word; for 65535 patterns that is 131072 bytes.
    HGLOBAL h = GlobalAllocLabeled(GHND, (DWORD)count * 2 + 2, "test (order)");
    EXPECT_EQ(RANDOMIZEPATTERNS(h, (uint16_t)count, seed), 1);
    uint16_t *p = (uint16_t *)GlobalLock(h);
    std::vector<uint16_t> v(p, p + count);
    GlobalUnlock(h);
    GlobalFree(h);
    return v;
}

TEST(Order, APermutationDrawnFromTheCLibraryGenerator)
{
    for (int count : {1, 2, 7, 50, 1000})
        for (uint32_t seed : {1u, 42u, 0xDEADBEEFu}) {
            std::vector<uint16_t> got = order_of(count, seed);
            EXPECT_EQ(got, reference_order(count, seed)) << count << " patterns, seed " << seed;
            std::vector<uint16_t> sorted = got;
            std::sort(sorted.begin(), sorted.end());
            // After sorting, value i at place i for every i means each pattern occurs exactly
            // once.
            for (int i = 0; i < count; i++) ASSERT_EQ(sorted[i], i);
            // The same seed must give the same order again, so no state may carry over between
            // calls.
            EXPECT_EQ(order_of(count, seed), got);
        }
    EXPECT_EQ(order_of(1, 99), std::vector<uint16_t>{0});
    EXPECT_NE(order_of(50, 1), order_of(50, 2));
    // The largest count the order block holds.
    std::vector<uint16_t> big = order_of(65535, 7);
    std::sort(big.begin(), big.end());
    EXPECT_EQ(big.front(), 0);
    EXPECT_EQ(big.back(), 65534);
    EXPECT_EQ(std::adjacent_find(big.begin(), big.end()), big.end());
}

TEST(Order, ABlockThatCannotBeLockedIsReported)
{
    KVAUX_SET_MESSAGE_SOURCE(KV_LOADSTRING);
    HGLOBAL h = GlobalAllocLabeled(GHND, 8, "test (order)");
    // Makes the next lock fail. It is armed again before GETVPATTERN, whose own lock must be the
    // one that fails there.
    KVHEAP_FAIL_LOCK_AT(1);
    EXPECT_EQ(RANDOMIZEPATTERNS(h, 4, 1), 0);
    float in[1], out[1];
    uint16_t row = 0;
    const float cache[2] = {0.1f, 0.2f};
    KVHEAP_FAIL_LOCK_AT(1);
    EXPECT_EQ(GETVPATTERN(cache, in, out, 0, 1, 1, 1, &row, h, 1, 1), 0);
    EXPECT_EQ(boxes(), (std::vector<std::string>{
                           "Kestrova Error|Internal Error: Notify ZWK - Unable To Lock Memory In Procedure randomizepatterns (hTrainOrder)",
                           "Kestrova Error|Internal Error: Notify ZWK - Unable To Lock Memory In Procedure getvpattern (hTrainOrder)",
                       }));
    GlobalFree(h);
}

TEST(Pattern, FetchesTheRowOrFailsOnACode)
{
    const float B = 220000.0f, BAD = 220001.0f, NIT = 220002.0f;
    // 2 inputs and 1 output, 4 rows, column-major.
    const float cache[12] = {0.1f, B, 0.3f, 0.4f, /**/ 1.1f, 1.2f, BAD, 1.4f, /**/ 2.1f, 2.2f, 2.3f, NIT};
    HGLOBAL h = GlobalAllocLabeled(GHND, 8, "test (order)");
    uint16_t *order = (uint16_t *)GlobalLock(h);
    // Order position 0 leads to row 3 and position 1 to row 0. The six bytes after these two
    // entries stay zero from the allocation and are not used by the cases.
    order[0] = 3;
    order[1] = 0;
    GlobalUnlock(h);
    struct Case {
        uint16_t pattern, use_order, read_outputs;
        int result;
        uint16_t row;
        float in0, in1, out0;
    } cases[] = {
        {0, 0, 1, 1, 0, 0.1f, 1.1f, 2.1f},
        {1, 0, 1, 0, 1, 0, 0, 0},          // first cell blank
        {2, 0, 1, 0, 2, 0, 0, 0},          // a bad input
        {3, 0, 1, 0, 3, 0, 0, 0},          // output not in the table
        {3, 0, 0, 1, 3, 0.4f, 1.4f, 0.0f}, // outputs not read: 0.0 whatever the cell holds
        {0, 1, 0, 1, 3, 0.4f, 1.4f, 0.0f}, // position 0 of the order is row 3
        {1, 1, 1, 1, 0, 0.1f, 1.1f, 2.1f},
    };
    for (const Case &c : cases) {
        // Preset to values found nowhere in the cache, so an output that was never written would
        // show.
        float in[2] = {-9, -9}, out[1] = {-9};
        uint16_t row = 999;
        EXPECT_EQ(GETVPATTERN(cache, in, out, c.pattern, c.use_order, c.read_outputs, 4, &row, h, 2, 1), c.result)
            << "pattern " << c.pattern;
        // The row is reported even when the fetch fails on a code, so the caller can tell which
        // row was skipped.
        EXPECT_EQ(row, c.row);
        // After a failure the contents of in and out are not promised, so they are not checked.
        if (c.result) {
            EXPECT_EQ(in[0], c.in0);
            EXPECT_EQ(in[1], c.in1);
            EXPECT_EQ(out[0], c.out0);
        }
    }
    // Every call, the failed ones included, must have undone its own lock on the order block.
    EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 0u);
    EXPECT_TRUE(boxes().empty());
    GlobalFree(h);
}

TEST(Pattern, PositionsOutsideTheOrderOrTheCacheAreRefused)
{
    const float cache[4] = {0.1f, 0.2f, 1.1f, 1.2f}; // 1 input, 1 output, 2 rows
    // Room for one 16-bit entry, where 4 patterns need 8 bytes.
    HGLOBAL small = GlobalAllocLabeled(GHND, 2, "test (order)");
    HGLOBAL order = GlobalAllocLabeled(GHND, 2, "test (order)");
    float in[1], out[1];
    uint16_t row = 999;
    // An order block too small for the patterns, a position past the order, a row past the cache:
    // each is an internal error and a failure, never a success the caller would act on.
    EXPECT_EQ(RANDOMIZEPATTERNS(small, 4, 1), 0);
    // Position 1 is refused because the order block has only one entry, although the cache has a
    // row 1.
    EXPECT_EQ(GETVPATTERN(cache, in, out, 1, 1, 1, 2, &row, order, 1, 1), 0);
    // Without the order the pattern number is the row itself, and with 2 rows only 0 and 1 exist.
    EXPECT_EQ(GETVPATTERN(cache, in, out, 2, 0, 1, 2, &row, order, 1, 1), 0);
    // A refusal comes before the row is reported, unlike a failure on a code, which does set it.
    EXPECT_EQ(row, 999);
    EXPECT_EQ(boxes(), (std::vector<std::string>{
                           "Kestrova Error|Internal Error: Notify ZWK - randomizepatterns order block too small",
                           "Kestrova Error|Internal Error: Notify ZWK - getvpattern pattern outside the order",
                           "Kestrova Error|Internal Error: Notify ZWK - getvpattern row outside the cache",
                       }));
    GlobalFree(small);
    GlobalFree(order);
}

TEST(Flatness, EveryValueWithinTheToleranceOfTheFirst)
{
    // The step is the last value within the tolerance minus the first, divided by the count less
    // one. In the third case 0.7 is 0.3 away from 1.0 and over the 0.25 allowed, so the scan stops
    // with 0.8 and gives -0.2 / 6, still divided by the full 6. A single value is flat with step
    // 0, so there is no division by zero.
    struct Case {
        std::vector<float> v;
        float tolerance;
        int flat;
        float step;
    } cases[] = {
        {{1.0f, 1.01f, 0.99f, 1.0f, 1.02f, 1.0f, 1.01f}, 0.05f, 1, 0.01f / 6},
        {{1.0f, 0.9f, 0.8f, 0.7f, 0.6f, 0.5f, 0.4f}, 1.0f, 1, -0.1f},
        {{1.0f, 0.9f, 0.8f, 0.7f, 0.6f, 0.5f, 0.4f}, 0.25f, 0, -0.2f / 6},
        {{5.0f}, 0.0f, 1, 0.0f},
    };
    for (const Case &c : cases) {
        float step = -99;
        EXPECT_EQ(FLATNESS_WITHIN(c.v.data(), c.tolerance, (int16_t)c.v.size(), &step), c.flat);
        EXPECT_NEAR(step, c.step, 1e-6f);
    }
}

TEST(Simple, OnlyOneHiddenLayerOneOutputAndPlainOptions)
{
    MB_STRUCT mb = {1, 0, 0, 0};
    NETSIZES_STRUCT net;
    std::memset(&net, 0, sizeof net);
    // With one hidden layer, layer_nodes holds 4 inputs, 6 hidden nodes and 1 output; the output
    // is at index hidden_layers + 1.
    net.hidden_layers = 1;
    net.layer_nodes[0] = 4;
    net.layer_nodes[1] = 6;
    net.layer_nodes[2] = 1;
    ALGOSTRUCT a = blank_algo();
    a.algorithm = 101;
    a.activation = 105;
    KOHONEN_STRUCT k;
    std::memset(&k, 0, sizeof k);
    k.error_power = 1.0f;
    // Neither 0 nor 1, so both answers have to be written by the call.
    uint16_t flag = 7;
    FIND_OUT_IF_SIMPLE_NET(&flag, &mb, &net, &a, &k);
    EXPECT_EQ(flag, 1);
    // Each condition alone makes the network not simple.
    auto check = [&](const char *what, auto change) {
        // Each check changes fresh copies, so one condition cannot hide behind another left over
        // from an earlier check.
        MB_STRUCT m2 = mb;
        NETSIZES_STRUCT n2 = net;
        ALGOSTRUCT a2 = a;
        KOHONEN_STRUCT k2 = k;
        change(m2, n2, a2, k2);
        uint16_t f = 7;
        FIND_OUT_IF_SIMPLE_NET(&f, &m2, &n2, &a2, &k2);
        EXPECT_EQ(f, 0) << what;
    };
    check("switch tasks", [](MB_STRUCT &m, NETSIZES_STRUCT &, ALGOSTRUCT &, KOHONEN_STRUCT &) { m.switch_tasks = 1; });
    check("two hidden layers", [](MB_STRUCT &, NETSIZES_STRUCT &n, ALGOSTRUCT &, KOHONEN_STRUCT &) {
        // The single output moves to index 3, so that the number of hidden layers is the only rule
        // broken.
        n.hidden_layers = 2;
        n.layer_nodes[2] = 3;
        n.layer_nodes[3] = 1;
    });
    check("two outputs", [](MB_STRUCT &, NETSIZES_STRUCT &n, ALGOSTRUCT &, KOHONEN_STRUCT &) { n.layer_nodes[2] = 2; });
    check("user activation", [](MB_STRUCT &, NETSIZES_STRUCT &, ALGOSTRUCT &a2, KOHONEN_STRUCT &) { a2.activation = 107; });
    check("BACKPROP", [](MB_STRUCT &, NETSIZES_STRUCT &, ALGOSTRUCT &a2, KOHONEN_STRUCT &) { a2.algorithm = 102; });
    check("Kohonen", [](MB_STRUCT &, NETSIZES_STRUCT &, ALGOSTRUCT &, KOHONEN_STRUCT &k2) { k2.is_on = 1; });
    check("error power", [](MB_STRUCT &, NETSIZES_STRUCT &, ALGOSTRUCT &, KOHONEN_STRUCT &k2) { k2.error_power = 2.0f; });
}

TEST(RecentTrain, TrueWhenTheWordIsSet)
{
    uint16_t none = 0, some = 17;
    // The answer is 0 or 1 and not the word itself: 17 gives 1.
    EXPECT_EQ(RECENT_TRAIN_SUCCEEDED(&none), 0);
    EXPECT_EQ(RECENT_TRAIN_SUCCEEDED(&some), 1);
}
