// valuetext — number and name texts.
#include "host/valuetext.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

std::string KVTEXT_NUMBER(double v)
{
    if (std::isnan(v) || std::isinf(v))
        return "#NUM!";
    // Also catches negative zero, which would otherwise print as "-0".
    if (v == 0)
        return "0";
    char buf[64];
    double a = std::fabs(v);
    if (a >= 1e15 || a < 1e-9) {
        // One digit before the point and 14 after it make 15 significant digits.
        snprintf(buf, sizeof buf, "%.14E", v);
        // Trim the mantissa's trailing zeros and the exponent's leading ones: 1.5E+20.
        std::string s = buf;
        size_t e = s.find('E');
        std::string mant = s.substr(0, e), exp = s.substr(e + 1);
        // 1.5E+20 starts as "1.50000000000000" and ends as "1.5"; for 1E+20 the zeros go first,
        // then the bare point.
        while (mant.size() > 1 && mant.back() == '0')
            mant.pop_back();
        if (mant.back() == '.')
            mant.pop_back();
        char sign = exp[0];
        std::string digits = exp.substr(1);
        while (digits.size() > 2 && digits[0] == '0')
            digits.erase(0, 1);
        return mant + "E" + sign + digits;
    }
    snprintf(buf, sizeof buf, "%.15G", v);
    std::string s = buf;
    if (s.find('E') != std::string::npos) { // %G picked the exponent form for a small value
        // 0.00001234 arrives here as "1.234E-05", becomes "0.000012340000000" and is trimmed below
        // to "0.00001234".
        snprintf(buf, sizeof buf, "%.15f", v);
        s = buf;
    }
    // Without a point the zeros are part of the value: trimming 100 would give 1.
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0')
            s.pop_back();
        if (s.back() == '.')
            s.pop_back();
    }
    return s;
}

bool KVTEXT_TO_NUMBER(const std::string &text, double &out)
{
    std::string t = KVTEXT_TRIM(text);
    if (t.empty())
        return false;
    // Only plain decimal forms: strtod would also take "inf", "nan" and hex.
    for (char ch : t)
        if (!strchr("0123456789+-.eE", ch))
            return false;
    char *end = nullptr;
    double v = strtod(t.c_str(), &end);
    // Text left over after the number, as in "1-2" or "1e", is refused, and so is "1e999", which
    // overflows to infinity. `out` keeps its old value on every failure.
    if (!end || *end != 0 || std::isinf(v) || std::isnan(v))
        return false;
    out = v;
    return true;
}

std::string KVTEXT_UPPER(const std::string &s)
{
    std::string r = s;
    // toupper is undefined for negative values other than EOF, hence the cast for bytes above 127.
    for (char &ch : r)
        ch = (char)toupper((unsigned char)ch);
    return r;
}

std::string KVTEXT_TRIM(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return std::string();
    size_t e = s.find_last_not_of(" \t");
    // Both positions are inclusive: " ab " gives b = 1, e = 2 and a length of 2.
    return s.substr(b, e - b + 1);
}

// Blanks count here, unlike in KVTEXT_MENU_SAME: "A " and "a" differ.
bool KVTEXT_SAME(const std::string &a, const std::string &b)
{
    return KVTEXT_UPPER(a) == KVTEXT_UPPER(b);
}

bool KVTEXT_MENU_SAME(const std::string &a, const std::string &b)
{
    auto plain = [](const std::string &s) {
        std::string r;
        // Trimming comes before the "&" is dropped, so a blank right after a leading "&" stays and
        // counts.
        for (char ch : KVTEXT_TRIM(s))
            if (ch != '&')
                r += (char)toupper((unsigned char)ch);
        return r;
    };
    return plain(a) == plain(b);
}

std::string KVTEXT_ERROR(int code)
{
    switch (code) {
    case 0: return "#NULL!";
    case 7: return "#DIV/0!";
    case 15: return "#VALUE!";
    case 23: return "#REF!";
    case 29: return "#NAME?";
    // KVTEXT_NUMBER returns this same text for NaN and infinity; keep the two alike.
    case 36: return "#NUM!";
    case 42: return "#N/A";
    default: return "";
    }
}
