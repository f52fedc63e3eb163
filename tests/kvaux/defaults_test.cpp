// Settings defaults and the workspace file.
#include <gtest/gtest.h>

#include <cstring>

#include "common/heapcheck.h"
#include "kvaux/kvaux.h"
#include "kvaux_fixture.h"

// Runs kvaux's default setters on records filled with a known byte pattern, then compares the
// fields. A field that got its default shows the new value, and one that must be left alone still
// shows the pattern or the value planted before the call. The workspace tests use the same trick
// on the four-word mode record, which is read from and written to Kestrova.set on the scratch
// drive. The heap check is installed while statics are initialised, so it is in place before the
// first test runs.
static const bool heap_checked = kvtest::install_heap_check();

namespace {

// Every record filled with rubbish, so a default that is not set shows.
struct Records {
    NETSIZES_STRUCT net;
    ALGOSTRUCT algo;
    TRAINPARSTRUCT train;
    RECALLSTRUCT unseen, ask;
    HISTSTRUCT hist;
    MB_STRUCT mb;
    TRANSFER_WGTS wgts;
    CHARTSTRUCT chart;
    SENSESTRUCT sense;
    ACCUSTRUCT accu;
    ISOSTRUCT iso;
    TNTSTRUCT tnt;
    Records()
    {
        // An untouched 16-bit field now reads 0x5A5A and a 32-bit one 0x5A5A5A5A, which the tests
        // look for. This overwrites the whole object, so its members must stay plain data: a
        // std::string added here would be destroyed by it.
        memset(this, 0x5A, sizeof *this);
        // The pattern holds no zero byte, so these texts need a real, terminated value before a
        // test can compare them as kept.
        for (char *text : {train.train_file, train.train_ranges, unseen.data_file, unseen.data_path,
                           unseen.data_ranges, ask.data_file, ask.data_path, ask.data_ranges})
            strcpy(text, "[BOOK1]DATA");
        strcpy(accu.actual_range, "R1C1:R9C1");
        strcpy(accu.predicted_range, "R1C2:R9C2");
    }
    // Hands over the records of this struct except algo and mb, which have setters of their own.
    void all_screens()
    {
        SET_DEFAULTS_ALL_SCREENS(&sense, &accu, &iso, &train, &unseen, &chart, &hist, &wgts, &net, &ask, &tnt);
    }
};

} // namespace

TEST(Defaults, NetSizesKeepTheTotalTrainingTime)
{
    Records r;
    // Planted so that the setter can be seen to leave it alone; the randomize call at the end is
    // what clears it.
    r.net.total_train_time = 4321;
    SET_NETSIZE_DEFAULTS(&r.net);
    EXPECT_EQ(r.net.hidden_layers, 1);
    for (uint16_t n : r.net.layer_nodes)
        EXPECT_EQ(n, 0);
    EXPECT_EQ(r.net.connect_in_out, 1);
    EXPECT_EQ(r.net.custom_hidden, 0);
    EXPECT_EQ(r.net.train_error, 100.0f);
    EXPECT_EQ(r.net.unseen_error, 100.0f);
    EXPECT_EQ(r.net.cycles, 0);
    EXPECT_STREQ(r.net.netname, "");
    EXPECT_STREQ(r.net.password, "");
    EXPECT_STREQ(r.net.notes, "");
    EXPECT_STREQ(r.net.saved_date, "");
    EXPECT_STREQ(r.net.saved_time, "");
    EXPECT_EQ(r.net.store_tag, 15);
    EXPECT_EQ(r.net.total_train_time, 4321);

    KVAUX_AFTER_SUCCESSFUL_RANDOMIZE(&r.net);
    EXPECT_EQ(r.net.total_train_time, 0);
}

TEST(Defaults, AllScreensEmptiesTheDataOutsideASearch)
{
    // Only a search that is on and not fresh, {1, 0}, keeps the data texts; the other three
    // combinations empty them.
    struct { uint16_t on, fresh; bool keeps; } cases[] = {{0, 1, false}, {0, 0, false}, {1, 1, false}, {1, 0, true}};
    for (const auto &c : cases) {
        Records r;
        r.tnt.tnt_on = c.on;
        r.tnt.tnt_fresh = c.fresh;
        // Differs from the default of 1.0, so the reset shows in the case that keeps the texts as
        // well.
        r.train.learning_rate = 0.3f;
        r.all_screens();
        const char *expect = c.keeps ? "[BOOK1]DATA" : "";
        for (const char *text : {r.train.train_file, r.train.train_ranges, r.unseen.data_file, r.unseen.data_path,
                                 r.unseen.data_ranges, r.ask.data_file, r.ask.data_path, r.ask.data_ranges})
            EXPECT_STREQ(text, expect) << c.on << c.fresh;
        // The flag goes with the texts: still the 0x5A5A pattern when they are kept, cleared to 0
        // when they are emptied.
        uint16_t set_flag = c.keeps ? 0x5A5A : 0;
        EXPECT_EQ(r.unseen.ranges_set, set_flag);
        EXPECT_EQ(r.ask.ranges_set, set_flag);
        // Always reset, search or not.
        EXPECT_EQ(r.train.learning_rate, 1.0f);
        EXPECT_EQ(r.train.stop_cycles, 1000);
        EXPECT_EQ(r.unseen.data_rows, 0);
        EXPECT_EQ(r.ask.data_rows, 0);
    }
}

TEST(Defaults, AllScreensSetsEveryRecordItTouches)
{
    Records r;
    // Must be set by hand, as the pattern would read as a search that is on. tnt_fresh can stay
    // rubbish: with tnt_on zero the data is emptied either way.
    r.tnt.tnt_on = 0;
    r.all_screens();
    const TRAINPARSTRUCT &t = r.train;
    // The f suffix matters in these comparisons: 0.3 as a double is not equal to 0.3 held in a
    // float.
    EXPECT_EQ(t.direct_emphasis, 0.3f);
    EXPECT_EQ(t.train_chart, 0);
    EXPECT_EQ(t.time_hours, 0);
    EXPECT_EQ(t.time_minutes, 10);
    EXPECT_EQ(t.time_seconds, 0);
    EXPECT_EQ(t.stop_error, 5.0f);
    EXPECT_EQ(t.learning_rate_fixed, 0);
    EXPECT_EQ(t.user_learning_rate, 1.0f);
    EXPECT_EQ(t.use_unseen, 0);
    EXPECT_EQ(t.auto_stop, 0);
    EXPECT_EQ(t.train_rows, 0);
    EXPECT_EQ(t.cache_columns, 0);
    EXPECT_EQ(t.auto_learn, 1);
    EXPECT_EQ(t.auto_save, 0);
    EXPECT_EQ(t.outlier_weighting, 0.2f);
    EXPECT_EQ(t.time_limit, 0x5A5A5A5A); // the time dialog's alone

    EXPECT_EQ(r.ask.ask_format, 0);
    EXPECT_EQ(r.unseen.ask_format, 0x5A); // run defaults are for the ask record only
    EXPECT_EQ(r.chart.chart_kind, 104);
    EXPECT_STREQ(r.chart.chart_columns, "");
    EXPECT_STREQ(r.chart.chart_file, "");
    EXPECT_STREQ(r.chart.chart_netname, "");
    EXPECT_EQ(r.hist.record_every, 20);
    EXPECT_EQ(r.hist.record_on, 0);
    EXPECT_EQ(r.hist.record_weights, 0);
    // Still the pattern: the defaults set how often to record but leave the running count alone.
    EXPECT_EQ(r.hist.cycles_since_record, 0x5A5A5A5A);
    EXPECT_EQ(r.wgts.all_weights, 1);
    EXPECT_EQ(r.wgts.one_node, 0);
    EXPECT_EQ(r.wgts.node, 0);
    EXPECT_EQ(r.sense.num_inputs, 1);
    EXPECT_EQ(r.sense.num_points, 11);
    EXPECT_EQ(r.sense.interval[3], 0.0f);
    EXPECT_EQ(r.sense.input_number[2], 0);
    EXPECT_STREQ(r.sense.input_name[3], "");
    EXPECT_EQ(r.sense.output_number, 0);
    EXPECT_STREQ(r.sense.output_name, "");
    EXPECT_EQ(r.iso.tolerance, 0.0f);
    for (const char *text : {r.iso.actual_file, r.iso.predicted_file, r.iso.input_file, r.iso.actual_range,
                             r.iso.predicted_range, r.iso.input_range})
        EXPECT_STREQ(text, "");
}

TEST(Defaults, AccuracyKeepsItsRanges)
{
    Records r;
    // Clears the numbers and the used flag; the two ranges are those the Records constructor put
    // in.
    SET_MEASURE_ACCU_DEFAULTS(&r.accu);
    EXPECT_EQ(r.accu.low_actual, 0.0f);
    EXPECT_EQ(r.accu.high_actual, 0.0f);
    EXPECT_EQ(r.accu.tolerance, 0.0f);
    EXPECT_EQ(r.accu.accu_used, 0);
    EXPECT_STREQ(r.accu.actual_range, "R1C1:R9C1");
    EXPECT_STREQ(r.accu.predicted_range, "R1C2:R9C2");
}

TEST(Defaults, RandomRangeAndAlgorithm)
{
    // Starting values that differ from the defaults, so a setter that wrote nothing would fail.
    float low = 0, high = 0;
    uint16_t rb = 0;
    SET_RAND_DEFAULTS(&low, &high, &rb);
    EXPECT_EQ(low, -1.5f);
    EXPECT_EQ(high, 1.5f);
    EXPECT_EQ(rb, 105);

    Records r;
    // The record starts from values other than the defaults: the library name must be emptied,
    // algorithm go from 102 to 101 and activation from 104 to 105.
    memset(&r.algo, 0, sizeof r.algo);
    strcpy(r.algo.library_file, "MYACT.DLL");
    r.algo.algorithm = 102;
    r.algo.activation = 104;
    EXPECT_EQ(SET_ALGOPROC_DEFAULTS(&r.algo), 1);
    EXPECT_STREQ(r.algo.library_file, "");
    EXPECT_STREQ(r.algo.algorithm_name, "BACKPERC");
    EXPECT_STREQ(r.algo.activation_name, "HTAN");
    EXPECT_EQ(r.algo.algorithm, 101);
    EXPECT_EQ(r.algo.activation, 105);
    EXPECT_EQ(r.algo.low_scale, -1.0f);
    EXPECT_EQ(r.algo.high_scale, 1.0f);
    EXPECT_EQ(r.algo.user_library, 0);
}

TEST(Defaults, SpecificsAreKept)
{
    // Two different values in turn, so an answer that never changes cannot pass.
    INFORMKVAUXOFSPECIFICS(5);
    EXPECT_EQ(KVAUX_SPECIFICS(), 5);
    INFORMKVAUXOFSPECIFICS(4);
    EXPECT_EQ(KVAUX_SPECIFICS(), 4);
}

using Workspace = ScratchDrive;

TEST_F(Workspace, FileDecidesTheStartingMode)
{
    // Words are stored low byte first, so the bytes 0 0 1 0 1 0 0 0 give 0, 1, 1, 0. Three bytes 0
    // 0 1 fill the first word and the low half of the second, which becomes 0x5A01; the rest keeps
    // the pattern. Without a file the result is 0 and the first three words become 1, 0, 0, while
    // spare is not touched. The explicit lengths are needed because a std::string made from a bare
    // literal would end at its first zero byte.
    struct {
        const char *what;
        bool present;
        std::string bytes;
        int result;
        MB_STRUCT expect;
    } cases[] = {
        {"no file", false, "", 0, {1, 0, 0, 0x5A5A}},
        {"0,1,1,0", true, std::string("\0\0\1\0\1\0\0\0", 8), 1, {0, 1, 1, 0}},
        {"longer file: 8 bytes only", true, std::string("\0\0\1\0\0\0\0\0\7\7", 10), 1, {0, 1, 0, 0}},
        {"short file keeps the unread words", true, std::string("\0\0\1", 3), 1, {0, 0x5A01, 0x5A5A, 0x5A5A}},
        {"empty file", true, "", 1, {0x5A5A, 0x5A5A, 0x5A5A, 0x5A5A}},
    };
    for (const auto &c : cases) {
        // Clears away the file of the case before, so the order of the cases does not matter.
        std::filesystem::remove(root / "KESTROVA" / "Kestrova.set");
        if (c.present)
            write_bytes("KESTROVA/Kestrova.set", c.bytes);
        MB_STRUCT mb;
        memset(&mb, 0x5A, sizeof mb);
        EXPECT_EQ(SET_METHODPROC_DEFAULTS(&mb, "C:\\KESTROVA"), c.result) << c.what;
        EXPECT_EQ(mb.auto_expert, c.expect.auto_expert) << c.what;
        EXPECT_EQ(mb.switch_tasks, c.expect.switch_tasks) << c.what;
        EXPECT_EQ(mb.quick_exit, c.expect.quick_exit) << c.what;
        EXPECT_EQ(mb.spare, c.expect.spare) << c.what;
    }
    EXPECT_TRUE(KVUI_BATCH().log.empty()); // a missing or short file is not an error
}

TEST_F(Workspace, SavedAsEightLittleEndianBytesAndReadBack)
{
    // 0x0203 has two different bytes, so the file's ending of 3, 2 proves the byte order.
    MB_STRUCT mb = {0, 1, 1, 0x0203};
    // The directory ends in a backslash here and has none in the other tests; both forms are
    // taken.
    ASSERT_EQ(KVAUX_SAVEWORKSPACE(&mb, "C:\\KESTROVA\\"), 1);
    EXPECT_EQ(read_bytes("KESTROVA/Kestrova.set"), std::string("\0\0\1\0\1\0\3\2", 8));
    // None of the saved words is 9, so a word that was not read back would show.
    MB_STRUCT back = {9, 9, 9, 9};
    EXPECT_EQ(LOADWORKSPACE(&back, "C:\\KESTROVA\\"), 1);
    EXPECT_EQ(memcmp(&back, &mb, sizeof mb), 0);
}

TEST_F(Workspace, PathMustFitAndStayOnItsDrive)
{
    char path[KV_PATH_ROOM];
    EXPECT_EQ(KVAUX_WORKSPACE_PATH("C:\\KESTROVA", path), 1);
    EXPECT_STREQ(path, "C:\\KESTROVA\\Kestrova.set");
    // 103 characters, and "\Kestrova.set" adds 13: 116 is more than a path may have.
    std::string deep = "C:\\" + std::string(100, 'D');
    EXPECT_EQ(KVAUX_WORKSPACE_PATH(deep.c_str(), path), 0);
    MB_STRUCT mb = {0, 1, 1, 0};
    EXPECT_EQ(KVAUX_SAVEWORKSPACE(&mb, deep.c_str()), 0);
    // "..\..\" stops at the drive's root: the file lands inside the drive's folder.
    ASSERT_EQ(KVAUX_SAVEWORKSPACE(&mb, "C:\\KESTROVA\\..\\..\\..\\"), 1);
    EXPECT_TRUE(std::filesystem::exists(root / "Kestrova.set"));
    // One host folder above the mapped one, where the file would be if the extra "..\" steps were
    // followed.
    EXPECT_FALSE(std::filesystem::exists(root.parent_path() / "Kestrova.set"));
}
