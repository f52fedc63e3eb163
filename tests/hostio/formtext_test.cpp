// Formula texts: shared formulas moved to their cells, OpenDocument to A1.
#include <gtest/gtest.h>

#include "host/io/formtext.h"

namespace {

// A formula, how many rows down and columns right it moves, and the text expected. Negative
// distances move it up or left.
struct ShiftCase {
    const char *formula;
    int drow, dcol;
    const char *expect;
};

TEST(FormText, ShiftMovesOnlyRelativeParts)
{
    // A "$" pins just the part after it: moved by 3 rows and 1 column, $A2 becomes $A5 and A$2
    // becomes B$2. Whole columns such as A:A follow only the column distance and whole rows such
    // as 2:3 only the row distance. A1 moved up by one would land on row 0, so the reference turns
    // into #REF!.
    const ShiftCase cases[] = {
        {"A2+$B$2*B2", 1, 0, "A3+$B$2*B3"},
        {"A2+$B$2*B2", 0, 2, "C2+$B$2*D2"},
        {"$A2+A$2", 3, 1, "$A5+B$2"},
        {"SUM(A1:B3)", 2, 0, "SUM(A3:B5)"},
        {"Data!A1*'My Sheet'!B2", 1, 1, "Data!B2*'My Sheet'!C3"},
        {"LOG10(A1)+ATAN2(B1,C1)", 1, 0, "LOG10(A2)+ATAN2(B2,C2)"},   // function names with digits stay
        {"\"A1\"&A1", 1, 0, "\"A1\"&A2"},                              // text literals stay
        {"'A1 sheet'!A1", 1, 0, "'A1 sheet'!A2"},                      // quoted sheet names stay
        {"SUM(A:A)+SUM(2:3)", 1, 1, "SUM(B:B)+SUM(3:4)"},
        {"A1-1.5E3+TRUE", 1, 0, "A2-1.5E3+TRUE"},
        {"A1", -1, 0, "#REF!"},                                        // pushed above the sheet
        {"IV1+XFD1", 0, 0, "IV1+XFD1"},
        {"Sales2024*2", 1, 0, "Sales2024*2"},                          // a name, not a cell (too many letters)
    };
    for (const ShiftCase &c : cases) EXPECT_EQ(kv_a1_shift(c.formula, c.drow, c.dcol), c.expect) << c.formula;
}

struct ConvCase {
    const char *from, *expect;
};

TEST(FormText, OpenDocumentFormulas)
{
    // The "of:=" and "=" prefixes are optional and are dropped, as are the brackets, the "$"
    // before a sheet name and the dot of a reference to the same sheet. Argument separators change
    // from ";" to ",", and the union sign "~" also becomes a comma. A range across two sheets gets
    // both names in one pair of quotes, as 'S1:S2'!A1:B2.
    const ConvCase cases[] = {
        {"of:=SUM([.B2:.B3])", "SUM(B2:B3)"},
        {"=SUM([.B2:.B3])", "SUM(B2:B3)"},
        {"SUM([.B2:.B3])", "SUM(B2:B3)"},
        {"[$Data.B2]*2", "Data!B2*2"},
        {"SUM([$Data.A2:.B3])", "SUM(Data!A2:B3)"},
        {"IF([.A1]>3;\"big\";\"small\")", "IF(A1>3,\"big\",\"small\")"},
        {"CONCATENATE(\"a;b\";[.A1])", "CONCATENATE(\"a;b\",A1)"},      // ";" inside text stays
        {"[$'Calc Sheet'.$A$1]+[$'It''s'.B2]", "'Calc Sheet'!$A$1+'It''s'!B2"},
        {"SUM([$S1.A1:$S2.B2])", "SUM('S1:S2'!A1:B2)"},
        {"[.A1:.A3]~[.C1]", "A1:A3,C1"},
    };
    for (const ConvCase &c : cases) EXPECT_EQ(kv_odf_formula_to_a1(c.from), c.expect) << c.from;
}

TEST(FormText, OpenDocumentRanges)
{
    // A space between ranges separates them and becomes a comma, while a space inside a quoted
    // sheet name, as in 'a b', is kept.
    const ConvCase cases[] = {
        {"$Data.$B$4", "Data!$B$4"},
        {"$Data.$A$2:.$B$3", "Data!$A$2:$B$3"},
        {"$'My Sheet'.$A$1", "'My Sheet'!$A$1"},
        {"$Data.$A$1:.$A$4 $Data.$C$1:.$C$4", "Data!$A$1:$A$4,Data!$C$1:$C$4"},
        {"$'a b'.$A$1 $Data.$C$1", "'a b'!$A$1,Data!$C$1"},
    };
    for (const ConvCase &c : cases) EXPECT_EQ(kv_odf_range_to_a1(c.from), c.expect) << c.from;
}

TEST(FormText, SheetPrefixQuotesWhatExcelQuotes)
{
    // An apostrophe inside a name is doubled within the quotes. The result carries no "!", so the
    // caller has to add it.
    const ConvCase cases[] = {
        {"Data", "Data"}, {"My Sheet", "'My Sheet'"}, {"It's", "'It''s'"},
        {"2024", "'2024'"}, {"AB12", "'AB12'"},   // would read as a number or a cell
        {"Sheet_1", "Sheet_1"},
    };
    for (const ConvCase &c : cases) EXPECT_EQ(kv_a1_sheet_prefix(c.from), c.expect) << c.from;
}

TEST(FormText, ParseCell)
{
    int32_t r, c;
    ASSERT_TRUE(kv_a1_parse_cell("$B$7", r, c));
    // The results are zero-based: row 7 gives 6 and column B gives 1. The "$" signs are accepted
    // and ignored.
    EXPECT_EQ(r, 6);
    EXPECT_EQ(c, 1);
    // Lower-case letters are accepted as well.
    ASSERT_TRUE(kv_a1_parse_cell("iv16384", r, c));
    EXPECT_EQ(r, 16383);
    EXPECT_EQ(c, 255);
    // XFE is column 16385 and 1048577 is one row too many: the parser's bounds are those of the
    // .xlsx grid, which is wider than the 16384 rows and 256 columns an imported sheet may have.
    // B7C shows that the whole text must be used up.
    const char *bad[] = {"", "A", "7", "A0", "B7C", "XFE1", "A1048577", "A-1"};
    for (const char *b : bad) EXPECT_FALSE(kv_a1_parse_cell(b, r, c)) << b;
    EXPECT_EQ(kv_a1_column_name(0), "A");
    EXPECT_EQ(kv_a1_column_name(25), "Z");
    // Columns have no zero digit, so Z is followed by AA. IV is 9 x 26 + 22 = 256 counted from
    // one, which is index 255.
    EXPECT_EQ(kv_a1_column_name(26), "AA");
    EXPECT_EQ(kv_a1_column_name(255), "IV");
}

}  // namespace
