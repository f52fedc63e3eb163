// heapcheck — shared test support: every test starts with a clean win16 state and fails when it
// leaves heap blocks live.
//
// Including this header in any source of a test program installs the check for the whole
// program (once). After each test that left blocks live, the test fails with the live-block
// report and the blocks are freed, so the next test starts clean. Before each test the batch
// sink is installed and emptied, heap fault injection is disarmed, the clock runs free and
// every window, message, timer and key state is forgotten.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "platform/win16/uisink.h"
#include "platform/win16/win16.h"

namespace kvtest {

inline std::string heap_report()
{
    size_t n = KVHEAP_LIVE_REPORT(nullptr, 0);
    std::string s(n + 1, '\0');
    KVHEAP_LIVE_REPORT(s.data(), s.size());
    s.resize(n);
    return s;
}

// Installs the built-in batch sink, emptied, and returns it.
inline KvBatchSink &fresh_batch_sink()
{
    KVUI_SET_SINK(nullptr);
    KVUI_BATCH().clear();
    return KVUI_BATCH();
}

class HeapCheckListener : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo &) override
    {
        fresh_batch_sink();
        KVHEAP_FAIL_ALLOC_AT(0);
        KVHEAP_FAIL_LOCK_AT(0);
        KVHEAP_SET_BUDGET(0);
        KVCLOCK_FREEZE(0);
        KVUSER_RESET();
    }
    void OnTestEnd(const ::testing::TestInfo &) override
    {
        int live = KVHEAP_LIVE_BLOCKS();
        if (live == 0)
            return;
        // Attributed to the test that just ended.
        ADD_FAILURE() << live << " heap block(s) left live:\n" << heap_report();
        KVHEAP_FREE_ALL();
    }
};

inline bool install_heap_check()
{
    ::testing::UnitTest::GetInstance()->listeners().Append(new HeapCheckListener);
    return true;
}

// One install per program, however many sources include this header.
inline const bool heap_check_installed = install_heap_check();

} // namespace kvtest
