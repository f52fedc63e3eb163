// context — what the formula engine needs from the workbook it runs in.
//
// The engine never sees the workbook model. It asks the host through the
// callback record KV_CONTEXT (a record of function pointers plus the host's own
// pointer, so the model can be anything), and it hands values back and forth as
// KV_VALUE. Rows and columns are 0-based everywhere here; sheet ids are the
// host's 32-bit ids, 0 meaning "none".
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// ---- values --------------------------------------------------------------------
enum KV_VALUE_TYPE : uint8_t {
    KV_BLANK = 0,   // an empty cell
    KV_NUM = 1,     // num
    KV_STR = 2,     // text, at most 255 bytes
    KV_BOOL = 3,    // logical
    KV_ERR = 4,     // err: one of xlerrNull .. xlerrNA (platform/xlcall/xlcall.h)
    KV_MISSING = 5, // an omitted function argument
    KV_REF = 6,     // areas: one or several rectangles, each on its own sheet
    KV_ARRAY = 7,   // rows x cols items, row-major
};

// One rectangle of cells, 0-based and inclusive.
struct KV_AREA {
    uint32_t sheet; // the host's sheet id
    uint16_t row1;  // first row
    uint16_t row2;  // last row (>= row1)
    uint16_t col1;  // first column
    uint16_t col2;  // last column (>= col1)
};

#define KV_MAX_TEXT 255   // longest text a value holds, as in the length-prefixed texts of the C API
#define KV_MAX_ROWS 16384 // sheet limits
#define KV_MAX_COLS 256

struct KV_VALUE {
    KV_VALUE_TYPE type = KV_BLANK;
    double num = 0;               // KV_NUM
    bool logical = false;         // KV_BOOL
    uint16_t err = 0;             // KV_ERR
    std::string text;             // KV_STR, at most KV_MAX_TEXT bytes
    std::vector<KV_AREA> areas;   // KV_REF: at least one area
    uint16_t rows = 0, cols = 0;  // KV_ARRAY: shape
    std::vector<KV_VALUE> items;  // KV_ARRAY: rows x cols values, row-major (never refs or arrays)
};

KV_VALUE KV_NUMBER(double n);
KV_VALUE KV_TEXT(const std::string &s); // cut to KV_MAX_TEXT bytes
KV_VALUE KV_LOGICAL(bool b);
KV_VALUE KV_ERROR(uint16_t err);
KV_VALUE KV_MISSING_ARG();
KV_VALUE KV_REFERENCE(const KV_AREA &area);

struct KV_FORMULA; // a parsed formula, made by kv_formula_parse (formula.h), freed by kv_formula_free

struct KV_CELLPOS {
    uint16_t row; // 0-based
    uint16_t col; // 0-based
};

// What a cell holds, as the host reports it.
struct KV_CELL {
    KV_VALUE value;              // the constant, or the formula's last computed value
    const KV_FORMULA *formula;   // the parsed formula, or null for a constant or empty cell (owned by the host's cell)
};

// ---- language and display settings ----------------------------------------------
struct KV_STYLE {
    bool r1c1 = false;     // formulas are read and written in R1C1 form
    char list_sep = ',';   // separates function arguments and union areas (";" in German settings)
    char row_letter = 'R'; // R1C1 row letter ('Z' in German settings)
    char col_letter = 'C'; // R1C1 column letter ('S' in German settings)
    char decimal_sep = '.';// decimal point of number literals ("," in German settings, used only when list_sep is not ",")
};

// ---- the callback record -----------------------------------------------------------
// Every callback gets `host` first. A callback that cannot do its work returns 0
// and leaves its result alone; the engine turns that into an error value.
struct KV_CONTEXT {
    void *host; // the host's model, passed back unchanged

    // The cell at sheet/row/col: value and formula. An empty or unknown cell
    // answers KV_BLANK with no formula; return 0 only for an unknown sheet.
    int (*get_cell)(void *host, uint32_t sheet, uint16_t row, uint16_t col, KV_CELL *out);

    // Stores a computed value into a formula cell (recalculation) or a macro
    // sheet cell (a macro run), keeping the cell's formula. value is never
    // KV_REF or KV_MISSING.
    int (*set_value)(void *host, uint32_t sheet, uint16_t row, uint16_t col, const KV_VALUE *value);

    // The cells of the sheet that hold formulas, in sheet order (row by row,
    // left to right), as (row, col) pairs.
    int (*formula_cells)(void *host, uint32_t sheet, std::vector<KV_CELLPOS> *out);

    // 1 when the sheet is a macro sheet: its formulas run only when a macro
    // runs, never on recalculation.
    int (*is_macro_sheet)(void *host, uint32_t sheet);

    // The active sheet, used for references without a sheet when no formula
    // cell is given (GET.CELL-style evaluation of a text).
    uint32_t (*active_sheet)(void *host);

    // The sheet named by an optional book and a sheet name, as written in a
    // reference: "[BOOK.XLS]SHEET!" gives book "BOOK.XLS" and sheet "SHEET";
    // "SHEET!" gives an empty book (look in the book of `from`). A bare
    // "BOOK.XLS!" cannot be told from a sheet name by its text, so it arrives
    // as sheet "BOOK.XLS" with an empty book: when the book of `from` has no
    // such sheet, take it as a book and answer that book's first sheet. Names
    // match without regard to case. 0 when there is no such sheet.
    uint32_t (*find_sheet)(void *host, uint32_t from, const char *book, const char *sheet);

    // The sheet's name as a reference writes it: book into `book` (may be
    // empty), sheet into `sheet`. Used when formulas are turned into text.
    int (*sheet_name)(void *host, uint32_t sheet, std::string *book, std::string *name);

    // A defined name seen from sheet `from` (its book's names, then the
    // sheet's own): its areas as KV_REF, or a constant value. 0 when undefined.
    int (*find_name)(void *host, uint32_t from, const char *name, KV_VALUE *out);

    // A function the add-in registered (REGISTER), by its function text, case
    // ignored. The host converts the arguments by the type text (R as
    // reference or value, C as text, A as logical) and the result back. Return
    // 0 when no function of that name is registered.
    int (*call_addin)(void *host, const char *name, int count, const KV_VALUE *args, KV_VALUE *result,
                      uint32_t sheet, uint16_t row, uint16_t col);

    // A macro-sheet function or command that the host answers as Excel4v does,
    // by its function number (xlf... or xlc... of platform/xlcall/xlcall.h).
    // sheet/row/col name the calling cell (for xlfCaller). Returns the Excel4v
    // return code (xlretSuccess on success).
    int (*call_excel)(void *host, int xlfn, int count, const KV_VALUE *args, KV_VALUE *result,
                      uint32_t sheet, uint16_t row, uint16_t col);

    // The settings formulas are read and shown with.
    KV_STYLE style;
};
