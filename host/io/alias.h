// alias — the DOS 8.3 name under which an open file is shown to the add-in.
//
// Built the way VFAT builds a short name from a long one, with one rule of
// our own for the extension: a file that opens as a workbook (.xlsx, .xlsm,
// .xls, .ods, .csv) is shown with the extension ".XLS", because the add-in
// only offers workbooks named "*.XLS" (or with no extension) for training and
// asking; a text macro sheet (.xlm) keeps ".XLM"; any other extension is cut to
// its first three characters as VFAT does.
//
// VFAT's rules, on the name with its extension mapped:
// - upper case; spaces and leading dots dropped; characters not allowed in a
//   short name ("+,;=[]" and anything outside printable ASCII, plus "*?<>|:\"/\\")
//   become "_";
// - the base is the text up to the first dot, at most 8 characters; the
//   extension the first 3 characters after the last dot;
// - a name that came through unchanged (a plain 8.3 name in any case) keeps
//   itself, upper-cased: "iris.csv" -> "IRIS.XLS", "New1.xls" -> "NEW1.XLS";
// - otherwise, and whenever the plain name is already taken, a numeric tail
//   "~1", "~2", ... is added to as much of the base as still fits in 8
//   characters: "sales_report_2024.xlsx" -> "SALES_~1.XLS", then "SALES_~2.XLS".
//   (Tails go on counting, "~10" with a 5-character base, rather than
//   switching to the hashed form some Windows versions use after "~4".)
#pragma once

#include <set>
#include <string>

// The extension (without the dot, upper case) the alias of real_name will carry.
std::string kv_alias_extension(const std::string &real_name);

// The alias of real_name (a file name or a path; only its last part counts),
// different from every name in `taken` (upper-case aliases). Never empty.
std::string kv_dos_alias(const std::string &real_name, const std::set<std::string> &taken);
