// The workbench's view of kvhost's real model: what the page is shown, and what its
// actions do to the model.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "host/hostctx.h"
#include "host/menubar.h"
#include "host/services.h"
#include "host/web/webmodel.h"
#include "host/workbook.h"
#include "kvaux/kvaux.h"

namespace fs = std::filesystem;

namespace {
// Runs the web host against the real workbook model: tests act through web, then look at the
// result through its queries or directly in book and sheet. SetUp resets the workspace and the
// menu bars and makes a fresh Book1 and a temporary folder for each test; TearDown resets the
// workspace again and removes the folder. Rows and columns count from 1 on the web side and from 0
// in the sheet, so cell (1, 1) here is KVCELL_AT(*sheet, 0, 0).
struct ModelTest : ::testing::Test {
    KvWebHost &web = KV_WEB_HOST_MODEL();
    KvBook *book = nullptr;
    KvSheet *sheet = nullptr;
    fs::path dir;
    void SetUp() override
    {
        KVHOST_INIT_SERVICES();
        KVWS_RESET();
        KVBARS_RESET();
        book = KVWS_NEW_BOOK("Book1", false, KV_WORKSHEET);
        // Borrowed from the book's own list, so the pointer is good only while the book keeps this
        // sheet.
        sheet = book->sheets[0].get();
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char buf[] = "/tmp/kvweb-model-XXXXXX";
        dir = mkdtemp(buf);
    }
    void TearDown() override
    {
        KVWS_RESET();
        fs::remove_all(dir);
    }
    void enter(int row, int col, const std::string &text)
    {
        std::string error;
        // A failed ASSERT_TRUE returns from this helper only; the calling test carries on with its
        // next line.
        ASSERT_TRUE(web.enter("Book1", 0, row, col, text, error)) << error;
    }
    KvWebCell shown(int row, int col)
    {
        std::vector<KvWebCell> out;
        // Asks for a block of one row and one column, so the wanted cell is element 0, and at()
        // throws if nothing came back.
        web.cells("Book1", 0, row, col, 1, 1, out);
        return out.at(0);
    }
};
} // namespace

TEST_F(ModelTest, CellsShowTheirFormattedValuesAndPatterns)
{
    enter(1, 1, "1234.5");
    enter(1, 2, "=A1*2");
    enter(1, 3, "hello");
    enter(1, 4, "TRUE");
    enter(1, 5, "=1/0");
    KVCELL_AT(*sheet, 0, 0).format = "#,##0.00";
    KVCELL_AT(*sheet, 0, 2).pattern = 1;
    KVCELL_AT(*sheet, 0, 2).fore = 6; // solid yellow
    // Column 2 shows 2469 without a separator because the format was set on the first cell alone.
    // Column 6 was not written to and must come back as kind 'b' with empty text.
    struct Case {
        int col;
        const char *text;
        char kind;
        const char *fill;
    } cases[] = {{1, "1,234.50", 'n', ""}, {2, "2469", 'n', ""}, {3, "hello", 's', "#ffff00"},
                 {4, "TRUE", 'l', ""}, {5, "#DIV/0!", 'e', ""}, {6, "", 'b', ""}};
    for (const Case &c : cases) {
        KvWebCell cell = shown(1, c.col);
        EXPECT_EQ(cell.text, c.text) << c.col;
        EXPECT_EQ(cell.kind, c.kind) << c.col;
        EXPECT_EQ(cell.fill, c.fill) << c.col;
    }
    // A value typed into the cell a formula reads changes what the formula shows.
    enter(1, 1, "5");
    EXPECT_EQ(shown(1, 2).text, "10");
    EXPECT_TRUE(book->changed);
}

TEST_F(ModelTest, TheFormulaBarFollowsTheReferenceStyle)
{
    enter(3, 2, "=A1+B2");
    EXPECT_EQ(web.formula_text("Book1", 0, 3, 2), "=A1+B2");
    KVWS().r1c1 = true;
    EXPECT_TRUE(web.r1c1_mode());
    // Offsets count from the formula's own cell, row 3 column 2: A1 is two rows up and one column
    // left, B2 is one row up in the same column, so its C has no number.
    EXPECT_EQ(web.formula_text("Book1", 0, 3, 2), "=R[-2]C[-1]+R[-1]C");
    KVWS().r1c1 = false;
    enter(4, 1, "42");
    EXPECT_EQ(web.formula_text("Book1", 0, 4, 1), "42");
}

TEST_F(ModelTest, SelectingAndActivatingSetTheHostsState)
{
    KvSheet *second = KVWS_ADD_SHEET(*book, "Data", KV_WORKSHEET);
    std::string error;
    ASSERT_TRUE(web.activate("Book1", 1, error)) << error;
    EXPECT_EQ(KVWS_ACTIVE_SHEET(), second);
    // The rectangle is first row, first column, last row, last column: rows 2 to 5 and columns 3
    // to 4, with the active cell at (2, 3). The sheet must then hold rows 1 to 4 and columns 2 to
    // 3.
    ASSERT_TRUE(web.select("Book1", 1, KvWebRect{2, 3, 5, 4}, 2, 3, error));
    EXPECT_EQ(second->selection.size(), 1u);
    EXPECT_EQ(second->selection[0].rwFirst, 1);
    EXPECT_EQ(second->selection[0].rwLast, 4);
    EXPECT_EQ(second->selection[0].colFirst, 2);
    EXPECT_EQ(second->selection[0].colLast, 3);
    KvWebRect sel;
    int row = 0, col = 0;
    ASSERT_TRUE(web.selection("Book1", 1, sel, row, col));
    EXPECT_EQ(sel.r2, 5);
    EXPECT_EQ(row, 2);
    EXPECT_EQ(col, 3);
    EXPECT_FALSE(web.activate("Nope.xlsx", 0, error));
    EXPECT_EQ(error, "\"Nope.xlsx\" is not open.");
}

TEST_F(ModelTest, DocumentsAndTheBarAreThoseOfTheHost)
{
    KVWS_NEW_BOOK("MACRO1", true, KV_MACROSHEET);
    std::vector<KvWebDocument> docs = web.documents();
    ASSERT_EQ(docs.size(), 2u);
    // The book made last is expected at the front of the list and active, which leaves Book1 at
    // index 1.
    EXPECT_EQ(docs[0].name, "MACRO1");
    EXPECT_EQ(docs[0].kind, "macro");
    EXPECT_EQ(docs[1].kind, "workbook");
    EXPECT_EQ(docs[1].sheets[0].kind, "worksheet");
    EXPECT_EQ(web.active_document(), 0);

    KvWebBar bar = web.active_bar();
    EXPECT_EQ(bar.id, 1);
    ASSERT_FALSE(bar.menus.empty());
    EXPECT_EQ(bar.menus[0].text, "&File");
    EXPECT_EQ(bar.menus[0].items[1].text, "&Open...");
    EXPECT_TRUE(bar.menus[0].items[1].procedure.empty()); // the host's own command

    // The host's own commands are not run as macros; New makes a workbook as NEW(5) does.
    std::string error;
    // Menus and items are given by position from 0, after the bar's id: menu 1 item 0 is Undo,
    // menu 0 item 0 makes a new workbook and takes the list from two documents to three.
    EXPECT_FALSE(web.run_menu(1, 1, 0, error));
    EXPECT_EQ(error, "\"Undo\" is a command of the spreadsheet that the workbench does not offer.");
    ASSERT_TRUE(web.run_menu(1, 0, 0, error)) << error;
    EXPECT_EQ(web.documents().size(), 3u);
    EXPECT_FALSE(web.run_menu(1, 0, 99, error));
    EXPECT_EQ(error, "That menu command is no longer there: choose it again from the menu bar.");
}

TEST_F(ModelTest, ACopyForDownloadChangesNothingAndSaveAsRenames)
{
    enter(1, 1, "7");
    ASSERT_TRUE(book->changed);
    std::string error;
    fs::path copy = dir / "copy.xlsx";
    ASSERT_TRUE(web.export_xlsx("Book1", copy, error)) << error;
    EXPECT_GT(fs::file_size(copy), 100u);
    EXPECT_TRUE(book->changed);          // still unsaved
    EXPECT_TRUE(book->host_path.empty()); // still never saved

    EXPECT_FALSE(web.save("Book1", error));
    EXPECT_EQ(error, "\"Book1\" has not been saved before: use Save As to give it a name.");
    ASSERT_TRUE(web.save_as("Book1", dir / "sales.xlsx", error)) << error;
    EXPECT_FALSE(book->changed);
    EXPECT_EQ(book->real_name, "sales.xlsx");
    EXPECT_EQ(web.documents()[0].name, "sales.xlsx");

    // Opening the same file again brings it to the front instead of reading it twice.
    KVWS_NEW_BOOK("Other", false, KV_WORKSHEET);
    ASSERT_TRUE(web.open(dir / "sales.xlsx", error)) << error;
    // Other and sales.xlsx make two; reading the file a second time would make three.
    EXPECT_EQ(web.documents().size(), 2u);
    EXPECT_EQ(web.documents()[web.active_document()].name, "sales.xlsx");

    EXPECT_FALSE(web.open(dir / "missing.xlsx", error));
    // Only the presence of a message is checked here, not its wording.
    EXPECT_FALSE(error.empty());
    ASSERT_TRUE(web.close("sales.xlsx", error));
    EXPECT_EQ(web.documents().size(), 1u);
}

TEST_F(ModelTest, TheWaitingBoxOfTheSupportLibraryIsShown)
{
    EXPECT_EQ(web.waiting_text(), "");
    SHOWWAITMSG("Reading The Train Range");
    EXPECT_EQ(web.waiting_text(), "Reading The Train Range");
    // A null text takes the box down, and the host then reports an empty string.
    SHOWWAITMSG(nullptr);
    EXPECT_EQ(web.waiting_text(), "");
}

TEST_F(ModelTest, SaveNeverWritesAWorkbookOverTheCsvItCameFrom)
{
    fs::path csv = dir / "data.csv";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before web.open() reads it.
    std::ofstream(csv) << "a,b\n1,2\n";
    std::string error;
    ASSERT_TRUE(web.open(csv, error)) << error;
    std::string name = web.documents()[web.active_document()].name;
    EXPECT_EQ(name, "data.csv");
    enter(1, 1, "changed"); // into Book1: the csv book stays as read
    EXPECT_FALSE(web.save(name, error));
    EXPECT_EQ(error, "\"data.csv\" came from a .csv file and kvhost saves workbooks as .xlsx: use Save As to give it "
                     "a name that ends in .xlsx.");
    std::ifstream in(csv);
    // Compares the whole content, so a save that reports failure but has already written to the
    // file is caught too.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "a,b\n1,2\n");
}
