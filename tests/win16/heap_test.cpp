// The global heap: handles, locks, alignment, moves, fault injection and the live report.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "common/heapcheck.h"
#include "platform/win16/win16.h"

namespace {

// An address is a multiple of 64 when its low six bits are clear: 128 & 63 is 0, while 100 & 63 is
// 36.
bool aligned64(const void *p)
{
    return (reinterpret_cast<uintptr_t>(p) & 63) == 0;
}

TEST(Heap, HandlesAreNonZeroDistinctAndNotReusedWhileLive)
{
    std::set<HGLOBAL> seen;
    HGLOBAL h[40];
    for (HGLOBAL &x : h) {
        x = GlobalAllocLabeled(GHND, 10, "test (h)");
        ASSERT_NE(x, 0);
        // insert reports false in second when the value is already in the set, so a repeated
        // handle fails here.
        EXPECT_TRUE(seen.insert(x).second) << "handle " << x << " handed out twice";
    }
    EXPECT_EQ(KVHEAP_LIVE_BLOCKS(), 40);
    // A freed handle is not handed out again at once, so a stale copy stays invalid.
    HGLOBAL freed = h[5];
    // GlobalFree answers 0 for success and gives the handle back on failure.
    EXPECT_EQ(GlobalFree(freed), 0);
    HGLOBAL next = GlobalAlloc(GHND, 10);
    EXPECT_NE(next, freed);
    EXPECT_EQ(GlobalSize(freed), 0u);
    EXPECT_EQ(GlobalLock(freed), nullptr);
    // The new handle takes the freed one's slot, so the loop below frees 40 live blocks and no
    // stale handle.
    h[5] = next;
    for (HGLOBAL x : h)
        EXPECT_EQ(GlobalFree(x), 0);
    EXPECT_EQ(KVHEAP_LIVE_BLOCKS(), 0);
}

TEST(Heap, LockCountsAndStableAlignedAddresses)
{
    HGLOBAL h = GlobalAllocLabeled(GHND, 100, "test (h)");
    ASSERT_NE(h, 0);
    EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 0u);
    void *a = GlobalLock(h);
    void *b = GlobalLock(h);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(aligned64(a));
    EXPECT_EQ(a, b);
    EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 2u);
    EXPECT_EQ(GlobalHandle(a), h);
    // Offset 99 is the last byte of the 100-byte block: an address inside a block finds its
    // handle, not just the start.
    EXPECT_EQ(GlobalHandle(static_cast<char *>(a) + 99), h);
    // Compacting moves only unlocked blocks.
    GlobalCompact(0);
    // This third lock brings the count to 3. The unlocks below leave 2, 1 and 0, and the result is
    // nonzero while locks remain.
    EXPECT_EQ(GlobalLock(h), a);
    EXPECT_NE(GlobalUnlock(h), 0);
    EXPECT_NE(GlobalUnlock(h), 0);
    EXPECT_EQ(GlobalUnlock(h), 0); // the last unlock: no longer locked
    EXPECT_EQ(GlobalUnlock(h), 0); // one too many: still quietly 0
    EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 0u);
    // Fixing a block shows up in the same count as a lock, and unfixing takes it off again.
    GlobalFix(h);
    EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 1u);
    GlobalUnfix(h);
    EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 0u);
    EXPECT_EQ(GlobalFree(h), 0);
}

TEST(Heap, ZeroInitAndGarbage)
{
    HGLOBAL z = GlobalAlloc(GHND, 200);
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, 200);
    auto *pz = static_cast<unsigned char *>(GlobalLock(z));
    auto *pg = static_cast<unsigned char *>(GlobalLock(g));
    ASSERT_TRUE(pz && pg);
    int zeros = 0, garbage = 0;
    for (int i = 0; i < 200; i++) {
        zeros += pz[i] == 0;
        // A block allocated without GMEM_ZEROINIT is filled with 0xCD, so code that wrongly counts
        // on zeroed memory meets a recognisable value. Each comparison adds 0 or 1, so both sums
        // must reach 200.
        garbage += pg[i] == 0xCD;
    }
    EXPECT_EQ(zeros, 200);
    EXPECT_EQ(garbage, 200);
    GlobalFree(z);
    GlobalFree(g);
}

TEST(Heap, UnlockedBlockMovesOnCompactAndKeepsItsData)
{
    HGLOBAL h = GlobalAlloc(GHND, 64);
    auto *p = static_cast<char *>(GlobalLock(h));
    std::strcpy(p, "kept across the move");
    GlobalUnlock(h);
    // With no lock held the block moves, so p is stale from here on. It is used below as a bare
    // address to look up and is not read through.
    GlobalCompact(0);
    auto *q = static_cast<char *>(GlobalLock(h));
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(aligned64(q));
    EXPECT_STREQ(q, "kept across the move");
    EXPECT_EQ(GlobalHandle(p), 0) << "the old address must no longer name the block";
    GlobalUnlock(h);
    GlobalFree(h);
}

TEST(Heap, ReAllocKeepsContentsAndZeroesTheNewTail)
{
    HGLOBAL h = GlobalAlloc(GHND, 10);
    auto *p = static_cast<unsigned char *>(GlobalLock(h));
    for (int i = 0; i < 10; i++)
        p[i] = static_cast<unsigned char>(i + 1);
    GlobalUnlock(h);
    ASSERT_EQ(GlobalReAlloc(h, 5000, GMEM_MOVEABLE | GMEM_ZEROINIT), h);
    EXPECT_EQ(GlobalSize(h), 5000u);
    // The block may have moved while it grew, so the pointer has to be fetched again by a new
    // lock.
    p = static_cast<unsigned char *>(GlobalLock(h));
    for (int i = 0; i < 10; i++)
        ASSERT_EQ(p[i], i + 1) << "byte " << i;
    for (int i = 10; i < 5000; i++)
        ASSERT_EQ(p[i], 0) << "byte " << i;
    GlobalUnlock(h);
    // Shrinking keeps the front of the block. Byte i was set to i + 1, so the last byte left,
    // p[2], must be 3.
    ASSERT_EQ(GlobalReAlloc(h, 3, 0), h);
    EXPECT_EQ(GlobalSize(h), 3u);
    p = static_cast<unsigned char *>(GlobalLock(h));
    EXPECT_EQ(p[2], 3);
    GlobalUnlock(h);
    GlobalFree(h);
}

TEST(Heap, ReAllocOfALockedBlock)
{
    HGLOBAL h = GlobalAlloc(GHND, 10);
    void *p = GlobalLock(h);
    // Within its room it grows in place; beyond it, only when the caller lets it move.
    EXPECT_EQ(GlobalReAlloc(h, 60, GMEM_ZEROINIT), h);
    EXPECT_EQ(GlobalLock(h), p);
    GlobalUnlock(h);
    // Without GMEM_MOVEABLE a locked block that would have to move is refused, and it keeps its 60
    // bytes.
    EXPECT_EQ(GlobalReAlloc(h, 4096, GMEM_ZEROINIT), 0);
    EXPECT_EQ(GlobalSize(h), 60u);
    EXPECT_EQ(GlobalReAlloc(h, 4096, GMEM_MOVEABLE | GMEM_ZEROINIT), h);
    EXPECT_EQ(GlobalSize(h), 4096u);
    // One lock is left at this point: two were taken and one was released before the move. The
    // address in p is no longer valid, which is why the block is locked again below.
    EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 1u) << "the lock survives the move";
    void *q = GlobalLock(h);
    EXPECT_TRUE(aligned64(q));
    GlobalUnlock(h);
    GlobalUnlock(h);
    GlobalFree(h);
}

TEST(Heap, InvalidHandlesFailQuietly)
{
    HGLOBAL freed = GlobalAlloc(GHND, 8);
    GlobalFree(freed);
    // Zero, a freed handle and two numbers that were not handed out must all behave alike.
    for (HGLOBAL h : {HGLOBAL(0), freed, HGLOBAL(0xFFFF), HGLOBAL(0x7777)}) {
        SCOPED_TRACE(h);
        EXPECT_EQ(GlobalLock(h), nullptr);
        EXPECT_EQ(GlobalUnlock(h), 0);
        EXPECT_EQ(GlobalSize(h), 0u);
        EXPECT_EQ(GlobalFlags(h), UINT(GMEM_INVALID_HANDLE));
        EXPECT_EQ(GlobalReAlloc(h, 10, GMEM_MOVEABLE), 0);
        // Getting the handle back is how GlobalFree reports failure.
        EXPECT_EQ(GlobalFree(h), h);
        GlobalFix(h);
        GlobalUnfix(h);
    }
    int local = 0;
    EXPECT_EQ(GlobalHandle(&local), 0);
    EXPECT_EQ(GlobalHandle(nullptr), 0);
}

TEST(Heap, LockedBlockCanBeFreed)
{
    HGLOBAL h = GlobalAlloc(GHND, 8);
    ASSERT_NE(GlobalLock(h), nullptr);
    // A lock still held does not stop the free, and the block leaves the live count.
    EXPECT_EQ(GlobalFree(h), 0);
    EXPECT_EQ(KVHEAP_LIVE_BLOCKS(), 0);
}

TEST(Heap, FaultInjectionHitsExactlyTheNthCall)
{
    struct Case {
        int n;
    } cases[] = {{1}, {2}, {5}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.n);
        // The count starts when the fault is armed and the fault fires once. With n = 2, the
        // second of the seven calls returns 0 and the third succeeds again.
        KVHEAP_FAIL_ALLOC_AT(c.n);
        HGLOBAL h[7] = {};
        for (int i = 0; i < 7; i++) {
            h[i] = GlobalAlloc(GHND, 16);
            EXPECT_EQ(h[i] == 0, i + 1 == c.n) << "allocation " << i + 1;
        }
        // One entry in h is the 0 from the failed call, which GlobalFree accepts quietly.
        for (HGLOBAL x : h)
            GlobalFree(x);
    }
    // GlobalReAlloc counts as an allocation; its failure leaves the block as it was.
    HGLOBAL h = GlobalAlloc(GHND, 16);
    KVHEAP_FAIL_ALLOC_AT(1);
    EXPECT_EQ(GlobalReAlloc(h, 32, GMEM_MOVEABLE), 0);
    EXPECT_EQ(GlobalSize(h), 16u);
    EXPECT_EQ(GlobalReAlloc(h, 32, GMEM_MOVEABLE), h);

    // The third lock from here fails, so the count stays at 2, and the fourth succeeds because the
    // fault is spent.
    KVHEAP_FAIL_LOCK_AT(3);
    EXPECT_NE(GlobalLock(h), nullptr);
    EXPECT_NE(GlobalLock(h), nullptr);
    EXPECT_EQ(GlobalLock(h), nullptr);
    EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 2u) << "a failed lock is not counted";
    EXPECT_NE(GlobalLock(h), nullptr);
    long before = KVHEAP_LOCK_CALLS();
    GlobalLock(h);
    EXPECT_EQ(KVHEAP_LOCK_CALLS(), before + 1);
    GlobalFree(h);
}

TEST(Heap, BudgetAndFreeSpace)
{
    KVHEAP_SET_BUDGET(1000);
    EXPECT_EQ(GetFreeSpace(0), 1000u);
    HGLOBAL a = GlobalAlloc(GHND, 600);
    ASSERT_NE(a, 0);
    EXPECT_EQ(GetFreeSpace(0), 400u);
    // 600 of 1000 bytes are used, so 401 is one too many and 400 fits exactly. The refused request
    // must not use up any budget, or the next one would fail.
    EXPECT_EQ(GlobalAlloc(GHND, 401), 0);
    HGLOBAL b = GlobalAlloc(GHND, 400);
    EXPECT_NE(b, 0);
    EXPECT_EQ(GetFreeSpace(0), 0u);
    EXPECT_EQ(GlobalCompact(0), 0u);
    // With nothing left, growing a from 600 to 601 fails for the sake of one byte.
    EXPECT_EQ(GlobalReAlloc(a, 601, GMEM_MOVEABLE), 0);
    GlobalFree(b);
    EXPECT_EQ(GlobalCompact(0), 400u);
    GlobalFree(a);
    // Setting 0 brings back the default budget, reported as 64 MB.
    KVHEAP_SET_BUDGET(0);
    EXPECT_EQ(GetFreeSpace(0), 64u * 1024u * 1024u);
}

TEST(Heap, LiveReportNamesLabels)
{
    HGLOBAL a = GlobalAllocLabeled(GHND, 1024, "sense (hinput_vector)");
    HGLOBAL b = GlobalAlloc(GHND, 8);
    GlobalLock(a);
    std::string r = kvtest::heap_report();
    char want[96];
    // The text must match the report column for column: sizes are right-aligned, so 1024 has eight
    // spaces before it and 8 has eleven.
    std::snprintf(want, sizeof want, "handle %5u        1024 bytes  1 locks  sense (hinput_vector)\n", a);
    EXPECT_NE(r.find(want), std::string::npos) << r;
    std::snprintf(want, sizeof want, "handle %5u           8 bytes  0 locks  (no label)\n", b);
    EXPECT_NE(r.find(want), std::string::npos) << r;
    // A short buffer gets a terminated prefix; the return says how long the whole report is.
    char small[10];
    // Ten bytes hold nine characters and the terminator.
    EXPECT_EQ(KVHEAP_LIVE_REPORT(small, sizeof small), r.size());
    EXPECT_EQ(std::string(small), r.substr(0, 9));
    GlobalFree(a);
    GlobalFree(b);
    EXPECT_EQ(kvtest::heap_report(), "");
}

TEST(HeapCheck, ListenerFailsALeakingTestAndFreesItsBlocks)
{
    GlobalAllocLabeled(GHND, 12, "leaky (hthing)");
    kvtest::HeapCheckListener listener;
    // The listener is called by hand on a deliberate leak. The macro catches the failure it raises
    // and passes if there is exactly one and its text contains the block's label.
    EXPECT_NONFATAL_FAILURE(listener.OnTestEnd(*::testing::UnitTest::GetInstance()->current_test_info()),
                            "leaky (hthing)");
    EXPECT_EQ(KVHEAP_LIVE_BLOCKS(), 0);
}

TEST(HeapCheck, TestStartRestoresAnEmptyBatchSinkAndDisarmsFaults)
{
    struct Other : KvBatchSink {
    } other;
    // This box goes to the batch sink's log, because the sink is replaced only on the next line.
    // It gives OnTestStart something to empty.
    MessageBox(0, "left over", "Old", MB_OK);
    KVUI_SET_SINK(&other);
    // If this fault stayed armed, the GlobalAlloc at the end of the test would return 0.
    KVHEAP_FAIL_ALLOC_AT(1);
    kvtest::HeapCheckListener().OnTestStart(*::testing::UnitTest::GetInstance()->current_test_info());
    EXPECT_EQ(KVUI_SINK(), &KVUI_BATCH());
    EXPECT_TRUE(KVUI_BATCH().log.empty());
    HGLOBAL h = GlobalAlloc(GHND, 4);
    EXPECT_NE(h, 0);
    GlobalFree(h);
}

} // namespace

namespace {

TEST(Heap, ModifyFlagsAndEmptyBlocks)
{
    HGLOBAL h = GlobalAlloc(GHND, 40);
    EXPECT_EQ(GlobalFlags(h) & GMEM_DISCARDABLE, 0u);
    // With GMEM_MODIFY the call changes flags and ignores the size, so 9999 has no effect.
    EXPECT_EQ(GlobalReAlloc(h, 9999, GMEM_MODIFY | GMEM_DISCARDABLE), h);
    EXPECT_EQ(GlobalFlags(h) & GMEM_DISCARDABLE, UINT(GMEM_DISCARDABLE));
    EXPECT_EQ(GlobalSize(h), 40u) << "GMEM_MODIFY leaves the size alone";
    GlobalFree(h);

    // A block of no bytes still gets a real handle and a non-null, aligned address.
    HGLOBAL empty = GlobalAllocLabeled(GHND, 0, "empty (h)");
    ASSERT_NE(empty, 0);
    EXPECT_EQ(GlobalSize(empty), 0u);
    void *p = GlobalLock(empty);
    EXPECT_NE(p, nullptr);
    EXPECT_TRUE(aligned64(p));
    GlobalUnlock(empty);
    EXPECT_EQ(GlobalFree(empty), 0);
}

} // namespace
