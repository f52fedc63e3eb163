// The worksheet layer against a scripted Excel, for the answers kvhost never gives: a caller
// that is a plain area, Excel 4 workbooks, refused commands, settings of unexpected types.
#include <functional>
#include <map>

#include "sheetfix.h"

namespace {

// Answers by function number; every call is recorded. Values handed out live in the test.
struct Script {
    // Each handler receives the argument count, the arguments and the result to fill, and returns
    // the xlret code. A function number without an entry is answered with xlretInvXlfn.
    std::map<int, std::function<int(int, LPXLOPER *, LPXLOPER)>> answers;
    // Function numbers in call order, including xlFree and unanswered ones, so a test can compare
    // the exact sequence.
    std::vector<int> calls;
};
// The host callback is a plain function without a context argument, so it reaches the running
// test's script through this pointer.
Script *g_script;

int scripted_excel(int fn, LPXLOPER result, int count, LPXLOPER *args)
{
    g_script->calls.push_back(fn);
    // Nothing is released, because the handlers hand out memory that belongs to the tests.
    if (fn == xlFree)
        return xlretSuccess;
    auto it = g_script->answers.find(fn);
    if (it == g_script->answers.end())
        return xlretInvXlfn;
    // Commands may be called with a null result. Handlers write to theirs without checking, so
    // they get a throwaway one.
    XLOPER ignored{};
    return it->second(count, args, result ? result : &ignored);
}

XLOPER num(double d)
{
    XLOPER x{};
    x.xltype = xltypeNum;
    x.val.num = d;
    return x;
}

class Scripted : public ::testing::Test {
protected:
    Script script;
    XLCALL_HOST_FN previous = nullptr;
    void SetUp() override
    {
        // Must be set before the host is swapped in, since scripted_excel follows this pointer on
        // each call.
        g_script = &script;
        previous = XLCALL_SET_HOST(scripted_excel);
        strcpy(ORIGINALPATH, "C:\\KESTROVA\\");
        EXCELVERSION = 5;
        TYPE_OF_CALLER = 2;
        START_NEW_WORKFILE_COUNT = 0;
        KV_ENGLISH_SPECIFICS(&INTERNATIONAL_STRUCT);
        KVAUX_SET_MESSAGE_SOURCE(KV_LOADSTRING);
        // Runs before any answer is registered. It must make no Excel call of its own, or the
        // exact call lists compared below would begin with extra entries.
        ASSERT_EQ(INITFRAMEWORK(), 1);
        // Every document is open under sheet id 5; ERROR always succeeds.
        script.answers[xlSheetId] = [](int, LPXLOPER *, LPXLOPER r) {
            r->xltype = xltypeRef;
            r->val.mref.lpmref = nullptr;
            r->val.mref.idSheet = 5;
            return (int)xlretSuccess;
        };
        script.answers[xlfError] = [](int, LPXLOPER *, LPXLOPER r) {
            *r = XLOPER{};
            r->xltype = xltypeBool;
            return (int)xlretSuccess;
        };
    }
    void TearDown() override
    {
        // The framework closes while the scripted host is still installed, so calls made on the
        // way out do not reach the earlier host.
        CLOSEFRAMEWRK();
        XLCALL_SET_HOST(previous);
        KV_ENGLISH_SPECIFICS(&INTERNATIONAL_STRUCT);
        TYPE_OF_CALLER = 1;
    }
    static std::string boxes() { return sheettest::boxes(); }
};

TEST_F(Scripted, CellOfAFunctionCalledWithAPlainArea)
{
    script.answers[xlfCaller] = [](int, LPXLOPER *, LPXLOPER r) {
        *r = XLOPER{};
        r->xltype = xltypeSRef;
        r->val.sref.count = 1;
        // The order is first row, last row, first column, last column, counted from zero. The
        // calling area spans rows 6 to 8 and columns 2 to 3, and the cell keeps only its top left
        // corner, 6 and 2.
        r->val.sref.ref = XLREF{6, 8, 2, 3};
        return (int)xlretSuccess;
    };
    Cell_Object cell;
    ASSERT_EQ(LCICLCONSTRUCTAF(&cell), 1) << boxes();
    EXPECT_EQ(cell.ptr_xRef->xltype, xltypeRef);
    // A plain area carries no sheet, so the id comes from the xlSheetId answer.
    EXPECT_EQ(cell.ptr_xRef->val.mref.idSheet, 5u);
    // The reference must point at the object's own area, because Excel's results are already freed
    // when the constructor returns.
    EXPECT_EQ(cell.ptr_xRef->val.mref.lpmref, cell.ptr_xlmref);
    EXPECT_EQ(cell.ptr_xlmref->count, 1);
    EXPECT_EQ(cell.ptr_xlmref->reftbl[0].rwFirst, 6);
    EXPECT_EQ(cell.ptr_xlmref->reftbl[0].rwLast, 6);
    EXPECT_EQ(cell.ptr_xlmref->reftbl[0].colFirst, 2);
    EXPECT_EQ(cell.ptr_xlmref->reftbl[0].colLast, 2);
    EXPECT_EQ(script.calls, (std::vector<int>{xlfCaller, xlSheetId, xlFree, xlFree}));
    // A row beyond the sheet is stored after a warning; Excel refuses it later.
    LCICLSETROW(&cell, 16385);
    // The row is passed counted from one and stored counted from zero, so 16385 becomes 16384.
    EXPECT_EQ(cell.ptr_xlmref->reftbl[0].rwFirst, 16384);
    EXPECT_EQ(boxes(), "[Kestrova Message] Internal Error: Notify ZWK - Attempting to set row that is too large\n");
    LCICLDESTROY(&cell);
}

TEST_F(Scripted, CellOfAFunctionCalledFromAReference)
{
    // Static, so that the handler can name it without a capture and the pointer it hands out stays
    // valid.
    static XLMREF areas{1, {XLREF{3, 9, 4, 7}}};
    script.answers[xlfCaller] = [](int, LPXLOPER *, LPXLOPER r) {
        *r = XLOPER{};
        r->xltype = xltypeRef;
        r->val.mref.lpmref = &areas;
        r->val.mref.idSheet = 42;
        return (int)xlretSuccess;
    };
    Cell_Object cell;
    ASSERT_EQ(LCICLCONSTRUCTAF(&cell), 1);
    EXPECT_EQ(cell.ptr_xRef->val.mref.idSheet, 42u);
    EXPECT_EQ(cell.ptr_xlmref->reftbl[0].rwFirst, 3);
    EXPECT_EQ(cell.ptr_xlmref->reftbl[0].colLast, 4);
    // A caller that is already a reference brings its own sheet id, so xlSheetId is not asked and
    // there is one result to free.
    EXPECT_EQ(script.calls, (std::vector<int>{xlfCaller, xlFree}));
    LCICLDESTROY(&cell);
    // A plain-area argument of a macro function lies on the calling cell's sheet.
    script.answers[xlSheetNm] = [](int, LPXLOPER *a, LPXLOPER r) {
        // The first byte is the length. The literal is split because C is a hexadecimal digit and
        // would otherwise be read as part of the escape.
        static char name[] = "\x0b" "CALLER.XLS!";
        *r = XLOPER{};
        r->xltype = xltypeStr;
        r->val.str = name;
        // The length shows which sheet was asked for: id 42 gives the 10 characters CALLER.XLS,
        // any other id only CAL. The check below therefore fails if the area is placed on another
        // sheet.
        name[0] = a[0]->val.mref.idSheet == 42 ? 10 : 3;
        return (int)xlretSuccess;
    };
    XLOPER sref{};
    sref.xltype = xltypeSRef;
    sref.val.sref.ref = XLREF{0, 1, 0, 1};
    uint16_t r1, c1, r2, c2, count;
    char sheet[KV_SHEETNAME_ROOM];
    ASSERT_EQ(GETRANGEARGINFO(&sref, 1, &r1, &c1, &r2, &c2, sheet, &count, "Range"), 1);
    EXPECT_STREQ(sheet, "CALLER.XLS");
}

TEST_F(Scripted, Excel4WorkbooksAreRecognised)
{
    script.answers[xlfGetDocument] = [](int, LPXLOPER *, LPXLOPER r) {
        *r = num(5);
        return (int)xlretSuccess;
    };
    EXCELVERSION = 4;
    EXPECT_EQ(IS_WORKBOOK("BOOK1.XLW"), 1);
    EXPECT_EQ(IS_CHART("BOOK1.XLW"), 0);
    // The scripted answer stays the same, so the different result comes from the version alone.
    EXCELVERSION = 5;
    EXPECT_EQ(IS_WORKBOOK("BOOK1.XLW"), 0);
}

TEST_F(Scripted, ARefusedNewMakesNoWorkfileAndKeepsTheCounter)
{
    std::vector<bool> switches;
    // Replaces the fixture's ERROR answer to record each switch in order.
    script.answers[xlfError] = [&](int, LPXLOPER *a, LPXLOPER r) {
        switches.push_back(a[0]->val.xbool != 0);
        *r = XLOPER{};
        r->xltype = xltypeBool;
        return (int)xlretSuccess;
    };
    script.answers[xlcNew] = [](int, LPXLOPER *, LPXLOPER) { return (int)xlretFailed; };
    Workfile_Object wf;
    char name[KV_WF_NAME_SIZE] = "junk";
    START_NEW_WORKFILE_COUNT = 4;
    EXPECT_EQ(CREATE_NEW_WORKFILE("KV", &wf, name), 0);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(START_NEW_WORKFILE_COUNT, 4);
    // Excel's error checking is turned off before the command and must be turned on again even
    // though the command failed.
    EXPECT_EQ(switches, (std::vector<bool>{false, true}));
    EXPECT_EQ(boxes(), "[Kestrova Error] Internal Error: Notify ZWK - Routine [create_new_wkfile] Called Excel4(119 | "
                       "xlCommand) callback failed:\n"
                       "[Kestrova Error] Internal Error: Notify ZWK - Command failed\n\n");
    EXPECT_EQ(KVHEAP_LIVE_BLOCKS(), 1); // the bridge's pool alone
}

TEST_F(Scripted, SettingsOfAnotherTypeKeepTheirEarlierValue)
{
    static XLOPER items[45];
    static char texts[45][2];
    // All items start as numbers, so a setting that should be a text keeps its English value
    // unless text() replaces it.
    for (int i = 0; i < 45; i++) {
        items[i] = num(1);
        texts[i][0] = 1;
    }
    // Takes the item number counted from one, as GET.WORKSPACE(37) documents it, and builds a
    // one-character counted text: the length byte is already 1.
    auto text = [](int item, char c) {
        texts[item - 1][1] = c;
        items[item - 1].xltype = xltypeStr;
        items[item - 1].val.str = texts[item - 1];
    };
    text(3, ',');
    text(5, ';');
    text(7, 'K'); // item 6, the row letter, is a number here: "R" stays
    // Item 32 counted from one, the date order checked below.
    items[31] = num(2);
    script.answers[xlfGetWorkspace] = [](int, LPXLOPER *, LPXLOPER r) {
        *r = XLOPER{};
        r->xltype = xltypeMulti;
        r->val.array.lparray = items;
        r->val.array.rows = 1;
        r->val.array.columns = 45;
        return (int)xlretSuccess;
    };
    script.answers[xlcNew] = [](int, LPXLOPER *, LPXLOPER) { return (int)xlretFailed; };
    INTERNATIONAL_REC rec;
    KV_ENGLISH_SPECIFICS(&rec);
    // A value that cannot pass for a result: the 0 expected below must have been written, unlike
    // the settings that keep their earlier value.
    rec.empty_sheet_size = 99;
    // Success even though the scratch files cannot be made; only the two sizes show it.
    EXPECT_EQ(GET_LANGUAGE_SPECIFICS(&rec), 1);
    EXPECT_EQ(rec.decimal_sep, ',');
    EXPECT_EQ(rec.list_sep, ';');
    EXPECT_STREQ(rec.list_sep_text, ";");
    EXPECT_EQ(rec.row_letter, 'R');
    EXPECT_EQ(rec.col_letter, 'K');
    EXPECT_EQ(rec.date_sep, '/');
    EXPECT_EQ(rec.date_order, 2);
    EXPECT_EQ(rec.empty_sheet_size, 0); // no scratch file could be made
    EXPECT_EQ(rec.empty_macro_size, 0);
}

} // namespace
