// Recalculation: referenced formulas computed first whatever their place,
// across sheets, cut cycles, long chains without deep recursion, macro sheets
// left alone.
#include "fakebook.h"
#include "valuecheck.h"

#include <gtest/gtest.h>

namespace {

TEST(FormulaRecalc, ComputesReferencedFormulasFirst)
{
    FAKEBOOK book;
    ASSERT_TRUE(book.put(1, 0, 0, "=A2*2"));
    ASSERT_TRUE(book.put(1, 1, 0, "=A3+1"));
    ASSERT_TRUE(book.put(1, 2, 0, "5"));
    EXPECT_EQ(kv_recalc_sheet(&book.ctx, 1), 2);
    EXPECT_TRUE(same(book.value(1, 0, 0), "12"));
    EXPECT_TRUE(same(book.value(1, 1, 0), "6"));
    book.put(1, 2, 0, "7");
    kv_recalc_sheet(&book.ctx, 1);
    EXPECT_TRUE(same(book.value(1, 0, 0), "16"));
}

TEST(FormulaRecalc, FollowsReferencesIntoOtherSheets)
{
    FAKEBOOK book;
    book.put(1, 2, 0, "3");
    ASSERT_TRUE(book.put(1, 0, 1, "='Data Sheet'!A1+1"));
    ASSERT_TRUE(book.put(2, 0, 0, "=Sheet1!A3*10"));
    kv_recalc_sheet(&book.ctx, 1);
    EXPECT_TRUE(same(book.value(1, 0, 1), "31"));
    EXPECT_TRUE(same(book.value(2, 0, 0), "30"));
}

TEST(FormulaRecalc, EmptyResultsShowZeroAndReferencesTheirValue)
{
    FAKEBOOK book;
    book.put(1, 0, 0, "x");
    ASSERT_TRUE(book.put(1, 0, 1, "=C1"));   // an empty cell
    ASSERT_TRUE(book.put(1, 1, 1, "=A1:A3")); // meets row 2: empty
    ASSERT_TRUE(book.put(1, 0, 3, "=A1"));
    kv_recalc_sheet(&book.ctx, 1);
    EXPECT_TRUE(same(book.value(1, 0, 1), "0"));
    EXPECT_TRUE(same(book.value(1, 1, 1), "0"));
    EXPECT_TRUE(same(book.value(1, 0, 3), "'x"));
}

TEST(FormulaRecalc, CircularReferencesGiveAnErrorValue)
{
    FAKEBOOK book;
    ASSERT_TRUE(book.put(1, 0, 0, "=B1+1"));
    ASSERT_TRUE(book.put(1, 0, 1, "=A1+1"));
    ASSERT_TRUE(book.put(1, 0, 2, "=C1"));
    ASSERT_TRUE(book.put(1, 0, 3, "=A1*0"));
    ASSERT_TRUE(book.put(1, 4, 4, "=SUM(E1:E10)"));
    ASSERT_TRUE(book.put(1, 6, 0, "=1+1")); // unaffected
    kv_recalc_sheet(&book.ctx, 1);
    for (auto [r, c] : {std::pair{0, 0}, {0, 1}, {0, 2}, {0, 3}, {4, 4}})
        EXPECT_TRUE(same(book.value(1, (uint16_t)r, (uint16_t)c), "#VALUE!")) << r << "," << c;
    EXPECT_TRUE(same(book.value(1, 6, 0), "2"));
    // Breaking the cycle brings the numbers back.
    book.put(1, 0, 1, "4");
    kv_recalc_sheet(&book.ctx, 1);
    EXPECT_TRUE(same(book.value(1, 0, 0), "5"));
    EXPECT_TRUE(same(book.value(1, 0, 3), "0"));
}

// Each cell needs the one below it, so sheet order is the worst order: the
// engine must get the right answer without recursing 3000 cells deep.
TEST(FormulaRecalc, LongChainAgainstSheetOrder)
{
    FAKEBOOK book;
    const int n = 3000;
    for (int r = 0; r < n - 1; r++)
        ASSERT_TRUE(book.put(1, (uint16_t)r, 0, "=A" + std::to_string(r + 2) + "+1"));
    book.put(1, n - 1, 0, "1");
    kv_recalc_sheet(&book.ctx, 1);
    EXPECT_TRUE(same(book.value(1, 0, 0), std::to_string(n)));
    EXPECT_TRUE(same(book.value(1, n / 2, 0), std::to_string(n - n / 2)));
    // and a circle of the same length is still found
    book.put(1, n - 1, 0, "=A1");
    kv_recalc_sheet(&book.ctx, 1);
    EXPECT_EQ(book.value(1, 0, 0).type, KV_ERR);
    EXPECT_EQ(book.value(1, n - 1, 0).type, KV_ERR);
}

// An add-in function reads its reference arguments itself: the formulas in
// them are computed before it is called, even when they come later.
TEST(FormulaRecalc, AddinArgumentsAreComputedBeforeTheCall)
{
    FAKEBOOK book;
    ASSERT_TRUE(book.put(1, 0, 0, "=KV_TWICE(A2:A3)"));
    ASSERT_TRUE(book.put(1, 1, 0, "=A3+1"));
    ASSERT_TRUE(book.put(1, 2, 0, "4"));
    kv_recalc_sheet(&book.ctx, 1);
    EXPECT_TRUE(same(book.value(1, 0, 0), "10")); // twice A2, which is A3 + 1
    ASSERT_TRUE(book.put(1, 1, 0, "=A1"));       // now a circle through the add-in call
    kv_recalc_sheet(&book.ctx, 1);
    EXPECT_EQ(book.value(1, 1, 0).type, KV_ERR);
}

TEST(FormulaRecalc, MacroSheetsAreNotRecalculated)
{
    FAKEBOOK book;
    ASSERT_TRUE(book.put(4, 0, 0, "=ALERT(\"run\")"));
    book.cells[{4, 0, 0}].value = KV_NUMBER(7); // its value from the last run
    ASSERT_TRUE(book.put(1, 0, 0, "=[MACRO1.XLM]Macro1!A1*2"));
    EXPECT_EQ(kv_recalc_sheet(&book.ctx, 4), 0);
    uint32_t both[] = {4, 1};
    EXPECT_EQ(kv_recalc_sheets(&book.ctx, both, 2), 1);
    EXPECT_TRUE(book.excel_calls.empty());
    EXPECT_TRUE(same(book.value(1, 0, 0), "14"));
}

} // namespace
