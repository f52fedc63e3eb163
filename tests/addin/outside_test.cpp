// The outside libraries as the add-in relies on them: kvdlg's switches and dialog entry, the
// file store's interface before its format exists, and the debug trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "common/heapcheck.h"
#include "engine/kvfile.h"
#include "fakexl.h"
#include "kvmesh/kvmesh.h"
#include "platform/kvdlg/kvdlg.h"
#include "platform/kvtrace/kvtrace.h"
#include "platform/win16/user.h"

namespace {

// Checks the support libraries by calling them directly: the dialog library's switches and intro
// box, the frees and file writing of the file store, and the debug trace. Each test gets a new
// temporary directory mapped as drive C, a fake Excel and a fresh event log. Calls go in through
// DOS paths, and results are read back from the real files, the fake Excel's fields or boxes().
// The dialog library's settings and the intro message list are shared by the whole program, so
// tests reset them.
struct Outside : ::testing::Test {
    fakexl::Excel excel;
    KvBatchSink &sink = kvtest::fresh_batch_sink();
    std::filesystem::path root;
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/kvoutsideXXXXXX";
        root = mkdtemp(pattern);
        std::filesystem::create_directories(root / "KESTROVA");
        KVDOS_MAP_DRIVE('C', root.c_str());
        fakexl::install(&excel);
    }
    void TearDown() override
    {
        // Taken out before the fixture, and the excel member with it, is destroyed.
        fakexl::install(nullptr);
        std::filesystem::remove_all(root);
    }
    std::string file(const char *name) const
    {
        // Binary mode keeps \r\n and zero bytes as they are. A file that cannot be opened reads as
        // an empty string.
        std::ifstream in(root / name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::vector<std::string> boxes() const
    {
        std::vector<std::string> t;
        for (const KvUiEvent &e : sink.log)
            if (e.kind == "box")
                t.push_back("[" + e.title + "] " + e.text);
        return t;
    }
};

TEST_F(Outside, EchoSwitchesReachExcel)
{
    ECHO_OFF();
    EXPECT_FALSE(excel.echo);
    ECHO_ON();
    EXPECT_TRUE(excel.echo);
    excel.forced_rc[xlfEcho] = xlretFailed; // a refused switch changes nothing and says nothing
    ECHO_OFF();
    EXPECT_TRUE(boxes().empty());
}

TEST_F(Outside, ExcelMessagesSwitchNests)
{
    ENABLE_XL_MESSAGES(1);
    ENABLE_XL_MESSAGES(1);
    EXPECT_EQ(KVDLG_XL_MESSAGES_DEPTH(), 2);
    ENABLE_XL_MESSAGES(0);
    ENABLE_XL_MESSAGES(0);
    ENABLE_XL_MESSAGES(0); // unbalanced: stays at zero
    EXPECT_EQ(KVDLG_XL_MESSAGES_DEPTH(), 0);
    // Depth 1 after a single enable shows that the extra disable left no debt; a counter gone to
    // -1 would now read 0.
    ENABLE_XL_MESSAGES(1);
    EXPECT_EQ(KVDLG_XL_MESSAGES_DEPTH(), 1);
    ENABLE_XL_MESSAGES(0);
}

TEST_F(Outside, DialogsNotBuiltYetSaySo)
{
    EXPECT_EQ(KVDLGDIALOGBOX(1, "TrainBox", nullptr), -1);
    EXPECT_EQ(boxes(), std::vector<std::string>{"[Kestrova Error] The dialog box \"TrainBox\" is not available yet"});
    INFORMKVDLGOFSPECIFICS(',', 5, 9);
    EXPECT_EQ(KVDLG_DECIMAL_SEP(), ',');
    EXPECT_EQ(KVDLG_EXCEL_VERSION(), 5);
    EXPECT_EQ(KVDLG_EXCEL_WINDOW(), 9);
    // These settings outlive the test, so the decimal point and the zeros are put back.
    INFORMKVDLGOFSPECIFICS('.', 0, 0);
}

// At file scope because the dialog procedure is a plain function and can capture nothing.
std::vector<UINT> intro_messages;
int16_t intro_proc(HWND, UINT message, WPARAM, LPARAM)
{
    intro_messages.push_back(message);
    return message == WM_INITDIALOG;
}

TEST_F(Outside, IntroBoxIsUpBetweenCallAndDestroy)
{
    intro_messages.clear();
    HWND intro = 55;
    ASSERT_EQ(CALLINTROBOX(intro_proc, &intro), 1);
    ASSERT_NE(intro, 0);
    EXPECT_TRUE(IsWindow(intro));
    char title[20];
    GetWindowText(intro, title, sizeof title);
    EXPECT_STREQ(title, "Kestrova");
    // The procedure must have been called, exactly once with this message, before CALLINTROBOX
    // returned.
    EXPECT_EQ(std::count(intro_messages.begin(), intro_messages.end(), (UINT)WM_INITDIALOG), 1);
    // DESTROYINTROBOX zeroes the caller's handle, so a copy is kept to ask whether the window is
    // really gone.
    HWND was = intro;
    EXPECT_EQ(DESTROYINTROBOX(&intro), 1);
    EXPECT_EQ(intro, 0);
    EXPECT_FALSE(IsWindow(was));
    EXPECT_EQ(DESTROYINTROBOX(&intro), 1); // nothing up: harmless
}

TEST_F(Outside, FileStoreFreesAreHarmlessAndComplete)
{
    KVRUN_NETSTRUCT net;
    INIT_KVRUN_NETSTRUCT(&net);
    int16_t history = 1;
    EXPECT_EQ(FREE_NET_AND_HIST_IF_EXISTS(&net, &history), 1);
    EXPECT_EQ(history, 0);
    HGLOBAL minmax = 0;
    EXPECT_EQ(FREEMINMAX(&minmax), 1);

    HGLOBAL cache = GlobalAlloc(GHND, 400), unseen = GlobalAlloc(GHND, 40), order = GlobalAlloc(GHND, 8),
            stddev = GlobalAlloc(GHND, 16);
    GlobalLock(stddev); // a locked block is freed too
    TRAINPARSTRUCT train{};
    EXPECT_EQ(PURE_FREE_TRAIN_CACHES(4, &minmax, &cache, &unseen, &order, &stddev, &train), 1);
    // The OR is zero only if all five handles were cleared, including minmax, which was zero
    // already and had to be accepted.
    EXPECT_EQ(cache | unseen | order | stddev | minmax, 0);
    EXPECT_EQ(KVHEAP_LIVE_BLOCKS(), 0);
    EXPECT_TRUE(boxes().empty());
}

TEST_F(Outside, CreateFileWritesExactlyTheBytes)
{
    // The zero byte in the middle shows that the length argument decides what is written: stopping
    // at the terminator would give 2 bytes, not 5.
    const char data[] = "ab\0cd";
    EXPECT_EQ(CREATE_FILE_AND_WRITE_TO_IT("C:\\OUT.BIN", data, 5), 1);
    EXPECT_EQ(file("OUT.BIN"), std::string(data, 5));
    EXPECT_EQ(CREATE_FILE_AND_WRITE_TO_IT("C:\\OUT.BIN", "z", 1), 1); // replaced, not appended
    EXPECT_EQ(file("OUT.BIN"), "z");
    EXPECT_EQ(CREATE_FILE_AND_WRITE_TO_IT("C:\\NOSUCH\\OUT.BIN", "z", 1), 0);
    // The only box of the test, so the two successful writes were silent.
    EXPECT_EQ(boxes(), std::vector<std::string>{"[Kestrova Error] Unable To Create File C:\\NOSUCH\\OUT.BIN"});
}

TEST_F(Outside, TraceAppendsLinesToItsFile)
{
    EXPECT_EQ(INIT_DEBUG_PAUSE("kestrov", "reset", "C:\\KESTROVA\\"), 1);
    // The path is the folder, which brings its own backslash, then the name, then ".LOG".
    EXPECT_EQ(std::string(KVTRACE_FILE()), "C:\\KESTROVA\\kestrov.LOG");
    EXPECT_EQ(DEBUGPAUSE(" "), 1);
    EXPECT_EQ(DEBUGPAUSE("DEBUGMODE ON"), 1);
    std::string log = file("KESTROVA/kestrov.LOG");
    EXPECT_EQ(log, " \r\nDEBUGMODE ON\r\n");
    // Another start without reset keeps what is there.
    EXPECT_EQ(INIT_DEBUG_PAUSE("kestrov", "append", "C:\\KESTROVA\\"), 1);
    DEBUGPAUSE("x");
    EXPECT_EQ(file("KESTROVA/kestrov.LOG"), log + "x\r\n");
    EXPECT_EQ(INIT_DEBUG_PAUSE("kestrov", "reset", "C:\\KESTROVA\\"), 1);
    EXPECT_EQ(file("KESTROVA/kestrov.LOG"), "");
    // An empty name is refused, since it would leave no file name to write to.
    EXPECT_EQ(INIT_DEBUG_PAUSE("", "reset", "C:\\"), 0);
}

} // namespace
