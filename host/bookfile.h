// bookfile — workbooks to and from real files.
//
// Spreadsheet files (.xlsx, .ods, .csv) come in through the importer and go out as .xlsx;
// a .XLM text file is a macro sheet of one formula a line. Each open file is shown to the
// add-in under a DOS 8.3 alias of its real name; saving writes the real file.
#pragma once
#include <string>

#include "host/workbook.h"

// Opens the file at host_path as a new document in front; null with error set when it
// cannot be read (nothing open is touched).
KvBook *KVFILE_OPEN(const std::string &host_path, std::string &error);
// Writes the book to host_path (.xlsx content whatever the extension says, so a path ending in
// .csv or .ods is refused: the file there would be lost).
bool KVFILE_SAVE(KvBook &book, const std::string &host_path, std::string &error);
// A DOS path or a host path as a host path; false when a DOS path cannot be mapped.
bool KVFILE_HOST_PATH(const std::string &path, std::string &host_path);
