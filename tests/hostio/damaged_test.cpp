// Files that are empty, damaged, too large or not spreadsheets: a clear error, never a crash.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "bookdump.h"
#include "host/io/import.h"
#include "host/io/zippkg.h"
#include "packages.h"

namespace {

// A stored entry whose directory claims 1 GiB.
std::string zip_bomb()
{
    // Starts from a sound package, so the size patched in below is the only thing that can make
    // the reader refuse it.
    KvZipPackage p = xlsx_package("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>");
    std::string z = kv_zip_write(p);
    size_t at = z.find("PK\x01\x02");   // first directory entry
    // Bytes 24 to 27 of a directory entry hold the uncompressed size, lowest byte first: 0, 0, 0,
    // 0x40 reads as 0x40000000, which is 1 GiB. The data itself stays small, so the refusal has to
    // come from the claimed size.
    z[at + 24] = 0, z[at + 25] = 0, z[at + 26] = 0, z[at + 27] = 0x40;
    return z;
}

// The second argument is a mask, not a bit number, and it is ORed in, so flags are set and never
// cleared. Only the first directory entry changes. The archive is taken by value, so the caller's
// copy stays as it was.
std::string flip_flag(std::string z, int bit)
{
    size_t at = z.find("PK\x01\x02");
    // Offset 8 is the low byte of the entry's general purpose flags, where the value 1 marks the
    // entry as encrypted.
    z[at + 8] |= (char)bit;
    return z;
}

// The ISO Strict form of Open XML, which liborcus does not read.
std::string strict_xlsx()
{
    KvZipPackage p = xlsx_package("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>");
    std::string &wb = p.parts["xl/workbook.xml"];
    // Only the first occurrence of the namespace is replaced. It has to be there: with a failed
    // find, replace would throw std::out_of_range.
    wb.replace(wb.find(MAIN_NS), std::strlen(MAIN_NS), "http://purl.oclc.org/ooxml/spreadsheetml/main");
    return kv_zip_write(p);
}

// One refused input. The name does double duty: its extension takes part in how the bytes are
// read, and it is the prefix expected in the message. The bytes are a std::string because some
// inputs hold NUL characters.
struct Case {
    const char *name;
    std::string bytes;
    const char *error;   // the whole message, or its start when it ends in "..."
};

TEST(Damaged, ClearErrorsForBadFiles)
{
    std::string good = read_bytes(kv_fixture("excel_form.xlsx"));
    // Stops here if the fixture is empty, since the flipped and cut copies below would then have
    // nothing to damage.
    ASSERT_FALSE(good.empty());
    std::string flipped = good;
    // XOR with a nonzero value changes the byte whatever it was, so the copy is sure to differ
    // from the good file.
    flipped[flipped.size() / 3] ^= 0x55;   // inside a compressed part

    std::string long_csv, wide_csv;
    // 16385 lines are one row more than the 16384 a sheet may hold.
    for (int i = 0; i < 16385; i++) long_csv += "1\n";
    // 257 fields are one column more than the limit of 256. The first field gets no comma before
    // it, which would add an empty column.
    for (int i = 0; i < 257; i++) wide_csv += (i ? ",x" : "x");

    // Still an Office package in its layout, but the main part has a root element that is not a
    // workbook.
    KvZipPackage docx = xlsx_package("");
    docx.parts["xl/workbook.xml"] = "<document xmlns=\"x\"/>";
    // A valid zip archive without any of the parts of an Office document, which must get a
    // different message from the one above.
    KvZipPackage other;
    other.parts["readme.xml"] = "<readme/>";

    // The size cases sit just past the limits: row 16385, and column IW, which is the 257th. In
    // huge.ods, sheet A holds 16384 x 256 = 4194304 cells, exactly what a book may hold, and the
    // one cell of sheet B is the one too many. Strings with embedded NULs carry an explicit
    // length, such as 7 for "a,b\n" plus three bytes, because a plain literal would end at the
    // NUL.
    const Case cases[] = {
        {"empty.xlsx", "", "empty.xlsx: the file is empty"},
        {"notes.xlsx", "hello world\n", "notes.xlsx: it is not a spreadsheet"},
        {"notes.txt", "a,b\n1,2\n", "notes.txt: it is not a spreadsheet"},   // csv only by its extension
        {"old.xls", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0'),
         "old.xls: it is an Excel 97-2003 workbook (.xls), which cannot be read; save it as .xlsx"},
        {"bin.csv", std::string("a,b\n\0\x01\x02", 7), "bin.csv: it is not a text file of comma-separated values"},
        {"cut.xlsx", good.substr(0, good.size() / 2), "cut.xlsx: the file is damaged: the zip directory is missing"},
        {"flip.xlsx", flipped, "flip.xlsx: the file is damaged: a part of the package is damaged..."},
        {"doc.xlsx", kv_zip_write(docx), "doc.xlsx: it is not a spreadsheet (an Office document of another kind)"},
        {"other.xlsx", kv_zip_write(other), "other.xlsx: it is not a spreadsheet (a zip archive of something else)"},
        {"text.ods", ods_bytes("application/vnd.oasis.opendocument.text", ""),
         "text.ods: it is not a spreadsheet (an OpenDocument file of another kind)"},
        {"tall.xlsx", xlsx_bytes("<row r=\"16385\"><c r=\"A16385\"><v>1</v></c></row>"),
         "tall.xlsx: it is too large: a sheet holds cells beyond 16384 rows and 256 columns"},
        {"wide.xlsx", xlsx_bytes("<row r=\"1\"><c r=\"IW1\"><v>1</v></c></row>"),
         "wide.xlsx: it is too large: a sheet holds cells beyond 16384 rows and 256 columns"},
        {"long.csv", long_csv, "long.csv: it is too large: a sheet holds cells beyond 16384 rows and 256 columns"},
        {"wide.csv", wide_csv, "wide.csv: it is too large: a sheet holds cells beyond 16384 rows and 256 columns"},
        {"tall.ods",
         ods_bytes("application/vnd.oasis.opendocument.spreadsheet",
                   "<table:table table:name=\"T\"><table:table-row table:number-rows-repeated=\"20000\">"
                   "<table:table-cell office:value-type=\"float\" office:value=\"1\"/></table:table-row></table:table>"),
         "tall.ods: it is too large: a sheet holds cells beyond 16384 rows and 256 columns"},
        {"huge.ods",   // two sheets each filled whole by one repeated cell: more cells than a book may hold
         ods_bytes("application/vnd.oasis.opendocument.spreadsheet",
                   "<table:table table:name=\"A\"><table:table-row table:number-rows-repeated=\"16384\">"
                   "<table:table-cell table:number-columns-repeated=\"256\" office:value-type=\"float\" office:value=\"1\"/>"
                   "</table:table-row></table:table><table:table table:name=\"B\"><table:table-row>"
                   "<table:table-cell office:value-type=\"float\" office:value=\"1\"/></table:table-row></table:table>"),
         "huge.ods: it is too large: the book holds more than 4194304 cells"},
        {"bomb.xlsx", zip_bomb(), "bomb.xlsx: the file is damaged: the package is too large to open"},
        {"locked.xlsx", flip_flag(xlsx_bytes(""), 1), "locked.xlsx: the file is damaged: the package is encrypted"},
        {"strict.xlsx", strict_xlsx(), "strict.xlsx: it is a Strict Open XML workbook, which cannot be read; save it as an ordinary .xlsx"},
        {"nosheet.xlsx", kv_zip_write(xlsx_package("", false)),
         "nosheet.xlsx: the file is damaged: the cells of sheet \"S\" are missing"},
        {"badxml.xlsx", xlsx_bytes("<row r=\"1\"><c r=\"A1\"><v>1</v></c>"), "badxml.xlsx: the file is damaged..."},
        {"badstring.xlsx", xlsx_bytes("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>99</v></c></row>"),
         "badstring.xlsx: the file is damaged..."},
        {"badref.xlsx", xlsx_bytes("<row r=\"1\"><c r=\"1A\"><v>1</v></c></row>"), "badref.xlsx: the file is damaged..."},
    };
    // Each case gets a book and an error text of its own, so nothing left by one input can make
    // the next one pass.
    for (const Case &c : cases) {
        KvBookData book;
        book.sheets.emplace_back();   // must be cleared on failure
        std::string error;
        EXPECT_FALSE(kv_import_bytes(c.name, c.bytes, book, error)) << c.name;
        std::string want = c.error;
        // A wanted text ending in "..." is compared without those three dots, as a prefix: for
        // badref.xlsx the first 32 characters, up to "damaged", must match and the rest is free.
        // The size check keeps size() - 3 from wrapping round on a shorter text.
        if (want.size() > 3 && want.compare(want.size() - 3, 3, "...") == 0)
            EXPECT_EQ(error.substr(0, want.size() - 3), want.substr(0, want.size() - 3)) << c.name << ": " << error;
        else
            EXPECT_EQ(error, want) << c.name;
        EXPECT_TRUE(book.sheets.empty()) << c.name;
    }
}

// Inputs on which liborcus 0.17 itself reads past the end or crashes; found by fuzzing.
TEST(Damaged, InputsThatCrashLiborcus)
{
    KvZipPackage declaration = xlsx_package("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>");
    // The version value opens with a single quote but is followed by a double one, so the quoting
    // of the declaration does not pair up.
    declaration.parts["xl/worksheets/sheet1.xml"].insert(0, "<?xml version='1.0\" encoding=\"UTF-8\"?>");
    KvZipPackage unclosed = xlsx_package("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>");
    std::string &types = unclosed.parts["[Content_Types].xml"];
    // Both strings are eight characters long, so only the "/" changes. The closing tag becomes a
    // tag that starts with ";", which cannot begin an XML name.
    types.replace(types.find("</Types>"), 8, "<;Types>");
    const Case cases[] = {
        {"decl.xlsx", kv_zip_write(declaration),
         "decl.xlsx: the file is damaged: xl/worksheets/sheet1.xml is not well-formed XML (a broken XML declaration)"},
        {"types.xlsx", kv_zip_write(unclosed),
         "types.xlsx: the file is damaged: [Content_Types].xml is not well-formed XML (a tag without a name)"},
    };
    for (const Case &c : cases) {
        KvBookData book;
        std::string error;
        EXPECT_FALSE(kv_import_bytes(c.name, c.bytes, book, error)) << c.name;
        // The whole message is compared here, with no "..." form, because it has to name both the
        // part and the kind of fault.
        EXPECT_EQ(error, c.error) << c.name;
    }

    // A cell style with neither name nor family: completed, and the book loads.
    KvBookData book;
    std::string error;
    KvZipPackage styled;
    std::string why;
    // Unpacks a generated book so that its content.xml can be edited. The filter answers true for
    // every name, so no part is lost when the package is written again below.
    ASSERT_TRUE(kv_zip_read(ods_bytes("application/vnd.oasis.opendocument.spreadsheet",
                                      "<table:table table:name=\"T\"><table:table-row><table:table-cell "
                                      "office:value-type=\"float\" office:value=\"2\"/></table:table-row></table:table>"),
                            [](const std::string &) { return true; }, styled, why));
    std::string &content = styled.parts["content.xml"];
    // The styles go in front of the body, where OpenDocument expects them. The inserted element
    // declares the style prefix itself, so it does not depend on what the root declares.
    content.insert(content.find("<office:body>"),
                   "<office:automatic-styles xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\">"
                   "<style:style/></office:automatic-styles>");
    ASSERT_TRUE(kv_import_bytes("style.ods", kv_zip_write(styled), book, error)) << error;
    // The sheet has to come through with its one cell intact, not merely load without an error.
    EXPECT_EQ(kv_dump_sheet(book.sheets[0]), "A1 2\n");
}

TEST(Damaged, MissingFile)
{
    // The same book and error serve all three calls, so each failure must replace the message of
    // the one before.
    KvBookData book;
    std::string error;
    EXPECT_FALSE(kv_import_file("/nonexistent/dir/book.xlsx", book, error));
    // The message shows only the last part of the path, then the system's own words for the failed
    // open.
    EXPECT_EQ(error, "book.xlsx: the file cannot be opened (No such file or directory)");
    // A folder with a trailing slash: the slash is dropped for the message, which names it "tmp".
    EXPECT_FALSE(kv_import_file("/tmp/", book, error));
    EXPECT_EQ(error, "tmp: it is not a file");
    // A device exists and can be opened, and reading it gives no bytes. It must be refused for
    // what it is, not reported as an empty file.
    EXPECT_FALSE(kv_import_file("/dev/null", book, error));
    EXPECT_EQ(error, "null: it is not a file");
}

TEST(Damaged, CellsLiborcusDropsAreNoticed)
{
    // A cell of a type no reader knows must not vanish silently: the book is refused.
    KvBookData book;
    std::string error;
    // The row and cell are well formed and only the type "x" is unknown, so the refusal comes from
    // a cell that was lost, not from broken XML.
    EXPECT_FALSE(kv_import_bytes("odd.xlsx", xlsx_bytes("<row r=\"1\"><c r=\"A1\" t=\"x\"><v>5</v></c></row>"), book, error));
    EXPECT_EQ(error, "odd.xlsx: the cells of sheet \"S\" could not be read");

    // ISO date cells, which liborcus skips, are placed as serial dates.
    ASSERT_TRUE(kv_import_bytes("dates.xlsx",
                                xlsx_bytes("<row r=\"1\"><c r=\"A1\" t=\"d\"><v>2024-01-02T12:00:00</v></c>"
                                           "<c r=\"B1\" t=\"d\"><v>1900-03-01</v></c></row>"),
                                book, error))
        << error;
    // 2024-01-02 is day 45293 and noon adds half a day. 1900-03-01 is 61, not 60, because the 1900
    // date system counts a 29 February 1900 that never was.
    EXPECT_EQ(kv_dump_sheet(book.sheets[0]), "A1 45293.5\nB1 61\n");
}

TEST(Package, ChartSheetsAreLeftOut)
{
    // Sheet 2 of 3 is a chart sheet; the names of the sheets after it move down with them.
    KvZipPackage p = xlsx_package("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>");
    // localSheetId is a zero-based position among all the sheets listed, chart sheets included: 1
    // is Chart1 and 2 is T.
    p.parts["xl/workbook.xml"] = std::string("<workbook xmlns=\"") + MAIN_NS + "\" xmlns:r=\"" + REL_NS +
                                 "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/>"
                                 "<sheet name=\"Chart1\" sheetId=\"2\" r:id=\"rId2\"/>"
                                 "<sheet name=\"T\" sheetId=\"3\" r:id=\"rId3\"/></sheets><definedNames>"
                                 "<definedName name=\"OnChart\" localSheetId=\"1\">S!$A$1</definedName>"
                                 "<definedName name=\"OnT\" localSheetId=\"2\">T!$B$2</definedName>"
                                 "</definedNames></workbook>";
    // The sheet elements in the workbook look alike; it is the relationship type ending in
    // /chartsheet that sets the second one apart. The ids here must match the r:id values above.
    p.parts["xl/_rels/workbook.xml.rels"] =
        std::string("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">") +
        "<Relationship Id=\"rId1\" Type=\"" + REL_NS + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
        "<Relationship Id=\"rId2\" Type=\"" + REL_NS + "/chartsheet\" Target=\"chartsheets/sheet1.xml\"/>"
        "<Relationship Id=\"rId3\" Type=\"" + REL_NS + "/worksheet\" Target=\"worksheets/sheet2.xml\"/></Relationships>";
    p.parts["xl/chartsheets/sheet1.xml"] = "<chartsheet xmlns=\"" + std::string(MAIN_NS) + "\"/>";
    p.parts["xl/worksheets/sheet2.xml"] = std::string("<worksheet xmlns=\"") + MAIN_NS +
                                          "\"><sheetData><row r=\"2\"><c r=\"B2\"><v>2</v></c></row></sheetData></worksheet>";
    KvBookData book;
    std::string error;
    ASSERT_TRUE(kv_import_bytes("charts.xlsx", kv_zip_write(p), book, error)) << error;
    // Must stop the test on a wrong count, since sheets[1] is used below.
    ASSERT_EQ(book.sheets.size(), 2u);
    EXPECT_EQ(book.sheets[0].name, "S");
    EXPECT_EQ(book.sheets[1].name, "T");
    EXPECT_EQ(kv_dump_sheet(book.sheets[1]), "B2 2\n");
    // OnT was local to sheet 2 and is now local to sheet 1, as T moved down when Chart1 was left
    // out. OnChart belonged to the chart sheet and goes with it.
    EXPECT_EQ(kv_dump_names(book), "OnT@1 = T!$B$2\n");
}

// Mutated copies of every fixture: each read must end in a book or a clear error.
TEST(Damaged, FuzzTheImporter)
{
    const char *fixtures[] = {"openpyxl_form.xlsx", "excel_form.xlsx", "macrosheet.xlsx", "data.ods", "data.csv"};
    // The fixed seed gives the same sequence of mutations on each run, so a failure can be
    // repeated. Adding or removing a call to rng() changes all the mutations after it.
    std::mt19937 rng(20240601);
    int accepted = 0, refused = 0;
    // Imports one mutated file and holds it to the contract of either outcome. A failed ASSERT
    // returns from this lambda only, so the loops below carry on with the next mutation.
    auto check = [&](const std::string &name, const std::string &bytes) {
        KvBookData book;
        std::string error;
        if (kv_import_bytes(name, bytes, book, error)) {
            accepted++;
            // Success with no sheets would be neither a book nor an error.
            ASSERT_FALSE(book.sheets.empty()) << name;
            for (const KvSheetData &s : book.sheets)
                for (const auto &[key, cell] : s.cells) {
                    // Damaged references and repeat counts must not place a cell outside the
                    // sheet, so both ends of each index are checked.
                    ASSERT_TRUE(key.first >= 0 && key.first < KV_BOOK_MAX_ROWS) << name;
                    ASSERT_TRUE(key.second >= 0 && key.second < KV_BOOK_MAX_COLS) << name;
                }
        } else {
            refused++;
            // The message must open with the file name, a colon and a space; the 2 stands for
            // these last two characters.
            ASSERT_EQ(error.compare(0, name.size() + 2, name + ": "), 0) << error;
            // Something has to follow that prefix, or the error would explain nothing.
            ASSERT_GT(error.size(), name.size() + 2) << name;
            ASSERT_TRUE(book.sheets.empty()) << name;
        }
    };
    for (const char *f : fixtures) {
        std::string name = f, good = read_bytes(kv_fixture(f));
        // An empty fixture would make rng() % b.size() below divide by zero.
        ASSERT_FALSE(good.empty()) << f;
        // Raw bytes: flips, cuts and splices of the file itself.
        for (int i = 0; i < 200; i++) {
            std::string b = good;
            int kind = (int)(rng() % 3);
            if (kind == 0) {
                // Overwrites one to eight bytes at random places; a byte may by chance get its old
                // value.
                for (int n = 1 + (int)(rng() % 8); n > 0; n--) b[rng() % b.size()] = (char)rng();
            } else if (kind == 1) {
                // The new length runs from 0 to size - 1, so the file is always cut and may end up
                // empty.
                b.resize(rng() % b.size());
            } else {
                size_t at = rng() % b.size(), len = rng() % 64;
                // Copies up to 63 bytes from one place of the file to another. substr makes its
                // own copy first, so inserting into the same string is sound, and it stops at the
                // end of the file if fewer bytes are left.
                b.insert(at, b.substr(rng() % b.size(), len));
            }
            check(name, b);
        }
        // Inside the package: mutate the XML parts themselves, so the parsers see the damage.
        KvZipPackage pkg;
        std::string why;
        // A fixture that is not a zip archive, such as data.csv, has no parts to mutate and ends
        // with the raw bytes above.
        if (!kv_zip_read(good, [](const std::string &) { return true; }, pkg, why)) continue;
        for (int i = 0; i < 400; i++) {
            // Each round starts from the intact package, so damage does not pile up from one round
            // to the next.
            KvZipPackage m = pkg;
            auto it = m.parts.begin();
            std::advance(it, rng() % m.parts.size());
            std::string &x = it->second;
            // An empty part offers no position to change, and rng() % x.size() would divide by
            // zero. The round is given up without a check.
            if (x.empty()) continue;
            // Fragments aimed at the parsers: stray markup and quotes, cells and rows outside the
            // grid (ZZ is column 702, rows 0 and -1 do not exist), a huge repeat count, bytes that
            // are not UTF-8 and a character reference XML forbids.
            static const char *const noise[] = {"<", ">", "\"", "&", "</c>", "<c r=\"ZZ99\">", "<v>", "t=\"s\"",
                                                "r=\"A0\"", "table:number-columns-repeated=\"99999999\"", "\xff\xfe",
                                                "<row r=\"-1\">", "&#0;", "'"};
            for (int n = 1 + (int)(rng() % 4); n > 0; n--) {
                size_t at = rng() % x.size();
                int op = (int)(rng() % 3);
                // Inserts a fragment, erases up to 15 bytes, or writes one printable character,
                // from 32 to 126.
                if (op == 0) x.insert(at, noise[rng() % (sizeof noise / sizeof *noise)]);
                else if (op == 1) x.erase(at, rng() % 16);
                else x[at] = (char)(32 + rng() % 95);
                // An erase can take the last bytes of a short part, and the next rng() % x.size()
                // would then divide by zero. The emptied part is still checked below.
                if (x.empty()) break;
            }
            check(name, kv_zip_write(m));
        }
    }
    // Both outcomes occur: the mutations neither all pass nor all fail.
    EXPECT_GT(accepted, 0);
    EXPECT_GT(refused, 0);
}

}  // namespace
