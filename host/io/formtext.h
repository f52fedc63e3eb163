// formtext — formula and reference texts between file syntaxes.
//
// Files hold formulas in more than one syntax. kvhost keeps Excel's A1
// syntax, so OpenDocument texts are converted on the way in, and the shared
// formulas of xlsx files (text only on their first cell) are moved to each
// cell they cover.
#pragma once

#include <cstdint>
#include <string>

// Parses "B7", "$B$7" (case-insensitive) into 0-based row and column; false when
// the text is not exactly one cell reference within 1048576 rows x 16384 columns.
bool kv_a1_parse_cell(const std::string &text, int32_t &row, int32_t &col);

// "A".."IV".. for a 0-based column.
std::string kv_a1_column_name(int32_t col);

// A sheet name as Excel writes it before "!": quoted ('My Sheet', with '' for ')
// when it is not a plain word.
std::string kv_a1_sheet_prefix(const std::string &sheet);

// The A1 formula of a cell moved drow rows and dcol columns from the cell the
// text was written for: relative references move, absolute parts stay;
// references pushed off the sheet become #REF!.
std::string kv_a1_shift(const std::string &formula, int32_t drow, int32_t dcol);

// OpenDocument formula ("of:=SUM([.B2:.B3];[$Data.A1])", with or without "of:="
// and "=") to Excel A1 without "=" ("SUM(B2:B3,Data!A1)").
std::string kv_odf_formula_to_a1(const std::string &formula);

// OpenDocument range address ("$Data.$A$2:.$B$3", "$'My Sheet'.$A$1"; several
// separated by spaces) to Excel A1 ("Data!$A$2:$B$3", "'My Sheet'!$A$1"; joined by ",").
std::string kv_odf_range_to_a1(const std::string &range);
