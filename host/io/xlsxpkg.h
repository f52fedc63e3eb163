// xlsxpkg — normalising xlsx and ods packages before liborcus reads them.
//
// liborcus follows only relative part targets and reads neither inline
// strings, nor error cells, nor Excel 4 macro sheets of xlsx files, nor the
// boolean cells and text results of ods files. We rewrite what can be
// rewritten (targets, macro sheet parts) and collect the rest as patches laid
// over what liborcus delivers. The cells found here are also the check that
// no sheet comes through emptier than its file.
#pragma once

#include <string>
#include <vector>

#include "host/io/bookdata.h"
#include "host/io/zippkg.h"

// Cells a book read from a file may hold in all (one full sheet's worth); more
// is refused before it can exhaust memory.
constexpr size_t KV_BOOK_MAX_CELLS = (size_t)KV_BOOK_MAX_ROWS * KV_BOOK_MAX_COLS;

struct KvCellPatch {
    int32_t row = 0, col = 0;     // 0-based
    KvCellKind kind = KV_CELL_BLANK;
    std::string text;             // KV_CELL_TEXT text or KV_CELL_ERROR text
    double number = 0.0;          // KV_CELL_LOGICAL 1 or 0
};

// An array formula's range: its top-left cell holds the formula.
struct KvArrayFact {
    int32_t row = 0, col = 0;     // 0-based top-left cell
    int32_t rows = 0, cols = 0;
};

struct KvSheetFacts {
    std::string name;
    bool macro = false;               // an Excel 4 macro sheet, or listed as one by our own export
    bool chart = false;               // a chart sheet: no cells; left out of the book
    std::vector<KvCellKey> filled;    // every cell that holds a value or formula in the file
    std::vector<KvCellPatch> patches; // values liborcus does not deliver
    std::vector<std::pair<KvCellKey, std::string>> formats;   // ods: number formats liborcus does not deliver
    std::vector<KvArrayFact> arrays;  // array formulas (liborcus reads ods ones as plain formulas, and
                                      // loses the texts of xlsx ones, which are read as plain formulas here)
};

struct KvPackageFacts {
    std::vector<KvSheetFacts> sheets; // in the book's sheet order
    bool beyond_limits = false;       // some cell with content lies beyond 16384 rows x 256 columns
    bool too_many = false;            // more than KV_BOOK_MAX_CELLS cells with content
    size_t cells = 0;                 // cells with content counted so far
};

// Part names worth unpacking for a spreadsheet (XML parts and relationships).
bool kv_package_keep_part(const std::string &name);

// xlsx: rewrites the package in place for liborcus and collects the facts.
// false with a reason when the package has no readable workbook.
bool kv_xlsx_normalise(KvZipPackage &pkg, KvPackageFacts &facts, std::string &error);

// ods: rewrites what liborcus cannot take safely (styles lacking a name or family).
void kv_ods_normalise(KvZipPackage &pkg);

// ods: collects the facts of content.xml.
bool kv_ods_scan(const KvZipPackage &pkg, KvPackageFacts &facts, std::string &error);

// Days since 1899-12-30 (the 1900 date system's serial number) of a date and time.
double kv_serial_date(int year, int month, int day, int hour, int minute, double second);

// The property under which our export lists the macro sheets of a book.
extern const char *const KV_MACRO_SHEETS_PROPERTY;
