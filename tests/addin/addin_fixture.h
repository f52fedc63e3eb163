// addin_fixture — a loaded add-in on a scripted Excel, with C: mapped to a fresh folder.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "addin/globals.h"
#include "addin/kestrova.h"
#include "common/heapcheck.h"
#include "fakexl.h"
#include "platform/win16/user.h"

namespace addintest {

inline LRESULT main_window_proc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProc(h, m, w, l); }

// SetUp loads the add-in through LIBMAIN but does not open it; a test calls open() when it needs
// xlAutoOpen to have run.
struct Addin : ::testing::Test {
    fakexl::Excel excel;
    KvBatchSink &sink = kvtest::fresh_batch_sink();
    std::filesystem::path root;
    bool opened = false;

    std::filesystem::path addin_dir() const { return root / "KESTROVA"; }
    std::filesystem::path marker() const { return addin_dir() / "kvx21.mex"; }

    void SetUp() override
    {
        // mkdtemp writes the final name into this array, so it cannot be a string literal pointer.
        char pattern[] = "/tmp/kvaddinXXXXXX";
        root = mkdtemp(pattern);
        std::filesystem::create_directories(addin_dir());
        std::filesystem::create_directories(root / "WORK");
        std::ofstream(marker()) << "!"; // most tests are not about the first-run notice
        KVDOS_MAP_DRIVE('C', root.c_str());
        excel.main_window = KVWIN_CREATE("ExcelMain", main_window_proc, 0);
        fakexl::install(&excel);
        LIBMAIN(1, 0, 0, "");
    }
    void TearDown() override
    {
        // Closes for tests that did not call close(), so the add-in can release its strings before
        // they are counted.
        if (opened)
            xlAutoClose();
        // Must come before install(nullptr), which frees the strings still held.
        EXPECT_EQ(excel.outstanding(), 0) << "strings of Excel left unreleased";
        fakexl::install(nullptr);
        std::filesystem::remove_all(root);
    }
    void open()
    {
        // A failed assertion leaves this function before opened is set, so TearDown does not close
        // an add-in that never opened.
        ASSERT_EQ(xlAutoOpen(), 1);
        opened = true;
    }
    void close()
    {
        EXPECT_EQ(xlAutoClose(), 1);
        // Keeps TearDown from closing a second time.
        opened = false;
    }
    std::vector<std::string> boxes() const
    {
        std::vector<std::string> t;
        for (const KvUiEvent &e : sink.log)
            if (e.kind == "box")
                t.push_back("[" + e.title + "] " + e.text);
        return t;
    }
    std::string box_log() const
    {
        std::string s;
        for (const std::string &b : boxes())
            s += b + "\n";
        return s;
    }
};

} // namespace addintest
