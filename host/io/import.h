// import — reading .xlsx, .ods and .csv files into a KvBookData.
//
// The format is chosen by content first: a zip package holding
// xl/workbook.xml is a workbook of the Office Open XML kind, one holding
// content.xml an OpenDocument spreadsheet. A file that is not a zip package
// is read as comma-separated text only when its name ends in ".csv".
// Packages are unpacked by our own bounded zip reader and normalised
// (absolute part targets, inline strings) before liborcus parses them, so
// files written by openpyxl load with every cell.
//
// What arrives in the record:
// - formulas in Excel A1 syntax without the leading "=" (OpenDocument
//   formulas and names are converted: "SUM([.B2:.B3])" -> "SUM(B2:B3)",
//   "$Data.$B$4" -> "Data!$B$4"); shared formulas are expanded to every cell;
//   a formula's cached value is the cell's value;
// - csv cells as numbers, TRUE/FALSE as logicals, everything else as text;
//   the one sheet of a csv file is named after the file ("iris.csv" -> "iris");
// - sheets marked as macro sheets by kvhost's own export come back as macro sheets.
//
// Refused, with the reason in `error` and `out` left empty: files that are not
// spreadsheets, damaged files, files whose cells lie beyond 16384 rows x 256
// columns, files too large to unpack safely, and books whose sheets hold
// cells that could not be read.
#pragma once

#include <string>

#include "host/io/bookdata.h"

// Reads the file at host_path. Returns true on success; on failure returns
// false with a message for the user in `error` ("BOOK.XLSX: the file is damaged
// (...)") and `out` cleared.
bool kv_import_file(const std::string &host_path, KvBookData &out, std::string &error);

// The same on bytes already in memory; `name` supplies the extension (".csv")
// and the text used in messages and for a csv sheet name.
bool kv_import_bytes(const std::string &name, const std::string &bytes, KvBookData &out, std::string &error);
