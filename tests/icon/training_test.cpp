// The icon and the interrupt box as a training run shows them: the add-in loaded in kvhost, a
// small Expert trained on a sheet, the windows looked at between cycles.
#include "train/trainfix.h"

#include <cstdlib>

#include "icon_fixture.h"

namespace {

using traintest::Trained;

// What the windows showed at each cycle.
struct Seen {
    bool icon_visible;
    // "?" stands for an icon whose record does not hold exactly two text runs, so a painting gone
    // wrong fails the comparison instead of crashing it.
    std::string line2;
    // 0xFFFFFFFF when nothing was painted; RGB() leaves the top byte zero, so no real colour
    // equals it.
    COLORREF colour;
    std::string interrupt_line; // control 101 of the interrupt box, "-" when no box is up
};
std::vector<Seen> g_seen; // one a cycle, looked at before the cycle: [k] after k cycles
int g_esc_at = -1;        // ESC is pressed after so many cycles, never when negative

// Runs as KVTRAIN_CYCLE_HOOK. The sample is stored before ESC is pressed, so the look that presses
// the key is recorded too: with g_esc_at = 3 that is g_seen[3], the fourth.
void look(int32_t cycles_done)
{
    HWND icon = KVAUX_ICON_WINDOW();
    const KvPaintRecord *r = KVPAINT_RECORD(icon);
    Seen s{IsWindowVisible(icon) != 0, r && r->runs.size() == 2 ? r->runs[1].text : "?",
           r && !r->runs.empty() ? r->runs[0].text_color : 0xFFFFFFFF, "-"};
    if (HWND box = KVAUX_INTERRUPTBOX_WINDOW())
        s.interrupt_line = icontest::item_text(box, 101);
    g_seen.push_back(s);
    if (cycles_done == g_esc_at) {
        KVKEY_PRESS(VK_ESCAPE);
        KVKEY_RELEASE(VK_ESCAPE);
    }
}

class Training : public Trained {
protected:
    void SetUp() override
    {
        Trained::SetUp();
        make_expert(2, 3, 1);
        // The third column is the mean of the first two: for r = 1 the row is 0.1, 0.93, 0.515.
        rows(1, 10, [](int r) {
            double a = 0.1 * r, b = 1.0 - 0.07 * r;
            return std::vector<double>{a, b, (a + b) / 2};
        }, {0, 0, 0}, {1, 1, 1});
        train_on("R1C1:R12C3");
        G_TRAINPARSTRUCT.stop_cycles = 6;
        g_seen.clear();
        g_esc_at = -1;
        KVTRAIN_CYCLE_HOOK = look;
    }
    void TearDown() override
    {
        // Unhooked before the base class takes its state down, so that no later run calls look().
        KVTRAIN_CYCLE_HOOK = nullptr;
        Trained::TearDown();
    }
    COLORREF training_colour() const
    {
        return G_ALGOSTRUCT.algorithm == KV_ALGO_BACKPERC ? RGB(255, 0, 0) : RGB(0, 255, 0);
    }
};

} // namespace

TEST_F(Training, TheIconCountsTheCyclesInColourAndEndsInBlack)
{
    ASSERT_NE(HWNDICON, 0) << "start-up made the icon";
    EXPECT_EQ(HWNDICON, KVAUX_ICON_WINDOW());
    EXPECT_FALSE(IsWindowVisible(HWNDICON)) << "hidden while idle";
    int16_t interrupted = 0;
    ASSERT_EQ(CALL_TRAIN(&interrupted, 0, 2), 1) << boxes();
    ASSERT_EQ(g_seen.size(), 7u) << "a look before each of the 6 cycles and one before the limit ends it";
    for (size_t i = 0; i < g_seen.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(g_seen[i].icon_visible);
        EXPECT_EQ(g_seen[i].line2, std::to_string(i)) << "the cycles so far";
        EXPECT_EQ(g_seen[i].colour, training_colour());
        EXPECT_EQ(g_seen[i].interrupt_line, "-") << "a macro's run has no interrupt box";
    }
    const KvPaintRecord *r = KVPAINT_RECORD(HWNDICON);
    ASSERT_EQ(r->runs.size(), 2u);
    char error[64];
    // The expected text is made from the trained error itself, as its value is not known
    // beforehand.
    DTOA(G_NETSIZES_STRUCT.train_error, error, 5);
    EXPECT_EQ(r->runs[0].text, error) << "the run's final error";
    EXPECT_EQ(r->runs[1].text, "6");
    EXPECT_EQ(r->runs[0].text_color, RGB(0, 0, 0)) << "no training runs any more";
    EXPECT_FALSE(IsWindowVisible(HWNDICON));
}

TEST_F(Training, AutoExpertModeShowsTheElapsedTime)
{
    G_MB_STRUCT.auto_expert = 1;
    G_TRAINPARSTRUCT.stop_cycles = 3;
    // look() comes before the clock moves, so sample k sees k times 1250 s. 2500 s is 41 min 40 s
    // and shows as 00:41: the seconds are cut, not rounded.
    KVTRAIN_CYCLE_HOOK = [](int32_t cycles_done) {
        look(cycles_done);
        KVCLOCK_ADVANCE(1250 * 1000); // each cycle takes 20 minutes 50 seconds
    };
    int16_t interrupted = 0;
    ASSERT_EQ(CALL_TRAIN(&interrupted, 0, 2), 1) << boxes();
    ASSERT_EQ(g_seen.size(), 4u);
    const char *shown[] = {"00:00", "00:20", "00:41", "01:02"}; // hh:mm of 0, 1250, 2500, 3750 s
    for (size_t i = 0; i < 4; i++)
        EXPECT_EQ(g_seen[i].line2, shown[i]) << i;
    // The hook also moves the clock at the fourth look, to 5000 s, yet the icon stays at 3750 s,
    // the time of the three cycles.
    EXPECT_STREQ(KVAUX_ICON_LINE(2), "01:02:30") << "the end of the run keeps the time of its cycles";
}

TEST_F(Training, FromAMenuTheInterruptBoxSaysHowToStopUntilTheRunIsOver)
{
    TYPE_OF_CALLER = 1;
    // Well above the ESC at 3, so the key ends the run and not the limit, which would give nine
    // looks.
    G_TRAINPARSTRUCT.stop_cycles = 8;
    g_esc_at = 3;
    int16_t interrupted = 0;
    CALL_TRAIN(&interrupted, 0, 1);
    // The run ends after this question, so the batch answer to it counts as a yes.
    EXPECT_EQ(boxes(), "[Kestrova Message] You Pressed ESC: Do You Wish To Stop?\n");
    ASSERT_EQ(g_seen.size(), 4u) << "the run stops after the ESC of the fourth look";
    for (size_t i = 0; i < g_seen.size(); i++)
        EXPECT_EQ(g_seen[i].interrupt_line, "To Stop, Press ESC") << i;
    EXPECT_EQ(interrupted, 1);
    EXPECT_EQ(KVAUX_INTERRUPTBOX_WINDOW(), 0) << "the box is down after the run";
    EXPECT_EQ(KVAUX_INTERRUPT_MODE(), 0);
    EXPECT_EQ(GetActiveWindow(), KVAUX_EXCEL_WINDOW()) << "Excel has the activation back";
    TYPE_OF_CALLER = 2;
}
