// Macro sheets: runs down a column with SUM/IF/RETURN, HALT, error values,
// ERROR(FALSE), labels, commands, GOTO loops and subroutines; reading .XLM text.
#include "fakebook.h"
#include "valuecheck.h"

#include "host/formula/macro.h"

#include <gtest/gtest.h>

namespace {

// Enters macros into column A of sheet 4, runs them with kv_macro_run and compares status, value,
// stopping cell and step count with what was worked out by hand. The fixture's tests start from a
// fresh book with 1, 2 and 3 in A1:A3 of worksheet 1. A run answers 1 if the macro returned or
// ended and 0 if it halted or failed; r.row counts from 0, so row 2 is cell A3. Further tests cut
// .XLM text into lines, and the last one runs such lines.
struct MacroTest : ::testing::Test {
    FAKEBOOK book;
    void SetUp() override
    {
        book.put(1, 0, 0, "1");
        book.put(1, 1, 0, "2");
        book.put(1, 2, 0, "3");
    }
    // Column A of the macro sheet, from row 0; "" leaves a cell empty.
    void write(std::initializer_list<const char *> lines)
    {
        uint16_t r = 0;
        for (const char *t : lines) {
            ASSERT_TRUE(book.put(4, r, 0, t)) << t;
            r++;
        }
    }
};

// SUM gives 6, 6>5 picks "big", and RETURN answers 6*2 = 12. ALERT in A4 would show in
// excel_calls, so the empty log proves the run stopped at RETURN.
TEST_F(MacroTest, SumIfReturn)
{
    write({"=SUM([BOOK1.XLS]Sheet1!A1:A3)", "=IF(A1>5,\"big\",\"small\")", "=RETURN(A1*2)", "=ALERT(\"after\")"});
    KV_MACRO_RESULT r;
    EXPECT_EQ(kv_macro_run(&book.ctx, 4, 0, 0, &r), 1);
    EXPECT_EQ(r.status, KV_MACRO_RETURNED);
    EXPECT_TRUE(same(r.value, "12"));
    EXPECT_EQ(r.row, 2);
    EXPECT_EQ(r.steps, 3);
    EXPECT_TRUE(same(book.value(4, 0, 0), "6")); // each cell keeps its value
    EXPECT_TRUE(same(book.value(4, 1, 0), "'big"));
    EXPECT_TRUE(book.excel_calls.empty());
}

TEST_F(MacroTest, HaltStopsAndIsReported)
{
    write({"=1", "=HALT()", "=ALERT(\"never\")"});
    KV_MACRO_RESULT r;
    EXPECT_EQ(kv_macro_run(&book.ctx, 4, 0, 0, &r), 0);
    EXPECT_EQ(r.status, KV_MACRO_HALTED);
    EXPECT_EQ(r.message, "Macro halted at cell: [MACRO1.XLM]Macro1!$A$2");
    EXPECT_TRUE(book.excel_calls.empty());
}

TEST_F(MacroTest, ErrorValueStopsTheMacro)
{
    write({"=2", "=1/0", "=RETURN(5)"});
    KV_MACRO_RESULT r;
    EXPECT_EQ(kv_macro_run(&book.ctx, 4, 0, 0, &r), 0);
    EXPECT_EQ(r.status, KV_MACRO_ERROR);
    EXPECT_TRUE(same(r.value, "#DIV/0!"));
    EXPECT_EQ(r.row, 1);
    EXPECT_EQ(r.message, "Macro error at cell: [MACRO1.XLM]Macro1!$A$2 (#DIV/0!)");
}

TEST_F(MacroTest, ErrorFalseLetsItGoOn)
{
    write({"=ERROR(FALSE)", "=1/0", "=RETURN(5)"});
    KV_MACRO_RESULT r;
    EXPECT_EQ(kv_macro_run(&book.ctx, 4, 0, 0, &r), 1);
    EXPECT_TRUE(same(r.value, "5"));
    ASSERT_EQ(book.excel_calls.size(), 1u);
    EXPECT_EQ(book.excel_calls[0].xlfn, xlfError); // the host hears of it too
    EXPECT_TRUE(same(book.value(4, 1, 0), "#DIV/0!"));
}

// The label is passed over without counting as a step, which leaves SUM as the only one. The run
// ends at the blank A3, row 2, so ALERT beneath it is not reached.
TEST_F(MacroTest, EndsAtAnEmptyCellAndPassesOverLabels)
{
    write({"Totals", "=SUM([BOOK1.XLS]Sheet1!A1:A2)", "", "=ALERT(\"not reached\")"});
    KV_MACRO_RESULT r;
    EXPECT_EQ(kv_macro_run(&book.ctx, 4, 0, 0, &r), 1);
    EXPECT_EQ(r.status, KV_MACRO_ENDED);
    EXPECT_EQ(r.row, 2);
    EXPECT_EQ(r.steps, 1);
    EXPECT_TRUE(same(book.value(4, 1, 0), "3"));
    EXPECT_TRUE(book.excel_calls.empty());
}

// call_excel answers TRUE to FORMULA, and that becomes the value of the calling cell. The second
// FORMULA therefore copies TRUE, not "hello", into C6. RETURN without an argument gives a blank
// value and still counts as success.
TEST_F(MacroTest, CommandsWriteIntoTheWorkbook)
{
    write({"=FORMULA(\"hello\",[BOOK1.XLS]Sheet1!C5)", "=FORMULA(A1,[BOOK1.XLS]Sheet1!C6)", "=RETURN()"});
    KV_MACRO_RESULT r;
    EXPECT_EQ(kv_macro_run(&book.ctx, 4, 0, 0, &r), 1);
    EXPECT_EQ(r.status, KV_MACRO_RETURNED);
    EXPECT_EQ(r.value.type, KV_BLANK);
    EXPECT_TRUE(same(book.value(1, 4, 2), "'hello"));
    EXPECT_TRUE(same(book.value(1, 5, 2), "T")); // A1 holds FORMULA's answer
    ASSERT_EQ(book.excel_calls.size(), 2u);
    EXPECT_EQ(book.excel_calls[1].row, 1); // the caller is the running cell
}

// B1 starts blank and counts as 0. Each pass takes two steps, A1 and A2, and GOTO fires while B1
// is 1 to 4; the fifth pass leaves B1 at 5 and falls through to RETURN: 5*2+1 = 11 steps.
TEST_F(MacroTest, GotoLoops)
{
    write({"=FORMULA(B1+1,B1)", "=IF(B1<5,GOTO(A1))", "=RETURN(B1)"});
    KV_MACRO_RESULT r;
    EXPECT_EQ(kv_macro_run(&book.ctx, 4, 0, 0, &r), 1);
    EXPECT_TRUE(same(r.value, "<ref 4:0,1-0,1>")); // RETURN hands back a reference as one
    EXPECT_TRUE(same(kv_value_of(&book.ctx, r.value), "5"));
    EXPECT_EQ(r.steps, 11);
}

// The loop takes B1 from 0 to 3, then {7,8} fills C1 and D1. The first run stops in row 4 on the
// worksheet target. Once that line is replaced the macro starts over, A1 sets B1 back to 0, and
// the sum is again 3+7+8 = 18.
TEST_F(MacroTest, SetValueCountsOnTheMacroSheet)
{
    write({"=SET.VALUE(B1,0)", "=SET.VALUE(B1,B1+1)", "=IF(B1<3,GOTO(A2))", "=SET.VALUE(C1:D1,{7,8})",
           "=SET.VALUE([BOOK1.XLS]Sheet1!A1,9)", "=RETURN(DEREF(B1)+C1+D1)"});
    KV_MACRO_RESULT r;
    EXPECT_EQ(kv_macro_run(&book.ctx, 4, 0, 0, &r), 0); // a worksheet cell is not SET.VALUE's to change
    EXPECT_EQ(r.row, 4);
    EXPECT_TRUE(same(book.value(1, 0, 0), "1"));
    book.put(4, 4, 0, "=SET.VALUE(E1,9)");
    EXPECT_EQ(kv_macro_run(&book.ctx, 4, 0, 0, &r), 1) << r.message;
    EXPECT_TRUE(same(r.value, "18"));
    EXPECT_TRUE(same(book.value(4, 0, 4), "9"));
}

TEST_F(MacroTest, EndlessLoopIsStopped)
{
    write({"=GOTO(A1)"});
    KV_MACRO_RESULT r;
    EXPECT_EQ(kv_macro_run(&book.ctx, 4, 0, 0, &r, 5000), 0);
    EXPECT_EQ(r.status, KV_MACRO_ERROR);
    EXPECT_EQ(r.steps, 5000);
    EXPECT_EQ(r.message, "Macro error at cell: [MACRO1.XLM]Macro1!$A$1 (the macro did not end after 5000 steps)");
}

TEST_F(MacroTest, GotoOffTheMacroSheetIsAnError)
{
    write({"=GOTO([BOOK1.XLS]Sheet1!A1)"});
    KV_MACRO_RESULT r;
    EXPECT_EQ(kv_macro_run(&book.ctx, 4, 0, 0, &r), 0);
    EXPECT_EQ(r.status, KV_MACRO_ERROR);
}

TEST_F(MacroTest, NamedSubroutines)
{
    write({"=TWO_AND_FORTY()+1", "=RETURN(A1)"});
    book.put(4, 0, 3, "=RETURN(40+2)");
    // The area is D1 alone (sheet, first and last row, first and last column), so calling the name
    // like a function runs the macro that starts there. Its 42 comes back into A1's expression and
    // gives 43.
    book.define("TWO_AND_FORTY", {KV_AREA{4, 0, 0, 3, 3}});
    KV_MACRO_RESULT r;
    EXPECT_EQ(kv_macro_run(&book.ctx, 4, 0, 0, &r), 1);
    EXPECT_TRUE(same(kv_value_of(&book.ctx, r.value), "43"));
    // A subroutine that calls itself forever ends in an error, not a crash.
    book.put(4, 0, 3, "=TWO_AND_FORTY()");
    EXPECT_EQ(kv_macro_run(&book.ctx, 4, 0, 0, &r), 0);
    EXPECT_EQ(r.status, KV_MACRO_ERROR);
}

TEST_F(MacroTest, UnusableStartCells)
{
    KV_MACRO_RESULT r;
    EXPECT_EQ(kv_macro_run(&book.ctx, 0, 0, 0, &r), 0);
    EXPECT_EQ(r.status, KV_MACRO_ERROR);
    EXPECT_FALSE(r.message.empty());
    EXPECT_EQ(kv_macro_run(&book.ctx, 99, 0, 0, &r), 0);
    EXPECT_EQ(r.message, "The macro cannot run: its sheet is not open.");
    EXPECT_EQ(kv_macro_run(&book.ctx, 4, 0, 300, &r), 0);
}

TEST(MacroText, CutsLinesForColumnA)
{
    // sizeof - 1 leaves out the closing zero byte. The byte order mark, line ends and outer blanks
    // are cut away, but the empty second line still uses up row 1, so RETURN sits in row 2.
    const char text[] = "\xEF\xBB\xBF=SUM(1,2)\r\n\r\n  =RETURN(A1)  \nlabel\n";
    std::vector<KV_MACRO_LINE> lines;
    std::string err;
    ASSERT_EQ(kv_macro_read_text(text, sizeof text - 1, &lines, &err), 1) << err;
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].row, 0);
    EXPECT_EQ(lines[0].formula, "=SUM(1,2)");
    EXPECT_EQ(lines[1].row, 2);
    EXPECT_EQ(lines[1].formula, "=RETURN(A1)");
    EXPECT_EQ(lines[2].row, 3);
    EXPECT_EQ(lines[2].formula, "label");
    ASSERT_EQ(kv_macro_read_text("", 0, &lines, &err), 1);
    EXPECT_TRUE(lines.empty());
}

TEST(MacroText, RefusesWhatIsNotAMacroText)
{
    std::vector<KV_MACRO_LINE> lines;
    std::string err;
    const char binary[] = "=1\n\0\x01\x02";
    EXPECT_EQ(kv_macro_read_text(binary, sizeof binary - 1, &lines, &err), 0);
    EXPECT_EQ(err, "the macro file is not a text file");
    std::string longline = "=1\n=\"" + std::string(KV_MAX_FORMULA, 'x') + "\"\n";
    EXPECT_EQ(kv_macro_read_text(longline.data(), longline.size(), &lines, &err), 0);
    EXPECT_EQ(err, "line 2 of the macro file is longer than 1024 characters");
    EXPECT_TRUE(lines.empty());
    // KV_MAX_ROWS line ends just fit; a formula after them would need one row more.
    std::string full(KV_MAX_ROWS, '\n');
    EXPECT_EQ(kv_macro_read_text(full.data(), full.size(), &lines, &err), 1);
    std::string over = full + "=1";
    EXPECT_EQ(kv_macro_read_text(over.data(), over.size(), &lines, &err), 0);
}

// A text macro file, entered as its lines, runs and fills the worksheet.
TEST_F(MacroTest, TextMacroFileRuns)
{
    // SUM writes 6 to B1, 6>5 takes the FORMULA branch, and HALT in the other branch is not
    // carried out, or the run would answer 0.
    const char text[] = "=FORMULA(SUM([BOOK1.XLS]Sheet1!A1:A3),[BOOK1.XLS]Sheet1!B1)\n"
                        "=IF([BOOK1.XLS]Sheet1!B1>5,FORMULA(\"over\",[BOOK1.XLS]Sheet1!B2),HALT())\n"
                        "=RETURN([BOOK1.XLS]Sheet1!B1)\n";
    std::vector<KV_MACRO_LINE> lines;
    std::string err;
    ASSERT_EQ(kv_macro_read_text(text, sizeof text - 1, &lines, &err), 1);
    for (const KV_MACRO_LINE &l : lines)
        ASSERT_TRUE(book.put(4, l.row, 0, l.formula)) << l.formula;
    KV_MACRO_RESULT r;
    ASSERT_EQ(kv_macro_run(&book.ctx, 4, 0, 0, &r), 1) << r.message;
    EXPECT_TRUE(same(r.value, "<ref 1:0,1-0,1>"));
    EXPECT_TRUE(same(kv_value_of(&book.ctx, r.value), "6"));
    EXPECT_TRUE(same(book.value(1, 0, 1), "6"));
    EXPECT_TRUE(same(book.value(1, 1, 1), "'over"));
}

} // namespace
