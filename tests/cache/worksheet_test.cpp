// The data cache built from real worksheet cells: min/max rows, automatic min/max written back
// into the sheet, the modes, incomplete rows, symbol columns and tables, and the scr array.
#include "sheetcache.h"

namespace {
using cachetest::SheetCache;

// Tolerance for scaled cells, which lie around -1 to 1 and so carry float rounding near 1e-7.
// Limits computed from the data get wider ones.
const float S = 1e-6f;

// Two inputs and one output over rows 1-10, min row 11, max row 12.
void twelve_rows(SheetCache &t, std::function<void(int, int, double)> put)
{
    // The sheet positions count from 1 and the cache from 0: sheet row 6 of column 1 holds 5 and
    // lands at index 5.
    for (int r = 1; r <= 10; r++) {
        put(r, 1, r - 1);     // 0 .. 9 in 0 .. 10
        put(r, 2, r * 1.0);   // 1 .. 10 in 0 .. 10
        put(r, 3, 100 + r);   // 101 .. 110 in 100 .. 120
    }
    put(11, 1, 0), put(12, 1, 10);
    put(11, 2, 0), put(12, 2, 10);
    put(11, 3, 100), put(12, 3, 120);
}

TEST_F(SheetCache, TwelveRowsThreeColumnsGiveAScaledColumnMajorCache)
{
    twelve_rows(*this, [this](int r, int c, double v) { put(r, c, v); });
    put(5, 2, 12.0); // above the max: stored beyond the activation range, not clamped
    // The streamed boxes() is evaluated only when the assertion fails. This matters because the
    // call also empties the log, and the last check here still has to see it.
    ASSERT_EQ(build("R1C1:R12C3"), 1) << boxes();
    EXPECT_EQ(rows, 12);
    EXPECT_EQ(columns, 3);
    std::vector<float> c = cells(cache);
    ASSERT_EQ(c.size(), 36u);
    // A cell sits at column * rows + row: sheet row 6 of column 1 is index 5, and sheet row 5 of
    // column 2 is 12 + 4 = 16, where 12 becomes -1 + 1.2 * 2 = 1.4.
    EXPECT_NEAR(c[0 * 12 + 5], 0.0f, S); // 5 in 0..10
    EXPECT_NEAR(c[1 * 12 + 4], 1.4f, S); // 12 in 0..10
    EXPECT_NEAR(c[2 * 12 + 9], 0.0f, S); // 110 in 100..120
    for (int col = 0; col < 3; col++) {   // cells 10 and 11 hold the scaled limits
        EXPECT_NEAR(c[col * 12 + 10], -1.0f, S) << col;
        EXPECT_NEAR(c[col * 12 + 11], 1.0f, S) << col;
    }
    // Entries hold the minimums of the three columns first and then the maximums, so 3 + 2 is the
    // third column's maximum. N: marks a number, T: a text and B a blank.
    EXPECT_EQ(minmax_entry(0), "N:0");
    EXPECT_EQ(minmax_entry(2), "N:100");
    EXPECT_EQ(minmax_entry(3 + 2), "N:120");
    int16_t abort = 1;
    uint16_t usable = 0;
    REPORT_ON_CACHE_ERRORS(rows, columns, &abort, cache, KV_DATA_TRAIN, &usable);
    EXPECT_EQ(abort, 0);
    EXPECT_EQ(usable, 10);
    EXPECT_EQ(boxes(), "");
}

TEST_F(SheetCache, BadMinMaxPairsStopTheBuildAndFreeEverything)
{
    // TRUE is neither number nor text and is refused as a value. Text such as NOTABLE is taken as
    // a reference to a symbol table, so it fails in the lookup instead.
    struct Case {
        const char *min, *max;
        const char *box;
    } cases[] = {
        {"5", "5",
         "Column 2: The Two Bottom Cells Should Not Equal Each Other, The Last Row Should Have A Max And The Second To "
         "Last Row Should Have A Min\n"},
        {"7", "3", "Column 2: The Two Bottom Cells Are In The Wrong Order, Minimums Should Be Above Maximums\n"},
        {"0", "", "Column 2: The Two Bottom Cells Must Be The Same Type (String or Number)\n"},
        {"TRUE", "3", "Column 2 Of Range(s): Illegal Cell Value In The 2nd To Bottom Cell\n"},
        {"NOTABLE", "3", "Cannot Find Symbol Table NOTABLE On WorkSheet DATA.XLS\n"},
    };
    twelve_rows(*this, [this](int r, int c, double v) { put(r, c, v); });
    for (const Case &k : cases) {
        // Both cells are rewritten for each case, since the sheet keeps what the previous one
        // left. KVCELL_CLEAR counts from 0, so 11, 1 is sheet row 12, column 2.
        put(11, 2, k.min);
        if (k.max[0])
            put(12, 2, k.max);
        else
            KVCELL_CLEAR(*sheet, 11, 1);
        EXPECT_EQ(build("R1C1:R12C3"), 0) << k.min;
        // A refused build has to leave cache at 0, because the next BUILD_CACHE call turns away a
        // handle that is still set; the limits block must go too, or it would show up in
        // live_blocks.
        EXPECT_EQ(cache, 0) << k.min;
        EXPECT_EQ(MINMAX_HANDLE, 0) << k.min;
        EXPECT_EQ(boxes(), k.box) << k.min;
        EXPECT_EQ(live_blocks(), 0) << kvtest::heap_report();
    }
}

TEST_F(SheetCache, BlankMinMaxCellsAreFilledInTheSheet)
{
    // Inputs 10..30 (bounded always), output column unbounded: mean -/+ 6 sd.
    const double out[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    for (int r = 1; r <= 10; r++) {
        put(r, 1, 10 + (r - 1) * 20.0 / 9);
        put(r, 2, r % 2 ? 10.0 : 30.0);
        put(r, 3, out[r - 1]);
    }
    put(4, 2, ""); // a blank data cell is skipped
    G_MINMAX_IS_BOUNDED = 0;
    ASSERT_EQ(build("R1C1:R12C3"), 1) << boxes();
    EXPECT_NEAR(number_at(11, 1), 9.7, 1e-5);
    EXPECT_NEAR(number_at(12, 1), 30.3, 1e-5);
    EXPECT_NEAR(number_at(11, 2), 9.7, 1e-5);
    EXPECT_NEAR(number_at(12, 2), 30.3, 1e-5);
    // The population variance of 1 to 10 is (100 - 1) / 12 = 8.25, so the limits are about -11.73
    // and 22.73, far outside the data.
    const double sd = std::sqrt(8.25); // of 1..10
    EXPECT_NEAR(number_at(11, 3), 5.5 - 6 * sd, 1e-4);
    EXPECT_NEAR(number_at(12, 3), 5.5 + 6 * sd, 1e-4);
    // ...and the cache is scaled by the limits just written.
    std::vector<float> c = cells(cache);
    EXPECT_NEAR(c[0 * 12 + 10], -1.0f, S);
    // The lowest input is 10, and 0.3 above 9.7 in a span of 20.6 scales to about -0.971. Scaling
    // by the data's own ends would have given -1.
    EXPECT_NEAR(c[0], -1.0f + 2 * 0.3f / 20.6f, 1e-5);
    EXPECT_EQ(c[1 * 12 + 3], CACHE_BLANK);
    EXPECT_EQ(boxes(), ""); // a macro is not asked
}

TEST_F(SheetCache, AutomaticMinMaxTakesTheUnseenColumnIntoAccount)
{
    for (int r = 1; r <= 10; r++) {
        put(r, 1, 10 + (r - 1) * 20.0 / 9); // 10 .. 30
        put(r, 2, 5.0);
        put(r, 3, r * 1.0);
    }
    put(11, 2, 0), put(12, 2, 10), put(11, 3, 0), put(12, 3, 20);
    // Unseen rows 21-24 of the same columns: 40 widens the first column; a word ends the scan.
    put(21, 1, 12), put(22, 1, 40), put(23, 1, "abc"), put(24, 1, 100);
    for (int r = 21; r <= 24; r++)
        put(r, 2, 5.0), put(r, 3, 1.0);
    ASSERT_EQ(build("R1C1:R12C3", 0, "R21C1:R24C3"), 1) << boxes();
    // The minimum 10 comes from the training rows and the maximum 40 from the unseen ones; 1.5
    // percent of 30 is 0.45. Had the scan gone past the word, 100 would have set the maximum.
    EXPECT_NEAR(number_at(11, 1), 10 - 0.45, 1e-5);
    EXPECT_NEAR(number_at(12, 1), 40 + 0.45, 1e-5);
    EXPECT_EQ(unseen_rows, 4);
    EXPECT_EQ(unseen_columns, 3);
    std::vector<float> u = cells(unseen);
    // 40 lies 0.45 below the new maximum in a span of 30.9, about 0.971 once scaled. The word
    // after it becomes a code and raises no box during the build.
    EXPECT_NEAR(u[1], 1.0f - 2 * 0.45f / 30.9f, 1e-5); // 40, scaled by the new limits
    EXPECT_EQ(u[2], CACHE_NOT_IN_TABLE);
    EXPECT_EQ(boxes(), "");
}

TEST_F(SheetCache, FillingMinMaxIsAskedFromTheMenuAndWordsCannotBeFilled)
{
    for (int r = 1; r <= 10; r++)
        put(r, 1, r * 1.0), put(r, 2, r * 2.0), put(r, 3, r * 3.0);
    put(11, 1, 0), put(12, 1, 20), put(11, 3, 0), put(12, 3, 40);
    // Caller kind 1 is the menu, which gets a question box; the queued answers below stand in for
    // the user's click.
    TYPE_OF_CALLER = 1;
    strcpy(TRAINRECALL.data_file, "DATA.XLS");
    strcpy(TRAINRECALL.data_ranges, "R21C1:R22C3");
    G_TRAINPARSTRUCT.use_unseen = 1;
    KVUI_BATCH().answers = {IDNO};
    EXPECT_EQ(BUILD_CACHE("DATA.XLS", "R1C1:R12C3", &rows, &columns, 0, &cache, "DATA.XLS", "R21C1:R22C3",
                          &unseen_rows, &unseen_columns, &unseen),
              0);
    EXPECT_EQ(boxes(), "One Or More Min/Max Cells Were Left Blank. Do You Want Kestrova To Fill Them In?\n"
                       "If You Add Min/Maxes Manually, Dont Forget To Take Into Account The Unseen Range's Values\n");
    EXPECT_TRUE(blank_at(11, 2));
    EXPECT_EQ(cache, 0);
    EXPECT_EQ(unseen, 0);

    G_TRAINPARSTRUCT.use_unseen = 0;
    // With Yes the filling is tried, but the word in row 6 rules out limits for the column, so the
    // build fails and the min cell stays blank.
    put(6, 2, "many");
    KVUI_BATCH().answers = {IDYES};
    EXPECT_EQ(build("R1C1:R12C3"), 0);
    EXPECT_EQ(boxes(), "One Or More Min/Max Cells Were Left Blank. Do You Want Kestrova To Fill Them In?\n"
                       "Column 2 Contains Words, So Kestrova Cannot Append Minimums And Maximums\n");
    EXPECT_TRUE(blank_at(11, 2));
    EXPECT_EQ(MINMAX_HANDLE, 0);
}

TEST_F(SheetCache, ModeOneReadsOnlyTheInputColumns)
{
    twelve_rows(*this, [this](int r, int c, double v) { put(r, c, v); });
    // This first build, in mode 0, stores the limits in MINMAX_HANDLE. Modes 1 and 3 below scale
    // by them, as their range has no limit rows of its own.
    ASSERT_EQ(build("R1C1:R12C3"), 1) << boxes();
    // The handle is set back to 0 by hand because GlobalFree gets a copy of it, and BUILD_CACHE
    // refuses a non-null one.
    GlobalFree(cache), cache = 0;
    for (int r = 21; r <= 25; r++)
        put(r, 1, 5), put(r, 2, 10), put(r, 3, 110);
    // Mode 1 fills the output column with the blank code although the sheet holds 110 there; mode
    // 3 reads it, and 110 in 100..120 scales to 0.
    struct Case {
        int16_t mode;
        float output; // what cells 10 .. 14 (the output column) hold
    } cases[] = {{1, CACHE_BLANK}, {3, 0.0f}};
    for (const Case &k : cases) {
        ASSERT_EQ(build("R21C1:R25C3", k.mode), 1) << boxes();
        EXPECT_EQ(rows, 5);
        std::vector<float> c = cells(cache);
        ASSERT_EQ(c.size(), 15u);
        for (int i = 0; i < 5; i++) {
            EXPECT_NEAR(c[i], 0.0f, S) << k.mode;
            EXPECT_NEAR(c[5 + i], 1.0f, S) << k.mode;
            EXPECT_NEAR(c[10 + i], k.output, S) << k.mode << " cell " << 10 + i;
        }
        GlobalFree(cache), cache = 0;
    }
    EXPECT_EQ(minmax_entry(2), "N:100"); // the Expert's limits stay
}

TEST_F(SheetCache, IncompleteAndEmptyRowsOfTheSheet)
{
    twelve_rows(*this, [this](int r, int c, double v) { put(r, c, v); });
    KVCELL_CLEAR(*sheet, 3, 1);   // row 4: second input blank
    for (int c = 0; c < 3; c++)
        KVCELL_CLEAR(*sheet, 6, c); // row 7: empty
    put(9, 3, "   ");                              // row 9: blanks only count as blank
    ASSERT_EQ(build("R1C1:R12C3"), 1) << boxes();
    TYPE_OF_CALLER = 1;
    KVUI_BATCH().answers = {IDNO};
    int16_t abort = 0;
    uint16_t usable = 0;
    REPORT_ON_CACHE_ERRORS(rows, columns, &abort, cache, KV_DATA_TRAIN, &usable);
    EXPECT_EQ(abort, 1);
    // Ten patterns less rows 4 and 9, which are incomplete, and row 7, which is empty.
    EXPECT_EQ(usable, 7);
    EXPECT_EQ(boxes(),
              "2 Rows Of The Train Range Had Some Blank Cells, (1 Rows Were Completely Empty); Train Expert Anyway?\n");
    std::vector<float> c = cells(cache);
    // Rows 4 and 9 lack a value in the second and third column, yet the marks appear in column 0.
    // They are set even though the answer was No.
    EXPECT_EQ(c[3], CACHE_BLANK); // the incomplete rows are marked in column 0
    EXPECT_EQ(c[8], CACHE_BLANK);
    EXPECT_NEAR(c[4], -0.2f, S);

    KVUI_BATCH().answers = {IDYES};
    REPORT_ON_CACHE_ERRORS(rows, columns, &abort, cache, KV_DATA_TRAIN, &usable);
    EXPECT_EQ(abort, 0);
    boxes();
}

TEST_F(SheetCache, IllegalAndUnknownCellsAreNamedAtTheirWorksheetPlace)
{
    // The data start at row 3, column 2; a second area in column 5.
    for (int r = 3; r <= 12; r++)
        put(r, 2, 1.0), put(r, 3, 2.0), put(r, 5, 3.0);
    for (int c : {2, 3, 5})
        put(13, c, 0), put(14, c, 10);
    // The build accepts both cells as codes, and the report turns cache positions back into sheet
    // positions: the third cache column comes from the second area, hence C5, and index 4 plus the
    // starting row 3 gives R7.
    struct Case {
        int row, col;
        const char *text, *box;
    } cases[] = {
        {7, 5, "TRUE", "Cell R7C5 (Train Range) Has Illegal Value\n"},
        {8, 3, "word", "Words Are Not Allowed In Column 3 (Train Range) Since Its Min/Max Cells Do Not Refer To A "
                       "Symbol Table\n"},
    };
    for (const Case &k : cases) {
        put(k.row, k.col, k.text);
        ASSERT_EQ(build("R3C2:R14C3,R3C5:R14C5"), 1) << boxes();
        int16_t abort = 0;
        uint16_t usable = 0;
        REPORT_ON_CACHE_ERRORS(rows, columns, &abort, cache, KV_DATA_TRAIN, &usable);
        EXPECT_EQ(abort, 1);
        EXPECT_EQ(boxes(), k.box);
        put(k.row, k.col, 1.0);
        GlobalFree(cache), cache = 0;
    }
    HGLOBAL scr = 0;
    // Gives one entry for each cache column, in range order, holding the sheet column and the
    // first row of its area. The caller unlocks and frees the array.
    ASSERT_EQ(GET_SCR_ARRAY(&scr, KV_DATA_TRAIN, nullptr), 1);
    ASSERT_EQ(GlobalSize(scr), 3 * sizeof(SCR_ENTRY));
    const SCR_ENTRY *e = (const SCR_ENTRY *)GlobalLock(scr);
    const uint16_t cols[] = {2, 3, 5};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(e[i].col, cols[i]);
        EXPECT_EQ(e[i].row, 3);
        EXPECT_STREQ(e[i].sheet, "");
    }
    GlobalUnlock(scr);
    GlobalFree(scr);
    // scr still holds the freed handle at this point, so the 0 checked next shows that a failing
    // call resets it.
    EXPECT_EQ(GET_SCR_ARRAY(&scr, KV_DATA_ASK, &CURRENTRECALL), 0); // no ask file
    EXPECT_EQ(scr, 0);
    // The other kinds read their own file and ranges: the recall record given, the chart's.
    RECALLSTRUCT other{};
    strcpy(other.data_file, "DATA.XLS");
    strcpy(other.data_ranges, "R30C4:R31C4,R30C7:R31C8");
    strcpy(G_CHARTSTRUCT.chart_file, "DATA.XLS");
    strcpy(G_CHARTSTRUCT.chart_columns, "R40C9:R44C9");
    struct Kind {
        int16_t kind;
        size_t entries;
        uint16_t col, row;
    } kinds[] = {{KV_DATA_UNSEEN, 3, 8, 30}, {KV_DATA_CHART, 1, 9, 40}};
    for (const Kind &k : kinds) {
        ASSERT_EQ(GET_SCR_ARRAY(&scr, k.kind, &other), 1) << k.kind;
        ASSERT_EQ(GlobalSize(scr), k.entries * sizeof(SCR_ENTRY)) << k.kind;
        const SCR_ENTRY *last = (const SCR_ENTRY *)GlobalLock(scr) + (k.entries - 1);
        EXPECT_EQ(last->col, k.col) << k.kind;
        EXPECT_EQ(last->row, k.row) << k.kind;
        GlobalUnlock(scr);
        GlobalFree(scr);
        scr = 0;
    }
    G_CHARTSTRUCT.chart_file[0] = G_CHARTSTRUCT.chart_columns[0] = 0;
}

// RED, (blank), GREEN, BLUE, WHITE in E1:E5.
void colours(SheetCache &t, std::function<void(int, int, const std::string &)> put)
{
    // Mixed case and the trailing space check that words are cleaned on reading. Row 2 stays empty
    // yet uses up code 4, so the words get 5, 3, 2 and 1.
    put(1, 5, "Red");
    put(3, 5, "GREEN ");
    put(4, 5, "blue");
    put(5, 5, "WHITE");
}

TEST_F(SheetCache, ASymbolColumnIsCodedThroughItsTable)
{
    colours(*this, [this](int r, int c, const std::string &s) { put(r, c, s); });
    const char *words[] = {"red", "GREEN", " Blue ", "white", "", "GREEN", "RED", "BLUE", "WHITE", "RED"};
    for (int r = 1; r <= 10; r++) {
        put(r, 1, r * 1.0);
        put(r, 2, words[r - 1]);
    }
    put(11, 1, 0), put(12, 1, 10);
    put(11, 2, "R1C5:R5C5"); // the max cell stays blank: it is not read
    ASSERT_EQ(build("R1C1:R12C2"), 1) << boxes();
    EXPECT_EQ(minmax_entry(1), "T:DATA.XLS!R1C5:R5C5"); // completed with the data file
    EXPECT_EQ(minmax_entry(2 + 1), "B");
    std::vector<float> c = cells(cache);
    // Codes 1 to 5 are scaled between 0.8 and 5.2, a span of 4.4: GREEN, code 3, gives (3 - 0.8) /
    // 4.4 = 0.5 and so 0, and RED gives about 0.909.
    auto coded = [](float code) { return -1.0f + (code - 0.8f) / 4.4f * 2.0f; };
    const float want[] = {coded(5), coded(3), coded(2), coded(1), CACHE_BLANK, coded(3), coded(5), coded(2)};
    for (int r = 0; r < 8; r++)
        EXPECT_NEAR(c[12 + r], want[r], 1e-5) << r;
    EXPECT_EQ(boxes(), "");

    // A word outside the table is found by the incomplete-row scan; a number stops the build.
    put(9, 2, "black");
    GlobalFree(cache), cache = 0;
    ASSERT_EQ(build("R1C1:R12C2"), 1);
    // Row 9 is index 8, and the second column starts at 12. The build itself succeeds, leaving the
    // report to refuse the word.
    EXPECT_EQ(cells(cache)[12 + 8], CACHE_NOT_IN_TABLE);
    int16_t abort = 0;
    uint16_t usable = 0;
    REPORT_ON_CACHE_ERRORS(rows, columns, &abort, cache, KV_DATA_TRAIN, &usable);
    EXPECT_EQ(abort, 1);
    EXPECT_EQ(boxes(), "The Symbol In Cell R9C2 (Train Range) Is Not Found In Its Symbol Table\n");
    GlobalFree(cache), cache = 0;
    put(9, 2, 4.0);
    // This refusal comes from the build and leaves no cache, so the live blocks can be counted
    // without freeing one first.
    EXPECT_EQ(build("R1C1:R12C2"), 0);
    EXPECT_EQ(boxes(), "Error In Cell R9C2 - Only Symbols Are Allowed In Columns Whose Min Cell Refers To A Symbol "
                       "Table\n");
    EXPECT_EQ(live_blocks(), 0) << kvtest::heap_report();
}

TEST_F(SheetCache, SymbolTablesReadFromTheSheet)
{
    colours(*this, [this](int r, int c, const std::string &s) { put(r, c, s); });
    put(1, 7, "ONLY");
    put(1, 8, "   ");
    put(1, 9, "ABC"), put(2, 9, 5.0);
    struct Case {
        const char *reference;
        int16_t ok;
        uint16_t count;
        const char *box;
    } cases[] = {
        {"R1C5:R5C5", 1, 4, ""},
        {"DATA.XLS!R1C5:R5C6", 1, 4, ""}, // only the first column counts
        {"R1C7:R1C7", 0, 0, "Symbol Table Must Have At Least 2 Entries\n"},
        {"R1C8:R3C8", 0, 0, "Error, Symbol Table R1C8:R3C8 Has No Entries\n"},
        {"R1C9:R2C9", 0, 0, "Symbol Table R1C9:R2C9 Can Consist Of Strings Or Blanks Only, Exception Found At Row 2\n"},
        {"OTHER.XLS!R1C5:R5C5", 1, 4, ""}, // not open: looked up in the data file instead
        {"NOWHERE", 0, 0, "Cannot Find Symbol Table NOWHERE On WorkSheet DATA.XLS\n"},
    };
    for (const Case &k : cases) {
        HGLOBAL table = 0;
        uint16_t count = 0;
        float lo = 0, hi = 0;
        EXPECT_EQ(READ_SYMTAB_INTO_MEMORY("DATA.XLS", k.reference, &table, &count, &lo, &hi, 2), k.ok) << k.reference;
        EXPECT_EQ(boxes(), k.box) << k.reference;
        if (k.ok) {
            EXPECT_EQ(count, k.count);
            EXPECT_NEAR(lo, 0.8f, S);
            EXPECT_NEAR(hi, 5.2f, S);
            // Entries are made for the words alone and keep sheet order, so GREEN follows RED
            // directly although its row is the third. The text starts after a leading byte.
            const SYMTAB_ENTRY *t = (const SYMTAB_ENTRY *)GlobalLock(table);
            EXPECT_STREQ(t[0].symbol + 1, "RED");
            EXPECT_EQ(t[0].code, 5);
            EXPECT_STREQ(t[1].symbol + 1, "GREEN");
            EXPECT_EQ(t[1].code, 3);
            GlobalUnlock(table);
        }
        FREE_SYMBOL_TABLE(&table, count);
        EXPECT_EQ(live_blocks(), 0) << k.reference << kvtest::heap_report();
    }
}

TEST_F(SheetCache, ALongSymbolTableIsReadToItsLastRow)
{
    // 5000 rows: words at the top, past row 4096 and on the last row; the rest are gaps.
    put(1, 5, "FIRST");
    // A row's code is 5000 - row + 1, so row 4097 gets 904.
    put(4097, 5, "MIDDLE");
    put(5000, 5, "LAST");
    HGLOBAL table = 0;
    uint16_t count = 0;
    float lo = 0, hi = 0;
    ASSERT_EQ(READ_SYMTAB_INTO_MEMORY("DATA.XLS", "R1C5:R5000C5", &table, &count, &lo, &hi, 1), 1) << boxes();
    EXPECT_EQ(count, 3);
    // The margin follows the 5000 codes and not the three words: 0.05 * 4999 = 249.95, giving
    // -248.95 and 5249.95.
    EXPECT_NEAR(lo, 1 - 0.05f * 4999, 1e-2);
    EXPECT_NEAR(hi, 5000 + 0.05f * 4999, 1e-2);
    const SYMTAB_ENTRY *t = (const SYMTAB_ENTRY *)GlobalLock(table);
    struct Code {
        const char *word;
        uint16_t code;
    } codes[] = {{"FIRST", 5000}, {"MIDDLE", 904}, {"LAST", 1}};
    for (const Code &k : codes) {
        uint16_t code = 0;
        EXPECT_EQ(TRANSLATE_SYMBOL(k.word, t, count, &code), 1) << k.word;
        EXPECT_EQ(code, k.code) << k.word;
    }
    GlobalUnlock(table);
    FREE_SYMBOL_TABLE(&table, count);
    EXPECT_EQ(boxes(), "");
}

TEST_F(SheetCache, TriTypeCellsGoBothWays)
{
    put(1, 1, "  table one ");
    put(2, 1, "   ");
    put(3, 1, 2.5);
    put(4, 1, "TRUE");
    // Text comes back trimmed and in capitals. TRUE is neither text nor number, so it is read as
    // TRI_OTHER and written as an erased cell.
    struct Case {
        int row;
        uint16_t kind;
        const char *back; // what writing it to column 2 leaves there (an erased cell keeps one blank)
    } cases[] = {{1, TRI_TEXT, "TABLE ONE"}, {2, TRI_BLANK, " "}, {3, TRI_NUMBER, "2.5"}, {4, TRI_OTHER, " "}};
    Cell_Object from{}, to{};
    ASSERT_EQ(LCICLCONSTRUCTCOORDS("DATA.XLS", 1, 1, &from), 1);
    ASSERT_EQ(LCICLCONSTRUCTCOORDS("DATA.XLS", 2, 1, &to), 1);
    for (const Case &k : cases) {
        put(k.row, 2, "old");
        LCICLSETROW(&from, (uint16_t)k.row);
        LCICLSETROW(&to, (uint16_t)k.row);
        TRI_TYPE_CELL tri{};
        ASSERT_EQ(READTRITYPECELL(&from, &tri), 1);
        EXPECT_EQ(tri.kind, k.kind) << k.row;
        // Blank and other cells carry no block, so code that locks it has to look at the kind
        // first. Whoever read the cell frees the block.
        EXPECT_EQ(tri.block != 0, k.kind == TRI_TEXT || k.kind == TRI_NUMBER) << k.row;
        ASSERT_EQ(WRITETRITYPECELL(&to, &tri), 1);
        EXPECT_EQ(KVCTX_CELL_TEXT(*sheet, k.row - 1, 1), k.back) << k.row;
        if (tri.block)
            GlobalFree(tri.block);
    }
    LCICLDESTROY(&from);
    LCICLDESTROY(&to);
}

} // namespace

namespace {

TEST_F(SheetCache, UnseenRangesMustHaveTheExpertsColumns)
{
    twelve_rows(*this, [this](int r, int c, double v) { put(r, c, v); });
    for (int r = 21; r <= 24; r++)
        for (int c = 1; c <= 4; c++)
            put(r, c, 5.0);
    // The number of columns counts, not their position: column 1 plus columns 3 and 4 make three
    // and pass, although the training range uses 1 to 3.
    struct Case {
        const char *unseen;
        int16_t ok;
        const char *box;
    } cases[] = {
        {"R21C1:R24C4", 0, "Unseen Ranges Have Too Many Columns, Expert Requires Only 3\n"},
        {"R21C1:R24C2", 0, "Unseen Ranges Have Too Few Columns, Expert Requires 3\n"},
        {"R21C1:R24C1,R21C3:R24C4", 1, ""},
    };
    for (const Case &k : cases) {
        EXPECT_EQ(build("R1C1:R12C3", 0, k.unseen), k.ok) << k.unseen;
        EXPECT_EQ(boxes(), k.box) << k.unseen;
        // A bad unseen range undoes the training side as well: both handles and the limits are
        // gone, so the caller has nothing to free.
        EXPECT_EQ(unseen != 0, k.ok != 0) << k.unseen;
        EXPECT_EQ(cache != 0, k.ok != 0) << k.unseen;
        EXPECT_EQ(MINMAX_HANDLE != 0, k.ok != 0) << k.unseen;
        if (cache)
            GlobalFree(cache), cache = 0;
        if (unseen)
            GlobalFree(unseen), unseen = 0;
    }
}

TEST_F(SheetCache, InternalRefusalsAnswerFailure)
{
    // Each shows its box and must not read as success to its caller.
    HGLOBAL busy = 0;
    ASSERT_EQ(ALLOC_CACHE(4, &busy), 1);
    // A set handle is refused rather than overwritten, which would lose the block it refers to;
    // busy serves as such a handle in later calls too.
    HGLOBAL kept = busy;
    EXPECT_EQ(ALLOC_CACHE(4, &busy), 0);
    EXPECT_EQ(busy, kept);
    twelve_rows(*this, [this](int r, int c, double v) { put(r, c, v); });
    EXPECT_EQ(BUILD_CACHE("DATA.XLS", "R1C1:R12C3", &rows, &columns, 0, &busy, nullptr, nullptr, nullptr, nullptr,
                          nullptr),
              0);
    uint16_t count = 0;
    float lo, hi;
    EXPECT_EQ(READ_SYMTAB_INTO_MEMORY("DATA.XLS", "R1C1:R5C1", &busy, &count, &lo, &hi, 1), 0);
    HGLOBAL none = 0;
    EXPECT_EQ(READ_SYMTAB_INTO_MEMORY("", "R1C1:R5C1", &none, &count, &lo, &hi, 1), 0);
    EXPECT_EQ(BUILD_CACHE("DATA.XLS", "THIS_RANGE_NAME_IS_FAR_TOO_LONG", &rows, &columns, 3, &cache, nullptr, nullptr,
                          nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(cache, 0);
    // Ranges the cache cannot hold as they are: areas of different heights, too few rows to train.
    EXPECT_EQ(build("R1C1:R12C2,R1C3:R11C3"), 0);
    // Two rows would both go to the limits and leave no data.
    EXPECT_EQ(build("R11C1:R12C3"), 0);
    EXPECT_EQ(cache, 0);
    EXPECT_EQ(boxes(), "Internal Error: Notify ZWK - calling alloc_cache with non-null HANDLE\n"
                       "Internal Error: Notify ZWK - Calling build_cache without freeing prior cache first\n"
                       "Internal Error: Notify ZWK - read_symtab_into_memory is receiving a non Null handle (never "
                       "freed)\n"
                       "Internal Error: Notify ZWK - in read_symtab_into_memory.  passed blank filename instead of "
                       "UNTITLENAME\n"
                       "Internal Error: Notify ZWK -: rangename too large for get_next_token in build_cache\n"
                       "All Ranges Must Have Same Number Of Rows, Please Check Your Ranges\n"
                       "Range(s) Need At Least 3 Rows, 2 Are Reserved For Min/Max\n");
    GlobalFree(busy);
}

TEST_F(SheetCache, TheScrArrayIsWholeOrNotThereWhenMemoryRunsOut)
{
    strcpy(G_TRAINPARSTRUCT.train_file, "DATA.XLS");
    strcpy(G_TRAINPARSTRUCT.train_ranges, "R3C2:R14C3,R3C5:R14C5");
    int failures_met = 0;
    // Each pass makes allocation n fail, one further than the pass before, until the call gets
    // through; 200 merely bounds the loop if it never does.
    for (int n = 1; n < 200; n++) {
        KVHEAP_FAIL_ALLOC_AT(n);
        HGLOBAL scr = 0;
        int16_t ok = GET_SCR_ARRAY(&scr, KV_DATA_TRAIN, nullptr);
        KVHEAP_FAIL_ALLOC_AT(0);
        if (!ok) {
            EXPECT_EQ(scr, 0) << n;
            failures_met++;
            boxes();
            EXPECT_EQ(live_blocks(), 0) << n << kvtest::heap_report();
            continue;
        }
        EXPECT_EQ(GlobalSize(scr), 3 * sizeof(SCR_ENTRY)) << n;
        const SCR_ENTRY *e = (const SCR_ENTRY *)GlobalLock(scr);
        EXPECT_EQ(e[2].col, 5) << n;
        GlobalUnlock(scr);
        GlobalFree(scr);
        // After five refusals, for example, n is 6 and failures_met 5, so the first whole array
        // ends the loop.
        if (n > failures_met) // this allocation number was past the last one the walk makes
            break;
    }
    EXPECT_GT(failures_met, 2);
}

} // namespace

namespace {

// The iris demo workbook as a user opens it: named train and unseen ranges, the species coded
// through the table its min row names.
TEST_F(SheetCache, TheIrisWorkbookReadsWhole)
{
    std::filesystem::create_directories(root / "WORK");
    // The test opens a copy, so the example workbook itself is not touched. The fixture's root
    // stands for drive C in the path opened next, and the open sheet then goes by IRIS.XLS.
    std::filesystem::copy_file(std::string(KV_SOURCE_DIR) + "/examples/iris/IRIS.XLSX", root / "WORK" / "IRIS.XLSX");
    ASSERT_EQ(OPEN_WORKSHEET_FILE("C:\\WORK\\IRIS.XLSX"), 1) << boxes();
    // Four inputs and one output, set before the build because it holds the unseen range's column
    // count against the Expert's.
    shape(4, 1);
    strcpy(G_TRAINPARSTRUCT.train_file, "IRIS.XLS");
    strcpy(G_TRAINPARSTRUCT.train_ranges, "TRAIN");
    strcpy(TRAINRECALL.data_file, "IRIS.XLS");
    strcpy(TRAINRECALL.data_ranges, "UNSEEN");
    G_TRAINPARSTRUCT.use_unseen = 1;
    ASSERT_EQ(BUILD_CACHE("IRIS.XLS", "TRAIN", &rows, &columns, 0, &cache, "IRIS.XLS", "UNSEEN", &unseen_rows,
                          &unseen_columns, &unseen),
              1)
        << boxes();
    EXPECT_EQ(columns, 5);
    // 81 patterns and the two limit rows, which the unseen range does not have.
    EXPECT_EQ(rows, 81 + 2);
    EXPECT_EQ(unseen_rows, 24);
    EXPECT_EQ(minmax_entry(0), "N:4");
    EXPECT_EQ(minmax_entry(5 + 3), "N:2.6");
    EXPECT_EQ(minmax_entry(4), "T:IRIS.XLS!SPECIES_TABLE");
    // Three table rows give limits 0.9 and 3.1, so codes 1, 2 and 3 scale to about -0.909, 0 and
    // 0.909.
    auto coded = [](float code) { return -1.0f + (code - 0.9f) / 2.2f * 2.0f; };
    for (HGLOBAL h : {cache, unseen}) {
        // n is the distance between columns and includes the limit rows; patterns leaves them out.
        // Indexing with patterns would slide into the wrong column.
        const uint16_t n = h == cache ? rows : unseen_rows, patterns = h == cache ? (uint16_t)(rows - 2) : n;
        std::vector<float> c = cells(h);
        int species[3] = {0, 0, 0};
        for (uint16_t r = 0; r < patterns; r++) {
            for (int col = 0; col < 4; col++) {
                EXPECT_GE(c[col * n + r], -1.0f) << col << "," << r;
                EXPECT_LE(c[col * n + r], 1.0f) << col << "," << r;
            }
            for (int k = 0; k < 3; k++)
                if (std::fabs(c[4 * n + r] - coded((float)(k + 1))) < 1e-5f)
                    species[k]++;
        }
        // The three species come in equal numbers: 27 each of 81 training rows and 8 each of 24
        // unseen ones.
        const int each = patterns / 3;
        EXPECT_EQ(species[0], each); // VIRGINICA, the table's last row: code 1
        EXPECT_EQ(species[1], each);
        EXPECT_EQ(species[2], each); // SETOSA: code 3
    }
    int16_t abort = 1;
    uint16_t usable = 0;
    REPORT_ON_CACHE_ERRORS(rows, columns, &abort, cache, KV_DATA_TRAIN, &usable);
    EXPECT_EQ(abort, 0);
    EXPECT_EQ(usable, 81);
    REPORT_ON_CACHE_ERRORS(unseen_rows, unseen_columns, &abort, unseen, KV_DATA_UNSEEN, &usable);
    EXPECT_EQ(abort, 0);
    EXPECT_EQ(usable, 24);
    EXPECT_EQ(boxes(), "");
}

} // namespace

namespace {

// Memory running out (or a block that cannot be locked) anywhere in a build with unseen data and
// a symbol column: the build fails
// whole, freeing what it took, or succeeds whole; never a crash or a half-built cache.
TEST_F(SheetCache, EveryAllocationThatFailsLeavesNothingHalfBuilt)
{
    colours(*this, [this](int r, int c, const std::string &s) { put(r, c, s); });
    for (int r = 1; r <= 10; r++)
        put(r, 1, r * 1.0), put(r, 2, r % 2 ? "RED" : "BLUE");
    put(11, 2, "R1C5:R5C5"); // column 1's min/max are filled in
    for (int r = 21; r <= 23; r++)
        put(r, 1, 2.0), put(r, 2, "WHITE");
    // A successful build writes the limits of column 1 into the sheet. Without clearing rows 11
    // and 12 the next build would find them filled and miss the steps, and the failures, that
    // belong to filling.
    auto reset = [this] {
        FREEMINMAX(&MINMAX_HANDLE);
        KVCELL_CLEAR(*sheet, 10, 0), KVCELL_CLEAR(*sheet, 11, 0);
    };
    // Allocations and locks go through the same loop, each with its own running counter and its
    // own switch for failing the nth call.
    struct Sweep {
        const char *what;
        long (*calls)(void);
        void (*fail_at)(int);
    } sweeps[] = {{"allocation", KVHEAP_ALLOC_CALLS, KVHEAP_FAIL_ALLOC_AT},
                  {"lock", KVHEAP_LOCK_CALLS, KVHEAP_FAIL_LOCK_AT}};
    for (const Sweep &w : sweeps) {
        // How many allocations (locks) a build makes when none fails.
        reset();
        // The counter runs on from earlier work, so the cost of one build is the difference.
        long before = w.calls();
        ASSERT_EQ(build("R1C1:R12C2", 0, "R21C1:R23C2"), 1) << boxes();
        const long total = w.calls() - before;
        GlobalFree(cache), cache = 0;
        GlobalFree(unseen), unseen = 0;
        int failed = 0;
        for (long n = 1; n <= total; n++) {
            reset();
            w.fail_at((int)n);
            int16_t ok = build("R1C1:R12C2", 0, "R21C1:R23C2");
            w.fail_at(0);
            boxes();
            // A failed call need not sink the build, so both outcomes are accepted; what is ruled
            // out is a mixture, such as a refusal that leaves a cache behind.
            if (!ok) {
                failed++;
                EXPECT_EQ(cache, 0) << n;
                EXPECT_EQ(unseen, 0) << n;
                EXPECT_EQ(MINMAX_HANDLE, 0) << n;
            } else {
                EXPECT_EQ(GlobalSize(cache), 24 * sizeof(float)) << n;
                EXPECT_EQ(GlobalSize(unseen), 6 * sizeof(float)) << n;
                EXPECT_EQ(minmax_entry(2 + 1), "B") << n;
                GlobalFree(cache), cache = 0;
                GlobalFree(unseen), unseen = 0;
                // Limits outlive the build that made them and have to be freed before the blocks
                // are counted.
                FREEMINMAX(&MINMAX_HANDLE);
            }
            EXPECT_EQ(live_blocks(), 0) << w.what << " " << n << kvtest::heap_report();
        }
        // Without this, a sweep whose switch had no effect would pass unnoticed.
        EXPECT_GT(failed, 10) << w.what << " of " << total;
    }
}

} // namespace
