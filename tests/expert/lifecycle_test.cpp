// The Expert's lifecycle: password checks, save and open with the history file, randomizing,
// the end of a training run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "addin/globals.h"
#include "common/heapcheck.h"
#include "expertfix.h"
#include "engine/kvfile.h"
#include "engine/meat.h"
#include "kvaux/kvaux.h"
#include "resources/kvstrings.h"

// Runs an Expert through saving, password checks, randomizing and the end of a training run,
// against a scratch directory mapped as drive C. SetUp creates a fresh IRIS Expert in the
// program's globals, and the tests then set those globals by hand, call one routine and read back
// globals, files on disk or logged message boxes. The globals outlive the fixture, so TearDown has
// to free the net and its history, and a test that sets a training parameter which could mislead
// another one puts it back. The drive must be mapped and ORIGINALPATH set before the Expert is
// created, because its history file goes there.
class Lifecycle : public ::testing::Test {
protected:
    // Named after the process id, so test processes running at the same time don't share files.
    // C:\X.NET in a test is dir/X.NET on disk.
    std::filesystem::path dir;
    void SetUp() override
    {
        setenv("KVFILE_FAST_HASH", "1", 1);
        KVAUX_SET_MESSAGE_SOURCE(KV_LOADSTRING);
        dir = std::filesystem::temp_directory_path() / ("kvexpert_life_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir / "KESTROVA");
        ASSERT_EQ(KVDOS_MAP_DRIVE('C', dir.c_str()), 1);
        strcpy(ORIGINALPATH, "C:\\KESTROVA\\");
        TYPE_OF_CALLER = 2;
        // A fatal assertion inside a helper returns from the helper alone; this wrapper makes
        // SetUp stop as well.
        ASSERT_NO_FATAL_FAILURE(expertfix::create_iris_expert());
        // Boxes shown while creating the Expert must not count as a test's own.
        KVUI_BATCH().log.clear();
    }
    void TearDown() override
    {
        FREE_NET_AND_HIST_IF_EXISTS(&CURRENTNET, &HISTORY_ACTIVE);
        FREEMINMAX(&MINMAX_HANDLE);
        KVDOS_MAP_DRIVE('C', nullptr);
        std::filesystem::remove_all(dir);
    }
    // Texts of the logged message boxes in order, other events left out. The log is not emptied
    // here, so a caller that wants the boxes of one call clears it first.
    std::vector<std::string> boxes()
    {
        std::vector<std::string> out;
        for (const KvUiEvent &e : KVUI_BATCH().log)
            if (e.kind == "box")
                out.push_back(e.text);
        return out;
    }
};

TEST_F(Lifecycle, CreateStartsA180ByteHistory)
{
    // 180 bytes is the size with no lines recorded: the history counts as empty although the file
    // exists.
    EXPECT_EQ(std::filesystem::file_size(dir / "KESTROVA/kvtemp.his"), 180u);
    EXPECT_EQ(ISHISTORYEMPTY(), 1);
    EXPECT_FALSE(NO_NET_EXISTS(&CURRENTNET));
}

TEST_F(Lifecycle, PasswordCheckTellsWrongPasswordAndNonExpertApart)
{
    // The password is stored with the Expert on saving. NONE stands for no password, which is why
    // OPEN.NET accepts both an empty entry and NONE below.
    strcpy(G_NETSIZES_STRUCT.password, "TIGER");
    ASSERT_EQ(SAVE_NET_AND_HISTORY("C:\\LOCKED.NET"), 1);
    strcpy(G_NETSIZES_STRUCT.password, "NONE");
    ASSERT_EQ(SAVE_NET_AND_HISTORY("C:\\OPEN.NET"), 1);
    std::ofstream(dir / "JUNK.NET") << "not an expert at all";
    // A wrong password gives result 0 with not_expert 0, an unreadable file result 0 with
    // not_expert 1. A null message means no box may appear.
    struct Case {
        const char *path, *typed;
        int16_t result, not_expert;
        const char *message;
    } cases[] = {
        {"C:\\LOCKED.NET", "TIGER", 1, 0, nullptr},
        {"C:\\LOCKED.NET", "LION", 0, 0, "Password Entered Does Not Match That Of Existing File"},
        {"C:\\LOCKED.NET", "", 0, 0, "Password Entered Does Not Match That Of Existing File"},
        {"C:\\OPEN.NET", "", 1, 0, nullptr},
        {"C:\\OPEN.NET", "NONE", 1, 0, nullptr},
        {"C:\\JUNK.NET", "", 0, 1,
         "File [C:\\JUNK.NET] Exists: It Cannot Be Read. Either It Does Not Contain A Kestrova Expert Or Its Damaged"},
    };
    for (const Case &c : cases) {
        KVUI_BATCH().log.clear();
        // Starts at a value no case expects, so the check fails if CHECKPASSWORD leaves it
        // unwritten.
        int16_t not_expert = -1;
        EXPECT_EQ(CHECKPASSWORD(c.path, c.typed, &not_expert), c.result) << c.path << " " << c.typed;
        EXPECT_EQ(not_expert, c.not_expert);
        EXPECT_EQ(boxes(), c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
    }
}

TEST_F(Lifecycle, DamagedFileGives114AndTheCurrentExpertStays)
{
    ASSERT_EQ(SAVE_NET_AND_HISTORY("C:\\GOOD.NET"), 1);
    std::string bytes;
    {
        std::ifstream in(dir / "GOOD.NET", std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Flips one bit in the middle and keeps the length, so the damage shows in the content and not
    // in the file size.
    bytes[bytes.size() / 2] ^= 1;
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the file is checked.
    std::ofstream(dir / "BAD.NET", std::ios::binary) << bytes;
    int16_t not_expert = 0;
    EXPECT_EQ(CHECKPASSWORD("C:\\BAD.NET", "", &not_expert), 0);
    EXPECT_EQ(not_expert, 1);
    EXPECT_EQ(IRREVERSIBLE_LOADNET_AND_TELL("BAD.NET", 0), 0);
    // Name and hidden layer size are still those of the IRIS Expert: the failed load replaced
    // neither.
    EXPECT_STREQ(G_NETSIZES_STRUCT.netname, "IRIS.NET");
    EXPECT_EQ(CURRENTNET.layer_size[1], 6);
}

TEST_F(Lifecycle, SaveWithHistoryOffDeletesTheOldXhs)
{
    std::ofstream(dir / "IRIS.XHS") << "old history";
    HISTORY_ACTIVE = 0;
    ASSERT_EQ(SAVE_NET_AND_HISTORY("C:\\IRIS.NET"), 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "IRIS.XHS"));
    // with history on and lines recorded, the history goes beside the Expert
    HISTORY_ACTIVE = 1;
    // Appending keeps the 180 bytes already there. The text is 24 characters plus two CR LF pairs,
    // 28 bytes, hence the 208 expected of the copy.
    std::ofstream(dir / "KESTROVA/kvtemp.his", std::ios::app) << "0.10000,\"N/A\",20,1.00000\r\n\r\n";
    ASSERT_EQ(SAVE_NET_AND_HISTORY("C:\\IRIS.NET"), 1);
    EXPECT_EQ(std::filesystem::file_size(dir / "IRIS.XHS"), 180u + 28u);
}

TEST_F(Lifecycle, RandomizeResetsCyclesTimeErrorsAndRate)
{
    // All start away from their reset values, so a field that RANDWEIGHT skips would show.
    G_NETSIZES_STRUCT.cycles = 500, G_NETSIZES_STRUCT.total_train_time = 77;
    G_NETSIZES_STRUCT.train_error = 3, G_NETSIZES_STRUCT.unseen_error = 4;
    G_TRAINPARSTRUCT.learning_rate = 0.3f;
    BNEEDSAVE = 0;
    RANDWEIGHT(-0.5f, 0.5f);
    EXPECT_EQ(G_NETSIZES_STRUCT.cycles, 0);
    EXPECT_EQ(G_NETSIZES_STRUCT.total_train_time, 0);
    EXPECT_EQ(G_NETSIZES_STRUCT.train_error, 100.0f);
    EXPECT_EQ(G_NETSIZES_STRUCT.unseen_error, 100.0f);
    EXPECT_EQ(G_TRAINPARSTRUCT.learning_rate, 1.0f);
    EXPECT_EQ(BNEEDSAVE, 1);
}

TEST_F(Lifecycle, AutoStopRunEndsWithTheBestMomentsWeightsErrorsAndCycles)
{
    ASSERT_EQ(JUSTLOCKNET(&CURRENTNET), 1);
    int32_t n = CURRENTNET.total_connections;
    // The exit routine takes over this block: the handle in the run state is 0 afterwards, and the
    // test doesn't free it.
    HGLOBAL h = GlobalAlloc(GHND, (DWORD)n * sizeof(CONNECTION_RECORD));
    CONNECTION_RECORD *best = (CONNECTION_RECORD *)GlobalLock(h);
    // Weights grow with the index, so the last connection can be told from the others when it is
    // checked after the run.
    for (int32_t i = 0; i < n; i++)
        best[i].weight = 0.01f * (float)i;
    TRAIN_RUN_STATE run{};
    run.started = 1, run.net_locked = 1;
    run.h_best_copy = h, run.best_copy = best, run.have_best = 1;
    // The run state holds errors as fractions, the Expert as percentages: 0.04 and 0.05 become 4
    // and 5. The latest errors, 0.02 and 0.08, would give 2 and 8 if they were taken by mistake.
    run.best_unseen = 0.05f, run.best_train = 0.04f, run.cycles_since_best = 30;
    run.train_error = 0.02f, run.unseen_error = 0.08f;
    // Total time is the earlier total plus this run: 100 + (1042 - 1000) = 142.
    run.start_total_time = 100, run.run_start_time = 1000, run.last_cycle_time = 1042;
    G_TRAINPARSTRUCT.auto_stop = 1;
    // The best moment lies 30 cycles back, so 200 becomes 170.
    G_NETSIZES_STRUCT.cycles = 200;
    TRAIN_EXIT_ROUTINE(&run, 1);
    EXPECT_EQ(G_NETSIZES_STRUCT.cycles, 170);
    EXPECT_FLOAT_EQ(G_NETSIZES_STRUCT.train_error, 4.0f);
    EXPECT_FLOAT_EQ(G_NETSIZES_STRUCT.unseen_error, 5.0f);
    EXPECT_EQ(G_NETSIZES_STRUCT.total_train_time, 142);
    EXPECT_EQ(run.h_best_copy, 0);
    EXPECT_EQ(CURRENTNET.is_locked, 0);
    // The exit routine has unlocked the net, so it is locked again before its connections are read
    // through the pointer.
    ASSERT_EQ(JUSTLOCKNET(&CURRENTNET), 1);
    EXPECT_FLOAT_EQ(CURRENTNET.ptr_connections[n - 1].weight, 0.01f * (float)(n - 1));
    UNLOCKNET(&CURRENTNET);
    G_TRAINPARSTRUCT.auto_stop = 0;

    // a run that never started changes nothing
    TRAIN_RUN_STATE early{};
    G_NETSIZES_STRUCT.cycles = 9;
    // With started at 0 the cycles stay 9 and the error stays the 4 left by the run above.
    TRAIN_EXIT_ROUTINE(&early, 0);
    EXPECT_EQ(G_NETSIZES_STRUCT.cycles, 9);
    EXPECT_FLOAT_EQ(G_NETSIZES_STRUCT.train_error, 4.0f);
}

TEST_F(Lifecycle, TrainedMeansATrainingFileIsOnRecord)
{
    struct Case {
        const char *file;
        int16_t trained;
    } cases[] = {{"", 0}, {"DATA.XLS", 1}, {"[IRIS.XLS]TRAIN", 1}};
    // Any text in train_file counts, whether a plain workbook name or a sheet in brackets form;
    // the empty string means untrained.
    for (const Case &c : cases) {
        strcpy(G_TRAINPARSTRUCT.train_file, c.file);
        EXPECT_EQ(DIDTRAINONTHISNET(), c.trained) << c.file;
    }
    G_TRAINPARSTRUCT.train_file[0] = 0;
}
