// Range reference texts: the forms, the file and sheet parts, and the language settings they
// follow, read from kvhost's GET.WORKSPACE(37).
#include "sheetfix.h"

namespace {
using sheettest::SheetHost;
using sheettest::counted;

// Checks how range texts are recognised, split, joined and translated, and how the language
// settings change what counts as the R1C1 form. The format checks may tidy or rewrite their text
// in place, so they are given writable copies, and several tables state the text left behind as
// well as the answer. GET_LANGUAGE_SPECIFICS fills the global INTERNATIONAL_STRUCT from the host,
// and the checks called afterwards follow it, so the host's language has to be set first. Tests
// that need the fixture's names or sheets open data.xlsx before anything else.
struct FormCase {
    const char *text;
    int16_t expected;
    const char *after; // the text as the check leaves it
};

TEST_F(SheetHost, CellFormatR1C1AcceptsOnlyAbsoluteCellsInsideTheLimits)
{
    // Row 16832 and column 255 are the last ones accepted, and row 0 is refused. The number of
    // digits counts as well as the value: R000001C1 means row 1 but has six row digits and fails,
    // as do four column digits. Lower case is accepted, and spaces are removed from the text
    // itself.
    const FormCase cases[] = {
        {"R1C1", 1, "R1C1"},           {"r16832c255", 1, "r16832c255"}, {"R 1 C 1", 1, "R1C1"},
        {"R16833C1", 0, "R16833C1"},   {"R1C256", 0, "R1C256"},         {"R0C1", 0, "R0C1"},
        {"RC1", 0, "RC1"},             {"R1C1X", 0, "R1C1X"},           {"R[1]C1", 0, "R[1]C1"},
        {"R000001C1", 0, "R000001C1"}, {"R1C0001", 0, "R1C0001"},       {"Z1S1", 0, "Z1S1"},
        {"", 0, ""},                   {"A1", 0, "A1"},
    };
    for (const FormCase &c : cases) {
        char text[64];
        strcpy(text, c.text);
        EXPECT_EQ(CELL_FORMATR1C1(text), c.expected) << c.text;
        EXPECT_STREQ(text, c.after) << c.text;
    }
}

TEST_F(SheetHost, GermanSettingsFromTheHostMakeZ1S1TheR1C1Form)
{
    open_fixture("data.xlsx");
    // Changes only the host. The add-in's settings follow when GET_LANGUAGE_SPECIFICS reads them
    // again on the next line.
    KVWS().german = true;
    ASSERT_EQ(GET_LANGUAGE_SPECIFICS(&INTERNATIONAL_STRUCT), 1) << boxes();
    const INTERNATIONAL_REC &l = INTERNATIONAL_STRUCT;
    EXPECT_EQ(l.decimal_sep, ',');
    EXPECT_EQ(l.list_sep, ';');
    EXPECT_STREQ(l.list_sep_text, ";");
    // Starting from an empty string makes the letters join as text; adding the characters alone
    // would sum their codes.
    EXPECT_EQ(std::string() + l.row_letter + l.col_letter + l.row_letter_lower + l.col_letter_lower, "ZSzs");
    EXPECT_EQ(l.date_sep, '.');
    EXPECT_EQ(l.time_sep, ':');
    EXPECT_EQ(l.date_order, 1);
    EXPECT_EQ(std::string() + l.year_sym + l.month_sym + l.day_sym, "JMT");
    // Both corners must use the German letters: Z1S1:R5C3 is refused although its first half is
    // valid.
    for (auto [text, expected] : std::vector<std::pair<const char *, int>>{
             {"Z1S1", 1}, {"z2s3", 1}, {"R1C1", 0}, {"Z1S1:Z5S3", 1}, {"Z1S1:R5C3", 0}}) {
        char t[32];
        strcpy(t, text);
        EXPECT_EQ(R1C1RANGE_FORMAT(t), expected) << text;
    }
    // Lists are joined with the German separator.
    char file[KV_BOOKSHEET_ROOM] = "DATA.XLS";
    char out[KV_RANGELIST_ROOM];
    ASSERT_EQ(CHG_NAMES_TO_RANGES(out, "TWOAREAS", file, 0), 1) << boxes();
    // The settings apply to output as well: the areas of the name come out with Z and S and are
    // joined by a semicolon.
    EXPECT_STREQ(out, "Z1S1:Z5S2;Z10S1:Z20S2");
}

TEST_F(SheetHost, LanguageSpecificsMeasureEmptyFilesAndLeaveNothingBehind)
{
    // Taken before the call, which opens scratch files to measure them, so that the count
    // afterwards shows whether they were closed again.
    size_t documents = KVWS().books.size();
    ASSERT_EQ(GET_LANGUAGE_SPECIFICS(&INTERNATIONAL_STRUCT), 1) << boxes();
    EXPECT_GT(INTERNATIONAL_STRUCT.empty_sheet_size, 0);
    EXPECT_GT(INTERNATIONAL_STRUCT.empty_macro_size, 0);
    EXPECT_EQ(INTERNATIONAL_STRUCT.list_sep, ',');
    EXPECT_EQ(INTERNATIONAL_STRUCT.row_letter, 'R');
    EXPECT_EQ(KVWS().books.size(), documents) << "the scratch files stay open";
    // This is the add-in's own directory as the host maps it. The check relies on nothing else
    // being stored there.
    EXPECT_TRUE(std::filesystem::is_empty(root / "KESTROVA")) << "the scratch files stay on disk";
    EXPECT_TRUE(KVWS().echo) << "screen updating left off";
    EXPECT_EQ(boxes(), "");
}

TEST_F(SheetHost, RangeFormatReadsA1ThroughExcelAndRewritesIt)
{
    struct Case {
        const char *text;
        // With rewrite set, an accepted A1 text is replaced by its R1C1 form; without it A1:C5 is
        // accepted and left alone. A refused text is not restored: "hello world" has already lost
        // its space.
        int16_t rewrite, expected;
        const char *after;
    } cases[] = {
        {"A1:C5", 1, 1, "R1C1:R5C3"},   {"$B$2", 1, 1, "R2C2"},        {"A1:C5", 0, 1, "A1:C5"},
        {"R2C1:R9C4", 1, 1, "R2C1:R9C4"}, {"MYDATA", 1, 0, "MYDATA"},  {"hello world", 1, 0, "helloworld"},
        {"R1C1:R1C1:R1C1:R1C1:R1C1:R", 1, 0, "R1C1:R1C1:R1C1:R1C1:R1C1:R"}, // 27 characters
    };
    for (const Case &c : cases) {
        char text[64];
        strcpy(text, c.text);
        int16_t flag = 7;
        EXPECT_EQ(RANGE_FORMAT(text, &flag, c.rewrite), c.expected) << c.text;
        EXPECT_STREQ(text, c.after) << c.text;
        // The flag must be cleared on every call, for refused texts too, hence the 7 it starts
        // with.
        EXPECT_EQ(flag, 0);
    }
}

TEST_F(SheetHost, RangeNameFormatTellsNamesFromRangeTexts)
{
    struct Case {
        // A name starts with a letter or an underscore; dots and question marks are allowed only
        // after that. Anything that reads as a cell or a range is no name.
        const char *text;
        int16_t expected;
    } cases[] = {
        {"MYDATA", 1},  {"my.data", 1}, {"x?", 1},     {"_train", 1}, {".x", 0},   {"?x", 0},
        {"A1", 0},      {"R1C1", 0},    {"A1:C5", 0},  {"a,b", 0},    {"a-b", 0},  {"", 0},
        {"R1C1:R1C1:R1C1:R1C1:R1C1:R", 0}, {"ABCDEFGHIJKLMNOPQRSTUVWXYZA", 1}, // 27 letters: a name
    };
    for (const Case &c : cases) {
        char text[300];
        strcpy(text, c.text);
        EXPECT_EQ(RANGENAME_FORMAT(text), c.expected) << c.text;
    }
    // Made of allowed letters only, so its length is the one reason for refusing it.
    std::string long_name(256, 'N');
    char text[300];
    strcpy(text, long_name.c_str());
    EXPECT_EQ(RANGENAME_FORMAT(text), 0);
}

TEST_F(SheetHost, FileAndSheetParts)
{
    struct Case {
        // The brackets and anything after the exclamation mark are dropped, and the sheet is
        // returned in upper case. A text without brackets is all file, with an empty sheet.
        const char *text, *file, *sheet, *without_sheet;
    } cases[] = {
        {"[BOOK1.XLS]Sheet1!R1C1", "BOOK1.XLS", "SHEET1", "BOOK1.XLS"},
        {"[BOOK1.XLS]Sheet1", "BOOK1.XLS", "SHEET1", "BOOK1.XLS"},
        {"DATA.XLS", "DATA.XLS", "", "DATA.XLS"},
    };
    for (const Case &c : cases) {
        char file[KV_BOOKSHEET_ROOM], sheet[256], plain[256];
        GET_FILE_AND_SHEET_OF_FILESHEETRANGE(c.text, file, sheet);
        EXPECT_STREQ(file, c.file) << c.text;
        EXPECT_STREQ(sheet, c.sheet) << c.text;
        COPY_FILE_WITHOUT_SHEET(c.text, plain);
        EXPECT_STREQ(plain, c.without_sheet) << c.text;
    }

    char file[KV_BOOKSHEET_ROOM], range[300];
    EXPECT_EQ(SPLITFILERANGE("DATA.XLS!R1C1:R2C2", file, range), 1);
    EXPECT_STREQ(file, "DATA.XLS");
    EXPECT_STREQ(range, "R1C1:R2C2");
    // Without an exclamation mark the whole text is the range. The call succeeds and the file is
    // emptied, not left at its earlier value.
    EXPECT_EQ(SPLITFILERANGE("MYDATA", file, range), 1);
    EXPECT_STREQ(file, "");
    EXPECT_STREQ(range, "MYDATA");
    EXPECT_EQ(SPLITFILERANGE(std::string(256, 'N').c_str(), file, range), 0);
    EXPECT_STREQ(range, "");
    // The limit depends on the form: after a file part 256 characters still pass and 257 fail,
    // while 256 without a file part were refused above.
    EXPECT_EQ(SPLITFILERANGE(("F!" + std::string(256, 'N')).c_str(), file, range), 1);
    EXPECT_EQ(SPLITFILERANGE(("F!" + std::string(257, 'N')).c_str(), file, range), 0);

    char out[365];
    COMBINEFILERANGE("DATA.XLS", "R1C1", out, 365);
    EXPECT_STREQ(out, "DATA.XLS!R1C1");
    EXPECT_EQ(boxes(), "");
    // The joined text has 8 + 1 + 4 = 13 characters and needs 14 with its terminator. One short,
    // the output is emptied and a message is shown; nothing is cut off.
    COMBINEFILERANGE("DATA.XLS", "R1C1", out, 13);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(boxes(), "[Kestrova Error] Internal Error: Notify ZWK - Unable To Combine DATA.XLS and R1C1\n");
}

TEST_F(SheetHost, ThreeDimensionalAndLongSheetNamesAreRefused)
{
    // Writable, because a successful transfer removes the sheet part from the definition in place.
    char def[64] = "=Sheet1:Sheet3!R1C1";
    char file[KV_BOOKSHEET_ROOM] = "BOOK1", sheet[16] = "";
    EXPECT_EQ(TRANSFER_SHEET_FROM_RANGENAME_TO_FILENAME(def, file, sheet), 0);
    EXPECT_EQ(boxes(),
              "[Kestrova Error] Kestrova Cannot Handle 3 Dimensional Ranges, Current Example Spans =Sheet1:Sheet3!R1C1\n");
    // Boxes add up over a test, so they are cleared to let the next comparison see only its own
    // message.
    clear_boxes();
    // The sheet name has 13 letters, one more than the 12 allowed.
    strcpy(def, "=[BOOK1]ThirteenChars!R1C1");
    EXPECT_EQ(TRANSFER_SHEET_FROM_RANGENAME_TO_FILENAME(def, file, sheet), 0);
    EXPECT_EQ(boxes(), "[Kestrova Error] Sheet Name '[BOOK1]ThirteenChars' Is Too Long.  Kestrova Can Only Handle "
                       "Name Lengths Up To 12 Characters\n");

    clear_boxes();
    strcpy(def, "=[BOOK1]Sheet1!R1C1:R5C2,[BOOK1]Sheet1!R7C1");
    EXPECT_EQ(TRANSFER_SHEET_FROM_RANGENAME_TO_FILENAME(def, file, sheet), 1) << boxes();
    // Only the first area loses its book and sheet; the second keeps its own, and the leading
    // equals sign stays.
    EXPECT_STREQ(def, "=R1C1:R5C2,[BOOK1]Sheet1!R7C1");
    EXPECT_STREQ(file, "[BOOK1]Sheet1");
    EXPECT_STREQ(sheet, "SHEET1");
    // Without a sheet in the definition the file's own form carries it.
    strcpy(def, "=R1C1");
    // The file still holds the [BOOK1]Sheet1 written by the call above, so this step depends on
    // running after it.
    EXPECT_EQ(TRANSFER_SHEET_FROM_RANGENAME_TO_FILENAME(def, file, sheet), 1);
    EXPECT_STREQ(file, "[BOOK1]Sheet1");
    EXPECT_STREQ(def, "=R1C1");
    // Excel 4 has no sheets inside books: nothing changes.
    EXCELVERSION = 4;
    strcpy(def, "=Sheet1:Sheet3!R1C1");
    strcpy(file, "DATA.XLS");
    // The same definition that was refused at the start of the test is accepted here.
    EXPECT_EQ(TRANSFER_SHEET_FROM_RANGENAME_TO_FILENAME(def, file, sheet), 1);
    EXPECT_STREQ(def, "=Sheet1:Sheet3!R1C1");
    EXPECT_STREQ(file, "DATA.XLS");
}

TEST_F(SheetHost, ThreeDimensionalNameIsRefusedWhenParsed)
{
    // A name whose definition spans sheets, as a user might define it.
    open_fixture("data.xlsx");
    // Kept in named strings because the XLOPERs below only point into them, and the texts must
    // live until the call returns.
    std::string name = counted("CUBE"), refers = counted("=Data:Notes!A1");
    XLOPER n{}, r{};
    n.xltype = xltypeStr, n.val.str = name.data();
    r.xltype = xltypeStr, r.val.str = refers.data();
    ASSERT_EQ(Excel4(xlcDefineName, nullptr, 2, &n, &r), xlretSuccess);
    char file[KV_BOOKSHEET_ROOM] = "DATA.XLS", sheet[16];
    uint16_t c1, r1, c2, r2, areas;
    // The name does exist, so the failure comes from its definition, which the message quotes.
    EXPECT_EQ(PARSERANGE(file, "CUBE", &c1, &r1, &c2, &r2, 1, &areas, sheet), 0);
    EXPECT_EQ(boxes(), "[Kestrova Error] Kestrova Cannot Handle 3 Dimensional Ranges, Current Example Spans "
                       "=Data:Notes!A1\n");
}

TEST_F(SheetHost, ReftextAndTextrefRoundTrip)
{
    open_fixture("data.xlsx");
    XLOPER ref;
    // Takes a counted text and returns 0 for success, unlike the routines here that return 1.
    ASSERT_EQ(MODELESSTEXTREF(&ref, counted("DATA.XLS!R2C1:R9C3").c_str()), 0) << boxes();
    char text[256];
    // The last argument chooses the form: 0 gives R1C1, 1 gives A1. The file is not part of the
    // text.
    EXPECT_EQ(MODELESSREFTEXT(&ref, text, 0), 0);
    EXPECT_STREQ(text, "R2C1:R9C3");
    EXPECT_EQ(MODELESSREFTEXT(&ref, text, 1), 0);
    EXPECT_STREQ(text, "A2:C9");
    // The reference was allocated by Excel and must be given back through xlFree before the
    // variable is used again.
    Excel4(xlFree, nullptr, 1, &ref);
    // Absolute and relative corners may be mixed; both come back as plain positions, $B$3:B4 as
    // R3C2:R4C2.
    ASSERT_EQ(MODELESSTEXTREF(&ref, counted("DATA.XLS!$B$3:B4").c_str()), 0);
    EXPECT_EQ(MODELESSREFTEXT(&ref, text, 0), 0);
    EXPECT_STREQ(text, "R3C2:R4C2");
    Excel4(xlFree, nullptr, 1, &ref);
    // A file that is not open gives an error code, not 0.
    EXPECT_EQ(MODELESSTEXTREF(&ref, counted("NOPE.XLS!R1C1").c_str()), 32);

    // Input and output in one buffer. The sheet goes to its own buffer, spelled as in the book and
    // not in upper case.
    char r1c1[256] = "A1:C5", sheet[256];
    EXPECT_EQ(TRANSLATE_TO_R1C1_FORMAT(r1c1, sheet), 1) << boxes();
    EXPECT_STREQ(r1c1, "R1C1:R5C3");
    EXPECT_STREQ(sheet, "Data"); // the active document is the book just opened
    strcpy(r1c1, "[DATA.XLS]Notes!B2");
    // A sheet written in the text takes precedence over the active one and is removed from the
    // result.
    EXPECT_EQ(TRANSLATE_TO_R1C1_FORMAT(r1c1, sheet), 1);
    EXPECT_STREQ(r1c1, "R2C2");
    EXPECT_STREQ(sheet, "Notes");
}

TEST_F(SheetHost, ReferenceStyleOfTheWorkspace)
{
    int16_t was_a1 = 7;
    // The return value only reports success; the style itself comes back through the pointer, 1
    // for A1 and 0 for R1C1.
    ASSERT_EQ(IS_IT_A1_OR_R1C1(&was_a1), 1);
    EXPECT_EQ(was_a1, 1);
    KVWS().r1c1 = true;
    ASSERT_EQ(IS_IT_A1_OR_R1C1(&was_a1), 1);
    EXPECT_EQ(was_a1, 0);
    EXPECT_EQ(boxes(), "");
}

} // namespace
