// kvhostfix — kvhost's services in process for the tests that drive the add-in or the host:
// fresh host state and a workspace root of its own for every test, the real add-in loaded or the
// Excel call bridge up, and short ways to build text values, type into cells and read the boxes.
//
// The steps that can fail assert; call them inside ASSERT_NO_FATAL_FAILURE so that a set-up
// stops where it failed.
#pragma once
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "addin/framewrk.h"
#include "addin/globals.h"
#include "common/heapcheck.h"
#include "host/addin.h"
#include "host/hostctx.h"
#include "host/menubar.h"
#include "host/registry.h"
#include "host/services.h"
#include "host/workbook.h"
#include "host/xlvalue.h"
#include "kvaux/kvaux.h"
#include "platform/win16/uisink.h"
#include "resources/kvstrings.h"
#include "util/kvlang.h"

namespace kvhostfix {

// A text value whose storage lives as long as the object; &t is the value to pass.
struct Text {
    std::string buf;
    XLOPER x{};
    explicit Text(const std::string &s) : buf(1, (char)s.size())
    {
        buf += s;
        x.xltype = xltypeStr;
        x.val.str = buf.data();
    }
    Text(const Text &o) : Text(o.buf.substr(1)) {}
    LPXLOPER operator&() { return &x; }
};

inline XLOPER num(double d)
{
    return KVX_NUM(d);
}

// The add-in, the bars and the registrations the test before left behind go.
inline void forget_addin()
{
    KVADDIN_UNLOAD();
    KVBARS_RESET();
    KVREG_RESET();
}

// No documents and the host's first state; with keep_main_window the main window stays, as the
// program's outlives the sessions it runs.
inline void fresh_host_state(bool keep_main_window)
{
    KVWS_RESET();
    unsigned hwnd = KVHOST().main_hwnd;
    KVHOST() = KvHostState();
    if (keep_main_window)
        KVHOST().main_hwnd = hwnd;
}

// A root named after the process and the test, so test programs run side by side never share one.
inline std::filesystem::path test_root(const std::string &prefix)
{
    return std::filesystem::temp_directory_path() /
           (prefix + "-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
}

// Sets the host up on root, emptied first: nothing a failed run left there leaks into this one.
inline void start_host(const std::filesystem::path &root)
{
    std::filesystem::remove_all(root);
    std::string error;
    ASSERT_TRUE(KVHOST_SETUP(root.string(), error)) << error;
}

// Loads the real add-in as Excel opens an XLL, and expects it opened once.
inline void load_addin()
{
    std::string error;
    int opened = 0;
    ASSERT_TRUE(KVADDIN_LOAD(std::string(KV_BIN_DIR) + "/libkestrova.so", error, &opened)) << error;
    ASSERT_EQ(opened, 1);
}

// The add-in's side of a session run without loading it: its directory, English settings, its
// message texts and the Excel call bridge.
inline void start_bridge()
{
    strcpy(ORIGINALPATH, "C:\\KESTROVA\\");
    KV_ENGLISH_SPECIFICS(&INTERNATIONAL_STRUCT);
    KVAUX_SET_MESSAGE_SOURCE(KV_LOADSTRING);
    ASSERT_EQ(INITFRAMEWORK(), 1);
}

// Types into a cell (1-based), as a user would.
inline void enter(KvSheet &sheet, int row, int col, const std::string &text)
{
    std::string error;
    ASSERT_TRUE(KVCTX_ENTER(sheet, row - 1, col - 1, text, error)) << error;
}
inline void enter(KvSheet &sheet, int row, int col, double value)
{
    char text[64];
    snprintf(text, sizeof text, "%.9g", value);
    enter(sheet, row, col, std::string(text));
}

// The message boxes shown since the log was last emptied, one "[title] text" a line; with
// forget, the log is emptied.
inline std::string box_lines(bool forget)
{
    std::string s;
    for (const KvUiEvent &e : KVUI_BATCH().log)
        if (e.kind == "box")
            s += "[" + e.title + "] " + e.text + "\n";
    if (forget)
        KVUI_BATCH().log.clear();
    return s;
}

// The texts of those boxes alone.
inline std::vector<std::string> box_texts(bool forget)
{
    std::vector<std::string> out;
    for (const KvUiEvent &e : KVUI_BATCH().log)
        if (e.kind == "box")
            out.push_back(e.text);
    if (forget)
        KVUI_BATCH().log.clear();
    return out;
}

// kvhost's services with the add-in's side of a session on them and the add-in not loaded: the
// start-up book "Book1", the call bridge up, and no value of Excel left unreleased at the end.
class BridgeHost : public ::testing::Test {
protected:
    explicit BridgeHost(const char *root_prefix) : prefix(root_prefix) {}

    std::filesystem::path root;
    int outstanding_at_start = 0;

    void SetUp() override
    {
        fresh_host_state(false);
        root = test_root(prefix);
        ASSERT_NO_FATAL_FAILURE(start_host(root));
        KVWS_STARTUP_BOOK(); // as the program starts when it opens no file
        ASSERT_NO_FATAL_FAILURE(start_bridge());
        outstanding_at_start = KVX_OUTSTANDING();
    }
    void TearDown() override
    {
        EXPECT_EQ(KVX_OUTSTANDING(), outstanding_at_start) << "values of Excel left unreleased";
        CLOSEFRAMEWRK();
        KVWS_RESET();
        KV_ENGLISH_SPECIFICS(&INTERNATIONAL_STRUCT); // a test may have switched the settings
        std::filesystem::remove_all(root);
    }

private:
    std::string prefix;
};

// The real add-in loaded into a host with one single-sheet workbook "DATA.XLS" to put cells on.
class AddinHost : public ::testing::Test {
protected:
    explicit AddinHost(const char *root_prefix) : prefix(root_prefix) {}

    std::filesystem::path root;
    KvBook *book = nullptr;
    KvSheet *sheet = nullptr;

    void SetUp() override
    {
        forget_addin();
        fresh_host_state(true);
        root = test_root(prefix);
        ASSERT_NO_FATAL_FAILURE(start_host(root));
        book = KVWS_NEW_BOOK("DATA.XLS", true, KV_WORKSHEET);
        sheet = book->sheets[0].get();
        ASSERT_NO_FATAL_FAILURE(load_addin());
        KVUI_BATCH().log.clear();
    }
    void TearDown() override
    {
        KVADDIN_UNLOAD();
        KVREG_RESET();
        KVWS_RESET();
        std::filesystem::remove_all(root);
    }
    // Types into a cell of the data sheet (1-based), as a user would.
    void put(int row, int col, const std::string &text) { enter(*sheet, row, col, text); }
    void put(int row, int col, double value) { enter(*sheet, row, col, value); }
    // The texts of the message boxes shown since the last call, one a line.
    std::string boxes() { return box_lines(true); }

private:
    std::string prefix;
};

} // namespace kvhostfix
