// webformat — numbers shown through their number format, as the grid displays them.
#include "host/web/webformat.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Splits a format at the semicolons outside quotes and escapes, and is the first step for both
// numbers and texts. The result has at least one entry, even for an empty format, so callers may
// read the first without a check. Quotes and backslashes stay in the pieces because the later
// passes still need them to tell literals from codes: 0.00;"a;b" gives two sections, the second
// still in its quotes.
std::vector<std::string> sections(const std::string &format)
{
    std::vector<std::string> out(1);
    bool quoted = false;
    for (size_t i = 0; i < format.size(); i++) {
        char ch = format[i];
        if (ch == '"') quoted = !quoted;
        if (ch == '\\' && i + 1 < format.size()) {
            out.back() += format.substr(i, 2);
            i++;
            continue;
        }
        if (ch == ';' && !quoted) {
            out.emplace_back();
            continue;
        }
        out.back() += ch;
    }
    return out;
}

// The loop compares up to the end of b, and the final length test then rejects a longer a, so
// "General" matches "GENERAL" but not "General x".
bool same_nocase(const std::string &a, const char *b)
{
    size_t n = 0;
    for (; b[n]; n++)
        if (n >= a.size() || std::tolower((unsigned char)a[n]) != std::tolower((unsigned char)b[n])) return false;
    return n == a.size();
}

// Removes [Red], [$-409] and the like; they choose colours and locales, not characters.
std::string strip_tags(const std::string &s)
{
    std::string out;
    bool quoted = false;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '"') quoted = !quoted;
        if (!quoted && s[i] == '[') {
            size_t end = s.find(']', i);
            // A bracket that is never closed drops the rest of the section.
            if (end == std::string::npos) break;
            i = end;
            continue;
        }
        out += s[i];
    }
    return out;
}

// One date letter outside quotes and escapes is enough. Tags must be stripped beforehand, or the
// "d" of [Red] would turn a number format into a date.
bool is_date_format(const std::string &s)
{
    bool quoted = false;
    for (size_t i = 0; i < s.size(); i++) {
        char ch = (char)std::tolower((unsigned char)s[i]);
        if (s[i] == '"') quoted = !quoted;
        if (s[i] == '\\') { i++; continue; }
        if (!quoted && (ch == 'd' || ch == 'm' || ch == 'y' || ch == 'h' || ch == 's')) return true;
    }
    return false;
}

// Year, month, day of a 1900-system serial day (day 60 is the 29 February 1900 that the
// system counts although it never was).
void serial_date(long serial, int &y, int &m, int &d)
{
    if (serial == 60) { y = 1900; m = 2; d = 29; return; }
    // Days from 1970-01-01: serial 61 onwards counts from 1899-12-30, the days before the
    // missing leap day from 1899-12-31.
    long z = serial - (serial > 60 ? 25569 : 25568) + 719468;
    // An era is 400 years, or 146097 days; the adjustment makes the division round down for
    // negative day counts too. 693960 falls in era 4, with 109572 days left over.
    long era = (z >= 0 ? z : z - 146096) / 146097;
    long doe = z - era * 146097;
    // Taking out the leap days before dividing by 365 gives the year within the era: (109572 - 75
    // + 3 - 0) / 365 = 300.
    long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months are numbered from March as 0, and five of them in a row from March span 153 days. For
    // serial 61 the day of the year is 0, so the month is March and the day 1.
    long mp = (5 * doy + 2) / 153;
    d = (int)(doy - (153 * mp + 2) / 5 + 1);
    m = (int)(mp < 10 ? mp + 3 : mp - 9);
    // January and February close the March-based year, so they belong to the next calendar year.
    // Serial 61 ends as 1 March 1900.
    y = (int)(yoe + era * 400 + (m <= 2));
}

const char *k_months[] = {"January", "February", "March", "April", "May", "June", "July",
                          "August", "September", "October", "November", "December"};
const char *k_days[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

std::string two(int v)
{
    char b[8];
    std::snprintf(b, sizeof b, "%02d", v);
    return b;
}

// Splits the serial into a whole day and seconds, then walks the format in runs of the same
// letter, where the run length picks the form: "d" gives 5, "dd" 05, "ddd" a short day name and
// "dddd" the full one.
std::string format_date(double value, const std::string &f)
{
    double whole = std::floor(value);
    long secs = std::lround((value - whole) * 86400.0);
    // Rounding can reach a full day: 0.999999 gives 86400 seconds, which must become midnight of
    // the next day and not hour 24.
    if (secs >= 86400) { whole += 1; secs -= 86400; }
    int y, mo, d;
    serial_date((long)whole, y, mo, d);
    int h = (int)(secs / 3600), mi = (int)(secs / 60 % 60), s = (int)(secs % 60);
    bool ampm = false;
    // The marker usually follows the hour, so it has to be found before the hour is written.
    for (size_t i = 0; i + 1 < f.size(); i++)
        if (std::toupper((unsigned char)f[i]) == 'A' && (f.compare(i, 5, "AM/PM") == 0 || f.compare(i, 5, "am/pm") == 0)) ampm = true;
    std::string out;
    bool after_hour = false; // "m" right after an hour (or before seconds) means minutes
    for (size_t i = 0; i < f.size();) {
        char ch = f[i];
        char lo = (char)std::tolower((unsigned char)ch);
        size_t n = 1;
        while (i + n < f.size() && std::tolower((unsigned char)f[i + n]) == lo && std::isalpha((unsigned char)ch)) n++;
        if (ch == '"') {
            size_t end = f.find('"', i + 1);
            if (end == std::string::npos) end = f.size();
            out += f.substr(i + 1, end - i - 1);
            i = end + 1;
            continue;
        }
        if (ch == '\\' && i + 1 < f.size()) { out += f[i + 1]; i += 2; continue; }
        if ((lo == 'a') && (f.compare(i, 5, "AM/PM") == 0 || f.compare(i, 5, "am/pm") == 0)) {
            out += h < 12 ? "AM" : "PM";
            i += 5;
            continue;
        }
        bool minutes = false;
        if (lo == 'm') {
            // Finds the next letter past separators. In "mm:ss" it is "s", so these are minutes;
            // in "mm/dd" it is "d", so this is the month.
            size_t j = i + n;
            while (j < f.size() && !std::isalpha((unsigned char)f[j])) j++;
            minutes = after_hour || (j < f.size() && std::tolower((unsigned char)f[j]) == 's');
        }
        if (lo == 'y') out += n <= 2 ? two(y % 100) : std::to_string(y);
        else if (lo == 'd' && n <= 2) out += n == 1 ? std::to_string(d) : two(d);
        else if (lo == 'd') {
            long w = ((long)whole - 1) % 7; // serial day 1 is a Sunday in the 1900 system
            // Adding 7 keeps the index in range for serial 0, where the remainder is -1; it
            // becomes 6, Saturday.
            std::string name = k_days[(w + 7) % 7];
            out += n == 3 ? name.substr(0, 3) : name;
        } else if (lo == 'm' && minutes) out += n == 1 ? std::to_string(mi) : two(mi);
        else if (lo == 'm' && n <= 2) out += n == 1 ? std::to_string(mo) : two(mo);
        else if (lo == 'm') out += n == 3 ? std::string(k_months[mo - 1]).substr(0, 3) : k_months[mo - 1];
        else if (lo == 'h') {
            // Hours 0 and 12 both show as 12, and 13 shows as 1.
            int hh = ampm ? (h % 12 == 0 ? 12 : h % 12) : h;
            out += n == 1 ? std::to_string(hh) : two(hh);
        } else if (lo == 's') out += n == 1 ? std::to_string(s) : two(s);
        else out.append(f, i, n);
        // Only letters change this flag, so the colon in "h:mm" leaves it set, and the minutes
        // then clear it.
        if (lo == 'h') after_hour = true;
        else if (std::isalpha((unsigned char)ch)) after_hour = false;
        i += n;
    }
    return out;
}

// Digits with thousands separators every three places.
std::string group(const std::string &digits)
{
    std::string out;
    int n = (int)digits.size();
    for (int i = 0; i < n; i++) {
        out += digits[(size_t)i];
        // A comma follows a digit when the number of digits still to come is a multiple of three:
        // "1234567" becomes "1,234,567".
        if ((n - i - 1) % 3 == 0 && i != n - 1) out += ',';
    }
    return out;
}

// Works in two passes over the section: the first only counts placeholders and notes flags, the
// second copies the literals and drops the finished number in. The number is built from the
// absolute value; a minus sign is left to KVWEB_FORMAT_NUMBER.
std::string format_plain(double value, const std::string &f, const std::string &general)
{
    // Read the placeholders: integer part, decimals, exponent, percent, grouping.
    int int_zeros = 0, decimals = 0, dec_optional = 0, exp_digits = 0;
    bool point = false, comma = false, percent = false, exponent = false, digits = false, exp_plus = false;
    int trailing_commas = 0;
    for (size_t i = 0; i < f.size(); i++) {
        char ch = f[i];
        if (ch == '"') { size_t end = f.find('"', i + 1); i = end == std::string::npos ? f.size() : end; continue; }
        if (ch == '\\') { i++; continue; }
        // Past the exponent sign, zeros set the exponent's width and must not count as integer or
        // decimal places.
        if (exponent) { if (ch == '0' || ch == '#') exp_digits++; continue; }
        if (ch == '0' || ch == '#' || ch == '?') {
            digits = true;
            // A further placeholder shows that the commas before it were separators, so "#,##0"
            // ends with a count of 0 and "#,##0," with 1.
            trailing_commas = 0;
            if (point) { decimals++; if (ch != '0') dec_optional++; }
            else if (ch == '0') int_zeros++;
        } else if (ch == '.') point = true;
        else if (ch == ',') { if (digits && !point) { comma = true; trailing_commas++; } }
        else if (ch == '%') percent = true;
        else if ((ch == 'E' || ch == 'e') && i + 1 < f.size() && (f[i + 1] == '+' || f[i + 1] == '-')) {
            exponent = true;
            exp_plus = f[i + 1] == '+';
            i++;
        }
    }
    if (!digits) {
        if (same_nocase(f, "General")) return general;
        // A section of literals only shows them.
    }
    double v = std::fabs(value);
    // Scaling comes before rounding, so 0.125 in "0%" is rounded as 12.5 and shows 13%.
    if (percent) v *= 100;
    if (trailing_commas && comma) {
        for (int k = 0; k < trailing_commas; k++) v /= 1000; // "#,##0," scales by thousands
        // In "0," the comma only scales, so grouping is turned off again; "#,##0," does both, and
        // 1234567 shows as 1,235.
        comma = trailing_commas > 1 || f.find(",#") != std::string::npos || f.find(",0") != std::string::npos;
    }
    std::string number;
    if (exponent) {
        char b[64];
        std::snprintf(b, sizeof b, "%.*E", decimals, v);
        std::string s = b;
        size_t e = s.find('E');
        std::string mant = s.substr(0, e);
        // printf writes at least two exponent digits, so the exponent is read back as a number and
        // padded to the width the format asks for: 12345 in "0.00E+00" gives 1.23E+04, in
        // "0.00E+0" 1.23E+4.
        int ex = std::atoi(s.c_str() + e + 1);
        std::string exs = std::to_string(std::abs(ex));
        while ((int)exs.size() < std::max(exp_digits, 1)) exs = "0" + exs;
        number = mant + "E" + (ex < 0 ? "-" : (exp_plus ? "+" : "")) + exs;
    } else if (digits) {
        // Round half away from zero on the value's 15 significant digits, as the
        // spreadsheet does (printf alone rounds 0.5 to even and sees 1.005 as 1.00499...).
        char b[400];
        double p = std::pow(10.0, decimals);
        // For 1.005 with two decimals the text is "100.5", which rounds to 101 and prints as 1.01.
        std::snprintf(b, sizeof b, "%.15g", v * p);
        double scaled = std::round(std::strtod(b, nullptr));
        std::snprintf(b, sizeof b, "%.*f", decimals, scaled / p);
        std::string s = b;
        std::string ip = s.substr(0, s.find('.'));
        std::string fp = decimals ? s.substr(s.find('.') + 1) : std::string();
        // Optional decimal places ("0.0#") drop their trailing zeros.
        while (dec_optional > 0 && !fp.empty() && fp.back() == '0') { fp.pop_back(); dec_optional--; }
        // Without a "0" before the point a zero integer part is not shown, so 0.5 in "#.00" gives
        // ".50".
        if (ip == "0" && int_zeros == 0) ip.clear();
        while ((int)ip.size() < int_zeros) ip = "0" + ip;
        // Grouping follows the zero padding so that padded digits are separated too: 7 in "0,000"
        // gives "0,007".
        if (comma) ip = group(ip);
        number = ip + (point && (decimals > 0 || !fp.empty()) ? "." + fp : (point && decimals == 0 ? "." : ""));
        // The point stays even when all the decimals were dropped: 3 in "0.##" shows "3.".
        if (point && decimals > 0 && fp.empty()) number = ip + ".";
    }
    // Lay the literals around the number: the number takes the place of its placeholders.
    std::string out;
    bool placed = false;
    // The whole number goes out at the first placeholder, and later placeholders add nothing. With
    // "$"#,##0.00 the value 1234.5 gives $ and then 1,234.50.
    for (size_t i = 0; i < f.size(); i++) {
        char ch = f[i];
        if (ch == '"') {
            size_t end = f.find('"', i + 1);
            if (end == std::string::npos) end = f.size();
            out += f.substr(i + 1, end - i - 1);
            i = end;
            continue;
        }
        if (ch == '\\' && i + 1 < f.size()) { out += f[++i]; continue; }
        if (ch == '_' && i + 1 < f.size()) { out += ' '; i++; continue; } // room the width of a character
        if (ch == '*' && i + 1 < f.size()) { i++; continue; }              // fill characters need a width
        // "E" and its sign belong to the number only in an exponent format; elsewhere they are
        // copied as literals.
        bool part = ch == '0' || ch == '#' || ch == '?' || ch == '.' || ch == ',' ||
                    ((ch == 'E' || ch == 'e') && exponent) || ((ch == '+' || ch == '-') && exponent && placed && i > 0 && (f[i - 1] == 'E' || f[i - 1] == 'e'));
        if (part) {
            if (!placed) { out += number; placed = true; }
            continue;
        }
        if (ch == '%') { out += '%'; continue; }
        out += ch;
    }
    if (!placed && digits) out += number;
    return out;
}

} // namespace

// Picks the section by the sign of the value, strips its tags, and hands it to the date or the
// plain formatter. The tags must go before the General and date tests, which would otherwise read
// the letters inside the brackets.
std::string KVWEB_FORMAT_NUMBER(double value, const std::string &format, const std::string &general)
{
    if (format.empty() || same_nocase(format, "General")) return general;
    // Infinities and NaN have no digits to lay out, so they keep their General text.
    if (!std::isfinite(value)) return general;
    std::vector<std::string> parts = sections(format);
    std::string f;
    bool sign = false; // a section of its own for negatives draws its own sign, or none
    // With "0.00;(0.00)", -5 shows as (5.00) and gets no minus sign. Zero has its own section only
    // from three sections up; otherwise it uses the first.
    if (value < 0 && parts.size() >= 2) f = parts[1];
    else if (value == 0 && parts.size() >= 3) f = parts[2];
    else {
        f = parts[0];
        sign = value < 0;
    }
    f = strip_tags(f);
    if (same_nocase(f, "General")) return (value < 0 && !sign && general[0] == '-') ? general.substr(1) : general;
    if (is_date_format(f)) return value < 0 ? std::string("########") : format_date(value, f);
    std::string text = format_plain(value, f, general);
    // A value that rounds to nothing shows no minus sign.
    bool all_zero = true;
    // Whether the value rounded away is known only from the finished text: in "0.00", -0.004 gives
    // 0.00 but -0.006 gives -0.01.
    for (char ch : text)
        if (ch >= '1' && ch <= '9') all_zero = false;
    return sign && !all_zero ? "-" + text : text;
}

std::string KVWEB_FORMAT_TEXT(const std::string &text, const std::string &format)
{
    std::vector<std::string> parts = sections(format);
    std::string f;
    // Four sections make the last one the text section, even when it is empty, so ";;;" hides the
    // text. A single section applies only if it holds "@"; in the remaining cases the text is
    // returned unchanged.
    if (parts.size() >= 4) f = parts[3];
    else if (parts.size() == 1 && parts[0].find('@') != std::string::npos) f = parts[0];
    else return text;
    f = strip_tags(f);
    std::string out;
    for (size_t i = 0; i < f.size(); i++) {
        if (f[i] == '"') {
            size_t end = f.find('"', i + 1);
            if (end == std::string::npos) end = f.size();
            out += f.substr(i + 1, end - i - 1);
            i = end;
        } else if (f[i] == '\\' && i + 1 < f.size()) out += f[++i];
        else if (f[i] == '@') out += text;
        else out += f[i];
    }
    return out;
}
