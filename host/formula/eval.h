// eval — the evaluator's state and the value helpers the built-in functions
// share: reading cells, taking one value out of a reference, and coercing
// values to numbers, texts and logicals the way worksheet formulas do.
#pragma once
#include "host/formula/context.h"

#include <functional>

struct KV_PASS; // one recalculation (eval.cpp)

#define KV_EVAL_DEPTH 1500  // evaluation frames allowed while recalculation computes cells on demand
#define KV_MACRO_NESTING 16 // macro subroutines calling each other
#define KV_NAME_NESTING 32  // names defined through other names

enum : uint8_t {
    KV_STOP_NONE = 0,
    KV_STOP_RETURN = 1, // RETURN(value)
    KV_STOP_HALT = 2,   // HALT()
    KV_STOP_GOTO = 3,   // GOTO(ref): the macro goes on at stop_value's cell
};

struct KV_EVAL {
    const KV_CONTEXT *ctx;
    uint32_t sheet;        // the formula's cell
    uint16_t row;
    uint16_t col;
    bool macro;            // macro functions and commands are allowed (a macro sheet or a macro run)
    KV_PASS *pass;         // the recalculation in progress, or null
    int nesting;           // macro subroutine depth
    // Set by the macro-control functions, read by the macro runner.
    uint8_t stop;          // KV_STOP_...
    KV_VALUE stop_value;   // RETURN's value or GOTO's target
    int error_check;       // -1 untouched, else the flag the last ERROR() set
};

KV_EVAL kv_eval_init(const KV_CONTEXT *ctx, uint32_t sheet, uint16_t row, uint16_t col);

// Evaluates a formula in the given state (the macro runner keeps one state
// across its cells so the macro-control functions reach it).
KV_VALUE kv_eval_in(KV_EVAL *ev, const KV_FORMULA *formula);

// The value of one cell; during recalculation a formula cell not yet
// computed in this pass is computed first.
KV_VALUE kv_ev_cell(KV_EVAL *ev, uint32_t sheet, uint16_t row, uint16_t col);

// One value for a place that takes one: a reference gives its cell, or the
// cell of a row or column area in line with the formula's cell (as a
// worksheet does); an array gives its first item.
KV_VALUE kv_ev_scalar(KV_EVAL *ev, const KV_VALUE &v);

// Coercions: 0, or the error code to give back. Blank and missing are 0 and "".
uint16_t kv_ev_number(KV_EVAL *ev, const KV_VALUE &v, double *out);
uint16_t kv_ev_text(KV_EVAL *ev, const KV_VALUE &v, std::string *out);
uint16_t kv_ev_logical(KV_EVAL *ev, const KV_VALUE &v, bool *out);

// Walks the values of an argument: each cell of a reference and each item of
// an array (direct false), or the argument itself (direct true). The walk
// stops at the first non-zero answer of fn, which it returns.
uint16_t kv_ev_each(KV_EVAL *ev, const KV_VALUE &arg,
                    const std::function<uint16_t(const KV_VALUE &v, bool direct)> &fn);

// Orders two plain values as comparisons do: numbers below texts below
// logicals, texts without regard to case; a blank takes the other's kind.
int kv_compare_values(const KV_VALUE &a, const KV_VALUE &b);

// A number result, with #NUM! for what is not a finite number.
KV_VALUE kv_number_result(double v);

// Reads a text as a number ("12", " 1.5E3 "); 0 when it is not one.
int kv_text_number(const std::string &text, double *out);
