// Scaling, min/max checks, automatic min/max, symbol tables and translation, and the
// incomplete-row scan over a cache built in memory.
#include <gtest/gtest.h>

#include <cstring>

#include "addin/globals.h"
#include "cache/id3.h"
#include "common/heapcheck.h"
#include "engine/kvfile.h"
#include "kvaux/kvaux.h"
#include "resources/kvstrings.h"

// Exercises the cache arithmetic on plain arrays and global memory blocks, without a worksheet.
// The fixture sets the activation range to -1 to 1, which the expected scaled figures rest on, and
// takes message text from the string loader so refusals can be compared word for word. Box text
// piles up in a shared log that the fixture copies without emptying, so a test with several
// refusals clears the log itself or compares the whole sequence.
class Cache : public ::testing::Test {
protected:
    void SetUp() override
    {
        KVAUX_SET_MESSAGE_SOURCE(KV_LOADSTRING);
        G_ALGOSTRUCT.low_scale = -1.0f, G_ALGOSTRUCT.high_scale = 1.0f;
        // Caller kind 2 lets the incomplete-row report go on without a question;
        // worksheet_test.cpp switches to 1 where it wants one asked.
        TYPE_OF_CALLER = 2;
    }
    std::vector<std::string> boxes()
    {
        std::vector<std::string> out;
        for (const KvUiEvent &e : KVUI_BATCH().log)
            if (e.kind == "box")
                out.push_back(e.text);
        return out;
    }
    static HGLOBAL number(float v)
    {
        HGLOBAL h = GlobalAlloc(GHND, 4);
        *(float *)GlobalLock(h) = v;
        GlobalUnlock(h);
        return h;
    }
};

TEST_F(Cache, ScalingIntoTheActivationRangeIsNotClamped)
{
    struct Case {
        float value, min, max, scaled;
    } cases[] = {{5, 0, 10, 0.0f}, {12, 0, 10, 1.4f}, {0, 0, 10, -1.0f}, {10, 0, 10, 1.0f}, {-5, 0, 10, -2.0f}};
    // 12 in 0..10 lies 1.2 of the way up, and -1 + 1.2 * 2 = 1.4. The inverse must bring 1.4 back
    // to 12, which a clamp at 1 would make impossible.
    for (const Case &c : cases) {
        EXPECT_FLOAT_EQ(SCALE_VALUE(c.value, c.min, c.max), c.scaled) << c.value;
        EXPECT_FLOAT_EQ(UNSCALE_VALUE(c.scaled, c.min, c.max), c.value) << c.value;
    }
    int16_t flag = 0;
    // The difference comes back in unscaled units: 1.0 stands for 10 and 0.0 for 5, so the answer
    // is 5. A code as operand sets the flag and yields 0.
    EXPECT_FLOAT_EQ(LPFLOAT_SUBTRACT(1.0f, 0.0f, &flag, 0, 10), 5.0f);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(LPFLOAT_SUBTRACT(CACHE_BLANK, 0.0f, &flag, 0, 10), 0.0f);
    EXPECT_EQ(flag, 1);
    for (float v : {CACHE_BLANK, CACHE_BAD, CACHE_NOT_IN_TABLE})
        EXPECT_EQ(IS_CODE(v), 1);
    EXPECT_EQ(IS_CODE(1.4f), 0);
}

TEST_F(Cache, MinMaxPairsAreChecked)
{
    struct Case {
        uint16_t min_kind;
        float min;
        uint16_t max_kind;
        float max;
        int16_t ok;
        const char *message;
    } cases[] = {
        {TRI_NUMBER, 0, TRI_NUMBER, 10, 1, nullptr},
        {TRI_NUMBER, 5, TRI_NUMBER, 5, 0, "Min Equals Max In Column 3. They Must Be Different"},
        {TRI_NUMBER, 7, TRI_NUMBER, 3, 0, nullptr},
        {TRI_NUMBER, 7, TRI_BLANK, 0, 0, nullptr},
        {TRI_BLANK, 0, TRI_BLANK, 0, 0, nullptr},
        {TRI_OTHER, 0, TRI_NUMBER, 1, 0, nullptr},
    };
    // Runs parallel to cases: entry i is the string number of the box case i must show, 0 for
    // none.
    const int messages[] = {0, 264, 104, 103, 101, 102};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        const Case &c = cases[i];
        KVUI_BATCH().log.clear();
        TRI_TYPE_CELL lo{c.min_kind, c.min_kind == TRI_NUMBER ? number(c.min) : (HGLOBAL)0};
        TRI_TYPE_CELL hi{c.max_kind, c.max_kind == TRI_NUMBER ? number(c.max) : (HGLOBAL)0};
        EXPECT_EQ(MIN_AND_MAX_OK(&lo, &hi, 3, "[DATA.XLS]S"), c.ok) << i;
        std::vector<std::string> want;
        if (messages[i]) {
            char text[KV_MESSAGE_ROOM];
            char format[KV_MESSAGE_ROOM];
            KV_LOADSTRING(messages[i], format, sizeof format);
            KV_WSPRINTF(text, sizeof text, format, 3);
            want.push_back(text);
        }
        EXPECT_EQ(boxes(), want) << i;
        // Only number cells were given a block; the check borrows them, so they are released here.
        if (lo.block)
            GlobalFree(lo.block);
        if (hi.block)
            GlobalFree(hi.block);
    }
}

TEST_F(Cache, AutomaticMinMaxBoundedAndUnbounded)
{
    const float data[] = {10, CACHE_BLANK, 20, 30, 15};
    float lo, hi;
    // The blank is skipped, leaving 10 to 30. The bounded limits add 1.5 percent of the span at
    // each end: 20 * 0.015 = 0.3, hence 9.7 and 30.3.
    ASSERT_EQ(MINMAX_OF_VALUES(data, 5, nullptr, 0, 1, 2, &lo, &hi), 1);
    EXPECT_FLOAT_EQ(lo, 9.7f);
    EXPECT_FLOAT_EQ(hi, 30.3f);
    // unbounded: mean -/+ 6 standard deviations (mean 18.75, sd 7.395...)
    ASSERT_EQ(MINMAX_OF_VALUES(data, 5, nullptr, 0, 0, 2, &lo, &hi), 1);
    // Squared deviations of the four values sum to 218.75; dividing by 4, not 3, gives 54.6875,
    // whose root is 7.39509.
    EXPECT_NEAR(lo, 18.75 - 6 * 7.39509, 1e-3);
    EXPECT_NEAR(hi, 18.75 + 6 * 7.39509, 1e-3);
    // the unseen values widen the span; a word there ends their scan quietly
    const float unseen[] = {40, CACHE_NOT_IN_TABLE, 100};
    // 40 is taken in and the 100 behind the word is not, so the span is 30 and the margin 30 *
    // 0.015 = 0.45.
    ASSERT_EQ(MINMAX_OF_VALUES(data, 5, unseen, 3, 1, 2, &lo, &hi), 1);
    EXPECT_FLOAT_EQ(lo, 10 - 0.45f);
    EXPECT_FLOAT_EQ(hi, 40 + 0.45f);
    EXPECT_TRUE(boxes().empty());

    const float words[] = {1, CACHE_NOT_IN_TABLE};
    // A word among the training values is a refusal, unlike one among the unseen values.
    EXPECT_EQ(MINMAX_OF_VALUES(words, 2, nullptr, 0, 1, 4, &lo, &hi), 0);
    const float blanks[] = {CACHE_BLANK, CACHE_BLANK};
    EXPECT_EQ(MINMAX_OF_VALUES(blanks, 2, nullptr, 0, 1, 5, &lo, &hi), 0);
    EXPECT_EQ(boxes(), (std::vector<std::string>{"Column 4 Contains Words, So Kestrova Cannot Append Minimums And Maximums",
                                                 "Column 5 Had No Data, Cannot Continue"}));
}

TEST_F(Cache, SymbolTableWithAGapCodesAndTranslates)
{
    const char *words[] = {"red", "", " Green ", "BLUE", "WHITE"};
    HGLOBAL table = 0;
    uint16_t count = 0;
    float lo, hi;
    ASSERT_EQ(BUILD_SYMTAB("COLOURS", words, 5, &table, &count, &lo, &hi), 1);
    EXPECT_EQ(count, 4);
    // The limits lie 5 percent of the code span outside codes 1 to 5: 4 * 0.05 = 0.2, giving 0.8
    // and 5.2.
    EXPECT_FLOAT_EQ(lo, 0.8f);
    EXPECT_FLOAT_EQ(hi, 5.2f);
    const SYMTAB_ENTRY *t = (const SYMTAB_ENTRY *)GlobalLock(table);
    // Codes count up from the last row, and a blank row uses one up: RED gets 5, the gap 4, GREEN
    // 3. Words are stored trimmed and in capitals, so " Green " is found as GREEN.
    struct Code {
        const char *word;
        uint16_t code;
    } codes[] = {{"RED", 5}, {"GREEN", 3}, {"BLUE", 2}, {"WHITE", 1}};
    for (const Code &c : codes) {
        uint16_t code = 0;
        EXPECT_EQ(TRANSLATE_SYMBOL(c.word, t, count, &code), 1) << c.word;
        EXPECT_EQ(code, c.code) << c.word;
    }
    uint16_t code = 0;
    EXPECT_EQ(TRANSLATE_SYMBOL("BLACK", t, count, &code), 0);
    // The distance to the nearest code decides: 3.2 is 0.2 from GREEN and named outright, 3.35 is
    // 0.35 away and only probable, 2.5 lies midway and is undecided. 4.0 falls on the gap, 1 from
    // either neighbour.
    struct Back {
        float value;
        const char *text;
    } back[] = {{3.2f, "GREEN"}, {3.35f, "PROBABLE GREEN"}, {4.0f, "UNDECIDED"}, {0.9f, "WHITE"},
                {5.0f, "RED"}, {2.65f, "PROBABLE GREEN"}, {2.5f, "UNDECIDED"}};
    for (const Back &b : back) {
        char out[40];
        ASSERT_EQ(SCALE_TRANSLATE_TEXT(b.value, t, count, out), 1) << b.value;
        EXPECT_STREQ(out, b.text) << b.value;
    }
    // Room for a leading byte, 21 characters and the closing zero; the text itself starts at
    // offset 1.
    char counted[23];
    float d = 0;
    ASSERT_EQ(TRANSLATE_NUM_TO_SYMBOL(t, count, counted, 23, 4.0f, &d), 1);
    EXPECT_STREQ(counted + 1, "RED"); // the tie between 5 and 3 takes the higher code
    EXPECT_FLOAT_EQ(d, 1.0f);
    GlobalUnlock(table);
    FREE_SYMBOL_TABLE(&table, count);
    EXPECT_EQ(table, 0);
    EXPECT_TRUE(boxes().empty());
}

TEST_F(Cache, BadSymbolTablesAreRefused)
{
    const char *one[] = {"RED"};
    const char *blank[] = {"", "  ", ""};
    const char *number[] = {"RED", nullptr};
    const char *longword[] = {"RED", "ABCDEFGHIJKLMNOPQRSTUV"};
    HGLOBAL table = 0;
    uint16_t count;
    float lo, hi;
    EXPECT_EQ(BUILD_SYMTAB("T1", one, 1, &table, &count, &lo, &hi), 0);
    EXPECT_EQ(BUILD_SYMTAB("T2", blank, 3, &table, &count, &lo, &hi), 0);
    EXPECT_EQ(BUILD_SYMTAB("T3", number, 2, &table, &count, &lo, &hi), 0);
    EXPECT_EQ(BUILD_SYMTAB("T4", longword, 2, &table, &count, &lo, &hi), 0);
    EXPECT_EQ(table, 0);
    EXPECT_EQ(boxes(), (std::vector<std::string>{
                           "Symbol Table Must Have At Least 2 Entries",
                           "Error, Symbol Table T2 Has No Entries",
                           "Symbol Table T3 Can Consist Of Strings Or Blanks Only, Exception Found At Row 2",
                           "SymbolTable T4 Has A Symbol (ABCDEFGHIJKLMNOP...) That Is Too Long, Maximum Length Should Be 21",
                       }));
    // 21 characters are allowed
    const char *fits[] = {"ABCDEFGHIJKLMNOPQRSTU", "B"};
    ASSERT_EQ(BUILD_SYMTAB("T5", fits, 2, &table, &count, &lo, &hi), 1);
    FREE_SYMBOL_TABLE(&table, count);
}

// A 12-row, 3-column training cache (two inputs, one output), min/max rows last.
TEST_F(Cache, IncompleteAndEmptyRowsAreCountedAndMarked)
{
    G_NETSIZES_STRUCT.hidden_layers = 1;
    // Layer 0 is the input layer and hidden_layers + 1 the output layer, so two inputs and one
    // output match the three columns.
    G_NETSIZES_STRUCT.layer_nodes[0] = 2, G_NETSIZES_STRUCT.layer_nodes[2] = 1;
    const uint16_t rows = 12, columns = 3;
    HGLOBAL cache = 0;
    ASSERT_EQ(ALLOC_CACHE(rows * columns, &cache), 1);
    EXPECT_EQ(GlobalSize(cache), 36u * 4);
    float *c = (float *)GlobalLock(cache);
    for (int col = 0; col < 3; col++)
        for (int r = 0; r < 12; r++)
            c[col * rows + r] = 0.1f * (float)r;
    c[0 * rows + 3] = CACHE_BLANK; // row 3: incomplete (first input blank)
    c[1 * rows + 5] = CACHE_BLANK; // row 5: incomplete
    for (int col = 0; col < 3; col++)
        c[col * rows + 7] = CACHE_BLANK; // row 7: empty
    GlobalUnlock(cache);
    int16_t abort = 1;
    uint16_t usable = 0;
    REPORT_ON_CACHE_ERRORS(rows, columns, &abort, cache, KV_DATA_TRAIN, &usable);
    EXPECT_EQ(abort, 0);
    EXPECT_EQ(usable, 7); // 10 patterns, two incomplete, one empty
    c = (float *)GlobalLock(cache);
    // Row index 5 lacked its second input, yet the mark goes into its first column, so looking at
    // column 0 is enough to skip the row.
    EXPECT_EQ(c[5], CACHE_BLANK); // marked to skip
    EXPECT_EQ(c[4], 0.4f);
    GlobalUnlock(cache);

    // all rows missing data
    c = (float *)GlobalLock(cache);
    for (int r = 0; r < 10; r++)
        c[2 * rows + r] = CACHE_BLANK;
    GlobalUnlock(cache);
    REPORT_ON_CACHE_ERRORS(rows, columns, &abort, cache, KV_DATA_TRAIN, &usable);
    EXPECT_EQ(abort, 1);
    c = (float *)GlobalLock(cache);
    c[2 * rows + 10] = CACHE_BAD; // an ask examines every row
    GlobalUnlock(cache);
    // Index 10 would be the min row of a training cache. Here it is data, and the box names it as
    // R11C3, counting from 1.
    REPORT_ON_CACHE_ERRORS(rows, columns, &abort, cache, KV_DATA_ASK, &usable);
    EXPECT_EQ(abort, 1);
    EXPECT_EQ(boxes(), (std::vector<std::string>{"All Rows Of Train Range Had Missing Or Bad Data",
                                                 "Cell R11C3 (Ask Range) Has Illegal Value"}));
    GlobalFree(cache);
}

TEST_F(Cache, ScrSpansOverlapOnlyInTheSameColumn)
{
    // Ten rows from row 10 end at row 19, so a span starting at 19 shares one row and one starting
    // at 20 shares none.
    SCR_ENTRY a{3, 10, ""}, b{3, 19, ""}, c{3, 20, ""}, d{4, 10, ""};
    EXPECT_EQ(SCR_OVERLAPS(&a, &b, 10, 5), 1);
    EXPECT_EQ(SCR_OVERLAPS(&a, &c, 10, 5), 0);
    EXPECT_EQ(SCR_OVERLAPS(&c, &a, 5, 10), 0);
    EXPECT_EQ(SCR_OVERLAPS(&a, &d, 10, 10), 0);
}
