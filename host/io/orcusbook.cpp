// orcusbook — liborcus import factory over KvBookData.
#include "host/io/orcusbook.h"

#include <orcus/spreadsheet/import_interface.hpp>

#include <cmath>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include <strings.h>

#include "host/io/formtext.h"
#include "host/io/orcusstyles.h"
#include "host/io/xlsxpkg.h"

namespace ss = orcus::spreadsheet;
namespace iface = orcus::spreadsheet::iface;

namespace {

// Receives a workbook from liborcus callback by callback and writes it into a KvBookData.
// KvOrcusBook holds the shared state; Factory hands out the callback objects, and those that need
// the book reach it through their `ob` pointer. Cell values and formulas go through
// KvOrcusBook::cell, which enforces the grid limits and the cell budget. Names and formulas are
// gathered setter by setter and written by commit, which then empties the object for its next use.
// Cell formats are only noted on arrival and are applied in Factory::finalize, so that call must
// come last.
bool is_error_text(std::string_view s)
{
    static const char *const errors[] = {"#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A"};
    for (const char *e : errors)
        if (s == e) return true;
    return false;
}

// "TRUE", "12.5", "-3e4", "12%", "#N/A", "text": a csv field as Excel reads it.
void set_typed_text(KvCellData &cell, std::string_view s)
{
    std::string t(s);
    if (strcasecmp(t.c_str(), "TRUE") == 0 || strcasecmp(t.c_str(), "FALSE") == 0) {
        cell.kind = KV_CELL_LOGICAL;
        cell.number = (t[0] == 'T' || t[0] == 't') ? 1 : 0;
        return;
    }
    std::string upper = t;
    for (char &c : upper) c = (char)std::toupper((unsigned char)c);
    if (is_error_text(upper)) {   // typed error values are read in any case, as Excel reads them
        cell.kind = KV_CELL_ERROR;
        cell.text = upper;
        return;
    }
    // Spaces around a number are ignored, so " 12 " is 12; the text case at the end stores the
    // field untrimmed.
    size_t a = t.find_first_not_of(' '), b = t.find_last_not_of(' ');
    std::string core = a == std::string::npos ? "" : t.substr(a, b - a + 1);
    // The size test leaves a lone "%" as text.
    bool percent = core.size() > 1 && core.back() == '%';
    if (percent) core.pop_back();
    bool numeric = !core.empty();
    size_t i = (core[0] == '+' || core[0] == '-') ? 1 : 0;
    // At least one digit is required, so "-", "." and "e" stay text.
    bool digits = false;
    // This filter comes before strtod because strtod also accepts "inf", "nan" and hexadecimal
    // such as "0x1F", which must stay text here.
    for (size_t j = i; j < core.size() && numeric; j++) {
        char c = core[j];
        if (std::isdigit((unsigned char)c)) digits = true;
        else if (c != '.' && c != 'e' && c != 'E' && c != '+' && c != '-') numeric = false;
    }
    if (numeric && digits) {
        char *end = nullptr;
        double v = std::strtod(core.c_str(), &end);
        // The whole field must be consumed: "2024-01-05" passes the character filter, but strtod
        // stops at the first inner "-", so it stays text. A number too large for a double, such as
        // "1e999", stays text too.
        if (end && *end == 0 && std::isfinite(v)) {
            cell.kind = KV_CELL_NUMBER;
            // "12%" is stored as 0.12 with the format "0%", so it still shows as typed.
            cell.number = percent ? v / 100 : v;
            if (percent) cell.number_format = "0%";
            return;
        }
    }
    cell.kind = KV_CELL_TEXT;
    cell.text = t;
}

}  // namespace

// Declared early because the callback classes hold pointers to it; their methods that use its
// members are defined after the struct.
struct KvOrcusBook;

namespace {

// The shared string table. A cell refers to a string by its place in `list`, so strings are kept
// in order of arrival and repeats are not merged, as merging would shift later ids.
class Strings : public iface::import_shared_strings {
public:
    std::vector<std::string> list;
    // The runs of a rich text string are joined here until commit_segments; their fonts and
    // colours are dropped.
    std::string segments;
    size_t append(std::string_view s) override { list.emplace_back(s); return list.size() - 1; }
    size_t add(std::string_view s) override { return append(s); }
    void set_segment_font(size_t) override {}
    void set_segment_bold(bool) override {}
    void set_segment_italic(bool) override {}
    void set_segment_font_name(std::string_view) override {}
    void set_segment_font_size(double) override {}
    void set_segment_font_color(ss::color_elem_t, ss::color_elem_t, ss::color_elem_t, ss::color_elem_t) override {}
    void append_segment(std::string_view s) override { segments += s; }
    size_t commit_segments() override
    {
        list.push_back(std::move(segments));
        // A moved-from string has no guaranteed content, so it is emptied before the next string's
        // runs arrive.
        segments.clear();
        return list.size() - 1;
    }
};

// Serves both book-level and sheet-level names: the book has one such object and each sheet has
// its own.
class Names : public iface::import_named_expression {
public:
    KvOrcusBook *ob = nullptr;
    // -1 means the whole book; append_sheet sets it to the sheet's index for names local to a
    // sheet.
    int32_t scope = -1;
    std::string name, refers_to;
    void set_base_position(const ss::src_address_t &) override {}
    void set_named_expression(std::string_view n, std::string_view e) override;
    void set_named_range(std::string_view n, std::string_view r) override;
    void commit() override;
};

// Gathers one formula cell at a time. Each sheet reuses a single object, so anything commit failed
// to reset would leak into the next formula.
class Formula : public iface::import_formula {
public:
    KvOrcusBook *ob = nullptr;
    int32_t sheet = 0;
    int32_t row = 0, col = 0;
    std::string text;
    bool has_text = false;
    // SIZE_MAX means the formula is not a shared one, since 0 is a usable index.
    size_t shared = SIZE_MAX;
    KvCellData result;
    bool has_result = false;
    void set_position(ss::row_t r, ss::col_t c) override { row = r, col = c; }
    void set_formula(ss::formula_grammar_t, std::string_view f) override { text = f, has_text = true; }
    void set_shared_formula_index(size_t i) override { shared = i; }
    void set_result_string(std::string_view v) override
    {
        // Cached errors arrive as strings as well, so "#N/A" becomes an error value and other
        // strings become text.
        result.kind = is_error_text(v) ? KV_CELL_ERROR : KV_CELL_TEXT;
        result.text = v;
        has_result = true;
    }
    void set_result_value(double v) override
    {
        // An empty cached value arrives as NaN: the formula has no result yet.
        result.kind = std::isnan(v) ? KV_CELL_BLANK : KV_CELL_NUMBER;
        result.number = std::isnan(v) ? 0 : v;
        has_result = true;
    }
    void set_result_bool(bool v) override
    {
        result.kind = KV_CELL_LOGICAL;
        result.number = v ? 1 : 0;
        has_result = true;
    }
    void set_result_empty() override
    {
        result = KvCellData();
        has_result = true;
    }
    void commit() override;
};

// Unlike Formula, this writes results into the cells as they arrive, and commit adds only the
// formula and the size of its range.
class ArrayFormula : public iface::import_array_formula {
public:
    KvOrcusBook *ob = nullptr;
    int32_t sheet = 0;
    ss::range_t range{};
    std::string text;
    void set_range(const ss::range_t &r) override { range = r; }
    void set_formula(ss::formula_grammar_t, std::string_view f) override { text = f; }
    void set_result_string(ss::row_t r, ss::col_t c, std::string_view v) override;
    void set_result_value(ss::row_t r, ss::col_t c, double v) override;
    void set_result_bool(ss::row_t r, ss::col_t c, bool v) override;
    // An empty result makes no cell.
    void set_result_empty(ss::row_t, ss::col_t) override {}
    void commit() override;
};

// Of the sheet properties only column widths are kept; hidden rows and columns, row heights and
// merged ranges are ignored.
class Properties : public iface::import_sheet_properties {
public:
    KvOrcusBook *ob = nullptr;
    int32_t sheet = 0;
    void set_column_width(ss::col_t col, double width, orcus::length_unit_t unit) override;
    void set_column_hidden(ss::col_t, bool) override {}
    void set_row_height(ss::row_t, double, orcus::length_unit_t) override {}
    void set_row_hidden(ss::row_t, bool) override {}
    void set_merge_cell_range(const ss::range_t &) override {}
};

// One sheet's callbacks. The getters return the same member objects on each call, so one formula
// or name must be committed before the next is begun.
class Sheet : public iface::import_sheet {
public:
    KvOrcusBook *ob = nullptr;
    int32_t index = 0;
    Formula formula;
    ArrayFormula array;
    Names names;
    Properties properties;
    iface::import_formula *get_formula() override { return &formula; }
    iface::import_array_formula *get_array_formula() override { return &array; }
    iface::import_named_expression *get_named_expression() override { return &names; }
    iface::import_sheet_properties *get_sheet_properties() override { return &properties; }
    void set_auto(ss::row_t r, ss::col_t c, std::string_view s) override;
    void set_string(ss::row_t r, ss::col_t c, ss::string_id_t id) override;
    void set_value(ss::row_t r, ss::col_t c, double v) override;
    void set_bool(ss::row_t r, ss::col_t c, bool v) override;
    void set_date_time(ss::row_t r, ss::col_t c, int y, int m, int d, int hh, int mm, double s) override;
    void set_format(ss::row_t r, ss::col_t c, size_t xf) override;
    void set_format(ss::row_t r1, ss::col_t c1, ss::row_t r2, ss::col_t c2, size_t xf) override;
    void fill_down_cells(ss::row_t r, ss::col_t c, ss::row_t n) override;
    // Cells beyond our limits still arrive, so they can be counted and the file refused.
    ss::range_size_t get_sheet_size() const override { return {1048576, 16384}; }
};

class Resolver : public iface::import_reference_resolver {
public:
    KvOrcusBook *ob = nullptr;
    ss::src_address_t resolve_address(std::string_view address) override;
    ss::src_range_t resolve_range(std::string_view range) override;
};

class Settings : public iface::import_global_settings {
public:
    // Starts as xlsx; the KvOrcusBook constructor changes it for OpenDocument files.
    ss::formula_grammar_t grammar = ss::formula_grammar_t::xlsx;
    void set_origin_date(int, int, int) override {}
    void set_default_formula_grammar(ss::formula_grammar_t g) override { grammar = g; }
    ss::formula_grammar_t get_default_formula_grammar() const override { return grammar; }
    void set_character_set(orcus::character_set_t) override {}
};

class Factory : public iface::import_factory {
public:
    KvOrcusBook *ob = nullptr;
    iface::import_global_settings *get_global_settings() override;
    iface::import_shared_strings *get_shared_strings() override;
    iface::import_named_expression *get_named_expression() override;
    iface::import_styles *get_styles() override;
    iface::import_reference_resolver *get_reference_resolver(ss::formula_ref_context_t) override;
    iface::import_sheet *append_sheet(ss::sheet_t index, std::string_view name) override;
    iface::import_sheet *get_sheet(std::string_view name) override;
    iface::import_sheet *get_sheet(ss::sheet_t index) override;
    void finalize() override;
};

// The formula is kept with the cell it was written for, because the shift to another cell is
// measured from there.
struct SharedFormula {
    std::string text;
    int32_t row, col;
};

// Both corners belong to the range, and rows and columns count from 0.
struct RangeFormat {
    int32_t r1, c1, r2, c2;
    size_t xf;
};

}  // namespace

// The callback objects are members or are owned here, and several point back at this struct. It
// must therefore stay at one address while liborcus uses it, and the KvBookData it refers to must
// outlive it.
struct KvOrcusBook {
    KvBookData &book;                                            // what is being filled
    KvFileSyntax syntax;
    Factory factory;
    Strings strings;
    KvOrcusStyles styles;
    Names names;                                                 // book-level names
    Resolver resolver;
    Settings settings;
    // Held by pointer so that a Sheet already handed to liborcus keeps its address when the vector
    // grows.
    std::vector<std::unique_ptr<Sheet>> sheets;                  // one per book sheet
    std::map<std::pair<int32_t, size_t>, SharedFormula> shared;  // (sheet, shared index) -> first cell's formula
    std::map<std::pair<int32_t, KvCellKey>, size_t> cell_xf;     // (sheet, cell) -> cell format index
    std::vector<std::pair<int32_t, RangeFormat>> range_xf;       // formats given to whole ranges, per sheet
    bool beyond_limits = false;
    bool too_many = false;                                       // the cell budget ran out
    size_t cells = 0;                                            // cells made so far

    KvOrcusBook(KvBookData &b, KvFileSyntax s) : book(b), syntax(s)
    {
        // The sheets' callback objects get their pointers in append_sheet instead.
        factory.ob = names.ob = resolver.ob = this;
        if (s == KvFileSyntax::ods) settings.grammar = ss::formula_grammar_t::ods;
    }

    // The cell to fill, or null (and the book marked) when it lies beyond the limits.
    KvCellData *cell(int32_t sheet, ss::row_t r, ss::col_t c)
    {
        // An unknown sheet gives null without marking the book.
        if (sheet < 0 || (size_t)sheet >= book.sheets.size()) return nullptr;
        if (r < 0 || c < 0 || r >= KV_BOOK_MAX_ROWS || c >= KV_BOOK_MAX_COLS) {
            beyond_limits = true;
            return nullptr;
        }
        // An existing cell is returned with its content, so several callbacks can fill in the same
        // cell.
        auto [it, added] = book.sheets[sheet].cells.try_emplace(KvCellKey(r, c));
        // Only new cells count against the budget; the one that goes over it is taken out again.
        if (added && ++cells > KV_BOOK_MAX_CELLS) {
            book.sheets[sheet].cells.erase(it);
            too_many = true;
            return nullptr;
        }
        return &it->second;
    }

    // Brings a formula to the book's form: "=A1+1" from an xlsx file becomes "A1+1", while
    // OpenDocument formulas go through the converter.
    std::string formula_text(std::string_view f) const
    {
        std::string s(f);
        if (syntax == KvFileSyntax::ods) return kv_odf_formula_to_a1(s);
        if (!s.empty() && s[0] == '=') s.erase(0, 1);
        return s;
    }

    int32_t sheet_index(const std::string &name) const { return kv_book_find_sheet(book, name); }
};

namespace {

void Names::set_named_expression(std::string_view n, std::string_view e)
{
    name = n;
    refers_to = ob->formula_text(e);
}

void Names::set_named_range(std::string_view n, std::string_view r)
{
    name = n;
    std::string s(r);
    // An OpenDocument range is a bare address such as "$Data.$B$4", not a formula, so it has a
    // converter of its own.
    refers_to = ob->syntax == KvFileSyntax::ods ? kv_odf_range_to_a1(s) : ob->formula_text(s);
}

void Names::commit()
{
    // A commit without a name adds nothing but still clears the fields.
    if (!name.empty()) {
        KvNameData n;
        n.name = name;
        n.refers_to = refers_to;
        n.scope = scope;
        // Excel's own names (print areas, filter ranges) are kept but not shown.
        n.hidden = name.compare(0, 6, "_xlnm.") == 0;
        ob->book.names.push_back(std::move(n));
    }
    name.clear();
    refers_to.clear();
}

void Formula::commit()
{
    KvCellData *c = ob->cell(sheet, row, col);
    // A cell refused by the limits skips the writing but not the reset below, so its text cannot
    // end up in the next cell.
    if (c) {
        if (has_text) {
            c->formula = ob->formula_text(text);
            // Stored after conversion, so the cells that share it need only a shift.
            if (shared != SIZE_MAX) ob->shared[{sheet, shared}] = SharedFormula{c->formula, row, col};
        } else if (shared != SIZE_MAX) {
            auto it = ob->shared.find({sheet, shared});
            // If the first cell is in row 2 with "A2*2", the cell two rows below gets "A4*2". An
            // index not seen before on this sheet leaves the formula empty, though the cached
            // value is still stored.
            if (it != ob->shared.end()) c->formula = kv_a1_shift(it->second.text, row - it->second.row, col - it->second.col);
        }
        // Without a cached result, the value already in the cell is kept.
        if (has_result) {
            c->kind = result.kind;
            c->number = result.number;
            c->text = result.text;
        }
    }
    text.clear();
    has_text = has_result = false;
    shared = SIZE_MAX;
    result = KvCellData();
}

// Results come by their place within the range, after the range itself.
void ArrayFormula::set_result_string(ss::row_t r, ss::col_t c, std::string_view v)
{
    // r and c count from the range's top-left cell: with the range starting at row index 4, r = 2
    // is row index 6. set_range must therefore come before any result.
    if (KvCellData *cell = ob->cell(sheet, range.first.row + r, range.first.column + c)) {
        cell->kind = is_error_text(v) ? KV_CELL_ERROR : KV_CELL_TEXT;
        cell->text = v;
    }
}

void ArrayFormula::set_result_value(ss::row_t r, ss::col_t c, double v)
{
    if (KvCellData *cell = ob->cell(sheet, range.first.row + r, range.first.column + c)) {
        // NaN stands for an empty cached value, as in Formula.
        cell->kind = std::isnan(v) ? KV_CELL_BLANK : KV_CELL_NUMBER;
        cell->number = std::isnan(v) ? 0 : v;
    }
}

void ArrayFormula::set_result_bool(ss::row_t r, ss::col_t c, bool v)
{
    if (KvCellData *cell = ob->cell(sheet, range.first.row + r, range.first.column + c)) {
        cell->kind = KV_CELL_LOGICAL;
        cell->number = v ? 1 : 0;
    }
}

void ArrayFormula::commit()
{
    // The book keeps an array formula on its top-left cell; the others hold its results.
    if (KvCellData *cell = ob->cell(sheet, range.first.row, range.first.column)) {
        cell->formula = ob->formula_text(text);
        // The size is recorded only for a range that is in order and ends inside the grid; B2:C4
        // gives 3 rows and 2 columns.
        if (range.last.row >= range.first.row && range.last.column >= range.first.column &&
            range.last.row < KV_BOOK_MAX_ROWS && range.last.column < KV_BOOK_MAX_COLS) {
            cell->array_rows = range.last.row - range.first.row + 1;
            cell->array_cols = range.last.column - range.first.column + 1;
        }
    }
    text.clear();
    // Reset so that the next array formula does not inherit this range.
    range = ss::range_t{};
}

void Properties::set_column_width(ss::col_t col, double width, orcus::length_unit_t unit)
{
    // Written as !(width >= 0) so that NaN is refused as well as negative widths.
    if (col < 0 || col >= KV_BOOK_MAX_COLS || !(width >= 0) || width > 1e6) return;
    // Lengths go to pixels first and then to characters: 1 inch is 96 pixels, and (96 - 5) / 7 is
    // 13 characters. An unknown unit passes both steps unchanged, so its number is taken as
    // characters.
    double chars = width;
    // A digit of the standard font is 7 pixels wide, at 96 pixels an inch.
    switch (unit) {
    case orcus::length_unit_t::inch: chars = width * 96; break;
    case orcus::length_unit_t::centimeter: chars = width / 2.54 * 96; break;
    case orcus::length_unit_t::millimeter: chars = width / 25.4 * 96; break;
    case orcus::length_unit_t::point: chars = width / 72 * 96; break;
    case orcus::length_unit_t::twip: chars = width / 1440 * 96; break;
    case orcus::length_unit_t::pixel: chars = width; break;
    // A width of 9.140625 is 64 pixels after rounding; less 5 of padding that leaves 59, or about
    // 8.43 characters. Widths of 1 or less are kept as they are, since taking off the padding
    // could turn them negative.
    case orcus::length_unit_t::xlsx_column_digit:
        // The file's width includes 5 pixels of cell padding around 7-pixel digits.
        chars = width > 1 ? (std::floor(width * 7 + 0.5) - 5) / 7 : width;
        break;
    default: break;
    }
    // Lengths were turned into pixels above; a column is 5 pixels of padding plus its characters.
    if (unit != orcus::length_unit_t::xlsx_column_digit && unit != orcus::length_unit_t::unknown)
        chars = chars > 5 ? (chars - 5) / 7 : 0;
    ob->book.sheets[sheet].column_widths[col] = chars;
}

void Sheet::set_auto(ss::row_t r, ss::col_t c, std::string_view s)
{
    // An empty field makes no cell and so uses none of the budget.
    if (s.empty()) return;
    if (KvCellData *cell = ob->cell(index, r, c)) set_typed_text(*cell, s);
}

void Sheet::set_string(ss::row_t r, ss::col_t c, ss::string_id_t id)
{
    // Checked before the cell is looked up, so a bad id stops the import wherever the cell lies.
    if (id >= ob->strings.list.size()) throw std::invalid_argument("a cell refers to a shared string that does not exist");
    if (KvCellData *cell = ob->cell(index, r, c)) {
        cell->kind = KV_CELL_TEXT;
        cell->text = ob->strings.list[id];
    }
}

void Sheet::set_value(ss::row_t r, ss::col_t c, double v)
{
    if (!std::isfinite(v)) return;   // no value of ours is infinite or NaN
    if (KvCellData *cell = ob->cell(index, r, c)) {
        cell->kind = KV_CELL_NUMBER;
        cell->number = v;
    }
}

void Sheet::set_bool(ss::row_t r, ss::col_t c, bool v)
{
    if (KvCellData *cell = ob->cell(index, r, c)) {
        cell->kind = KV_CELL_LOGICAL;
        cell->number = v ? 1 : 0;
    }
}

// A date becomes a plain serial number; whether it shows as a date depends on the number format
// applied in finalize.
void Sheet::set_date_time(ss::row_t r, ss::col_t c, int y, int m, int d, int hh, int mm, double s)
{
    if (KvCellData *cell = ob->cell(index, r, c)) {
        cell->kind = KV_CELL_NUMBER;
        cell->number = kv_serial_date(y, m, d, hh, mm, s);
    }
}

void Sheet::set_format(ss::row_t r, ss::col_t c, size_t xf)
{
    // A format outside the grid is dropped without marking the book, so styling alone never counts
    // as going beyond the limits.
    if (r < 0 || c < 0 || r >= KV_BOOK_MAX_ROWS || c >= KV_BOOK_MAX_COLS) return;
    // The format index is only noted here; a later one for the same cell replaces it.
    ob->cell_xf[{index, KvCellKey(r, c)}] = xf;
}

void Sheet::set_format(ss::row_t r1, ss::col_t c1, ss::row_t r2, ss::col_t c2, size_t xf)
{
    // Kept as a range: a column style may cover a million rows.
    ob->range_xf.push_back({index, RangeFormat{r1, c1, r2, c2, xf}});
}

void Sheet::fill_down_cells(ss::row_t r, ss::col_t c, ss::row_t n)
{
    // cell() makes the source if it does not exist yet, so filling down from an absent cell
    // spreads blank cells.
    KvCellData *src = ob->cell(index, r, c);
    if (!src) return;
    KvCellData copy = *src;
    for (ss::row_t i = 1; i <= n; i++) {
        KvCellData *dst = ob->cell(index, r + i, c);
        // Stops at the first refused row: those below would be refused too, and a huge n would
        // otherwise keep the loop running for nothing.
        if (!dst) break;
        *dst = copy;
        // Each copy is shifted by its distance from the source: "B1*2" filled two rows down
        // becomes "B3*2".
        if (!copy.formula.empty()) dst->formula = kv_a1_shift(copy.formula, i, 0);
    }
}

// "A1", "Sheet!$B$2", or OpenDocument "$Sheet.$A$1": sheet -1 when none is named.
ss::src_address_t parse_address(const KvOrcusBook &ob, const std::string &text)
{
    std::string a1 = ob.syntax == KvFileSyntax::ods ? kv_odf_range_to_a1(text) : text;
    ss::src_address_t out{-1, 0, 0};
    // The last "!" is the separator, because a quoted sheet name may itself contain one.
    size_t bang = a1.rfind('!');
    std::string cell = a1;
    if (bang != std::string::npos) {
        std::string sheet = a1.substr(0, bang);
        // Takes off the outer quotes and halves the doubled ones inside: 'It''s' becomes It's, the
        // form in which the sheet's name is looked up.
        if (sheet.size() >= 2 && sheet.front() == '\'' && sheet.back() == '\'') {
            std::string unq;
            for (size_t i = 1; i + 1 < sheet.size(); i++) {
                unq += sheet[i];
                if (sheet[i] == '\'' && sheet[i + 1] == '\'') i++;
            }
            sheet = unq;
        }
        out.sheet = ob.sheet_index(sheet);
        cell = a1.substr(bang + 1);
    }
    int32_t r, c;
    // Text that is not a cell address throws, with the text as it was given in the message.
    if (!kv_a1_parse_cell(cell, r, c)) throw std::invalid_argument("not a cell address: " + text);
    out.row = r;
    out.column = c;
    return out;
}

ss::src_address_t Resolver::resolve_address(std::string_view address) { return parse_address(*ob, std::string(address)); }

ss::src_range_t Resolver::resolve_range(std::string_view range)
{
    std::string a1 = ob->syntax == KvFileSyntax::ods ? kv_odf_range_to_a1(std::string(range)) : std::string(range);
    size_t bang = a1.rfind('!');
    // The search starts at the "!", so a colon inside a quoted sheet name is not taken for the
    // range separator.
    size_t colon = a1.find(':', bang == std::string::npos ? 0 : bang);
    // A single cell is a range whose two ends are the same.
    if (colon == std::string::npos) {
        ss::src_address_t a = parse_address(*ob, a1);
        return {a, a};
    }
    // The sheet is written only once in "Data!B2:C4", so it is put before the second corner as
    // well, giving "Data!B2" and "Data!C4".
    std::string prefix = bang == std::string::npos ? "" : a1.substr(0, bang + 1);
    ss::src_range_t out;
    out.first = parse_address(*ob, a1.substr(0, colon));
    out.last = parse_address(*ob, prefix + a1.substr(colon + 1));
    return out;
}

iface::import_global_settings *Factory::get_global_settings() { return &ob->settings; }
iface::import_shared_strings *Factory::get_shared_strings() { return &ob->strings; }
iface::import_named_expression *Factory::get_named_expression() { return &ob->names; }
iface::import_styles *Factory::get_styles() { return &ob->styles; }
iface::import_reference_resolver *Factory::get_reference_resolver(ss::formula_ref_context_t) { return &ob->resolver; }

iface::import_sheet *Factory::append_sheet(ss::sheet_t index, std::string_view name)
{
    // Sheets must arrive as 0, 1, 2 and so on: the same index is used for `sheets` and for
    // book.sheets, and a gap would pair callbacks with the wrong sheet.
    if (index != (ss::sheet_t)ob->sheets.size()) throw std::invalid_argument("sheets out of order");
    KvSheetData sheet;
    sheet.name = name;
    ob->book.sheets.push_back(std::move(sheet));
    auto s = std::make_unique<Sheet>();
    s->ob = s->formula.ob = s->array.ob = s->names.ob = s->properties.ob = ob;
    // Every part of the sheet gets the index it writes to; for `names` it becomes the scope, which
    // makes its names local to this sheet.
    s->index = s->formula.sheet = s->array.sheet = s->names.scope = s->properties.sheet = index;
    ob->sheets.push_back(std::move(s));
    return ob->sheets.back().get();
}

iface::import_sheet *Factory::get_sheet(std::string_view name)
{
    // Names are compared exactly, and the position found in the book is also the position in
    // `sheets`.
    for (size_t i = 0; i < ob->book.sheets.size(); i++)
        if (ob->book.sheets[i].name == name) return ob->sheets[i].get();
    return nullptr;
}

iface::import_sheet *Factory::get_sheet(ss::sheet_t index)
{
    // An index outside the sheets added so far gives null instead of throwing.
    if (index < 0 || (size_t)index >= ob->sheets.size()) return nullptr;
    return ob->sheets[index].get();
}

// Replaces the cell's number format and fill as a whole, so with several formats on one cell the
// last one applied counts.
void apply_format(KvOrcusBook &ob, KvCellData &cell, size_t xf)
{
    cell.number_format = ob.styles.number_format_of(xf);
    KvOrcusFill f = ob.styles.fill_of(xf);
    // The gray 12.5% fill is the reserved second fill of every xlsx file, not a user's pattern.
    if (f.pattern == 17 && ob.syntax == KvFileSyntax::xlsx) f = KvOrcusFill();
    cell.pattern = f.pattern;
    cell.pattern_rgb = f.rgb;
}

void Factory::finalize()
{
    // Styles arrive after the sheets in xlsx files, so formats are resolved last.
    for (auto &[sheet, rf] : ob->range_xf) {
        if ((size_t)sheet >= ob->book.sheets.size()) continue;
        auto &cells = ob->book.sheets[sheet].cells;
        // Cells are ordered by row, then column, so the walk starts at the first corner and ends
        // after the last row. It also meets cells to the left and right of the range, which the
        // column test leaves out. Only cells that exist are formatted; a column style does not
        // create any.
        for (auto it = cells.lower_bound(KvCellKey(rf.r1, rf.c1)); it != cells.end() && it->first.first <= rf.r2; ++it)
            if (it->first.second >= rf.c1 && it->first.second <= rf.c2) apply_format(*ob, it->second, rf.xf);
    }
    // Runs after the ranges so that a cell's own format wins over that of its column or row.
    for (auto &[where, xf] : ob->cell_xf) {
        KvSheetData &sheet = ob->book.sheets[where.first];
        auto it = sheet.cells.find(where.second);
        // The format is tried on a blank cell first: where the sheet has no cell, one is made only
        // if the format brings a number format or a fill.
        KvCellData probe;
        apply_format(*ob, probe, xf);
        if (it != sheet.cells.end()) apply_format(*ob, it->second, xf);
        else if (!probe.number_format.empty() || probe.pattern) sheet.cells[where.second] = probe;
    }
}

}  // namespace

// The caller owns the result and must release it with kv_orcus_book_free; `book` is held by
// reference and must stay alive until then.
KvOrcusBook *kv_orcus_book_new(KvBookData &book, KvFileSyntax syntax) { return new KvOrcusBook(book, syntax); }

// The factory is part of the book object: it must not be deleted separately or used after the book
// is freed.
iface::import_factory *kv_orcus_book_factory(KvOrcusBook &ob) { return &ob.factory; }

// Worth asking once the import has run: refused cells are skipped without an exception, so a true
// answer means the book holds only part of the file.
bool kv_orcus_book_beyond_limits(const KvOrcusBook &ob) { return ob.beyond_limits; }

// As above, but for the number of cells; the two flags are set independently of each other.
bool kv_orcus_book_too_many(const KvOrcusBook &ob) { return ob.too_many; }

// Frees the factory and all sheet callbacks with it, but not the KvBookData that was filled.
void kv_orcus_book_free(KvOrcusBook *ob) { delete ob; }
