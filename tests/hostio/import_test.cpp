// Reading real files: openpyxl's form, Excel's form, macro sheets, OpenDocument, csv.
#include <gtest/gtest.h>

#include "bookdump.h"
#include "host/io/import.h"

namespace {

// Uses EXPECT, not ASSERT, because a failed ASSERT returns without a value and this function must
// return a book. After a failed import the caller still gets a book, so each test first asserts
// the number of sheets before it indexes them.
KvBookData load(const char *fixture)
{
    KvBookData book;
    std::string error;
    EXPECT_TRUE(kv_import_file(kv_fixture(fixture), book, error)) << error;
    return book;
}

TEST(Import, OpenpyxlFormLoadsEveryCell)
{
    // Absolute part targets and inline strings: liborcus alone reads this book as empty.
    KvBookData book = load("openpyxl_form.xlsx");
    ASSERT_EQ(book.sheets.size(), 2u);
    EXPECT_EQ(book.sheets[0].name, "Data");
    // Cells without content have no line, so a missing or an extra cell shows up as clearly as a
    // wrong value.
    EXPECT_EQ(kv_dump_sheet(book.sheets[0]),
              "A1 'x'\n"
              "B1 'y & z'\n"
              "C1 'flag'\n"
              "A2 1.5\n"
              "B2 2\n"
              "C2 TRUE\n"
              "A3 -3\n"
              "B3 0.04\n"
              "C3 'rich text'\n"
              "B4 - =SUM(B2:B3)\n");   // openpyxl stores no result for formulas
    EXPECT_EQ(book.sheets[1].name, "Notes");
    EXPECT_EQ(kv_dump_sheet(book.sheets[1]), "B2 'second sheet'\n");
    EXPECT_EQ(kv_dump_names(book), "Inputs = Data!$A$2:$B$3\n");
}

TEST(Import, ExcelFormSharedFormulasErrorsAndFormats)
{
    KvBookData book = load("excel_form.xlsx");
    ASSERT_EQ(book.sheets.size(), 2u);
    EXPECT_EQ(book.sheets[0].name, "Sheet 1");
    // The shared formula keeps $B$2 = 10 fixed while the other parts move: row 2 gives 1 + 10 x 10
    // = 101, row 3 gives 2 + 10 x 20 = 202 and row 4 gives 3 + 10 x 30 = 303.
    EXPECT_EQ(kv_dump_sheet(book.sheets[0]),
              "A1 'a'\n"
              "B1 'b'\n"
              "C1 'sum'\n"
              "A2 1 fmt:0.000\n"
              "B2 10\n"
              "C2 101 =A2+$B$2*B2\n"
              "A3 2 fmt:0.000\n"
              "B3 20\n"
              "C3 202 =A3+$B$2*B3\n"       // a shared formula, moved to its own cell
              "A4 3 fmt:0.000\n"
              "B4 30\n"
              "C4 303 =A4+$B$2*B4\n"
              "A5 0.25 fmt:0.00%\n"        // a built-in format by its id
              "B5 #DIV/0! =1/0\n"
              "C5 'pos' =IF(A5>0,\"pos\",\"neg\")\n"
              "D5 #N/A\n"
              "E5 7 pat:1/ffff00\n");
    EXPECT_EQ(kv_dump_sheet(book.sheets[1]), "A1 6 =SUM('Sheet 1'!A2:A4)\n");
    // A name over two ranges is kept as one text with a comma between them. Local belongs to the
    // sheet with index 1 only.
    EXPECT_EQ(kv_dump_names(book),
              "Both = 'Sheet 1'!$A$2:$A$4,'Sheet 1'!$C$2:$C$4\n"
              "Local@1 = Other!$A$1\n");
}

TEST(Import, ExcelMacroSheetComesBackAsMacroSheet)
{
    KvBookData book = load("macrosheet.xlsx");
    ASSERT_EQ(book.sheets.size(), 2u);
    EXPECT_EQ(book.sheets[0].kind, KV_SHEET_WORKSHEET);
    EXPECT_EQ(book.sheets[1].name, "Macro1");
    EXPECT_EQ(book.sheets[1].kind, KV_SHEET_MACRO);
    // The values stored beside the formulas are read along with them, on a macro sheet as on a
    // worksheet.
    EXPECT_EQ(kv_dump_sheet(book.sheets[1]), "A1 3 =SUM(Data!A1:A2)\nA2 TRUE =RETURN()\n");
}

TEST(Import, OpenDocumentCellsFormulasAndNames)
{
    KvBookData book = load("data.ods");
    ASSERT_EQ(book.sheets.size(), 2u);
    EXPECT_EQ(book.sheets[0].name, "Data");
    // Column B's default style gives three decimals to its cells; cell styles name their own.
    EXPECT_EQ(kv_dump_sheet(book.sheets[0]),
              "A1 'x'\n"
              "B1 'y' fmt:0.000\n"
              "C1 'flag'\n"
              "A2 1 fmt:0.00E+00\n"       // a data style reached through a named parent style
              "B2 2 fmt:0.000\n"
              "C2 TRUE\n"                  // liborcus drops OpenDocument booleans
              "A3 3\n"
              "B3 4 fmt:0.000\n"
              "B4 6 =SUM(B2:B3) fmt:0.000\n"
              "A7 9\n"                     // after two repeated empty rows, a repeated cell
              "B7 9 fmt:0.000\n"
              "C7 0.25 fmt:0.00%\n"        // percentages, currencies, dates and times are numbers
              "D7 -1.5 fmt:#,##0.00 \"EUR\"\n"
              "E7 45293 fmt:yyyy-mm-dd\n"
              "F7 0.75 fmt:hh:mm\n"
              "G7 'two\nlines   spaced'\n");
    EXPECT_EQ(book.sheets[1].name, "Calc Sheet");
    // References to the other sheet resolve by name: A1 is 2 x 2 = 4 and B1 is 1 + 2 + 3 + 4 = 10.
    EXPECT_EQ(kv_dump_sheet(book.sheets[1]),
              "A1 4 =Data!B2*2\n"
              "B1 10 =SUM(Data!A2:B3)\n"
              "C1 'big' =IF(A1>3,\"big\",\"small\")\n");
    EXPECT_EQ(kv_dump_names(book),
              "Inputs = Data!$A$2:$B$3\n"
              "Result = 'Calc Sheet'!$A$1\n");
}

TEST(Import, CsvValuesAreTyped)
{
    KvBookData book = load("data.csv");
    ASSERT_EQ(book.sheets.size(), 1u);
    EXPECT_EQ(book.sheets[0].name, "data");   // named after the file
    // The quoted comma in D2 does not split the field. D3 and B4 have no line, because an empty
    // field makes no cell and must not shift the fields after it.
    EXPECT_EQ(kv_dump_sheet(book.sheets[0]),
              "A1 'name'\n"
              "B1 'value'\n"
              "C1 'flag'\n"
              "D1 'note'\n"
              "A2 'alpha'\n"
              "B2 1.5\n"
              "C2 TRUE\n"
              "D2 'one, two'\n"
              "A3 'beta'\n"
              "B3 -2000\n"
              "C3 FALSE\n"
              "A4 'gamma'\n"
              "C4 FALSE\n"
              "D4 7\n");
}

TEST(Import, CsvFieldsTable)
{
    // Each field is imported as a file of its own. Only plain decimal numbers count as numbers:
    // 0x10, inf and nan, which strtod would accept, stay text. Logical values and error codes are
    // known in any letter case, and "12%" becomes 0.12 with a percent format, while "%" alone
    // stays text.
    struct Case {
        const char *field, *dump;
    } cases[] = {
        {"12", "A1 12\n"},        {"-0.5", "A1 -0.5\n"},     {"+3", "A1 3\n"},
        {"1e-3", "A1 0.001\n"},   {"true", "A1 TRUE\n"},     {"False", "A1 FALSE\n"},
        {"0x10", "A1 '0x10'\n"},  {"inf", "A1 'inf'\n"},     {"nan", "A1 'nan'\n"},
        {"1.2.3", "A1 '1.2.3'\n"}, {"e5", "A1 'e5'\n"},      {"12abc", "A1 '12abc'\n"},
        {"\"a\"\"b\"", "A1 'a\"b'\n"}, {"tRuE", "A1 TRUE\n"},   {"#N/A", "A1 #N/A\n"},
        {"#DIV/0!", "A1 #DIV/0!\n"}, {"#n/a", "A1 #N/A\n"}, {"12%", "A1 0.12 fmt:0%\n"},
        {"%", "A1 '%'\n"},         {"1 2", "A1 '1 2'\n"},
    };
    for (const Case &c : cases) {
        KvBookData book;
        std::string error;
        ASSERT_TRUE(kv_import_bytes("t.csv", std::string(c.field) + "\n", book, error)) << c.field << ": " << error;
        EXPECT_EQ(kv_dump_sheet(book.sheets[0]), c.dump) << c.field;
    }
}

TEST(Import, CsvSheetNameFromTheFileName)
{
    // The folder and the extension are dropped, then the characters a sheet name may not hold, so
    // q[1]:sales? becomes q1sales. Names are cut at 31 characters, the most Excel allows. If
    // nothing is left, as with "[]", the sheet is called Sheet1.
    struct Case {
        const char *file, *sheet;
    } cases[] = {
        {"/data/iris.csv", "iris"},
        {"q[1]:sales?.csv", "q1sales"},
        {"a_very_long_file_name_that_goes_on_and_on.csv", "a_very_long_file_name_that_goes"},
        {"[].csv", "Sheet1"},
    };
    for (const Case &c : cases) {
        KvBookData book;
        std::string error;
        ASSERT_TRUE(kv_import_bytes(c.file, "1\n", book, error)) << error;
        EXPECT_EQ(book.sheets[0].name, c.sheet) << c.file;
    }
}

}  // namespace
