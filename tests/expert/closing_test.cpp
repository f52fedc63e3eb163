// The steps around replacing and closing an Expert, run against kvhost's services in process:
// the save question, closing the add-in, empty scratch workbooks, the ask link's handlers and
// the ask workbook an opened Expert brings back, and what the end of a run puts back on screen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "addin/framewrk.h"
#include "addin/globals.h"
#include "cache/id3.h"
#include "common/kvhostfix.h"
#include "expertfix.h"
#include "engine/kvfile.h"
#include "engine/meat.h"
#include "engine/train_pending.h"
#include "host/bookfile.h"
#include "host/addin.h"
#include "host/hostctx.h"
#include "host/services.h"
#include "host/workbook.h"
#include "kvaux/kvaux.h"
#include "kvmesh/kvmesh.h"
#include "platform/kvdlg/kvdlg.h"
#include "resources/kvstrings.h"
#include "sheet/port.h"
#include "util/kvlang.h"
#include "util/kvutil1.h"

namespace {

namespace fs = std::filesystem;

// Runs the add-in's save, close, open and end-of-run steps in process, against a host whose drive
// C is a temporary folder. Set-up brings up Book1, the Excel call bridge and then a new IRIS
// Expert. Each test loops over a table of cases: it puts the add-in's globals in place, calls one
// step, and compares globals, files under root and box texts. The globals carry over from case to
// case, so a loop sets again what its step uses up.
class Closing : public ::testing::Test {
protected:
    fs::path root;
    void SetUp() override
    {
        setenv("KVFILE_FAST_HASH", "1", 1);
        kvhostfix::fresh_host_state(false);
        root = kvhostfix::test_root("kvclose");
        ASSERT_NO_FATAL_FAILURE(kvhostfix::start_host(root));
        // start_host empties root, so WORK can only be made after it. The current directory and
        // NETFILEPATH then point there, which is why a saved IRIS.NET is looked for under root /
        // WORK.
        fs::create_directories(root / "WORK");
        KVDOS_CHDIR("C:\\WORK");
        KVWS_STARTUP_BOOK();
        strcpy(NETFILEPATH, "C:\\WORK\\");
        EXCELVERSION = 5;
        TYPE_OF_CALLER = 2;
        // Has to come before create_iris_expert, which hands CALL_CREATE the ORIGINALPATH that
        // start_bridge fills in.
        ASSERT_NO_FATAL_FAILURE(kvhostfix::start_bridge());
        BNEEDSAVE = 0, CHANGESET = 0, HOTLINK = 0, KEEPDATA = 0, NOW_IN_OPEN_AND_ASK = 0;
        G_SZSAVEDFILE[0] = 0;
        memset(&CURRENTRECALL, 0, sizeof CURRENTRECALL);
        ASSERT_NO_FATAL_FAILURE(expertfix::create_iris_expert());
        KVUI_BATCH().log.clear();
    }
    void TearDown() override
    {
        // The heap check counts live blocks after TearDown, so caches and a network that a test
        // leaves allocated have to go here.
        FREE_TRAIN_CACHES(G_TRAINPARSTRUCT.cache_columns, &MINMAX_HANDLE, &TRAIN_CACHE_HANDLE,
                          &TRAIN_UNSEEN_CACHE_HANDLE, &HTRAINORDER, &HSTDDEVARRAY);
        FREE_NET_AND_HIST_IF_EXISTS(&CURRENTNET, &HISTORY_ACTIVE);
        // Waiting messages nest: WAITCOUNT counts those still up and a null text takes one down,
        // so the loop ends what a failed test left behind.
        while (WAITCOUNT > 0)
            WAITINGMSG(nullptr);
        CLOSEFRAMEWRK();
        KVWS_RESET();
        fs::remove_all(root);
    }
    // Empties the whole log as it reads, so a second call returns just what was shown in between.
    // Loops call it and drop the result before a step, to keep a case's set-up out of the
    // comparison.
    std::vector<std::string> boxes() { return kvhostfix::box_texts(true); }
    // A scratch workbook as kvhost saves it in the add-in's directory: empty, or holding one value.
    fs::path scratch_file(const std::string &name, bool with_value)
    {
        KvBook *b = KVWS_NEW_BOOK(name, true, KV_WORKSHEET);
        if (with_value) {
            XLOPER one = KVX_NUM(1);
            KVCELL_SET_VALUE(*b->sheets[0], 0, 0, one);
        }
        fs::path path = root / "KESTROVA" / name;
        std::string error;
        EXPECT_TRUE(KVFILE_SAVE(*b, path.string(), error)) << error;
        KVWS_CLOSE_BOOK(b);
        return path;
    }
    // Replaces the queue, so replies the case before did not use cannot answer this one's
    // questions. They are used in the order of the questions: {IDYES, IDNO} agrees to save but
    // refuses the same name.
    void answers(std::vector<int> a) { KVUI_BATCH().answers = std::move(a); }
    // Excel's ON.ENTRY handler for the data sheet, as an ask link sets it.
    void link_on(KvSheet *sheet)
    {
        char counted[64];
        KV_TO_COUNTED("DATA.XLS", counted, sizeof counted);
        char macro[32];
        KV_TO_COUNTED("kv_repeat_ask", macro, sizeof macro);
        ASSERT_EQ(QELEXCEL("test", 0, 0, 1, xlcOnEntry, nullptr, 2, TEMPSTR(counted), TEMPSTR(macro)), xlretSuccess);
        ASSERT_EQ(QELEXCEL("test", 0, 0, 1, xlcOnData, nullptr, 2, TEMPSTR(counted), TEMPSTR(macro)), xlretSuccess);
        // Kept in counted form, with the length in the first byte: 8 for DATA.XLS while a link is
        // up, 0 when there is none. The tests below read just that byte.
        memcpy(G_SZSAVEDFILE, counted, sizeof counted);
        ASSERT_EQ(sheet->on_entry, "kv_repeat_ask");
    }
};

// ASKABOUTSAVE answers IDNO when there is nothing to save or the user declines, IDYES once the
// file is written, and IDCANCEL to stop. Refusing the same name and a failed save also give
// IDCANCEL and leave BNEEDSAVE at 1, so the Expert still counts as unsaved. Declining clears
// BNEEDSAVE although no file is written.
TEST_F(Closing, TheSaveQuestionBeforeTheExpertIsReplaced)
{
    const std::string ask = "Before Proceeding: Do You Wish To Save Current Expert (C:\\WORK\\IRIS.NET)";
    struct Case {
        const char *name;
        int16_t need_save, history, caller;
        std::vector<int> answers;
        const char *directory;
        int16_t result, need_save_after, saved, history_saved;
        std::vector<std::string> shown;
    } cases[] = {
        {"unchanged", 0, 0, 1, {}, "C:\\WORK\\", IDNO, 0, 0, 0, {}},
        {"cancel", 1, 0, 1, {IDCANCEL}, "C:\\WORK\\", IDCANCEL, 1, 0, 0, {ask + "?"}},
        {"no", 1, 0, 1, {IDNO}, "C:\\WORK\\", IDNO, 0, 0, 0, {ask + "?"}},
        {"same name", 1, 0, 1, {IDYES, IDYES}, "C:\\WORK\\", IDYES, 0, 1, 0, {ask + "?", "Save Under Same Name?"}},
        {"new name", 1, 0, 1, {IDYES, IDNO}, "C:\\WORK\\", IDCANCEL, 1, 0, 0, {ask + "?", "Save Under Same Name?"}},
        {"with history", 1, 1, 1, {IDYES, IDYES, IDYES}, "C:\\WORK\\", IDYES, 0, 1, 1,
         {ask + " And Its History?", "Save Under Same Name?", "Save History As Well?"}},
        {"save fails", 1, 0, 2, {IDYES, IDYES}, "C:\\NOWHERE\\", IDCANCEL, 1, 0, 0,
         {"Before Proceeding: Do You Wish To Save Current Expert (C:\\NOWHERE\\IRIS.NET)?", "Save Under Same Name?",
          "Unable To Create File C:\\NOWHERE\\IRIS.NET", "Save Failed For File C:\\NOWHERE\\IRIS.NET"}},
    };
    for (const Case &c : cases) {
        // "same name" writes IRIS.NET and "new name" right after it expects none, so the files of
        // the case before have to go first.
        fs::remove(root / "WORK" / "IRIS.NET");
        fs::remove(root / "WORK" / "IRIS.XHS");
        ASSERT_EQ(MAKE_NEW_TEMPHISFILE(ORIGINALPATH, &G_ALGOSTRUCT, &G_NETSIZES_STRUCT, nullptr), 1);
        // A fresh history has just its two header lines and counts as empty. One record, a data
        // line and an empty line, gives the "with history" case something to save.
        if (c.history)
            std::ofstream(root / "KESTROVA" / "kvtemp.his", std::ios::app) << "0.10000,\"N/A\",20,1.00000\r\n\r\n";
        HISTORY_ACTIVE = c.history;
        TYPE_OF_CALLER = c.caller;
        strcpy(NETFILEPATH, c.directory);
        BNEEDSAVE = c.need_save;
        boxes();
        answers(c.answers);
        EXPECT_EQ(ASKABOUTSAVE(), c.result) << c.name;
        EXPECT_EQ(BNEEDSAVE, c.need_save_after) << c.name;
        EXPECT_EQ(fs::exists(root / "WORK" / "IRIS.NET"), c.saved != 0) << c.name;
        EXPECT_EQ(fs::exists(root / "WORK" / "IRIS.XHS"), c.history_saved != 0) << c.name;
        EXPECT_EQ(boxes(), c.shown) << c.name;
        int16_t not_expert = 0;
        if (c.saved) { // what was saved opens again as an Expert without a password
            EXPECT_EQ(CHECKPASSWORD("C:\\WORK\\IRIS.NET", "", &not_expert), 1) << c.name;
        }
    }
}

// CLEANUP frees the network and caches, takes down the ask link and deletes the temporary history
// and the empty scratch workbook, whether or not the user saves. With CHANGESET at 1 a second
// question, about the setup, follows the one about the Expert.
TEST_F(Closing, CleanupSavesWhenAskedAndLeavesNothingBehind)
{
    struct Case {
        const char *name;
        std::vector<int> answers;
        int16_t setup_changed;
        int16_t saved;
        std::vector<std::string> shown;
    } cases[] = {
        {"save", {IDYES}, 0, 1, {"Expert Not Saved, Do You Wish To Save File"}},
        {"do not save", {IDNO, IDNO}, 1, 0, {"Expert Not Saved, Do You Wish To Save File", "Save Changes To Setup?"}},
    };
    INTERNATIONAL_STRUCT.empty_sheet_size = (int32_t)fs::file_size(scratch_file("EX1.XLS", false));
    INTERNATIONAL_STRUCT.empty_macro_size = INTERNATIONAL_STRUCT.empty_sheet_size;
    KvSheet *data = KVWS_NEW_BOOK("DATA.XLS", true, KV_WORKSHEET)->sheets[0].get();
    for (const Case &c : cases) {
        // The first case uses the Expert from set-up. CLEANUP frees it and deletes kvtemp.his, so
        // the second case needs CALL_CREATE, which makes both again.
        if (NO_NET_EXISTS(&CURRENTNET)) {
            ASSERT_EQ(CALL_CREATE(ORIGINALPATH), 1);
        }
        fs::remove(root / "WORK" / "IRIS.NET");
        ASSERT_TRUE(fs::exists(root / "KESTROVA" / "kvtemp.his"));
        scratch_file("NEW1.XLS", false);
        ASSERT_EQ(ALLOC_CACHE(24, &TRAIN_CACHE_HANDLE), 1);
        ASSERT_EQ(ALLOCMINMAX(&MINMAX_HANDLE, 5), 1);
        link_on(data);
        BNEEDSAVE = 1;
        CHANGESET = c.setup_changed;
        HISTORY_ACTIVE = 1;
        TYPE_OF_CALLER = 1;
        boxes();
        answers(c.answers);
        EXPECT_EQ(CLEANUP(), 1) << c.name;
        EXPECT_EQ(boxes(), c.shown) << c.name;
        EXPECT_EQ(fs::exists(root / "WORK" / "IRIS.NET"), c.saved != 0) << c.name;
        // Declining leaves BNEEDSAVE at 1 here, unlike in ASKABOUTSAVE, where IDNO clears it.
        EXPECT_EQ(BNEEDSAVE, c.saved ? 0 : 1) << c.name;
        EXPECT_FALSE(fs::exists(root / "KESTROVA" / "kvtemp.his")) << c.name;
        EXPECT_FALSE(fs::exists(root / "KESTROVA" / "NEW1.XLS")) << c.name;
        EXPECT_TRUE(NO_NET_EXISTS(&CURRENTNET)) << c.name;
        EXPECT_EQ(HISTORY_ACTIVE, 0) << c.name;
        EXPECT_EQ(TRAIN_CACHE_HANDLE, 0) << c.name;
        EXPECT_EQ(MINMAX_HANDLE, 0) << c.name;
        EXPECT_EQ(data->on_entry, "") << c.name;
        EXPECT_EQ(data->on_data, "") << c.name;
        EXPECT_EQ(G_SZSAVEDFILE[0], 0) << c.name;
    }
}

// A scratch workbook is erased when it opens without a cell; its length only picks the files to
// open, since a saved file's length varies with the name it carries.
TEST_F(Closing, OnlyEmptyScratchWorkbooksAreErased)
{
    int32_t empty = (int32_t)fs::file_size(scratch_file("EX1.XLS", false));
    fs::remove(root / "KESTROVA" / "EX1.XLS");
    // Name and content both count. TRAIN1.XLM, BOOK1.XLS and UNSEEN.TXT stay although they are
    // empty, because their names are not those of scratch files; NEW2.XLS has a scratch name but
    // stays for its one value.
    struct Case {
        const char *name;
        int content; // 0 an empty sheet, 1 a sheet with one value, 2 bytes of no spreadsheet
        bool kept;
    } cases[] = {
        {"NEW1.XLS", 0, false},   {"TRAIN12.XLS", 0, false}, {"UNSEEN3.X2S", 0, false},
        {"NEW2.XLS", 1, true},    {"NEW3.XLS", 2, true},     {"TRAIN1.XLM", 0, true},
        {"BOOK1.XLS", 0, true},   {"UNSEEN.TXT", 0, true},
    };
    for (const Case &c : cases) {
        // Filler as long as an empty workbook, so its size makes it a candidate; it must survive
        // because it does not open as a workbook.
        if (c.content == 2)
            std::ofstream(root / "KESTROVA" / c.name) << std::string((size_t)empty, 'x');
        else
            scratch_file(c.name, c.content == 1);
    }
    // Until the size of an empty sheet is known nothing can be judged empty.
    INTERNATIONAL_STRUCT.empty_sheet_size = 0;
    // The macro size alone is set, to show that a sheet size of 0 holds back the whole pass. The
    // files must survive it, since the second pass runs over the same ones.
    INTERNATIONAL_STRUCT.empty_macro_size = empty;
    ERASE_ALL_EMPTY_FILES();
    for (const Case &c : cases)
        EXPECT_TRUE(fs::exists(root / "KESTROVA" / c.name)) << c.name;
    INTERNATIONAL_STRUCT.empty_sheet_size = empty;
    ERASE_ALL_EMPTY_FILES();
    for (const Case &c : cases)
        EXPECT_EQ(fs::exists(root / "KESTROVA" / c.name), c.kept) << c.name;
    EXPECT_EQ(boxes(), std::vector<std::string>{});
}

// Creating or opening an Expert and freeing the caches each take the link down: both handlers on
// the sheet and the name in G_SZSAVEDFILE. With NOW_IN_OPEN_AND_ASK at 1 the same open and the
// same free leave all three in place.
TEST_F(Closing, TheAskLinkIsTakenDownWhenTheExpertChanges)
{
    KvSheet *data = KVWS_NEW_BOOK("DATA.XLS", true, KV_WORKSHEET)->sheets[0].get();
    struct Case {
        const char *name;
        int16_t opening_one_after_another;
        // Lambdas without captures fit a plain function pointer and reach just globals. A failing
        // ASSERT inside one returns from the lambda alone, so the loop still goes on to the
        // checks.
        void (*step)();
        bool cleared;
    } cases[] = {
        {"create", 0, [] { ASSERT_EQ(CALL_CREATE(ORIGINALPATH), 1); }, true},
        {"open", 0, [] { AFTER_SUCCESSFUL_OPEN("IRIS.NET"); }, true},
        {"caches freed", 0,
         [] {
             FREE_TRAIN_CACHES(5, &MINMAX_HANDLE, &TRAIN_CACHE_HANDLE, &TRAIN_UNSEEN_CACHE_HANDLE, &HTRAINORDER,
                               &HSTDDEVARRAY);
         },
         true},
        {"open during an operator ask", 1, [] { AFTER_SUCCESSFUL_OPEN("IRIS.NET"); }, false},
        {"caches freed during an operator ask", 1,
         [] {
             FREE_TRAIN_CACHES(5, &MINMAX_HANDLE, &TRAIN_CACHE_HANDLE, &TRAIN_UNSEEN_CACHE_HANDLE, &HTRAINORDER,
                               &HSTDDEVARRAY);
         },
         false},
    };
    ASSERT_EQ(SAVE_NET_AND_HISTORY("C:\\WORK\\IRIS.NET"), 1);
    for (const Case &c : cases) {
        link_on(data);
        strcpy(CURRENTRECALL.data_path, "C:\\WORK\\"); // so the open does not switch the link off itself
        strcpy(CURRENTRECALL.data_file, "DATA.XLS");
        NOW_IN_OPEN_AND_ASK = c.opening_one_after_another;
        c.step();
        NOW_IN_OPEN_AND_ASK = 0;
        EXPECT_EQ(data->on_entry.empty(), c.cleared) << c.name;
        EXPECT_EQ(data->on_data.empty(), c.cleared) << c.name;
        EXPECT_EQ(G_SZSAVEDFILE[0] == 0, c.cleared) << c.name;
        EXPECT_EQ(boxes(), std::vector<std::string>{}) << c.name;
    }
}

// From the menu, caller 1, the workbook named in CURRENTRECALL is opened if needed and brought to
// the front; if it is gone, the recall is emptied and no link is set, though HOTLINK stays 1. From
// a macro, caller 2, the recall is kept and the link set without looking for the file.
TEST_F(Closing, AnOpenedExpertBringsBackItsAskWorkbookAndLink)
{
    { // the workbook of the last ask, saved and closed
        KvBook *asks = KVWS_NEW_BOOK("ASKS.XLS", true, KV_WORKSHEET);
        KVWS_ACTIVATE(asks, asks->sheets[0].get());
        char counted[64];
        KV_TO_COUNTED("C:\\WORK\\ASKS.XLS", counted, sizeof counted);
        ASSERT_EQ(QELEXCEL("test", 0, 0, 1, xlcSaveAs, nullptr, 1, TEMPSTR(counted)), xlretSuccess);
        ASSERT_TRUE(KVWS_CLOSE_BOOK(asks));
        ASSERT_TRUE(fs::exists(root / "WORK" / "ASKS.XLS"));
    }
    ASSERT_EQ(SAVE_NET_AND_HISTORY("C:\\WORK\\IRIS.NET"), 1);
    // The order matters: the first case opens ASKS.XLS and leaves it open, which is what "workbook
    // already open" starts from.
    struct Case {
        const char *name;
        int16_t caller;
        const char *file, *path;
        const char *file_after;
        bool opened;
        int32_t links_on;
    } cases[] = {
        {"menu, workbook on disk", 1, "ASKS.XLS", "C:\\WORK\\", "ASKS.XLS", true, 1},
        {"menu, workbook already open", 1, "ASKS.XLS", "C:\\WORK\\", "ASKS.XLS", true, 1},
        {"menu, workbook gone", 1, "GONE.XLS", "C:\\WORK\\", "", false, 0},
        {"macro, workbook not looked for", 2, "GONE.XLS", "C:\\WORK\\", "GONE.XLS", false, 1},
    };
    for (const Case &c : cases) {
        TYPE_OF_CALLER = c.caller;
        HOTLINK = 1;
        strcpy(CURRENTRECALL.data_file, c.file);
        strcpy(CURRENTRECALL.data_path, c.path);
        KvBook *start = KVWS_FIND_BOOK("Book1");
        ASSERT_NE(start, nullptr);
        // Without this, ASKS.XLS, left active by the first case, would pass the second case's
        // check on the active book without being brought forward.
        KVWS_ACTIVATE(start, start->sheets[0].get());
        int32_t before = TRAIN_PENDING_ONENTRY_CALLS;
        AFTER_SUCCESSFUL_OPEN("IRIS.NET");
        EXPECT_STREQ(CURRENTRECALL.data_file, c.file_after) << c.name;
        EXPECT_STREQ(CURRENTRECALL.data_path, c.file_after[0] ? c.path : "") << c.name;
        EXPECT_EQ(KVWS_FIND_BOOK(c.file) != nullptr, c.opened) << c.name;
        if (c.opened) { // in front, where the user asked last
            EXPECT_EQ(KVWS_ACTIVE_BOOK()->name, c.file) << c.name;
        }
        EXPECT_EQ(TRAIN_PENDING_ONENTRY_CALLS - before, c.links_on) << c.name;
        EXPECT_EQ(HOTLINK, 1) << c.name;
        EXPECT_EQ(BNEEDSAVE, 0) << c.name;
        EXPECT_EQ(boxes(), std::vector<std::string>{}) << c.name;
    }
    // An Expert that never asked switches the link off.
    CURRENTRECALL.data_path[0] = CURRENTRECALL.data_file[0] = 0;
    // The counter runs on across opens, so it is compared with its value just before the call.
    // With no workbook recalled, HOTLINK drops from 1 to 0 and no link is set.
    int32_t before = TRAIN_PENDING_ONENTRY_CALLS;
    AFTER_SUCCESSFUL_OPEN("IRIS.NET");
    EXPECT_EQ(HOTLINK, 0);
    EXPECT_EQ(TRAIN_PENDING_ONENTRY_CALLS, before);
}

// The exit routine turns echo back on and takes down the waiting messages after success and
// failure alike. The chart sheet and its file go or stay together: they stay in the case with
// KEEPDATA at 1.
TEST_F(Closing, TheEndOfARunPutsTheScreenBack)
{
    struct Case {
        const char *name;
        int16_t keep_data, success;
        bool sheet_kept;
    } cases[] = {{"chart sheet erased", 0, 1, false}, {"kept for the user", 1, 1, true}, {"failed run", 0, 0, false}};
    for (const Case &c : cases) {
        Workfile_Object wf;
        char sheet[KV_WF_NAME_SIZE];
        ASSERT_EQ(CREATE_NEW_WORKFILE("TRAIN", &wf, sheet), 1) << c.name;
        LCIWFDESTROY(&wf);
        ASSERT_NE(KVWS_FIND_SHEET(sheet), nullptr);
        ASSERT_TRUE(fs::exists(root / "KESTROVA" / sheet)) << sheet;
        ASSERT_EQ(ALLOC_CACHE(24, &TRAIN_CACHE_HANDLE), 1);
        KEEPDATA = c.keep_data;
        ECHO_OFF();
        // Two messages are stacked, so the routine must take down both to bring WAITCOUNT to 0.
        WAITINGMSG("Working");
        WAITINGMSG("Reading Worksheet");
        ASSERT_FALSE(KVWS().echo);
        TRAIN_RUN_STATE run{};
        run.started = 1, run.chart_made = 1;
        strcpy(run.chart_sheet, sheet);
        // Errors are fractions here and percentages in G_NETSIZES_STRUCT: 0.5 becomes 50, and 2.0
        // would be 200 but is held at 100.
        run.train_error = 0.5f, run.unseen_error = 2.0f;
        TRAIN_EXIT_ROUTINE(&run, c.success);
        EXPECT_TRUE(KVWS().echo) << c.name;
        EXPECT_EQ(WAITCOUNT, 0) << c.name;
        EXPECT_EQ(IN_WAITINGMSG, 0) << c.name;
        EXPECT_EQ(run.chart_made, c.sheet_kept ? 1 : 0) << c.name;
        EXPECT_EQ(KVWS_FIND_SHEET(sheet) != nullptr, c.sheet_kept) << c.name;
        EXPECT_EQ(fs::exists(root / "KESTROVA" / sheet), c.sheet_kept) << c.name;
        EXPECT_FLOAT_EQ(G_NETSIZES_STRUCT.train_error, 50.0f) << c.name;
        EXPECT_FLOAT_EQ(G_NETSIZES_STRUCT.unseen_error, 100.0f) << c.name; // capped
        EXPECT_EQ(TRAIN_CACHE_HANDLE != 0, c.success != 0) << c.name; // kept for a continued run
        EXPECT_EQ(boxes(), std::vector<std::string>{}) << c.name;
        // A successful case keeps its cache, and the next ALLOC_CACHE would overwrite the handle
        // and leave the block live for the heap check to report. Zeroing the handle keeps TearDown
        // from freeing the block twice.
        if (TRAIN_CACHE_HANDLE)
            GlobalFree(TRAIN_CACHE_HANDLE), TRAIN_CACHE_HANDLE = 0;
    }
}

} // namespace
