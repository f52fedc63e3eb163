// Number texts as users type them, and their conversion.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/heapcheck.h"
#include "util/kvlang.h"
#include "util/kvutil1.h"

TEST(NumberTexts, DoubleFormat)
{
    // A null after means only the refusal is checked, not what is left of the text. An empty text
    // is valid and becomes "0.0", and blanks are dropped even between digits, so " 1 2 " ends as
    // "12". The exponent takes a lower-case e only and needs digits both before and behind it.
    struct { const char *text; int valid; const char *after; } cases[] = {
        {"-1.5e-3", 1, "-1.5e-3"}, {"1.5e3", 1, "1.5e3"}, {"12", 1, "12"}, {"", 1, "0.0"},
        {" 1 2 ", 1, "12"},        {"+.5", 1, "+.5"},     {"e5", 0, nullptr}, {"1.2.3", 0, nullptr},
        {"1e2e3", 0, nullptr},     {"1E5", 0, nullptr},   {"1e", 0, nullptr}, {"1e-", 0, nullptr},
        {"--1", 0, nullptr},       {"1-2", 0, nullptr},   {"1,5", 0, nullptr}, {"-e1", 0, nullptr},
    };
    for (const auto &c : cases) {
        char text[32];
        // DOUBLE_FORMAT rewrites its argument, so each case works on a writable copy and not on
        // the literal.
        strcpy(text, c.text);
        EXPECT_EQ(DOUBLE_FORMAT(text), c.valid) << c.text;
        if (c.after) {
            EXPECT_STREQ(text, c.after) << c.text;
        }
    }
}

TEST(NumberTexts, LongAndIntFormat)
{
    // The last two columns part ways only at "123456", a long but not an int text; "+99999" passes
    // as an int text although it is above 32767.
    struct { const char *text; int as_long, as_int; } cases[] = {
        {"0", 1, 1},      {"-0", 1, 1},     {"100", 1, 1},   {"7", 1, 1},       {"00", 0, 0},
        {"012", 0, 0},    {"1x", 0, 0},     {"123456", 1, 0}, {"-12345", 1, 1}, {"+99999", 1, 1},
        {"", 1, 1},       {"1.5", 0, 0},
    };
    for (const auto &c : cases) {
        char a[32], b[32];
        // Two copies, because a check may change its text: LONG_FORMAT turns an empty one into
        // "0", and INT_FORMAT must see the original.
        strcpy(a, c.text);
        strcpy(b, c.text);
        EXPECT_EQ(LONG_FORMAT(a), c.as_long) << c.text;
        EXPECT_EQ(INT_FORMAT(b), c.as_int) << c.text;
    }
    char empty[4] = "";
    LONG_FORMAT(empty);
    EXPECT_STREQ(empty, "0");
}

TEST(NumberTexts, ConversionFollowsTheDecimalSeparator)
{
    EXPECT_EQ(QEL_ATOI("123"), 123);
    EXPECT_EQ(QEL_ATOI("-42"), -42);
    EXPECT_EQ(QEL_ATOI("+7.9"), 7);
    EXPECT_FLOAT_EQ(QEL_ATOF("3.25"), 3.25f);
    EXPECT_FLOAT_EQ(QEL_ATOF("-0.5"), -0.5f);
    EXPECT_FLOAT_EQ(QEL_ATOF("1.5e3"), 1500.0f); // what DOUBLE_FORMAT accepts must convert right
    EXPECT_FLOAT_EQ(QEL_ATOF("-1.5e-3"), -0.0015f);

    // The separator is shared state, so the results are collected first and the English settings
    // put back before they are compared. With a comma in force the point is passed over, and
    // "3.25" reads as 325.
    INTERNATIONAL_STRUCT.decimal_sep = ',';
    float comma = QEL_ATOF("3,25"), point = QEL_ATOF("3.25");
    char text[16] = "1,5";
    int valid = DOUBLE_FORMAT(text);
    KV_ENGLISH_SPECIFICS(&INTERNATIONAL_STRUCT);
    EXPECT_FLOAT_EQ(comma, 3.25f);
    EXPECT_FLOAT_EQ(point, 325.0f);
    EXPECT_EQ(valid, 1);
}

TEST(NumberTexts, RoundingAndPruning)
{
    EXPECT_FLOAT_EQ(ROUNDFLOAT(1.234f, 100.0f), 1.23f);
    // A half goes upward, not away from zero: -1.235 times 100 is about -123.5 and ends at -123,
    // while 2.5 ends at 3.
    EXPECT_FLOAT_EQ(ROUNDFLOAT(-1.235f, 100.0f), -1.23f);
    EXPECT_FLOAT_EQ(ROUNDFLOAT(2.5f, 1.0f), 3.0f);
    struct { const char *text; const char *zeros; } ends[] = {{"12.500", "12.5"}, {"12.000", "12"}, {"0.0", "0"}};
    for (const auto &c : ends) {
        char t[16];
        strcpy(t, c.text);
        REMOVE_END_ZEROS(t);
        EXPECT_STREQ(t, c.zeros) << c.text;
    }
    // Digits are cut, not rounded: 12.345678 gives 12.34. Zeros right behind the point do not
    // count when the whole part is 0, and whole digits are not removed.
    struct { const char *text; int16_t n; const char *out; } prunes[] = {
        {"0.000123456", 2, "0.00012"}, {"12.345678", 2, "12.34"}, {"12.3", 2, "12.3"}, {"1234", 2, "1234"}};
    for (const auto &c : prunes) {
        char t[32];
        strcpy(t, c.text);
        PRUNE_NUMSTR_TO_SIGNIF_DIGITS(t, c.n);
        EXPECT_STREQ(t, c.out) << c.text;
    }
}
