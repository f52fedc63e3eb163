// A readable dump of a KvBookData, so tests compare whole books as text.
#pragma once

#include <cstdio>
#include <string>

#include "host/io/bookdata.h"
#include "host/io/formtext.h"

// Turns a book's cells and names into plain text, so a test can compare a whole sheet with one
// string literal. kv_dump_sheet builds each cell's line around kv_dump_value, and kv_dump_names
// lists the defined names. Sheet names, sheet kinds and column widths are not in the text, so
// tests must check those themselves.
inline std::string kv_dump_value(const KvCellData &c)
{
    char num[64];
    switch (c.kind) {
    // Fifteen significant digits hide the noise in the last bits of a double: 0.1 + 0.2 prints as
    // 0.3.
    case KV_CELL_NUMBER: std::snprintf(num, sizeof num, "%.15g", c.number); return num;
    case KV_CELL_TEXT: return "'" + c.text + "'";
    case KV_CELL_LOGICAL: return c.number != 0 ? "TRUE" : "FALSE";
    case KV_CELL_ERROR: return c.text;
    case KV_CELL_BLANK: return "-";
    }
    return "?";
}

// One line per cell: "A1 value [=formula] [{rows x cols}] [fmt:code] [pat:n/rrggbb]".
inline std::string kv_dump_sheet(const KvSheetData &s)
{
    std::string out;
    for (const auto &[key, c] : s.cells) {
        // Keys are zero-based {row, column}, so {16383, 255} prints as IV16384.
        out += kv_a1_column_name(key.second) + std::to_string(key.first + 1) + " " + kv_dump_value(c);
        if (!c.formula.empty()) out += " =" + c.formula;
        if (c.array_rows || c.array_cols) out += " {" + std::to_string(c.array_rows) + "x" + std::to_string(c.array_cols) + "}";
        if (!c.number_format.empty()) out += " fmt:" + c.number_format;
        if (c.pattern) {
            char pat[32];
            std::snprintf(pat, sizeof pat, " pat:%d/%06x", c.pattern, c.pattern_rgb);
            out += pat;
        }
        out += "\n";
    }
    return out;
}

inline std::string kv_dump_names(const KvBookData &b)
{
    std::string out;
    for (const KvNameData &n : b.names) {
        out += n.name;
        // A scope of 0 or more is a sheet index, printed after "@"; a negative one prints nothing.
        if (n.scope >= 0) out.append("@").append(std::to_string(n.scope));
        out += " = " + n.refers_to + "\n";
    }
    return out;
}

inline std::string kv_fixture(const char *name) { return std::string(KV_SOURCE_DIR) + "/tests/fixtures/" + name; }
