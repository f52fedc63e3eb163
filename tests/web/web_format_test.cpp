// Number formats as the grid shows them.
#include <gtest/gtest.h>

#include <cstdio>

#include "host/web/webformat.h"

// Checks the number and text formatter by comparing its output with the exact text the grid should
// show. general() prints a number to 15 significant digits, and that text goes to the formatter
// along with the value, so the rows with an empty format or General expect just that.
static std::string general(double v)
{
    char b[64];
    std::snprintf(b, sizeof b, "%.15g", v);
    return b;
}

TEST(WebFormat, NumbersThroughTheirFormats)
{
    // 1.005 is stored as a binary value slightly below 1.005 and must still show 1.01, so rounding
    // the raw binary value would fail here. -2.5 must round away from zero, to -3. Serial 60 must
    // give 1900-02-29, a day that never existed, and 61 the day after it.
    struct Case {
        double value;
        const char *format;
        const char *shown;
    } cases[] = {
        {1234.5, "", "1234.5"},
        {1234.5, "General", "1234.5"},
        {1234.5, "0", "1235"},
        {1.005, "0.00", "1.01"},
        {-2.5, "0", "-3"},
        {1234.5, "0.00", "1234.50"},
        {1234.567, "#,##0.00", "1,234.57"},
        {1234567, "#,##0", "1,234,567"},
        {0.25, "0%", "25%"},
        {0.12345, "0.0%", "12.3%"},
        {-3.5, "0.00", "-3.50"},
        {-3.5, "0.00;(0.00)", "(3.50)"},
        {0, "0.00;(0.00);\"zero\"", "zero"},
        {12345.678, "0.00E+00", "1.23E+04"},
        {0.000123, "0.0E+00", "1.2E-04"},
        {5, "\"$\"#,##0.00", "$5.00"},
        {5, "#,##0.00 \"kg\"", "5.00 kg"},
        {5, "[Red]0.0", "5.0"},
        {0.5, "#.##", ".5"},
        {2.5, "0.0#", "2.5"},
        {2.25, "0.0#", "2.25"},
        {-0.001, "0.00", "0.00"}, // rounds to nothing: no minus sign
        {36526, "dd.mm.yyyy", "01.01.2000"},
        {36526, "d/m/yy", "1/1/00"},
        {36526, "mmm d, yyyy", "Jan 1, 2000"},
        {36526, "dddd", "Saturday"},
        {36526.75, "hh:mm", "18:00"},
        {36526.75, "h:mm AM/PM", "6:00 PM"},
        {0.5 + 1.0 / 86400 * 5, "h:mm:ss", "12:00:05"},
        {61, "yyyy-mm-dd", "1900-03-01"},
        {60, "yyyy-mm-dd", "1900-02-29"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(KVWEB_FORMAT_NUMBER(c.value, c.format, general(c.value)), c.shown) << c.value << " " << c.format;
}

TEST(WebFormat, TextThroughATextSection)
{
    EXPECT_EQ(KVWEB_FORMAT_TEXT("abc", ""), "abc");
    EXPECT_EQ(KVWEB_FORMAT_TEXT("abc", "0.00"), "abc");
    EXPECT_EQ(KVWEB_FORMAT_TEXT("abc", "\"Name: \"@"), "Name: abc");
    // The fourth section is the one for text: @ becomes abc and the quoted ! follows it, while
    // [Blue] adds no characters.
    EXPECT_EQ(KVWEB_FORMAT_TEXT("abc", "0;-0;0;[Blue]@\"!\""), "abc!");
}
