// Saving .xlsx: round trips through our importer and through LibreOffice; failed saves.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "bookdump.h"
#include "host/io/export.h"
#include "host/io/import.h"
#include "host/io/zippkg.h"
#include "sample.h"

namespace {

// Gives each test a new folder of its own under /tmp and removes it with all its contents
// afterwards, so tests can save under the same file name without meeting each other's files.
// files() shows what a save left in the folder.
class Export : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        // mkdtemp writes the unique letters over the X's, so this must be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/kvhostio-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    // Lists the folder, sorted because readdir promises no order. Only "." and ".." are left out;
    // other names with a leading dot stay in, so a hidden temporary file would be noticed. A
    // folder that cannot be opened gives an empty list.
    std::vector<std::string> files()
    {
        std::vector<std::string> out;
        DIR *d = opendir(dir.c_str());
        while (dirent *e = d ? readdir(d) : nullptr)
            if (e->d_name[0] != '.' || (std::string(e->d_name) != "." && std::string(e->d_name) != ".."))
                out.push_back(e->d_name);
        if (d) closedir(d);
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Joins the dumps of all sheets under headings such as "[Macro1 macro]", followed by the names.
// This adds the sheet names and kinds that kv_dump_sheet leaves out.
std::string dump_book(const KvBookData &b)
{
    std::string out;
    for (const KvSheetData &s : b.sheets)
        out += "[" + s.name + (s.kind == KV_SHEET_MACRO ? " macro" : "") + "]\n" + kv_dump_sheet(s);
    // libxlsxwriter stores names in alphabetical order; their order carries no meaning.
    KvBookData names_only;
    // Sorts a copy, so the book being dumped keeps its own order.
    names_only.names = b.names;
    std::sort(names_only.names.begin(), names_only.names.end(),
              [](const KvNameData &x, const KvNameData &y) { return x.name < y.name; });
    return out + kv_dump_names(names_only);
}

TEST_F(Export, RoundTripKeepsEverything)
{
    KvBookData book = kv_sample_book();
    std::string path = dir + "/book.xlsx", error;
    ASSERT_TRUE(kv_export_xlsx(book, path, error)) << error;

    KvBookData back;
    ASSERT_TRUE(kv_import_file(path, back, error)) << error;
    // Compares everything the dump shows at once; widths and the chart are not in it and are
    // checked separately below.
    EXPECT_EQ(dump_book(back), dump_book(book));
    ASSERT_EQ(back.sheets.size(), 3u);
    // Looks before using [], which would quietly add a missing column with width 0.
    ASSERT_EQ(back.sheets[0].column_widths.count(0), 1u);
    EXPECT_NEAR(back.sheets[0].column_widths[0], 12.5, 1.0 / 7);   // files keep widths in whole pixels
    // The index counts in the order the names were read back.
    EXPECT_EQ(back.names[2].scope, 1);

    // The chart is a native chart over the sheet's cells (the importer does not read charts back).
    std::ifstream in(path, std::ios::binary);
    // The saved file is opened as a plain zip package here, going round the importer to reach the
    // chart's XML.
    std::stringstream bytes;
    bytes << in.rdbuf();
    KvZipPackage pkg;
    ASSERT_TRUE(kv_zip_read(bytes.str(), [](const std::string &) { return true; }, pkg, error)) << error;
    ASSERT_EQ(pkg.parts.count("xl/charts/chart1.xml"), 1u);
    const std::string &chart = pkg.parts["xl/charts/chart1.xml"];
    EXPECT_NE(chart.find("<c:lineChart>"), std::string::npos);
    EXPECT_NE(chart.find("<c:f>Data!$A$2:$A$3</c:f>"), std::string::npos);
    EXPECT_NE(chart.find("x by row"), std::string::npos);
}

TEST_F(Export, EdgeCellsRoundTrip)
{
    KvBookData book;
    KvSheetData s;
    s.name = "S";
    // A zero must come back as a number and not be taken for a blank cell.
    s.cells[{0, 0}] = kv_num(0);
    s.cells[{0, 1}] = kv_text("");          // an empty text is an empty cell in the file
    s.cells[{0, 2}] = kv_num(NAN);          // no number of a file is NaN or infinite
    s.cells[{0, 3}] = kv_num(INFINITY, "1/0");
    s.cells[{16383, 255}] = kv_num(42);   // the last cell within the limits
    book.sheets.push_back(s);
    std::string path = dir + "/edge.xlsx", error;
    ASSERT_TRUE(kv_export_xlsx(book, path, error)) << error;
    KvBookData back;
    ASSERT_TRUE(kv_import_file(path, back, error)) << error;
    // B1 has no line because the empty text left no cell. NaN and infinity both come back as the
    // error #NUM!, and D1 keeps its formula all the same.
    EXPECT_EQ(kv_dump_sheet(back.sheets[0]), "A1 0\nC1 #NUM!\nD1 #NUM! =1/0\nIV16384 42\n");
}

TEST_F(Export, FailedSaveLeavesTheOldFile)
{
    KvBookData book = kv_sample_book();
    std::string path = dir + "/book.xlsx", error;
    // Puts a good file in place first; every case below then tries to save over it.
    ASSERT_TRUE(kv_export_xlsx(book, path, error)) << error;

    // Each case spoils a sound book in one way. The lambdas capture nothing, which lets them
    // convert to the plain function pointer. Column 256 is the first beyond the limit, as the last
    // one is 255.
    struct Case {
        const char *what;
        void (*spoil)(KvBookData &);
        const char *message;
    } cases[] = {
        {"sheet name", [](KvBookData &b) { b.sheets[1].name = "bad/name"; },
         "book.xlsx: the file could not be saved: the sheet name \"bad/name\" cannot be stored"},
        {"cell beyond the limits", [](KvBookData &b) { b.sheets[0].cells[{0, 256}] = kv_num(1); },
         "book.xlsx: the file could not be saved: a cell of sheet \"Data\" lies beyond the sheet limits"},
        {"bad name", [](KvBookData &b) { b.names.push_back(KvNameData{"two words", "Data!$A$1", -1, false}); },
         "book.xlsx: the file could not be saved: the name \"two words\" cannot be stored"},
        {"no sheets", [](KvBookData &b) { b = KvBookData(); },
         "book.xlsx: the file could not be saved: a book must hold at least one sheet"},
    };
    for (const Case &c : cases) {
        // A new sample each time, so one case's damage cannot cause the next case's error.
        KvBookData spoiled = kv_sample_book();
        c.spoil(spoiled);
        // Without this, a message left from the previous case could be compared if a save failed
        // silently.
        error.clear();
        EXPECT_FALSE(kv_export_xlsx(spoiled, path, error)) << c.what;
        // Only the start is compared, as far as the wanted message goes, so more detail may follow
        // it.
        EXPECT_EQ(error.substr(0, std::strlen(c.message)), c.message) << c.what;
        // The old file is whole, and no temporary file is left behind.
        KvBookData back;
        std::string why;
        ASSERT_TRUE(kv_import_file(path, back, why)) << c.what << ": " << why;
        EXPECT_EQ(dump_book(back), dump_book(book)) << c.what;
        EXPECT_EQ(files(), std::vector<std::string>{"book.xlsx"}) << c.what;
    }
}

TEST_F(Export, SaveIntoMissingFolderFails)
{
    std::string error;
    EXPECT_FALSE(kv_export_xlsx(kv_sample_book(), dir + "/no/such/book.xlsx", error));
    // 36 is the length of the literal, which ends inside the word "saved"; the reason that follows
    // is left open.
    EXPECT_EQ(error.substr(0, 36), "book.xlsx: the file could not be sav");
}

TEST_F(Export, KeepsThePermissionsOfTheFileItReplaces)
{
    std::string path = dir + "/book.xlsx", error;
    ASSERT_TRUE(kv_export_xlsx(kv_sample_book(), path, error)) << error;
    // 0640 is not what a new file gets under the common umask of 022, which is 0644, so a second
    // save that lost the mode would show.
    chmod(path.c_str(), 0640);
    ASSERT_TRUE(kv_export_xlsx(kv_sample_book(), path, error)) << error;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Another program must show what we saved, formula results included, without recalculating.
TEST_F(Export, LibreOfficeShowsTheSavedValues)
{
    // Skips instead of failing, as LibreOffice is an optional tool for this test.
    if (access("/usr/bin/soffice", X_OK) != 0) GTEST_SKIP() << "libreoffice-calc-nogui is not installed";
    std::string path = dir + "/book.xlsx", error;
    ASSERT_TRUE(kv_export_xlsx(kv_sample_book(), path, error)) << error;
    // HOME and the user profile both point into the test's folder, so the run neither touches nor
    // depends on the user's own settings, and TearDown removes the profile too. In the filter
    // options 44 and 34 are the codes of the comma and the double quote, and 76 selects UTF-8.
    std::string cmd = "cd '" + dir + "' && HOME='" + dir + "' soffice --headless -env:UserInstallation=file://" + dir +
                      "/profile --convert-to csv:\"Text - txt - csv (StarCalc)\":44,34,76 --outdir '" + dir +
                      "/out' book.xlsx >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(dir + "/out/book.csv");
    std::stringstream text;
    text << in.rdbuf();
    // The csv holds cells as they are displayed, so 1.500 and 25.00% also prove that the number
    // formats were saved. The literal is split before "e" because the escape \x9f would otherwise
    // take that letter as another hex digit.
    EXPECT_EQ(text.str(),
              "x,y,x*y,#N/A,Gr\xc3\xbc\xc3\x9f" "e \xe2\x98\x83 & <tags>\n"
              "1.500,2,3,5,25.00%\n"
              "-3,TRUE,FALSE,,\n"
              ",,#DIV/0!,,\n"
              ",,big,,\n"
              "-1.5,,,,\n");
}

}  // namespace
