// fnmore — built-ins beyond the core set: statistics, lookups, conditional
// counts and sums, text search and replacement, trigonometry. Workbooks other
// programs wrote use them, and a formula the engine cannot compute would lose
// its value at the next recalculation.
#include "host/formula/builtins.h"

#include "host/formula/eval.h"
#include "host/formula/formula.h"
#include "platform/xlcall/xlcall.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// One rectangle of values, whether a reference, an array or a single value.
struct GRID {
    KV_EVAL *ev;
    // Borrowed, not copied: the value must stay alive and in place for as long as the grid is
    // read.
    const KV_VALUE *v;
    long rows, cols;
    // Takes zero-based offsets within the rectangle and does not check them, so callers loop
    // within rows and cols. Reference cells go through kv_ev_cell, which computes a formula cell
    // still waiting in this recalculation; an error in a cell comes back as an ordinary value.
    KV_VALUE at(long r, long c) const
    {
        if (v->type == KV_REF) {
            const KV_AREA &a = v->areas[0];
            return kv_ev_cell(ev, a.sheet, (uint16_t)(a.row1 + r), (uint16_t)(a.col1 + c));
        }
        // Array items lie row by row: in a grid of 3 columns, row 1 column 2 is item 5.
        if (v->type == KV_ARRAY)
            return v->items[(size_t)(r * cols + c)];
        return *v;
    }
};

// Fills g and returns true when the value forms one rectangle. A single value, an error included,
// becomes a 1 by 1 grid, so callers that must stop on errors test for them separately.
bool grid_of(KV_EVAL *ev, const KV_VALUE &v, GRID *g)
{
    *g = GRID{ev, &v, 1, 1};
    if (v.type == KV_REF) {
        // at() reads only the first area, so a reference with several areas, or none, is refused
        // here.
        if (v.areas.size() != 1)
            return false;
        // Both ends belong to the area: rows 4 to 6 make 3 rows.
        g->rows = v.areas[0].row2 - v.areas[0].row1 + 1;
        g->cols = v.areas[0].col2 - v.areas[0].col1 + 1;
    } else if (v.type == KV_ARRAY) {
        // An array whose item count does not fit its shape is refused, because at() would index
        // past its items.
        if (v.items.size() != (size_t)v.rows * v.cols || v.items.empty())
            return false;
        g->rows = v.rows;
        g->cols = v.cols;
    }
    return true;
}

// "*" and "?" as in conditions and lookups, without regard to case.
bool glob(const char *p, const char *t)
{
    // The pattern must use up the whole text; a caller that wants a match at the start only has to
    // end the pattern in "*".
    if (!*p)
        return !*t;
    if (*p == '*') {
        // Lets the star take nothing, then one character more each time, up to the whole text. For
        // "a*c" and "abbc" the rest "c" fits once the star has taken "bb".
        for (const char *s = t;; s++) {
            if (glob(p + 1, s))
                return true;
            if (!*s)
                return false;
        }
    }
    if (!*t)
        return false;
    // The casts are needed because tolower is undefined for negative char values other than EOF.
    if (*p != '?' && std::tolower((unsigned char)*p) != std::tolower((unsigned char)*t))
        return false;
    return glob(p + 1, t + 1);
}

// A condition of COUNTIF and SUMIF: "5", ">=2", "<>x", "a*", "" ...
struct CRITERION {
    // Room for two characters and the terminator.
    char op[3];      // "=", "<>", "<", "<=", ">", ">="
    KV_VALUE operand;
};

uint16_t criterion_of(KV_EVAL *ev, const KV_VALUE &arg, CRITERION *c)
{
    KV_VALUE s = kv_ev_scalar(ev, arg);
    // Without a written operator the condition is equality; this also holds for operands that are
    // not text.
    std::strcpy(c->op, "=");
    if (s.type == KV_ERR)
        return s.err;
    if (s.type != KV_STR) {
        // A blank condition becomes the empty text, which meets() treats as a test for blank
        // cells.
        c->operand = s.type == KV_BLANK || s.type == KV_MISSING ? KV_TEXT("") : s;
        return 0;
    }
    const std::string &t = s.text;
    size_t skip = 0;
    // The two-character operators come first; otherwise "<=5" would be taken as "<" with the
    // operand "=5".
    for (const char *op : {"<=", ">=", "<>", "<", ">", "="})
        if (t.compare(0, std::strlen(op), op) == 0) {
            std::strcpy(c->op, op);
            skip = std::strlen(op);
            break;
        }
    // The rest gets its kind from its spelling: ">=2" compares with the number 2, "TRUE" in any
    // case becomes a logical, and anything else stays text.
    std::string rest = t.substr(skip);
    double d;
    if (kv_text_number(rest, &d))
        c->operand = KV_NUMBER(d);
    else if (strcasecmp(rest.c_str(), "TRUE") == 0 || strcasecmp(rest.c_str(), "FALSE") == 0)
        c->operand = KV_LOGICAL(strcasecmp(rest.c_str(), "TRUE") == 0);
    else
        c->operand = KV_TEXT(rest);
    return 0;
}

bool meets(const CRITERION &c, const KV_VALUE &v)
{
    bool ne = std::strcmp(c.op, "<>") == 0;
    const KV_VALUE &o = c.operand;
    // Equality with a text goes through glob, so wildcards work for "=" and "<>" only; the
    // ordering operators compare the text as it is.
    if (o.type == KV_STR && (c.op[0] == '=' || ne)) {
        bool same;
        // An empty operand stands for blank cells and empty texts, so "<>" alone is met by every
        // cell that holds something, errors included.
        if (o.text.empty())
            same = v.type == KV_BLANK || (v.type == KV_STR && v.text.empty());
        else
            same = v.type == KV_STR && glob(o.text.c_str(), v.text.c_str());
        return ne ? !same : same;
    }
    // Numbers meet numbers, texts texts, logicals logicals; "<>" meets every other kind.
    bool kinds = (o.type == KV_NUM && v.type == KV_NUM) || (o.type == KV_STR && v.type == KV_STR) ||
                 (o.type == KV_BOOL && v.type == KV_BOOL);
    // A text in the range does not meet ">5", nor does a blank cell, but both meet "<>5".
    if (!kinds)
        return ne;
    // The cell's value comes first, so a negative r means the cell lies below the operand.
    int r = kv_compare_values(v, o);
    if (ne)
        return r != 0;
    if (!std::strcmp(c.op, "="))
        return r == 0;
    if (!std::strcmp(c.op, "<"))
        return r < 0;
    if (!std::strcmp(c.op, "<="))
        return r <= 0;
    if (!std::strcmp(c.op, ">"))
        return r > 0;
    return r >= 0;
}

// Position (0-based) of a value in a row or column: exact (type 0), or the
// last not above it in ascending data (1), or not below it in descending (-1).
long find_in_line(const GRID &g, bool by_row, const KV_VALUE &key, int type)
{
    // Only the first row or the first column of the grid is searched.
    long n = by_row ? g.cols : g.rows;
    long found = -1;
    for (long i = 0; i < n; i++) {
        KV_VALUE v = by_row ? g.at(0, i) : g.at(i, 0);
        // The exact search needs no order and returns the first hit. A text key may hold
        // wildcards; other keys must match in kind as well as in value.
        if (type == 0) {
            bool same = key.type == KV_STR && v.type == KV_STR ? glob(key.text.c_str(), v.text.c_str())
                                                                 : (v.type == key.type && kv_compare_values(v, key) == 0);
            if (same)
                return i;
            continue;
        }
        bool kinds = (v.type == KV_NUM && key.type == KV_NUM) || (v.type == KV_STR && key.type == KV_STR) ||
                     (v.type == KV_BOOL && key.type == KV_BOOL);
        // Cells of another kind are passed over without ending the search, so a text heading above
        // numbers does no harm.
        if (!kinds)
            continue;
        // Equal values keep the walk going, so the last of several duplicates wins. With key 25 in
        // 10, 20, 30, position 1 is kept and 30 ends the walk; in unsorted data whatever follows
        // that first larger value is not seen.
        int r = kv_compare_values(v, key);
        if (type > 0 ? r <= 0 : r >= 0)
            found = i;
        else
            break;
    }
    return found;
}

// With vertical set, the key is sought down the first column and the result is read across the
// found row; otherwise rows and columns change places.
KV_VALUE lookup(KV_EVAL *ev, int argc, const KV_VALUE *a, bool vertical)
{
    KV_VALUE key = kv_ev_scalar(ev, a[0]);
    if (key.type == KV_ERR)
        return key;
    GRID g;
    if (!grid_of(ev, a[1], &g))
        return KV_ERROR(xlerrValue);
    double index;
    if (uint16_t e = kv_ev_number(ev, a[2], &index))
        return KV_ERROR(e);
    // A missing or omitted fourth argument means approximate search, which relies on ascending
    // data.
    bool approx = true;
    if (argc > 3 && a[3].type != KV_MISSING)
        if (uint16_t e = kv_ev_logical(ev, a[3], &approx))
            return KV_ERROR(e);
    // An index below 1 is #VALUE!, while one beyond the table is #REF!. Both are settled before
    // the search, so they take precedence over #N/A.
    if (index < 1)
        return KV_ERROR(xlerrValue);
    if (index > (vertical ? g.cols : g.rows))
        return KV_ERROR(xlerrRef);
    long at = find_in_line(g, !vertical, key, approx ? 1 : 0);
    if (at < 0)
        return KV_ERROR(xlerrNA);
    // The index counts from 1 and loses its fraction: 2.7 in a table of three columns reads offset
    // 1.
    long k = (long)index - 1;
    return vertical ? g.at(at, k) : g.at(k, at);
}

// Sample (n - 1) or population variance of the numbers.
KV_VALUE variance(KV_EVAL *ev, int argc, const KV_VALUE *a, bool sample, bool root)
{
    std::vector<double> v;
    if (uint16_t e = kv_fn_numbers(ev, argc, a, &v))
        return KV_ERROR(e);
    size_t n = v.size();
    // The divisor is n - 1 for a sample, so one number is not enough there; a population needs at
    // least one.
    if (n < (sample ? 2u : 1u))
        return KV_ERROR(xlerrDiv0);
    double mean = 0;
    for (double d : v)
        mean += d;
    mean /= (double)n;
    // A second pass sums the squared distances from the mean. For 2, 4, 6 the mean is 4 and the
    // sum 8: the sample variance is 4 with root 2, the population variance 8/3.
    double ss = 0;
    for (double d : v)
        ss += (d - mean) * (d - mean);
    double var = ss / (double)(sample ? n - 1 : n);
    return kv_number_result(root ? std::sqrt(var) : var);
}

KV_VALUE math1(KV_EVAL *ev, const KV_VALUE *a, double (*fn)(double), double lo, double hi)
{
    double x;
    if (uint16_t e = kv_ev_number(ev, a[0], &x))
        return KV_ERROR(e);
    // Both limits are allowed values. Functions without a limited domain pass plus and minus
    // HUGE_VAL, which leaves the check without effect.
    if (x < lo || x > hi)
        return KV_ERROR(xlerrNum);
    return kv_number_result(fn(x));
}

double to_degrees(double x) { return x * 180.0 / M_PI; }
double to_radians(double x) { return x * M_PI / 180.0; }

// ROUNDUP and ROUNDDOWN: away from or towards zero at the given digits.
KV_VALUE round_dir(KV_EVAL *ev, int argc, const KV_VALUE *a, bool up)
{
    double x, d;
    if (uint16_t e = kv_fn_number_and_digits(ev, argc, a, &x, &d))
        return KV_ERROR(e);
    // The digits lose their fraction, and negative digits round to the left of the decimal point:
    // -2 gives p = 0.01, so steps of 100.
    double p = std::pow(10.0, std::trunc(d));
    double scaled = std::fabs(x) * p;
    // When scaling overflows, or p itself has shrunk to 0, the number is given back unchanged
    // instead of dividing by such a p.
    if (!std::isfinite(scaled) || p == 0)
        return KV_NUMBER(x);
    char buf[40];
    // In binary 1.1 * 100 comes out slightly above 110, and ceil would make it 111; fifteen digits
    // bring it back to 110.
    std::snprintf(buf, sizeof buf, "%.15g", scaled); // as written, not as its binary neighbour
    scaled = std::strtod(buf, nullptr);
    // Rounding works on the magnitude and the sign returns below: -2.341 at two digits scales to
    // 234.1, goes up to 235 and ends as -2.35.
    double r = (up ? std::ceil(scaled) : std::floor(scaled)) / p;
    return kv_number_result(x < 0 ? -r : r);
}

KV_VALUE multiple(KV_EVAL *ev, const KV_VALUE *a, bool up)
{
    double x, sig;
    if (uint16_t e = kv_ev_number(ev, a[0], &x))
        return KV_ERROR(e);
    if (uint16_t e = kv_ev_number(ev, a[1], &sig))
        return KV_ERROR(e);
    // A step of 0 gives 0 when rounding up and #DIV/0! when rounding down; the division below must
    // not be reached with it.
    if (sig == 0)
        return up ? KV_NUMBER(0) : KV_ERROR(xlerrDiv0);
    if ((x > 0 && sig < 0) || (x < 0 && sig > 0))
        return KV_ERROR(xlerrNum);
    // With equal signs the quotient is not negative, so "up" leads away from zero for negative
    // pairs too: -2.5 by -2 gives 1.25, then 2, then -4.
    double q = x / sig;
    char buf[40];
    // Fifteen digits remove binary noise before the rounding: 0.3 / 0.1 comes out just below 3,
    // and floor would otherwise give 2.
    std::snprintf(buf, sizeof buf, "%.15g", q);
    q = std::strtod(buf, nullptr);
    return kv_number_result((up ? std::ceil(q) : std::floor(q)) * sig);
}

uint16_t text_arg(KV_EVAL *ev, const KV_VALUE &v, std::string *out) { return kv_ev_text(ev, v, out); }

KV_VALUE find_text(KV_EVAL *ev, int argc, const KV_VALUE *a, bool exact)
{
    std::string what, within;
    double start;
    if (uint16_t e = text_arg(ev, a[0], &what))
        return KV_ERROR(e);
    if (uint16_t e = text_arg(ev, a[1], &within))
        return KV_ERROR(e);
    if (uint16_t e = kv_fn_arg_number(ev, argc, a, 2, 1, &start))
        return KV_ERROR(e);
    // The start counts from 1 and may lie one past the end, where an empty search text is still
    // found.
    if (start < 1 || start > (double)within.size() + 1)
        return KV_ERROR(xlerrValue);
    size_t from = (size_t)start - 1;
    if (exact) {
        size_t at = within.find(what, from);
        return at == std::string::npos ? KV_ERROR(xlerrValue) : KV_NUMBER((double)at + 1);
    }
    // glob has to consume the whole text, so the added star turns it into a match of the beginning
    // at each position. "b?" in "abc" becomes "b?*", fits at offset 1 and gives 2.
    std::string pattern = what + "*";
    // The position just past the last character is tried as well, for patterns that match nothing
    // at all.
    for (size_t i = from; i <= within.size(); i++)
        if (glob(pattern.c_str(), within.c_str() + i))
            return KV_NUMBER((double)i + 1);
    return KV_ERROR(xlerrValue);
}

} // namespace

KV_VALUE fn_sin(KV_EVAL *ev, int, const KV_VALUE *a) { return math1(ev, a, std::sin, -HUGE_VAL, HUGE_VAL); }
KV_VALUE fn_cos(KV_EVAL *ev, int, const KV_VALUE *a) { return math1(ev, a, std::cos, -HUGE_VAL, HUGE_VAL); }
KV_VALUE fn_tan(KV_EVAL *ev, int, const KV_VALUE *a) { return math1(ev, a, std::tan, -HUGE_VAL, HUGE_VAL); }
KV_VALUE fn_asin(KV_EVAL *ev, int, const KV_VALUE *a) { return math1(ev, a, std::asin, -1, 1); }
KV_VALUE fn_acos(KV_EVAL *ev, int, const KV_VALUE *a) { return math1(ev, a, std::acos, -1, 1); }
KV_VALUE fn_atan(KV_EVAL *ev, int, const KV_VALUE *a) { return math1(ev, a, std::atan, -HUGE_VAL, HUGE_VAL); }
KV_VALUE fn_degrees(KV_EVAL *ev, int, const KV_VALUE *a) { return math1(ev, a, to_degrees, -HUGE_VAL, HUGE_VAL); }
KV_VALUE fn_radians(KV_EVAL *ev, int, const KV_VALUE *a) { return math1(ev, a, to_radians, -HUGE_VAL, HUGE_VAL); }

// ATAN2(x, y), in the spreadsheet's argument order.
KV_VALUE fn_atan2(KV_EVAL *ev, int, const KV_VALUE *a)
{
    double x, y;
    if (uint16_t e = kv_ev_number(ev, a[0], &x))
        return KV_ERROR(e);
    if (uint16_t e = kv_ev_number(ev, a[1], &y))
        return KV_ERROR(e);
    // The angle of the origin is reported as #DIV/0!, although std::atan2 would return a value.
    if (x == 0 && y == 0)
        return KV_ERROR(xlerrDiv0);
    // The C function takes y first, hence the swap.
    return KV_NUMBER(std::atan2(y, x));
}

KV_VALUE fn_fact(KV_EVAL *ev, int, const KV_VALUE *a)
{
    double x;
    if (uint16_t e = kv_ev_number(ev, a[0], &x))
        return KV_ERROR(e);
    // 170 is the largest whole number whose factorial fits a double. Fractions are dropped in the
    // loop, so 5.9 gives 120, and 0 gives 1 because the loop does not run.
    if (x < 0 || x > 170)
        return KV_ERROR(xlerrNum);
    double f = 1;
    for (int i = 2; i <= (int)x; i++)
        f *= i;
    return KV_NUMBER(f);
}

KV_VALUE fn_roundup(KV_EVAL *ev, int argc, const KV_VALUE *a) { return round_dir(ev, argc, a, true); }
KV_VALUE fn_rounddown(KV_EVAL *ev, int argc, const KV_VALUE *a) { return round_dir(ev, argc, a, false); }
KV_VALUE fn_ceiling(KV_EVAL *ev, int, const KV_VALUE *a) { return multiple(ev, a, true); }
KV_VALUE fn_floor(KV_EVAL *ev, int, const KV_VALUE *a) { return multiple(ev, a, false); }

KV_VALUE fn_product(KV_EVAL *ev, int argc, const KV_VALUE *a)
{
    std::vector<double> v;
    if (uint16_t e = kv_fn_numbers(ev, argc, a, &v))
        return KV_ERROR(e);
    // Without any numbers the answer is 0, not the 1 the loop below would start from.
    if (v.empty())
        return KV_NUMBER(0);
    double p = 1;
    for (double d : v)
        p *= d;
    return kv_number_result(p);
}

KV_VALUE fn_var(KV_EVAL *ev, int argc, const KV_VALUE *a) { return variance(ev, argc, a, true, false); }
KV_VALUE fn_varp(KV_EVAL *ev, int argc, const KV_VALUE *a) { return variance(ev, argc, a, false, false); }
KV_VALUE fn_stdev(KV_EVAL *ev, int argc, const KV_VALUE *a) { return variance(ev, argc, a, true, true); }
KV_VALUE fn_stdevp(KV_EVAL *ev, int argc, const KV_VALUE *a) { return variance(ev, argc, a, false, true); }

KV_VALUE fn_median(KV_EVAL *ev, int argc, const KV_VALUE *a)
{
    std::vector<double> v;
    if (uint16_t e = kv_fn_numbers(ev, argc, a, &v))
        return KV_ERROR(e);
    if (v.empty())
        return KV_ERROR(xlerrNum);
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    // For an even count the two middle values are averaged: 1, 2, 3, 10 gives 2.5. Both indexes
    // depend on the sort above.
    return KV_NUMBER(n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

// SUMPRODUCT: same-shaped ranges multiplied cell by cell; what is not a number counts 0.
KV_VALUE fn_sumproduct(KV_EVAL *ev, int argc, const KV_VALUE *a)
{
    std::vector<GRID> grids(argc);
    for (int i = 0; i < argc; i++) {
        if (a[i].type == KV_ERR)
            return a[i];
        // Each shape is compared with the first one, which is already filled when i is 0; a 3 by 1
        // range does not pair with a 1 by 3 range.
        if (!grid_of(ev, a[i], &grids[i]) || grids[i].rows != grids[0].rows || grids[i].cols != grids[0].cols)
            return KV_ERROR(xlerrValue);
    }
    double sum = 0;
    for (long r = 0; r < grids[0].rows; r++)
        for (long c = 0; c < grids[0].cols; c++) {
            double p = 1;
            for (const GRID &g : grids) {
                KV_VALUE v = g.at(r, c);
                if (v.type == KV_ERR)
                    return v;
                // A cell that is not a number makes the product 0, but the loop goes on so that an
                // error in a later range at the same place is still returned.
                p *= v.type == KV_NUM ? v.num : 0;
            }
            sum += p;
        }
    return kv_number_result(sum);
}

KV_VALUE fn_countif(KV_EVAL *ev, int, const KV_VALUE *a)
{
    CRITERION c;
    if (uint16_t e = criterion_of(ev, a[1], &c))
        return KV_ERROR(e);
    GRID g;
    // Only a reference is accepted as the range; arrays and plain values give #VALUE!. Error cells
    // inside it do not stop the count, they simply meet the condition or not.
    if (a[0].type != KV_REF || !grid_of(ev, a[0], &g))
        return KV_ERROR(xlerrValue);
    double n = 0;
    for (long r = 0; r < g.rows; r++)
        for (long col = 0; col < g.cols; col++)
            if (meets(c, g.at(r, col)))
                n++;
    return KV_NUMBER(n);
}

// SUMIF(range, condition, [sum range]): the sum range takes the range's shape from its top-left cell.
KV_VALUE fn_sumif(KV_EVAL *ev, int argc, const KV_VALUE *a)
{
    CRITERION c;
    if (uint16_t e = criterion_of(ev, a[1], &c))
        return KV_ERROR(e);
    GRID g, s;
    if (a[0].type != KV_REF || !grid_of(ev, a[0], &g))
        return KV_ERROR(xlerrValue);
    // Held as a local value because its area is resized below; without a sum range the tested
    // cells themselves are added.
    KV_VALUE sum_ref = argc > 2 && a[2].type != KV_MISSING ? a[2] : a[0];
    if (sum_ref.type != KV_REF || sum_ref.areas.size() != 1)
        return KV_ERROR(xlerrValue);
    KV_AREA &sa = sum_ref.areas[0];
    // The resized area must still lie on the sheet. This also keeps the casts to 16 bits below
    // from losing anything.
    if ((long)sa.row1 + g.rows > KV_MAX_ROWS || (long)sa.col1 + g.cols > KV_MAX_COLS)
        return KV_ERROR(xlerrRef);
    // For the range A1:A10 and the sum range C5:C6 the cells added come from C5:C14; only the
    // top-left cell of the sum range counts.
    sa.row2 = (uint16_t)(sa.row1 + g.rows - 1);
    sa.col2 = (uint16_t)(sa.col1 + g.cols - 1);
    // This cannot fail, as the value was just checked to be a reference with a single area.
    grid_of(ev, sum_ref, &s);
    double sum = 0;
    for (long r = 0; r < g.rows; r++)
        for (long col = 0; col < g.cols; col++) {
            // The sum cell is read only after its partner meets the condition, so errors beside
            // unmet cells do not reach the result.
            if (!meets(c, g.at(r, col)))
                continue;
            KV_VALUE v = s.at(r, col);
            if (v.type == KV_ERR)
                return v;
            if (v.type == KV_NUM)
                sum += v.num;
        }
    return kv_number_result(sum);
}

KV_VALUE fn_countblank(KV_EVAL *ev, int, const KV_VALUE *a)
{
    GRID g;
    if (a[0].type != KV_REF || !grid_of(ev, a[0], &g))
        return KV_ERROR(xlerrValue);
    double n = 0;
    for (long r = 0; r < g.rows; r++)
        for (long c = 0; c < g.cols; c++) {
            KV_VALUE v = g.at(r, c);
            // A cell holding an empty text, such as a formula that returned "", counts as blank
            // too.
            if (v.type == KV_BLANK || (v.type == KV_STR && v.text.empty()))
                n++;
        }
    return KV_NUMBER(n);
}

KV_VALUE fn_match(KV_EVAL *ev, int argc, const KV_VALUE *a)
{
    KV_VALUE key = kv_ev_scalar(ev, a[0]);
    if (key.type == KV_ERR)
        return key;
    double type;
    // The match type defaults to 1, the ascending search; only its sign is used further on.
    if (uint16_t e = kv_fn_arg_number(ev, argc, a, 2, 1, &type))
        return KV_ERROR(e);
    GRID g;
    // The range must be a single row or column. Anything wider gives #N/A here, as does a value
    // that forms no rectangle.
    if (!grid_of(ev, a[1], &g) || (g.rows != 1 && g.cols != 1))
        return KV_ERROR(xlerrNA);
    long at = find_in_line(g, g.rows == 1, key, type > 0 ? 1 : type < 0 ? -1 : 0);
    // Turns the offset from 0 into a position from 1, relative to the range and not to the sheet.
    return at < 0 ? KV_ERROR(xlerrNA) : KV_NUMBER((double)at + 1);
}

KV_VALUE fn_vlookup(KV_EVAL *ev, int argc, const KV_VALUE *a) { return lookup(ev, argc, a, true); }
KV_VALUE fn_hlookup(KV_EVAL *ev, int argc, const KV_VALUE *a) { return lookup(ev, argc, a, false); }

KV_VALUE fn_choose(KV_EVAL *ev, int argc, const KV_VALUE *a)
{
    double i;
    if (uint16_t e = kv_ev_number(ev, a[0], &i))
        return KV_ERROR(e);
    // argc includes the index itself, so with two choices it is 3 and the index must stay below 3;
    // 2.9 still selects the second choice.
    if (i < 1 || i >= argc)
        return KV_ERROR(xlerrValue);
    // The chosen argument is returned as it stands, so a reference remains a reference for the
    // caller.
    return a[(int)i];
}

KV_VALUE fn_iferror(KV_EVAL *ev, int, const KV_VALUE *a)
{
    KV_VALUE v = kv_ev_scalar(ev, a[0]);
    // Only the test uses the single value; without an error the original argument is returned, not
    // the value taken from it.
    return v.type == KV_ERR ? a[1] : a[0];
}

KV_VALUE fn_n(KV_EVAL *ev, int, const KV_VALUE *a)
{
    KV_VALUE v = kv_ev_scalar(ev, a[0]);
    if (v.type == KV_ERR || v.type == KV_NUM)
        return v;
    // TRUE gives 1; FALSE, texts and blanks give 0. A text is not read as a number here, so "12"
    // gives 0 as well.
    return KV_NUMBER(v.type == KV_BOOL && v.logical ? 1 : 0);
}

KV_VALUE fn_t(KV_EVAL *ev, int, const KV_VALUE *a)
{
    KV_VALUE v = kv_ev_scalar(ev, a[0]);
    if (v.type == KV_ERR || v.type == KV_STR)
        return v;
    return KV_TEXT("");
}

KV_VALUE fn_char(KV_EVAL *ev, int, const KV_VALUE *a)
{
    double x;
    if (uint16_t e = kv_ev_number(ev, a[0], &x))
        return KV_ERROR(e);
    // The upper limit is exclusive to allow fractions: 255.9 is accepted and becomes 255, the
    // highest value a byte holds.
    if (x < 1 || x >= 256)
        return KV_ERROR(xlerrValue);
    return KV_TEXT(std::string(1, (char)(unsigned char)x));
}

KV_VALUE fn_code(KV_EVAL *ev, int, const KV_VALUE *a)
{
    std::string t;
    if (uint16_t e = text_arg(ev, a[0], &t))
        return KV_ERROR(e);
    if (t.empty())
        return KV_ERROR(xlerrValue);
    // Without the cast, bytes above 127 could come out negative where char is signed.
    return KV_NUMBER((unsigned char)t[0]);
}

KV_VALUE fn_trim(KV_EVAL *ev, int, const KV_VALUE *a)
{
    std::string t, out;
    if (uint16_t e = text_arg(ev, a[0], &t))
        return KV_ERROR(e);
    for (char c : t)
        if (c != ' ' || (!out.empty() && out.back() != ' '))
            out += c;
    // The loop leaves at most one space at the end, so a single removal is enough.
    if (!out.empty() && out.back() == ' ')
        out.pop_back();
    return KV_TEXT(out);
}

KV_VALUE fn_rept(KV_EVAL *ev, int, const KV_VALUE *a)
{
    std::string t;
    double n;
    if (uint16_t e = text_arg(ev, a[0], &t))
        return KV_ERROR(e);
    if (uint16_t e = kv_ev_number(ev, a[1], &n))
        return KV_ERROR(e);
    // The length is worked out before anything is built, so a huge count for a non-empty text
    // fails without using memory. The count is rounded down: 2.9 repeats twice.
    if (n < 0 || (double)t.size() * std::floor(n) > KV_MAX_TEXT)
        return KV_ERROR(xlerrValue);
    std::string out;
    for (long i = 0; i < (long)n; i++)
        out += t;
    return KV_TEXT(out);
}

KV_VALUE fn_exact(KV_EVAL *ev, int, const KV_VALUE *a)
{
    std::string x, y;
    if (uint16_t e = text_arg(ev, a[0], &x))
        return KV_ERROR(e);
    if (uint16_t e = text_arg(ev, a[1], &y))
        return KV_ERROR(e);
    // Compares byte by byte, so case matters, unlike in kv_compare_values.
    return KV_LOGICAL(x == y);
}

KV_VALUE fn_find(KV_EVAL *ev, int argc, const KV_VALUE *a) { return find_text(ev, argc, a, true); }
KV_VALUE fn_search(KV_EVAL *ev, int argc, const KV_VALUE *a) { return find_text(ev, argc, a, false); }

KV_VALUE fn_substitute(KV_EVAL *ev, int argc, const KV_VALUE *a)
{
    std::string t, from, to;
    double which = 0;
    if (uint16_t e = text_arg(ev, a[0], &t))
        return KV_ERROR(e);
    if (uint16_t e = text_arg(ev, a[1], &from))
        return KV_ERROR(e);
    if (uint16_t e = text_arg(ev, a[2], &to))
        return KV_ERROR(e);
    if (uint16_t e = kv_fn_arg_number(ev, argc, a, 3, 0, &which))
        return KV_ERROR(e);
    // A 0 in which means "replace all" from here on, so a number the user actually gave must be at
    // least 1 to avoid being taken for that default.
    if (argc > 3 && a[3].type != KV_MISSING && which < 1)
        return KV_ERROR(xlerrValue);
    // An empty search text would be found at every position without moving p forward, and the loop
    // would not end.
    if (from.empty())
        return KV_TEXT(t);
    std::string out;
    long seen = 0;
    size_t p = 0;
    // The search resumes behind each match in the original text, so inserted text is not searched
    // again and matches do not overlap: "aaa" holds "aa" once.
    for (size_t at; (at = t.find(from, p)) != std::string::npos; p = at + from.size()) {
        seen++;
        out += t.substr(p, at - p);
        // Matches other than the wanted one are copied back: replacing "-" by "+" in "a-b-c" with
        // which = 2 gives "a-b+c".
        out += (which == 0 || seen == (long)which) ? to : from;
        // Checked on every round so that a long replacement stops early; the tail added after the
        // loop needs a check of its own.
        if (out.size() > KV_MAX_TEXT)
            return KV_ERROR(xlerrValue);
    }
    out += t.substr(p);
    if (out.size() > KV_MAX_TEXT)
        return KV_ERROR(xlerrValue);
    return KV_TEXT(out);
}
