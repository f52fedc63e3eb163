// Auto-stop's rules and copies, auto-learn's factor, and a run that stops at its best point.
#include "train/trainfix.h"

namespace {

using traintest::Trained;

class AutoStop : public Trained {
protected:
    static std::string heap_report_text() { return kvtest::heap_report(); }
    void run_past_its_best(int inputs);
};

// A state at its best point (unseen 0.5, training 0.1) after the given copies were made.
TRAIN_RUN_STATE best_point(std::vector<CONNECTION_RECORD> &best, std::vector<CONNECTION_RECORD> &second, int second_ok)
{
    TRAIN_RUN_STATE s;
    memset(&s, 0, sizeof s);
    s.best_copy = best.data();
    s.second_copy = second_ok ? second.data() : nullptr;
    s.second_copy_ok = (int16_t)second_ok;
    RESET_AUTOSTOP_VARIABLES(0.5f, 0.1f, &s.have_best, &s.best_unseen, &s.best_train, &s.cycles_since_best,
                             s.best_copy);
    return s;
}

TEST_F(AutoStop, TheFortyHundredTwentyAndHundredThirtyCycleRules)
{
    struct Case {
        const char *name;
        int second_ok;
        float weight_step; // how far every weight moves each cycle
        float train;       // the training error of every cycle after the best point
        int32_t stops_at;  // cycles since the best point when the run stops
    } cases[] = {
        {"no second copy: 120", 0, 0.02f, 0.2f, 120},
        {"weights keep moving: 130", 1, 0.02f, 0.2f, 130},
        {"weights stand still: 40", 1, 0.0f, 0.2f, 40},
        {"training error below the best point's: 40", 0, 0.02f, 0.05f, 40},
    };
    make_expert(2, 3, 1);
    G_TRAINPARSTRUCT.auto_stop = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(JUSTLOCKNET(&CURRENTNET));
        std::vector<CONNECTION_RECORD> best(CURRENTNET.total_connections), second(CURRENTNET.total_connections);
        std::vector<CONNECTION_RECORD> at_best(CURRENTNET.ptr_connections,
                                               CURRENTNET.ptr_connections + CURRENTNET.total_connections);
        TRAIN_RUN_STATE s = best_point(best, second, c.second_ok);
        G_NETSIZES_STRUCT.cycles = 1000;
        int32_t turns = 0;
        int16_t stop = 0;
        while (!stop && turns < 500) {
            for (int32_t i = 0; i < CURRENTNET.total_connections; i++)
                CURRENTNET.ptr_connections[i].weight += c.weight_step;
            G_NETSIZES_STRUCT.cycles++;
            turns++;
            s.unseen_error = 0.6f;
            s.train_error = c.train;
            ASSERT_EQ(AUTOSTOP_RULE(&s, &stop), 1);
        }
        EXPECT_EQ(turns, c.stops_at);
        EXPECT_EQ(G_NETSIZES_STRUCT.cycles, 1000) << "the cycle count of the best point";
        EXPECT_FLOAT_EQ(s.unseen_error, 0.5f);
        EXPECT_FLOAT_EQ(s.train_error, 0.1f);
        for (int32_t i = 0; i < CURRENTNET.total_connections; i++)
            ASSERT_EQ(CURRENTNET.ptr_connections[i].weight, at_best[i].weight) << "the best point's weights, " << i;
        UNLOCKNET(&CURRENTNET);
    }
}

TEST_F(AutoStop, ImprovementsMoveTheBestPoint)
{
    make_expert(2, 3, 1);
    G_TRAINPARSTRUCT.auto_stop = 1;
    ASSERT_TRUE(JUSTLOCKNET(&CURRENTNET));
    std::vector<CONNECTION_RECORD> best(CURRENTNET.total_connections), second(CURRENTNET.total_connections);
    TRAIN_RUN_STATE s = best_point(best, second, 1);
    int16_t stop = 0;
    // A fall of more than 30 %: no copy, and the point is not yet one to go back to.
    CURRENTNET.ptr_connections[0].weight = 9.0f;
    s.unseen_error = 0.3f;
    s.train_error = 0.08f;
    ASSERT_EQ(AUTOSTOP_RULE(&s, &stop), 1);
    EXPECT_EQ(s.have_best, 0);
    EXPECT_FLOAT_EQ(s.best_unseen, 0.3f);
    EXPECT_NE(best[0].weight, 9.0f);
    // The next cycle, however small its gain, becomes the best point with a copy.
    CURRENTNET.ptr_connections[0].weight = 8.0f;
    s.unseen_error = 0.31f;
    s.train_error = 0.07f;
    ASSERT_EQ(AUTOSTOP_RULE(&s, &stop), 1);
    EXPECT_EQ(s.have_best, 1);
    EXPECT_EQ(best[0].weight, 8.0f);
    EXPECT_FLOAT_EQ(s.best_train, 0.07f);
    // An unseen error that is all but zero ends the run at once.
    s.unseen_error = 0.0005f;
    ASSERT_EQ(AUTOSTOP_RULE(&s, &stop), 1);
    EXPECT_EQ(stop, 1);
    EXPECT_EQ(stop, 1);
    EXPECT_EQ(stop && s.unseen_error == 0.0005f, true) << "the errors of that cycle stand";
    UNLOCKNET(&CURRENTNET);
}

// The training rows say y = (x1 + x2) / 2 and the unseen rows the opposite (further inputs, if
// any, a fixed pattern of each row's x1): the unseen error never improves on the start, the
// training error falls below the start's, so the run stops 40 cycles on and goes back to the
// start.
void AutoStop::run_past_its_best(int inputs)
{
    make_expert(inputs, 3, 1);
    auto row = [&](double a, double b, double y) {
        std::vector<double> v{a, b};
        for (int c = 2; c < inputs; c++) v.push_back(0.5 + 0.4 * std::sin(0.7 * c + a));
        v.push_back(y);
        return v;
    };
    rows(1, 10, [&](int r) {
        double a = 0.1 * r, b = 1.0 - 0.07 * r;
        return row(a, b, (a + b) / 2);
    }, std::vector<double>(inputs + 1, 0.0), std::vector<double>(inputs + 1, 1.0));
    rows(15, 6, [&](int r) {
        double a = 0.15 * r, b = 0.9 - 0.1 * r;
        return row(a, b, 1.0 - (a + b) / 2);
    });
    const std::string last = std::to_string(inputs + 1);
    train_on(("R1C1:R12C" + last).c_str());
    unseen_on(("R15C1:R20C" + last).c_str());
    G_TRAINPARSTRUCT.auto_stop = 1;
    G_TRAINPARSTRUCT.stop_cycles = 1000;
    std::vector<CONNECTION_RECORD> start = weights();
    int16_t interrupted = 0;
    ASSERT_EQ(CALL_TRAIN(&interrupted, 0, 2), 1) << boxes();
    EXPECT_EQ(interrupted, 0);
    EXPECT_EQ(TRAIN_STATE.run_cycles, 40) << "stopped in the 40th cycle past the best point";
    EXPECT_EQ(G_NETSIZES_STRUCT.cycles, 0) << "the count of the best point, the start";
    std::vector<CONNECTION_RECORD> end = weights();
    ASSERT_EQ(end.size(), start.size());
    for (size_t i = 0; i < end.size(); i++)
        ASSERT_EQ(end[i].weight, start[i].weight) << i;
    EXPECT_EQ(boxes(), "");
}

TEST_F(AutoStop, ARunThatPassedItsBestEndsAtTheBestMoment)
{
    run_past_its_best(2);
    EXPECT_LT(G_NETSIZES_STRUCT.unseen_error, 100.0f);
}

// The same on a network the learning engine holds (64 inputs or more: its first layer's last
// changes kept back until the next step): going back leaves nothing of the last step behind.
TEST_F(AutoStop, AHeldNetworkEndsAtTheBestMomentToo) { run_past_its_best(66); }

TEST_F(AutoStop, AutoLearnFactors)
{
    struct Case {
        float rate, previous, smoothed, expected;
    } cases[] = {
        {1.0f, 0.3f, 0.3f, 1.0f},          // unchanged error: exactly 1.0
        {99.0f, 0.5f, 0.1f, 100.0f},       // 1.04 step capped at 100.0
        {1.0f, 0.5f, 0.1f, 1.04f},         // a falling error: at most 4 % more
        {1.0f, 0.1f, 0.5f, 0.9f},          // a rising error: at most 10 % less
        {0.001f, 0.1f, 0.5f, 0.001f},      // never below 0.001
        {2.0f, 0.0f, 0.0f, 2.0f},          // two perfect cycles: nothing to compare
        {1.0f, 0.22f, 0.2f, 1.0476190f},   // 0.02 / 0.42 + 1 is above the cap: 1.04
    };
    cases[6].expected = 1.04f;
    for (const Case &c : cases)
        EXPECT_FLOAT_EQ(AUTOLEARN_RATE(c.rate, c.previous, c.smoothed), c.expected)
            << c.rate << " " << c.previous << " " << c.smoothed;
    EXPECT_FLOAT_EQ(AUTOLEARN_RATE(1.0f, 0.21f, 0.2f), 1.0f + 0.01f / 0.41f) << "inside the limits";
}

// Every allocation and every lock of a new and of a continued run, failed one at a time: the
// run fails or goes on, and afterwards no block of it is left and the network is unlocked.
TEST_F(AutoStop, EveryAllocationAndLockCanFail)
{
    make_expert(2, 3, 1);
    rows(1, 10, [](int r) {
        double a = 0.1 * r, b = 1.0 - 0.07 * r;
        return std::vector<double>{a, b, (a + b) / 2};
    }, {0, 0, 0}, {1, 1, 1});
    rows(15, 6, [](int r) { return std::vector<double>{0.15 * r, 0.9 - 0.1 * r, 0.3}; });
    train_on("R1C1:R12C3");
    unseen_on("R15C1:R20C3");
    G_TRAINPARSTRUCT.auto_stop = 1;
    G_HISTSTRUCT.record_on = 1;
    G_HISTSTRUCT.record_every = 2;
    G_TRAINPARSTRUCT.stop_cycles = 3;
    auto drop_caches = [] {
        FREE_TRAIN_CACHES(G_TRAINPARSTRUCT.cache_columns, &MINMAX_HANDLE, &TRAIN_CACHE_HANDLE,
                          &TRAIN_UNSEEN_CACHE_HANDLE, &HTRAINORDER, &HSTDDEVARRAY);
    };
    int live = KVHEAP_LIVE_BLOCKS();
    for (int16_t continuing = 0; continuing < 2; continuing++) {
        int16_t interrupted = 0;
        if (continuing) {
            ASSERT_EQ(CALL_TRAIN(&interrupted, 0, 2), 1) << boxes();
        }
        long allocs = KVHEAP_ALLOC_CALLS(), locks = KVHEAP_LOCK_CALLS();
        ASSERT_EQ(CALL_TRAIN(&interrupted, continuing, 2), 1) << boxes();
        allocs = KVHEAP_ALLOC_CALLS() - allocs;
        locks = KVHEAP_LOCK_CALLS() - locks;
        drop_caches();
        ASSERT_EQ(KVHEAP_LIVE_BLOCKS(), live);
        int failed = 0;
        for (int kind = 0; kind < 2; kind++)
            for (long n = 1; n <= (kind ? locks : allocs); n++) {
                SCOPED_TRACE(std::string(continuing ? "continued, " : "new, ") + (kind ? "lock " : "allocation ") +
                             std::to_string(n));
                if (continuing) {
                    ASSERT_EQ(CALL_TRAIN(&interrupted, 0, 2), 1);
                }
                if (kind)
                    KVHEAP_FAIL_LOCK_AT((int)n);
                else
                    KVHEAP_FAIL_ALLOC_AT((int)n);
                int16_t result = CALL_TRAIN(&interrupted, continuing, 2);
                KVHEAP_FAIL_ALLOC_AT(0);
                KVHEAP_FAIL_LOCK_AT(0);
                failed += result == 0;
                drop_caches();
                ASSERT_EQ(KVHEAP_LIVE_BLOCKS(), live) << heap_report_text();
                ASSERT_EQ(CURRENTNET.is_locked, 0);
                boxes();
            }
        EXPECT_GE(failed, continuing ? 5 : 20) << "most failures end the run";
    }
}

} // namespace

namespace {

using traintest::Trained;

// Auto-stop's copy of the weights needs half the largest free block; with less, the run is refused.
TEST_F(Trained, AutoStopRefusedWithoutMemoryForTheCopy)
{
    make_expert(2, 200, 1); // 801 connections: a copy of 6408 bytes
    rows(1, 10, [](int r) {
        double a = 0.1 * r, b = 1.0 - 0.07 * r;
        return std::vector<double>{a, b, (a + b) / 2};
    }, {0, 0, 0}, {1, 1, 1});
    train_on("R1C1:R12C3");
    G_TRAINPARSTRUCT.auto_stop = 1;
    G_TRAINPARSTRUCT.stop_cycles = 3;
    const DWORD whole = 64u << 20;
    struct Case {
        DWORD room;     // bytes the heap may still hand out
        int16_t result;
        const char *box;
    } cases[] = {
        {9000, 0, "[Kestrova Error] The Autostop Feature Requires Extra Memory Which Unfortunately Is Not "
                  "Available. You Must Train Without It\n"},
        {40000, 1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.room);
        KVHEAP_SET_BUDGET(whole - GetFreeSpace(0) + c.room);
        int16_t interrupted = 0;
        EXPECT_EQ(CALL_TRAIN(&interrupted, 0, 2), c.result);
        KVHEAP_SET_BUDGET(0);
        EXPECT_EQ(boxes(), c.box);
        EXPECT_EQ(G_NETSIZES_STRUCT.cycles, c.result ? 3 : 0);
        EXPECT_EQ(CURRENTNET.is_locked, 0);
        FREE_TRAIN_CACHES(G_TRAINPARSTRUCT.cache_columns, &MINMAX_HANDLE, &TRAIN_CACHE_HANDLE,
                          &TRAIN_UNSEEN_CACHE_HANDLE, &HTRAINORDER, &HSTDDEVARRAY);
    }
}

} // namespace
