// The core services: unknown functions, xlFree accounting, xlCoerce, ALERT, xlAbort, DIRECTORY.
#include "hosttest.h"

using namespace hosttest;

namespace {
// Calls the core services through the Excel4v entry point. Two kinds of failure are kept apart: a
// return code other than xlretSuccess, and a successful call whose result is an error value.
// SetUp's allocation count is the base for the memory checks, so each host-made text, array or
// reference has to be freed before a test ends.
class Services : public HostTest {};

TEST_F(Services, UnbuiltFunctionsAnswerInvalidFunctionNumber)
{
    // The last entry is a command that works without the prompt flag: the flag is not stripped
    // from the number, so the combination is unknown.
    const int unbuilt[] = {xlStack, xlGetInst + 100, xlfGetWindow, xlcBeep, xlcEditDelete, xlcPaste, 0x0FFF, (int)xlcAlert | (int)xlPrompt};
    for (int fn : unbuilt) {
        // The record starts as a known number, so a host that wrote an error value into it would
        // show up in its type.
        XLOPER r = KVX_NUM(7);
        EXPECT_EQ(KVHOST_EXCEL4V(fn, &r, 0, nullptr), xlretInvXlfn) << fn;
        EXPECT_EQ(r.xltype, xltypeNum) << "the result record is left alone for " << fn;
    }
}

TEST_F(Services, ArgumentCountsAndNullArgumentsAreRefused)
{
    XLOPER r;
    EXPECT_EQ(xl(xlGetName, &r, {num(1)}), xlretInvCount);
    EXPECT_EQ(xl(xlcAlert, &r, {}), xlretInvCount);
    // The xl helper can only pass addresses of real values, so a null pointer in the argument list
    // needs the direct call. It is refused with a code of its own.
    LPXLOPER none[1] = {nullptr};
    EXPECT_EQ(KVHOST_EXCEL4V(xlcAlert, &r, 1, none), xlretInvXloper);
    // Both refusals must come before any box is shown.
    EXPECT_TRUE(KVUI_BATCH().log.empty());
}

TEST_F(Services, XlFreeReleasesEveryHostAllocation)
{
    XLOPER name, bar;
    ASSERT_EQ(xl(xlGetName, &name, {}), xlretSuccess);
    EXPECT_EQ(KVX_TEXT(&name), "C:\\KESTROVA\\KESTROVA.XLL");
    EXPECT_EQ(KVX_OUTSTANDING(), outstanding_at_start + 1);
    // A multi of texts counts its array and each text.
    KvBook *b = KVWS_NEW_BOOK("BOOK1", false, KV_WORKSHEET);
    KVCELL_SET_VALUE(*b->sheets[0], 0, 0, Text("a").x);
    KVCELL_SET_VALUE(*b->sheets[0], 0, 1, Text("b").x);
    // An XLREF gives first row, last row, first column, last column, counted from 0, so this is
    // A1:B1.
    XLOPER ref = KVX_REF(b->sheets[0]->id, {XLREF{0, 0, 0, 1}});
    ASSERT_EQ(xl(xlCoerce, &bar, {ref, num(xltypeMulti)}), xlretSuccess);
    KVX_FREE(ref);
    ASSERT_EQ(bar.xltype, xltypeMulti);
    // The four are the name text, the array and its two texts. The reference was freed before the
    // count, and the texts kept in the cells do not add to it.
    EXPECT_EQ(KVX_OUTSTANDING(), outstanding_at_start + 4);
    // The helper passes copies, so name and bar still hold their old pointers afterwards. The
    // second release below depends on that.
    ASSERT_EQ(xl(xlFree, nullptr, {name, bar}), xlretSuccess);
    EXPECT_EQ(KVX_OUTSTANDING(), outstanding_at_start);
    // Freeing a value the host never made, or twice, releases nothing and never crashes.
    Text mine("not the host's");
    EXPECT_EQ(xl(xlFree, nullptr, {mine.x, name}), xlretSuccess);
    EXPECT_EQ(KVX_OUTSTANDING(), outstanding_at_start);
}

TEST_F(Services, ACallWithoutResultRecordKeepsNothing)
{
    // With no record to hand the text to, the caller could never free it, so the host must not
    // leave it allocated.
    EXPECT_EQ(xl(xlGetName, nullptr, {}), xlretSuccess);
    EXPECT_EQ(KVX_OUTSTANDING(), outstanding_at_start);
}

TEST_F(Services, CoerceConvertsAsExcelDoes)
{
    struct Case {
        const char *what;
        XLOPER in;
        int mask;
        WORD type;
        double number;   // for numeric, logical and error results
        const char *text; // for text results
    };
    // Named objects, because the cases copy only the XLOPERs, which point to these texts.
    Text t12("12.5"), tx("abc"), ttrue(" true ");
    // A fraction is cut off and not rounded, so 2.9 gives 2. An xltypeInt holds 16 bits, at most
    // 32767, so 40000 gives #NUM!. A conversion that fails is still a successful call with an
    // error value.
    const Case cases[] = {
        {"text to number", t12.x, xltypeNum, xltypeNum, 12.5, nullptr},
        {"bad text to number", tx.x, xltypeNum, xltypeErr, xlerrValue, nullptr},
        {"number to text", KVX_NUM(0.1), xltypeStr, xltypeStr, 0, "0.1"},
        {"large number to text", KVX_NUM(1e20), xltypeStr, xltypeStr, 0, "1E+20"},
        {"logical to text", KVX_BOOL(true), xltypeStr, xltypeStr, 0, "TRUE"},
        {"text to logical", ttrue.x, xltypeBool, xltypeBool, 1, nullptr},
        {"number to int", KVX_NUM(2.9), xltypeInt, xltypeInt, 2, nullptr},
        {"number too big for int", KVX_NUM(40000), xltypeInt, xltypeErr, xlerrNum, nullptr},
        {"error stays an error", KVX_ERR(xlerrNA), xltypeStr | xltypeNil, xltypeErr, xlerrNA, nullptr},
        {"already a wanted type", KVX_NUM(3), xltypeNum | xltypeStr, xltypeNum, 3, nullptr},
        {"missing to number", KVX_MISSING(), xltypeNum, xltypeNum, 0, nullptr},
    };
    for (const Case &c : cases) {
        XLOPER r;
        ASSERT_EQ(xl(xlCoerce, &r, {c.in, num(c.mask)}), xlretSuccess) << c.what;
        EXPECT_EQ(r.xltype, c.type) << c.what;
        if (c.text)
            EXPECT_EQ(KVX_TEXT(&r), c.text) << c.what;
        else if (r.xltype == xltypeErr)
            EXPECT_EQ(r.val.err, c.number) << c.what;
        else {
            // No case expects -1, so a result that has no numeric form cannot pass by accident.
            // KVX_NUMBER lets one comparison serve numbers, integers and logicals, with TRUE read
            // as 1.
            double d = -1;
            KVX_NUMBER(&r, d);
            EXPECT_EQ(d, c.number) << c.what;
        }
        KVX_FREE(r);
    }
}

TEST_F(Services, CoerceReadsCellsOfAReference)
{
    KvBook *b = KVWS_NEW_BOOK("BOOK1", false, KV_WORKSHEET);
    KvSheet &s = *b->sheets[0];
    // Row 2 and column 1 count from 0, so the value is in B3, the cell that the reference below
    // names.
    KVCELL_SET_VALUE(s, 2, 1, KVX_NUM(4));
    XLOPER cell = KVX_REF(s.id, {XLREF{2, 2, 1, 1}}), blank = KVX_REF(s.id, {XLREF{5, 5, 5, 5}});
    XLOPER r;
    // Without a type argument the cell's value comes back in its own type. With a mask that lacks
    // numbers, as in the next call, the 4 is turned into text.
    ASSERT_EQ(xl(xlCoerce, &r, {cell}), xlretSuccess);
    EXPECT_EQ(r.xltype, xltypeNum);
    EXPECT_EQ(r.val.num, 4);
    ASSERT_EQ(xl(xlCoerce, &r, {cell, num(xltypeStr | xltypeNil)}), xlretSuccess);
    EXPECT_EQ(KVX_TEXT(&r), "4");
    KVX_FREE(r);
    ASSERT_EQ(xl(xlCoerce, &r, {blank, num(263)}), xlretSuccess);
    EXPECT_EQ(r.xltype, xltypeNil);
    // A reference to a sheet that is not open cannot be read.
    XLOPER gone = KVX_REF(0x7777, {XLREF{0, 0, 0, 0}});
    // Here the call itself fails, unlike a bad conversion, which succeeds with an error value.
    EXPECT_EQ(xl(xlCoerce, &r, {gone}), xlretFailed);
    KVX_FREE(cell);
    KVX_FREE(blank);
    KVX_FREE(gone);
}

TEST_F(Services, AlertShowsTheHostsBoxAndAnswers)
{
    // A scripted value of 0 means that no answer is queued. The question box then answers as if OK
    // had been pressed.
    struct Case {
        int type;
        const char *buttons, *icon;
        int scripted;
        bool answer;
    };
    const Case cases[] = {
        {2, "OK", "information", 0, true},
        {3, "OK", "exclamation", 0, true},
        {1, "OK Cancel", "question", IDCANCEL, false},
        {1, "OK Cancel", "question", 0, true},
    };
    for (const Case &c : cases) {
        // A new sink for each case keeps the log at one entry and stops an unused answer from
        // reaching the next case.
        KvBatchSink &sink = kvtest::fresh_batch_sink();
        if (c.scripted)
            sink.answers.push_back(c.scripted);
        XLOPER r;
        Text text("Kestrova.XLL Is Being Added");
        ASSERT_EQ(xl(xlcAlert, &r, {text.x, num(c.type)}), xlretSuccess);
        ASSERT_EQ(sink.log.size(), 1u);
        EXPECT_EQ(sink.log[0].title, "Kestrova Host");
        EXPECT_EQ(sink.log[0].text, "Kestrova.XLL Is Being Added");
        EXPECT_EQ(sink.log[0].buttons, c.buttons);
        EXPECT_EQ(sink.log[0].icon, c.icon);
        EXPECT_EQ(r.xltype, xltypeBool);
        EXPECT_EQ(r.val.xbool != 0, c.answer) << c.type;
    }
}

TEST_F(Services, AbortSeesAScriptedBreakAndClearsItOnlyWhenAsked)
{
    // The first two checks in the loop answer 0 and the third finds the break. TRUE or no argument
    // leaves it standing. FALSE clears it but still answers 1 for that call, so only the check
    // after it sees 0.
    KVHOST().abort_after = 2; // ESC arrives on the third check
    XLOPER r;
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(xl(xlAbort, &r, {KVX_BOOL(true)}), xlretSuccess);
        EXPECT_EQ(r.val.xbool, 0) << i;
    }
    ASSERT_EQ(xl(xlAbort, &r, {KVX_BOOL(true)}), xlretSuccess);
    EXPECT_EQ(r.val.xbool, 1);
    ASSERT_EQ(xl(xlAbort, &r, {}), xlretSuccess); // retained
    EXPECT_EQ(r.val.xbool, 1);
    ASSERT_EQ(xl(xlAbort, &r, {KVX_BOOL(false)}), xlretSuccess); // seen and cleared
    EXPECT_EQ(r.val.xbool, 1);
    ASSERT_EQ(xl(xlAbort, &r, {}), xlretSuccess);
    EXPECT_EQ(r.val.xbool, 0);
}

TEST_F(Services, DirectoryReadsAndChangesTheCurrentDirectory)
{
    XLOPER r;
    ASSERT_EQ(xl(xlfDirectory, &r, {}), xlretSuccess);
    EXPECT_EQ(KVX_TEXT(&r), "C:\\");
    KVX_FREE(r);
    // Changing the directory answers the new one in upper case, whatever the case of the path
    // given.
    ASSERT_EQ(xl(xlfDirectory, &r, {Text("C:\\kestrova").x}), xlretSuccess);
    EXPECT_EQ(KVX_TEXT(&r), "C:\\KESTROVA");
    KVX_FREE(r);
    ASSERT_EQ(xl(xlfDirectory, &r, {Text("C:\\NO_SUCH").x}), xlretSuccess);
    EXPECT_EQ(r.xltype, xltypeErr);
    // The failed change must leave the earlier directory in place.
    ASSERT_EQ(xl(xlfDirectory, &r, {}), xlretSuccess);
    EXPECT_EQ(KVX_TEXT(&r), "C:\\KESTROVA");
    KVX_FREE(r);
}

TEST_F(Services, SheetIdAndNameOfDocuments)
{
    // The second argument makes the difference in the names below: this document is shown by its
    // bare name, the other with the book in brackets before the sheet.
    KvBook *single = KVWS_NEW_BOOK("NEW1.XLS", true, KV_WORKSHEET);
    KvBook *book = KVWS_NEW_BOOK("BOOK1.XLS", false, KV_WORKSHEET);
    KVWS_ADD_SHEET(*book, "Data", KV_WORKSHEET);
    struct Case {
        const char *name;
        DWORD id;
        const char *shown;
    };
    // A book name alone means its first sheet, and a sheet name alone is enough for a sheet of the
    // active book. Letter case does not matter, and the name shown is the stored one.
    const Case cases[] = {
        {"NEW1.XLS", single->sheets[0]->id, "NEW1.XLS"},
        {"new1.xls", single->sheets[0]->id, "NEW1.XLS"},
        {"[BOOK1.XLS]Data", book->sheets[1]->id, "[BOOK1.XLS]Data"},
        {"BOOK1.XLS", book->sheets[0]->id, "[BOOK1.XLS]Sheet1"},
        {"Data", book->sheets[1]->id, "[BOOK1.XLS]Data"},
    };
    for (const Case &c : cases) {
        XLOPER r, nm;
        ASSERT_EQ(xl(xlSheetId, &r, {Text(c.name).x}), xlretSuccess) << c.name;
        ASSERT_EQ(r.xltype, xltypeRef) << c.name;
        EXPECT_EQ(r.val.mref.idSheet, c.id) << c.name;
        // The reference from xlSheetId goes straight into xlSheetNm, so the two calls must agree
        // on the sheet id. Both results are the host's allocations and are freed separately.
        ASSERT_EQ(xl(xlSheetNm, &nm, {r}), xlretSuccess);
        EXPECT_EQ(KVX_TEXT(&nm), c.shown);
        KVX_FREE(nm);
        KVX_FREE(r);
    }
    XLOPER r;
    ASSERT_EQ(xl(xlSheetId, &r, {}), xlretSuccess); // the active sheet
    // The book made last is active, and adding the sheet Data did not move the activation away
    // from its first sheet.
    EXPECT_EQ(r.val.mref.idSheet, book->sheets[0]->id);
    KVX_FREE(r);
    ASSERT_EQ(xl(xlSheetId, &r, {Text("NOPE.XLS").x}), xlretSuccess);
    EXPECT_EQ(r.xltype, xltypeErr);
    EXPECT_EQ(r.val.err, xlerrRef);
}
} // namespace

namespace {
// ACTIVATE() with no document is how an add-in learns that the Function Wizard is calling it.
TEST_F(Services, ActivateWithoutArgumentAnswersFalseOnlyInTheFunctionWizard)
{
    // The closing false pass shows that the answer follows the flag of the moment and that nothing
    // stays behind from the wizard pass.
    for (bool wizard : {false, true, false}) {
        KVHOST().function_wizard = wizard;
        XLOPER r;
        ASSERT_EQ(xl(xlcActivate, &r, {}), xlretSuccess);
        ASSERT_EQ(r.xltype, xltypeBool);
        EXPECT_EQ(r.val.xbool != 0, !wizard) << wizard;
        // An argument that is present but missing in value must count as no argument.
        ASSERT_EQ(xl(xlcActivate, &r, {KVX_MISSING()}), xlretSuccess);
        EXPECT_EQ(r.val.xbool != 0, !wizard) << wizard;
        // Naming a document still activates it, wizard or not.
        ASSERT_EQ(xl(xlcActivate, &r, {Text("Book1").x}), xlretSuccess) << wizard;
        EXPECT_EQ(r.val.xbool, 1) << wizard;
    }
    // This looks at a newly made state and not at the running host, whose flag the loop has
    // changed.
    EXPECT_FALSE(KvHostState().function_wizard) << "closed when the host starts";
}
} // namespace
