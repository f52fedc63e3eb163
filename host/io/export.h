// export — writing a KvBookData as an .xlsx file with libxlsxwriter.
//
// Every formula is written together with its cached value, because other
// programs (LibreOffice) show what the file holds and do not recalculate on
// load. Number formats, patterns, column widths, defined names and charts are
// written too. Macro sheets are stored as worksheets and listed in a custom
// document property ("Kestrova macro sheets", names joined by "/", a character
// no sheet name can hold), which the importer reads back.
//
// The book is written to a temporary file beside the target and renamed over
// it only once complete, so a failed save leaves the old file as it was.
#pragma once

#include <string>

#include "host/io/bookdata.h"

// Returns true on success; on failure false with a message for the user in `error`.
bool kv_export_xlsx(const KvBookData &in, const std::string &host_path, std::string &error);
