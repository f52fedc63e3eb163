// Array formulas: a registered function's array spills over the range it is entered on, by
// FORMULA.ARRAY from the add-in or a macro sheet; the range changes only as a whole.
#include "host/formula/formula.h"
#include "host/hostctx.h"
#include "hosttest.h"

using namespace hosttest;

namespace {
class Arrays : public HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        sheet1 = KVWS_ACTIVE_SHEET();
        for (auto [procedure, type] : {std::pair{"FAKE_COLUMN", "RR"}, std::pair{"FAKE_CALLER_SIZE", "R"}}) {
            XLOPER r;
            ASSERT_EQ(xl(xlfRegister, &r,
                         {Text(fake_addin_path()).x, Text(procedure).x, Text(type).x, Text(procedure).x, Text("").x,
                          num(1)}),
                      xlretSuccess);
            KVX_FREE(r);
        }
    }
    KvSheet *sheet1 = nullptr;
    KvSheet &sheet() { return *sheet1; }
    // The values of a column of cells as a cell listing shows them, "|"-separated.
    std::string column(const std::string &range)
    {
        KV_VALUE ref;
        if (!kv_parse_reference(KVCTX(), range.c_str(), false, sheet().id, 0, 0, &ref))
            return "no range " + range;
        std::string out;
        bool first = true;
        const KV_AREA &a = ref.areas[0];
        for (int r = a.row1; r <= a.row2; r++)
            for (int c = a.col1; c <= a.col2; c++) {
                XLOPER v = KVCELL_VALUE(sheet(), r, c);
                out += (first ? "" : "|") + KVCTX_VALUE_TEXT(KVCTX_FROM_XLOPER(v));
                first = false;
                KVX_FREE(v);
            }
        return out;
    }
    int formula_array(const std::string &text, const std::string &range)
    {
        XLOPER r = KVX_NIL();
        KV_VALUE ref;
        if (!kv_parse_reference(KVCTX(), range.c_str(), false, sheet().id, 0, 0, &ref))
            return -1;
        const KV_AREA &a = ref.areas[0];
        XLOPER where = KVX_REF(a.sheet, {XLREF{a.row1, a.row2, (BYTE)a.col1, (BYTE)a.col2}});
        int rc = xl(xlcFormulaArray, &r, {Text(text).x, where});
        KVX_FREE(where);
        KVX_FREE(r);
        return rc;
    }
};

TEST_F(Arrays, AnArrayResultFillsTheRangeItIsEnteredOn)
{
    std::string error;
    ASSERT_TRUE(KVCTX_ENTER(sheet(), 9, 0, "5", error)); // A10
    ASSERT_TRUE(KVCTX_ENTER(sheet(), 1, 0, "1", error));
    ASSERT_TRUE(KVCTX_ENTER(sheet(), 1, 1, "2", error));
    struct Case {
        const char *formula, *range, *shows;
    } cases[] = {
        {"=FAKE_COLUMN(A10)", "G2:G6", "10|20||40|50"},   // a blank item stays blank
        {"=FAKE_COLUMN(2)", "H1:H4", "10|20|#N/A|#N/A"},  // beyond the array: #N/A
        {"=FAKE_COLUMN(2)", "I1:J2", "10|10|20|20"},      // one column repeated across
        {"=1+1", "K1:L2", "2|2|2|2"},                     // one value fills the range
        {"=A2:B2", "M1:N2", "1|2|1|2"},                   // one row of a reference repeated down
        {"=FAKE_CALLER_SIZE()", "O1:P3", "302|302|302|302|302|302"}, // called by the whole range
        {"=FAKE_COLUMN(0)", "Q1:Q2", "#VALUE!|#VALUE!"},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(formula_array(c.formula, c.range), xlretSuccess) << c.formula;
        EXPECT_EQ(column(c.range), c.shows) << c.formula << " over " << c.range;
    }
    // Every cell of the range shows the one formula in braces; a plain entry is called by one cell.
    KvCell *top = &KVCELL_AT(sheet(), 1, 6);
    EXPECT_EQ(top->formula, "=FAKE_COLUMN(A10)");
    EXPECT_EQ(KVCTX_CELL_TEXT(sheet(), 1, 6), "{=FAKE_COLUMN(A10)}");
    EXPECT_EQ(KVCTX_CELL_TEXT(sheet(), 5, 6), "{=FAKE_COLUMN(A10)}");
    ASSERT_TRUE(KVCTX_ENTER(sheet(), 0, 17, "=FAKE_CALLER_SIZE()", error));
    EXPECT_EQ(column("R1"), "101");
    ASSERT_TRUE(KVCTX_ENTER(sheet(), 0, 18, "=FAKE_COLUMN(3)", error));
    EXPECT_EQ(column("S1"), "10") << "a one-cell formula shows the first item";
}

TEST_F(Arrays, RecalculationFollowsTheArrayAndCellsThatReadIt)
{
    std::string error;
    ASSERT_TRUE(KVCTX_ENTER(sheet(), 9, 0, "5", error)); // A10
    ASSERT_EQ(formula_array("=FAKE_COLUMN(A10)", "G2:G6"), xlretSuccess);
    ASSERT_TRUE(KVCTX_ENTER(sheet(), 0, 7, "=G5+1", error)); // H1 reads a cell of the array
    EXPECT_EQ(column("H1"), "41");
    ASSERT_TRUE(KVCTX_ENTER(sheet(), 9, 0, "3", error));
    EXPECT_EQ(column("G2:G6"), "10|20||#N/A|#N/A");
    EXPECT_EQ(column("H1"), "#N/A");
    ASSERT_TRUE(KVCTX_ENTER(sheet(), 9, 0, "4", error));
    EXPECT_EQ(column("H1"), "41");
}

TEST_F(Arrays, ThePartsOfAnArrayChangeOnlyTogether)
{
    std::string error;
    ASSERT_EQ(formula_array("=FAKE_COLUMN(3)", "B2:B4"), xlretSuccess);
    for (int row : {1, 2, 3}) { // the top cell too
        error.clear();
        EXPECT_FALSE(KVCTX_ENTER(sheet(), row, 1, "7", error)) << row;
        EXPECT_EQ(error, "Cannot change part of an array.");
    }
    XLOPER r;
    XLOPER b3 = KVX_REF(sheet().id, {XLREF{2, 2, 1, 1}});
    EXPECT_EQ(xl(xlcFormula, &r, {Text("=1").x, b3}), xlretFailed);
    KVX_FREE(b3);
    EXPECT_EQ(formula_array("=1", "B3:B5"), xlretFailed) << "a range cutting through the array";
    EXPECT_EQ(column("B2:B4"), "10|20|");
    // A range holding the whole array replaces it; the old cells are free again afterwards.
    ASSERT_EQ(formula_array("=FAKE_COLUMN(1)", "B1:C4"), xlretSuccess);
    EXPECT_EQ(column("B1:C4"), "10|10|10|10|10|10|10|10");
    ASSERT_EQ(formula_array("=FAKE_COLUMN(2)", "E1:E2"), xlretSuccess);
    ASSERT_EQ(formula_array("=3", "B1:C4"), xlretSuccess);
    EXPECT_EQ(column("B1:C4"), "3|3|3|3|3|3|3|3");
    ASSERT_EQ(formula_array("5", "B1:C4"), xlretSuccess) << "a constant goes into every cell";
    ASSERT_TRUE(KVCTX_ENTER(sheet(), 1, 1, "6", error)) << error;
    EXPECT_EQ(column("B1:C2"), "5|5|6|5");
    EXPECT_EQ(column("E1:E2"), "10|20");
}

// A macro sheet enters an array formula by name; on a worksheet the command is refused.
TEST_F(Arrays, FormulaArrayFromAMacroSheet)
{
    XLOPER r;
    ASSERT_EQ(xl(xlcNew, &r, {num(3)}), xlretSuccess);
    KvSheet *macro = KVWS_ACTIVE_SHEET();
    ASSERT_EQ(macro->kind, KV_MACROSHEET);
    std::string error;
    ASSERT_TRUE(KVCTX_ENTER(*macro, 0, 0, "=FORMULA.ARRAY(\"=FAKE_COLUMN(4)\",[Book1]Sheet1!$C$1:$C$4)", error))
        << error;
    ASSERT_TRUE(KVCTX_ENTER(*macro, 1, 0, "=RETURN(A1)", error)) << error;
    std::string message;
    ASSERT_TRUE(KVCTX_RUN_MACRO("Macro1!A1", message)) << message;
    EXPECT_EQ(column("C1:C4"), "10|20||40");
    EXPECT_EQ(KVCTX_CELL_TEXT(sheet(), 3, 2), "{=FAKE_COLUMN(4)}");
    ASSERT_TRUE(KVCTX_ENTER(sheet(), 0, 4, "=FORMULA.ARRAY(\"=1\",D1:D2)", error)) << error;
    EXPECT_EQ(column("E1"), "#VALUE!");
    EXPECT_EQ(column("D1:D2"), "|");
}
} // namespace
