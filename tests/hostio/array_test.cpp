// Array formulas in files: their ranges and every cell's value through our own round trip,
// Excel's and OpenDocument's forms, ranges that cannot be arrays, and LibreOffice.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "bookdump.h"
#include "host/io/export.h"
#include "host/io/import.h"
#include "packages.h"
#include "sample.h"

namespace {

// Sends books with array formulas out to files and back in, or reads hand-written packages, and
// compares the result with a text dump of each sheet. An array is described on its top-left cell
// alone, by its formula and its size in rows and columns; the other cells of the range are
// ordinary cells that hold only their values. The tests check that both parts survive together,
// that unusable ranges fall back to plain formulas on reading, and that conflicting ones are
// refused on saving. Files go to a temporary folder made for each test and removed after it.
class Arrays : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/kvhostio-array-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    // Imports a package held in memory. The check is an EXPECT because the function returns a
    // value, so a test goes on after a failed import; callers therefore check the number of sheets
    // before they touch the first one.
    KvBookData load_bytes(const char *name, const std::string &bytes)
    {
        KvBookData book;
        std::string error;
        EXPECT_TRUE(kv_import_bytes(name, bytes, book, error)) << error;
        return book;
    }
};

// A formula cell with no stored result, which the dump shows as "-".
KvCellData kv_blank(const char *formula)
{
    KvCellData c;
    c.formula = formula;
    return c;
}

// Turns a cell into the top-left cell of an array of rows by cols, itself included. The formula
// must already be on the cell, and the caller adds the other cells of the range.
KvCellData array(KvCellData anchor, int32_t rows, int32_t cols)
{
    anchor.array_rows = rows;
    anchor.array_cols = cols;
    return anchor;
}

// A column of numbers times two over B1:B3, a 2x2 array whose cells hold a text, errors and a
// logical, and a one-cell array of a sum; the cached values are what the formulas give.
KvBookData array_book()
{
    KvBookData book;
    KvSheetData s;
    s.name = "Arrays";
    s.cells[{0, 0}] = kv_num(1);
    s.cells[{1, 0}] = kv_num(2);
    s.cells[{2, 0}] = kv_num(3);
    // Keys are zero-based row and column, so this is B1 and its 3x1 array covers B1:B3, where 1, 2
    // and 3 give 2, 4 and 6.
    s.cells[{0, 1}] = array(kv_num(2, "A1:A3*2"), 3, 1);
    s.cells[{1, 1}] = kv_num(4);
    s.cells[{2, 1}] = kv_num(6);
    // D1:E2 is worked out from A1:B2, which holds 1, 2, 2 and 4. The 1 gives the text, each 2
    // gives 1/0, and 4 > 3 gives TRUE, so one array holds three types.
    s.cells[{0, 3}] = array(kv_text("x<y & z", "IF(A1:B2=1,\"x<y & z\",IF(A1:B2=2,1/0,A1:B2>3))"), 2, 2);
    s.cells[{0, 4}] = kv_err("#DIV/0!");
    s.cells[{1, 3}] = kv_err("#DIV/0!");
    s.cells[{1, 4}] = kv_bool(true);
    // 2 + 4 + 6 = 12. An array of one cell must stay distinct from a plain formula, and the number
    // format has to travel with it.
    s.cells[{4, 0}] = array(kv_num(12, "SUM(A1:A3*2)", "0.0"), 1, 1);
    book.sheets.push_back(s);
    return book;
}

// Row by row, then by column. Only the top-left cell shows the formula and the {rows x columns}
// size; the others show just their value.
const char *const ARRAY_DUMP = "A1 1\n"
                               "B1 2 =A1:A3*2 {3x1}\n"
                               "D1 'x<y & z' =IF(A1:B2=1,\"x<y & z\",IF(A1:B2=2,1/0,A1:B2>3)) {2x2}\n"
                               "E1 #DIV/0!\n"
                               "A2 2\n"
                               "B2 4\n"
                               "D2 #DIV/0!\n"
                               "E2 TRUE\n"
                               "A3 3\n"
                               "B3 6\n"
                               "A5 12 =SUM(A1:A3*2) {1x1} fmt:0.0\n";

TEST_F(Arrays, SavedAndReadBackWithEveryCellsValue)
{
    std::string path = dir + "/arrays.xlsx", error;
    ASSERT_TRUE(kv_export_xlsx(array_book(), path, error)) << error;
    KvBookData back;
    ASSERT_TRUE(kv_import_file(path, back, error)) << error;
    ASSERT_EQ(back.sheets.size(), 1u);
    EXPECT_EQ(kv_dump_sheet(back.sheets[0]), ARRAY_DUMP);

    // Excel's form: the range on the formula of the top-left cell, the results typed there.
    std::string sheet = kv_package_part(path, "xl/worksheets/sheet1.xml");
    EXPECT_NE(sheet.find("<c r=\"B1\"><f t=\"array\" ref=\"B1:B3\">A1:A3*2</f><v>2</v></c>"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("<c r=\"D1\" t=\"str\"><f t=\"array\" ref=\"D1:E2\">"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("<v>x&lt;y &amp; z</v>"), std::string::npos) << sheet;
}

TEST_F(Arrays, TheResultOfTheTopLeftCellKeepsItsType)
{
    // The results are not worked out from the formulas, they must come back as stored: halving
    // could not give -0.5 in A1 and 7 in A2. The empty text and the missing result are separate
    // cases because they must not turn into each other.
    struct Case {
        KvCellData anchor;
        const char *dump;
    } cases[] = {
        {kv_bool(false, "A1:A2>5"), "A1 FALSE =A1:A2>5 {2x1}\n"},
        {kv_err("#DIV/0!", "1/A1:A2"), "A1 #DIV/0! =1/A1:A2 {2x1}\n"},
        {kv_text("", "A1:A2&\"\""), "A1 '' =A1:A2&\"\" {2x1}\n"},
        {kv_blank("A1:A2"), "A1 - =A1:A2 {2x1}\n"},  // no result yet
        {kv_num(-0.5, "A1:A2/2"), "A1 -0.5 =A1:A2/2 {2x1}\n"},
    };
    for (const Case &c : cases) {
        KvBookData book;
        KvSheetData s;
        s.name = "S";
        s.cells[{0, 0}] = array(c.anchor, 2, 1);
        // The second cell of each 2x1 range, which must keep its 7 whatever type the first one
        // has.
        s.cells[{1, 0}] = kv_num(7);
        book.sheets.push_back(s);
        // Each case saves over the file of the one before, so exporting has to replace an existing
        // file.
        std::string path = dir + "/typed.xlsx", error;
        ASSERT_TRUE(kv_export_xlsx(book, path, error)) << error;
        KvBookData back;
        ASSERT_TRUE(kv_import_file(path, back, error)) << error;
        EXPECT_EQ(kv_dump_sheet(back.sheets[0]), std::string(c.dump) + "A2 7\n") << c.dump;
    }
}

// Excel keeps the other cells' texts as shared strings; liborcus alone would lose them.
TEST_F(Arrays, ExcelsFormWithSharedStrings)
{
    // A cell with t="s" holds an index into the shared strings, while t="str" holds the text
    // itself. D1 gets its "-" the first way and C2 the second, so both kinds occur inside the
    // array.
    KvZipPackage p = xlsx_package(
        "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"C1\" t=\"str\"><f t=\"array\" ref=\"C1:D2\" aca=\"false\">"
        "IF(A1:B2=\"\",\"-\",A1:B2)</f><v>a</v></c><c r=\"D1\" t=\"s\"><v>1</v></c></row>"
        "<row r=\"2\"><c r=\"B2\"><v>5</v></c><c r=\"C2\" t=\"str\"><v>-</v></c><c r=\"D2\"><v>5</v></c></row>");
    // The order matters: index 0 is "a" for A1 and index 1 is "-" for D1.
    p.parts["xl/sharedStrings.xml"] = std::string("<sst xmlns=\"") + MAIN_NS + "\"><si><t>a</t></si><si><t>-</t></si></sst>";
    // The new part also needs a relationship and a content type. Both are inserted just before the
    // closing tag, which keeps the XML well formed.
    p.parts["xl/_rels/workbook.xml.rels"].insert(p.parts["xl/_rels/workbook.xml.rels"].find("</Relationships>"),
                                                 std::string("<Relationship Id=\"rId2\" Type=\"") + REL_NS +
                                                     "/sharedStrings\" Target=\"sharedStrings.xml\"/>");
    p.parts["[Content_Types].xml"].insert(p.parts["[Content_Types].xml"].find("</Types>"),
                                          "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"application/"
                                          "vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>");
    KvBookData book = load_bytes("excel.xlsx", kv_zip_write(p));
    ASSERT_EQ(book.sheets.size(), 1u);
    EXPECT_EQ(kv_dump_sheet(book.sheets[0]), "A1 'a'\n"
                                             "C1 'a' =IF(A1:B2=\"\",\"-\",A1:B2) {2x2}\n"
                                             "D1 '-'\n"
                                             "B2 5\n"
                                             "C2 '-'\n"
                                             "D2 5\n");
}

TEST_F(Arrays, OpenDocumentMatrixFormulas)
{
    // The matrix size stands on the top-left cell, B1, and the other three cells carry only
    // values. C1 holds the text "two", which no product could give, so the expected value can come
    // only from the file. A3 is an ordinary formula and must not gain a range.
    std::string table =
        "<table:table table:name=\"M\"><table:table-row>"
        "<table:table-cell office:value-type=\"float\" office:value=\"1\"><text:p>1</text:p></table:table-cell>"
        "<table:table-cell table:number-matrix-columns-spanned=\"2\" table:number-matrix-rows-spanned=\"2\" "
        "table:formula=\"of:=[.A1:.A2]*[.A1:.B1]\" office:value-type=\"float\" office:value=\"1\"><text:p>1</text:p></table:table-cell>"
        "<table:table-cell office:value-type=\"string\"><text:p>two</text:p></table:table-cell>"
        "</table:table-row><table:table-row>"
        "<table:table-cell office:value-type=\"float\" office:value=\"2\"><text:p>2</text:p></table:table-cell>"
        "<table:table-cell office:value-type=\"float\" office:value=\"2\"><text:p>2</text:p></table:table-cell>"
        "<table:table-cell office:value-type=\"float\" office:value=\"4\"><text:p>4</text:p></table:table-cell>"
        "</table:table-row><table:table-row>"
        "<table:table-cell table:formula=\"of:=[.A1]+1\" office:value-type=\"float\" office:value=\"2\"><text:p>2</text:p></table:table-cell>"
        "</table:table-row></table:table>";
    KvBookData book = load_bytes("matrix.ods", ods_bytes("application/vnd.oasis.opendocument.spreadsheet", table));
    ASSERT_EQ(book.sheets.size(), 1u);
    EXPECT_EQ(kv_dump_sheet(book.sheets[0]), "A1 1\n"
                                             "B1 1 =A1:A2*A1:B1 {2x2}\n"
                                             "C1 'two'\n"
                                             "A2 2\n"
                                             "B2 2\n"
                                             "C2 4\n"
                                             "A3 2 =A1+1\n");
}

// A range that is no range, or runs off the sheet, leaves the formula a plain one; no cell is lost.
TEST_F(Arrays, RangesThatCannotBeArraysLeavePlainFormulas)
{
    // The sheet ends at row 16384 and column IV, so the first range is too long and the second one
    // column too wide, IW being column 257. The third ends above its start.
    for (const char *ref : {"B1:B99999", "B1:IW1", "B3:B1", "nonsense", ""}) {
        std::string rows = std::string("<row r=\"1\"><c r=\"A1\"><v>3</v></c><c r=\"B1\"><f t=\"array\" ref=\"") + ref +
                           "\">A1*2</f><v>6</v></c></row>";
        KvBookData book = load_bytes("odd.xlsx", xlsx_bytes(rows));
        ASSERT_EQ(book.sheets.size(), 1u) << ref;
        EXPECT_EQ(kv_dump_sheet(book.sheets[0]), "A1 3\nB1 6 =A1*2\n") << ref;
    }
}

// Each case takes the good book and spoils one cell, so the message can be due only to that
// change.
TEST_F(Arrays, ABookExcelWouldRefuseIsNotSaved)
{
    struct Case {
        const char *what;
        void (*spoil)(KvSheetData &);
        const char *message;
    } cases[] = {
        {"formula inside", [](KvSheetData &s) { s.cells[{2, 1}] = kv_num(6, "A3*2"); },
         "arrays.xlsx: the file could not be saved: cell Arrays!B3 lies inside an array formula's range and holds a formula of its own"},
        {"overlapping arrays", [](KvSheetData &s) { s.cells[{1, 0}] = array(kv_num(2, "A1"), 1, 2); },
         "arrays.xlsx: the file could not be saved: cell Arrays!B2 lies inside an array formula's range and holds a formula of its own"},
        {"off the sheet", [](KvSheetData &s) { s.cells[{16383, 255}] = array(kv_num(1, "1"), 1, 2); },
         "arrays.xlsx: the file could not be saved: cell Arrays!IV16384 cannot be stored"},
    };
    std::string path = dir + "/arrays.xlsx";
    for (const Case &c : cases) {
        KvBookData book = array_book();
        c.spoil(book.sheets[0]);
        std::string error;
        EXPECT_FALSE(kv_export_xlsx(book, path, error)) << c.what;
        // Only the beginning is compared, so the message may go on after it.
        EXPECT_EQ(error.substr(0, std::strlen(c.message)), c.message) << c.what;
        // The folder is new for the test, so a file at this path could only come from one of these
        // exports. The refusal must come before anything is written there.
        EXPECT_NE(access(path.c_str(), F_OK), 0) << c.what << ": nothing written";
    }
}

// LibreOffice reads our arrays as matrix formulas and writes them back as OpenDocument ones,
// which we read as the arrays they are, every cell's value with them.
TEST_F(Arrays, LibreOfficeKeepsTheArrays)
{
    if (access("/usr/bin/soffice", X_OK) != 0) GTEST_SKIP() << "libreoffice-calc-nogui is not installed";
    std::string path = dir + "/arrays.xlsx", error;
    ASSERT_TRUE(kv_export_xlsx(array_book(), path, error)) << error;
    // HOME and the profile point into the test folder, so the user's own LibreOffice settings are
    // not touched and everything is removed with the folder.
    std::string cmd = "cd '" + dir + "' && HOME='" + dir + "' soffice --headless -env:UserInstallation=file://" + dir +
                      "/profile --convert-to ods --outdir '" + dir + "/out' arrays.xlsx >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    KvBookData back;
    ASSERT_TRUE(kv_import_file(dir + "/out/arrays.ods", back, error)) << error;
    ASSERT_EQ(back.sheets.size(), 1u);
    // LibreOffice keeps a logical inside a matrix as the number it stands for.
    std::string expected = ARRAY_DUMP;
    // The 7 is the length of "E2 TRUE"; every other line must match our own round trip exactly.
    expected.replace(expected.find("E2 TRUE"), 7, "E2 1");
    EXPECT_EQ(kv_dump_sheet(back.sheets[0]), expected);
}

} // namespace
