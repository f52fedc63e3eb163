// Parsing, printing and A1/R1C1 translation of formula texts; malformed and
// over-long texts; a bounded fuzz run of the parser.
#include "host/formula/formula.h"
#include "host/formula/functions.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Checks the parser by what it prints: a text is parsed for one cell, written out again in the
// same or the other notation, and compared as text. A KV_STYLE carries notation, separators and
// the letters for row and column; one helper keeps the default settings, the other sets German
// ones. Relative references depend on the cell passed as row and col, both from 0, so one text can
// give different results at different places. A parsed tree belongs to the caller, who releases it
// with kv_formula_free.
KV_STYLE english(bool r1c1 = false)
{
    KV_STYLE s;
    s.r1c1 = r1c1;
    return s;
}

KV_STYLE german(bool r1c1)
{
    KV_STYLE s;
    s.r1c1 = r1c1;
    s.list_sep = ';';
    s.row_letter = 'Z';
    s.col_letter = 'S';
    s.decimal_sep = ',';
    return s;
}

// The text is printed for the cell it was parsed for, so relative references come back unchanged.
// A refusal is returned as "FAIL: " and the parser's reason, which then shows in the failed
// comparison.
std::string reprint(const char *text, const KV_STYLE &style, uint16_t row = 0, uint16_t col = 0)
{
    std::string err;
    KV_FORMULA *f = kv_formula_parse(text, style, row, col, &err);
    if (!f)
        return "FAIL: " + err;
    std::string out = kv_formula_text(f, style, row, col);
    kv_formula_free(f);
    return out;
}

TEST(FormulaParse, TablesAreSorted) { EXPECT_EQ(kv_function_tables_sorted(), 1); }

// Where in and out differ, they show what is not kept: blanks, lower case in functions, references
// and constants, and the bare point of .5. Empty arguments, the brackets in (1+2)*3 and the mixed
// case of MyName stay.
TEST(FormulaParse, TextComesBackAsWritten)
{
    struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"=1+2*3", "=1+2*3"},
        {"= 1 + 2", "=1+2"},
        {"=(1+2)*3", "=(1+2)*3"},
        {"=-A1^2", "=-A1^2"},
        {"=$A$1+A$1+$A1", "=$A$1+A$1+$A1"},
        {"=SUM(A1:C5)", "=SUM(A1:C5)"},
        {"=sum(a1:c5)", "=SUM(A1:C5)"},
        {"=Sheet1!A1", "=Sheet1!A1"},
        {"=[BOOK1.XLS]Sheet1!A1:B2", "=[BOOK1.XLS]Sheet1!A1:B2"},
        {"='Data Sheet'!B2", "='Data Sheet'!B2"},
        {"='[BOOK1.XLS]Data Sheet'!B2", "='[BOOK1.XLS]Data Sheet'!B2"},
        {"='It''s'!A1", "='It''s'!A1"},
        {"=!A1", "=!A1"},
        {"=\"say \"\"hi\"\"\"", "=\"say \"\"hi\"\"\""},
        {"=TRUE", "=TRUE"},
        {"=false", "=FALSE"},
        {"=#DIV/0!", "=#DIV/0!"},
        {"=#n/a", "=#N/A"},
        {"=IF(A1,,3)", "=IF(A1,,3)"},
        {"=IF(A1,2,)", "=IF(A1,2,)"},
        {"=SUM((A1,B2:B3))", "=SUM((A1,B2:B3))"},
        {"=50%", "=50%"},
        {"=1.5E+20", "=1.5E+20"},
        {"=.5", "=0.5"},
        {"=A1<>B1", "=A1<>B1"},
        {"=A1<=B1&\"x\"", "=A1<=B1&\"x\""},
        {"=MyName*2", "=MyName*2"},
        {"=BOOK1.XLS!MyName", "=BOOK1.XLS!MyName"},
        {"=A1.R1C1()", "=A1.R1C1()"},
        {"=GET.CELL(1,!A1)", "=GET.CELL(1,!A1)"},
        {"=RETURN()", "=RETURN()"},
        {"=KV_TRAIN(A1:B5,\"x\")", "=KV_TRAIN(A1:B5,\"x\")"},
        {"=IV16384", "=IV16384"},
        {"=SUM(A:A)", "=SUM(A:A)"},
        {"=SUM($B:C,2:$3)", "=SUM($B:C,2:$3)"},
        {"=Sheet1!1:1", "=Sheet1!1:1"},
        {"={1,-2.5;\"x\",TRUE}", "={1,-2.5;\"x\",TRUE}"},
        {"=ADD.MENU(1,{\"&Stuff\",\"\";\"Item\",\"M!A1\"})", "=ADD.MENU(1,{\"&Stuff\",\"\";\"Item\",\"M!A1\"})"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(reprint(c.in, english()), c.out) << c.in;
}

// Each pair is checked both ways. A bracket holds the distance from the formula's cell: A1 seen
// from D3 (row 2, col 3) is R[-2]C[-3], and a distance of 0 is left out, so B1 seen from B1 is RC.
// Absolute parts keep their number, and text in quotes is not touched.
TEST(FormulaParse, TranslatesBetweenA1AndR1C1)
{
    struct {
        const char *a1;
        uint16_t row, col;
        const char *r1c1;
    } cases[] = {
        {"=A1", 0, 0, "=RC"},
        {"=A1", 2, 3, "=R[-2]C[-3]"},
        {"=$A$1", 2, 3, "=R1C1"},
        {"=A$1+$B2", 2, 3, "=R1C[-3]+R[-1]C2"},
        {"=SUM(A1:A3)", 3, 0, "=SUM(R[-3]C:R[-1]C)"},
        {"=Sheet1!B2:C3", 0, 0, "=Sheet1!R[1]C[1]:R[2]C[2]"},
        {"=IF(A1>0,\"A1\",B1)", 0, 1, "=IF(RC[-1]>0,\"A1\",RC)"},
        {"=SUM(A:A)", 0, 0, "=SUM(C)"},
        {"=SUM($A:$A,B:C)", 0, 0, "=SUM(C1,C[1]:C[2])"},
        {"=SUM(2:2)", 1, 0, "=SUM(R)"},
        {"=SUM($1:$3)", 1, 0, "=SUM(R1:R3)"},
    };
    for (const auto &c : cases) {
        std::string out, err;
        ASSERT_EQ(kv_formula_to_r1c1(c.a1, english(), c.row, c.col, &out, &err), 1) << c.a1 << ": " << err;
        EXPECT_EQ(out, c.r1c1) << c.a1;
        ASSERT_EQ(kv_formula_to_a1(c.r1c1, english(), c.row, c.col, &out, &err), 1) << c.r1c1 << ": " << err;
        EXPECT_EQ(out, c.a1) << c.r1c1;
    }
}

// Seen from B2, A1 is one row up and one column left, Z[-1]S[-1], and B2 itself is ZS. From A5,
// ZS[1] is the next column in the same row, B5.
TEST(FormulaParse, GermanSettingsUseZSAndSemicolons)
{
    std::string out, err;
    ASSERT_EQ(kv_formula_to_r1c1("=SUM(A1;B2;1,5)", german(false), 1, 1, &out, &err), 1) << err;
    EXPECT_EQ(out, "=SUM(Z[-1]S[-1];ZS;1,5)");
    ASSERT_EQ(kv_formula_to_a1("=Z1S1+ZS[1]", german(true), 4, 0, &out, &err), 1) << err;
    EXPECT_EQ(out, "=$A$1+B5");
    // English letters mean nothing in German R1C1: R1C1 there is a name.
    EXPECT_EQ(reprint("=R1C1+1", german(true)), "=R1C1+1");
    ASSERT_EQ(kv_formula_to_a1("=R1C1", german(true), 0, 0, &out, &err), 1);
    EXPECT_EQ(out, "=R1C1");
    // ";" separates arguments here, so there is no row separator for arrays.
    EXPECT_EQ(kv_formula_parse("={1;2}", german(false), 0, 0, &err), nullptr);
    EXPECT_FALSE(err.empty());
}

TEST(FormulaParse, RelativeReferenceMovedOffTheSheetPrintsRef)
{
    std::string out, err;
    ASSERT_EQ(kv_formula_to_a1("=R[-1]C+1", english(true), 0, 0, &out, &err), 1);
    EXPECT_EQ(out, "=#REF!+1");
}

TEST(FormulaParse, RefusesMalformedTexts)
{
    // Among them are wrong argument counts (IF(), ROUND(1), ABS(1,2)), array rows of unequal
    // length, arrays holding a reference or a sum, and the German separator in an English text.
    const char *bad[] = {
        "",          "=",           "=1+",       "=(1+2",      "=1+2)",        "=SUM(1,2",   "=\"open",
        "=#BOGUS!",  "=A1:",        "='Sheet",   "='Sheet'A1", "=[BOOK.XLS",   "=[B]S",      "=Sheet1!",
        "=1 2",      "=A1B1(",      "=IF()",     "=ROUND(1)",  "=ABS(1,2)",    "=$",         "=A$",
        "={1,2;3}", "={A1}", "={1,2", "={1+1}",     "=1..2",        "=**2",       "=SUM(1;2)",
        "=Sheet1!SUM(1)", "=@A1",
    };
    for (const char *t : bad) {
        std::string err;
        KV_FORMULA *f = kv_formula_parse(t, english(), 0, 0, &err);
        EXPECT_EQ(f, nullptr) << t;
        EXPECT_FALSE(err.empty()) << t;
        kv_formula_free(f);
    }
    // R1C1 forms that are not references
    const char *bad_r1c1[] = {"=R[1C", "=R[]C", "=R0C1", "=R1C257", "=R16385C1", "=R[99999]C"};
    // R1C1 numbers start at 1 and end at row 16384 and column 256, the cell A1 notation calls
    // IV16384, so 0, 257 and 16385 fall outside.
    for (const char *t : bad_r1c1) {
        KV_FORMULA *f = kv_formula_parse(t, english(true), 0, 0, nullptr);
        EXPECT_EQ(f, nullptr) << t;
        kv_formula_free(f);
    }
}

TEST(FormulaParse, LimitsLengthNestingAndArguments)
{
    std::string err;
    std::string longest = "=1";
    // Starts at 2 characters and grows by 2, so it meets an even limit exactly; the assertion
    // guards that. One digit more turns the last 1 into 11, still a sound formula, so only its
    // length can get it refused.
    while (longest.size() + 2 <= KV_MAX_FORMULA)
        longest += "+1";
    ASSERT_EQ(longest.size(), (size_t)KV_MAX_FORMULA);
    KV_FORMULA *f = kv_formula_parse(longest.c_str(), english(), 0, 0, &err);
    EXPECT_NE(f, nullptr) << err;
    kv_formula_free(f);
    std::string over = longest + "1";
    EXPECT_EQ(kv_formula_parse(over.c_str(), english(), 0, 0, &err), nullptr);
    EXPECT_NE(err.find("longer than"), std::string::npos);

    std::string deep = "=" + std::string(KV_MAX_DEPTH + 1, '(') + "1" + std::string(KV_MAX_DEPTH + 1, ')');
    EXPECT_EQ(kv_formula_parse(deep.c_str(), english(), 0, 0, &err), nullptr);
    EXPECT_NE(err.find("nested"), std::string::npos);
    std::string ok = "=" + std::string(KV_MAX_DEPTH, '(') + "1" + std::string(KV_MAX_DEPTH, ')');
    f = kv_formula_parse(ok.c_str(), english(), 0, 0, &err);
    EXPECT_NE(f, nullptr) << err;
    kv_formula_free(f);
    // These are 502 characters, well under the length limit, so length is not the reason: a long
    // run of signs is refused just as deep brackets are.
    std::string signs = "=" + std::string(500, '-') + "1";
    EXPECT_EQ(kv_formula_parse(signs.c_str(), english(), 0, 0, &err), nullptr);

    // One argument here and 29 from the loop make 30, which is accepted; the 31st is refused.
    std::string args30 = "=KV_X(1";
    for (int i = 1; i < 30; i++)
        args30 += ",1";
    f = kv_formula_parse((args30 + ")").c_str(), english(), 0, 0, &err);
    EXPECT_NE(f, nullptr) << err;
    kv_formula_free(f);
    EXPECT_EQ(kv_formula_parse((args30 + ",1)").c_str(), english(), 0, 0, &err), nullptr);

    // The whole formula has only 259 characters, so it is the 256 inside the quotes that are too
    // many.
    std::string text256 = "=\"" + std::string(256, 'x') + "\"";
    EXPECT_EQ(kv_formula_parse(text256.c_str(), english(), 0, 0, &err), nullptr);
}

// Random texts from formula pieces and raw bytes: the parser must answer
// (a tree or a reason) and a tree must print and parse again to the same text.
TEST(FormulaParse, FuzzNeverCrashesAndReprintsStably)
{
    const char *pieces[] = {"=",  "A1", "$B$2", ":",    "(",   ")",   ",",     "+",    "-",    "*",   "/",
                            "^",  "&",  "%",    "<",    ">",   "<=",  "<>",    "\"",   "\"\"", "'",   "!",
                            "[",  "]",  "SUM(", "IF(",  "R",   "C",   "[-1]",  "1",    "2.5",  "E",   "#N/A",
                            "#",  " ",  "Name", "TRUE", "{",   ";",   "Sheet1!", "RC[1]", "\xC3\xA4", "\x01"};
    std::mt19937 rng(12345);
    int parsed = 0;
    for (int i = 0; i < 20000; i++) {
        std::string t;
        int n = (int)(rng() % 24);
        for (int k = 0; k < n; k++) {
            // About one piece in ten is a raw byte from 1 to 255; 0 is left out because c_str
            // would end the text there.
            if (rng() % 10 == 0)
                t += (char)(rng() % 255 + 1);
            else
                t += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
        }
        KV_STYLE style = english(rng() % 2 == 0);
        std::string err;
        KV_FORMULA *f = kv_formula_parse(t.c_str(), style, (uint16_t)(rng() % 20), (uint16_t)(rng() % 20), &err);
        if (!f) {
            EXPECT_FALSE(err.empty()) << t;
            continue;
        }
        parsed++;
        // Parsed at a random cell but printed at row 5, col 5, so a relative reference may move
        // off the sheet and print as #REF!; such texts are left out of the round trip. f is freed
        // first, so skipping leaks nothing.
        std::string once = kv_formula_text(f, style, 5, 5);
        kv_formula_free(f);
        if (once.find("#REF!") != std::string::npos)
            continue;
        KV_FORMULA *g = kv_formula_parse(once.c_str(), style, 5, 5, &err);
        ASSERT_NE(g, nullptr) << t << " -> " << once << ": " << err;
        EXPECT_EQ(kv_formula_text(g, style, 5, 5), once) << t;
        kv_formula_free(g);
    }
    EXPECT_GT(parsed, 100); // the generator reaches the parser's good paths too
}

} // namespace
