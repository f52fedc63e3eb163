// The engine learns real problems; error measures, idle callback and refusals.
#include <fstream>
#include <map>
#include <sstream>

#include "kvlearn/learnfix.h"

using namespace learntest;

// Runs the learning engine on small problems and checks what it reports. The tests build a Net,
// choose an activation and options in an ALGOSTRUCT, then go through train() or call LEARNQT,
// ERRORQT and RECALLPATTERN directly. The running error, the idle callback, the clock and the
// message log live outside the Net, so a test resets or sets the ones it depends on before
// measuring. An error is added up pattern by pattern and turned into a figure by
// EVALUATE_AVERAGE_CELL_ERROR at the end.
static bool heap_checked = kvtest::install_heap_check();

TEST(Learns, XorWithinAThousandCycles)
{
    // Rows are two inputs and the target, which is 1 when the inputs differ. Coding with -1 and 1
    // matches the range of the tanh output.
    Data d{2, 1, {{-1, -1, -1}, {-1, 1, 1}, {1, -1, 1}, {1, 1, -1}}};
    ALGOSTRUCT a = algo(KV_ACT_HTAN, -1, 1, 0.25f);
    Net net({2, 3, 1}, 0);
    // Replaces the weights drawn by the network store, so the result does not change with the
    // tests that ran before.
    net.seed_weights(1, 1.0f);
    float err = train(net, d, 1000, 0.5f, a);
    EXPECT_LT(err, 0.05f);
    // Output times target is above 0.5 only if the sign is right and the output is clearly off
    // zero: -0.8 for a target of -1 gives 0.8.
    for (auto &r : d.rows) EXPECT_GT(net.recall(r.data(), a)[0] * r[2], 0.5f) << r[0] << " xor " << r[1];
}

TEST(Learns, SmoothRegressionWithinAThousandCycles)
{
    Data d{2, 1, {}};
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 8; j++) {
            // Eight steps of 2/7 run from -1 to 1 on both axes, which makes 64 rows.
            float x = -1 + i * 2.0f / 7, y = -1 + j * 2.0f / 7;
            d.rows.push_back({x, y, 0.8f * std::sin(2.0f * x) * std::cos(1.5f * y)});
        }
    ALGOSTRUCT a = algo(KV_ACT_HTAN, -1, 1, 0.25f);
    Net net({2, 10, 1}, 1);
    net.seed_weights(2, 0.5f);
    // The error is measured against the standard deviation of the target, so 0.1 means a tenth of
    // that spread.
    EXPECT_LT(train(net, d, 1000, 0.1f, a), 0.1f);
}

// Iris rows scaled as the data cache does: each column into [-1, 1] by its minimum and maximum,
// the species as three outputs of -1 or 1.
static Data iris(const char *file, const std::vector<float> &lo, const std::vector<float> &hi)
{
    Data d{4, 3, {}};
    std::ifstream in(std::string(KV_SOURCE_DIR) + "/../shared/data/iris/" + file);
    // A second place is tried if the first file does not open. If both fail there are no rows, and
    // the row counts asserted by the test catch it.
    if (!in) in.open(std::string("/work/shared/data/iris/") + file);
    std::string line;
    std::getline(in, line);
    std::map<std::string, int> species = {{"SETOSA", 0}, {"VERSICOLOR", 1}, {"VIRGINICA", 2}};
    while (std::getline(in, line)) {
        std::stringstream ss(line);
        std::string cell;
        std::vector<float> row;
        for (int c = 0; c < 4; c++) {
            std::getline(ss, cell, ',');
            // With the limits 4.3 and 7.9 a value of 6.1 becomes -1 + 2 * 1.8 / 3.6 = 0. The same
            // limits must serve training and test rows, or the network would see two different
            // scales.
            row.push_back(-1 + 2 * (std::stof(cell) - lo[c]) / (hi[c] - lo[c]));
        }
        std::getline(ss, cell);
        while (!cell.empty() && (cell.back() == '\r' || cell.back() == ' ')) cell.pop_back();
        // The name must be looked up with count first: species[cell] would insert an unknown name
        // with the value 0 and label the row as the first class.
        if (!species.count(cell)) continue;
        for (int s = 0; s < 3; s++) row.push_back(species[cell] == s ? 1.0f : -1.0f);
        d.rows.push_back(row);
    }
    return d;
}

// A row counts when the largest output stands in the column whose target is 1; on a tie the first
// of the largest outputs is taken.
static int correct(Net &net, const Data &d, const ALGOSTRUCT &a)
{
    int n = 0;
    for (auto &r : d.rows) {
        std::vector<float> y = net.recall(r.data(), a);
        int best = (int)(std::max_element(y.begin(), y.end()) - y.begin());
        n += r[4 + best] > 0;
    }
    return n;
}

TEST(Learns, IrisThreeClassesWithinThreeHundredCycles)
{
    const std::vector<float> lo = {4.3f, 2.0f, 1.0f, 0.1f}, hi = {7.9f, 4.4f, 6.9f, 2.5f};
    Data train_rows = iris("train.csv", lo, hi), test_rows = iris("test.csv", lo, hi);
    ASSERT_EQ(train_rows.rows.size(), 105u);
    ASSERT_EQ(test_rows.rows.size(), 45u);
    ALGOSTRUCT a = algo(KV_ACT_HTAN, -1, 1, 0.25f);
    Net net({4, 6, 3}, 1);
    net.seed_weights(3, 0.5f);
    EXPECT_LT(train(net, train_rows, 300, 0.05f, a), 0.2f);
    // At most 3 of the 105 training rows and 2 of the 45 unseen rows may be classed wrongly.
    EXPECT_GE(correct(net, train_rows, a), 102);
    EXPECT_GE(correct(net, test_rows, a), 43);
}

// In the first case the outputs miss by 0.5 / 1.0 = 0.5 and 2.0 / 0.5 = 4, which is capped at 1.
// The error is their mean, 0.75, and the second figure is the worse of the two, 1.
struct MeasureCase {
    std::vector<std::vector<float>> targets; // per pattern, one per output; the network gives 0
    std::vector<float> stddev;
    float error, second;
};

TEST(Errors, EachOutputAgainstItsDeviationCappedAtOne)
{
    const MeasureCase cases[] = {
        {{{0.5f, 2.0f}, {-0.5f, 2.0f}}, {1.0f, 0.5f}, 0.75f, 1.0f},
        {{{0.3f, 0.0f}, {-0.3f, 0.0f}}, {0.6f, 0.0f}, 0.25f, 0.5f},  // a flat output met exactly counts 0
        {{{0.0f, 0.1f}}, {0.2f, 0.0f}, 0.5f, 1.0f},                   // a flat output missed counts 1
        {{}, {1.0f, 1.0f}, 1.0f, 1.0f},                               // nothing measured
    };
    ALGOSTRUCT a = algo(KV_ACT_HTAN, -1, 1, 0.0f);
    const float in[2] = {0.4f, -0.2f};
    for (const MeasureCase &c : cases) {
        Net net({2, 2, 2}, 0);
        // With all weights 0 the output is tanh(0) = 0, so the error of a pattern is its target.
        for (int32_t i = 0; i < net.rec.total_connections; i++) net.rec.ptr_connections[i].weight = 0.0f;
        RESET_CUMULATIVE_ERROR();
        for (auto &t : c.targets) ERRORQT(&net.rec, in, t.data(), &a);
        float err = -1, second = -1;
        EVALUATE_AVERAGE_CELL_ERROR(&err, c.stddev.data(), &net.rec, &second);
        EXPECT_NEAR(err, c.error, 1e-6f);
        EXPECT_NEAR(second, c.second, 1e-6f);
    }
    EXPECT_TRUE(KVUI_BATCH().log.empty());
}

TEST(Errors, LearningStepsAddTheErrorBeforeTheirChange)
{
    ALGOSTRUCT a = algo(KV_ACT_HTAN, -1, 1, 0.0f);
    KOHONEN_STRUCT k = kohonen(0, 1.0f, 0);
    Net net({2, 3, 1}, 0);
    const float in[2] = {0.4f, -0.2f}, t[1] = {0.5f};
    float y = net.recall(in, a)[0];
    RESET_CUMULATIVE_ERROR();
    PASS_KVLEARN_INITIAL_TRAIN_VALUES(1, 0.0f, &net.rec, 0, 0);
    LEARNQT(&net.rec, in, t, 0.5f, &a, &k, 1.0f);
    float err = -1, second = -1, sd = 1.0f;
    EVALUATE_AVERAGE_CELL_ERROR(&err, &sd, &net.rec, &second);
    // y was taken before the step and the deviation is 1, so the figure must be the plain miss of
    // the old weights.
    EXPECT_NEAR(err, std::fabs(0.5f - y), 1e-6f);
    // Without a real change of the output the check above could not tell the old error from the
    // new one.
    EXPECT_NE(net.recall(in, a)[0], y);
}

static int idle_calls = 0;
static void count_idle() { idle_calls++; }

// 2-3-1 has 13 connections: 5042 patterns are one slice of work between looks at the clock.
TEST(Idle, CalledByElapsedTimeMoreOftenWhenTasksMaySwitch)
{
    ALGOSTRUCT a = algo(KV_ACT_HTAN, -1, 1, 0.0f);
    KOHONEN_STRUCT k = kohonen(0, 1.0f, 0);
    Net net({2, 3, 1}, 0);
    const float in[2] = {0.4f, -0.2f}, t[1] = {0.5f};
    // 65536 / 13 rounds down to 5041; one pattern more gives 5042 * 13 = 65546 connections, just
    // past 65536.
    const int slice = 65536 / 13 + 1;
    // Time now moves only through KVCLOCK_ADVANCE, so the speed of the machine cannot decide the
    // result.
    KVCLOCK_FREEZE(10000);
    INIT_KVLEARN(count_idle);
    struct Case {
        uint16_t switch_tasks;
        DWORD wait_ms;
        // The pairs bracket the waiting time: between 10 and 30 ms when tasks may switch, between
        // 30 and 120 ms when they may not.
        int calls;
    } cases[] = {{1, 10, 0}, {1, 30, 1}, {0, 30, 0}, {0, 120, 1}};
    for (const Case &c : cases) {
        PASS_KVLEARN_INITIAL_TRAIN_VALUES(1, 0.0f, &net.rec, c.switch_tasks, 0);
        idle_calls = 0;
        for (int i = 0; i < 3 * slice; i++) LEARNQT(&net.rec, in, t, 0.01f, &a, &k, 1.0f);
        EXPECT_EQ(idle_calls, 0) << "no time has passed";
        KVCLOCK_ADVANCE(c.wait_ms);
        // Measuring steps count as work too, so one slice of them must bring the engine to look at
        // the clock.
        for (int i = 0; i < slice; i++) ERRORQT(&net.rec, in, t, &a);
        EXPECT_EQ(idle_calls, c.calls) << "switch " << c.switch_tasks << ", " << c.wait_ms << " ms";
    }
    // The callback is held by the engine, not by net, so it is taken out before other tests run.
    INIT_KVLEARN(nullptr);
    KVCLOCK_FREEZE(0);
}

TEST(Refusals, AnUnlockedNetworkIsNotTouched)
{
    ALGOSTRUCT a = algo(KV_ACT_HTAN, -1, 1, 0.0f);
    KOHONEN_STRUCT k = kohonen(0, 1.0f, 0);
    Net net({2, 3, 1}, 0);
    UNLOCKNET(&net.rec);
    const float in[2] = {0.4f, -0.2f}, t[1] = {0.5f};
    // A tanh output cannot be -9, so finding it unchanged shows that recall wrote nothing.
    float out[1] = {-9.0f};
    LEARNQT(&net.rec, in, t, 0.1f, &a, &k, 1.0f);
    RECALLPATTERN(&net.rec, in, out, &a);
    EXPECT_EQ(out[0], -9.0f);
    // One message comes from the learning step and one from the recall.
    ASSERT_EQ(KVUI_BATCH().log.size(), 2u);
    EXPECT_EQ(KVUI_BATCH().log[0].title, "Kestrova Error");
    EXPECT_EQ(KVUI_BATCH().log[0].text, "Internal Error: Notify ZWK - Learning Engine Received Unlocked Net");
    // A record with more outputs than an Expert can have is refused, not overrun.
    {
        Net wide({2, 2, 300}, 0);
        std::vector<float> in2(2, 0.1f), t2(300, 0.0f);
        KVUI_BATCH().log.clear();
        LEARNQT(&wide.rec, in2.data(), t2.data(), 0.1f, &a, &k, 1.0f);
        ASSERT_EQ(KVUI_BATCH().log.size(), 1u);
        EXPECT_EQ(KVUI_BATCH().log[0].text, "Internal Error: Notify ZWK - Learning Engine Received Too Many Outputs");
        float err = -1, second = -1;
        std::vector<float> sd(300, 1.0f);
        // The figures are not compared; the call is here to run the evaluation on 300 outputs as
        // well.
        EVALUATE_AVERAGE_CELL_ERROR(&err, sd.data(), &wide.rec, &second);
    }
    // LOCKNET reports its failure through the network store's message.
    ASSERT_NE(LOCKNET(&net.rec), 0);
    // The line above took the lock again, so this second attempt must fail. The first lock stays
    // and is released by the destructor of net.
    EXPECT_EQ(LOCKNET(&net.rec), 0);
    EXPECT_EQ(KVUI_BATCH().log.back().text, "Internal Error: Notify ZWK - LockNet When Already Locked");
}
