// Expected values for table tests, written as short texts: "3", "T"/"F"
// (logicals), "'abc" (text), "#DIV/0!" (errors), "_" (blank).
#pragma once
#include "host/formula/formula.h"

#include <cmath>
#include <string>

inline std::string describe(const KV_VALUE &v)
{
    switch (v.type) {
    case KV_BLANK: return "_";
    case KV_NUM: return kv_number_text(v.num);
    case KV_STR: return "'" + v.text;
    case KV_BOOL: return v.logical ? "T" : "F";
    case KV_ERR: return kv_error_text(v.err);
    case KV_MISSING: return "<missing>";
    case KV_REF: {
        std::string t = "<ref";
        for (const KV_AREA &a : v.areas)
            t += " " + std::to_string(a.sheet) + ":" + std::to_string(a.row1) + "," + std::to_string(a.col1) + "-" +
                 std::to_string(a.row2) + "," + std::to_string(a.col2);
        return t + ">";
    }
    case KV_ARRAY: return "<array>";
    }
    return "?";
}

// Numbers compare to 12 significant digits so 0.1+0.2 reads as 0.3.
inline bool same(const KV_VALUE &v, const std::string &expected)
{
    if (v.type == KV_NUM && !expected.empty() && (isdigit((unsigned char)expected[0]) || expected[0] == '-')) {
        double e = std::stod(expected);
        return std::fabs(v.num - e) <= 1e-12 * std::fmax(1.0, std::fabs(e));
    }
    return describe(v) == expected;
}
