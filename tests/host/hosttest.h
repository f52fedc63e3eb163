// Shared support of the host's tests: a fresh host per test and a short way to call Excel4v.
#pragma once
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/heapcheck.h"
#include "host/addin.h"
#include "host/menubar.h"
#include "host/registry.h"
#include "host/services.h"
#include "host/workbook.h"
#include "host/xlvalue.h"

namespace hosttest {

inline std::string fake_addin_path()
{
    return std::string(KV_BIN_DIR) + "/libkvfakeaddin.so";
}

// A text value pointing at storage that lives as long as the returned object.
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
};

inline XLOPER num(double d)
{
    return KVX_NUM(d);
}

// Calls the host with copies of the given values; the result stays the caller's to free.
inline int xl(int fn, XLOPER *result, std::vector<XLOPER> args)
{
    std::vector<LPXLOPER> p;
    for (XLOPER &a : args)
        p.push_back(&a);
    return KVHOST_EXCEL4V(fn, result, (int)p.size(), p.data());
}

// Each test starts with the built-in bars, an empty registration table, no documents and
// its own workspace root.
class HostTest : public ::testing::Test {
protected:
    std::filesystem::path root;
    void SetUp() override
    {
        KVADDIN_UNLOAD();
        KVBARS_RESET();
        KVREG_RESET();
        KVWS_RESET();
        unsigned hwnd = KVHOST().main_hwnd;
        KVHOST() = KvHostState();
        KVHOST().main_hwnd = hwnd; // the main window outlives a test, as the program's does
        root = std::filesystem::temp_directory_path() /
               ("kvhost-test-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root);
        std::string error;
        ASSERT_TRUE(KVHOST_SETUP(root.string(), error)) << error;
        KVWS_STARTUP_BOOK(); // as the program starts when it opens no file
        outstanding_at_start = KVX_OUTSTANDING();
    }
    void TearDown() override
    {
        KVADDIN_UNLOAD();
        KVREG_RESET();
        EXPECT_EQ(KVX_OUTSTANDING(), outstanding_at_start) << "host allocations left unreleased";
        std::filesystem::remove_all(root);
    }
    int outstanding_at_start = 0;
};

} // namespace hosttest
