// builtins — the shared argument helpers of the built-in functions and the
// functions kept in fnmore.cpp (statistics, lookups, conditional sums, text
// search, trigonometry), for the one name table in functions.cpp.
#pragma once
#include "host/formula/context.h"

#include <vector>

struct KV_EVAL;

// The numbers of the arguments as SUM takes them: numbers in references and
// arrays (an error stops), direct arguments read as numbers. 0 or an error code.
uint16_t kv_fn_numbers(KV_EVAL *ev, int argc, const KV_VALUE *args, std::vector<double> *out);
// Argument i as a number, fallback when it is left out. 0 or an error code.
uint16_t kv_fn_arg_number(KV_EVAL *ev, int argc, const KV_VALUE *args, int i, double fallback, double *out);
// A number and the digits to round it at, as ROUND, TRUNC, ROUNDUP and ROUNDDOWN take them: the
// digits 0 when left out, #NUM! past 308 either way. 0 or an error code.
uint16_t kv_fn_number_and_digits(KV_EVAL *ev, int argc, const KV_VALUE *args, double *x, double *digits);

#define KV_FN(name) KV_VALUE name(KV_EVAL *ev, int argc, const KV_VALUE *a)
KV_FN(fn_acos);
KV_FN(fn_asin);
KV_FN(fn_atan);
KV_FN(fn_atan2);
KV_FN(fn_ceiling);
KV_FN(fn_char);
KV_FN(fn_choose);
KV_FN(fn_code);
KV_FN(fn_cos);
KV_FN(fn_countblank);
KV_FN(fn_countif);
KV_FN(fn_degrees);
KV_FN(fn_exact);
KV_FN(fn_fact);
KV_FN(fn_find);
KV_FN(fn_floor);
KV_FN(fn_hlookup);
KV_FN(fn_iferror);
KV_FN(fn_match);
KV_FN(fn_median);
KV_FN(fn_n);
KV_FN(fn_product);
KV_FN(fn_radians);
KV_FN(fn_rept);
KV_FN(fn_rounddown);
KV_FN(fn_roundup);
KV_FN(fn_search);
KV_FN(fn_sin);
KV_FN(fn_stdev);
KV_FN(fn_stdevp);
KV_FN(fn_substitute);
KV_FN(fn_sumif);
KV_FN(fn_sumproduct);
KV_FN(fn_t);
KV_FN(fn_tan);
KV_FN(fn_trim);
KV_FN(fn_var);
KV_FN(fn_varp);
KV_FN(fn_vlookup);
#undef KV_FN
