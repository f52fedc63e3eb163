// tree — the parsed form of a formula, shared by the parser, the printer and
// the evaluator. Nodes live in one array; a node names its operands by index,
// and the root is the last node.
#pragma once
#include "host/formula/context.h"

enum KV_NODE_KIND : uint8_t {
    KV_N_NUM,     // number literal: num
    KV_N_STR,     // text literal: text
    KV_N_BOOL,    // TRUE / FALSE: num is 0 or 1
    KV_N_ERR,     // error literal: err
    KV_N_MISSING, // an omitted argument
    KV_N_REF,     // a cell or an area: ref
    KV_N_NAME,    // a defined name: text, with the ref's sheet prefix when one was written
    KV_N_UNARY,   // op '-' or '+': kids[0]
    KV_N_PERCENT, // kids[0] / 100
    KV_N_BINARY,  // op: kids[0] op kids[1]
    KV_N_PAREN,   // ( kids[0] ), kept so the text comes back as written
    KV_N_UNION,   // ( kids[0], kids[1], ... ): several references as one
    KV_N_CALL,    // text (upper case) ( kids... ); fn says which function
    KV_N_ARRAY,   // { constants }: num rows, err columns, kids row by row
};

// Binary operators, with two-character comparisons folded into one code.
enum KV_BINOP : uint8_t {
    KV_OP_ADD = '+', KV_OP_SUB = '-', KV_OP_MUL = '*', KV_OP_DIV = '/', KV_OP_POW = '^', KV_OP_CAT = '&',
    KV_OP_EQ = '=', KV_OP_LT = '<', KV_OP_GT = '>', KV_OP_LE = 'l', KV_OP_GE = 'g', KV_OP_NE = 'n',
};

// One end of a reference. An absolute part holds the 0-based row or column; a
// relative part holds the offset from the formula's cell.
struct KV_REFPART {
    int32_t row;
    int32_t col;
    bool row_abs;
    bool col_abs;
};

struct KV_REFNODE {
    KV_REFPART first;  // top-left as written
    KV_REFPART last;   // bottom-right; equal to first for one cell
    bool area;         // written with ":"
    uint8_t whole;     // KV_WHOLE_...: whole rows or columns, the other parts span the sheet
    uint8_t prefix;    // KV_PREFIX_...
    bool quoted;       // the prefix was written in quotes
    std::string book;  // from "[BOOK]" or a bare "BOOK.XLS!" (empty when none)
    std::string sheet; // sheet name of the prefix (empty when none)
};

enum : uint8_t {
    KV_PREFIX_NONE = 0,   // the formula's own sheet
    KV_PREFIX_SHEET = 1,  // book and/or sheet named
    KV_PREFIX_ACTIVE = 2, // "!A1": the active sheet
};

enum : uint8_t {
    KV_WHOLE_NONE = 0,
    KV_WHOLE_ROWS = 1, // "2:5", "R2:R5": the row parts count
    KV_WHOLE_COLS = 2, // "B:D", "C2:C4": the column parts count
};

// Which function a call node calls.
enum KV_FNKIND : uint8_t {
    KV_FN_BUILTIN = 1, // fn.index into the built-in table
    KV_FN_EXCEL = 2,   // fn.index is an xlf/xlc number answered by the host (macro sheets)
    KV_FN_ADDIN = 3,   // by name: a registered add-in function or a macro subroutine
};

struct KV_NODE {
    KV_NODE_KIND kind = KV_N_NUM;
    uint8_t op = 0;            // KV_N_UNARY, KV_N_BINARY
    uint16_t err = 0;          // KV_N_ERR
    double num = 0;            // KV_N_NUM, KV_N_BOOL
    std::string text;          // KV_N_STR, KV_N_NAME, KV_N_CALL
    KV_REFNODE ref{};          // KV_N_REF, and the prefix of KV_N_NAME
    KV_FNKIND fn = KV_FN_ADDIN;// KV_N_CALL
    int fn_index = 0;          // KV_N_CALL
    std::vector<uint32_t> kids;// operands, by index into KV_FORMULA::nodes
};

struct KV_FORMULA {
    std::vector<KV_NODE> nodes; // the root is nodes.back()
};
