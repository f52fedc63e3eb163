// bookdata — a workbook as a file holds it.
//
// The record that crosses between kvhost's workbook model and the file
// importers and exporters: sheets in order with their cells, defined names,
// and charts. It holds nothing of the live model (no sheet ids, no windows,
// no selection), so a file can be read or written without touching what is
// already open.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Sheet limits of the spreadsheet the add-in expects; files beyond them are refused.
constexpr int32_t KV_BOOK_MAX_ROWS = 16384;
constexpr int32_t KV_BOOK_MAX_COLS = 256;

enum KvCellKind : uint8_t {
    KV_CELL_BLANK = 0,   // no value (a formatted empty cell, or a formula with no cached result)
    KV_CELL_NUMBER = 1,
    KV_CELL_TEXT = 2,
    KV_CELL_LOGICAL = 3,
    KV_CELL_ERROR = 4,
};

enum KvSheetKind : uint8_t {
    KV_SHEET_WORKSHEET = 0,
    KV_SHEET_MACRO = 1,  // a macro sheet: formulas run down a column
};

struct KvCellData {
    KvCellKind kind = KV_CELL_BLANK;  // kind of the value; for a formula, of its cached result
    double number = 0.0;              // KV_CELL_NUMBER: the value; KV_CELL_LOGICAL: 1 or 0
    std::string text;                 // KV_CELL_TEXT: the text (UTF-8); KV_CELL_ERROR: "#DIV/0!", "#N/A", ...
    std::string formula;              // Excel A1 syntax WITHOUT the leading "=" ("SUM(A1:A3)"); empty for a constant
    std::string number_format;        // Excel format code ("0.00", "0%"); empty means General
    uint8_t pattern = 0;              // Excel PATTERNS number: 0 none, 1 solid, 2..18 the shaded patterns
    uint32_t pattern_rgb = 0;         // foreground colour of the pattern, 0xRRGGBB (used when pattern != 0)
    // An array formula ({=...} over a range) lives on its top-left cell with the range's size;
    // the other cells of the range hold only its cached values, as files keep them.
    int32_t array_rows = 0, array_cols = 0;   // 0: not the top-left cell of an array formula
};

// Cells keyed by (row, column), both 0-based; map order is row-major.
using KvCellKey = std::pair<int32_t, int32_t>;

struct KvSheetData {
    std::string name;                           // sheet name as shown on its tab (UTF-8)
    KvSheetKind kind = KV_SHEET_WORKSHEET;
    std::map<KvCellKey, KvCellData> cells;      // only cells that hold a value, formula or format
    std::map<int32_t, double> column_widths;    // 0-based column -> width in characters of the standard font
};

struct KvNameData {
    std::string name;        // "Inputs", "UNSEEN_DATA"
    std::string refers_to;   // Excel A1 text WITHOUT "=": "Sheet1!$A$1:$C$5", several areas joined by ","
                             // ("Sheet1!$A$1:$A$4,Sheet1!$C$1:$C$4"); quoted sheet names as Excel quotes them
    int32_t scope = -1;      // -1: the whole book; otherwise the index of the sheet it belongs to
    bool hidden = false;
};

// Charts: a place for the chart documents the add-in builds. The exporter
// writes them as native charts; importers do not read charts back.
struct KvChartSeries {
    std::string name;        // series name (a literal text), may be empty
    std::string categories;  // A1 reference text without "=", may be empty
    std::string values;      // A1 reference text without "="
};

enum KvChartType : uint8_t {
    KV_CHART_LINE = 0,
    KV_CHART_COLUMN = 1,
    KV_CHART_BAR = 2,
    KV_CHART_SCATTER = 3,    // points only; categories are the X values
    KV_CHART_AREA = 4,
    KV_CHART_PIE = 5,
};

struct KvChartData {
    int32_t sheet = 0;                  // index of the worksheet the chart is placed on
    int32_t row = 0, col = 0;           // 0-based top-left cell of the chart
    KvChartType type = KV_CHART_LINE;
    std::string title, x_title, y_title;
    std::vector<KvChartSeries> series;  // one per plotted series, in order
};

struct KvBookData {
    std::vector<KvSheetData> sheets;    // in tab order; at least one in a book read from a file
    std::vector<KvNameData> names;      // defined names in file order
    std::vector<KvChartData> charts;    // embedded charts
};

// Finds a sheet by name without regard to case; -1 when there is none.
int kv_book_find_sheet(const KvBookData &book, const std::string &name);
