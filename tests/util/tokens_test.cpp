// Range-list tokens, cell texts, file names, line reading, the INI file and the setup question.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/heapcheck.h"
#include "kvaux/kvaux.h"
#include "util/kvlang.h"
#include "util/kvutil2.h"
#include "worksheetfake.h"

namespace {

// Splits a list the way callers must: the position returned in next is handed back as start, and
// an empty token marks the end. cuts, when given, receives one flag for each token, telling
// whether it was shortened to fit room.
std::vector<std::string> tokens_of(const char *text, int16_t room, std::vector<int> *cuts = nullptr)
{
    std::vector<std::string> out;
    char token[300];
    int16_t start = 0, next = 0, cut = 0;
    // The bound ends the loop even if next stops moving forward, so the test then fails instead of
    // hanging.
    for (int guard = 0; guard < 50; guard++) {
        GET_NEXT_TOKEN(text, token, room, &cut, start, &next);
        if (!token[0])
            break;
        out.push_back(token);
        if (cuts)
            cuts->push_back(cut);
        start = next;
    }
    return out;
}

// Gives each test its own directory that stands for drive C:, with a KESTROVA folder in it, so
// that DOS paths in the tests reach real files.
class Folder : public ::testing::Test {
protected:
    std::filesystem::path root;
    void SetUp() override
    {
        // Process number and test name keep test programs running side by side apart; the removal
        // below clears what an earlier run with the same number may have left.
        root = std::filesystem::temp_directory_path() /
               ("kvutil_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "KESTROVA");
        ASSERT_EQ(KVDOS_MAP_DRIVE('C', root.c_str()), 1);
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    void write(const std::string &relative, const std::string &bytes)
    {
        // Binary mode keeps \r\n and \n exactly as given. The unnamed stream closes at the end of
        // the statement, so the bytes are on disk when write returns.
        std::ofstream(root / relative, std::ios::binary) << bytes;
    }
};


} // namespace

TEST(Tokens, CutAtSeparatorsAndWhiteSpace)
{
    EXPECT_EQ(tokens_of("A1:B5, C7", 260), (std::vector<std::string>{"A1:B5", "C7"}));
    // A run of separators counts as one, so ",," and leading or trailing white space give no empty
    // tokens.
    EXPECT_EQ(tokens_of(" ,\tX\r\nY,,Z ", 260), (std::vector<std::string>{"X", "Y", "Z"}));
    EXPECT_TRUE(tokens_of("", 260).empty());
    EXPECT_TRUE(KVUI_BATCH().log.empty());

    std::vector<int> cuts;
    // room includes the closing zero: 5 leaves four characters, "ABCD". The rest of the long token
    // is skipped, so the next token is "XY" and not "EFG".
    EXPECT_EQ(tokens_of("ABCDEFG,XY", 5, &cuts), (std::vector<std::string>{"ABCD", "XY"}));
    EXPECT_EQ(cuts, (std::vector<int>{1, 0}));
    ASSERT_EQ(KVUI_BATCH().log.size(), 2u); // beep and box
    EXPECT_EQ(KVUI_BATCH().log[1].text, "The Range Given Is Too Wide To Fit In A ListBox");
    EXPECT_EQ(tokens_of("ABCD", 5), (std::vector<std::string>{"ABCD"})); // exactly fits: no cut
}

TEST(Tokens, RemoveAndFindWholeTokens)
{
    // Removing a token also takes a separator with it, so "A,B,C" becomes "A,C" and "A,B" becomes
    // "A". Only whole tokens match, so "A" is not found in "AB,C", and an empty token removes
    // nothing.
    struct { const char *list, *token; int removed; const char *after; } cases[] = {
        {"A,B,C", "B", 1, "A,C"}, {"A,B", "B", 1, "A"}, {"AB,C", "A", 0, "AB,C"},
        {"B", "B", 1, ""},        {"A B C", "A", 1, "B C"}, {"A,B", "", 0, "A,B"},
    };
    for (const auto &c : cases) {
        char list[32];
        strcpy(list, c.list);
        EXPECT_EQ(REMOVE_TOKEN(list, c.token), c.removed) << c.list << " - " << c.token;
        EXPECT_STREQ(list, c.after) << c.list << " - " << c.token;
    }
    EXPECT_EQ(FINDRANGEINSTR("SALES", "DATA,SALES"), 1);
    EXPECT_EQ(FINDRANGEINSTR("SALE", "DATA,SALES"), 0);
    EXPECT_EQ(FINDRANGEINSTR("sales", "DATA,SALES"), 0);
    // A token of blanks is not found, even though the same blanks stand between two commas of the
    // list.
    EXPECT_EQ(FINDRANGEINSTR("  ", "A,  ,B"), 0);
    char list[32] = "A,B,C,D";
    // The tokens to take out may be separated by a blank and come in another order than in the
    // list.
    TAKE_SUBLIST_OUT(list, "D B");
    EXPECT_STREQ(list, "A,C");
}

TEST(Tokens, SmallTextHelpers)
{
    EXPECT_EQ(COUNT_CHAR_IN_STR("A,B,,C", ','), 3);
    char t[32] = "$A$1";
    REMOVE_CHAR(t, '$');
    EXPECT_STREQ(t, "A1");
    char s[32] = "  two words \t ";
    REMOVE_SURROUNDING_BLANKS(s);
    // Only blanks are stripped, not tabs: the tab at the end stays and also shields the blank
    // before it.
    EXPECT_STREQ(s, "two words \t");
    // The first byte is the length, as in Excel's strings. Case is ignored and 0 means equal;
    // texts of different length give 1.
    EXPECT_EQ(LPSTRICMP((const unsigned char *)"\5Sheet", (const unsigned char *)"\5SHEET"), 0);
    EXPECT_EQ(LPSTRICMP((const unsigned char *)"\5Sheet", (const unsigned char *)"\4SHEE"), 1);
    EXPECT_EQ(VALID_RANGENAME_CHARS_IN("Train_1.a?"), 1);
    // A point is accepted inside a name, as in the case above, but not as its first character.
    EXPECT_EQ(VALID_RANGENAME_CHARS_IN(".Train"), 0);
    EXPECT_EQ(VALID_RANGENAME_CHARS_IN("A,B"), 0);
    EXPECT_EQ(VALID_RANGENAME_CHARS_IN(""), 1);
    char odd = 0;
    EXPECT_EQ(ODD_CHAR_IN_FILENAME("MY-BOOK.XLS", &odd), 1);
    EXPECT_EQ(odd, '-');
    EXPECT_EQ(ODD_CHAR_IN_FILENAME("BOOK1.XLS", &odd), 0);
    char name[32] = "SHEET1";
    PREFIXWORKBOOK(name, "BOOK1");
    EXPECT_STREQ(name, "[BOOK1]SHEET1");
}

TEST(CellTexts, A1AndR1C1)
{
    // Letters count in base 26, so AB is 1 * 26 + 2 = 28. In the R1C1 form the row comes first,
    // and row 65000 needs the full unsigned 16-bit range.
    struct { const char *cell; uint16_t row, col; } cases[] = {
        {"$AB$12", 12, 28}, {"A1", 1, 1}, {"Z9", 9, 26}, {"R5C7", 5, 7}, {"R12C300", 12, 300}, {"B65000", 65000, 2},
    };
    for (const auto &c : cases) {
        uint16_t row = 0, col = 0;
        GET_CELL_ROW_COL(c.cell, &row, &col);
        EXPECT_EQ(row, c.row) << c.cell;
        EXPECT_EQ(col, c.col) << c.cell;
    }
    char range[32] = "r2c3:r10c4";
    uint16_t r1, c1, r2, c2;
    SPLITNUMSOFFRANGESTR(range, &r1, &c1, &r2, &c2);
    EXPECT_EQ(r1, 2);
    EXPECT_EQ(c1, 3);
    EXPECT_EQ(r2, 10);
    EXPECT_EQ(c2, 4);
    // A single cell fills both corners with the same numbers. Row and column are packed as row *
    // 1000 + column, so 7002 is row 7, column 2.
    char one[8] = "b7";
    SPLITNUMSOFFRANGESTR(one, &r1, &c1, &r2, &c2);
    EXPECT_EQ(r1 * 1000 + c1, 7002);
    EXPECT_EQ(r2 * 1000 + c2, 7002);
}

TEST(FileNames, ShortAndLongFormats)
{
    // "*" accepts any extension or none, but the other rules still hold: no drive, no second
    // point, and no nine-letter name. A workbook in brackets in front does not count towards the
    // length.
    struct { const char *name, *ext; int ok; } shorts[] = {
        {"DATA.NET", ".NET", 1}, {"TOOLONGNAME.NET", ".NET", 0}, {".NET", ".NET", 0}, {"DATA.NETX", ".NET", 0},
        {"A.B.C", "*", 0},       {"DATA.XLS", ".NET", 0},        {"[BOOK1]SHEET1", "*", 1}, {"C:DATA", "*", 0},
        {"NINECHARS", "*", 0},
    };
    for (const auto &c : shorts)
        EXPECT_EQ(SHORTFILEFORMAT(c.name, c.ext), c.ok) << c.name;
    // A drive without a backslash is accepted, an empty folder name between two backslashes is
    // not.
    struct { const char *path; int ok; } longs[] = {
        {"C:\\DATA\\SALES.NET", 1}, {"C:SALES.NET", 1}, {"C:\\\\SALES.NET", 0}, {"C:\\DATA\\SALES.XLS", 0},
    };
    for (const auto &c : longs) {
        char path[KV_PATH_ROOM];
        strcpy(path, c.path);
        EXPECT_EQ(LONGFILEFORMAT(path, ".NET", KV_PATH_ROOM), c.ok) << c.path;
    }
}

TEST(Numbers, NodesAndAdjustments)
{
    EXPECT_EQ(CALC_DEFAULT_NUM_NODES(10, 4), 20);
    EXPECT_EQ(CALC_DEFAULT_NUM_NODES(3, 2), 5);
    EXPECT_EQ(CALC_DEFAULT_NUM_NODES(1, 1), 1);
    EXPECT_EQ(CALC_DEFAULT_NUM_NODES(0, 1), 1);
    float lo, hi;
    // The results are offsets, not new bounds: for 10 to 30 they are -1 and 1, one twentieth of
    // the span on either side.
    CALCULATE_MINMAX_ADJUSTMENTS(10.0f, 30.0f, &lo, &hi);
    EXPECT_FLOAT_EQ(lo, -1.0f);
    EXPECT_FLOAT_EQ(hi, 1.0f);

    // Two columns (one input, one output) of three rows.
    const float cache[] = {0.1f, 220000.0f, 0.3f, 0.7f, 0.8f, 220001.0f};
    // The cache is stored column by column, so row r of column c is at c * 3 + r: row 0 takes
    // elements 0 and 3, which are 0.1 and 0.7. The nines would show an element that was not
    // written.
    float row[2] = {9, 9};
    EXPECT_EQ(COPY_CACHE_ROW_TO_ARRAY(row, cache, 0, 1, 3, 1, 1), 1);
    EXPECT_FLOAT_EQ(row[0], 0.1f);
    EXPECT_FLOAT_EQ(row[1], 0.7f);
    EXPECT_EQ(COPY_CACHE_ROW_TO_ARRAY(row, cache, 1, 1, 3, 1, 1), 0); // blank input
    EXPECT_EQ(COPY_CACHE_ROW_TO_ARRAY(row, cache, 2, 0, 3, 1, 1), 1); // bad output not read
    // An output that is not asked for is set to 0, so the 0.7 from the first call does not linger.
    EXPECT_FLOAT_EQ(row[1], 0.0f);
    EXPECT_EQ(COPY_CACHE_ROW_TO_ARRAY(row, cache, 2, 1, 3, 1, 1), 0);
}

TEST(Dates, OrderAndSeparators)
{
    char out[16];
    // Order 2 puts the year first and shortens it to two digits; an order that is not known, such
    // as 7, gives an empty text.
    struct { uint16_t order; char sep; const char *text; } cases[] = {
        {0, '/', "03/05/1995"}, {1, '.', "05.03.1995"}, {2, '-', "95-03-05"}, {7, '/', ""}};
    for (const auto &c : cases) {
        INTERNATIONAL_STRUCT.date_order = c.order;
        INTERNATIONAL_STRUCT.date_sep = c.sep;
        KV_FORMAT_DATE(out, 3, 5, 1995);
        EXPECT_STREQ(out, c.text) << c.order;
    }
    // The loop leaves order 7 in the shared settings, so they are put back for the tests that
    // follow.
    KV_ENGLISH_SPECIFICS(&INTERNATIONAL_STRUCT);
    KV_FORMAT_TIME(out, 9, 5, 0);
    EXPECT_STREQ(out, "09:05:00");
}

TEST(Memory, AllocAndLockReportsByName)
{
    HGLOBAL h = 0;
    float *p = (float *)ALLOC_AND_LOCK(&h, 64);
    ASSERT_NE(p, nullptr);
    // 64 bytes hold 16 floats, so index 15 is the last one; the block arrives zeroed up to its
    // end.
    EXPECT_EQ(p[15], 0.0f);
    GlobalUnlock(h);
    GlobalFree(h);

    // First the allocation fails, then the lock of a block that was allocated. Both must leave the
    // handle at 0, so the caller has nothing to free.
    KVHEAP_FAIL_ALLOC_AT(1);
    EXPECT_EQ(ALLOC_AND_LOCK(&h, 64), nullptr);
    EXPECT_EQ(h, 0);
    KVHEAP_FAIL_LOCK_AT(1);
    EXPECT_EQ(ALLOC_AND_LOCK(&h, 64), nullptr);
    EXPECT_EQ(h, 0);
    const auto &log = KVUI_BATCH().log;
    // Each failure logs a beep and then a box, which puts the two messages at 1 and 3.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[1].text, "Unable To Allocate Memory Needed To Continue - (Procedure alloc_and_lock) Please Reboot Now");
    EXPECT_EQ(log[3].text, "Internal Error: Notify ZWK - Unable To Lock Memory In Procedure alloc_and_lock");
}

using Files = Folder;

TEST_F(Files, LinesAndTheIniFile)
{
    // Expected on reading: paths in capitals without blanks, and no entry for the empty line or
    // the one starting with a semicolon.
    write("KESTROVA/KESTROVA.INI", "c:\\data\\ sales.xls\r\n\r\n; comment\nC:\\DATA\\MACROS.XLM\nlast.xls");
    INI_OPENED.clear();
    EXPECT_EQ(READ_INI_FILE_IN("C:\\KESTROVA\\"), 1);
    // The last line has no line end, so it is not read.
    EXPECT_EQ(INI_OPENED, (std::vector<std::string>{"C:\\DATA\\SALES.XLS", "C:\\DATA\\MACROS.XLM"}));
    INI_OPENED.clear();
    EXPECT_EQ(READ_INI_FILE_IN("C:\\ELSEWHERE"), 0);
    EXPECT_TRUE(INI_OPENED.empty());

    write("LINES.TXT", "one\r\ntwo\nthree");
    HFILE f = _lopen("C:\\LINES.TXT", OF_READ);
    ASSERT_NE(f, HFILE_ERROR);
    // 5 bytes for "one\r\n", 4 for "two\n" and 5 for "three" make 14.
    EXPECT_EQ(FILE_SIZE(f), 14);
    char line[32];
    int16_t end = 0, complete = 0;
    EXPECT_EQ(LINE_READ(f, line, sizeof line, &end, &complete), 1);
    EXPECT_STREQ(line, "one");
    // Both flags in one number, end as tens and complete as units: 1 means a whole line was read
    // and the file goes on.
    EXPECT_EQ(end * 10 + complete, 1);
    LINE_READ(f, line, sizeof line, &end, &complete);
    EXPECT_STREQ(line, "two"); // a bare line feed ends the line without taking a character
    LINE_READ(f, line, sizeof line, &end, &complete);
    EXPECT_STREQ(line, "three");
    // The text without a line end is delivered but not marked complete, and end is still 0; it
    // takes one more read to report the end.
    EXPECT_EQ(end * 10 + complete, 0);
    LINE_READ(f, line, sizeof line, &end, &complete);
    EXPECT_EQ(end, 1);
    _lclose(f);
    EXPECT_EQ(DELETE_DISK_FILE("C:\\LINES.TXT"), 0);
    EXPECT_EQ(DELETE_DISK_FILE("C:\\LINES.TXT"), -1);
}

TEST_F(Files, SetupQuestionOnLeaving)
{
    MB_STRUCT mb = {0, 1, 1, 0}, old_mb = {0, 1, 1, 9};
    EXPECT_EQ(SETUP_DIFFERS(&mb, &old_mb), 0); // the fourth word does not count
    old_mb.quick_exit = 0;
    EXPECT_EQ(SETUP_DIFFERS(&mb, &old_mb), 1);

    // With 0 as first argument there is nothing to save, so no question appears and no answer has
    // to be queued.
    EXPECT_EQ(OFFER_TO_SAVE_SETUP(0, &mb, "C:\\KESTROVA\\"), 0);
    EXPECT_TRUE(KVUI_BATCH().log.empty());

    // Answers must be queued before the call that asks. The result tells whether the setup was
    // saved, so No gives 0 and writes no file.
    KVUI_BATCH().answers = {IDNO};
    EXPECT_EQ(OFFER_TO_SAVE_SETUP(1, &mb, "C:\\KESTROVA\\"), 0);
    EXPECT_FALSE(std::filesystem::exists(root / "KESTROVA" / "Kestrova.set"));

    KVUI_BATCH().answers = {IDYES};
    EXPECT_EQ(OFFER_TO_SAVE_SETUP(1, &mb, "C:\\KESTROVA\\"), 1);
    const auto &box = KVUI_BATCH().log.back();
    EXPECT_EQ(box.title, "Kestrova Message");
    EXPECT_EQ(box.text, "Save Changes To Setup?");
    EXPECT_EQ(box.buttons, "Yes No");
    // The file is the four 16-bit words of the structure, 8 bytes.
    EXPECT_EQ(std::filesystem::file_size(root / "KESTROVA" / "Kestrova.set"), 8u);
}
