// Shared support of the host's tests: a fresh host per test and a short way to call Excel4v.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/kvhostfix.h"

namespace hosttest {

inline std::string fake_addin_path()
{
    return std::string(KV_BIN_DIR) + "/libkvfakeaddin.so";
}

using kvhostfix::num;
using kvhostfix::Text;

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
        kvhostfix::forget_addin();
        kvhostfix::fresh_host_state(true);
        root = kvhostfix::test_root("kvhost-test");
        ASSERT_NO_FATAL_FAILURE(kvhostfix::start_host(root));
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
