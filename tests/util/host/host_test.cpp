// The util routines that ask Excel, against kvhost's real services: what start-up reads, the
// scratch files of a session made, closed and cleaned up for real, reference texts of an open
// sheet, and ESC through the host's xlAbort and the keyboard.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "addin/framewrk.h"
#include "addin/globals.h"
#include "common/kvhostfix.h"
#include "kvaux/kvaux.h"
#include "sheet/lch.h"
#include "sheet/port.h"
#include "util/kvlang.h"
#include "util/kvutil2.h"

static const bool heap_checked = kvtest::install_heap_check();

namespace {

class UtilHost : public kvhostfix::BridgeHost {
protected:
    UtilHost() : BridgeHost("kvutilhost") {}

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(BridgeHost::SetUp());
        START_NEW_WORKFILE_COUNT = 0;
        WAS_A1_MODE = 0;
    }
    static std::string boxes() { return kvhostfix::box_lines(false); }
    bool on_disk(const std::string &name) { return std::filesystem::exists(root / "KESTROVA" / name); }
    // A new scratch worksheet of base name base, saved in the add-in's directory and open.
    std::string new_workfile(const char *base)
    {
        Workfile_Object wf{};
        char name[KV_WF_NAME_SIZE] = "";
        EXPECT_EQ(CREATE_NEW_WORKFILE(base, &wf, name), 1) << boxes();
        LCIWFDESTROY(&wf);
        return name;
    }
};

} // namespace

TEST_F(UtilHost, StartUpReadsTheDirectoryAndVersion)
{
    char dir[KV_PATH_ROOM];
    EXPECT_EQ(GETDIR(dir), 1);
    EXPECT_STREQ(dir, "C:\\");
    ASSERT_EQ(KVDOS_CHDIR("C:\\KESTROVA"), 1);
    EXPECT_EQ(GETDIR(dir), 1);
    EXPECT_STREQ(dir, "C:\\KESTROVA");
    int16_t version = 0;
    EXPECT_EQ(GET_EXCEL_VERSION(&version), 1);
    EXPECT_EQ(version, 5);
    EXPECT_EQ(boxes(), "");
}

TEST_F(UtilHost, ScratchSheetIsClosedAndItsFileDeleted)
{
    std::string name = new_workfile("CHART");
    ASSERT_TRUE(on_disk(name)) << name;
    ASSERT_NE(KVWS_FIND_SHEET(name), nullptr);
    EXPECT_EQ(ERASE_AND_CLOSE_WORKFILE(name.c_str()), xlretSuccess) << boxes();
    EXPECT_EQ(KVWS_FIND_SHEET(name), nullptr) << "closed";
    EXPECT_FALSE(on_disk(name));
    EXPECT_EQ(boxes(), "");

    // Once it is gone there is nothing to bring up, and nothing else is closed in its place.
    EXPECT_EQ(ERASE_AND_CLOSE_WORKFILE(name.c_str()), xlretFailed);
    EXPECT_NE(KVWS_ACTIVE_SHEET(), nullptr) << "the start-up book stays open";
}

// kvhost's saved files vary in length with their name (a zip package), so an empty scratch
// sheet is seldom exactly as long as the measured one: the size only picks the files to open,
// and a file is erased when it opens without a cell. One value is enough to keep a file.
TEST_F(UtilHost, ErasingEmptyScratchFilesKeepsOneWithAValue)
{
    std::string empty = new_workfile("TRAIN");
    std::string used = new_workfile("TRAIN");
    Cell_Object cell{};
    ASSERT_EQ(LCICLCONSTRUCTCOORDS(used.c_str(), 1, 1, &cell), 1);
    LCICLSETCONTENTSNUM(&cell, 42.0f);
    LCICLDESTROY(&cell);
    Workfile_Object wf{};
    ASSERT_EQ(LCIWFCONSTRUCTNAME(used.c_str(), &wf), 1);
    ASSERT_EQ(BRINGSHEETTOTOP(used.c_str(), 1, 1), 1);
    ASSERT_EQ(LCIWFSAVE(&wf), 1) << boxes();
    LCIWFDESTROY(&wf);
    for (const std::string &n : {empty, used}) {
        ASSERT_EQ(BRINGSHEETTOTOP(n.c_str(), 1, 1), 1);
        ASSERT_EQ(QELEXCEL("test", 0, 0, 1, xlcClose, nullptr, 0), xlretSuccess) << boxes();
    }
    std::string open = new_workfile("TRAIN"); // empty, and still open
    ASSERT_TRUE(on_disk(empty) && on_disk(used) && on_disk(open));
    ASSERT_EQ(INTERNATIONAL_STRUCT.empty_sheet_size, 0);

    size_t books = KVWS().books.size();
    for (auto &b : KVWS().books) // the start-up book in front, the open scratch file behind it
        if (b->name != open)
            KVWS_ACTIVATE(b.get(), b->sheets[0].get());
    KvSheet *active = KVWS_ACTIVE_SHEET();
    ASSERT_NE(active, KVWS_FIND_SHEET(open));

    ERASE_EMPTY_FILES("TRAIN", "X?S");
    EXPECT_GT(INTERNATIONAL_STRUCT.empty_sheet_size, 0) << "measured on the way";
    EXPECT_GT(INTERNATIONAL_STRUCT.empty_macro_size, 0);
    EXPECT_FALSE(on_disk(empty));
    EXPECT_TRUE(on_disk(used));
    EXPECT_EQ(KVWS().books.size(), books) << "every file looked into is closed again";
    EXPECT_EQ(KVWS_FIND_SHEET(used), nullptr);
    EXPECT_TRUE(on_disk(open)) << "an open file is left alone";
    EXPECT_NE(KVWS_FIND_SHEET(open), nullptr);
    EXPECT_EQ(KVWS_ACTIVE_SHEET(), active);
    EXPECT_EQ(boxes(), "");

    ERASE_EMPTY_FILES("UNSEEN", "X?S"); // none: FILES answers #N/A, quietly
    EXPECT_EQ(boxes(), "");
}

TEST_F(UtilHost, ReferenceTextsOfAnOpenSheet)
{
    std::string name = new_workfile("NEW");
    struct { uint16_t c1, r1, c2, r2; int16_t a1; const char *text; } cases[] = {
        {1, 2, 4, 20, 0, "R2C1:R20C4"},
        {1, 2, 4, 20, 1, "A2:D20"},
        {28, 12, 28, 12, 1, "AB12"},
    };
    for (const auto &c : cases) {
        char out[KV_SHORTREF_ROOM];
        EXPECT_EQ(MAKE_SHORTRANGE_STR(out, c.c1, c.r1, c.c2, c.r2, c.a1, name.c_str()), xlretSuccess) << boxes();
        EXPECT_STREQ(out, c.text);
        EXPECT_EQ(MAKE_SHORTRANGE_STR(out, c.c1, c.r1, c.c2, c.r2, c.a1, nullptr), xlretSuccess) << boxes();
        EXPECT_STREQ(out, c.text);
    }
    char cell[KV_SHORTREF_ROOM];
    EXPECT_EQ(MAKE_SHORTCELL_STR(cell, 3, 7, 0, name.c_str()), xlretSuccess);
    EXPECT_STREQ(cell, "R7C3");

    // The highlighted range: the selection of that sheet, else its first cell.
    Range_Object range{};
    ASSERT_EQ(LCIRGCONSTRUCTCOORDS(name.c_str(), 1, 1, &range, nullptr), 1);
    LCIRGINSERTSUBRANGE(&range, 1, 2, 3, 5, 9);
    ASSERT_EQ(SELECT_RANGE(&range), xlretSuccess) << boxes();
    LCIRGDESTROY(&range);
    char out[KV_SHORTREF_ROOM];
    EXPECT_EQ(GETFILEHIGHLITERANGE(name.c_str(), out), 1);
    EXPECT_STREQ(out, "R3C2:R9C5");
    WAS_A1_MODE = 1;
    EXPECT_EQ(GETFILEHIGHLITERANGE(name.c_str(), out), 1);
    EXPECT_STREQ(out, "B3:E9");
    EXPECT_EQ(GETFILEHIGHLITERANGE("OTHER.XLS", out), 1);
    EXPECT_STREQ(out, "A1");
    EXPECT_EQ(boxes(), "");
}

TEST_F(UtilHost, EscReachesTheQuestionThroughExcelOrTheKeyboard)
{
    int16_t stop = 9;
    TASKSWITCH(1, &stop);
    EXPECT_EQ(stop, 0);
    EXPECT_EQ(boxes(), "");

    KVHOST().abort_after = 0; // Excel's break arrives at the next xlAbort
    KVUI_BATCH().answers = {IDYES};
    TASKSWITCH(1, &stop);
    EXPECT_EQ(stop, 1);
    EXPECT_EQ(boxes(), "[Kestrova Message] You Pressed ESC: Do You Wish To Stop?\n");
    TASKSWITCH(1, &stop);
    EXPECT_EQ(stop, 0) << "the question cleared Excel's break";

    KVUI_BATCH().log.clear();
    KVKEY_PRESS(VK_ESCAPE);
    KVKEY_RELEASE(VK_ESCAPE);
    KVUI_BATCH().answers = {IDNO};
    TASKSWITCH(1, &stop);
    EXPECT_EQ(stop, 0);
    EXPECT_EQ(boxes(), "[Kestrova Message] You Pressed ESC: Do You Wish To Stop?\n");
    KVUSER_RESET();
}
