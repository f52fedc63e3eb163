// functions — the built-in worksheet functions in one sorted name table, and
// the names of the macro-sheet functions and commands the host answers.
#pragma once
#include "host/formula/context.h"

struct KV_EVAL; // evaluation state (eval.h)

// args are evaluated but not dereferenced: a reference stays a reference.
typedef KV_VALUE (*KV_BUILTIN_FN)(KV_EVAL *ev, int argc, const KV_VALUE *args);

struct KV_BUILTIN {
    const char *name; // upper case; the table is sorted by it
    int8_t min_args;
    int8_t max_args;  // at most 30
    uint8_t flags;    // KV_FN_...
    KV_BUILTIN_FN fn;
};

enum : uint8_t {
    KV_FNF_LAZY = 1,  // IF: the evaluator picks the branch before evaluating it
    KV_FNF_MACRO = 2, // RETURN, HALT, GOTO: only while a macro runs
};

// Index into the built-in table of an upper-case name, or -1.
int kv_find_builtin(const char *name);
const KV_BUILTIN *kv_builtin(int index);

// Function number (xlf.../xlc...) of a macro-sheet function or command the
// host answers, by upper-case name ("GET.CELL", "SELECT"), or -1.
int kv_find_excel_function(const char *name);

// 1 when both name tables are in strict name order (the lookups rely on it).
int kv_function_tables_sorted();
