// A bounded fuzz run of the whole engine: random formulas built from pieces
// of real ones are parsed, evaluated on a worksheet and on a macro sheet, and
// recalculated, over a small workbook. Nothing may crash, hang or leak; every
// answer is a value.
#include "fakebook.h"

#include "host/formula/macro.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// A random formula from a small grammar, so most of them parse and reach the evaluator.
std::string random_expr(std::mt19937 &rng, int depth, bool r1c1)
{
    static const char *atoms_a1[] = {"A1", "B2:C3", "A:A", "2:2", "$A$1", "Sheet1!A1", "'Data Sheet'!A1:B2",
                                     "!A1", "E1", "IV16384", "Three", "Multi", "Nope"};
    static const char *atoms_r1c1[] = {"R1C1", "R[-1]C", "RC[1]:R[2]C[3]", "C1", "R2", "R[1]C[-300]", "Sheet1!RC"};
    static const char *literals[] = {"1", "0", "-1", "1E+308", "0.5", "\"a\"", "\"\"", "\"5\"", "TRUE", "#N/A",
                                     "#DIV/0!", "{1,2;3,4}", "{\"a\",TRUE}"};
    static const char *ops[] = {"+", "-", "*", "/", "^", "&", "=", "<>", "<", ">="};
    static const char *fns[] = {"SUM", "IF", "INDEX", "MATCH", "VLOOKUP", "ROUND", "MID", "REPT", "CHOOSE",
                                "COUNTIF", "SUMIF", "LN", "MOD", "GOTO", "RETURN", "HALT", "ERROR", "SELECT",
                                "KV_TWICE", "SUMPRODUCT", "SUBSTITUTE", "SEARCH", "CONCATENATE", "AND", "ISBLANK",
                                "ROWS", "INDEX", "COUNT", "AVERAGE", "FORMULA", "MEDIAN", "FACT", "TRIM", "NOSUCH"};
    int pick = depth <= 0 ? (int)(rng() % 2) : (int)(rng() % 6);
    switch (pick) {
    case 0:
        return r1c1 ? atoms_r1c1[rng() % (sizeof atoms_r1c1 / sizeof *atoms_r1c1)]
                    : atoms_a1[rng() % (sizeof atoms_a1 / sizeof *atoms_a1)];
    case 1: return literals[rng() % (sizeof literals / sizeof *literals)];
    case 2:
        return random_expr(rng, depth - 1, r1c1) + ops[rng() % (sizeof ops / sizeof *ops)] +
               random_expr(rng, depth - 1, r1c1);
    case 3: return "(" + random_expr(rng, depth - 1, r1c1) + ")";
    case 4: return (rng() % 2 ? "-" : "") + random_expr(rng, depth - 1, r1c1) + (rng() % 4 ? "" : "%");
    default: {
        std::string t = fns[rng() % (sizeof fns / sizeof *fns)];
        t += "(";
        int n = (int)(rng() % 4);
        for (int i = 0; i < n; i++) {
            if (i)
                t += ",";
            if (rng() % 6)
                t += random_expr(rng, depth - 1, r1c1);
        }
        return t + ")";
    }
    }
}

TEST(FormulaFuzz, EvaluatesRandomFormulasSafely)
{
    std::mt19937 rng(4242);
    FAKEBOOK book;
    book.put(1, 0, 0, "1");
    book.put(1, 1, 0, "x");
    book.put_value(1, 1, 1, KV_ERROR(xlerrNA));
    book.put(2, 0, 0, "10");
    book.define("Three", {KV_AREA{1, 0, 2, 0, 0}});
    book.define("Multi", {KV_AREA{1, 0, 1, 0, 0}, KV_AREA{2, 0, 0, 0, 0}});
    int evaluated = 0;
    for (int i = 0; i < 3000; i++) {
        book.ctx.style.r1c1 = rng() % 4 == 0;
        std::string t = "=" + random_expr(rng, 4, book.ctx.style.r1c1);
        uint16_t row = (uint16_t)(rng() % 8), col = (uint16_t)(rng() % 8);
        KV_FORMULA *f = kv_formula_parse(t.c_str(), book.ctx.style, row, col, nullptr);
        if (!f)
            continue;
        evaluated++;
        for (uint32_t sheet : {1u, 4u}) {
            KV_VALUE v = kv_formula_eval(&book.ctx, f, sheet, row, col);
            KV_VALUE plain = kv_value_of(&book.ctx, v);
            EXPECT_NE(plain.type, KV_REF) << t;
            EXPECT_LE(plain.text.size(), (size_t)KV_MAX_TEXT) << t;
        }
        // Some go into cells of both sheets, then the sheet is recalculated and the macro run.
        if (rng() % 8 == 0) {
            std::string a1 = kv_formula_text(f, KV_STYLE(), row, col);
            book.ctx.style.r1c1 = false;
            book.put(1, (uint16_t)(4 + rng() % 2), 4, a1);
            book.put(4, (uint16_t)(rng() % 3), 0, a1);
            kv_recalc_sheet(&book.ctx, 1);
            KV_MACRO_RESULT r;
            kv_macro_run(&book.ctx, 4, 0, 0, &r, 200);
        }
        kv_formula_free(f);
    }
    EXPECT_GT(evaluated, 1500);
}

} // namespace
