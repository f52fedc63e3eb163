// Evaluation: operators and their precedence, coercion, error values, built-ins,
// sheet and book prefixes, names (multi-area too), relative R1C1 references
// and calls that go to the host.
#include "fakebook.h"
#include "valuecheck.h"

#include <gtest/gtest.h>

namespace {

// Sheet1: A1=1 A2=2 A3=3, B1="text" B2=TRUE B3 empty, C1=#DIV/0!, D1="5" (text).
// 'Data Sheet': A1=10. [OTHER.XLS]Sheet1: A1=100.
struct EvalTest : ::testing::Test {
    // Sheets go by number: 1 is Sheet1, 2 is Data Sheet, 3 is the sheet in OTHER.XLS, and 4 is
    // used below as the macro sheet. Rows and columns count from 0, so put(1, 2, 0, ...) fills A3.
    // gtest builds a new fixture for each test, so changes to the book or its style don't carry
    // over.
    FAKEBOOK book;
    void SetUp() override
    {
        book.put(1, 0, 0, "1");
        book.put(1, 1, 0, "2");
        book.put(1, 2, 0, "3");
        book.put(1, 0, 1, "text");
        book.put_value(1, 1, 1, KV_LOGICAL(true));
        book.put_value(1, 0, 2, KV_ERROR(xlerrDiv0));
        // put turns digits into a number, as in A1, so a text that looks like a number has to be
        // stored as a value.
        book.put_value(1, 0, 3, KV_TEXT("5"));
        book.put(2, 0, 0, "10");
        book.put(3, 0, 0, "100");
        // KV_AREA takes sheet, first row, last row, first column, last column: this one is
        // Sheet1!A1:A3.
        book.define("Three", {KV_AREA{1, 0, 2, 0, 0}});
        // Two areas on two sheets, Sheet1!A1:A2 and 'Data Sheet'!A1, which sum to 1 + 2 + 10 = 13.
        book.define("Multi", {KV_AREA{1, 0, 1, 0, 0}, KV_AREA{2, 0, 0, 0, 0}});
        KV_VALUE c = KV_NUMBER(6.5);
        // A name can hold a plain value instead of areas.
        book.names["CONSTANT"] = c;
    }
    // Evaluated at Sheet1!E10; a reference result is shown as its cell's value.
    KV_VALUE eval(const std::string &text, uint32_t sheet = 1, uint16_t row = 9, uint16_t col = 4)
    {
        std::string err;
        // Parsing gets the same row and column as evaluation, so relative references are read from
        // the cell they are evaluated at. The caller owns the tree and frees it once the value is
        // there.
        KV_FORMULA *f = kv_formula_parse(text.c_str(), book.ctx.style, row, col, &err);
        EXPECT_NE(f, nullptr) << text << ": " << err;
        // EXPECT_NE doesn't leave the function, and ASSERT_NE can't be used where a value is
        // returned, so a failed parse must be stopped by hand before the null tree is evaluated.
        if (!f)
            return KV_ERROR(xlerrName);
        KV_VALUE v = kv_formula_eval(&book.ctx, f, sheet, row, col);
        kv_formula_free(f);
        return v.type == KV_REF ? kv_value_of(&book.ctx, v) : v;
    }
};

// The expected text is written in the short form that same and describe use: a leading apostrophe
// marks text, T and F are logicals, an underscore is an empty cell, a leading # is an error value,
// and the rest are numbers.
struct CASE {
    const char *formula;
    const char *expected;
};

TEST_F(EvalTest, OperatorsAndPrecedence)
{
    // Unary minus binds tighter than ^, so -2^2 is 4, and ^ groups from the left, so 2^3^2 is 8^2
    // = 64. & comes after +: 1+2&3 joins 3 and 3 to the text 33. In comparisons a number sorts
    // below text and text below a logical, and text ignores case. The empty B3 equals both 0 and
    // the empty text.
    const CASE cases[] = {
        {"=1+2*3", "7"},       {"=(1+2)*3", "9"},        {"=-2^2", "4"},        {"=2^3^2", "64"},
        {"=2*3^2", "18"},      {"=10-2-3", "5"},         {"=12/2/3", "2"},      {"=1+2&3", "'33"},
        {"=1&2+3", "'15"},     {"=1+2=3", "T"},          {"=2+3>4+0", "T"},     {"=5%", "0.05"},
        {"=-5%*2", "-0.1"},    {"=200%%", "0.02"},       {"=--3", "3"},         {"=\"a\"&\"b\"", "'ab"},
        {"=0.1+0.2", "0.3"},   {"=1<>1", "F"},           {"=2<=2", "T"},        {"=3>=4", "F"},
        {"=\"abc\"=\"ABC\"", "T"}, {"=\"a\"<\"b\"", "T"}, {"=1<\"a\"", "T"},    {"=\"z\"<TRUE", "T"},
        {"=B3=0", "T"},        {"=B3=\"\"", "T"},        {"=A1&B2", "'1TRUE"}, {"=1.5E+3+1", "1501"},
    };
    // The formula is evaluated a second time for the message, but only when the check has failed.
    for (const CASE &c : cases)
        EXPECT_TRUE(same(eval(c.formula), c.expected)) << c.formula << " gave " << describe(eval(c.formula));
}

TEST_F(EvalTest, ErrorValues)
{
    // Text that reads as a number is converted, so D1+1 is 6, while B1+1 is #VALUE!. An error
    // operand passes through, even when multiplied by 0 or joined to text. A1:A3*1 fails because
    // the formula sits in row 10, which the area doesn't cross. ISERR leaves out #N/A, which
    // ISERROR-style checks would otherwise lump together.
    const CASE cases[] = {
        {"=1/0", "#DIV/0!"},        {"=A1/B3", "#DIV/0!"},     {"=B1+1", "#VALUE!"},    {"=D1+1", "6"},
        {"=C1+1", "#DIV/0!"},       {"=1+C1*0", "#DIV/0!"},   {"=NoSuchName", "#NAME?"}, {"=NOSUCH(1)", "#NAME?"},
        {"=LN(0)", "#NUM!"},        {"=SQRT(-1)", "#NUM!"},    {"=1E+308*10", "#NUM!"}, {"=0^0", "#NUM!"},
        {"=(-8)^(1/3)", "#NUM!"},   {"=#N/A", "#N/A"},         {"=NA()+1", "#N/A"},     {"=Nosheet!A1", "#REF!"},
        {"=[NOPE.XLS]Sheet1!A1", "#REF!"}, {"=MOD(3,0)", "#DIV/0!"}, {"=IF(B1,1,2)", "#VALUE!"},
        {"=\"a\"&#REF!", "#REF!"},  {"=#NULL!", "#NULL!"},     {"=A1:A3*1", "#VALUE!"},
        {"=ISERROR(1/0)", "T"},     {"=ISERR(NA())", "F"},     {"=ISNA(NA())", "T"},
    };
    for (const CASE &c : cases)
        EXPECT_TRUE(same(eval(c.formula), c.expected)) << c.formula << " gave " << describe(eval(c.formula));
}

TEST_F(EvalTest, BuiltIns)
{
    // Text and logicals are passed over inside a reference but converted when given directly:
    // SUM(A1:B3) is 6, SUM(1,TRUE,"2") is 4. IF evaluates just the branch it takes, so 1/0 in the
    // other one does no harm; a branch left blank gives 0, a branch not given at all gives FALSE.
    // ROUND goes away from zero on a half, INT goes down (-1.5 to -2) and TRUNC cuts (-1.7 to -1).
    // MOD takes the sign of the divisor. ROW() is 10 because eval places the formula in E10.
    const CASE cases[] = {
        {"=SUM(A1:A3)", "6"},         {"=SUM(A1:B3)", "6"},           {"=SUM(1,TRUE,\"2\")", "4"},
        {"=SUM(\"x\")", "#VALUE!"},   {"=SUM(A1:C1)", "#DIV/0!"},     {"=SUM(A1,,A3)", "4"},
        {"=MAX(A1:A3,-1)", "3"},      {"=MIN(A1:A3)", "1"},           {"=MAX(B1:B3)", "0"},
        {"=AVERAGE(A1:A3)", "2"},     {"=AVERAGE(B1:B3)", "#DIV/0!"}, {"=COUNT(A1:D1)", "1"},
        {"=COUNT(1,\"2\",\"x\",TRUE)", "3"}, {"=COUNTA(A1:D1)", "4"}, {"=COUNT()", "0"},
        {"=IF(A1>0,\"pos\",\"neg\")", "'pos"}, {"=IF(A1>5,\"big\")", "F"}, {"=IF(A1,1/0,2)", "#DIV/0!"},
        {"=IF(FALSE,1/0,2)", "2"},    {"=IF(TRUE,,2)", "0"},        {"=IF(FALSE,1)", "F"},          {"=EXP(0)", "1"},
        {"=LN(EXP(2))", "2"},         {"=ABS(-3)", "3"},              {"=ROUND(2.675,2)", "2.68"},
        {"=ROUND(-2.5,0)", "-3"},     {"=ROUND(1234,-2)", "1200"},    {"=INT(-1.5)", "-2"},
        {"=MOD(-3,2)", "1"},          {"=SQRT(16)", "4"},             {"=AND(TRUE,A1)", "T"},
        {"=AND(A1:A3,FALSE)", "F"},   {"=OR(FALSE,0)", "F"},          {"=NOT(A1)", "F"},
        {"=LEN(\"abc\")", "3"},       {"=CONCATENATE(\"a\",1,TRUE)", "'a1TRUE"},
        {"=ISBLANK(B3)", "T"},        {"=ISBLANK(\"\")", "F"},        {"=ISERROR(C1)", "T"},
        {"=ISERROR(A1)", "F"},        {"=ISTEXT(D1)", "T"},           {"=ISNUMBER(D1)", "F"},
        {"=ROWS(A1:C5)", "5"},        {"=COLUMNS(A1:C5)", "3"},       {"=ROW()", "10"},
        {"=COLUMN(C7)", "3"},         {"=INDEX(A1:A3,2)", "2"},       {"=INDEX(A1:D1,4)", "'5"},
        {"=INDEX(A1:A3,4)", "#REF!"}, {"=UPPER(\"ab\")&LOWER(\"CD\")", "'ABcd"},
        {"=MID(\"hello\",2,3)", "'ell"}, {"=LEFT(\"hello\")", "'h"},  {"=RIGHT(\"hello\",2)", "'lo"},
        {"=VALUE(\"1.5\")", "1.5"},   {"=VALUE(\"inf\")", "#VALUE!"}, {"=LOG10(1000)", "3"},
        {"=SIGN(-2)", "-1"},          {"=TRUNC(-1.7)", "-1"},         {"=POWER(2,10)", "1024"},
        {"=ROUND(PI(),4)", "3.1416"}, {"=1&1/3", "'10.333333333333333"},
    };
    for (const CASE &c : cases)
        EXPECT_TRUE(same(eval(c.formula), c.expected)) << c.formula << " gave " << describe(eval(c.formula));
}

// The functions workbooks from other programs often hold.
TEST_F(EvalTest, MoreBuiltIns)
{
    // COUNTIF with <>2 counts 5 of the 6 cells, the empty one included. SUMIF with a third area
    // adds the cells in matching positions: TRUE is in B2, so A2 gives 2. MATCH without a type
    // takes the last value not above the one sought, so 2.5 finds position 2. FIND minds case;
    // SEARCH doesn't, and takes wildcards. The _xlfn. prefix is dropped in either case. The last
    // two cases pass numbers far beyond an integer's range as position and digit count.
    const CASE cases[] = {
        {"=PRODUCT(A1:A3,2)", "12"},            {"=SUMPRODUCT(A1:A3,A1:A3)", "14"},
        {"=SUMPRODUCT(A1:A3,A1:A2)", "#VALUE!"}, {"=COUNTIF(A1:A3,\">1\")", "2"},
        {"=COUNTIF(A1:D1,\"t*\")", "1"},       {"=COUNTIF(A1:A3,2)", "1"},
        {"=COUNTIF(B1:B3,\"\")", "1"},         {"=COUNTIF(A1:B3,\"<>2\")", "5"},
        {"=SUMIF(A1:A3,\">=2\")", "5"},        {"=SUMIF(B1:B3,TRUE,A1:A3)", "2"},
        {"=MATCH(2,A1:A3,0)", "2"},             {"=MATCH(2.5,A1:A3)", "2"},
        {"=MATCH(9,A1:A3,0)", "#N/A"},          {"=MATCH(\"TE*\",B1:B3,0)", "1"},
        {"=VLOOKUP(2,A1:B3,2,FALSE)", "T"},     {"=VLOOKUP(3,A1:D3,5)", "#REF!"},
        {"=VLOOKUP(0,A1:B3,1)", "#N/A"},        {"=HLOOKUP(\"text\",B1:B3,2,FALSE)", "T"},
        {"=STDEV(A1:A3)", "1"},                 {"=VAR(A1:A3)", "1"},
        {"=VARP(A1:A3)*3", "2"},                {"=MEDIAN(A1:A3,10)", "2.5"},
        {"=STDEV(1)", "#DIV/0!"},               {"=ROUNDUP(1.21,1)", "1.3"},
        {"=ROUNDDOWN(-1.29,1)", "-1.2"},        {"=CEILING(2.1,0.5)", "2.5"},
        {"=FLOOR(2.9,1)", "2"},                 {"=CEILING(-2,1)", "#NUM!"},
        {"=CHOOSE(2,\"a\",\"b\")", "'b"},       {"=CHOOSE(3,1,2)", "#VALUE!"},
        {"=IFERROR(1/0,\"x\")", "'x"},          {"=IFERROR(A1,\"x\")", "1"},
        {"=TRIM(\"  a   b \")", "'a b"},        {"=REPT(\"ab\",3)", "'ababab"},
        {"=EXACT(\"a\",\"A\")", "F"},           {"=FIND(\"l\",\"hello\")", "3"},
        {"=FIND(\"L\",\"hello\")", "#VALUE!"},  {"=SEARCH(\"L\",\"hello\",4)", "4"},
        {"=SEARCH(\"h?l\",\"ahello\")", "2"},   {"=SUBSTITUTE(\"a-b-c\",\"-\",\"+\")", "'a+b+c"},
        {"=SUBSTITUTE(\"a-b-c\",\"-\",\"+\",2)", "'a-b+c"}, {"=CHAR(65)&CODE(\"a\")", "'A97"},
        {"=N(B2)+N(B1)", "1"},                  {"=T(A1)&T(B1)", "'text"},
        {"=ROUND(DEGREES(PI()),6)", "180"},     {"=SIN(0)", "0"},
        {"=ASIN(2)", "#NUM!"},                  {"=ROUND(ATAN2(1,1)*4,6)", "3.141593"},
        {"=FACT(5)", "120"},                    {"=COUNTBLANK(A1:B3)", "1"},
        {"=SUM({1,2;3,4})", "10"},              {"=ROWS({1,2;3,4})", "2"},
        {"=COLUMNS({1,2,3})", "3"},             {"=INDEX({1,2;3,4},2,1)", "3"},
        {"=MATCH(\"b\",{\"a\",\"b\"},0)", "2"},   {"=SUMPRODUCT({1,2},{3,4})", "11"},
        {"=_xlfn.STDEV.S(A1:A3)", "1"},          {"=_XLFN.IFERROR(1/0,2)", "2"},
        {"=MID(\"abc\",1E+300,2)", "'"},        {"=ROUND(1E+100,300)", "1E+100"},
    };
    for (const CASE &c : cases)
        EXPECT_TRUE(same(eval(c.formula), c.expected)) << c.formula << " gave " << describe(eval(c.formula));
}

// A number a formula cannot make (an unread cached value) does not travel on.
TEST_F(EvalTest, CellsHoldingNaNGiveNum)
{
    // Row 5, column 5 is F6. It is read once as an operand and once as a character count, since
    // both paths must turn it into #NUM!.
    book.put_value(1, 5, 5, KV_NUMBER(std::nan("")));
    EXPECT_TRUE(same(eval("=F6+1"), "#NUM!"));
    EXPECT_TRUE(same(eval("=LEFT(\"abc\",F6)"), "#NUM!"));
}

// A name whose definition leads back to itself ends in #NAME?.
TEST_F(EvalTest, SelfReferringNameEnds)
{
    // The lambda captures nothing, so it can serve as a plain callback; the book comes back
    // through the host pointer. Looking up LOOP evaluates a formula that looks up LOOP again, so
    // the evaluator itself has to end the chain. The #NAME? it then gives passes through the +1 at
    // every level on the way out.
    book.ctx.find_name = [](void *host, uint32_t from, const char *name, KV_VALUE *out) -> int {
        FAKEBOOK *b = static_cast<FAKEBOOK *>(host);
        // Returning 0 says the name is unknown, 1 that out has been filled.
        if (strcasecmp(name, "LOOP") != 0)
            return 0;
        *out = kv_eval_text(&b->ctx, "=LOOP+1", from, 0, 0, nullptr);
        return 1;
    };
    EXPECT_TRUE(same(eval("=LOOP"), "#NAME?"));
}

TEST_F(EvalTest, SheetAndBookPrefixesAndNames)
{
    // Functions that take many cells accept a reference with several areas, across sheets too:
    // SUM(Multi) is 13 and COUNT(Multi) is 3. ROWS needs a single area and gives #REF!, and an
    // operator can't reduce several areas to one value, so Multi+0 is #VALUE!. A book prefix
    // without a sheet, as in OTHER.XLS!A1, reaches that book's sheet. Inside brackets the comma
    // joins references instead of separating arguments.
    const CASE cases[] = {
        {"='Data Sheet'!A1+Sheet1!A1", "11"}, {"=[OTHER.XLS]Sheet1!A1", "100"}, {"=OTHER.XLS!A1", "100"},
        {"='[BOOK1.XLS]Data Sheet'!A1", "10"}, {"=SUM(Three)", "6"},            {"=SUM(Multi)", "13"},
        {"=COUNT(Multi)", "3"},               {"=CONSTANT*2", "13"},            {"=SUM((A1,A3))", "4"},
        {"=SUM((A1,'Data Sheet'!A1))", "11"}, {"=ROWS(Multi)", "#REF!"},        {"=Multi+0", "#VALUE!"},
        {"=!A1", "1"},
    };
    for (const CASE &c : cases)
        EXPECT_TRUE(same(eval(c.formula), c.expected)) << c.formula << " gave " << describe(eval(c.formula));
    // The active sheet, not the formula's, answers "!A1".
    book.active = 2;
    EXPECT_TRUE(same(eval("=!A1"), "10"));
}

TEST_F(EvalTest, RowAndColumnAreasMeetTheFormulaCell)
{
    // A one-column area used as an operand gives the cell in the formula's own row, a one-row area
    // the cell in its column. The numbers after the text are sheet, row and column: this formula
    // is in E2.
    EXPECT_TRUE(same(eval("=A1:A3*10", 1, 1, 4), "20"));   // row 2 meets A2
    EXPECT_TRUE(same(eval("=A1:D1&\"\"", 1, 5, 1), "'text")); // column B meets B1
    // An area of two rows and two columns has no single cell to meet, even for a formula inside
    // it.
    EXPECT_TRUE(same(eval("=A1:B2+0", 1, 0, 0), "#VALUE!"));
}

TEST_F(EvalTest, TextLimitIs255)
{
    // 200 + 55 characters are exactly 255 and still fit. The extra x makes 256, which gives
    // #VALUE! instead of a shortened text, with & and with CONCATENATE alike.
    std::string a(200, 'a'), b(55, 'b');
    EXPECT_TRUE(same(eval("=LEN(\"" + a + "\"&\"" + b + "\")"), "255"));
    EXPECT_TRUE(same(eval("=\"" + a + "\"&\"" + b + "x\""), "#VALUE!"));
    EXPECT_TRUE(same(eval("=CONCATENATE(\"" + a + "\",\"" + b + "x\")"), "#VALUE!"));
}

TEST_F(EvalTest, RelativeR1C1References)
{
    book.ctx.style.r1c1 = true;
    // Replaces the text the fixture put in B1, so the cases below can calculate with it.
    book.put(1, 0, 1, "10"); // B1
    // row and col are the formula's own cell, counted from 0, from which bracketed offsets are
    // measured: RC[-1] in B2 is A2. In this style C1 is the whole first column, not a cell. Column
    // IV has index 255 and is the last one, so RC[255] works from column A and is #REF! from
    // column B.
    struct {
        uint16_t row, col;
        const char *formula;
        const char *expected;
    } cases[] = {
        {1, 1, "=R[-1]C+RC[-1]", "12"},           // B2: B1 + A2
        {2, 1, "=SUM(R1C1:R[-1]C[-1])", "3"},     // B3: A1:A2
        {2, 2, "=R1C2*R[-2]C[-2]", "10"},         // C3: B1 * A1
        {0, 0, "=R[-1]C", "#REF!"},               // above the first row
        {0, 0, "=RC[255]", "_"},                  // IV1, empty
        {0, 1, "=RC[255]", "#REF!"},              // right of IV
        {1, 1, "=C1*1", "2"},                     // column A, met in row 2
        {1, 1, "=SUM(C1)", "6"},                  // the whole column A
        {1, 1, "=SUM(R2:R3)", "5"},               // rows 2 and 3 (the logical in B2 is passed over)
        {1, 1, "=SUM(R[1])", "3"},                // row 3
        {2, 0, "=SUM(C)-RC", "3"},                // its own column less its own cell
        {4, 0, "=SUM(R[-4]C:R[-2]C)/R1C2", "0.6"},
    };
    for (const auto &c : cases)
        EXPECT_TRUE(same(eval(c.formula, 1, c.row, c.col), c.expected))
            << c.formula << " at " << c.row << "," << c.col << " gave " << describe(eval(c.formula, 1, c.row, c.col));

    // One tree serves every cell it is copied to.
    KV_FORMULA *f = kv_formula_parse("=R[-1]C*2", book.ctx.style, 0, 0, nullptr);
    // Parsed at the first row, where R[-1] points off the sheet. That is no parse error, because
    // the offset is kept and resolved only at evaluation: in rows 2, 3 and 4 it gives A1*2, A2*2
    // and A3*2.
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(same(kv_formula_eval(&book.ctx, f, 1, 1, 0), "2"));
    EXPECT_TRUE(same(kv_formula_eval(&book.ctx, f, 1, 2, 0), "4"));
    EXPECT_TRUE(same(kv_formula_eval(&book.ctx, f, 1, 3, 0), "6"));
    kv_formula_free(f);
}

TEST_F(EvalTest, GermanSeparatorsEvaluate)
{
    // eval hands this style to the parser, so changing it here is enough to switch the language of
    // the formulas.
    book.ctx.style.list_sep = ';';
    book.ctx.style.decimal_sep = ',';
    book.ctx.style.row_letter = 'Z';
    book.ctx.style.col_letter = 'S';
    // The list separator also joins references inside brackets: (A1;A3) is 1 + 3, and 1,5 is one
    // number, so the sum is 5.5.
    EXPECT_TRUE(same(eval("=SUM((A1;A3);1,5)"), "5.5"));
    book.ctx.style.r1c1 = true;
    // Z and S stand for row and column. From row 10, column E, Z[-8]S[-4] is A2, so the sum is 1 +
    // 2.
    EXPECT_TRUE(same(eval("=Z1S1+Z[-8]S[-4]", 1, 9, 4), "3"));
}

TEST_F(EvalTest, AddinFunctionsAndCommandsGoToTheHost)
{
    // A function that isn't built in is offered to the host, in either case of letters.
    EXPECT_TRUE(same(eval("=KV_TWICE(A3)"), "6"));
    EXPECT_TRUE(same(eval("=kv_twice(Three)"), "2")); // the host took the first cell of the reference
    // An assertion that stops the test, since element 0 is read next.
    ASSERT_GE(book.addin_calls.size(), 2u);
    EXPECT_EQ(book.addin_calls[0], "KV_TWICE");
    // On a worksheet, macro commands and macro control are not available.
    EXPECT_TRUE(same(eval("=SELECT(A1)"), "#VALUE!"));
    EXPECT_TRUE(same(eval("=RETURN(1)"), "#VALUE!"));
    // The refusals above came from the evaluator: neither call got as far as the host.
    EXPECT_TRUE(book.excel_calls.empty());
    // On the macro sheet they reach the host with their number, arguments and caller.
    KV_VALUE v = eval("=SELECT([BOOK1.XLS]Sheet1!A1:B2,\"x\")", 4, 3, 0);
    EXPECT_TRUE(same(v, "T"));
    ASSERT_EQ(book.excel_calls.size(), 1u);
    EXPECT_EQ(book.excel_calls[0].xlfn, xlcSelect);
    ASSERT_EQ(book.excel_calls[0].args.size(), 2u);
    // The host gets the reference itself, not the cells' values. It is shown as sheet, then first
    // row and column, then last row and column.
    EXPECT_EQ(describe(book.excel_calls[0].args[0]), "<ref 1:0,0-1,1>");
    EXPECT_EQ(describe(book.excel_calls[0].args[1]), "'x");
    EXPECT_EQ(book.excel_calls[0].sheet, 4u);
    EXPECT_EQ(book.excel_calls[0].row, 3);
    // A failing service is an error value, not a success.
    EXPECT_TRUE(same(eval("=GET.WORKSPACE(37)", 4, 3, 0), "#VALUE!"));
    // Missing arguments arrive as missing.
    eval("=ALERT(\"hi\",)", 4, 0, 0);
    // The comma with nothing after it still counts as an argument, so the host sees two and not
    // one.
    ASSERT_EQ(book.excel_calls.back().args.size(), 2u);
    EXPECT_EQ(book.excel_calls.back().args[1].type, KV_MISSING);
}

TEST_F(EvalTest, EvalTextReportsUnreadableFormulas)
{
    std::string err;
    // The closing bracket is left out. The caller gets an ordinary error value, and the reason
    // comes separately in err.
    KV_VALUE v = kv_eval_text(&book.ctx, "=SUM(A1:A3", 1, 0, 5, &err);
    EXPECT_TRUE(same(v, "#NAME?"));
    EXPECT_FALSE(err.empty());
    // err still holds the message from the failed call, so this also checks that success empties
    // it.
    v = kv_eval_text(&book.ctx, "=SUM(A1:A3)", 1, 0, 5, &err);
    EXPECT_TRUE(same(v, "6"));
    EXPECT_TRUE(err.empty());
}

TEST_F(EvalTest, DirectCallsOfBuiltIns)
{
    // A1:A3 and the number 4. The count passed with a call decides how many of them it sees: SUM
    // with 2 gives 6 + 4 = 10, MIN with 1 sees the area alone.
    KV_VALUE args[] = {KV_REFERENCE(KV_AREA{1, 0, 2, 0, 0}), KV_NUMBER(4)};
    EXPECT_TRUE(same(kv_call_builtin(&book.ctx, "SUM", 2, args, 1, 0, 0), "10"));
    EXPECT_TRUE(same(kv_call_builtin(&book.ctx, "MAX", 2, args, 1, 0, 0), "4"));
    EXPECT_TRUE(same(kv_call_builtin(&book.ctx, "MIN", 1, args, 1, 0, 0), "1"));
    EXPECT_TRUE(same(kv_call_builtin(&book.ctx, "NOPE", 1, args, 1, 0, 0), "#NAME?"));
    // A wrong number of arguments is #VALUE!, while an unknown function name, as above, is #NAME?.
    EXPECT_TRUE(same(kv_call_builtin(&book.ctx, "ABS", 2, args, 1, 0, 0), "#VALUE!"));
    EXPECT_TRUE(same(kv_call_builtin(&book.ctx, "RETURN", 1, args, 1, 0, 0), "#VALUE!"));
}

TEST_F(EvalTest, ReferenceTextsBothWays)
{
    // A text without a sheet belongs to the sheet passed in, here 1, and R[1]C[1] is measured from
    // the cell passed in, so from A1 it is B2. Corners may come in either order: B2:A1 is stored
    // as A1:B2. A union may stand with or without brackets, and a leading equals sign is accepted.
    struct {
        const char *text;
        bool r1c1;
        const char *areas;
    } cases[] = {
        {"A1:B2", false, "<ref 1:0,0-1,1>"},
        {"Sheet1!$C$3", false, "<ref 1:2,2-2,2>"},
        {"'Data Sheet'!B2:A1", false, "<ref 2:0,0-1,1>"},
        {"[OTHER.XLS]Sheet1!R1C1:R2C3", true, "<ref 3:0,0-1,2>"},
        {"R[1]C[1]", true, "<ref 1:1,1-1,1>"},
        {"(A1,B2)", false, "<ref 1:0,0-0,0 1:1,1-1,1>"},
        {"A1,'Data Sheet'!B2:B3", false, "<ref 1:0,0-0,0 2:1,1-2,1>"},
        {"=R1C1", true, "<ref 1:0,0-0,0>"},
    };
    for (const auto &c : cases) {
        KV_VALUE v;
        ASSERT_EQ(kv_parse_reference(&book.ctx, c.text, c.r1c1, 1, 0, 0, &v), 1) << c.text;
        EXPECT_EQ(describe(v), c.areas) << c.text;
    }
    // The text must itself be a reference. Three is refused although it is defined as an area, and
    // so are a calculation, a half-written area, an unknown sheet and the empty text.
    const char *not_refs[] = {"Three", "1+1", "SUM(A1)", "A1:", "Nosheet!A1", ""};
    for (const char *t : not_refs) {
        KV_VALUE v;
        EXPECT_EQ(kv_parse_reference(&book.ctx, t, false, 1, 0, 0, &v), 0) << t;
    }
    std::string out;
    // The first flag picks R1C1 or A1 style, the second puts the book and sheet in front.
    ASSERT_EQ(kv_reference_text(&book.ctx, KV_AREA{1, 0, 1, 0, 2}, true, true, &out), 1);
    EXPECT_EQ(out, "[BOOK1.XLS]Sheet1!R1C1:R2C3");
    // Column 27 counted from 0 is AB, after Z at 25 and AA at 26. One cell is written without a
    // colon, and the space in the sheet name makes the quotes necessary.
    ASSERT_EQ(kv_reference_text(&book.ctx, KV_AREA{2, 4, 4, 27, 27}, false, true, &out), 1);
    EXPECT_EQ(out, "'[BOOK1.XLS]Data Sheet'!$AB$5");
    ASSERT_EQ(kv_reference_text(&book.ctx, KV_AREA{2, 4, 4, 27, 27}, false, false, &out), 1);
    EXPECT_EQ(out, "$AB$5");
    // The book has no sheet 99, so there is no name to write and the result is 0.
    EXPECT_EQ(kv_reference_text(&book.ctx, KV_AREA{99, 0, 0, 0, 0}, false, true, &out), 0);
    // The text written reads back as the same area.
    KV_VALUE back;
    // Rows 4 to 8 and columns 2 to 5 of Data Sheet. The parser is given sheet 1, so it can return
    // sheet 2 only by reading the quoted prefix.
    ASSERT_EQ(kv_reference_text(&book.ctx, KV_AREA{2, 3, 7, 1, 4}, true, true, &out), 1);
    ASSERT_EQ(kv_parse_reference(&book.ctx, out.c_str(), true, 1, 0, 0, &back), 1) << out;
    EXPECT_EQ(describe(back), "<ref 2:3,1-7,4>");
}

} // namespace
