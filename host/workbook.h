// workbook — kvhost's documents: books of sheets, cells, names, window order.
//
// The host behaves as spreadsheet version 5: a book holds sheets, named
// "[BOOK.XLS]SHEET". Documents made one sheet at a time (NEW, the add-in's scratch
// files, macro sheets read from .XLM text) are single-sheet documents whose sheet is
// known by the document's own name, as version 4 files were. Sheet ids are 32-bit and
// never reused while the host runs.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/xlcall/xlcall.h"

struct KV_FORMULA; // a parsed formula (host/formula/formula.h)

#define KV_MAX_ROWS 16384
#define KV_MAX_COLS 256

// Document kinds, numbered as GET.DOCUMENT(3) answers them.
enum KvDocKind { KV_WORKSHEET = 1, KV_CHART = 2, KV_MACROSHEET = 3 };

// One cell: its value, the formula that computes it (if any) and its look.
struct KvCell {
    WORD type = xltypeNil;   // xltypeNum, xltypeStr, xltypeBool, xltypeErr or xltypeNil
    double num = 0;          // number; 0/1 for a logical; the error code for an error
    std::string text;        // text value
    std::string formula;     // formula with its "=", in A1 form with "," separators; empty for a constant
    std::shared_ptr<KV_FORMULA> parsed; // the formula parsed, made when first needed
    std::string format;      // number format text; empty = "General"
    int pattern = 0;         // PATTERNS: pattern number (0 = none)
    int fore = 0, back = 0;  // PATTERNS: foreground and background colour numbers
    // An array formula ({=...}, entered over a range at once) lives on its top-left cell with the
    // range's size; the other cells of the range hold its values and name that cell.
    WORD array_rows = 0, array_cols = 0; // top-left cell: the range's size; 0 = no array formula
    bool in_array = false;               // any cell of the range: array_row/array_col is its top-left
    WORD array_row = 0;
    BYTE array_col = 0;
};

// A chart document records the chart commands issued at it, for a later renderer.
struct KvChartCommand {
    int xlfn = 0;                  // the command's function number
    std::vector<std::string> args; // its arguments as display texts
};

struct KvSheet {
    DWORD id = 0;                         // sheet id handed to the add-in
    std::string name;                     // sheet name ("Sheet1"); the document name for single sheets
    KvDocKind kind = KV_WORKSHEET;
    std::map<uint32_t, KvCell> cells;     // keyed by row << 8 | column (0-based)
    std::vector<XLREF> selection;         // selected areas; never empty
    WORD active_row = 0;                  // active cell (0-based)
    BYTE active_col = 0;
    std::map<int, double> column_width;   // COLUMN.WIDTH by 0-based column
    std::vector<KvChartCommand> chart;    // charts only: commands in the order issued
    std::string on_entry;                 // ON.ENTRY macro run after an entry on this sheet
    std::string on_data;                  // ON.DATA macro
};

// A defined name of a book: one or several areas, or any other formula text.
struct KvName {
    std::string name;        // as defined (case kept; looked up without regard to case)
    std::string refers_to;   // "=Sheet1!$A$1:$B$4" or a constant/formula text, with its "="
    DWORD sheet = 0;         // areas' sheet (0 when refers_to is not a reference)
    std::vector<XLREF> areas;
    bool hidden = false;
};

struct KvBook {
    std::string name;        // the name the add-in sees: an 8.3 alias ("SALES_~1.XLS") or "BOOK1"
    std::string real_name;   // the real file name ("sales_report.xlsx"); empty when never saved
    std::string host_path;   // where saving writes; empty when never saved
    bool single = false;     // a single-sheet document (name = sheet name)
    bool changed = false;    // unsaved changes
    std::vector<std::unique_ptr<KvSheet>> sheets;
    size_t active_sheet = 0; // index into sheets
    std::vector<KvName> names;
    std::string window_title; // WINDOW.TITLE; empty = the name
};

// ---- the workspace ------------------------------------------------------------------
struct KvWorkspace {
    std::vector<std::unique_ptr<KvBook>> books; // window order: front first
    DWORD next_sheet_id = 0x1000;               // ids start high so they never look like counts
    int next_new[4] = {1, 1, 1, 1};             // NEW counters by kind: SHEET1, CHART1, MACRO1; [0] books
    bool manual_calc = false;                   // CALCULATION: false = automatic
    bool r1c1 = false;                          // A1.R1C1 display mode
    bool german = false;                        // GET.WORKSPACE(37) language settings
    bool echo = true;                           // ECHO (screen updating)
    bool error_checking = true;                 // ERROR (macro error checking)
    DWORD clip_sheet = 0;                       // COPY: the copied areas' sheet (0 when none)
    std::vector<XLREF> clip_areas;
};
KvWorkspace &KVWS(void);
void KVWS_RESET(void); // closes everything (tests)

KvBook *KVWS_ACTIVE_BOOK(void);
KvSheet *KVWS_ACTIVE_SHEET(void);
KvSheet *KVWS_SHEET_BY_ID(DWORD id, KvBook **book = nullptr);
// Finds a sheet by "[BOOK]SHEET", "BOOK!"-less forms, a book name (its active sheet)
// or a sheet of the active book; without regard to case. Null when none.
KvSheet *KVWS_FIND_SHEET(const std::string &text, KvBook **book = nullptr);
KvBook *KVWS_FIND_BOOK(const std::string &name);
// The name the add-in sees for a sheet: "NEW1.XLS" or "[BOOK1.XLS]Sheet1".
std::string KVWS_SHEET_NAME(DWORD id);

// A new document in front of the others, active. kind is the kind of its one sheet;
// a book (single = false) gets that one sheet named "Sheet1".
KvBook *KVWS_NEW_BOOK(const std::string &name, bool single, KvDocKind kind);
// The book the program starts with when it opens no file: "Book1" with "Sheet1".
KvBook *KVWS_STARTUP_BOOK(void);
KvSheet *KVWS_ADD_SHEET(KvBook &book, const std::string &name, KvDocKind kind);
void KVWS_ACTIVATE(KvBook *book, KvSheet *sheet); // brings the book to the front
bool KVWS_CLOSE_BOOK(KvBook *book);               // false when it is not open

// ---- cells ------------------------------------------------------------------------------
inline uint32_t KVCELL_KEY(int row, int col) { return (uint32_t)row << 8 | (uint32_t)col; }
const KvCell *KVCELL_GET(const KvSheet &s, int row, int col); // null for a cell never set
KvCell &KVCELL_AT(KvSheet &s, int row, int col);              // created when missing
void KVCELL_CLEAR(KvSheet &s, int row, int col);
// The cell's value as a result value (host-owned text). Blank cells are nil.
XLOPER KVCELL_VALUE(const KvSheet &s, int row, int col);
// Stores a constant (number, text, logical, error or nil); clears any formula.
void KVCELL_SET_VALUE(KvSheet &s, int row, int col, const XLOPER &v);
