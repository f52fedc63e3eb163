// Asking: rows read one at a time, faulty and blank rows, the output formats, word outputs,
// the overlap question and the calculation mode.
#include "engine/meatask.h"
#include "train/trainfix.h"

namespace {

using traintest::Trained;

// An Expert of 2 inputs and 1 output trained a few cycles on rows 1 to 10 (min/max rows 11, 12).
class Ask : public Trained {
protected:
    // Each test gets an expert that can be asked at once. A fatal failure here, such as training
    // that does not return 1, keeps the test body from running.
    void SetUp() override
    {
        Trained::SetUp();
        mean_of_two_inputs();
        // Five cycles give only a rough fit, which is why the check on the outputs further down
        // allows 0.25 either way.
        G_TRAINPARSTRUCT.stop_cycles = 5;
        int16_t interrupted = 0;
        ASSERT_EQ(CALL_TRAIN(&interrupted, 0, 2), 1) << boxes();
    }
};

// Rows 20 to 26 are, in order: good, blank input, bad column 1, bad column 2, good, bad column 1,
// good. The third bad row, 25, therefore comes after two good ones, and row 26 shows whether the
// ask went on past it.
TEST_F(Ask, BlankRowsAreErasedFaultyRowsCountedTheThirdAsks)
{
    struct Case {
        const char *answer; // to message 257
        int16_t result;
        bool last_row_written;
    } cases[] = {{"box No", 1, true}, {"box Yes", 0, false}};
    // Both cases use the same rows, so inputs and outputs are laid out afresh each time round.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        // An empty string stands for a cell to be cleared, not for text to be typed.
        const char *inputs[][2] = {{"0.2", "0.5"}, {"", "0.5"}, {"abc", "0.3"}, {"0.1", "x"},
                                   {"0.4", "0.4"}, {"q", "0.1"}, {"0.3", "0.3"}};
        // put counts rows and columns from 1 while KVCELL_CLEAR counts from 0, hence the extra -1
        // on the row and the bare col in the clearing branch.
        for (int r = 0; r < 7; r++) {
            for (int col = 0; col < 2; col++)
                if (inputs[r][col][0])
                    put(20 + r, col + 1, std::string(inputs[r][col]));
                else
                    KVCELL_CLEAR(*sheet, 20 + r - 1, col);
            // The old text makes an erased output distinguishable from one that was never touched.
            put(20 + r, 3, std::string("old"));
        }
        ask_on("R20C1:R26C3", KV_ASK_STANDARD);
        // The three error boxes take their OK, the question the case's answer.
        KVUI_BATCH().add_script(std::string("box OK\nbox OK\nbox OK\n") + c.answer + "\n");
        // Empties the log, so the comparison below sees this ask's boxes alone.
        boxes();
        EXPECT_EQ(DOASK(), c.result);
        EXPECT_EQ(boxes(), "[Kestrova Error] Cell At Row 22 Column 1 Must Contain A Number\n"
                           "[Kestrova Error] Cell At Row 23 Column 2 Must Contain A Number\n"
                           "[Kestrova Error] Cell At Row 25 Column 1 Must Contain A Number\n"
                           "[Kestrova Message] You Have Some Faulty Data Rows.  Do You Wish To Interrupt The Ask "
                           "And Redo Them?\n");
        // Blank and faulty rows count as well, and the figure is the full 7 even when the ask
        // stops at row 25.
        EXPECT_EQ(CURRENTRECALL.data_rows, 7);
        // Both rows come before the question, so they hold outputs whichever answer is given. The
        // expected means are 0.35 for row 20 and 0.4 for row 24.
        for (int r : {20, 24})
            EXPECT_NEAR(number_at(r, 3), (number_at(r, 1) + number_at(r, 2)) / 2, 0.25) << r;
        for (int r : {21, 22, 23})
            EXPECT_TRUE(erased_at(r, 3)) << "a row that is not asked loses its old outputs, row " << r;
        // Yes to the question stops before the third faulty row is touched.
        EXPECT_EQ(erased_at(25, 3), c.last_row_written);
        // After Yes, row 26 also keeps its old text, which number_at reports as NaN because it is
        // not a number.
        EXPECT_EQ(!std::isnan(number_at(26, 3)), c.last_row_written);
        EXPECT_EQ(CURRENTNET.is_locked, 0);
    }
}

// The expert has 2 inputs and 1 output, so an ask range needs 3 columns even though the output
// column is only written to.
TEST_F(Ask, AskRangesMustBeAsWideAsTheExpert)
{
    put(30, 1, 0.3);
    put(30, 2, 0.6);
    ask_on("R30C1:R30C2", KV_ASK_STANDARD);
    EXPECT_EQ(DOASK(), 0);
    EXPECT_EQ(boxes(), "[Kestrova Error] Current Expert Dimensions Require A Range with 3 Columns - You Specified A "
                       "Range With 2\n");
    // A refused ask must leave the network as free as a finished one, or the next user of it would
    // find it locked.
    EXPECT_EQ(CURRENTNET.is_locked, 0);
}

TEST_F(Ask, EscapeStopsAnAskUnderQuickExit)
{
    for (int r = 0; r < 3; r++) {
        put(30 + r, 1, 0.1 + 0.3 * r);
        put(30 + r, 2, 0.5);
    }
    ask_on("R30C1:R32C3", KV_ASK_STANDARD);
    // The flag has to be set before DOASK, as the escape is expected to be noticed in the middle
    // of this run.
    G_MB_STRUCT.quick_exit = 1;
    KVHOST().abort_after = 1; // ESC arrives while the second row is asked
    EXPECT_EQ(DOASK(), 0);
    EXPECT_EQ(boxes(), "[Kestrova Message] You Pressed ESC: Do You Wish To Stop?\n");
    // Row 30 was finished before the key arrived and keeps its output; the stop does not undo rows
    // already written.
    EXPECT_FALSE(std::isnan(number_at(30, 3)));
    EXPECT_TRUE(std::isnan(number_at(31, 3)) && std::isnan(number_at(32, 3))) << "no row after the stop";
    // The early way out has to restore automatic calculation just as the normal one does.
    EXPECT_FALSE(KVWS().manual_calc);
    EXPECT_EQ(CURRENTNET.is_locked, 0);
}

TEST_F(Ask, TheCalculationModeIsTheSameAfterwards)
{
    // Both starting modes are needed: an ask that simply switched to automatic at the end would
    // pass with false alone.
    for (bool manual : {false, true}) {
        SCOPED_TRACE(manual);
        KVWS().manual_calc = manual;
        put(30, 1, 0.3);
        put(30, 2, 0.6);
        ask_on("R30C1:R30C3", KV_ASK_STANDARD);
        EXPECT_EQ(DOASK(), 1) << boxes();
        EXPECT_EQ(KVWS().manual_calc, manual);
        EXPECT_FALSE(std::isnan(number_at(30, 3)));
    }
}

TEST_F(Ask, UnscaledWritesTheRawOutput)
{
    put(30, 1, 0.3);
    put(30, 2, 0.6);
    ask_on("R30C1:R30C3", KV_ASK_STANDARD);
    ASSERT_EQ(DOASK(), 1) << boxes();
    // Taken before the second ask, which writes its raw output over the same cell.
    double standard = number_at(30, 3);
    ask_on("R30C1:R30C3", KV_ASK_UNSCALED);
    ASSERT_EQ(DOASK(), 1) << boxes();
    double raw = number_at(30, 3);
    // Data 0..1 scaled into the activation's range: the raw output maps back onto the standard one.
    float low = G_ALGOSTRUCT.low_scale, high = G_ALGOSTRUCT.high_scale;
    // With an activation range of -1 to 1, for example, a raw 0.2 maps to (0.2 + 1) / 2 = 0.6.
    EXPECT_NEAR(standard, (raw - low) / (high - low), 1e-5);
    // Without this line, a pair of equal values would go unnoticed where the range makes the
    // mapping an identity. With a range of -1 to 1, the two agree only at 1.
    EXPECT_NE(standard, raw);
}

TEST_F(Ask, AskingOverTheTrainingOutputsAsksFirst)
{
    // These are the training rows themselves, so column 3 holds the known answers that an ask
    // would replace.
    ask_on("R1C1:R10C3", KV_ASK_STANDARD);
    double before = number_at(4, 3);
    KVUI_BATCH().add_script("box No\n");
    EXPECT_EQ(DOASK(), 0);
    EXPECT_EQ(boxes(), "[Kestrova Message] Ask Outputs Will Overwrite Train Outputs.  Go Ahead With Ask?\n");
    // Exact equality is right here, since the cell must not have been rewritten at all.
    EXPECT_EQ(number_at(4, 3), before) << "nothing written";
    EXPECT_EQ(RECALL_AND_TRAIN_RANGES_OVERLAP(&CURRENTRECALL), 1);
    // Rows 20 to 25 lie below the training data and its min/max rows 11 and 12, so sharing the
    // columns alone is no overlap.
    ask_on("R20C1:R25C3", KV_ASK_STANDARD);
    // No DOASK follows to count the rows, so the test fills in the six itself before calling the
    // overlap check directly.
    CURRENTRECALL.data_rows = 6;
    EXPECT_EQ(RECALL_AND_TRAIN_RANGES_OVERLAP(&CURRENTRECALL), 0);
}

TEST_F(Ask, OuthiddenWritesEveryNodeIntoANewSheet)
{
    put(30, 1, 0.3);
    put(30, 2, 0.6);
    put(31, 1, 0.1);
    put(31, 2, 0.2);
    ask_on("R30C1:R31C3", KV_ASK_OUTHIDDEN);
    ASSERT_EQ(DOASK(), 1) << boxes();
    KvSheet *hidden = nullptr;
    // rfind with position 0 matches only at the start of the name, so this finds a book whose name
    // begins with NEW; if several do, the last one is used.
    for (auto &b : KVWS().books)
        if (b->name.rfind("NEW", 0) == 0)
            hidden = b->sheets[0].get();
    ASSERT_NE(hidden, nullptr);
    // Expected positions count from 1. Node numbers run on from the two inputs, so the hidden
    // nodes are 3 to 5 and the output node is 6. Column 1 names the patterns and column 5 stays
    // empty between the layers.
    struct Cell {
        int row, col;
        const char *text;
    } titles[] = {{1, 2, "hidden_layer_1"}, {2, 2, "Node_3"}, {2, 3, "Node_4"}, {2, 4, "Node_5"},
                  {1, 6, "output_layer"},   {2, 6, "Node_6"}, {3, 1, "Pattern_1"}, {4, 1, "Pattern_2"}};
    for (const Cell &c : titles)
        EXPECT_EQ(KVCTX_CELL_TEXT(*hidden, c.row - 1, c.col - 1), c.text) << c.row << "," << c.col;
    // Two title rows come first, so the two asked rows land in rows 3 and 4.
    for (int row : {3, 4})
        for (int col : {2, 3, 4, 6}) {
            XLOPER v = KVCELL_VALUE(*hidden, row - 1, col - 1);
            EXPECT_EQ(v.xltype, xltypeNum) << row << "," << col;
            KVX_FREE(v);
        }
    // Indexes count from 0 here: this is row 3, column 5.
    XLOPER gap = KVCELL_VALUE(*hidden, 2, 4);
    EXPECT_EQ(gap.xltype, xltypeNil) << "an empty column between layers";
    KVX_FREE(gap);
    // In this format the results go to the new sheet only, so the output column of the asked range
    // stays empty.
    EXPECT_TRUE(blank_at(30, 3)) << "the ask sheet is left alone";
}

// The charts' block routines give what asking row by row gives.
TEST_F(Ask, BlockRoutinesMatchTheRowByRowAsk)
{
    for (int r = 0; r < 4; r++) {
        put(30 + r, 1, 0.1 + 0.2 * r);
        put(30 + r, 2, 0.8 - 0.15 * r);
    }
    // Indexes count from 0: 32, 0 is row 33, column 1.
    KVCELL_CLEAR(*sheet, 32, 0); // row 33 has a blank input
    ask_on("R30C1:R33C3", KV_ASK_STANDARD);
    ASSERT_EQ(DOASK(), 1) << boxes();
    double asked[4];
    for (int r = 0; r < 4; r++) {
        asked[r] = number_at(30 + r, 3);
        // Clearing the outputs after noting them ensures that the numbers compared at the end were
        // written by the block routines.
        KVCELL_CLEAR(*sheet, 30 + r - 1, 2);
    }
    ASSERT_TRUE(std::isnan(asked[3]));

    uint16_t rows_read = 0, columns = 0;
    HGLOBAL cache = 0, scr = 0;
    ASSERT_EQ(BUILD_CACHE("DATA.XLS", "R30C1:R33C3", &rows_read, &columns, 1, &cache, nullptr, nullptr, nullptr,
                          nullptr, nullptr), 1) << boxes();
    // The row with the blank input still takes its place in the cache, so cache row r always
    // matches sheet row 30 + r.
    ASSERT_EQ(rows_read, 4);
    float *cells = (float *)GlobalLock(cache);
    float in[2], out[1];
    // The row calculation runs between lock and unlock; writing to the sheet afterwards no longer
    // needs the network.
    ASSERT_TRUE(JUSTLOCKNET(&CURRENTNET));
    for (uint16_t r = 0; r < 4; r++)
        EXPECT_EQ(CALCULATE_ASK_ON_ROW(cells, r, 4, in, out), r < 3 ? 1 : 0) << r;
    UNLOCKNET(&CURRENTNET);
    ASSERT_EQ(GET_SCR_ARRAY(&scr, KV_DATA_ASK, nullptr), 1);
    // The local array out is not passed on, so the calculated outputs reach the sheet through
    // cells. The cache therefore has to stay locked until this call returns.
    EXPECT_EQ(WRITE_ASK_OUTPUTS_TO_SHEET(cells, 4, "DATA.XLS", "DATA.XLS", scr, 1), 1) << boxes();
    GlobalUnlock(cache);
    for (int r = 0; r < 3; r++)
        EXPECT_NEAR(number_at(30 + r, 3), asked[r], 1e-6) << r;
    EXPECT_TRUE(erased_at(33, 3)) << "a row left blank in the cache is erased";
    // Both handles are local to the test, which has to free them itself.
    GlobalFree(scr);
    GlobalFree(cache);
}

// Every allocation and lock of an ask, failed one at a time: the ask stops cleanly, leaves no
// block, unlocks the network and puts the calculation mode back.
TEST_F(Ask, EveryAllocationAndLockCanFail)
{
    for (int r = 0; r < 3; r++) {
        put(30 + r, 1, 0.1 + 0.3 * r);
        put(30 + r, 2, 0.5);
    }
    // The clean run uses the format that opens a new sheet, and its counts set how many failures
    // are tried for both formats.
    ask_on("R30C1:R32C3", KV_ASK_OUTHIDDEN);
    int live = KVHEAP_LIVE_BLOCKS();
    // The counters run on from earlier work, so they are read before and after the clean ask and
    // subtracted.
    long allocs = KVHEAP_ALLOC_CALLS(), locks = KVHEAP_LOCK_CALLS();
    ASSERT_EQ(DOASK(), 1) << boxes();
    allocs = KVHEAP_ALLOC_CALLS() - allocs;
    locks = KVHEAP_LOCK_CALLS() - locks;
    ASSERT_EQ(KVHEAP_LIVE_BLOCKS(), live);
    int failed = 0;
    for (int format : {KV_ASK_STANDARD, KV_ASK_OUTHIDDEN})
        for (int kind = 0; kind < 2; kind++)
            for (long n = 1; n <= (kind ? locks : allocs); n++) {
                SCOPED_TRACE(std::to_string(format) + (kind ? " lock " : " allocation ") + std::to_string(n));
                // The range is set before the failure is armed, so the nth call is counted from
                // the ask and not from its preparation.
                ask_on("R30C1:R32C3", format);
                if (kind)
                    KVHEAP_FAIL_LOCK_AT((int)n);
                else
                    KVHEAP_FAIL_ALLOC_AT((int)n);
                // The result is counted, not asserted: an n beyond the calls a format makes fails
                // nothing, and that ask may succeed.
                failed += DOASK() == 0;
                // Both are disarmed before the checks, as a failure still pending could otherwise
                // strike a later, unrelated call.
                KVHEAP_FAIL_ALLOC_AT(0);
                KVHEAP_FAIL_LOCK_AT(0);
                ASSERT_EQ(KVHEAP_LIVE_BLOCKS(), live) << kvtest::heap_report();
                ASSERT_EQ(CURRENTNET.is_locked, 0);
                ASSERT_FALSE(KVWS().manual_calc);
                boxes();
            }
    // Guards the loop itself: if the injected failures never reached the ask, all the checks above
    // would pass without proving anything.
    EXPECT_GT(failed, 10);
}

// Words: a five-word table on column 6, rows 1 to 5 (codes 5 .. 1).
class Words : public Trained {
protected:
    // The pair describes a word column: the minimum is text holding the reference of the symbol
    // table, and the maximum is blank.
    TRI_TYPE_CELL min_entry{}, max_entry{};
    void SetUp() override
    {
        Trained::SetUp();
        const char *table[] = {"RED", "GREEN", "BLUE", "WHITE", "BLACK"};
        // The table is read from the bottom up: the word in row r has code 6 - r, so RED in row 1
        // is 5 and BLACK in row 5 is 1.
        for (int r = 0; r < 5; r++)
            put(r + 1, 6, std::string(table[r]));
        make_expert(2, 3, 1);
        min_entry.kind = TRI_TEXT;
        // The fixture owns this block. Tests may copy the entry into their own tables but must not
        // free it.
        min_entry.block = GlobalAllocLabeled(GHND, 16, "test (symbol reference)");
        strcpy((char *)GlobalLock(min_entry.block), "R1C6:R5C6");
        GlobalUnlock(min_entry.block);
        max_entry.kind = TRI_BLANK;
        strcpy(CURRENTRECALL.data_file, "DATA.XLS");
    }
    void TearDown() override
    {
        GlobalFree(min_entry.block);
        Trained::TearDown();
    }
    // Writes one value to row 1, column 8 and returns the text found there. With translate set it
    // becomes a word, otherwise a number; with unscale set the value is first taken from the
    // activation range back to a code.
    std::string written(float value, int translate, int unscale)
    {
        Cell_Object cell;
        // LCICLCONSTRUCTCOORDS takes the column before the row, the reverse of put and text_at.
        EXPECT_TRUE(LCICLCONSTRUCTCOORDS("DATA.XLS", 8, 1, &cell));
        int16_t ok = ONELINE_WRITE_SCALE_TRANSLATE("DATA.XLS", &cell, value, (int16_t)translate, (int16_t)unscale,
                                                   &min_entry, &max_entry, 0, 3);
        LCICLDESTROY(&cell);
        EXPECT_EQ(ok, 1);
        return text_at(1, 8);
    }
};

TEST_F(Words, TheFiveWordTable)
{
    // The values are already codes, so unscale is 0 below. Distances 0 and 0.2 give the bare word,
    // 0.35 adds PROBABLE, and 0.5 gives no word.
    struct Case {
        float value;
        const char *text;
    } cases[] = {
        {7.0f, "RED"},             // bounded to 5, distance 0
        {2.2f, "WHITE"},           // code 2
        {2.35f, "PROBABLE WHITE"}, // distance 0.35
        {2.5f, "UNDECIDED"},       // halfway goes to the lower code, at distance 0.5
        {0.2f, "BLACK"},           // bounded to 1
        {4.0f, "GREEN"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(written(c.value, 1, 0), c.text) << c.value;
}

TEST_F(Words, SymasnumWritesTheCodeNumber)
{
    // Scaled output 0.0 is the middle of the activation range: code (0.8 + 5.2) / 2 = 3.
    float low = G_ALGOSTRUCT.low_scale, high = G_ALGOSTRUCT.high_scale;
    // The codes 1 to 5 are widened by 0.2 at each end. For a range of -1 to 1, code 2.87 becomes
    // -1 + 2.07 / 4.4 * 2, about -0.059.
    float scaled = low + (2.87f - 0.8f) / (5.2f - 0.8f) * (high - low);
    EXPECT_NEAR(std::stod(written(scaled, 0, 1)), 2.87, 1e-5);
    // 2.87 is 0.13 away from code 3, close enough for the bare word.
    EXPECT_EQ(written(scaled, 1, 1), "BLUE") << "STANDARD turns the same output into its word";
}

TEST_F(Words, ABrokenTableEndsTheLookup)
{
    // The cases run in this order on one sheet; the second clears all five cells, including the 7
    // left by the first.
    struct Case {
        const char *name;
        std::function<void()> spoil;
        const char *box;
    } cases[] = {
        {"a number in the table", [this] { put(3, 6, 7.0); },
         "[Kestrova Error] Symbol Table R1C6:R5C6 Can Consist Of Strings Or Blanks Only, Exception Found At Row 3\n"},
        {"no word at all", [this] { for (int r = 0; r < 5; r++) KVCELL_CLEAR(*sheet, r, 5); },
         "[Kestrova Error] Error, Symbol Table R1C6:R5C6 Has No Entries\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.spoil();
        float code = 0, min = 0, max = 0;
        int16_t hard = 0;
        // In the first case WHITE is still in row 4 of the table, so the lookup fails because of
        // the table, not because the word is absent.
        EXPECT_EQ(TRANSLATE_ONELINE_SYMBOL("DATA.XLS", "WHITE", &min_entry, &max_entry, &code, &min, &max, 20, 1, &hard),
                  0);
        EXPECT_EQ(hard, 1) << "the ask cannot go on with this table";
        EXPECT_EQ(boxes(), c.box);
    }
}

TEST_F(Words, GapsAreSearchedBothWays)
{
    KVCELL_CLEAR(*sheet, 1, 5); // row 2 (GREEN) becomes a gap: RED 5, gap, BLUE 3, WHITE 2, BLACK 1
    Cell_Object table;
    ASSERT_TRUE(LCICLCONSTRUCTCOORDS("DATA.XLS", 6, 1, &table));
    // Code 4 has no word. At 4.0, RED and BLUE are both 1 away and RED wins; at 3.9, BLUE is
    // nearer by 0.9 to 1.1; at 4.2, RED is nearer by 0.8 to 1.2.
    struct Case {
        float value;
        const char *word;
        float distance;
    } cases[] = {{4.0f, "RED", 1.0f}, {3.9f, "BLUE", 0.9f}, {4.2f, "RED", 0.8f}, {3.0f, "BLUE", 0.0f}};
    for (const Case &c : cases) {
        char word[KV_ASK_WORD_ROOM];
        // Starts at an impossible distance, so a call that fails to set it is caught.
        float distance = -1.0f;
        ASSERT_EQ(ONELINE_TRANSLATE_NUM(1, 5, &table, word, c.value, &distance), 1);
        EXPECT_STREQ(word, c.word) << c.value;
        EXPECT_NEAR(distance, c.distance, 1e-5) << c.value;
    }
    LCICLDESTROY(&table);
}

TEST_F(Words, AnAskedRowWithAWordInput)
{
    // Input 1 is a word column through the same table; the word is looked up on the sheet.
    TRI_TYPE_CELL minmax[6] = {};
    HGLOBAL number = GlobalAllocLabeled(GHND, 4, "test (number)");
    *(float *)GlobalLock(number) = 0.0f;
    GlobalUnlock(number);
    HGLOBAL top = GlobalAllocLabeled(GHND, 4, "test (number)");
    *(float *)GlobalLock(top) = 1.0f;
    GlobalUnlock(top);
    // Entries 0 to 2 are the minimums of the three columns and 3 to 5 their maximums. Columns 2
    // and 3 share the same two number blocks, which is why each is freed just once at the end.
    minmax[0] = min_entry;
    minmax[3] = max_entry;
    minmax[1] = {TRI_NUMBER, number};
    minmax[4] = {TRI_NUMBER, top};
    minmax[2] = {TRI_NUMBER, number};
    minmax[5] = {TRI_NUMBER, top};
    // Each entry gives a column and then its first row, so the line is read from R20C1 to R20C3.
    SCR_ENTRY scr[3] = {{1, 20, ""}, {2, 20, ""}, {3, 20, ""}};
    // Case and surrounding spaces do not matter when a word is looked up. An unknown word leaves
    // its input blank, adds one to the faulty count and shows a box.
    struct Case {
        const char *word;
        int16_t asked, faulty;
        const char *box;
    } cases[] = {{"blue", 1, 0, ""},
                 {"  White ", 1, 0, ""},
                 {"PURPLE", 0, 1,
                  "[Kestrova Error] The Symbol In Cell R20C1 (Ask Range) Is Not Found In Its Symbol Table\n"}};
    Cell_Object cell;
    ASSERT_TRUE(LCICLCONSTRUCTCOORDS("DATA.XLS", 1, 1, &cell));
    for (const Case &c : cases) {
        put(20, 1, std::string(c.word));
        put(20, 2, 0.5);
        float line[3];
        int16_t faulty = 0;
        // The call returns 1 even for PURPLE: a faulty row is reported through the count, not as a
        // failure of the call.
        ASSERT_EQ(FILL_ONE_LINE_CACHE("DATA.XLS", line, scr, 0, &cell, minmax, &faulty, 0), 1);
        EXPECT_EQ(line[0] != CACHE_BLANK, c.asked != 0) << c.word;
        EXPECT_EQ(faulty, c.faulty) << c.word;
        EXPECT_EQ(boxes(), c.box);
        EXPECT_EQ(line[2], CACHE_BLANK) << "outputs start blank";
    }
    LCICLDESTROY(&cell);
    GlobalFree(number);
    GlobalFree(top);
}

// An Expert trained on a word output: STANDARD writes words, SYMASNUM their code numbers.
TEST_F(Words, AWordOutputColumnAskedInBothFormats)
{
    const char *table[] = {"RED", "GREEN", "BLUE", "WHITE", "BLACK"};
    // Ten rows with two to a word: a of 0 and 0.1 is RED, 0.2 and 0.3 is GREEN, and so on up to
    // 0.8 and 0.9 for BLACK.
    for (int r = 0; r < 10; r++) {
        double a = 0.1 * r, b = 0.5;
        put(10 + r, 1, a);
        put(10 + r, 2, b);
        put(10 + r, 3, std::string(table[r / 2])); // codes 5 .. 1 as a grows
    }
    // Rows 20 and 21 are the min/max rows. The word column has its table reference in the minimum
    // row and nothing in the maximum row.
    put(20, 1, 0.0);
    put(21, 1, 1.0);
    put(20, 2, 0.0);
    put(21, 2, 1.0);
    put(20, 3, std::string("R1C6:R5C6"));
    train_on("R10C1:R21C3");
    // A bare word needs an output close to its code, so this takes far more training than the five
    // cycles of the other fixture.
    G_TRAINPARSTRUCT.stop_cycles = 300;
    G_TRAINPARSTRUCT.learning_rate = 0.3f;
    int16_t interrupted = 0;
    ASSERT_EQ(CALL_TRAIN(&interrupted, 0, 2), 1) << boxes();
    for (int r = 0; r < 3; r++) {
        put(30 + r, 1, 0.05 + 0.4 * r);
        put(30 + r, 2, 0.5);
    }
    // a near 0 is RED (code 5), near 0.45 BLUE (3), near 0.85 BLACK (1)
    ask_on("R30C1:R32C3", KV_ASK_STANDARD);
    ASSERT_EQ(DOASK(), 1) << boxes();
    EXPECT_EQ(text_at(30, 3), "RED");
    EXPECT_EQ(text_at(31, 3), "BLUE");
    EXPECT_EQ(text_at(32, 3), "BLACK");
    ask_on("R30C1:R32C3", KV_ASK_SYMASNUM);
    ASSERT_EQ(DOASK(), 1) << boxes();
    // The same three rows as above, so the codes must belong to RED, BLUE and BLACK.
    double codes[] = {5, 3, 1};
    for (int r = 0; r < 3; r++)
        EXPECT_NEAR(number_at(30 + r, 3), codes[r], 0.32) << "a code number, not a word, row " << 30 + r;
    EXPECT_EQ(boxes(), "");
}

} // namespace
