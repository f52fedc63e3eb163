// The Excel call bridge: checked calls, their messages, and the temporary pool.
#include <gtest/gtest.h>

#include "addin/framewrk.h"
#include "common/heapcheck.h"
#include "fakexl.h"
#include "platform/kvdlg/kvdlg.h"

namespace {

// Every test gets its own scripted Excel and a fresh sink that records message boxes. SetUp
// installs that Excel and opens the temporary pool; TearDown closes the pool, counts the strings
// Excel handed out and uninstalls the host. A test that receives a string in its own result record
// must therefore pass it to xlFree before it ends.
struct Bridge : ::testing::Test {
    fakexl::Excel excel;
    KvBatchSink &sink = kvtest::fresh_batch_sink();
    void SetUp() override
    {
        fakexl::install(&excel);
        // A fatal failure here makes gtest skip the test body, so no test runs against a pool that
        // did not open.
        ASSERT_EQ(INITFRAMEWORK(), 1);
    }
    void TearDown() override
    {
        CLOSEFRAMEWRK();
        EXPECT_EQ(excel.outstanding(), 0) << "strings of Excel left unreleased";
        // The fake is a member of the fixture and dies with it, so the host pointer has to be
        // cleared first.
        fakexl::install(nullptr);
    }
    // Keeps the boxes in the order shown, so comparing the whole vector also checks their number
    // and sequence.
    std::vector<std::string> box_texts() const
    {
        std::vector<std::string> t;
        for (const KvUiEvent &e : sink.log)
            if (e.kind == "box")
                t.push_back(e.text);
        return t;
    }
};

const char ZERO_PARAMETER[] =
    "Internal Error: Notify ZWK - A zero parameter is being passed to Excel. Check memory...\n";

TEST_F(Bridge, NullArgumentFailsWithoutCallingExcel)
{
    XLOPER result;
    // The null stands between two good values, so the check must look at every argument. The cast
    // gives the variadic call a pointer of the type it reads.
    EXPECT_EQ(QELEXCEL("Caller", 0, 0, 1, xlfGetBar, &result, 3, TEMPNUM(1), (LPXLOPER) nullptr, TEMPNUM(0)), 32);
    EXPECT_TRUE(excel.calls.empty());
    ASSERT_EQ(box_texts(), std::vector<std::string>{ZERO_PARAMETER});
    for (const KvUiEvent &e : sink.log) {
        if (e.kind == "box") {
            EXPECT_EQ(e.title + " / " + e.icon + " / " + e.buttons, "Kestrova Error / exclamation / OK");
        }
    }
    // Both TEMPNUM values were built before QELEXCEL was entered, so even a refused call has to
    // empty the pool.
    EXPECT_EQ(KVFRAMEWRK_POOL_USED(), 0);

    sink.clear();
    // The null result record is allowed; it is the null argument that makes this fail.
    EXPECT_EQ(JustExcel4(xlfEcho, nullptr, 1, (LPXLOPER) nullptr), 32);
    EXPECT_TRUE(excel.calls.empty());
    EXPECT_EQ(box_texts(), std::vector<std::string>{ZERO_PARAMETER});
}

TEST_F(Bridge, FailedCallsAreExplainedBoxByBox)
{
    // The first box names the call, then one box follows for each bit set in the return code,
    // lowest bit first. For example 2 | 4 | 8 gives function number, argument count and XLOPER, in
    // that order. Without a routine name the "Routine [...] Called" part drops out, and flag bits
    // of the function number are spelled out after its low part.
    struct Case {
        const char *routine;
        int function;
        int rc;
        std::vector<std::string> boxes;
    } cases[] = {
        {"GetBar", xlfGetBar, xlretAbort | xlretFailed,
         {"Internal Error: Notify ZWK - Routine [GetBar] Called Excel4(182) callback failed:",
          "Internal Error: Notify ZWK - Macro Halted\n", "Internal Error: Notify ZWK - Command failed\n"}},
        {nullptr, xlcAlert, xlretFailed,
         {"Internal Error: Notify ZWK - Excel4(118 | xlCommand) callback failed:",
          "Internal Error: Notify ZWK - Command failed\n"}},
        {nullptr, xlSpecial | xlIntl | xlPrompt | 9, xlretInvXlfn | xlretInvCount | xlretInvXloper,
         {"Internal Error: Notify ZWK - Excel4(9 | xlSpecial | xlIntl | xlPrompt) callback failed:",
          "Internal Error: Notify ZWK - Invalid Function Number\n",
          "Internal Error: Notify ZWK - Invalid Number of Arguments\n", "Internal Error: Notify ZWK - Invalid XLOPER\n"}},
        {"R", xlfEcho, xlretStackOvfl | xlretUncalced,
         {"Internal Error: Notify ZWK - Routine [R] Called Excel4(87) callback failed:",
          "Internal Error: Notify ZWK - Stack Overflow\n", "Internal Error: Notify ZWK - Uncalced cell\n"}},
    };
    for (const Case &c : cases) {
        sink.clear();
        excel.forced_rc[c.function] = c.rc;
        XLOPER result;
        // The answer is 32 whatever bits Excel returned: the last case forces 16 | 64 = 80 and
        // still yields 32.
        EXPECT_EQ(QELEXCEL(c.routine, 0, 0, 1, c.function, &result, 1, TEMPNUM(1)), 32) << c.function;
        EXPECT_EQ(box_texts(), c.boxes);
        EXPECT_EQ(KVFRAMEWRK_POOL_USED(), 0);
    }
}

TEST_F(Bridge, ArgumentCountExcelCannotTakeIsRefusedBeforeTheCall)
{
    EXPECT_EQ(QELEXCEL(nullptr, 0, 0, 1, xlfSum, nullptr, -1), 32);
    EXPECT_TRUE(excel.calls.empty());
    EXPECT_EQ(box_texts(), (std::vector<std::string>{"Internal Error: Notify ZWK - Excel4(4) callback failed:",
                                                     "Internal Error: Notify ZWK - Invalid Number of Arguments\n"}));
    // Excel4 takes at most 30 arguments. The call claims 31 but passes none, so the count must be
    // refused before the argument list is read. JustExcel4 hands back the precise code, where
    // QELEXCEL above turns it into 32.
    EXPECT_EQ(JustExcel4(xlfSum, nullptr, 31), xlretInvCount);
    EXPECT_TRUE(excel.calls.empty());
}

TEST_F(Bridge, ErrorResultsFailAndAreExplainedOnlyWhenAsked)
{
    // An error value counts as failure with or without a box; the explain flag decides only
    // whether it is shown. Code 99 has no name in the bridge, so its message ends right after "is
    // ".
    struct Case {
        const char *routine;
        int16_t explain;
        WORD err;
        std::vector<std::string> boxes;
    } cases[] = {
        {"Quiet", 0, xlerrNA, {}},
        {"GetBar", 1, xlerrNA, {"Internal Error: Notify ZWK - Routine [GetBar] Called QELEXCEL(182) - xltypeErr is xlerrNA"}},
        {nullptr, 1, xlerrValue, {"Internal Error: Notify ZWK - Excel4(182): xltypeErr is xlerrValue"}},
        {nullptr, 1, xlerrDiv0, {"Internal Error: Notify ZWK - Excel4(182): xltypeErr is xlerrDiv0"}},
        {"X", 1, 99, {"Internal Error: Notify ZWK - Routine [X] Called QELEXCEL(182) - xltypeErr is "}},
    };
    for (const Case &c : cases) {
        sink.clear();
        excel.forced_err[xlfGetBar] = c.err;
        XLOPER result;
        EXPECT_EQ(QELEXCEL(c.routine, 0, 0, c.explain, xlfGetBar, &result, 0), 32);
        EXPECT_EQ(box_texts(), c.boxes);
    }
    // JustExcel4 takes an error as an answer: 32, silently.
    sink.clear();
    XLOPER result;
    // The 99 forced by the last case is still in effect here.
    EXPECT_EQ(JustExcel4(xlfGetBar, &result, 0), 32);
    EXPECT_TRUE(box_texts().empty());
}

TEST_F(Bridge, UnexpectedTypeIsReportedButNotFailed)
{
    XLOPER result;
    // The third argument is a mask of the types the caller expects; the other tests pass 0 where
    // they want no type check. A mismatch shows a box, but the call still returns 0 and the result
    // stays usable.
    EXPECT_EQ(QELEXCEL(nullptr, 0, xltypeStr, 1, xlfAddBar, &result, 0), 0);
    EXPECT_EQ(box_texts(), std::vector<std::string>{
                               "Internal Error: Notify ZWK, QELEXCEL(151) returned unexpected type of xltypeNum"});
    sink.clear();
    EXPECT_EQ(QELEXCEL("Dir", 0, xltypeNum | xltypeInt, 1, xlfDirectory, &result, 0), 0);
    EXPECT_EQ(box_texts(), std::vector<std::string>{"Internal Error: Notify ZWK, Routine [Dir] Called QELEXCEL(123) "
                                                    "which returned unexpected type of xltypeStr"});
    // The type report does not release the answer, so the directory string still belongs to this
    // test.
    JustExcel4(xlFree, nullptr, 1, &result);
    sink.clear();
    EXPECT_EQ(QELEXCEL("Dir", 0, xltypeStr, 1, xlfDirectory, &result, 0), 0);
    EXPECT_TRUE(box_texts().empty());
    JustExcel4(xlFree, nullptr, 1, &result);
}

TEST_F(Bridge, WithoutResultRecordNothingStaysAllocatedInExcel)
{
    // With no record to put the string in, the bridge has to call xlFree itself; the count of one
    // below proves it did.
    EXPECT_EQ(QELEXCEL("Name", 0, xltypeStr, 1, xlGetName, nullptr, 0), 0);
    EXPECT_EQ(excel.outstanding(), 0);
    EXPECT_EQ(excel.count_calls(xlFree), 1);
    // No answer to release after an error value or a failed call.
    excel.forced_err[xlGetName] = xlerrValue;
    EXPECT_EQ(QELEXCEL("Name", 0, 0, 0, xlGetName, nullptr, 0), 32);
    // Cleared so that the next call meets only the forced return code.
    excel.forced_err.clear();
    excel.forced_rc[xlGetName] = xlretFailed;
    QELEXCEL("Name", 0, 0, 0, xlGetName, nullptr, 0);
    // Still one: neither the error value nor the failed call led to another xlFree.
    EXPECT_EQ(excel.count_calls(xlFree), 1);
    // With the caller's record the answer stays the caller's.
    excel.forced_rc.clear();
    XLOPER name;
    EXPECT_EQ(QELEXCEL("Name", 0, xltypeStr, 1, xlGetName, &name, 0), 0);
    EXPECT_EQ(excel.outstanding(), 1);
    EXPECT_EQ(fakexl::text_of(&name), "C:\\KESTROVA\\KESTROVA.XLL");
    JustExcel4(xlFree, nullptr, 1, &name);
}

TEST_F(Bridge, TwentyFiveTemporaryNumbersAreAllValidForOneCall)
{
    std::vector<double> seen;
    // The values are copied while the call is running, because the pool is released by the time
    // QELEXCEL returns. An argument of the wrong type is recorded as -1, which no i * 1.5 can
    // equal.
    excel.spy = [&](int fn, int count, LPXLOPER *args) {
        if (fn == xlfSum)
            for (int i = 0; i < count; i++)
                seen.push_back((args[i]->xltype & XLTYPE_MASK) == xltypeNum ? args[i]->val.num : -1);
    };
    // These pointers are collected while the pool grows, so growth must not move values already
    // handed out.
    LPXLOPER a[25];
    for (int i = 0; i < 25; i++)
        a[i] = TEMPNUM(i * 1.5);
    EXPECT_GT(KVFRAMEWRK_POOL_SIZE(), 200); // the pool had to grow while the values were built
    excel.forced_err[xlfSum] = xlerrNA;    // any answer will do; what counts is what Excel saw
    QELEXCEL(nullptr, 0, 0, 0, xlfSum, nullptr, 25, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9],
             a[10], a[11], a[12], a[13], a[14], a[15], a[16], a[17], a[18], a[19], a[20], a[21], a[22], a[23], a[24]);
    ASSERT_EQ(seen.size(), 25u);
    for (int i = 0; i < 25; i++)
        EXPECT_EQ(seen[i], i * 1.5) << i;
    EXPECT_EQ(KVFRAMEWRK_POOL_USED(), 0);
    EXPECT_EQ(KVHEAP_LIVE_BLOCKS(), 1); // the grown pool is one block again
    // The next call of that size needs no further block.
    int size = KVFRAMEWRK_POOL_SIZE();
    // The same number of values now fits without the size changing, which shows that the merged
    // block kept the room gained by growing.
    for (int i = 0; i < 25; i++)
        ASSERT_NE(TEMPNUM(i), nullptr);
    EXPECT_EQ(KVFRAMEWRK_POOL_SIZE(), size);
    // No call consumed these values, so they have to be released by hand.
    FREEALLTEMPMEMORY();
}

TEST_F(Bridge, TemporaryValuesHoldWhatTheirBuilderSays)
{
    char text[] = "\003abc";
    // TEMPSTR keeps the pointer, so the text must outlive the XLOPER. TEMPBOOL turns any nonzero
    // value, here -7, into 1.
    LPXLOPER s = TEMPSTR(text), b = TEMPBOOL(-7), i = TEMPINT(-3), e = TEMPERR(xlerrRef), m = TEMPMISSING();
    EXPECT_EQ(s->xltype, xltypeStr);
    EXPECT_EQ(s->val.str, text); // not copied
    EXPECT_EQ(b->xltype, xltypeBool);
    EXPECT_EQ(b->val.xbool, 1);
    EXPECT_EQ(i->val.w, -3);
    EXPECT_EQ(e->xltype, xltypeErr);
    EXPECT_EQ(e->val.err, xlerrRef);
    EXPECT_EQ(m->xltype, xltypeMissing);

    // Each reference carries the active sheet's id, 77 in the fake. A whole row spans columns 0 to
    // 255 and a whole column rows 0 to 16383, the full Excel 5 sheet; TEMPACTIVECELL takes the row
    // before the column.
    struct Case {
        LPXLOPER ref;
        WORD r1, r2;
        BYTE c1, c2;
    } refs[] = {
        {TEMPACTIVEREF(1, 4, 2, 3), 1, 4, 2, 3},
        {TEMPACTIVECELL(9, 7), 9, 9, 7, 7},
        {TEMPACTIVEROW(5), 5, 5, 0, 255},
        {TEMPACTIVECOLUMN(6), 0, 16383, 6, 6},
    };
    for (const Case &c : refs) {
        ASSERT_NE(c.ref, nullptr);
        EXPECT_EQ(c.ref->xltype, xltypeRef);
        EXPECT_EQ(c.ref->val.mref.idSheet, 77u);
        ASSERT_EQ(c.ref->val.mref.lpmref->count, 1);
        const XLREF &r = c.ref->val.mref.lpmref->reftbl[0];
        EXPECT_EQ(r.rwFirst, c.r1);
        EXPECT_EQ(r.rwLast, c.r2);
        EXPECT_EQ(r.colFirst, c.c1);
        EXPECT_EQ(r.colLast, c.c2);
    }
    EXPECT_EQ(b->val.xbool, 1); // still intact after the sheet-id calls
    FREEALLTEMPMEMORY();
    excel.forced_rc[xlSheetId] = xlretFailed;
    // Without a sheet id no reference can be built, so the caller gets null and must check for it.
    EXPECT_EQ(TEMPACTIVECELL(0, 0), nullptr);
}

TEST_F(Bridge, EnableXlMessagesSurroundsTheCallOnly)
{
    // Starting at -1 tells a spy that never ran apart from a real depth of 0.
    int depth_during = -1;
    excel.spy = [&](int, int, LPXLOPER *) { depth_during = KVDLG_XL_MESSAGES_DEPTH(); };
    XLOPER r;
    QELEXCEL(nullptr, 1, 0, 1, xlfShowBar, &r, 0);
    EXPECT_EQ(depth_during, 1);
    EXPECT_EQ(KVDLG_XL_MESSAGES_DEPTH(), 0);
    QELEXCEL(nullptr, 0, 0, 1, xlfShowBar, &r, 0);
    EXPECT_EQ(depth_during, 0);
}

TEST_F(Bridge, PoolFailuresAreReported)
{
    struct Case {
        int fail_alloc, fail_lock;
        const char *text;
    } cases[] = {
        {1, 0, "Internal Error: Notify ZWK - GetTempMemory Could Not Re-Alloc"},
        {0, 1, "Internal Error: Notify ZWK - GetTempMemory Could Not Re-LOCK"},
    };
    for (const Case &c : cases) {
        sink.clear();
        // Small requests use up the 200 bytes the pool starts with, so the TEMPNUM below is forced
        // to ask for another block.
        while (GETTEMPMEMORY(8)) // fill the first block
            if (KVFRAMEWRK_POOL_USED() >= 200)
                break;
        KVHEAP_FAIL_ALLOC_AT(c.fail_alloc);
        KVHEAP_FAIL_LOCK_AT(c.fail_lock);
        EXPECT_EQ(TEMPNUM(1), nullptr);
        // Setting 0 disarms the forced failure before the checks and the next case.
        KVHEAP_FAIL_ALLOC_AT(0);
        KVHEAP_FAIL_LOCK_AT(0);
        EXPECT_EQ(box_texts(), std::vector<std::string>{c.text});
        FREEALLTEMPMEMORY();
        // In the second case the new block was allocated but could not be locked; it must be given
        // back and only the first block remain.
        EXPECT_EQ(KVHEAP_LIVE_BLOCKS(), 1);
    }
}

TEST_F(Bridge, StartAndEndOfThePool)
{
    // Closes the pool SetUp opened, so that the next request meets no pool at all.
    CLOSEFRAMEWRK();
    EXPECT_EQ(KVHEAP_LIVE_BLOCKS(), 0);
    EXPECT_EQ(GETTEMPMEMORY(10), nullptr);
    EXPECT_EQ(box_texts(), std::vector<std::string>{"Internal Error: Notify ZWK - Calling GetTempMemory With No ptr_MemBlock"});

    struct Case {
        int fail_alloc, fail_lock;
        const char *text;
    } cases[] = {
        {1, 0, "Internal Programmer Error: Notify ZWK - InitFramewrk Allocation Failed"},
        {0, 1, "Internal Programmer Error: Notify ZWK - InitFramewrk LOCK Failed"},
    };
    for (const Case &c : cases) {
        sink.clear();
        KVHEAP_FAIL_ALLOC_AT(c.fail_alloc);
        KVHEAP_FAIL_LOCK_AT(c.fail_lock);
        EXPECT_EQ(INITFRAMEWORK(), 0);
        KVHEAP_FAIL_ALLOC_AT(0);
        KVHEAP_FAIL_LOCK_AT(0);
        EXPECT_EQ(box_texts(), std::vector<std::string>{c.text});
        // A failed start leaves nothing behind, even when the allocation worked and only the lock
        // failed.
        EXPECT_EQ(KVHEAP_LIVE_BLOCKS(), 0);
    }
    // Opens the pool again so that TearDown has one to close.
    EXPECT_EQ(INITFRAMEWORK(), 1);
    EXPECT_EQ(KVFRAMEWRK_POOL_SIZE(), 200);
}

} // namespace
