// functions — the built-in worksheet functions and the macro-sheet names the
// host answers through Excel4v.
#include "host/formula/functions.h"

#include "host/formula/builtins.h"
#include "host/formula/eval.h"
#include "host/formula/formula.h"
#include "platform/xlcall/xlcall.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---- shared walks ---------------------------------------------------------------------------

// The numbers of the arguments as SUM, MAX, MIN and AVERAGE take them: in a
// reference or an array only numbers count (an error stops); a direct
// argument must read as a number (logicals as 0 and 1).
uint16_t kv_fn_numbers(KV_EVAL *ev, int argc, const KV_VALUE *args, std::vector<double> *out)
{
    for (int i = 0; i < argc; i++) {
        uint16_t e = kv_ev_each(ev, args[i], [&](const KV_VALUE &v, bool direct) -> uint16_t {
            if (v.type == KV_ERR)
                return v.err;
            if (v.type == KV_NUM) {
                out->push_back(v.num);
                return 0;
            }
            if (!direct || v.type == KV_MISSING)
                return 0;
            double d;
            if (uint16_t err = kv_ev_number(ev, v, &d))
                return err;
            out->push_back(d);
            return 0;
        });
        if (e)
            return e;
    }
    return 0;
}

// The number of argument i, or the error to give back.
uint16_t kv_fn_arg_number(KV_EVAL *ev, int argc, const KV_VALUE *args, int i, double fallback, double *out)
{
    if (i >= argc || args[i].type == KV_MISSING) {
        *out = fallback;
        return 0;
    }
    return kv_ev_number(ev, args[i], out);
}

uint16_t kv_fn_number_and_digits(KV_EVAL *ev, int argc, const KV_VALUE *args, double *x, double *digits)
{
    if (uint16_t e = kv_ev_number(ev, args[0], x))
        return e;
    if (uint16_t e = kv_fn_arg_number(ev, argc, args, 1, 0, digits))
        return e;
    return *digits > 308 || *digits < -308 ? (uint16_t)xlerrNum : 0;
}

namespace {

double round_digits(double x, double digits)
{
    double p = std::pow(10.0, std::trunc(digits));
    double scaled = x * p;
    if (!std::isfinite(scaled) || p == 0)
        return x; // more digits than a double holds: nothing to round
    // Read the scaled value back at 15 digits first, so 2.675 rounds as it is
    // written (267.5), not as its nearest binary value (267.4999...).
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.15g", scaled);
    return std::round(std::strtod(buf, nullptr)) / p;
}

KV_VALUE math1(KV_EVAL *ev, const KV_VALUE *args, double (*fn)(double), bool positive, bool nonnegative)
{
    double x;
    if (uint16_t e = kv_ev_number(ev, args[0], &x))
        return KV_ERROR(e);
    if ((positive && x <= 0) || (nonnegative && x < 0))
        return KV_ERROR(xlerrNum);
    return kv_number_result(fn(x));
}

// ---- the built-ins, by name ---------------------------------------------------------------------

KV_VALUE fn_abs(KV_EVAL *ev, int, const KV_VALUE *a) { return math1(ev, a, std::fabs, false, false); }
KV_VALUE fn_exp(KV_EVAL *ev, int, const KV_VALUE *a) { return math1(ev, a, std::exp, false, false); }
KV_VALUE fn_ln(KV_EVAL *ev, int, const KV_VALUE *a) { return math1(ev, a, std::log, true, false); }
KV_VALUE fn_log10(KV_EVAL *ev, int, const KV_VALUE *a) { return math1(ev, a, std::log10, true, false); }
KV_VALUE fn_sqrt(KV_EVAL *ev, int, const KV_VALUE *a) { return math1(ev, a, std::sqrt, false, true); }
KV_VALUE fn_int(KV_EVAL *ev, int, const KV_VALUE *a) { return math1(ev, a, std::floor, false, false); }

KV_VALUE fn_log(KV_EVAL *ev, int argc, const KV_VALUE *a)
{
    double x, base;
    if (uint16_t e = kv_ev_number(ev, a[0], &x))
        return KV_ERROR(e);
    if (uint16_t e = kv_fn_arg_number(ev, argc, a, 1, 10, &base))
        return KV_ERROR(e);
    if (x <= 0 || base <= 0)
        return KV_ERROR(xlerrNum);
    if (base == 1)
        return KV_ERROR(xlerrDiv0);
    return kv_number_result(std::log(x) / std::log(base));
}

KV_VALUE fn_sign(KV_EVAL *ev, int, const KV_VALUE *a)
{
    double x;
    if (uint16_t e = kv_ev_number(ev, a[0], &x))
        return KV_ERROR(e);
    return KV_NUMBER(x > 0 ? 1 : x < 0 ? -1 : 0);
}

KV_VALUE fn_round(KV_EVAL *ev, int argc, const KV_VALUE *a)
{
    double x, d;
    if (uint16_t e = kv_fn_number_and_digits(ev, argc, a, &x, &d))
        return KV_ERROR(e);
    return kv_number_result(round_digits(x, d));
}

KV_VALUE fn_trunc(KV_EVAL *ev, int argc, const KV_VALUE *a)
{
    double x, d;
    if (uint16_t e = kv_fn_number_and_digits(ev, argc, a, &x, &d))
        return KV_ERROR(e);
    double p = std::pow(10.0, std::trunc(d));
    return kv_number_result(std::trunc(x * p) / p);
}

KV_VALUE fn_mod(KV_EVAL *ev, int, const KV_VALUE *a)
{
    double x, y;
    if (uint16_t e = kv_ev_number(ev, a[0], &x))
        return KV_ERROR(e);
    if (uint16_t e = kv_ev_number(ev, a[1], &y))
        return KV_ERROR(e);
    if (y == 0)
        return KV_ERROR(xlerrDiv0);
    return kv_number_result(x - y * std::floor(x / y)); // the result takes the divisor's sign
}

KV_VALUE fn_power(KV_EVAL *ev, int, const KV_VALUE *a)
{
    double x, y;
    if (uint16_t e = kv_ev_number(ev, a[0], &x))
        return KV_ERROR(e);
    if (uint16_t e = kv_ev_number(ev, a[1], &y))
        return KV_ERROR(e);
    if (x == 0 && y == 0)
        return KV_ERROR(xlerrNum);
    if (x == 0 && y < 0)
        return KV_ERROR(xlerrDiv0);
    return kv_number_result(std::pow(x, y));
}

KV_VALUE fn_pi(KV_EVAL *, int, const KV_VALUE *) { return KV_NUMBER(M_PI); }
KV_VALUE fn_na(KV_EVAL *, int, const KV_VALUE *) { return KV_ERROR(xlerrNA); }
KV_VALUE fn_true(KV_EVAL *, int, const KV_VALUE *) { return KV_LOGICAL(true); }
KV_VALUE fn_false(KV_EVAL *, int, const KV_VALUE *) { return KV_LOGICAL(false); }

KV_VALUE fn_sum(KV_EVAL *ev, int argc, const KV_VALUE *a)
{
    std::vector<double> v;
    if (uint16_t e = kv_fn_numbers(ev, argc, a, &v))
        return KV_ERROR(e);
    double s = 0;
    for (double d : v)
        s += d;
    return kv_number_result(s);
}

KV_VALUE fn_average(KV_EVAL *ev, int argc, const KV_VALUE *a)
{
    std::vector<double> v;
    if (uint16_t e = kv_fn_numbers(ev, argc, a, &v))
        return KV_ERROR(e);
    if (v.empty())
        return KV_ERROR(xlerrDiv0);
    double s = 0;
    for (double d : v)
        s += d;
    return kv_number_result(s / (double)v.size());
}

KV_VALUE extreme(KV_EVAL *ev, int argc, const KV_VALUE *a, bool max)
{
    std::vector<double> v;
    if (uint16_t e = kv_fn_numbers(ev, argc, a, &v))
        return KV_ERROR(e);
    if (v.empty())
        return KV_NUMBER(0);
    double m = v[0];
    for (double d : v)
        m = max ? std::fmax(m, d) : std::fmin(m, d);
    return KV_NUMBER(m);
}
KV_VALUE fn_max(KV_EVAL *ev, int argc, const KV_VALUE *a) { return extreme(ev, argc, a, true); }
KV_VALUE fn_min(KV_EVAL *ev, int argc, const KV_VALUE *a) { return extreme(ev, argc, a, false); }

// COUNT: numbers in references and arrays; direct arguments that read as numbers.
KV_VALUE fn_count(KV_EVAL *ev, int argc, const KV_VALUE *a)
{
    double n = 0;
    for (int i = 0; i < argc; i++)
        kv_ev_each(ev, a[i], [&](const KV_VALUE &v, bool direct) -> uint16_t {
            double d;
            if (v.type == KV_NUM || (direct && v.type == KV_BOOL) ||
                (direct && v.type == KV_STR && kv_text_number(v.text, &d)))
                n++;
            return 0;
        });
    return KV_NUMBER(n);
}

KV_VALUE fn_counta(KV_EVAL *ev, int argc, const KV_VALUE *a)
{
    double n = 0;
    for (int i = 0; i < argc; i++)
        kv_ev_each(ev, a[i], [&](const KV_VALUE &v, bool) -> uint16_t {
            if (v.type != KV_BLANK && v.type != KV_MISSING)
                n++;
            return 0;
        });
    return KV_NUMBER(n);
}

// AND/OR: logicals and numbers count; texts in references are passed over.
KV_VALUE logic(KV_EVAL *ev, int argc, const KV_VALUE *a, bool all)
{
    int seen = 0;
    bool result = all;
    for (int i = 0; i < argc; i++) {
        uint16_t e = kv_ev_each(ev, a[i], [&](const KV_VALUE &v, bool direct) -> uint16_t {
            if (v.type == KV_ERR)
                return v.err;
            if (v.type == KV_MISSING || v.type == KV_BLANK || (!direct && v.type == KV_STR))
                return 0;
            bool b;
            if (uint16_t err = kv_ev_logical(ev, v, &b))
                return err;
            seen++;
            result = all ? (result && b) : (result || b);
            return 0;
        });
        if (e)
            return KV_ERROR(e);
    }
    return seen ? KV_LOGICAL(result) : KV_ERROR(xlerrValue);
}
KV_VALUE fn_and(KV_EVAL *ev, int argc, const KV_VALUE *a) { return logic(ev, argc, a, true); }
KV_VALUE fn_or(KV_EVAL *ev, int argc, const KV_VALUE *a) { return logic(ev, argc, a, false); }

KV_VALUE fn_not(KV_EVAL *ev, int, const KV_VALUE *a)
{
    bool b;
    if (uint16_t e = kv_ev_logical(ev, a[0], &b))
        return KV_ERROR(e);
    return KV_LOGICAL(!b);
}

// Evaluated eagerly only for direct calls; in formulas the evaluator takes one branch.
KV_VALUE fn_if(KV_EVAL *ev, int argc, const KV_VALUE *a)
{
    bool b;
    if (uint16_t e = kv_ev_logical(ev, a[0], &b))
        return KV_ERROR(e);
    int pick = b ? 1 : 2;
    if (pick >= argc)
        return KV_LOGICAL(b);
    return a[pick].type == KV_MISSING ? KV_NUMBER(0) : a[pick];
}

KV_VALUE fn_len(KV_EVAL *ev, int, const KV_VALUE *a)
{
    std::string t;
    if (uint16_t e = kv_ev_text(ev, a[0], &t))
        return KV_ERROR(e);
    return KV_NUMBER((double)t.size());
}

KV_VALUE fn_concatenate(KV_EVAL *ev, int argc, const KV_VALUE *a)
{
    std::string all;
    for (int i = 0; i < argc; i++) {
        std::string t;
        if (uint16_t e = kv_ev_text(ev, a[i], &t))
            return KV_ERROR(e);
        all += t;
        if (all.size() > KV_MAX_TEXT)
            return KV_ERROR(xlerrValue);
    }
    return KV_TEXT(all);
}

KV_VALUE cut(KV_EVAL *ev, int argc, const KV_VALUE *a, int which)
{
    std::string t;
    double start = 1, count = 1;
    if (uint16_t e = kv_ev_text(ev, a[0], &t))
        return KV_ERROR(e);
    if (which == 2) { // MID(text, start, count)
        if (uint16_t e = kv_ev_number(ev, a[1], &start))
            return KV_ERROR(e);
        if (uint16_t e = kv_ev_number(ev, a[2], &count))
            return KV_ERROR(e);
        if (start < 1)
            return KV_ERROR(xlerrValue);
        if (start > (double)t.size())
            return KV_TEXT("");
    } else if (uint16_t e = kv_fn_arg_number(ev, argc, a, 1, 1, &count)) {
        return KV_ERROR(e);
    }
    if (count < 0)
        return KV_ERROR(xlerrValue);
    size_t n = count > (double)t.size() ? t.size() : (size_t)count;
    if (which == 0)
        return KV_TEXT(t.substr(0, n));
    if (which == 1)
        return KV_TEXT(t.substr(t.size() - n));
    size_t from = (size_t)start - 1;
    return KV_TEXT(from >= t.size() ? std::string() : t.substr(from, n));
}
KV_VALUE fn_left(KV_EVAL *ev, int argc, const KV_VALUE *a) { return cut(ev, argc, a, 0); }
KV_VALUE fn_right(KV_EVAL *ev, int argc, const KV_VALUE *a) { return cut(ev, argc, a, 1); }
KV_VALUE fn_mid(KV_EVAL *ev, int argc, const KV_VALUE *a) { return cut(ev, argc, a, 2); }

KV_VALUE change_case(KV_EVAL *ev, const KV_VALUE *a, int (*fn)(int))
{
    std::string t;
    if (uint16_t e = kv_ev_text(ev, a[0], &t))
        return KV_ERROR(e);
    for (char &c : t)
        c = (char)fn((unsigned char)c);
    return KV_TEXT(t);
}
KV_VALUE fn_upper(KV_EVAL *ev, int, const KV_VALUE *a) { return change_case(ev, a, ::toupper); }
KV_VALUE fn_lower(KV_EVAL *ev, int, const KV_VALUE *a) { return change_case(ev, a, ::tolower); }

KV_VALUE fn_value(KV_EVAL *ev, int, const KV_VALUE *a)
{
    KV_VALUE s = kv_ev_scalar(ev, a[0]);
    if (s.type == KV_ERR)
        return s;
    if (s.type == KV_NUM)
        return s;
    double d;
    if (s.type == KV_STR && kv_text_number(s.text, &d))
        return KV_NUMBER(d);
    if (s.type == KV_BLANK)
        return KV_NUMBER(0);
    return KV_ERROR(xlerrValue);
}

// The IS... family looks at the one value, without coercing it.
KV_VALUE is_kind(KV_EVAL *ev, const KV_VALUE *a, int what)
{
    KV_VALUE s = kv_ev_scalar(ev, a[0]);
    switch (what) {
    case 0: return KV_LOGICAL(s.type == KV_BLANK);
    case 1: return KV_LOGICAL(s.type == KV_ERR);
    case 2: return KV_LOGICAL(s.type == KV_ERR && s.err != xlerrNA);
    case 3: return KV_LOGICAL(s.type == KV_ERR && s.err == xlerrNA);
    case 4: return KV_LOGICAL(s.type == KV_NUM);
    case 5: return KV_LOGICAL(s.type == KV_STR);
    default: return KV_LOGICAL(s.type == KV_BOOL);
    }
}
KV_VALUE fn_isblank(KV_EVAL *ev, int, const KV_VALUE *a) { return is_kind(ev, a, 0); }
KV_VALUE fn_iserror(KV_EVAL *ev, int, const KV_VALUE *a) { return is_kind(ev, a, 1); }
KV_VALUE fn_iserr(KV_EVAL *ev, int, const KV_VALUE *a) { return is_kind(ev, a, 2); }
KV_VALUE fn_isna(KV_EVAL *ev, int, const KV_VALUE *a) { return is_kind(ev, a, 3); }
KV_VALUE fn_isnumber(KV_EVAL *ev, int, const KV_VALUE *a) { return is_kind(ev, a, 4); }
KV_VALUE fn_istext(KV_EVAL *ev, int, const KV_VALUE *a) { return is_kind(ev, a, 5); }
KV_VALUE fn_islogical(KV_EVAL *ev, int, const KV_VALUE *a) { return is_kind(ev, a, 6); }

// ROW, COLUMN, ROWS, COLUMNS: of the first area, or of the formula's cell.
KV_VALUE position(KV_EVAL *ev, int argc, const KV_VALUE *a, int what)
{
    if (argc == 0 || a[0].type == KV_MISSING) {
        if (what >= 2)
            return KV_ERROR(xlerrValue);
        return KV_NUMBER(what == 0 ? ev->row + 1 : ev->col + 1);
    }
    const KV_VALUE &v = a[0];
    if (v.type == KV_ERR)
        return v;
    if (v.type == KV_ARRAY && what >= 2)
        return KV_NUMBER(what == 2 ? v.rows : v.cols);
    if (v.type != KV_REF)
        return KV_ERROR(xlerrValue);
    if (v.areas.size() != 1)
        return KV_ERROR(xlerrRef);
    const KV_AREA &r = v.areas[0];
    switch (what) {
    case 0: return KV_NUMBER(r.row1 + 1);
    case 1: return KV_NUMBER(r.col1 + 1);
    case 2: return KV_NUMBER(r.row2 - r.row1 + 1);
    default: return KV_NUMBER(r.col2 - r.col1 + 1);
    }
}
KV_VALUE fn_row(KV_EVAL *ev, int argc, const KV_VALUE *a) { return position(ev, argc, a, 0); }
KV_VALUE fn_column(KV_EVAL *ev, int argc, const KV_VALUE *a) { return position(ev, argc, a, 1); }
KV_VALUE fn_rows(KV_EVAL *ev, int argc, const KV_VALUE *a) { return position(ev, argc, a, 2); }
KV_VALUE fn_columns(KV_EVAL *ev, int argc, const KV_VALUE *a) { return position(ev, argc, a, 3); }

// INDEX(reference or array, row, [column]): 0 takes the whole row or column.
KV_VALUE fn_index(KV_EVAL *ev, int argc, const KV_VALUE *a)
{
    double r, c;
    if (uint16_t e = kv_fn_arg_number(ev, argc, a, 1, 0, &r))
        return KV_ERROR(e);
    if (uint16_t e = kv_fn_arg_number(ev, argc, a, 2, 0, &c))
        return KV_ERROR(e);
    const KV_VALUE &v = a[0];
    if (v.type == KV_ERR)
        return v;
    long height, width;
    if (v.type == KV_ARRAY) {
        height = v.rows;
        width = v.cols;
    } else if (v.type == KV_REF && v.areas.size() == 1) {
        height = v.areas[0].row2 - v.areas[0].row1 + 1;
        width = v.areas[0].col2 - v.areas[0].col1 + 1;
    } else {
        return KV_ERROR(v.type == KV_REF ? xlerrRef : xlerrValue);
    }
    if (height == 1 && argc < 3) { // one row: the single index is the column
        c = r;
        r = 1;
    }
    if (r < 0 || c < 0 || r > height || c > width)
        return KV_ERROR(xlerrRef);
    if (v.type == KV_ARRAY && v.items.size() != (size_t)height * (size_t)width)
        return KV_ERROR(xlerrValue);
    long ri = (long)r, ci = (long)c;
    if (v.type == KV_ARRAY) {
        if (ri == 0 || ci == 0)
            return KV_ERROR(xlerrValue);
        return v.items[(size_t)((ri - 1) * width + (ci - 1))];
    }
    KV_AREA area = v.areas[0];
    if (ri > 0)
        area.row1 = area.row2 = (uint16_t)(area.row1 + ri - 1);
    if (ci > 0)
        area.col1 = area.col2 = (uint16_t)(area.col1 + ci - 1);
    return KV_REFERENCE(area);
}

// Macro control: the runner reads what these leave in the state.
KV_VALUE fn_return(KV_EVAL *ev, int argc, const KV_VALUE *a)
{
    ev->stop = KV_STOP_RETURN;
    ev->stop_value = argc > 0 && a[0].type != KV_MISSING ? a[0] : KV_VALUE();
    return argc > 0 ? a[0] : KV_LOGICAL(true);
}

KV_VALUE fn_halt(KV_EVAL *ev, int, const KV_VALUE *)
{
    ev->stop = KV_STOP_HALT;
    return KV_LOGICAL(true);
}

KV_VALUE fn_goto(KV_EVAL *ev, int, const KV_VALUE *a)
{
    if (a[0].type != KV_REF)
        return a[0].type == KV_ERR ? a[0] : KV_ERROR(xlerrValue);
    ev->stop = KV_STOP_GOTO;
    ev->stop_value = a[0];
    return KV_LOGICAL(true);
}

// SET.VALUE(ref, values): writes values (not formulas) into cells of a macro
// sheet, keeping their formulas, as loops on macro sheets use it for counters.
KV_VALUE fn_set_value(KV_EVAL *ev, int, const KV_VALUE *a)
{
    const KV_CONTEXT *ctx = ev->ctx;
    if (a[0].type != KV_REF)
        return a[0].type == KV_ERR ? a[0] : KV_ERROR(xlerrValue);
    for (const KV_AREA &r : a[0].areas)
        if (!ctx->is_macro_sheet || !ctx->is_macro_sheet(ctx->host, r.sheet))
            return KV_ERROR(xlerrValue);
    KV_VALUE single = a[1].type == KV_ARRAY ? KV_VALUE() : kv_value_of(ctx, a[1]);
    for (const KV_AREA &r : a[0].areas)
        for (uint32_t row = r.row1; row <= r.row2; row++)
            for (uint32_t col = r.col1; col <= r.col2; col++) {
                KV_VALUE v = single;
                if (a[1].type == KV_ARRAY) {
                    uint32_t i = row - r.row1, j = col - r.col1;
                    if (i >= a[1].rows || j >= a[1].cols || (size_t)i * a[1].cols + j >= a[1].items.size())
                        continue;
                    v = a[1].items[(size_t)i * a[1].cols + j];
                }
                if (v.type == KV_MISSING)
                    v = KV_VALUE();
                ctx->set_value(ctx->host, r.sheet, (uint16_t)row, (uint16_t)col, &v);
            }
    return KV_LOGICAL(true);
}

// DEREF(ref): the value a reference holds, where a reference would be kept.
KV_VALUE fn_deref(KV_EVAL *ev, int, const KV_VALUE *a) { return kv_value_of(ev->ctx, a[0]); }

// Sorted by name (strcmp order): looked up by binary search.
const KV_BUILTIN BUILTINS[] = {
    {"ABS", 1, 1, 0, fn_abs},
    {"ACOS", 1, 1, 0, fn_acos},
    {"AND", 1, 30, 0, fn_and},
    {"ASIN", 1, 1, 0, fn_asin},
    {"ATAN", 1, 1, 0, fn_atan},
    {"ATAN2", 2, 2, 0, fn_atan2},
    {"AVERAGE", 1, 30, 0, fn_average},
    {"CEILING", 2, 2, 0, fn_ceiling},
    {"CHAR", 1, 1, 0, fn_char},
    {"CHOOSE", 2, 30, 0, fn_choose},
    {"CODE", 1, 1, 0, fn_code},
    {"COLUMN", 0, 1, 0, fn_column},
    {"COLUMNS", 1, 1, 0, fn_columns},
    {"CONCATENATE", 1, 30, 0, fn_concatenate},
    {"COS", 1, 1, 0, fn_cos},
    {"COUNT", 0, 30, 0, fn_count},
    {"COUNTA", 0, 30, 0, fn_counta},
    {"COUNTBLANK", 1, 1, 0, fn_countblank},
    {"COUNTIF", 2, 2, 0, fn_countif},
    {"DEGREES", 1, 1, 0, fn_degrees},
    {"DEREF", 1, 1, 0, fn_deref},
    {"EXACT", 2, 2, 0, fn_exact},
    {"EXP", 1, 1, 0, fn_exp},
    {"FACT", 1, 1, 0, fn_fact},
    {"FALSE", 0, 0, 0, fn_false},
    {"FIND", 2, 3, 0, fn_find},
    {"FLOOR", 2, 2, 0, fn_floor},
    {"GOTO", 1, 1, KV_FNF_MACRO, fn_goto},
    {"HALT", 0, 1, KV_FNF_MACRO, fn_halt},
    {"HLOOKUP", 3, 4, 0, fn_hlookup},
    {"IF", 1, 3, KV_FNF_LAZY, fn_if},
    {"IFERROR", 2, 2, 0, fn_iferror},
    {"INDEX", 2, 3, 0, fn_index},
    {"INT", 1, 1, 0, fn_int},
    {"ISBLANK", 1, 1, 0, fn_isblank},
    {"ISERR", 1, 1, 0, fn_iserr},
    {"ISERROR", 1, 1, 0, fn_iserror},
    {"ISLOGICAL", 1, 1, 0, fn_islogical},
    {"ISNA", 1, 1, 0, fn_isna},
    {"ISNUMBER", 1, 1, 0, fn_isnumber},
    {"ISTEXT", 1, 1, 0, fn_istext},
    {"LEFT", 1, 2, 0, fn_left},
    {"LEN", 1, 1, 0, fn_len},
    {"LN", 1, 1, 0, fn_ln},
    {"LOG", 1, 2, 0, fn_log},
    {"LOG10", 1, 1, 0, fn_log10},
    {"LOWER", 1, 1, 0, fn_lower},
    {"MATCH", 2, 3, 0, fn_match},
    {"MAX", 1, 30, 0, fn_max},
    {"MEDIAN", 1, 30, 0, fn_median},
    {"MID", 3, 3, 0, fn_mid},
    {"MIN", 1, 30, 0, fn_min},
    {"MOD", 2, 2, 0, fn_mod},
    {"N", 1, 1, 0, fn_n},
    {"NA", 0, 0, 0, fn_na},
    {"NOT", 1, 1, 0, fn_not},
    {"OR", 1, 30, 0, fn_or},
    {"PI", 0, 0, 0, fn_pi},
    {"POWER", 2, 2, 0, fn_power},
    {"PRODUCT", 1, 30, 0, fn_product},
    {"RADIANS", 1, 1, 0, fn_radians},
    {"REPT", 2, 2, 0, fn_rept},
    {"RETURN", 0, 1, KV_FNF_MACRO, fn_return},
    {"RIGHT", 1, 2, 0, fn_right},
    {"ROUND", 2, 2, 0, fn_round},
    {"ROUNDDOWN", 2, 2, 0, fn_rounddown},
    {"ROUNDUP", 2, 2, 0, fn_roundup},
    {"ROW", 0, 1, 0, fn_row},
    {"ROWS", 1, 1, 0, fn_rows},
    {"SEARCH", 2, 3, 0, fn_search},
    {"SET.VALUE", 2, 2, KV_FNF_MACRO, fn_set_value},
    {"SIGN", 1, 1, 0, fn_sign},
    {"SIN", 1, 1, 0, fn_sin},
    {"SQRT", 1, 1, 0, fn_sqrt},
    {"STDEV", 1, 30, 0, fn_stdev},
    {"STDEVP", 1, 30, 0, fn_stdevp},
    {"SUBSTITUTE", 3, 4, 0, fn_substitute},
    {"SUM", 1, 30, 0, fn_sum},
    {"SUMIF", 2, 3, 0, fn_sumif},
    {"SUMPRODUCT", 1, 30, 0, fn_sumproduct},
    {"T", 1, 1, 0, fn_t},
    {"TAN", 1, 1, 0, fn_tan},
    {"TRIM", 1, 1, 0, fn_trim},
    {"TRUE", 0, 0, 0, fn_true},
    {"TRUNC", 1, 2, 0, fn_trunc},
    {"UPPER", 1, 1, 0, fn_upper},
    {"VALUE", 1, 1, 0, fn_value},
    {"VAR", 1, 30, 0, fn_var},
    {"VARP", 1, 30, 0, fn_varp},
    {"VLOOKUP", 3, 4, 0, fn_vlookup},
};

struct EXCELNAME {
    const char *name;
    int xlfn;
};

// Macro-sheet functions and commands the host answers, sorted by name.
const EXCELNAME EXCEL_NAMES[] = {
    {"A1.R1C1", xlcA1R1c1},
    {"ACTIVATE", xlcActivate},
    {"ADD.BAR", xlfAddBar},
    {"ADD.COMMAND", xlfAddCommand},
    {"ADD.MENU", xlfAddMenu},
    {"ALERT", xlcAlert},
    {"ATTACH.TEXT", xlcAttachText},
    {"AXES", xlcAxes},
    {"BEEP", xlcBeep},
    {"CALCULATE.NOW", xlcCalculateNow},
    {"CALCULATION", xlcCalculation},
    {"CALLER", xlfCaller},
    {"CHECK.COMMAND", xlfCheckCommand},
    {"CLEAR", xlcClear},
    {"CLOSE", xlcClose},
    {"COLUMN.WIDTH", xlcColumnWidth},
    {"COPY", xlcCopy},
    {"DEFINE.NAME", xlcDefineName},
    {"DELETE.BAR", xlfDeleteBar},
    {"DELETE.COMMAND", xlfDeleteCommand},
    {"DELETE.MENU", xlfDeleteMenu},
    {"DELETE.NAME", xlcDeleteName},
    {"DIRECTORY", xlfDirectory},
    {"DOCUMENTS", xlfDocuments},
    {"ECHO", xlfEcho},
    {"EDIT.DELETE", xlcEditDelete},
    {"ENABLE.COMMAND", xlfEnableCommand},
    {"ERROR", xlfError},
    {"FILE.CLOSE", xlcFileClose},
    {"FILE.DELETE", xlcFileDelete},
    {"FILES", xlfFiles},
    {"FORMAT.FONT", xlcFormatFont},
    {"FORMAT.LEGEND", xlcFormatLegend},
    {"FORMAT.NUMBER", xlcFormatNumber},
    {"FORMAT.TEXT", xlcFormatText},
    {"FORMULA", xlcFormula},
    {"FORMULA.FILL", xlcFormulaFill},
    {"FORMULA.GOTO", xlcFormulaGoto},
    {"GALLERY.AREA", xlcGalleryArea},
    {"GALLERY.BAR", xlcGalleryBar},
    {"GALLERY.COLUMN", xlcGalleryColumn},
    {"GALLERY.LINE", xlcGalleryLine},
    {"GALLERY.PIE", xlcGalleryPie},
    {"GALLERY.SCATTER", xlcGalleryScatter},
    {"GET.BAR", xlfGetBar},
    {"GET.CELL", xlfGetCell},
    {"GET.DEF", xlfGetDef},
    {"GET.DOCUMENT", xlfGetDocument},
    {"GET.NAME", xlfGetName},
    {"GET.WINDOW", xlfGetWindow},
    {"GET.WORKBOOK", xlfGetWorkbook},
    {"GET.WORKSPACE", xlfGetWorkspace},
    {"GRIDLINES", xlcGridlines},
    {"INSERT", xlcInsert},
    {"LEGEND", xlcLegend},
    {"MAIN.CHART", xlcMainChart},
    {"NAMES", xlfNames},
    {"NEW", xlcNew},
    {"ON.DATA", xlcOnData},
    {"ON.ENTRY", xlcOnEntry},
    {"OPEN", xlcOpen},
    {"PASTE", xlcPaste},
    {"PASTE.SPECIAL", xlcPasteSpecial},
    {"PATTERNS", xlcPatterns},
    {"REFTEXT", xlfReftext},
    {"REGISTER", xlfRegister},
    {"REGISTER.ID", xlfRegisterId},
    {"RENAME.COMMAND", xlfRenameCommand},
    {"SAVE", xlcSave},
    {"SAVE.AS", xlcSaveAs},
    {"SCALE", xlcScale},
    {"SELECT", xlcSelect},
    {"SELECT.CHART", xlcSelectChart},
    {"SELECT.PLOT.AREA", xlcSelectPlotArea},
    {"SELECTION", xlfSelection},
    {"SET.NAME", xlfSetName},
    {"SHOW.BAR", xlfShowBar},
    {"SORT", xlcSort},
    {"TEXTREF", xlfTextref},
    {"UNREGISTER", xlfUnregister},
    {"WINDOW.MAXIMIZE", xlcWindowMaximize},
    {"WINDOW.RESTORE", xlcWindowRestore},
    {"WINDOW.TITLE", xlfWindowTitle},
};

template <typename T> int find_sorted(const T *table, size_t count, const char *name)
{
    size_t lo = 0, hi = count;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        int c = std::strcmp(name, table[mid].name);
        if (c == 0)
            return (int)mid;
        if (c < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return -1;
}

} // namespace

int kv_find_builtin(const char *name)
{
    return name ? find_sorted(BUILTINS, sizeof BUILTINS / sizeof BUILTINS[0], name) : -1;
}

const KV_BUILTIN *kv_builtin(int index)
{
    if (index < 0 || (size_t)index >= sizeof BUILTINS / sizeof BUILTINS[0])
        return nullptr;
    return &BUILTINS[index];
}

int kv_find_excel_function(const char *name)
{
    int i = name ? find_sorted(EXCEL_NAMES, sizeof EXCEL_NAMES / sizeof EXCEL_NAMES[0], name) : -1;
    return i < 0 ? -1 : EXCEL_NAMES[i].xlfn;
}

// Both tables must stay sorted for the binary search; checked by the tests.
int kv_function_tables_sorted()
{
    for (size_t i = 1; i < sizeof BUILTINS / sizeof BUILTINS[0]; i++)
        if (std::strcmp(BUILTINS[i - 1].name, BUILTINS[i].name) >= 0)
            return 0;
    for (size_t i = 1; i < sizeof EXCEL_NAMES / sizeof EXCEL_NAMES[0]; i++)
        if (std::strcmp(EXCEL_NAMES[i - 1].name, EXCEL_NAMES[i].name) >= 0)
            return 0;
    return 1;
}
