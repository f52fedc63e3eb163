// export — writing a KvBookData as .xlsx with libxlsxwriter.
#include "host/io/export.h"

#include <xlsxwriter.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

#include "host/io/formtext.h"
#include "host/io/xlsxpkg.h"
#include "host/io/xmlscan.h"
#include "host/io/zippkg.h"

namespace {

// The part after the last "/", used to name the file in messages and in the temporary file's name.
// A bare name comes back whole.
std::string base_name(const std::string &path)
{
    size_t cut = path.find_last_of('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// "/home/a.xlsx" gives "/home", "/a.xlsx" gives "/", and a bare "a.xlsx" gives ".", so a temporary
// file can be placed beside the target in all three cases.
std::string dir_name(const std::string &path)
{
    size_t cut = path.find_last_of('/');
    return cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
}

// Cells whose cached value libxlsxwriter cannot type: logical and error
// results, constant errors (written as formulas, then made constants), and
// the results of array formulas that are not numbers.
struct CellFix {
    // Null leaves the cell with no type attribute at all, because fix_sheet_xml removes the old
    // one in every case.
    const char *type;          // "b", "e" or "str" (a text result of a formula)
    bool drop_formula;         // a constant error: no formula in the file
    bool set_value = false;    // the cached value becomes `value`
    std::string value;
    bool drop_value = false;   // no cached value at all (a formula not computed yet)
};
using SheetFixes = std::map<std::string, CellFix>;   // "B7" -> fix

// What one export carries from cell to cell. The formats belong to the workbook, so the pointers
// are good only until workbook_close; the fixes are used after it, on the finished file.
struct Writer {
    lxw_workbook *wb = nullptr;
    std::map<std::tuple<std::string, uint8_t, uint32_t>, lxw_format *> formats;
    std::vector<SheetFixes> fixes;   // one per sheet

    // Returns the one format shared by all cells with the same number format, pattern and colour,
    // making it on first use. A cell with neither a number format nor a pattern gets null, which
    // libxlsxwriter takes as the default format.
    lxw_format *format_for(const KvCellData &c)
    {
        if (c.number_format.empty() && c.pattern == 0) return nullptr;
        auto key = std::make_tuple(c.number_format, c.pattern, c.pattern_rgb);
        auto it = formats.find(key);
        if (it != formats.end()) return it->second;
        lxw_format *f = workbook_add_format(wb);
        if (!c.number_format.empty()) format_set_num_format(f, c.number_format.c_str());
        if (c.pattern) {
            // libxlsxwriter takes 0 as "no colour"; black has its own value.
            lxw_color_t rgb = c.pattern_rgb ? (lxw_color_t)c.pattern_rgb : (lxw_color_t)LXW_COLOR_BLACK;
            format_set_pattern(f, c.pattern);
            // The single colour of a solid fill goes in through the background setter; the shaded
            // patterns draw their dots or lines in the foreground colour.
            if (c.pattern == 1) format_set_bg_color(f, rgb);
            else format_set_fg_color(f, rgb);
        }
        formats[key] = f;
        return f;
    }
};

std::string lxw_reason(lxw_error rc) { return lxw_strerror(rc); }

// Writes one cell and notes in w.fixes what the library could not express. The caller must already
// have checked row and col against the sheet limits. The order matters: array formulas first, then
// ordinary formulas, and constants only when there is no formula.
lxw_error write_cell(Writer &w, lxw_worksheet *ws, size_t sheet, int32_t row, int32_t col, const KvCellData &cell)
{
    // A number that is not finite has no form in the file; it is the error it stands for.
    KvCellData c = cell;
    // Done on the copy before any branch is chosen, so an infinite constant and an infinite
    // formula result both take the error path.
    if (c.kind == KV_CELL_NUMBER && !std::isfinite(c.number)) {
        c.kind = KV_CELL_ERROR;
        c.text = "#NUM!";
    }
    lxw_format *fmt = w.format_for(c);
    // Row 6, column 1 becomes "B7", the form of the "r" attribute by which fix_sheet_xml finds the
    // cell again.
    std::string ref = kv_a1_column_name(col) + std::to_string(row + 1);
    if (!c.formula.empty() && (c.array_rows > 0 || c.array_cols > 0)) {
        // One positive size marks an array formula, but both are needed to write it. Comparing
        // with the space left, rather than adding, cannot overflow: from row 16380 at most 16384 -
        // 16380 = 4 rows fit.
        if (c.array_rows < 1 || c.array_cols < 1 || c.array_rows > KV_BOOK_MAX_ROWS - row ||
            c.array_cols > KV_BOOK_MAX_COLS - col)
            return LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE;
        std::string f = "{" + std::string(c.formula[0] == '=' ? "" : "=") + c.formula + "}";
        // This library call caches only a number. For text and errors the 0 is a placeholder: a
        // result "yes" is written as 0, then fix_sheet_xml puts "yes" in its place and sets the
        // type to "str".
        double cached = 0;
        switch (c.kind) {
        case KV_CELL_NUMBER: cached = c.number; break;
        case KV_CELL_LOGICAL:
            // The number 1 or 0 is already the right cached value for a logical, so the fix
            // changes only the type.
            cached = c.number != 0 ? 1 : 0;
            w.fixes[sheet][ref] = CellFix{"b", false, false, "", false};
            break;
        case KV_CELL_TEXT: w.fixes[sheet][ref] = CellFix{"str", false, true, c.text, false}; break;
        case KV_CELL_ERROR: w.fixes[sheet][ref] = CellFix{"e", false, true, c.text, false}; break;
        case KV_CELL_BLANK: w.fixes[sheet][ref] = CellFix{nullptr, false, false, "", true}; break;
        }
        // The other cells of the range come as zeros here; their own values are written over them.
        return worksheet_write_array_formula_num(ws, (lxw_row_t)row, (lxw_col_t)col, (lxw_row_t)(row + c.array_rows - 1),
                                                 (lxw_col_t)(col + c.array_cols - 1), f.c_str(), fmt, cached);
    }
    // Unlike an array formula, an ordinary one can cache text directly. Text therefore needs no
    // fix, and an error needs only its type changed from string to "e".
    if (!c.formula.empty()) {
        std::string f = c.formula[0] == '=' ? c.formula : "=" + c.formula;
        switch (c.kind) {
        case KV_CELL_NUMBER: return worksheet_write_formula_num(ws, row, col, f.c_str(), fmt, c.number);
        case KV_CELL_TEXT: return worksheet_write_formula_str(ws, row, col, f.c_str(), fmt, c.text.c_str());
        case KV_CELL_LOGICAL:
            w.fixes[sheet][ref] = CellFix{"b", false, false, "", false};
            return worksheet_write_formula_num(ws, row, col, f.c_str(), fmt, c.number != 0 ? 1 : 0);
        case KV_CELL_ERROR:
            w.fixes[sheet][ref] = CellFix{"e", false, false, "", false};
            return worksheet_write_formula_str(ws, row, col, f.c_str(), fmt, c.text.c_str());
        case KV_CELL_BLANK: return worksheet_write_formula_str(ws, row, col, f.c_str(), fmt, "");
        }
    }
    switch (c.kind) {
    case KV_CELL_NUMBER: return worksheet_write_number(ws, row, col, c.number, fmt);
    case KV_CELL_TEXT:
        // Empty text is stored as a blank cell, so without a format it leaves nothing in the file.
        if (c.text.empty()) return worksheet_write_blank(ws, row, col, fmt);
        return worksheet_write_string(ws, row, col, c.text.c_str(), fmt);
    case KV_CELL_LOGICAL: return worksheet_write_boolean(ws, row, col, c.number != 0, fmt);
    case KV_CELL_ERROR:
        // The error text serves as both formula and cached value. The fix then removes the formula
        // and sets the type to "e", which leaves a plain error constant.
        w.fixes[sheet][ref] = CellFix{"e", true, false, "", false};
        return worksheet_write_formula_str(ws, row, col, c.text.c_str(), fmt, c.text.c_str());
    case KV_CELL_BLANK:
        return fmt ? worksheet_write_blank(ws, row, col, fmt) : LXW_NO_ERROR;
    }
    return LXW_NO_ERROR;
}

uint8_t chart_type(KvChartType t)
{
    switch (t) {
    case KV_CHART_LINE: return LXW_CHART_LINE;
    case KV_CHART_COLUMN: return LXW_CHART_COLUMN;
    case KV_CHART_BAR: return LXW_CHART_BAR;
    case KV_CHART_SCATTER: return LXW_CHART_SCATTER;
    case KV_CHART_AREA: return LXW_CHART_AREA;
    case KV_CHART_PIE: return LXW_CHART_PIE;
    }
    // Reached only by a value outside the enum, which is drawn as a line chart.
    return LXW_CHART_LINE;
}

// Builds one chart and places it on its sheet; false with why set at the first thing that fails.
// `sheets` must hold the worksheets in book order, since ch.sheet indexes it directly.
bool write_chart(Writer &w, const KvChartData &ch, std::vector<lxw_worksheet *> &sheets, std::string &why)
{
    if (ch.sheet < 0 || (size_t)ch.sheet >= sheets.size() || ch.series.empty()) {
        why = "a chart has no sheet or no series";
        return false;
    }
    lxw_chart *chart = workbook_add_chart(w.wb, chart_type(ch.type));
    if (!chart) { why = "a chart could not be made"; return false; }
    for (const KvChartSeries &s : ch.series) {
        if (s.values.empty()) { why = "a chart series has no values"; return false; }
        // The record keeps references without "=", while the library expects them as formulas.
        // Missing categories are passed as null, not as an empty string.
        std::string values = "=" + s.values, cats = s.categories.empty() ? "" : "=" + s.categories;
        lxw_chart_series *series = chart_add_series(chart, cats.empty() ? nullptr : cats.c_str(), values.c_str());
        if (!series) { why = "a chart series could not be made"; return false; }
        if (!s.name.empty()) chart_series_set_name(series, s.name.c_str());
    }
    if (!ch.title.empty()) chart_title_set_name(chart, ch.title.c_str());
    // A pie chart has no axes to name.
    if (ch.type != KV_CHART_PIE) {
        if (!ch.x_title.empty()) chart_axis_set_name(chart->x_axis, ch.x_title.c_str());
        if (!ch.y_title.empty()) chart_axis_set_name(chart->y_axis, ch.y_title.c_str());
    }
    lxw_error rc = worksheet_insert_chart(sheets[ch.sheet], ch.row, ch.col, chart);
    if (rc != LXW_NO_ERROR) { why = "a chart could not be placed (" + lxw_reason(rc) + ")"; return false; }
    return true;
}

// Gives the cells of `fixes` their value type in one worksheet part.
void fix_sheet_xml(std::string &xml, const SheetFixes &fixes)
{
    std::string out;
    KvXmlScan scan{xml};
    KvXmlTag tag;
    const std::string none;
    // Everything in xml before `copied` has been dealt with: either it is in out or it was dropped
    // on purpose. Each edit copies up to its own start and then moves `copied` past what it
    // replaces, so untouched text goes through byte for byte.
    size_t copied = 0;
    while (kv_xml_next(scan, tag)) {
        if (tag.closing || tag.name != "c") continue;
        auto it = fixes.find(kv_xml_attr(tag, "r", none));
        if (it == fixes.end()) continue;
        out.append(xml, copied, tag.begin - copied);
        out += "<c";
        // The start tag is rebuilt with its other attributes, such as the style, kept in order;
        // only the type is replaced or left out.
        for (auto &[k, v] : tag.attrs)
            if (k != "t") out += " " + k + "=\"" + kv_xml_escape(v) + "\"";
        if (it->second.type) out += std::string(" t=\"") + it->second.type + "\"";
        out += tag.empty ? "/>" : ">";
        copied = tag.end;
        if (it->second.drop_formula) {
            // The searches start inside this cell but run to the end of the part, so the closing
            // tag found must come before the cell's own end. Without that test a cell lacking a
            // formula would lose text up to a later cell's formula.
            size_t f = xml.find("<f>", copied), fe = xml.find("</f>", copied), ce = xml.find("</c>", copied);
            if (f != std::string::npos && fe != std::string::npos && fe < ce) {
                out.append(xml, copied, f - copied);
                // 4 is the length of the closing formula tag, so the whole element is left out.
                // The scanner still walks over it, which does no harm because only cell tags are
                // acted on.
                copied = fe + 4;
            }
        }
        if ((it->second.set_value || it->second.drop_value) && !tag.empty) {
            size_t ce = xml.find("</c>", copied), v = xml.find("<v>", copied), ve = xml.find("</v>", copied);
            if (v != std::string::npos && ve != std::string::npos && ve < ce) {
                if (it->second.drop_value) {
                    out.append(xml, copied, v - copied);
                    copied = ve + 4;
                } else {
                    // Keeps the 3 characters of the opening value tag and writes the new value
                    // after it. `copied` stops at the closing tag, which the next append brings
                    // along.
                    out.append(xml, copied, v + 3 - copied);
                    out += kv_xml_escape(it->second.value);
                    copied = ve;
                }
            }
        }
    }
    out.append(xml, copied, std::string::npos);
    xml = out;
}

// The package is written back whole after the fixes, so a part refused on reading would be missing
// from the saved file.
bool keep_every_part(const std::string &) { return true; }

// Excel's rule for a defined name; libxlsxwriter lets some invalid ones through
// ("two words", "A1"), and Excel then refuses the whole file.
bool valid_defined_name(const std::string &name)
{
    // The length is counted in bytes of UTF-8. Below, bytes from 0x80 up are accepted as parts of
    // non-English letters without being decoded.
    if (name.empty() || name.size() > 255) return false;
    unsigned char first = (unsigned char)name[0];
    if (!std::isalpha(first) && first != '_' && first != '\\' && first < 0x80) return false;
    for (unsigned char c : name)
        if (!std::isalnum(c) && c != '_' && c != '.' && c != '\\' && c < 0x80) return false;
    int32_t r, c;
    if (kv_a1_parse_cell(name, r, c)) return false;
    // R1C1 references: "R", "C", "R2", "C3", "R2C3".
    size_t i = 0;
    auto digits = [&]() { while (i < name.size() && std::isdigit((unsigned char)name[i])) i++; };
    if (i < name.size() && (name[i] == 'R' || name[i] == 'r')) { i++; digits(); }
    if (i < name.size() && (name[i] == 'C' || name[i] == 'c')) { i++; digits(); }
    // A name used up entirely by the pattern is a reference and is refused. "R2C3" is consumed to
    // its end; "Rate" stops after the "R", at 1 of 4 characters, and is allowed.
    return i != name.size();
}

// Rewrites the worksheet parts that have fixes in the finished file at path. It must run after
// workbook_close, since it reads the file back. With no fixes the file stays exactly as the
// library wrote it.
bool apply_fixes(const std::string &path, const std::vector<SheetFixes> &fixes, std::string &why)
{
    bool any = false;
    for (const SheetFixes &f : fixes) any = any || !f.empty();
    if (!any) return true;
    std::ifstream in(path, std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    KvZipPackage pkg;
    if (!in || !kv_zip_read(buf.str(), keep_every_part, pkg, why)) {
        why = "the written file could not be read back (" + why + ")";
        return false;
    }
    // libxlsxwriter names the worksheet parts sheet1.xml, sheet2.xml, ... in tab order.
    for (size_t i = 0; i < fixes.size(); i++) {
        if (fixes[i].empty()) continue;
        auto it = pkg.parts.find("xl/worksheets/sheet" + std::to_string(i + 1) + ".xml");
        if (it == pkg.parts.end()) { why = "a written sheet is missing"; return false; }
        fix_sheet_xml(it->second, fixes[i]);
    }
    std::string zip = kv_zip_write(pkg, true);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(zip.data(), (std::streamsize)zip.size());
    // Closing flushes the last bytes, so the stream is tested only afterwards; a full disk may
    // show up no earlier.
    out.close();
    if (!out) { why = "the file could not be written"; return false; }
    return true;
}

// Two arrays over the same cells, or a cell with a formula of its own inside an array's range,
// would make a file Excel refuses; the first such cell's name, or "" when there is none.
std::string formula_inside_array(const KvSheetData &sheet)
{
    struct Area {
        int64_t r1, c1, r2, c2;
    };
    // Corners are 0-based and inclusive: 3 rows by 2 columns at A1 give rows 0 to 2 and columns 0
    // to 1. The 64-bit sums cannot overflow, and the far corner is cut to the sheet limits, which
    // also bounds the row loop below. Sizes that are too large are refused later by write_cell.
    std::vector<Area> arrays;
    for (auto &[key, cell] : sheet.cells)
        if (!cell.formula.empty() && cell.array_rows > 0 && cell.array_cols > 0)
            arrays.push_back(Area{key.first, key.second, std::min<int64_t>((int64_t)key.first + cell.array_rows, KV_BOOK_MAX_ROWS) - 1,
                                  std::min<int64_t>((int64_t)key.second + cell.array_cols, KV_BOOK_MAX_COLS) - 1});
    auto name = [](int64_t r, int64_t c) { return kv_a1_column_name((int32_t)c) + std::to_string(r + 1); };
    for (size_t i = 0; i < arrays.size(); i++) {
        const Area &a = arrays[i];
        for (size_t j = i + 1; j < arrays.size(); j++) {
            const Area &b = arrays[j];
            // Two rectangles meet when both their rows and their columns overlap. The larger of
            // the starts is the first shared cell: A1:B3 and B2:C4 meet at B2.
            if (a.r1 <= b.r2 && b.r1 <= a.r2 && a.c1 <= b.c2 && b.c1 <= a.c2)
                return name(std::max(a.r1, b.r1), std::max(a.c1, b.c1));
        }
        // The map is in row-major order, so each row of the range is entered by lower_bound and
        // left at the first cell past its last column. Cells holding only values are fine, being
        // the array's cached results; the top-left cell is skipped because it holds the array
        // formula itself.
        for (int64_t r = a.r1; r <= a.r2; r++)
            for (auto it = sheet.cells.lower_bound(KvCellKey((int32_t)r, (int32_t)a.c1));
                 it != sheet.cells.end() && it->first.first == r && it->first.second <= a.c2; ++it)
                if ((r != a.r1 || it->first.second != a.c1) && !it->second.formula.empty())
                    return name(r, it->first.second);
    }
    return "";
}

// Builds the whole workbook in tmp: sheets and cells first, then names and charts, which refer to
// those sheets by index, then the type fixes. The first failure sets why and ends the work, but
// the workbook is still closed.
bool write_book(const KvBookData &in, const std::string &tmp, std::string &why)
{
    lxw_workbook_options options = {};
    Writer w;
    w.wb = workbook_new_opt(tmp.c_str(), &options);
    if (!w.wb) { why = "the file could not be created"; return false; }
    w.fixes.resize(in.sheets.size());
    std::vector<lxw_worksheet *> sheets;
    bool ok = true;
    std::string macro_list;

    for (size_t s = 0; s < in.sheets.size() && ok; s++) {
        const KvSheetData &sheet = in.sheets[s];
        lxw_error rc = workbook_validate_sheet_name(w.wb, sheet.name.c_str());
        // Adding a sheet reports failure only as null, so the name is validated first to have a
        // reason for the message.
        lxw_worksheet *ws = rc == LXW_NO_ERROR ? workbook_add_worksheet(w.wb, sheet.name.c_str()) : nullptr;
        if (!ws) {
            why = "the sheet name \"" + sheet.name + "\" cannot be stored (" + lxw_reason(rc) + ")";
            ok = false;
            break;
        }
        sheets.push_back(ws);
        // Macro sheets are written as ordinary worksheets, and this list is what records their
        // kind. "/" can separate the names because a valid sheet name cannot contain it.
        if (sheet.kind == KV_SHEET_MACRO) macro_list += (macro_list.empty() ? "" : "/") + sheet.name;
        for (auto &[col, width] : sheet.column_widths) worksheet_set_column(ws, col, col, width, nullptr);
        std::string inside = formula_inside_array(sheet);
        if (!inside.empty()) {
            why = "cell " + sheet.name + "!" + inside + " lies inside an array formula's range and holds a formula of its own";
            ok = false;
            break;
        }
        // Row-major order puts an array's top-left cell before the rest of its range, so the
        // cached values of the other cells land on top of the zeros written with the array.
        for (auto &[key, cell] : sheet.cells) {
            if (key.first < 0 || key.second < 0 || key.first >= KV_BOOK_MAX_ROWS || key.second >= KV_BOOK_MAX_COLS) {
                why = "a cell of sheet \"" + sheet.name + "\" lies beyond the sheet limits";
                ok = false;
                break;
            }
            rc = write_cell(w, ws, s, key.first, key.second, cell);
            if (rc != LXW_NO_ERROR) {
                why = "cell " + sheet.name + "!" + kv_a1_column_name(key.second) + std::to_string(key.first + 1) +
                      " cannot be stored (" + lxw_reason(rc) + ")";
                ok = false;
                break;
            }
        }
    }
    for (size_t i = 0; ok && i < in.names.size(); i++) {
        const KvNameData &n = in.names[i];
        if (n.hidden && n.name.compare(0, 6, "_xlnm.") == 0) continue;   // Excel's own; libxlsxwriter writes those itself
        std::string name = n.name;
        // A name local to one sheet is given to the library as "sheet!name". The validity check
        // below still takes the bare name, since the "!" would fail it.
        if (n.scope >= 0) {
            if ((size_t)n.scope >= in.sheets.size()) { why = "the name \"" + n.name + "\" belongs to no sheet"; ok = false; break; }
            name = kv_a1_sheet_prefix(in.sheets[n.scope].name) + "!" + n.name;
        }
        std::string ref = n.refers_to.empty() || n.refers_to[0] != '=' ? "=" + n.refers_to : n.refers_to;
        lxw_error rc = valid_defined_name(n.name) ? workbook_define_name(w.wb, name.c_str(), ref.c_str())
                                                  : LXW_ERROR_PARAMETER_VALIDATION;
        if (rc != LXW_NO_ERROR) {
            why = "the name \"" + n.name + "\" cannot be stored (" + lxw_reason(rc) + ")";
            ok = false;
        }
    }
    for (size_t i = 0; ok && i < in.charts.size(); i++) ok = write_chart(w, in.charts[i], sheets, why);
    if (ok && !macro_list.empty())
        workbook_set_custom_property_string(w.wb, KV_MACRO_SHEETS_PROPERTY, macro_list.c_str());
    // The library adds a default sheet to an empty workbook when closing it, so an empty book has
    // to be refused here.
    if (ok && in.sheets.empty()) {
        why = "a book must hold at least one sheet";
        ok = false;
    }

    // The workbook is closed (and freed) on every way out; only a complete one counts.
    lxw_error rc = workbook_close(w.wb);
    // An earlier failure keeps its own message; the result of closing matters only when everything
    // before it succeeded.
    if (ok && rc != LXW_NO_ERROR) {
        why = "the file could not be written (" + lxw_reason(rc) + ")";
        ok = false;
    }
    if (ok) ok = apply_fixes(tmp, w.fixes, why);
    return ok;
}

}  // namespace

// Saves by writing a temporary file in the target's directory and renaming it over the target.
// Until the rename an existing file is untouched, so a failed export leaves it as it was. Being in
// the same directory keeps both names on one file system, which rename needs.
bool kv_export_xlsx(const KvBookData &in, const std::string &host_path, std::string &error)
{
    std::string display = base_name(host_path);
    std::string tmp = dir_name(host_path) + "/." + display + ".kvsave-XXXXXX";
    // mkstemp fills in the X's within tmp itself, so from here on tmp is the real name. The
    // descriptor is closed at once because the library opens the file by name.
    int fd = mkstemp(tmp.data());
    if (fd < 0) {
        error = display + ": the file could not be saved (" + std::strerror(errno) + ")";
        return false;
    }
    close(fd);

    std::string why;
    bool ok = write_book(in, tmp, why);
    if (ok) {
        // Keep the old file's permissions; a new file gets the usual ones.
        struct stat st;
        mode_t mode;
        if (stat(host_path.c_str(), &st) == 0) {
            mode = st.st_mode & 07777;
        } else {
            // The umask can be read only by setting it, so it is set to 0 and put straight back.
            // With a umask of 022 a new file gets 0666 & ~022 = 0644.
            mode_t mask = umask(0);
            umask(mask);
            mode = 0666 & ~mask;
        }
        // mkstemp creates the file readable and writable by its owner alone; without this step
        // every saved book would end up that way.
        chmod(tmp.c_str(), mode);
        if (rename(tmp.c_str(), host_path.c_str()) != 0) {
            why = std::string("it could not replace the file (") + std::strerror(errno) + ")";
            ok = false;
        }
    }
    if (!ok) {
        // Also reached when the rename failed, where the temporary file is complete but still
        // under its own name.
        unlink(tmp.c_str());
        error = display + ": the file could not be saved: " + why;
    }
    return ok;
}
