// Range texts and range lists read through kvhost: areas of texts and names, measuring lists,
// names turned into R1C1 texts, the names of a file.
#include "sheetfix.h"

namespace {
using sheettest::SheetHost;

// Runs the range text and range list routines against data.xlsx and checks both their return
// values and the outputs they write. Each test opens the fixture first, because the names it looks
// up, such as MYDATA and TWOAREAS, come from that document. Case tables are walked in loops that
// refill the outputs with junk before each call, so a value left unwritten shows up as a failure.
// Area gathers the four corners that PARSERANGE returns through separate pointers, so that one
// comparison covers them, and boxes() tells whether a message was shown on the way.
struct Area {
    // Columns come before rows here, counted from one with both ends included: {1, 2, 3, 9} is
    // R2C1:R9C3.
    uint16_t c1, r1, c2, r2;
    bool operator==(const Area &o) const { return c1 == o.c1 && r1 == o.r1 && c2 == o.c2 && r2 == o.r2; }
};
// GoogleTest picks this up when a comparison of two areas fails, so the report reads C1R2:C3R9
// instead of raw bytes.
std::ostream &operator<<(std::ostream &os, const Area &a)
{
    return os << "C" << a.c1 << "R" << a.r1 << ":C" << a.c2 << "R" << a.r2;
}

TEST_F(SheetHost, ParseRangeReadsEachAreaOfTextsAndNames)
{
    open_fixture("data.xlsx");
    struct Case {
        const char *range;
        // Number of the wanted area, counted from one. TWOAREAS gives rows 1 to 5 for 1 and rows
        // 10 to 20 for 2; asking for 3 fails.
        uint16_t area;
        int16_t ok;
        uint16_t areas;
        Area expected;
        const char *sheet;
    } cases[] = {
        {"R2C1:R9C3", 1, 1, 1, {1, 2, 3, 9}, "DATA"},
        {"A1:C5", 1, 1, 1, {1, 1, 3, 5}, "DATA"},
        {"MYDATA", 1, 1, 1, {1, 1, 3, 5}, "DATA"},
        {"TWOAREAS", 1, 1, 2, {1, 1, 2, 5}, "DATA"},
        {"TWOAREAS", 2, 1, 2, {1, 10, 2, 20}, "DATA"},
        {"TWOAREAS", 3, 0, 2, {0, 0, 0, 0}, ""},
        {"THREE", 3, 1, 3, {3, 1, 3, 2}, "DATA"},
        {"NOTESAREA", 1, 1, 1, {1, 1, 1, 3}, "NOTES"},
        {"NOSUCH", 1, 0, 0, {0, 0, 0, 0}, ""},
        // 27 characters: never a range text, so it is looked up as a name (and not found).
        {"R1C1:R1C1:R1C1:R1C1:R1C1:R", 1, 0, 0, {0, 0, 0, 0}, ""},
    };
    for (const Case &c : cases) {
        // Reset for each case, because a successful parse rewrites the file in place into the
        // longer book and sheet form.
        char file[KV_BOOKSHEET_ROOM] = "DATA.XLS", sheet[16] = "junk";
        Area a{9, 9, 9, 9};
        uint16_t areas = 99;
        EXPECT_EQ(PARSERANGE(file, c.range, &a.c1, &a.r1, &a.c2, &a.r2, c.area, &areas, sheet), c.ok)
            << c.range << " " << c.area << boxes();
        // Compared for failing cases too: a refused range must set all four corners to 0, not
        // leave the 9s.
        EXPECT_EQ(a, c.expected) << c.range << " " << c.area;
        if (c.ok) {
            EXPECT_EQ(areas, c.areas) << c.range;
            EXPECT_STREQ(sheet, c.sheet) << c.range;
            EXPECT_STRNE(file, "DATA.XLS"); // now in the book sheet form
        }
    }
    char file[KV_BOOKSHEET_ROOM] = "DATA.XLS", sheet[16];
    Area a;
    uint16_t areas;
    ASSERT_EQ(PARSERANGE(file, "NOTESAREA", &a.c1, &a.r1, &a.c2, &a.r2, 1, &areas, sheet), 1);
    // The file keeps the sheet name as the book spells it, while the separate sheet output is in
    // upper case.
    EXPECT_STREQ(file, "[DATA.XLS]Notes");
    // The rewritten file reads the next range on that sheet.
    ASSERT_EQ(PARSERANGE(file, "R4C4", &a.c1, &a.r1, &a.c2, &a.r2, 1, &areas, sheet), 1);
    EXPECT_STREQ(sheet, "NOTES");
    strcpy(file, "CLOSED.XLS");
    // A plain text needs no name lookup, yet it still fails for a file that is not open, and
    // without a message.
    EXPECT_EQ(PARSERANGE(file, "R1C1", &a.c1, &a.r1, &a.c2, &a.r2, 1, &areas, sheet), 0);
    EXPECT_EQ(boxes(), "");
}

TEST_F(SheetHost, ParseRangeOfTheActiveSheetOfTheFileNotOfTheFrontBook)
{
    open_fixture("data.xlsx");
    ASSERT_EQ(Excel4(xlcNew, nullptr, 0), xlretSuccess); // another document in front
    char file[KV_BOOKSHEET_ROOM] = "DATA.XLS", sheet[16];
    Area a;
    uint16_t areas;
    ASSERT_EQ(PARSERANGE(file, "R1C1:R2C2", &a.c1, &a.r1, &a.c2, &a.r2, 1, &areas, sheet), 1) << boxes();
    EXPECT_STREQ(file, "[DATA.XLS]Data");
    EXPECT_STREQ(sheet, "DATA");
}

TEST_F(SheetHost, CountRangeColsRowsMeasuresListsSideBySide)
{
    open_fixture("data.xlsx");
    struct Case {
        const char *list;
        int16_t ok;
        // Columns are summed over all areas, but rows is the count of the last area, neither the
        // smallest nor the largest. TWOAREAS has 5 and then 11 rows and gives 11; MYDATA NOTESAREA
        // has 5 and then 3 and gives 3.
        uint16_t cols, rows, areas;
        int16_t same_rows, same_sheet;
        // The item that could not be read. An empty list also fails, but leaves this empty.
        const char *bad;
    } cases[] = {
        {"R2C1:R50C3 R2C5:R50C5", 1, 4, 49, 2, 1, 1, ""},
        {"R2C1:R50C3,R2C5:R50C5", 1, 4, 49, 2, 1, 1, ""},
        {"R2C1:R50C3 R2C5:R40C5", 1, 4, 39, 2, 0, 1, ""},
        {"TWOAREAS", 1, 4, 11, 2, 0, 1, ""},
        {"MYDATA R1C5:R5C5", 1, 4, 5, 2, 1, 1, ""},
        {"MYDATA NOTESAREA", 1, 4, 3, 2, 0, 0, ""},
        {"R1C1 NOSUCH R1C2", 0, 1, 1, 1, 1, 1, "NOSUCH"},
        {"", 0, 0, 0, 0, 1, 1, ""},
    };
    for (const Case &c : cases) {
        uint16_t cols = 99, rows = 99, areas = 99;
        int16_t same_rows = 9, same_sheet = 9;
        char bad[365] = "junk";
        EXPECT_EQ(COUNTRANGE_COLS_ROWS("DATA.XLS", c.list, &cols, &rows, &same_rows, bad, &areas, &same_sheet), c.ok)
            << c.list << boxes();
        EXPECT_STREQ(bad, c.bad) << c.list;
        if (c.ok) {
            EXPECT_EQ(cols, c.cols) << c.list;
            EXPECT_EQ(rows, c.rows) << c.list;
            EXPECT_EQ(areas, c.areas) << c.list;
            EXPECT_EQ(same_rows, c.same_rows) << c.list;
            EXPECT_EQ(same_sheet, c.same_sheet) << c.list;
        }
    }
    uint16_t cols, rows, areas;
    int16_t same_rows, same_sheet;
    char bad[365];
    // Without a file name even a well-formed text is refused.
    EXPECT_EQ(COUNTRANGE_COLS_ROWS("", "R1C1", &cols, &rows, &same_rows, bad, &areas, &same_sheet), 0);
}

TEST_F(SheetHost, NamesBecomeR1C1TextsAndReservedRowsCanBeDropped)
{
    open_fixture("data.xlsx");
    struct Case {
        const char *list;
        // With drop set, each area loses its last two rows: R2C1:R4C2 becomes R2C1:R2C2. R2C1:R3C2
        // has only two rows, so nothing would remain and the call fails.
        int16_t drop, ok;
        const char *out;
    } cases[] = {
        {"TWOAREAS", 0, 1, "R1C1:R5C2,R10C1:R20C2"},
        {"MYDATA R7C1:R9C1", 0, 1, "R1C1:R5C3,R7C1:R9C1"},
        {"A1:B5", 0, 1, "R1C1:R5C2"},
        {"R2C1:R4C2", 1, 1, "R2C1:R2C2"},
        {"R2C1:R3C2", 1, 0, ""},
        {"TWOAREAS", 1, 1, "R1C1:R3C2,R10C1:R18C2"},
        {"MYDATA NOSUCH", 0, 0, ""},
        {"R5C5", 0, 1, "R5C5"},
    };
    for (const Case &c : cases) {
        char out[KV_RANGELIST_ROOM] = "junk";
        EXPECT_EQ(CHG_NAMES_TO_RANGES(out, c.list, "DATA.XLS", c.drop), c.ok) << c.list << boxes();
        // One unknown name empties the whole output, even when the name before it could be
        // translated.
        EXPECT_STREQ(out, c.out) << c.list;
    }
    char out[KV_RANGELIST_ROOM] = "junk";
    EXPECT_EQ(CHG_NAMES_TO_RANGES(out, "ABCDEFGHIJKLMNOPQRSTUVWXYZAB", "DATA.XLS", 0), 0); // token too long
    EXPECT_STREQ(out, "");
}

TEST_F(SheetHost, TheNamesOfAFileAndTheNameOfARange)
{
    open_fixture("data.xlsx");
    char names[KV_RANGELIST_ROOM] = "junk";
    EXPECT_EQ(GETRANGELIST("C:\\WORK\\DATA.XLS", names), 1) << boxes();
    EXPECT_STREQ(names, "MYDATA,TWOAREAS,THREE,NOTESAREA,MIXED");
    // An empty file name is not an error: the call succeeds with an empty list, just as for a book
    // without names.
    EXPECT_EQ(GETRANGELIST("", names), 1);
    EXPECT_STREQ(names, "");
    EXPECT_EQ(GETRANGELIST("Book1", names), 1);
    EXPECT_STREQ(names, "");
    char name[256];
    EXPECT_EQ(GETRANGENAMEOFRANGE("DATA.XLS", "R1C1:R5C3", name), 1);
    EXPECT_STREQ(name, "MYDATA");
    // The match must be exact. MYDATA is R1C1:R5C3, so a range one column wider finds no name and
    // clears the output.
    EXPECT_EQ(GETRANGENAMEOFRANGE("DATA.XLS", "R1C1:R5C4", name), 0);
    EXPECT_STREQ(name, "");

    EXPECT_EQ(NAME_EXISTS_IN_FILE("THREE", "DATA.XLS"), 1);
    EXPECT_EQ(NAME_EXISTS_IN_FILE("FOUR", "DATA.XLS"), 0);
    int16_t missing = 9;
    EXPECT_EQ(ALL_RANGES_EXIST("DATA.XLS", "R1C1:R5C2 MYRANGE", &missing), 0);
    EXPECT_EQ(missing, 1);
    // Spaces and commas may separate items in the same list, and names are found whatever their
    // case.
    EXPECT_EQ(ALL_RANGES_EXIST("DATA.XLS", "R1C1:R5C2 mydata,THREE", &missing), 1);
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(ALL_RANGES_EXIST("DATA.XLS", "R1C1:R2C2 A1:B2", &missing), 1); // texts are not looked up
    EXPECT_EQ(boxes(), "");
}

TEST_F(SheetHost, TooManyNamesStopTheListWithAMessage)
{
    open_fixture("data.xlsx");
    // 80 names of 20 characters: 1680 characters joined, more than a list holds.
    for (int i = 0; i < 80; i++) {
        char text[40];
        snprintf(text, sizeof text, "A_VERY_LONG_NAME_%03d", i);
        ASSERT_EQ(NAME_A_RANGE("DATA.XLS", "R1C1", text), 1) << boxes();
    }
    char names[KV_RANGELIST_ROOM];
    // The shortened list still counts as success; the message box is the only sign that names were
    // left out.
    EXPECT_EQ(GETRANGELIST("DATA.XLS", names), 1);
    EXPECT_LE(strlen(names), 1199u);
    // Each further name adds 21 characters with its comma, so the 1151 to 1199 allowed here leaves
    // room to stop at a whole name but demands a nearly full list.
    EXPECT_GT(strlen(names), 1150u);
    EXPECT_EQ(boxes(), "[Kestrova Error] Too Many Ranges, Cannot Obtain All Of Them\n");
}

TEST_F(SheetHost, ChartRangesGetNumberedNames)
{
    open_fixture("data.xlsx");
    // Read as input and overwritten with the new names, which are longer than the texts, hence the
    // full list room.
    char list[KV_RANGELIST_ROOM] = "R1C1:R5C1 R1C2:R5C2";
    EXPECT_EQ(MAKE_CHART_RANGE(list, "DATA.XLS", 108), 1) << boxes();
    EXPECT_STREQ(list, "CHART_DEFAULT1_SENSITIVITY,CHART_DEFAULT2_SENSITIVITY");
    char file[KV_BOOKSHEET_ROOM] = "DATA.XLS", sheet[16];
    Area a;
    uint16_t areas;
    // Parsing the new name proves that it was really defined, on the second item of the list:
    // column 2, rows 1 to 5.
    ASSERT_EQ(PARSERANGE(file, "CHART_DEFAULT2_SENSITIVITY", &a.c1, &a.r1, &a.c2, &a.r2, 1, &areas, sheet), 1);
    EXPECT_EQ(a, (Area{2, 1, 2, 5}));
    strcpy(list, "MYDATA R1C3");
    // Numbering starts at 1 again in each call, an existing name gets a chart name just as a text
    // does, and this last argument adds no suffix.
    EXPECT_EQ(MAKE_CHART_RANGE(list, "DATA.XLS", 1), 1);
    EXPECT_STREQ(list, "CHART_DEFAULT1,CHART_DEFAULT2");
    strcpy(list, "R1C1 ABCDEFGHIJKLMNOPQRSTUVWXYZAB");
    EXPECT_EQ(MAKE_CHART_RANGE(list, "DATA.XLS", 1), 0);
    EXPECT_STREQ(list, "");
    // Searches for the overflow message instead of comparing all boxes, so other messages may
    // accompany it.
    EXPECT_NE(boxes().find("[Kestrova Error] Internal Error: Notify ZWK - overflow error in get_next_token\n"),
              std::string::npos)
        << boxes();
}

TEST_F(SheetHost, ContentsTypeLooksAtEveryArea)
{
    open_fixture("data.xlsx");
    struct Case {
        const char *range;
        // Two independent flags: MIXED sets both. Both are 0 for an unknown name as well as for a
        // range with neither kind, so the result alone cannot tell these apart.
        int16_t numbers, texts;
    } cases[] = {
        {"R1C1:R5C3", 1, 0}, {"MIXED", 1, 1}, {"THREE", 1, 0}, {"R6C1", 0, 1}, {"R7C1:R8C3", 0, 0}, {"NOSUCH", 0, 0},
    };
    for (const Case &c : cases) {
        int16_t numbers = 9, texts = 9;
        GET_RANGE_CONTENTS_TYPE("DATA.XLS", c.range, &numbers, &texts);
        EXPECT_EQ(numbers, c.numbers) << c.range;
        EXPECT_EQ(texts, c.texts) << c.range;
    }
    EXPECT_EQ(boxes(), "");
}

TEST_F(SheetHost, SheetOfAFileAndRange)
{
    open_fixture("data.xlsx");
    char sheet[256];
    EXPECT_EQ(GET_SHEET_GIVEN_FILE_AND_RANGE("DATA.XLS", "NOTESAREA", sheet), 1) << boxes();
    EXPECT_STREQ(sheet, "NOTES");
    EXPECT_EQ(GET_SHEET_GIVEN_FILE_AND_RANGE("Book1", "R1C1", sheet), 1);
    EXPECT_STREQ(sheet, "SHEET1");
    EXPECT_EQ(GET_SHEET_GIVEN_FILE_AND_RANGE("DATA.XLS", "NOSUCH", sheet), 0);
}

} // namespace
