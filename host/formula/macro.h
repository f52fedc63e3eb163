// macro — runs macro sheets and reads macro sheets written as text.
//
// A macro runs down a column from its start cell: each formula is evaluated
// and its value stored in its cell, until RETURN(), HALT(), an empty cell or an
// error value. Constant cells (labels) are passed over.
#pragma once
#include "host/formula/context.h"

enum KV_MACRO_STATUS : uint8_t {
    KV_MACRO_RETURNED = 1, // RETURN(value) ended it
    KV_MACRO_ENDED = 2,    // it ran into an empty cell (or the sheet's end)
    KV_MACRO_HALTED = 3,   // HALT() stopped it
    KV_MACRO_ERROR = 4,    // a cell gave an error value, or the start cell is unusable
};

struct KV_MACRO_RESULT {
    KV_MACRO_STATUS status = KV_MACRO_ENDED;
    KV_VALUE value;        // RETURN's value (blank without argument; a reference stays one: kv_value_of
                           // reads it), or the error value that stopped the macro
    uint32_t sheet = 0;    // where it stopped
    uint16_t row = 0;
    uint16_t col = 0;
    int steps = 0;         // formulas evaluated
    std::string message;   // for KV_MACRO_ERROR and KV_MACRO_HALTED: what the user is told
};

#define KV_MACRO_MAX_STEPS 1000000 // formulas a macro run may evaluate, unless the caller says otherwise

// Runs the macro starting at sheet/row/col. Returns 1 when it returned or
// ended, 0 when it halted or failed (out says how; the host shows out->message).
// A run longer than max_steps formulas is stopped as an error, so a batch run
// of a looping macro cannot hang.
int kv_macro_run(const KV_CONTEXT *ctx, uint32_t sheet, uint16_t row, uint16_t col, KV_MACRO_RESULT *out,
                 int max_steps = KV_MACRO_MAX_STEPS);

// One line of a text macro file: the cell in column A it goes to and its text.
struct KV_MACRO_LINE {
    uint16_t row;        // 0-based
    std::string formula; // "=..." for a formula, otherwise a constant (label)
};

// Cuts the text of a .XLM macro file (one formula a line, CR LF or LF) into
// lines for column A. Blank lines stay empty cells (they end a macro run). 0
// and *error when a line is too long or the text has more lines than a sheet.
int kv_macro_read_text(const char *text, size_t length, std::vector<KV_MACRO_LINE> *out, std::string *error);
