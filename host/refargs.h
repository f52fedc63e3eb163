// refargs — reference arguments of the sheet services: references or reference texts.
#pragma once
#include <string>
#include <vector>

#include "host/workbook.h"

// A reference argument: a reference value, or a text read as R1C1 then A1 (relative to the
// active cell). false when it names no open sheet.
bool KVREF_ARG(const XLOPER *v, DWORD &sheet, std::vector<XLREF> &areas);
// The selection of the active sheet (its sheet id and areas); false with nothing open.
bool KVREF_SELECTION(DWORD &sheet, std::vector<XLREF> &areas);
// A reference text with its sheet prefix, absolute, in A1 or R1C1 form; areas joined by the
// list separator.
std::string KVREF_TEXT(DWORD sheet, const std::vector<XLREF> &areas, bool a1, bool with_sheet);
// Makes the areas' sheet the active one and selects them (the active cell is the top-left).
bool KVREF_SELECT(DWORD sheet, const std::vector<XLREF> &areas);
