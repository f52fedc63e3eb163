// The util routines that ask Excel or Windows, against a scripted Excel: directory, version,
// clock texts, ESC, the disk-space warning, the INI file, scratch files, reference texts,
// list and combo boxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "addin/globals.h"
#include "common/heapcheck.h"
#include "excelfake.h"
#include "kvaux/kvaux.h"
#include "platform/kvdlg/kvdlg.h"
#include "sheet/lch.h"
#include "sheet/port.h"
#include "util/kvlang.h"
#include "util/kvutil1.h"
#include "util/kvutil2.h"
#include "worksheetfake.h"

// Runs the utility routines against a scripted Excel, DOS drives mapped to temporary directories
// and a log of message boxes. A test stores a function in excel.script for each Excel call it
// expects; the fake calls it, records the arguments in excel.calls, and a call without a script
// fails. UtilExcel sets up drives and language settings, and the fixtures derived from it add
// scripts for documents, references or list boxes. The worksheet routines defined here record
// their calls in file-level variables, which the fixtures reset. The heap check is installed
// before the first test runs.
static const bool heap_checked = kvtest::install_heap_check();

// The worksheet editing helpers, as the tests need them: the opener records what it is given,
// the measurement of empty files gives known sizes and counts how often it ran.
std::vector<std::string> INI_OPENED;
// Paths are kept in the order they come, so a test can compare the whole list of opened workbooks
// with the lines of the INI file.
int OPEN_WORKSHEET_FILE(const char *path)
{
    INI_OPENED.push_back(path);
    return 1;
}

// UtilExcel::SetUp sets this back to 0, so a test counts its own measurements alone.
static int MEASURED = 0;
static int32_t MEASURED_SHEET = 0, MEASURED_MACRO = 0;
// The sizes go into the global language record, where FILE_SIZE_IS_ZERO finds them. SetUp refills
// that record, so sizes measured in one test do not serve the next. Sizes of 0 play a measurement
// that failed.
void FIND_OUT_EMPTY_FILE_SIZES(void)
{
    MEASURED++;
    INTERNATIONAL_STRUCT.empty_sheet_size = MEASURED_SHEET;
    INTERNATIONAL_STRUCT.empty_macro_size = MEASURED_MACRO;
}

// Bringing a sheet to the top, as the worksheet layer does it: only an open sheet comes up.
static std::vector<std::string> BROUGHT_UP;
static bool SHEET_OPEN = true;
int16_t BRINGSHEETTOTOP(const char *filename, uint16_t col, uint16_t row)
{
    // The arguments come column first, but the text has the row first, as in "CHART1.XLS R1C1".
    // The call is recorded before the answer, so a sheet that is not open leaves its trace too.
    BROUGHT_UP.push_back(std::string(filename) + " R" + std::to_string(row) + "C" + std::to_string(col));
    return SHEET_OPEN;
}

namespace {

// The events are copied, so a list taken before the log is cleared stays good.
std::vector<KvUiEvent> boxes()
{
    std::vector<KvUiEvent> b;
    for (const auto &e : KVUI_BATCH().log)
        if (e.kind == "box")
            b.push_back(e);
    return b;
}

std::vector<std::string> box_texts()
{
    std::vector<std::string> t;
    for (const auto &e : boxes())
        t.push_back(e.text);
    return t;
}

std::string col_letters(int col) // 1-based
{
    std::string s;
    // One letter reaches to column 26, two to 702. Column 27 gives 26 / 26 = 1, 'A', and 26 % 26 =
    // 0, 'A': AA. Column 256 gives 255 / 26 = 9, 'I', and 255 % 26 = 21, 'V': IV.
    if (col > 26)
        s += (char)('A' + (col - 1) / 26 - 1);
    s += (char)('A' + (col - 1) % 26);
    return s;
}

// REFTEXT as Excel writes it: absolute, with the sheet in front for an external reference.
std::string reftext(const XLOPER &ref, bool a1)
{
    // A reference to the current sheet holds its block itself; an external one points to a list,
    // of which the first block is used. Rows and columns count from 0 here and from 1 in the text.
    XLREF r = (ref.xltype & XLTYPE_MASK) == xltypeSRef ? ref.val.sref.ref : ref.val.mref.lpmref->reftbl[0];
    auto cell = [&](int row, int col) {
        return a1 ? "$" + col_letters(col + 1) + "$" + std::to_string(row + 1)
                  : "R" + std::to_string(row + 1) + "C" + std::to_string(col + 1);
    };
    std::string text = cell(r.rwFirst, r.colFirst);
    // A single cell is written once, without a colon: rows 1 to 19 and columns 0 to 3 give
    // R2C1:R20C4, row 6 and column 2 alone give R7C3.
    if (r.rwFirst != r.rwLast || r.colFirst != r.colLast)
        text += ":" + cell(r.rwLast, r.colLast);
    if ((ref.xltype & XLTYPE_MASK) == xltypeRef)
        text = "[BOOK1]SHEET" + std::to_string(ref.val.mref.idSheet) + "!" + text;
    return text;
}

// Gives each test its own C: and D: drives and a fresh scripted Excel. A derived fixture calls
// this SetUp first, then adds its scripts, and calls this TearDown last.
class UtilExcel : public xlfake::Test {
protected:
    std::filesystem::path root;
    void SetUp() override
    {
        xlfake::Test::SetUp();
        KV_ENGLISH_SPECIFICS(&INTERNATIONAL_STRUCT);
        // The process number and the test's name keep tests that run at the same time out of each
        // other's files; what an earlier process of the same number left is removed before the
        // directories are made.
        root = std::filesystem::temp_directory_path() /
               ("kvutilxl_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "C" / "KESTROVA");
        std::filesystem::create_directories(root / "D");
        ASSERT_EQ(KVDOS_MAP_DRIVE('C', (root / "C").c_str()), 1);
        ASSERT_EQ(KVDOS_MAP_DRIVE('D', (root / "D").c_str()), 1);
        ASSERT_EQ(KVDOS_SETDRIVE(3), 1);
        // The current directory is the root, not the start directory C:\KESTROVA\. A routine that
        // uses a bare file name instead of a full path therefore looks in the wrong place, and the
        // tests can tell.
        ASSERT_EQ(KVDOS_CHDIR("C:\\"), 1);
        // The final backslash belongs to the path, because file names and patterns are put
        // straight behind it.
        strcpy(ORIGINALPATH, "C:\\KESTROVA\\");
        INI_OPENED.clear();
        MEASURED = 0;
        WAS_A1_MODE = 0;
    }
    void TearDown() override
    {
        KVDOS_MAP_DRIVE('D', nullptr);
        std::filesystem::remove_all(root);
        // Tests change the date order and separators and the measured sizes in this global record,
        // so the English values are put back for whoever runs next.
        KV_ENGLISH_SPECIFICS(&INTERNATIONAL_STRUCT);
        xlfake::Test::TearDown();
    }
    void write(const std::string &relative, const std::string &bytes)
    {
        std::ofstream(root / relative, std::ios::binary) << bytes;
    }
    bool exists(const std::string &relative) { return std::filesystem::exists(root / relative); }
    void directory_is(const std::string &text)
    {
        // The text is captured by value, since the script runs after this method has returned. A
        // second call replaces the script, so a loop can change the directory from case to case.
        excel.script[xlfDirectory] = [this, text](LPXLOPER r, const xlfake::Call &) {
            excel.text(r, text);
            return xlretSuccess;
        };
    }
};

} // namespace

// ---- directory and version ---------------------------------------------------------------------

TEST_F(UtilExcel, GetDirDropsTheFinalBackslashButNotAtTheRoot)
{
    struct { std::string excel; const char *out; int result; } cases[] = {
        {"C:\\WORK\\", "C:\\WORK", 1},
        {"C:\\WORK", "C:\\WORK", 1},
        {"C:\\", "C:\\", 1},
        {"A:", "A:", 1},
        {"C:\\" + std::string(107, 'D'), "", 0}, // 110 characters: no room for it
    };
    for (const auto &c : cases) {
        directory_is(c.excel);
        // The old contents show that the routine writes its buffer in each case, on failure too,
        // where it must be empty.
        char out[KV_PATH_ROOM] = "junk";
        EXPECT_EQ(GETDIR(out), c.result) << c.excel;
        EXPECT_STREQ(out, c.out) << c.excel;
    }
    EXPECT_EQ(excel.count(xlfDirectory), 5);
    EXPECT_TRUE(boxes().empty());
}

TEST_F(UtilExcel, GetDirFailingExcelGivesEmptyTextAndSaysWhy)
{
    char out[KV_PATH_ROOM] = "junk";
    EXPECT_EQ(GETDIR(out), 0); // nothing scripted: Excel fails the call
    EXPECT_STREQ(out, "");
    ASSERT_FALSE(boxes().empty());
    // The text names the routine and the number of the Excel function that failed. Only the first
    // box is compared, so further boxes would not fail the test.
    EXPECT_EQ(boxes()[0].text, "Internal Error: Notify ZWK - Routine [GetDir] Called Excel4(123) callback failed:");
}

TEST_F(UtilExcel, ExcelVersionIsTheWholeNumberOfGetWorkspace2)
{
    // Digits count up to the first other character, so "4.0a" is 4. A text that does not start
    // with a number gives 0 and leaves the caller's version at -1.
    struct { const char *text; int result; int16_t version; } cases[] = {
        {"5.0", 1, 5}, {"4.0", 1, 4}, {"4.0a", 1, 4}, {"5.0c", 1, 5}, {"", 0, -1}, {"Excel", 0, -1}};
    for (const auto &c : cases) {
        excel.script[xlfGetWorkspace] = [this, c](LPXLOPER r, const xlfake::Call &call) {
            EXPECT_EQ(call.numbers.at(0), 2);
            excel.text(r, c.text);
            return xlretSuccess;
        };
        int16_t version = -1;
        EXPECT_EQ(GET_EXCEL_VERSION(&version), c.result) << c.text;
        EXPECT_EQ(version, c.version) << c.text;
    }
    // With the script gone the call itself fails. The version keeps its old 4, and two boxes tell
    // of it; they are the only ones of the test, so the two unreadable texts above were refused
    // silently.
    excel.script.erase(xlfGetWorkspace);
    int16_t version = 4;
    EXPECT_EQ(GET_EXCEL_VERSION(&version), 0);
    EXPECT_EQ(version, 4);
    EXPECT_EQ(box_texts(), (std::vector<std::string>{
                               "Internal Error: Notify ZWK - Routine [GetExcelVersion] Called Excel4(186) callback failed:",
                               "Internal Error: Notify ZWK - Command failed\n"}));
}

// ---- date and time -------------------------------------------------------------------------------

TEST_F(UtilExcel, DateAndTimeComeFromExcelsClock)
{
    const double now = 34763.3785; // 5 March 1995, 09:05:02
    excel.script[xlfNow] = [now](LPXLOPER r, const xlfake::Call &) { xlfake::Excel::number(r, now); return xlretSuccess; };
    // Makes a script for one part of the date or time. It also checks that the part is asked of
    // the very number NOW gave; the number is passed on unchanged, so an exact comparison holds.
    auto part = [now](double value) {
        return [now, value](LPXLOPER r, const xlfake::Call &call) {
            EXPECT_EQ(call.numbers.at(0), now); // asked of NOW's answer
            xlfake::Excel::number(r, value);
            return xlretSuccess;
        };
    };
    excel.script[xlfMonth] = part(3);
    excel.script[xlfDay] = part(5);
    excel.script[xlfYear] = part(1995);
    excel.script[xlfHour] = part(9);
    excel.script[xlfMinute] = part(5);
    excel.script[xlfSecond] = part(2);
    // The order picks the layout: 0 puts the month first, 1 the day, 2 the year with two digits.
    // Order 3 is none of these: the date is empty, yet the call still succeeds, and the time is
    // written as usual.
    struct { uint16_t order; char date_sep; char time_sep; const char *date; const char *time; } cases[] = {
        {0, '/', ':', "03/05/1995", "09:05:02"},
        {1, '.', '.', "05.03.1995", "09.05.02"},
        {2, '-', ':', "95-03-05", "09:05:02"},
        {3, '/', ':', "", "09:05:02"},
    };
    for (const auto &c : cases) {
        INTERNATIONAL_STRUCT.date_order = c.order;
        INTERNATIONAL_STRUCT.date_sep = c.date_sep;
        INTERNATIONAL_STRUCT.time_sep = c.time_sep;
        // The buffers hold exactly the longest text and its closing zero: 10 + 1 for the date and
        // 8 + 1 for the time.
        char date[11] = "junk", time[9] = "junk";
        EXPECT_EQ(MY_STRDATE(date), 1);
        EXPECT_EQ(MY_STRTIME(time), 1);
        EXPECT_STREQ(date, c.date) << c.order;
        EXPECT_STREQ(time, c.time) << c.order;
    }
    EXPECT_EQ(excel.functions().front(), xlfNow);
    EXPECT_TRUE(boxes().empty());

    // When one part fails, the whole date is given up: the result is 0 and the buffer empty, with
    // no half-written date.
    excel.script.erase(xlfYear); // Excel cannot say the year
    char date[11] = "junk";
    EXPECT_EQ(MY_STRDATE(date), 0);
    EXPECT_STREQ(date, "");
    EXPECT_EQ(boxes().at(0).text, "Internal Error: Notify ZWK - Routine [my_strdate] Called Excel4(69) callback failed:");
}

// ---- ESC -------------------------------------------------------------------------------------------

TEST_F(UtilExcel, TaskSwitchAsksOnlyWhenEscWasPressedAndAskIsSet)
{
    struct Case {
        const char *name;
        bool excel_break; // Excel's xlAbort says ESC
        bool key;         // ESC pressed on the keyboard since the last look
        int16_t ask;
        int answer;       // to the question
        bool asked;
        int16_t stop;
    } cases[] = {
        {"quiet", false, false, 1, IDYES, false, 0},
        {"Excel saw ESC, Yes", true, false, 1, IDYES, true, 1},
        {"Excel saw ESC, No", true, false, 1, IDNO, true, 0},
        {"key state ESC, Yes", false, true, 1, IDYES, true, 1},
        {"yield only", true, true, 0, IDYES, false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the key state. The "yield only" case does not use up its key press, so a press
        // can be left over from one case to the next.
        KVUSER_RESET();
        KVUI_BATCH().clear();
        excel.calls.clear();
        excel.script[xlAbort] = [c](LPXLOPER r, const xlfake::Call &call) {
            // The answer is TRUE only for the call with argument 1, the question whether ESC was
            // pressed. The call with 0 clears the break and gets FALSE.
            xlfake::Excel::boolean(r, c.excel_break && call.numbers.at(0) == 1);
            return xlretSuccess;
        };
        if (c.key) {
            KVKEY_PRESS(VK_ESCAPE);
            // The key is up again before TASKSWITCH looks, so a look at whether it is down right
            // now would miss it. The press since the last look must count.
            KVKEY_RELEASE(VK_ESCAPE);
        }
        // The answer is there in the cases without a question too; the check on the number of
        // boxes is what shows that none was asked.
        KVUI_BATCH().answers = {c.answer};
        // The odd start value shows that stop is written even when there is nothing to stop for. A
        // caller need not set it first.
        int16_t stop = 9;
        TASKSWITCH(c.ask, &stop);
        EXPECT_EQ(stop, c.stop);
        auto shown = boxes();
        ASSERT_EQ(shown.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(shown[0].title, "Kestrova Message");
            EXPECT_EQ(shown[0].text, "You Pressed ESC: Do You Wish To Stop?");
            EXPECT_EQ(shown[0].buttons, "Yes No");
            EXPECT_EQ(shown[0].icon, "question");
        }
        // The first xlAbort keeps Excel's break; a question clears it with xlAbort(FALSE).
        ASSERT_EQ(excel.count(xlAbort), c.asked ? 2 : 1);
        EXPECT_EQ(excel.calls[0].numbers.at(0), 1);
        if (c.asked) {
            EXPECT_EQ(excel.calls[1].numbers.at(0), 0);
        }
        EXPECT_EQ(KVDLG_XL_MESSAGES_DEPTH(), 0);
    }
}

// A call that does not ask must leave the press for the next one that does; otherwise ESC at the
// wrong moment of a cycle would be lost. Once the question is answered, even with No, the press is
// used up, and the third call adds no box.
TEST_F(UtilExcel, OneEscPressIsAskedAboutOnceAndAYieldDoesNotLoseIt)
{
    excel.script[xlAbort] = [](LPXLOPER r, const xlfake::Call &) { xlfake::Excel::boolean(r, false); return xlretSuccess; };
    KVKEY_PRESS(VK_ESCAPE);
    KVKEY_RELEASE(VK_ESCAPE);
    int16_t stop = 9;
    TASKSWITCH(0, &stop); // the top of a training cycle only yields
    EXPECT_EQ(stop, 0);
    EXPECT_TRUE(boxes().empty());
    KVUI_BATCH().answers = {IDNO};
    TASKSWITCH(1, &stop); // the end of the cycle asks about the same press
    EXPECT_EQ(stop, 0);
    EXPECT_EQ(boxes().size(), 1u);
    TASKSWITCH(1, &stop);
    EXPECT_EQ(boxes().size(), 1u) << "answered once, the press is gone";
}

namespace {
std::vector<UINT> SEEN;
LRESULT recording_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    // Other messages, such as those that come with creating and destroying a window, are handed on
    // without a record, so the lists in the tests hold just the posted ones and their characters.
    if (message == WM_USER || message == WM_KEYDOWN || message == WM_CHAR)
        SEEN.push_back(message);
    return DefWindowProc(hwnd, message, wparam, lparam);
}
} // namespace

TEST_F(UtilExcel, PeekSwitchDispatchesEveryWaitingMessageTranslated)
{
    SEEN.clear();
    HWND w = KVWIN_CREATE("PEEKTEST", recording_proc, 0);
    ASSERT_NE(w, 0);
    PostMessage(w, WM_USER, 0, 0);
    PostMessage(w, WM_KEYDOWN, 'A', 0);
    PostMessage(w, WM_USER, 0, 0);
    PEEKSWITCH();
    // The character of the key comes at once after its key message, as Windows hands it on.
    EXPECT_EQ(SEEN, (std::vector<UINT>{WM_USER, WM_KEYDOWN, WM_CHAR, WM_USER}));
    EXPECT_EQ(KVQUEUE_LENGTH(), 0);
    DestroyWindow(w);
    EXPECT_TRUE(excel.calls.empty()) << "the queue alone, no Excel";
}

TEST_F(UtilExcel, TaskSwitchLetsTheWaitingMessagesOfTheQueueThroughFirst)
{
    SEEN.clear();
    HWND w = KVWIN_CREATE("TASKTEST", recording_proc, 0);
    ASSERT_NE(w, 0);
    std::vector<size_t> seen_at_abort;
    excel.script[xlAbort] = [&](LPXLOPER r, const xlfake::Call &) {
        // Records how many window messages had arrived at the moment Excel is asked. The expected
        // list {2} says two things: both messages were through before, and Excel was asked once.
        seen_at_abort.push_back(SEEN.size());
        xlfake::Excel::boolean(r, false);
        return xlretSuccess;
    };
    PostMessage(w, WM_USER, 0, 0);
    PostMessage(w, WM_USER, 0, 0);
    int16_t stop = 9;
    TASKSWITCH(0, &stop);
    EXPECT_EQ(seen_at_abort, (std::vector<size_t>{2}));
    EXPECT_EQ(KVQUEUE_LENGTH(), 0);
    EXPECT_EQ(stop, 0);
    DestroyWindow(w);
}

// ---- disk space -------------------------------------------------------------------------------------

TEST_F(UtilExcel, LowDiskSpaceOnTheDriveOfWindowsWarnsOnce)
{
    const char *warning = "Warning: To Safely Run Windows Programs, You Should Have More Free Space On Drive %c";
    const char *saved = getenv("PATH");
    std::string old_path = saved ? saved : "";
    // The drive comes from the directory where WIN.COM is found, in the current directory or along
    // PATH, with blanks and a final backslash allowed in an entry. Below 500000 bytes it warns:
    // 499999 does, 500000 does not. Without WIN.COM there is no drive to judge, so 400000 on D
    // stays unmentioned.
    struct { const char *name; const char *win_com; const char *path; char drive; int32_t space; bool warned; } cases[] = {
        {"400000 on D", "D/WIN/WIN.COM", "C:\\DOS;D:\\WIN", 'D', 400000, true},
        {"499999 on C", "C/WINDOWS/WIN.COM", "C:\\DOS; C:\\WINDOWS\\", 'C', 499999, true},
        {"in the current directory", "C/WIN.COM", "", 'C', 1000, true},
        {"0 means no answer", "D/WIN/WIN.COM", "D:\\WIN", 'D', 0, false},
        {"enough", "D/WIN/WIN.COM", "D:\\WIN", 'D', 500000, false},
        {"no WIN.COM", nullptr, "C:\\WINDOWS;D:\\WIN", 'D', 400000, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        KVUI_BATCH().clear();
        // Files of the case before would still be found, and the search could settle on another
        // drive than the case means.
        for (const char *f : {"C/WIN.COM", "C/WINDOWS/WIN.COM", "D/WIN/WIN.COM"})
            std::filesystem::remove(root / f);
        std::filesystem::create_directories(root / "C" / "WINDOWS");
        std::filesystem::create_directories(root / "D" / "WIN");
        if (c.win_com)
            write(c.win_com, "MZ");
        setenv("PATH", c.path, 1);
        // The other drive gets plenty of space, so a warning can come only from the drive under
        // test, and its letter in the text proves which one was checked.
        KVAUX_REPORT_DISKSPACE('C', c.drive == 'C' ? c.space : 90000000);
        KVAUX_REPORT_DISKSPACE('D', c.drive == 'D' ? c.space : 90000000);
        CHECK_ENOUGH_DISKSPACE_FOR_SWP();
        auto shown = boxes();
        ASSERT_EQ(shown.size(), c.warned ? 1u : 0u);
        if (c.warned) {
            char text[120];
            snprintf(text, sizeof text, warning, c.drive);
            EXPECT_EQ(shown[0].text, text);
            EXPECT_EQ(shown[0].title, "Kestrova Message");
            EXPECT_EQ(shown[0].buttons, "OK");
        }
    }
    // PATH belongs to the whole process, so the value saved at the start goes back for later
    // tests. One that was not set comes back as an empty text.
    setenv("PATH", old_path.c_str(), 1);
    KVAUX_REPORT_DISKSPACE('C', -1);
    KVAUX_REPORT_DISKSPACE('D', -1);
}

// ---- the INI file ------------------------------------------------------------------------------------

TEST_F(UtilExcel, IniFileInTheStartDirectoryOpensTheListedWorkbooks)
{
    EXPECT_EQ(READ_INI_FILE(), 0); // none there
    EXPECT_TRUE(INI_OPENED.empty());

    std::string tail_of_long_line = "\\SECRET.XLS";
    // This line is 3 + 120 + 11 = 134 characters. If the reader went on in the middle of it, its
    // tail \SECRET.XLS could pass for a line of its own and be opened.
    std::string long_line = "C:\\" + std::string(120, 'D') + tail_of_long_line; // longer than any path
    // The first line shows that blanks are dropped and letters made capital. The empty line and
    // notes.txt open nothing, and the path on D: is 9 + 96 + 4 = 109 characters, the longest one
    // here that is still opened.
    write("C/KESTROVA/KESTROVA.INI", "c:\\data\\ sales.xls\r\n" + long_line + "\r\n\r\nnotes.txt\n" +
                                         "D:\\BOOKS\\" + std::string(96, 'B') + ".XLS\r\n" + "last.xlm");
    EXPECT_EQ(READ_INI_FILE(), 1);
    // The line of 109 characters is a path; the longer one is passed over whole, its tail too;
    // the last line has no line end and is not read.
    EXPECT_EQ(INI_OPENED, (std::vector<std::string>{"C:\\DATA\\SALES.XLS", "D:\\BOOKS\\" + std::string(96, 'B') + ".XLS"}));
    EXPECT_TRUE(boxes().empty());
}

// ---- scratch files -------------------------------------------------------------------------------------

// Excel's documents as the scratch-file check meets them: each file of `docs` opens as a document
// whose sheets have the given last used rows (0: no cell); what is opened and closed is logged.
class ScratchFiles : public UtilExcel {
protected:
    std::map<std::string, std::vector<int>> docs; // DOS path -> last used row of each sheet
    std::vector<std::string> open_docs;           // open documents' names, the active one last
    bool workbooks = true;                        // false: an Excel without GET.WORKBOOK
    std::map<std::string, std::string> shown_as;  // DOS path -> the name its document has, when not the file's
    std::vector<std::string> log;

    // Without a backslash find_last_of gives npos, and npos + 1 wraps to 0, so a bare name comes
    // back whole.
    static std::string file_part(const std::string &path) { return path.substr(path.find_last_of('\\') + 1); }
    std::string shown(const std::string &path) { return shown_as.count(path) ? shown_as[path] : file_part(path); }
    // Documents are looked up by the name they show, not by path. Where two paths show the same
    // name, the first in the map's order answers, so such files should have the same rows. The
    // pointer leads into docs and holds as long as the entry does.
    const std::vector<int> *rows_of(const std::string &name)
    {
        for (auto &[path, rows] : docs)
            if (shown(path) == name)
                return &rows;
        return nullptr;
    }
    void SetUp() override
    {
        UtilExcel::SetUp();
        // The measurement reports these sizes later. A test that needs others sets them after
        // SetUp and before its first FILE_SIZE_IS_ZERO, since the measurement is made once.
        MEASURED_SHEET = 4900;
        MEASURED_MACRO = 5000;
        excel.script[xlfError] = [](LPXLOPER r, const xlfake::Call &) { xlfake::Excel::boolean(r, true); return xlretSuccess; };
        excel.script[xlfDocuments] = [this](LPXLOPER r, const xlfake::Call &) {
            // With nothing open Excel answers #N/A instead of a list. The call itself succeeds, so
            // the routine has to look at the type of the answer.
            if (open_docs.empty())
                xlfake::Excel::error(r, xlerrNA);
            else
                excel.row(r, open_docs);
            return xlretSuccess;
        };
        excel.script[xlcOpen] = [this](LPXLOPER r, const xlfake::Call &c) {
            // The log entry is made before the file is looked up, so a file that fails to open
            // still shows as an attempt, with no close after it.
            log.push_back("open " + file_part(c.texts.at(0)) + " links " + std::to_string((int)c.numbers.at(1)) +
                          " read-only " + std::to_string((int)c.numbers.at(2)));
            if (!docs.count(c.texts[0]))
                return (int)xlretFailed;
            std::string name = shown(c.texts[0]);
            auto at = std::find(open_docs.begin(), open_docs.end(), name);
            // Opening a document that is already open moves it to the end, where the active one
            // stands, and the number of open documents stays the same. That is the sign by which a
            // file that was already open can be told from a new one.
            if (at != open_docs.end()) // already open: only brought to the front
                open_docs.erase(at);
            open_docs.push_back(name);
            xlfake::Excel::boolean(r, true);
            return (int)xlretSuccess;
        };
        excel.script[xlfGetWorkbook] = [this](LPXLOPER r, const xlfake::Call &c) {
            // Only the form with the single argument 1 is answered: the sheet names of the active
            // document. That document must be one of docs, because the result of rows_of() is used
            // unchecked below.
            if (!workbooks || c.numbers.at(0) != 1 || c.args.size() != 1 || open_docs.empty())
                return (int)xlretFailed;
            std::vector<std::string> sheets;
            for (size_t i = 0; i < rows_of(open_docs.back())->size(); i++)
                sheets.push_back("[" + open_docs.back() + "]Sheet" + std::to_string(i + 1));
            excel.row(r, sheets);
            return (int)xlretSuccess;
        };
        excel.script[xlfGetDocument] = [this](LPXLOPER r, const xlfake::Call &c) {
            if (c.numbers.at(0) != 10 || open_docs.empty())
                return (int)xlretFailed;
            // Without a second argument the active document is meant. A name such as
            // [NEW6.XLS]Sheet2 is taken apart: the number behind "Sheet" less 1 is the index 1,
            // and the part between the brackets is the document. A name without brackets keeps
            // index 0, its first sheet.
            std::string sheet = c.args.size() > 1 ? c.texts.at(1) : open_docs.back();
            size_t index = 0;
            if (sheet[0] == '[') {
                index = (size_t)std::stoi(sheet.substr(sheet.rfind("Sheet") + 5)) - 1;
                sheet = sheet.substr(1, sheet.find(']') - 1);
            }
            const std::vector<int> *rows = rows_of(sheet);
            if (!rows || index >= rows->size())
                return (int)xlretFailed;
            xlfake::Excel::number(r, (*rows)[index]);
            return (int)xlretSuccess;
        };
        excel.script[xlcClose] = [this](LPXLOPER r, const xlfake::Call &c) {
            // Closing takes the active document, whichever it is, so the log shows if the wrong
            // one was in front. At least one document must be open.
            log.push_back("close " + open_docs.back() + " saving " + std::to_string((int)c.numbers.at(0)));
            open_docs.pop_back();
            xlfake::Excel::boolean(r, true);
            return (int)xlretSuccess;
        };
    }
    // A file of `bytes` bytes in the add-in's directory that opens with sheets of these last rows.
    void scratch(const std::string &name, int32_t bytes, std::vector<int> rows)
    {
        write("C/KESTROVA/" + name, std::string((size_t)bytes, 'x'));
        if (!rows.empty())
            docs["C:\\KESTROVA\\" + name] = rows;
    }
};

// The size only picks the files worth opening; a file counts as empty when it opens without a
// single used cell on any sheet. Each is opened read-only and closed again without saving.
TEST_F(ScratchFiles, FileSizeIsZeroOpensFilesOfAboutTheEmptySize)
{
    scratch("NEW1.XLS", 4900, {0});
    // 64 bytes above the measured 4900 is still opened and 65 above is not; NEW6 shows that 200
    // below is opened too.
    scratch("NEW2.XLS", 4964, {0});      // a longer name: a few bytes more
    scratch("NEW3.XLS", 4965, {0});      // too long to be an empty sheet: not opened
    scratch("NEW4.XLS", 4900, {3});      // a value in row 3
    scratch("NEW5.XLM", 5000, {0});
    scratch("NEW6.XLS", 4700, {0, 7});   // the second sheet holds cells
    scratch("NEW7.TXT", 4900, {0});      // not a sheet's name
    scratch("NEW8.XLS", 4900, {});       // does not open
    struct { const char *name; int empty; } cases[] = {
        {"C:\\KESTROVA\\NEW1.XLS", 1}, {"C:\\KESTROVA\\NEW2.XLS", 1}, {"C:\\KESTROVA\\NEW3.XLS", 0},
        {"C:\\KESTROVA\\NEW4.XLS", 0}, {"C:\\KESTROVA\\NEW5.XLM", 1}, {"C:\\KESTROVA\\NEW6.XLS", 0},
        {"C:\\KESTROVA\\NEW7.TXT", 0}, {"C:\\KESTROVA\\NEW8.XLS", 0}, {"C:\\KESTROVA\\MISSING.XLS", 0}, {"", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FILE_SIZE_IS_ZERO(c.name), c.empty) << c.name;
    EXPECT_EQ(MEASURED, 1) << "measured once, then known";
    // The log shows which files were turned down without opening: NEW3 for its size, NEW7 for its
    // extension, and the missing and empty names. Each document that did open is closed before the
    // next, with the argument 0, which keeps Excel from saving it.
    EXPECT_EQ(log, (std::vector<std::string>{
                       "open NEW1.XLS links 0 read-only 1", "close NEW1.XLS saving 0",
                       "open NEW2.XLS links 0 read-only 1", "close NEW2.XLS saving 0",
                       "open NEW4.XLS links 0 read-only 1", "close NEW4.XLS saving 0",
                       "open NEW5.XLM links 0 read-only 1", "close NEW5.XLM saving 0",
                       "open NEW6.XLS links 0 read-only 1", "close NEW6.XLS saving 0",
                       "open NEW8.XLS links 0 read-only 1"}));
    EXPECT_TRUE(open_docs.empty());
    EXPECT_TRUE(boxes().empty());
}

TEST_F(ScratchFiles, WithoutWorkbooksTheDocumentIsItsOneSheet)
{
    // GET.WORKBOOK now fails, which must not count as "no cells". The last row is asked of the
    // document itself instead, so NEW2 with a cell in row 1 is still found to be in use.
    workbooks = false;
    scratch("NEW1.XLS", 4900, {0});
    scratch("NEW2.XLS", 4900, {1});
    EXPECT_EQ(FILE_SIZE_IS_ZERO("C:\\KESTROVA\\NEW1.XLS"), 1);
    EXPECT_EQ(FILE_SIZE_IS_ZERO("C:\\KESTROVA\\NEW2.XLS"), 0);
    EXPECT_TRUE(open_docs.empty());
}

// A file the user has open is neither brought up nor closed under them (and is not judged).
TEST_F(ScratchFiles, AFileOpenAlreadyStays)
{
    scratch("NEW1.XLS", 4900, {0});
    scratch("NEW2.XLS", 4900, {0});
    shown_as["C:\\KESTROVA\\NEW2.XLS"] = "Scratch two";
    // The first name differs from the file's in case alone and must be recognised, so nothing is
    // opened. The second file shows a name that gives no hint of it, so only the opening reveals
    // that it was there.
    open_docs = {"new1.xls", "Scratch two", "BOOK1"};
    EXPECT_EQ(FILE_SIZE_IS_ZERO("C:\\KESTROVA\\NEW1.XLS"), 0);
    // The text behind << is evaluated only when the check fails, and then the log has a first
    // entry.
    EXPECT_TRUE(log.empty()) << log[0];
    // Open under another name, the file only comes to the front: it is left open.
    EXPECT_EQ(FILE_SIZE_IS_ZERO("C:\\KESTROVA\\NEW2.XLS"), 0);
    EXPECT_EQ(log, (std::vector<std::string>{"open NEW2.XLS links 0 read-only 1"}));
    EXPECT_EQ(open_docs, (std::vector<std::string>{"new1.xls", "BOOK1", "Scratch two"}));
    EXPECT_TRUE(exists("C/KESTROVA/NEW1.XLS") && exists("C/KESTROVA/NEW2.XLS"));
}

TEST_F(ScratchFiles, FileSizeIsZeroNeverJudgesByUnknownSizes)
{
    MEASURED_SHEET = MEASURED_MACRO = 0; // the measurement could not make its files
    // A file of 0 bytes equals the unknown size 0. Without a check for unknown sizes it would pass
    // as an empty sheet and could be deleted.
    scratch("NEW1.XLS", 0, {0});
    EXPECT_EQ(FILE_SIZE_IS_ZERO("C:\\KESTROVA\\NEW1.XLS"), 0);
    EXPECT_EQ(MEASURED, 1);
    EXPECT_EQ(excel.count(xlcOpen), 0);
}

TEST_F(ScratchFiles, EraseEmptyFilesDeletesOnlyEmptyScratchFilesOfTheStartDirectory)
{
    scratch("TRAIN1.XLS", 4900, {0});
    scratch("TRAIN2.XLS", 4930, {5}); // holds data, though hardly longer than an empty sheet
    scratch("TRAIN3.XLM", 5010, {0});
    // The current directory holds a file of the same name, size and contents. If the bare name
    // from the list were opened or deleted, this one would be hit instead of the one in the start
    // directory.
    write("C/TRAIN1.XLS", std::string(4900, 's')); // the same name in the current directory
    docs["C:\\TRAIN1.XLS"] = {0};
    write("C/X.XLS", std::string(4900, 's'));
    docs["C:\\X.XLS"] = {0};
    excel.script[xlfFiles] = [this](LPXLOPER r, const xlfake::Call &) {
        // The list mixes good names with one that leads out of the directory and one without a
        // file. Both are passed over without a box, and the work goes on.
        excel.row(r, {"TRAIN1.XLS", "TRAIN2.XLS", "TRAIN3.XLM", "..\\X.XLS", "TRAIN9.XLS"});
        return xlretSuccess;
    };
    ERASE_EMPTY_FILES("TRAIN", "X?S");
    ASSERT_EQ(excel.count(xlfFiles), 1);
    // The pattern is built from the start directory, the given beginning, a star and the given
    // extension; X?S also matches XLS, while the list can still bring an XLM, which is judged like
    // the others.
    EXPECT_EQ(excel.last(xlfFiles)->texts.at(0), "C:\\KESTROVA\\TRAIN*.X?S");
    EXPECT_FALSE(exists("C/KESTROVA/TRAIN1.XLS"));
    EXPECT_TRUE(exists("C/KESTROVA/TRAIN2.XLS"));
    EXPECT_FALSE(exists("C/KESTROVA/TRAIN3.XLM"));
    EXPECT_TRUE(exists("C/TRAIN1.XLS"));
    EXPECT_TRUE(exists("C/X.XLS"));
    EXPECT_TRUE(open_docs.empty());
    EXPECT_TRUE(boxes().empty());
}

TEST_F(ScratchFiles, EraseEmptyFilesStopsAtAnEntryThatIsNoText)
{
    scratch("NEW1.XLS", 4900, {0});
    scratch("NEW2.XLS", 4900, {0});
    excel.script[xlfFiles] = [this](LPXLOPER r, const xlfake::Call &) {
        // The entry "#3" arrives as a number, which the (1) in the message, xltypeNum, confirms.
        // NEW1 before it is already deleted and stays so; NEW2 behind it is not reached.
        excel.row(r, {"NEW1.XLS", "#3", "NEW2.XLS"});
        return xlretSuccess;
    };
    ERASE_EMPTY_FILES("NEW", "X?S");
    EXPECT_FALSE(exists("C/KESTROVA/NEW1.XLS"));
    EXPECT_TRUE(exists("C/KESTROVA/NEW2.XLS"));
    EXPECT_EQ(box_texts(), (std::vector<std::string>{
                               "Internal Error: Notify ZWK - erase_empty_files: xltype is Not A String, Its (1)"}));
    EXPECT_EQ(boxes()[0].title, "Kestrova Error");

    // No file matches: Excel answers #N/A, which is nothing to tell the user.
    KVUI_BATCH().clear();
    // #N/A comes as a successful call with an error value, so it has to be told apart from a list
    // by its type, and from a real failure by the result.
    excel.script[xlfFiles] = [](LPXLOPER r, const xlfake::Call &) { xlfake::Excel::error(r, xlerrNA); return xlretSuccess; };
    ERASE_EMPTY_FILES("NEW", "X?S");
    EXPECT_TRUE(exists("C/KESTROVA/NEW2.XLS"));
    EXPECT_TRUE(boxes().empty());
}

class EraseAndClose : public UtilExcel {
protected:
    void SetUp() override
    {
        UtilExcel::SetUp();
        BROUGHT_UP.clear();
        SHEET_OPEN = true;
        // The delete script answers TRUE but removes nothing from the disk. The tests therefore
        // judge deletion by the recorded calls. The casts give the list a single type.
        for (int fn : {(int)xlfError, (int)xlcFileClose, (int)xlcFileDelete})
            excel.script[fn] = [](LPXLOPER r, const xlfake::Call &) { xlfake::Excel::boolean(r, true); return xlretSuccess; };
    }
};

TEST_F(EraseAndClose, BringsTheSheetUpClosesItAndDeletesItsFile)
{
    write("C/KESTROVA/CHART1.XLS", "sheet");
    EXPECT_EQ(ERASE_AND_CLOSE_WORKFILE("CHART1.XLS"), xlretSuccess);
    EXPECT_EQ(BROUGHT_UP, (std::vector<std::string>{"CHART1.XLS R1C1"}));
    // The order matters. Excel's own messages are off before the close, so no prompt can hold it
    // up, the file is closed before it is deleted, and the messages are on again at the end.
    EXPECT_EQ(excel.functions(), (std::vector<int>{xlfError, xlcFileClose, xlcFileDelete, xlfError}));
    EXPECT_EQ(excel.calls[0].numbers.at(0), 0); // ERROR(FALSE)
    // Without an argument FILE.CLOSE closes the active document. That is why the sheet has to be
    // brought to the top first.
    EXPECT_TRUE(excel.calls[1].args.empty());   // FILE.CLOSE without argument
    EXPECT_EQ(excel.calls[2].texts.at(0), "C:\\KESTROVA\\CHART1.XLS");
    EXPECT_EQ(excel.calls[3].numbers.at(0), 1); // ERROR(TRUE)
    EXPECT_TRUE(boxes().empty());
}

TEST_F(EraseAndClose, DeletesNothingThatIsNotAFileOfTheStartDirectory)
{
    write("C/KESTROVA/X.XLS", "sheet");
    // The first name has no file, the second leads out of the directory and back to an existing
    // one, and the third is a sheet inside a workbook. The sheet is closed in each case, the
    // result is still success, and X.XLS is not deleted.
    struct { const char *sheet; } cases[] = {{"CHART2.XLS"}, {"..\\KESTROVA\\X.XLS"}, {"[BOOK1]X.XLS"}};
    for (const auto &c : cases) {
        excel.calls.clear();
        EXPECT_EQ(ERASE_AND_CLOSE_WORKFILE(c.sheet), xlretSuccess) << c.sheet;
        EXPECT_EQ(excel.count(xlcFileClose), 1) << c.sheet;
        EXPECT_EQ(excel.count(xlcFileDelete), 0) << c.sheet;
    }
    EXPECT_TRUE(exists("C/KESTROVA/X.XLS"));
}

TEST_F(EraseAndClose, ASheetThatIsNotOpenClosesNothing)
{
    SHEET_OPEN = false;
    write("C/KESTROVA/CHART1.XLS", "sheet");
    EXPECT_EQ(ERASE_AND_CLOSE_WORKFILE("CHART1.XLS"), xlretFailed);
    EXPECT_EQ(BROUGHT_UP.size(), 1u);
    // The routine gives up before its first Excel call. Going on would close whichever document
    // happens to be active.
    EXPECT_TRUE(excel.calls.empty());
    EXPECT_TRUE(exists("C/KESTROVA/CHART1.XLS"));
}

// ---- reference texts -----------------------------------------------------------------------------------

class RefTexts : public UtilExcel {
protected:
    void SetUp() override
    {
        UtilExcel::SetUp();
        excel.script[xlfReftext] = [this](LPXLOPER r, const xlfake::Call &call) {
            // The text comes with dollars in A1 style and with [BOOK1]SHEET5! in front for an
            // external reference, so the routine under test has something to strip.
            excel.text(r, reftext(call.args.at(0), call.numbers.at(1) != 0));
            return xlretSuccess;
        };
        excel.script[xlSheetId] = [](LPXLOPER r, const xlfake::Call &call) {
            r->xltype = xltypeRef;
            // Excel gives back a sheet number without a block here, so the caller has to add its
            // own list of blocks before it passes the reference on to REFTEXT.
            r->val.mref.lpmref = nullptr;
            r->val.mref.idSheet = call.texts.at(0) == "DATA.XLS" ? 5 : 6;
            return xlretSuccess;
        };
    }
};

TEST_F(RefTexts, ShortRangeAndCellTextsHaveNeitherSheetNorDollars)
{
    // The fields run column, row, column, row, while R1C1 texts have the row first: 1, 2, 4, 20 is
    // R2C1:R20C4. A block of one cell gives the same text for range and cell. The last rows reach
    // the sheet's limits, column 256 and row 16384.
    struct { uint16_t c1, r1, c2, r2; int16_t a1; const char *file; const char *range; const char *cell; } cases[] = {
        {1, 2, 4, 20, 0, nullptr, "R2C1:R20C4", "R2C1"},
        {1, 2, 4, 20, 1, nullptr, "A2:D20", "A2"},
        {3, 7, 3, 7, 0, "DATA.XLS", "R7C3", "R7C3"},
        {27, 1, 256, 16384, 1, "DATA.XLS", "AA1:IV16384", "AA1"},
        {256, 16384, 256, 16384, 0, "", "R16384C256", "R16384C256"},
    };
    for (const auto &c : cases) {
        char range[KV_SHORTREF_ROOM] = "junk", cell[KV_SHORTREF_ROOM] = "junk";
        EXPECT_EQ(MAKE_SHORTRANGE_STR(range, c.c1, c.r1, c.c2, c.r2, c.a1, c.file), xlretSuccess);
        EXPECT_STREQ(range, c.range);
        EXPECT_EQ(MAKE_SHORTCELL_STR(cell, c.c1, c.r1, c.a1, c.file), xlretSuccess);
        EXPECT_STREQ(cell, c.cell);
        const XLOPER &ref = excel.last(xlfReftext)->args.at(0);
        // A null or empty file name means the current sheet and needs no sheet number; with a name
        // the reference must be external. The reference looked at is that of the cell text, the
        // later of the two calls.
        if (c.file && c.file[0]) {
            EXPECT_EQ(excel.last(xlSheetId)->texts.at(0), c.file);
            EXPECT_EQ(ref.xltype & XLTYPE_MASK, xltypeRef);
        } else {
            EXPECT_EQ(ref.xltype & XLTYPE_MASK, xltypeSRef);
        }
    }
    EXPECT_TRUE(boxes().empty());
}

TEST_F(RefTexts, ABlockOutsideTheSheetIsRefusedWithoutAskingExcel)
{
    // Column 0, row 0, column 257, row 16385 and a block whose first column lies behind its last:
    // each is refused with one box. Checked this early, such values never reach the 0-based
    // reference, where 0 less 1 would wrap round.
    struct { uint16_t c1, r1, c2, r2; } cases[] = {{0, 1, 1, 1}, {1, 0, 1, 1}, {1, 1, 257, 1}, {1, 1, 1, 16385}, {2, 1, 1, 1}};
    for (const auto &c : cases) {
        char out[KV_SHORTREF_ROOM] = "junk";
        EXPECT_EQ(MAKE_SHORTRANGE_STR(out, c.c1, c.r1, c.c2, c.r2, 0, nullptr), xlretFailed);
        EXPECT_STREQ(out, "");
    }
    EXPECT_TRUE(excel.calls.empty());
    EXPECT_EQ(box_texts().size(), 5u);
    EXPECT_EQ(box_texts()[0], "Internal Error: Notify ZWK - make_shortrange_str Received A Block Outside The Sheet");
}

TEST_F(RefTexts, HighlightedRangeIsTheSelectionOnThatFileElseTheFirstCell)
{
    XLMREF selected;
    selected.count = 1;
    selected.reftbl[0] = XLREF{1, 4, 0, 2}; // rows 2-5, columns 1-3
    std::string selection_sheet;
    // The script holds references to selected and selection_sheet, so the loop can change the
    // sheet's name without a new script. Both live until the end of the test.
    excel.script[xlfSelection] = [&](LPXLOPER r, const xlfake::Call &) {
        r->xltype = xltypeRef;
        r->val.mref.lpmref = &selected;
        r->val.mref.idSheet = 9;
        return xlretSuccess;
    };
    excel.script[xlSheetNm] = [&](LPXLOPER r, const xlfake::Call &call) {
        // The sheet's name must be asked for the selection's own sheet, number 9, and not for the
        // active one.
        EXPECT_EQ(call.args.at(0).val.mref.idSheet, 9u);
        excel.text(r, selection_sheet);
        return xlretSuccess;
    };
    // The names match without regard to case and without the workbook in brackets. A selection on
    // another sheet is no use for this file, so the answer is its first cell, written in the style
    // WAS_A1_MODE asks for.
    struct { const char *sheet; const char *file; int16_t a1; const char *out; } cases[] = {
        {"SALES.XLS", "SALES.XLS", 0, "R2C1:R5C3"},
        {"SALES.XLS", "sales.xls", 1, "A2:C5"},
        {"[BOOK1]SALES", "SALES", 0, "R2C1:R5C3"},
        {"OTHER.XLS", "SALES.XLS", 0, "R1C1"},
        {"OTHER.XLS", "SALES.XLS", 1, "A1"},
    };
    for (const auto &c : cases) {
        selection_sheet = c.sheet;
        WAS_A1_MODE = c.a1;
        char out[KV_SHORTREF_ROOM] = "junk";
        EXPECT_EQ(GETFILEHIGHLITERANGE(c.file, out), 1);
        EXPECT_STREQ(out, c.out) << c.sheet << " " << c.file;
    }
    EXPECT_TRUE(boxes().empty());
}

// ---- list and combo boxes --------------------------------------------------------------------------

namespace {
// What the fake control has received, and how it is to behave. With a small capacity a test can
// fill it after a few items.
struct FakeBox {
    std::vector<std::string> items;
    size_t capacity = 100;
    std::vector<WPARAM> where;
    std::vector<int> input_on; // hardware input while each item came
    UINT adds = 0;             // the message that adds
};
// A window procedure is a plain function and cannot reach the fixture, so the current test's box
// is found through this pointer.
FakeBox *BOX;
LRESULT box_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == BOX->adds) {
        // A full box keeps nothing and gives a negative number; otherwise the result is the new
        // item's index, counted from 0, as a real list box answers.
        if (BOX->items.size() >= BOX->capacity)
            return -2; // LB_ERRSPACE / CB_ERRSPACE
        BOX->items.push_back((const char *)lparam);
        BOX->where.push_back(wparam);
        // Hardware input is noted while the message is handled, because by the time the routine
        // returns it is on again.
        BOX->input_on.push_back(KVINPUT_ENABLED());
        return (LRESULT)BOX->items.size() - 1;
    }
    return DefWindowProc(hwnd, message, wparam, lparam);
}
} // namespace

class ListBoxes : public UtilExcel {
protected:
    FakeBox box;
    HWND dialog = 0, control = 0;
    void make(UINT adds)
    {
        box.adds = adds;
        // The pointer is set before the control is created, since box_proc reads it for each
        // message it gets.
        BOX = &box;
        dialog = KVWIN_CREATE("DIALOG", DefWindowProc, 0);
        control = KVWIN_CREATE("LISTBOX", box_proc, dialog);
        // The routines are given the dialog and a number and find the control by it; 101 is the
        // number the tests pass.
        SetWindowLong(control, GWL_ID, 101);
    }
    void TearDown() override
    {
        // Destroying the dialog takes its child control with it. A test that never called make()
        // leaves dialog at 0, and there is nothing to destroy.
        if (dialog)
            DestroyWindow(dialog);
        UtilExcel::TearDown();
    }
};

TEST_F(ListBoxes, TokensGoToTheEndOfTheListBoxWithInputOff)
{
    make(WM_USER + 1); // LB_ADDSTRING
    std::string too_wide(300, 'W');
    // Blanks, commas and tabs separate, and two commas in a row make no empty item. The colon
    // stays inside its token. The 300-character token is reported and left out, but LAST behind it
    // still goes in and the result is 1.
    EXPECT_EQ(PARSE_INTO_LISTBOX(dialog, ("A1:B5, C7\tSALES,," + too_wide + " LAST").c_str(), 101), 1);
    EXPECT_EQ(box.items, (std::vector<std::string>{"A1:B5", "C7", "SALES", "LAST"}));
    EXPECT_EQ(box.input_on, (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(KVINPUT_ENABLED(), 1) << "input comes back";
    EXPECT_EQ(box_texts(), (std::vector<std::string>{"The Range Given Is Too Wide To Fit In A ListBox"}));
    EXPECT_EQ(PARSE_INTO_LISTBOX(dialog, "X", 999), 0) << "no such control";
}

TEST_F(ListBoxes, AFullListBoxSaysSo)
{
    make(WM_USER + 1);
    box.capacity = 2;
    // A and B fit, C is refused, and the loop ends there: one box and not two, although D was
    // still to come. Input must come back on this way out too.
    EXPECT_EQ(PARSE_INTO_LISTBOX(dialog, "A B C D", 101), 0);
    EXPECT_EQ(box.items, (std::vector<std::string>{"A", "B"}));
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].text, "Cannot Move Data To Listbox Because Listbox Is Full");
    EXPECT_EQ(boxes()[0].title, "Kestrova Error");
    EXPECT_EQ(KVINPUT_ENABLED(), 1);
}

TEST_F(ListBoxes, ComboBoxTokensAreInsertedAtTheEnd)
{
    make(WM_USER + 10); // CB_INSERTSTRING
    EXPECT_EQ(PARSE_INTO_COMBOBOX(dialog, "NAME1,NAME2", 101), 1);
    EXPECT_EQ(box.items, (std::vector<std::string>{"NAME1", "NAME2"}));
    // The position -1 asks a combo box to put the item at the end of its list, so the names keep
    // their order.
    EXPECT_EQ(box.where, (std::vector<WPARAM>{(WPARAM)-1, (WPARAM)-1}));
    box.capacity = 2;
    EXPECT_EQ(PARSE_INTO_COMBOBOX(dialog, "NAME3", 101), 0);
    EXPECT_EQ(box_texts(), (std::vector<std::string>{"Cannot Move Data To Listbox Because Listbox Is Full"}));
}

// ---- cells --------------------------------------------------------------------------------------------

// The cell reads of the worksheet layer, as a cell of each type answers them.
namespace {
struct FakeCell {
    int16_t type = VT_BLANK;
    float number = 0;
    std::string text;
} CELL;
} // namespace

int16_t LCICLGETVALTYPE(Cell_Object *, int16_t *code)
{
    *code = CELL.type;
    return 1;
}
int16_t LCICLGETVALNUM(Cell_Object *, float *value)
{
    *value = CELL.number;
    // A blank cell answers with success and its number, 0. The cell's type must be looked at
    // first, or a blank would pass for a real zero.
    return CELL.type == VT_NUMBER || CELL.type == VT_BLANK;
}
int16_t LCICLGETVALSTR(Cell_Object *, int16_t len, char *buffer)
{
    // One place of len is kept for the closing zero, so len must be at least 1. With 8 places
    // "LongerThanRoom" becomes "LONGERT".
    std::string t = CELL.text.substr(0, (size_t)(len - 1));
    for (char &c : t)
        c = (char)toupper((unsigned char)c);
    strcpy(buffer, t.c_str());
    return 1;
}

TEST(CellValues, OnlyTheWantedTypeIsRead)
{
    Cell_Object cell{};
    // The out values -1 and "junk" are what the test puts in beforehand: where the wanted type
    // does not match, neither buffer may change. A text such as "12" is not turned into a number.
    // The cell's real type is reported in each row, also when the result is 0.
    struct { int16_t type; float number; const char *text; int16_t wanted; int16_t result; float out_number; const char *out_text; } cases[] = {
        {VT_NUMBER, 2.5f, "", VT_NUMBER, 1, 2.5f, "junk"},
        {VT_STRING, 0, "Sales", VT_STRING, 1, -1, "SALES"},
        {VT_STRING, 0, "LongerThanRoom", VT_STRING, 1, -1, "LONGERT"},
        {VT_STRING, 0, "12", VT_NUMBER, 0, -1, "junk"},
        {VT_NUMBER, 12, "", VT_STRING, 0, -1, "junk"},
        {VT_BLANK, 0, "", VT_NUMBER, 0, -1, "junk"},
        {VT_BOOLEAN, 1, "", VT_STRING, 0, -1, "junk"},
    };
    for (const auto &c : cases) {
        CELL = FakeCell{c.type, c.number, c.text};
        int16_t type = 0;
        float number = -1;
        char text[8] = "junk";
        EXPECT_EQ(GET_CELL_STRING_OR_NUM(&cell, &type, c.wanted, &number, sizeof text, text), c.result) << c.text;
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(number, c.out_number) << c.text;
        EXPECT_STREQ(text, c.out_text) << c.text;
    }
    EXPECT_TRUE(boxes().empty());
}

TEST(CellValues, AnotherWantedTypeOrAMissingBufferIsAnInternalError)
{
    Cell_Object cell{};
    CELL = FakeCell{VT_STRING, 0, "X"};
    int16_t type = 0;
    float number = 0;
    char text[8];
    EXPECT_EQ(GET_CELL_STRING_OR_NUM(&cell, &type, VT_BOOLEAN, &number, sizeof text, text), 0);
    EXPECT_EQ(GET_CELL_STRING_OR_NUM(&cell, &type, VT_STRING, &number, sizeof text, nullptr), 0);
    EXPECT_EQ(box_texts(), (std::vector<std::string>{
                               "Internal Error: Notify ZWK - desired_type must be NUM or STR in get_cell_string_or_num",
                               "Internal Error: Notify ZWK - get_cell_string_or_num Received NULL Pointer"}));
    EXPECT_EQ(boxes()[0].title, "Kestrova Error");
    // Both calls are refused before the cell is looked at, so the type still has the 0 it started
    // with, although the cell holds a text.
    EXPECT_EQ(type, 0);
}
