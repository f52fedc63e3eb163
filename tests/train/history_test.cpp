// History records of a run, the question before a new training's history, auto-save's half
// hour, the time limit of the automatic user mode and a menu run without a cycle limit.
#include <fstream>
#include <sstream>

#include "train/trainfix.h"

namespace {

using traintest::Trained;

// Runs short trainings of a small Expert and checks what they leave behind: history lines, saved
// nets, message boxes and cycle counts. The fixture builds the Expert and its rows on the sheet, a
// test sets the global training fields, CALL_TRAIN does the work, and the helpers read the files
// back. The clock is frozen, so time passes only as the cycle hook moves it; tests of time limits
// and auto-save set the hook before they train. Training settings stay in global records and hold
// from one case of a loop to the next.
int32_t g_seconds_per_cycle = 0;
void advance_clock(int32_t)
{
    // The clock counts in milliseconds: 600 seconds a cycle move it by 600000. The rate is read at
    // each call, so a test can change it between runs without setting the hook again.
    KVCLOCK_ADVANCE((DWORD)g_seconds_per_cycle * 1000);
}

class Runs : public Trained {
protected:
    void SetUp() override
    {
        Trained::SetUp();
        mean_of_two_inputs();
        G_TRAINPARSTRUCT.stop_cycles = 10;
        // The hook is a global that outlives the fixture. It is cleared before and after each
        // test, so a clock mover or save counter of one test cannot run in the next.
        KVTRAIN_CYCLE_HOOK = nullptr;
    }
    void TearDown() override
    {
        KVTRAIN_CYCLE_HOOK = nullptr;
        Trained::TearDown();
    }
    // A file of the add-in's directory, found without regard to case as DOS finds it.
    std::filesystem::path addin_file(const std::string &name)
    {
        for (auto &e : std::filesystem::directory_iterator(root / "KESTROVA")) {
            std::string n = e.path().filename().string();
            if (n.size() == name.size() && strcasecmp(n.c_str(), name.c_str()) == 0)
                return e.path();
        }
        // An empty path means no such file. Callers test for it with empty() before they open or
        // remove the file.
        return {};
    }
    std::string history()
    {
        std::filesystem::path p = addin_file("kvtemp.his");
        // A missing history and an empty one both give "", so recorded_cycles() answers with an
        // empty list for either.
        if (p.empty())
            return "";
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The cycle numbers of the history's data lines.
    std::vector<long> recorded_cycles()
    {
        std::vector<long> cycles;
        std::string text = history();
        // The data lines start at byte 180, behind the header. A shorter text holds no data line,
        // and substr would throw if the offset lay beyond the end.
        if (text.size() < 180)
            return cycles;
        std::istringstream lines(text.substr(180));
        std::string line;
        while (std::getline(lines, line)) {
            // getline splits at the line feed and leaves the carriage return, so an empty line of
            // a DOS text arrives as "\r".
            if (line == "\r" || line.empty())
                continue;
            // error,"N/A",cycle,rate
            size_t a = line.find(",\"N/A\",");
            // A line of another form gives the list {-1}, which matches no expected list, so a
            // damaged history fails the test instead of being passed over.
            if (a == std::string::npos)
                return {-1};
            // The separator with its two commas and quotes is 7 characters long, so a + 7 is the
            // first digit of the cycle; atol stops at the comma before the rate.
            cycles.push_back(std::atol(line.c_str() + a + 7));
        }
        return cycles;
    }
};

TEST_F(Runs, HistoryRecordsEverySoManyCycles)
{
    struct Case {
        int32_t every;
        // With a record every 2 cycles the first line is cycle 2, but with one every cycle the
        // start, cycle 0, is recorded too: 11 lines for 10 cycles.
        std::vector<long> cycles;
    } cases[] = {{2, {2, 4, 6, 8, 10}}, {1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.every);
        make_expert(2, 3, 1);
        // A macro caller's run appends, so the lines of the case before must go first. When there
        // is no history yet, the path "none" is given, and remove() does nothing for a file that
        // does not exist.
        std::filesystem::remove(addin_file("kvtemp.his").empty() ? root / "none" : addin_file("kvtemp.his"));
        G_HISTSTRUCT.record_on = 1;
        G_HISTSTRUCT.record_every = c.every;
        G_HISTSTRUCT.cycles_since_record = 0;
        int16_t interrupted = 0;
        ASSERT_EQ(CALL_TRAIN(&interrupted, 0, 2), 1) << boxes();
        EXPECT_EQ(recorded_cycles(), c.cycles) << history();
        const std::string head = "\"Method: BACKPERC. Dimensions: \"2,3,1    ";
        EXPECT_EQ(history().compare(0, head.size(), head), 0) << history();
        EXPECT_EQ(boxes(), "") << "a macro caller appends without asking";
    }
}

TEST_F(Runs, ANewTrainingFromTheMenuAsksAboutTheHistory)
{
    G_HISTSTRUCT.record_on = 1;
    G_HISTSTRUCT.record_every = 5;
    int16_t interrupted = 0;
    ASSERT_EQ(CALL_TRAIN(&interrupted, 0, 2), 1) << boxes();
    ASSERT_EQ(recorded_cycles(), (std::vector<long>{5, 10}));
    // A saved history of the Expert beside it, which "Yes" deletes.
    std::filesystem::path saved = root / "TRIAL.XHS";
    std::ofstream(saved) << "old";
    strcpy(NETFILEPATH, "C:\\");
    const char *question = "[Kestrova Message] You May Append To The Existing History File Or You Can Start A New "
                           "One. Do You Wish To Create A New One?\n";
    struct Case {
        const char *answer;
        int16_t result;
        std::vector<long> cycles;
        int32_t expert_cycles;
        bool saved_kept;
    } cases[] = {
        {"box Cancel", 0, {5, 10}, 10, true},
        {"box No", 1, {5, 10, 15, 20}, 20, true},
        {"box Yes", 1, {25, 30}, 30, false},
    };
    TYPE_OF_CALLER = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        KVUI_BATCH().add_script(std::string(c.answer) + "\n");
        EXPECT_EQ(CALL_TRAIN(&interrupted, 0, 1), c.result);
        EXPECT_EQ(boxes(), question);
        EXPECT_EQ(recorded_cycles(), c.cycles);
        EXPECT_EQ(G_NETSIZES_STRUCT.cycles, c.expert_cycles);
        EXPECT_EQ(std::filesystem::exists(saved), c.saved_kept);
    }
    TYPE_OF_CALLER = 2;
}

TEST_F(Runs, ALargeHistoryIsReported)
{
    G_HISTSTRUCT.record_on = 1;
    G_HISTSTRUCT.record_every = 5;
    int16_t interrupted = 0;
    ASSERT_EQ(CALL_TRAIN(&interrupted, 0, 2), 1) << boxes();
    EXPECT_EQ(boxes(), "");
    {
        // The inner block closes the stream, so the added bytes are on disk before the next run
        // looks at the file.
        std::ofstream grow(addin_file("kvtemp.his"), std::ios::binary | std::ios::app);
        grow << std::string(250000, ' ') << "\r\n";
    }
    ASSERT_EQ(CALL_TRAIN(&interrupted, 1, 2), 1) << boxes();
    EXPECT_EQ(boxes(), "[Kestrova Message] Warning: History File Is Getting Large\n");
}

TEST_F(Runs, AutoSaveWaitsHalfAnHour)
{
    struct Case {
        int32_t seconds_per_cycle;
        bool saved;
    } cases[] = {{600, false}, {1000, true}};
    G_TRAINPARSTRUCT.auto_save = 1;
    G_TRAINPARSTRUCT.stop_cycles = 3;
    KVTRAIN_CYCLE_HOOK = advance_clock;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.seconds_per_cycle);
        make_expert(2, 3, 1);
        if (!addin_file("bestsave.net").empty())
            std::filesystem::remove(addin_file("bestsave.net"));
        g_seconds_per_cycle = c.seconds_per_cycle;
        int16_t interrupted = 0;
        ASSERT_EQ(CALL_TRAIN(&interrupted, 0, 2), 1) << boxes();
        EXPECT_EQ(!addin_file("bestsave.net").empty(), c.saved);
        EXPECT_EQ(G_NETSIZES_STRUCT.total_train_time, 3 * c.seconds_per_cycle);
        boxes(); // the save's date and time texts come from the host's clock functions
    }
}

// Counts the auto-saves of a run: the hook takes each saved file away before the next cycle.
int g_saves = 0;
std::filesystem::path g_saved;
// Taking the file away makes the next save visible as a new file. Each call moves the clock 1000
// seconds, so two calls pass the half hour and one does not.
void count_saves(int32_t)
{
    KVCLOCK_ADVANCE(1000 * 1000);
    if (!g_saved.empty() && std::filesystem::exists(g_saved)) {
        g_saves++;
        std::filesystem::remove(g_saved);
    }
}

TEST_F(Runs, AutoSaveNeverSavesTwiceForTheSameError)
{
    // Two patterns: their error sum does not depend on the order they come in.
    for (int r = 1; r <= 12; r++)
        for (int c = 1; c <= 3; c++)
            KVCELL_CLEAR(*sheet, r - 1, c - 1);
    rows(1, 2, [](int r) { return std::vector<double>{0.2 + 0.5 * r, 0.7 - 0.4 * r, 0.3 + 0.4 * r}; }, {0, 0, 0},
         {1, 1, 1});
    train_on("R1C1:R4C3");
    G_TRAINPARSTRUCT.stop_cycles = 5;
    int16_t interrupted = 0;
    ASSERT_EQ(CALL_TRAIN(&interrupted, 0, 2), 1) << boxes();
    ASSERT_LT(G_NETSIZES_STRUCT.train_error, 100.0f);
    g_saved = root / "KESTROVA" / "bestsave.net";
    struct Case {
        float rate;
        int most, least; // half an hour has passed at cycles 3 and 5 only
    } cases[] = {{0.0f, 1, 0}, {0.5f, 2, 2}};
    G_TRAINPARSTRUCT.auto_save = 1;
    G_TRAINPARSTRUCT.stop_cycles = 6;
    KVTRAIN_CYCLE_HOOK = count_saves;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rate);
        G_TRAINPARSTRUCT.learning_rate = c.rate;
        g_saves = 0;
        ASSERT_EQ(CALL_TRAIN(&interrupted, 1, 2), 1);
        // One more call after the run counts a file saved after the hook's last call.
        count_saves(0);
        EXPECT_LE(g_saves, c.most) << "an unchanged error is never saved again";
        EXPECT_GE(g_saves, c.least);
        boxes();
    }
}

TEST_F(Runs, TheAutomaticModeFromTheMenuStopsByTime)
{
    struct Case {
        int16_t caller;
        int32_t cycles;
    } cases[] = {{1, 6}, {2, 2}};
    G_MB_STRUCT.auto_expert = 1;
    G_TRAINPARSTRUCT.stop_cycles = 2;
    G_TRAINPARSTRUCT.time_hours = 0;
    G_TRAINPARSTRUCT.time_minutes = 10;
    G_TRAINPARSTRUCT.time_seconds = 0;
    KVTRAIN_CYCLE_HOOK = advance_clock;
    g_seconds_per_cycle = 120;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.caller);
        make_expert(2, 3, 1);
        TYPE_OF_CALLER = c.caller;
        int16_t interrupted = 0;
        ASSERT_EQ(CALL_TRAIN(&interrupted, 0, c.caller), 1) << boxes();
        TYPE_OF_CALLER = 2;
        EXPECT_EQ(G_NETSIZES_STRUCT.cycles, c.cycles) << "ten minutes at two a cycle from the menu, else the cycle limit";
    }
}

// From the menu in the professional mode auto-stop runs without a cycle limit.
TEST_F(Runs, AutoStopFromTheMenuHasNoCycleLimit)
{
    // These rows answer one minus the mean, where the training rows teach the mean itself. For r =
    // 2 the inputs 0.3 and 0.7 give 0.5. No min and max rows are written, so the range ends at row
    // 20.
    rows(15, 6, [](int r) {
        double a = 0.15 * r, b = 0.9 - 0.1 * r;
        return std::vector<double>{a, b, 1.0 - (a + b) / 2};
    });
    unseen_on("R15C1:R20C3");
    G_TRAINPARSTRUCT.auto_stop = 1;
    G_TRAINPARSTRUCT.stop_cycles = 5;
    struct Case {
        int16_t caller;
        int32_t run_cycles;
    } cases[] = {{1, 40}, {2, 6}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.caller);
        make_expert(2, 3, 1);
        TYPE_OF_CALLER = c.caller;
        int16_t interrupted = 0;
        ASSERT_EQ(CALL_TRAIN(&interrupted, 0, c.caller), 1) << boxes();
        TYPE_OF_CALLER = 2;
        EXPECT_EQ(TRAIN_STATE.run_cycles, c.run_cycles);
    }
}

} // namespace
