// formtext — A1 shifting and OpenDocument conversion.
#include "host/io/formtext.h"

#include <cctype>
#include <vector>

namespace {

// Rewrites cell references as text, in one pass from left to right. Two small readers take a
// column or a row at a given position and move that position only on success, so a caller can try
// one reading after another from the same place. The cell parser and the formula shifter are built
// on them. The OpenDocument converters instead cut out single references, split each into sheet
// and cell, and join them again with an Excel sheet prefix. Nothing is kept between calls.
constexpr int32_t FILE_MAX_ROWS = 1048576, FILE_MAX_COLS = 16384;

// A name such as "Tax_A1" counts as one word, so its tail is not read as a cell. The cast is
// needed because isalnum is undefined for negative values, which bytes above 127 have where char
// is signed.
bool ident_char(char c) { return std::isalnum((unsigned char)c) || c == '_' || c == '.'; }

// Reads "$?LETTERS" at i; returns the 0-based column or -1.
int32_t read_col(const std::string &s, size_t &i, bool &abs)
{
    size_t j = i;
    abs = j < s.size() && s[j] == '$';
    if (abs) j++;
    int32_t col = 0;
    size_t n = 0;
    // Letters are base-26 digits running from 1 to 26. Reading goes on to a fourth letter only so
    // that a longer word is refused below, not cut to its first three.
    while (j < s.size() && std::isalpha((unsigned char)s[j]) && n < 4) {
        col = col * 26 + (std::toupper((unsigned char)s[j]) - 'A' + 1);
        j++, n++;
    }
    // "XFD" gives 24*676 + 6*26 + 4 = 16384, the last column allowed, and returns 16383. i is left
    // alone on failure.
    if (n == 0 || n > 3 || col > FILE_MAX_COLS) return -1;
    i = j;
    return col - 1;
}

// Reads "$?DIGITS" at i; returns the 0-based row or -1.
int32_t read_row(const std::string &s, size_t &i, bool &abs)
{
    size_t j = i;
    abs = j < s.size() && s[j] == '$';
    if (abs) j++;
    int64_t row = 0;
    size_t n = 0;
    while (j < s.size() && std::isdigit((unsigned char)s[j]) && n < 8) row = row * 10 + (s[j++] - '0'), n++;
    // Row 0 does not exist in A1 text, so "A0" is no cell. As in read_col, i moves only on
    // success.
    if (n == 0 || row < 1 || row > FILE_MAX_ROWS) return -1;
    i = j;
    return (int32_t)(row - 1);
}

// Built by appending: GCC 12 warns falsely (-Wrestrict) on "literal" + std::string.
std::string col_text(int32_t col, bool abs)
{
    std::string s = abs ? "$" : "";
    return s += kv_a1_column_name(col);
}
std::string row_text(int32_t row, bool abs)
{
    std::string s = abs ? "$" : "";
    return s += std::to_string(row + 1);
}

// Copies a quoted run ("..." or '...', doubled quote inside) from i to out.
void copy_quoted(const std::string &s, size_t &i, std::string &out)
{
    char q = s[i];
    out += s[i++];
    while (i < s.size()) {
        out += s[i];
        if (s[i] == q) {
            // A doubled quote is copied as both its characters and the run goes on. A run that is
            // never closed is copied up to the end of the text.
            if (i + 1 < s.size() && s[i + 1] == q) { out += s[++i]; i++; continue; }
            i++;
            return;
        }
        i++;
    }
}

// One OpenDocument cell address without brackets: "$Sheet.$A$1", ".A1", "Sheet.A1".
void odf_split(const std::string &part, std::string &sheet, std::string &cell)
{
    sheet.clear();
    size_t i = 0;
    if (i < part.size() && part[i] == '$') i++;
    if (i < part.size() && part[i] == '\'') {
        std::string name;
        i++;
        while (i < part.size()) {
            // Here a doubled quote becomes a single one, because the sheet name is wanted as plain
            // text; kv_a1_sheet_prefix doubles it again when needed.
            if (part[i] == '\'') {
                if (i + 1 < part.size() && part[i + 1] == '\'') { name += '\''; i += 2; continue; }
                i++;
                break;
            }
            name += part[i++];
        }
        sheet = name;
        if (i < part.size() && part[i] == '.') i++;
        cell = part.substr(i);
        return;
    }
    // The last dot separates sheet from cell, since an unquoted sheet name may itself hold dots.
    // Without a dot the whole part is the cell, with its "$" kept.
    size_t dot = part.rfind('.');
    if (dot == std::string::npos) { cell = part; return; }
    sheet = part.substr(i, dot - i);
    if (!sheet.empty() && sheet[0] == '$') sheet.erase(0, 1);
    cell = part.substr(dot + 1);
}

// Splits at ':' outside quotes.
std::vector<std::string> split_colon(const std::string &s)
{
    std::vector<std::string> parts(1);
    bool quoted = false;
    for (char c : s) {
        // A doubled quote inside a name flips the flag twice and so leaves it unchanged.
        if (c == '\'') quoted = !quoted;
        if (c == ':' && !quoted) { parts.emplace_back(); continue; }
        parts.back() += c;
    }
    return parts;
}

std::string odf_ref_to_a1(const std::string &ref)
{
    std::vector<std::string> parts = split_colon(ref);
    std::string first_sheet, out;
    for (size_t k = 0; k < parts.size(); k++) {
        std::string sheet, cell;
        odf_split(parts[k], sheet, cell);
        if (k == 0) {
            first_sheet = sheet;
            if (!sheet.empty()) out += kv_a1_sheet_prefix(sheet) + "!";
            out += cell;
        } else {
            // A range reaching into another sheet is a 3-D reference in Excel.
            if (!sheet.empty() && sheet != first_sheet && !first_sheet.empty()) {
                // "$Jan.A1:$Mar.B2" first gives "Jan!A1"; here the prefix is replaced, giving
                // "'Jan:Mar'!A1", and the line below adds ":B2". The colon makes the joined name
                // need quotes.
                std::string prefix = kv_a1_sheet_prefix(first_sheet + ":" + sheet);
                out = prefix + "!" + out.substr(out.find('!') + 1);
            }
            out += ":" + cell;
        }
    }
    return out;
}

}  // namespace

bool kv_a1_parse_cell(const std::string &text, int32_t &row, int32_t &col)
{
    size_t i = 0;
    bool abs = false;
    col = read_col(text, i, abs);
    // row is not set when the column fails, so callers must not use the outputs after false.
    if (col < 0) return false;
    row = read_row(text, i, abs);
    return row >= 0 && i == text.size();
}

std::string kv_a1_column_name(int32_t col)
{
    std::string name;
    // There is no zero digit, hence the c - 1 in both places. Column 27 starts as c = 28: 27 % 26
    // gives "B", then c = 27 / 26 = 1 gives "A", so the name is "AB".
    for (int32_t c = col + 1; c > 0; c = (c - 1) / 26) name.insert(name.begin(), (char)('A' + (c - 1) % 26));
    return name;
}

std::string kv_a1_sheet_prefix(const std::string &sheet)
{
    bool plain = !sheet.empty() && !std::isdigit((unsigned char)sheet[0]);
    for (char c : sheet)
        if (!std::isalnum((unsigned char)c) && c != '_' && c != '.') plain = false;
    // A name that reads as a cell ("AB12") must be quoted too.
    int32_t r, c;
    if (plain && kv_a1_parse_cell(sheet, r, c)) plain = false;
    if (plain) return sheet;
    std::string q = "'";
    for (char ch : sheet) {
        if (ch == '\'') q += '\'';
        q += ch;
    }
    return q + "'";
}

std::string kv_a1_shift(const std::string &f, int32_t drow, int32_t dcol)
{
    std::string out;
    size_t i = 0;
    while (i < f.size()) {
        char c = f[i];
        if (c == '"' || c == '\'') { copy_quoted(f, i, out); continue; }
        // Only the start of a word can begin a reference. In ".5" the dot is copied alone, and the
        // 5 after it must not be taken for a row number.
        bool at_start = i == 0 || !ident_char(f[i - 1]);
        if (!at_start || !(c == '$' || std::isalnum((unsigned char)c))) { out += c; i++; continue; }

        // A word: a cell, a whole-column or whole-row range, or anything else (names, functions, numbers).
        size_t j = i;
        bool cabs = false, rabs = false;
        int32_t col = read_col(f, j, cabs);
        int32_t row = col >= 0 ? read_row(f, j, rabs) : -1;
        // "LOG10(" reads as column LOG, row 10; the bracket after it shows that it is a function.
        // In "A1:B2" the colon ends the first cell, and B2 is then handled as a cell of its own.
        bool ends = j >= f.size() || (!ident_char(f[j]) && f[j] != '(');
        if (col >= 0 && row >= 0 && ends) {
            int32_t nr = rabs ? row : row + drow, nc = cabs ? col : col + dcol;
            if (nr < 0 || nr >= FILE_MAX_ROWS || nc < 0 || nc >= FILE_MAX_COLS) out += "#REF!";
            else out += col_text(nc, cabs) + row_text(nr, rabs);
            i = j;
            continue;
        }
        // Whole columns "A:C" and whole rows "2:5".
        size_t k = i;
        bool a1 = false, a2 = false;
        int32_t c1 = read_col(f, k, a1);
        // With dcol = 1, "A:C" becomes "B:D" and "$A:C" becomes "$A:D". If either end leaves the
        // sheet, the whole range becomes one #REF!.
        if (c1 >= 0 && k < f.size() && f[k] == ':') {
            size_t m = k + 1;
            int32_t c2 = read_col(f, m, a2);
            if (c2 >= 0 && (m >= f.size() || !ident_char(f[m]))) {
                int32_t n1 = a1 ? c1 : c1 + dcol, n2 = a2 ? c2 : c2 + dcol;
                if (n1 < 0 || n2 < 0 || n1 >= FILE_MAX_COLS || n2 >= FILE_MAX_COLS) out += "#REF!";
                else out += col_text(n1, a1) + ":" + col_text(n2, a2);
                i = m;
                continue;
            }
        }
        k = i;
        int32_t r1 = read_row(f, k, a1);
        // A plain number also reads as a row, so only the colon and a second row make it a range;
        // otherwise it is copied below as a word.
        if (r1 >= 0 && k < f.size() && f[k] == ':') {
            size_t m = k + 1;
            int32_t r2 = read_row(f, m, a2);
            if (r2 >= 0 && (m >= f.size() || !ident_char(f[m]))) {
                int32_t n1 = a1 ? r1 : r1 + drow, n2 = a2 ? r2 : r2 + drow;
                if (n1 < 0 || n2 < 0 || n1 >= FILE_MAX_ROWS || n2 >= FILE_MAX_ROWS) out += "#REF!";
                else out += row_text(n1, a1) + ":" + row_text(n2, a2);
                i = m;
                continue;
            }
        }
        // Not a reference: copy the whole word so its tail is not mistaken for one.
        size_t w = i + (f[i] == '$' ? 1 : 0);
        while (w < f.size() && ident_char(f[w])) w++;
        if (w == i) w++;
        out.append(f, i, w - i);
        i = w;
    }
    return out;
}

std::string kv_odf_formula_to_a1(const std::string &formula)
{
    std::string f = formula;
    if (f.compare(0, 3, "of:") == 0) f.erase(0, 3);
    if (!f.empty() && f[0] == '=') f.erase(0, 1);
    std::string out;
    size_t i = 0;
    while (i < f.size()) {
        char c = f[i];
        // Strings are copied before the separators are looked at, so a ";" inside quotes stays as
        // it is.
        if (c == '"') { copy_quoted(f, i, out); continue; }
        if (c == '[') {
            // A reference; quoted sheet names inside may hold "]".
            std::string ref;
            bool quoted = false;
            i++;
            while (i < f.size() && (quoted || f[i] != ']')) {
                if (f[i] == '\'') quoted = !quoted;
                ref += f[i++];
            }
            if (i < f.size()) i++;
            out += odf_ref_to_a1(ref);
            continue;
        }
        if (c == ';') out += ',';
        else if (c == '~') out += ',';    // reference union
        else if (c == '!') out += ' ';    // reference intersection
        else out += c;
        i++;
    }
    return out;
}

std::string kv_odf_range_to_a1(const std::string &range)
{
    std::string out, part;
    bool quoted = false;
    auto flush = [&]() {
        // Several spaces in a row, or one at either end, add no empty entry to the list.
        if (part.empty()) return;
        if (!out.empty()) out += ",";
        out += odf_ref_to_a1(part);
        part.clear();
    };
    for (char c : range) {
        if (c == '\'') quoted = !quoted;
        if (c == ' ' && !quoted) { flush(); continue; }
        part += c;
    }
    flush();
    return out;
}
