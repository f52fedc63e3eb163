// odsstyle — the number formats of an OpenDocument spreadsheet as Excel codes.
//
// liborcus 0.17 reads almost none of them, so we read the data styles
// (number:number-style and its kin, in content.xml and styles.xml) and the
// cell styles that name them, and give each cell style its Excel format code.
#pragma once

#include <map>
#include <string>

#include "host/io/zippkg.h"

// Cell style name ("ce1") -> Excel format code ("0.000"); styles whose format is
// General are left out.
std::map<std::string, std::string> kv_ods_cell_formats(const KvZipPackage &pkg);
