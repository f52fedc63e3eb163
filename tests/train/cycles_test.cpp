// Cycle limits, continuation, the stop error, ESC and the algorithm switch of the driver.
#include "train/trainfix.h"

namespace {

using traintest::Trained;


class Cycles : public Trained {
protected:
    // The override replaces the base's set-up, so it has to call it itself. The limit of 10 set
    // last is what a test gets unless it sets its own.
    void SetUp() override
    {
        Trained::SetUp();
        mean_of_two_inputs();
        G_TRAINPARSTRUCT.stop_cycles = 10;
    }
};

TEST_F(Cycles, TenCyclesThenContinueTenMore)
{
    G_TRAINPARSTRUCT.train_chart = 1;
    // A start value other than 0 or 1 shows that the run itself writes the 0.
    int16_t interrupted = 7;
    ASSERT_EQ(CALL_TRAIN(&interrupted, 0, 2), 1) << boxes();
    EXPECT_EQ(interrupted, 0);
    EXPECT_EQ(G_NETSIZES_STRUCT.cycles, 10);
    EXPECT_EQ(TRAIN_PENDING.chart_points, 12) << "a window of stop_cycles + 2 points";
    EXPECT_EQ(TRAIN_PENDING.chart_updates, 10);
    EXPECT_NE(TRAIN_CACHE_HANDLE, 0) << "the caches stay for a continuation";
    EXPECT_LT(G_NETSIZES_STRUCT.train_error, 100.0f);
    float after_first = G_NETSIZES_STRUCT.train_error;

    // The second argument, 1, asks for a continuation: stop_cycles counts from where the last run
    // ended, so 10 + 10 gives 20. The chart's window keeps its 12 points while its updates go on
    // adding up.
    ASSERT_EQ(CALL_TRAIN(&interrupted, 1, 2), 1) << boxes();
    EXPECT_EQ(G_NETSIZES_STRUCT.cycles, 20);
    EXPECT_EQ(TRAIN_PENDING.chart_points, 12);
    EXPECT_EQ(TRAIN_PENDING.chart_updates, 20);
    EXPECT_LT(G_NETSIZES_STRUCT.train_error, after_first) << "the continuation goes on learning";
    EXPECT_EQ(boxes(), "");
}

TEST_F(Cycles, ANewTrainingCountsFromOneAgain)
{
    int16_t interrupted = 0;
    G_TRAINPARSTRUCT.stop_cycles = 3;
    ASSERT_EQ(CALL_TRAIN(&interrupted, 0, 2), 1);
    ASSERT_EQ(CALL_TRAIN(&interrupted, 0, 2), 1);
    EXPECT_EQ(G_NETSIZES_STRUCT.cycles, 6) << "the Expert's count goes on; each run does 3";
    // This counter stands one past the last cycle done. Three cycles leave it at 4, and it would
    // be 7 if the second run had gone on from the first.
    EXPECT_EQ(TRAIN_STATE.run_cycles, 4);
}

TEST_F(Cycles, TheStopErrorEndsTheRunAfterAConfirmingPass)
{
    // The limit is set far out of reach so that the stop error is what ends the run.
    G_TRAINPARSTRUCT.stop_cycles = 2000;
    G_TRAINPARSTRUCT.stop_error = 5.0f;
    int16_t interrupted = 0;
    ASSERT_EQ(CALL_TRAIN(&interrupted, 0, 2), 1) << boxes();
    int32_t k = G_NETSIZES_STRUCT.cycles;
    // The replay below runs k - 1 cycles, so k must be at least 2 for it to train at all.
    ASSERT_GT(k, 1);
    EXPECT_LT(k, 2000) << "the stop error fired";
    // The measured error confirms the stop; the last cycle's own error had reached it too.
    EXPECT_LE(G_NETSIZES_STRUCT.train_error, 5.0f);
    // ring_index is the slot to be written next, so the newest error lies one before it. Adding
    // KV_ERROR_RING - 1 instead of subtracting 1 keeps the sum from going negative: index 0 leads
    // to the last slot.
    int last = (TRAIN_STATE.ring_index + KV_ERROR_RING - 1) % KV_ERROR_RING;
    // The ring holds fractions while the stop error and train_error are percentages, so 5.0 there
    // is 0.05 here.
    EXPECT_LE(TRAIN_STATE.train_ring[last], 0.05f);
    EXPECT_EQ(TRAIN_STATE.run_cycles, k + 1) << "no cycle k + 1 was trained";

    // The same start stopped one cycle earlier has not reached the stop error by its own measure.
    make_expert(2, 3, 1);
    // With the stop error at 0 the cycle limit ends this run. The learning rate is set again too,
    // because the replay proves something only if it takes the same steps as the first k - 1
    // cycles.
    G_TRAINPARSTRUCT.stop_error = 0.0f;
    G_TRAINPARSTRUCT.stop_cycles = k - 1;
    G_TRAINPARSTRUCT.learning_rate = 1.0f;
    ASSERT_EQ(CALL_TRAIN(&interrupted, 0, 2), 1);
    int previous = (TRAIN_STATE.ring_index + KV_ERROR_RING - 1) % KV_ERROR_RING;
    EXPECT_GT(TRAIN_STATE.train_ring[previous], 0.05f) << "cycle k - 1 had not reached it";
}

TEST_F(Cycles, BackpropTrainsAsBackpercWithHtanAndKeepsIt)
{
    ASSERT_TRUE(CHANGE_ENTIRE_ALGOSTRUCT(KV_ALGO_BACKPROP, KV_ACT_SIGMOID, &G_ALGOSTRUCT));
    ASSERT_EQ(G_ALGOSTRUCT.algorithm, KV_ALGO_BACKPROP);
    int16_t interrupted = 0;
    ASSERT_EQ(CALL_TRAIN(&interrupted, 0, 2), 1) << boxes();
    // The switch is made in the global structure and outlasts the run. The codes and the names are
    // stored separately, so both have to change together.
    EXPECT_EQ(G_ALGOSTRUCT.algorithm, KV_ALGO_BACKPERC);
    EXPECT_EQ(G_ALGOSTRUCT.activation, KV_ACT_HTAN);
    EXPECT_STREQ(G_ALGOSTRUCT.algorithm_name, "BACKPERC");
    EXPECT_STREQ(G_ALGOSTRUCT.activation_name, "HTAN");
    EXPECT_EQ(G_NETSIZES_STRUCT.cycles, 10);
}

TEST_F(Cycles, AConstantOutputColumnRefusesTraining)
{
    // With two inputs, column 3 is the output. Its ten values become equal, which leaves the
    // network nothing to learn.
    for (int r = 1; r <= 10; r++)
        put(r, 3, 0.5);
    int16_t interrupted = 0;
    EXPECT_EQ(CALL_TRAIN(&interrupted, 0, 2), 0);
    EXPECT_EQ(boxes(), "[Kestrova Error] All Values For Output 1 Are The Same, So Training Would Be Futile\n");
    EXPECT_EQ(G_NETSIZES_STRUCT.cycles, 0);
    EXPECT_EQ(G_NETSIZES_STRUCT.train_error, 100.0f) << "a run failed before its first cycle changes nothing";
    EXPECT_EQ(TRAIN_CACHE_HANDLE, 0) << "a failed run frees the caches";
}

TEST_F(Cycles, RangesMustBeAsWideAsTheExpert)
{
    // The Expert has two inputs and one output, so a range needs three columns.
    train_on("R1C1:R12C2");
    int16_t interrupted = 0;
    EXPECT_EQ(CALL_TRAIN(&interrupted, 0, 2), 0);
    EXPECT_EQ(boxes(), "[Kestrova Error] Current Expert Dimensions Require A Range with 3 Columns - You Specified A "
                       "Range With 2\n");
    // The training range is put right first, or its own check would stop the run before the unseen
    // range is looked at. Reading the boxes has emptied them, so the second message stands alone.
    train_on("R1C1:R12C3");
    unseen_on("R20C1:R24C2");
    EXPECT_EQ(CALL_TRAIN(&interrupted, 0, 2), 0);
    EXPECT_EQ(boxes(), "[Kestrova Error] Unseen Ranges Have Too Few Columns, Expert Requires 3\n");
    EXPECT_EQ(G_NETSIZES_STRUCT.cycles, 0);
}

TEST_F(Cycles, TheTrainingSheetMustBeOpen)
{
    strcpy(G_TRAINPARSTRUCT.train_file, "OTHER.XLS");
    int16_t interrupted = 0;
    EXPECT_EQ(CALL_TRAIN(&interrupted, 0, 2), 0);
    EXPECT_EQ(boxes(), "[Kestrova Error] Worksheet OTHER.XLS Is Not Active\n");
}

TEST_F(Cycles, ContinuingWithUnseenDataNeedsAnUnseenCache)
{
    int16_t interrupted = 0;
    ASSERT_EQ(CALL_TRAIN(&interrupted, 0, 2), 1);
    // Unseen data is switched on after a run that did without it. The continuation works from the
    // caches of that run, which hold no unseen rows, so it is refused and the ten cycles already
    // trained stay.
    G_TRAINPARSTRUCT.use_unseen = 1;
    EXPECT_EQ(CALL_TRAIN(&interrupted, 1, 2), 0);
    EXPECT_EQ(boxes(), "[Kestrova Error] Since You Originally Did Not Train With Unseen Data, You Cannot Use "
                       "'Continue Train' With Unseen Data, Use The Ordinary 'Train' Option\n");
    EXPECT_EQ(G_NETSIZES_STRUCT.cycles, 10);
}

// ESC after three cycles: quick_exit notices it before the next pattern and keeps the errors
// of the last whole cycle; without it the cycle in progress is finished and measured again.
TEST_F(Cycles, EscapeWithAndWithoutQuickExit)
{
    struct Case {
        int quick_exit;
        int16_t caller;     // 1 menu (with the interrupt box), 2 macro (without)
        int32_t cycles;
        int16_t modes_seen; // interrupt box modes: 1 start, 2 "Completing Last Pass"
    } cases[] = {{1, 1, 3, 1}, {0, 1, 4, 3}, {0, 2, 4, 0}};
    // modes_seen adds up the modes as bits: 1 means the box was shown at the start, 3 that it also
    // changed to mode 2 for the last pass. A macro caller gets no box, hence 0. The cycles are 3
    // when the run leaves at once and 4 when the one in progress is finished.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.quick_exit) + " from " + std::to_string(c.caller));
        make_expert(2, 3, 1);
        memset(&TRAIN_PENDING, 0, sizeof TRAIN_PENDING);
        G_MB_STRUCT.quick_exit = (uint16_t)c.quick_exit;
        G_TRAINPARSTRUCT.stop_cycles = 50;
        // Cleared so that the 1 checked after the run can come from this run alone. The new Expert
        // and the zeroed TRAIN_PENDING above likewise keep cycles and modes of the previous case
        // out of the counts.
        BNEEDSAVE = 0;
        KVUI_BATCH().add_script("esc after 3\n");
        TYPE_OF_CALLER = c.caller;
        int16_t interrupted = 0;
        ASSERT_EQ(CALL_TRAIN(&interrupted, 0, c.caller), 1);
        // Put back to the macro caller before the checks, so that the menu's value does not stay
        // behind if one of them ends the test.
        TYPE_OF_CALLER = 2;
        EXPECT_EQ(interrupted, 1);
        EXPECT_EQ(BNEEDSAVE, 1);
        EXPECT_EQ(G_NETSIZES_STRUCT.cycles, c.cycles);
        EXPECT_EQ(TRAIN_PENDING.interrupt_modes_seen, c.modes_seen);
        EXPECT_EQ(TRAIN_PENDING.interrupt_mode, 0) << "the box is down after the run";
        EXPECT_EQ(KVAUX_INTERRUPT_MODE(), 0);
        int last = (TRAIN_STATE.ring_index + KV_ERROR_RING - 1) % KV_ERROR_RING;
        // Left out without quick_exit because the errors are then measured afresh after the last
        // cycle and need not equal the ring's entry. The factor 100 turns the ring's fraction into
        // a percentage.
        if (c.quick_exit) {
            EXPECT_FLOAT_EQ(G_NETSIZES_STRUCT.train_error, TRAIN_STATE.train_ring[last] * 100.0f)
                << "the errors of the last whole cycle";
        }
        std::string shown = boxes();
        // The question appears for the macro caller as well, although that one has no interrupt
        // box.
        EXPECT_NE(shown.find("[Kestrova Message] You Pressed ESC: Do You Wish To Stop?\n"), std::string::npos)
            << shown;
    }
}

} // namespace
