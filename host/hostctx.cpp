// hostctx — KV_CONTEXT over the workbook model; entry, recalculation and macro runs.
#include "host/hostctx.h"

#include <strings.h>

#include "host/formula/formula.h"
#include "host/formula/macro.h"
#include "host/registry.h"
#include "host/services.h"
#include "host/valuetext.h"
#include "host/xlvalue.h"

namespace {
// Canonical form of stored formulas.
KV_STYLE canonical_style(void)
{
    return KV_STYLE();
}

int ctx_get_cell(void *, uint32_t sheet, uint16_t row, uint16_t col, KV_CELL *out)
{
    KvSheet *s = KVWS_SHEET_BY_ID(sheet);
    if (!s)
        return 0;
    out->formula = nullptr;
    out->value = KV_VALUE();
    auto it = s->cells.find(KVCELL_KEY(row, col));
    if (it == s->cells.end())
        return 1;
    KvCell &c = it->second;
    XLOPER v = KVCELL_VALUE(*s, row, col);
    out->value = KVCTX_FROM_XLOPER(v);
    KVX_FREE(v);
    // An array formula fills a range, which the engine's one-cell recalculation cannot do: the
    // host computes it (recalc_arrays) and the engine reads its cells as values.
    out->formula = c.array_rows ? nullptr : KVCTX_PARSED(c, row, col);
    return 1;
}

int ctx_set_value(void *, uint32_t sheet, uint16_t row, uint16_t col, const KV_VALUE *value)
{
    KvSheet *s = KVWS_SHEET_BY_ID(sheet);
    if (!s || row >= KV_MAX_ROWS || col >= KV_MAX_COLS)
        return 0;
    KvCell &c = KVCELL_AT(*s, row, col);
    c.text.clear();
    c.num = 0;
    switch (value->type) {
    case KV_NUM: c.type = xltypeNum; c.num = value->num; break;
    case KV_STR: c.type = xltypeStr; c.text = value->text; break;
    case KV_BOOL: c.type = xltypeBool; c.num = value->logical ? 1 : 0; break;
    case KV_ERR: c.type = xltypeErr; c.num = value->err; break;
    default: c.type = xltypeNil; break;
    }
    return 1;
}

int ctx_formula_cells(void *, uint32_t sheet, std::vector<KV_CELLPOS> *out)
{
    KvSheet *s = KVWS_SHEET_BY_ID(sheet);
    if (!s)
        return 0;
    for (auto &[key, c] : s->cells) // map order is row-major
        if (!c.formula.empty())
            out->push_back(KV_CELLPOS{(uint16_t)(key >> 8), (uint16_t)(key & 0xFF)});
    return 1;
}

int ctx_is_macro_sheet(void *, uint32_t sheet)
{
    KvSheet *s = KVWS_SHEET_BY_ID(sheet);
    return s && s->kind == KV_MACROSHEET;
}

uint32_t ctx_active_sheet(void *)
{
    KvSheet *s = KVWS_ACTIVE_SHEET();
    return s ? s->id : 0;
}

uint32_t ctx_find_sheet(void *, uint32_t from, const char *book, const char *sheet)
{
    std::string b = book ? book : "", n = sheet ? sheet : "";
    KvBook *home = nullptr;
    if (b.empty()) {
        if (KVWS_SHEET_BY_ID(from, &home) && !home->single)
            for (auto &s : home->sheets)
                if (KVTEXT_SAME(s->name, n))
                    return s->id;
        // A document or book name alone: its active sheet.
        if (KvBook *d = KVWS_FIND_BOOK(n))
            return d->sheets.empty() ? 0 : d->sheets[std::min(d->active_sheet, d->sheets.size() - 1)]->id;
        if (!home)
            if (KvSheet *s = KVWS_FIND_SHEET(n))
                return s->id;
        return 0;
    }
    KvBook *d = KVWS_FIND_BOOK(b);
    if (!d)
        return 0;
    for (auto &s : d->sheets)
        if (KVTEXT_SAME(s->name, n))
            return s->id;
    return 0;
}

int ctx_sheet_name(void *, uint32_t sheet, std::string *book, std::string *name)
{
    KvBook *b = nullptr;
    KvSheet *s = KVWS_SHEET_BY_ID(sheet, &b);
    if (!s)
        return 0;
    *book = b->single ? "" : b->name;
    *name = b->single ? b->name : s->name;
    return 1;
}

int ctx_find_name(void *, uint32_t from, const char *name, KV_VALUE *out)
{
    KvBook *b = nullptr;
    if (!KVWS_SHEET_BY_ID(from, &b))
        return 0;
    for (const KvName &n : b->names) {
        if (!KVTEXT_SAME(n.name, name))
            continue;
        if (!n.areas.empty()) {
            KV_VALUE v;
            v.type = KV_REF;
            for (const XLREF &a : n.areas)
                v.areas.push_back(KV_AREA{n.sheet, a.rwFirst, a.rwLast, a.colFirst, a.colLast});
            *out = v;
            return 1;
        }
        std::string err;
        KV_CONTEXT ctx = *KVCTX_CANONICAL_CONTEXT(); // definitions are kept in the canonical form
        *out = kv_eval_text(&ctx, n.refers_to.c_str(), from, 0, 0, &err);
        return 1;
    }
    return 0;
}

// The array formula being computed: a function it calls is called by its whole range.
struct ArrayCaller {
    uint32_t sheet = 0;
    uint16_t row = 0, col = 0;
    WORD rows = 1, cols = 1;
} g_array_caller;

// Calls with the calling cell known to xlfCaller, restoring the outer caller afterwards.
struct CallerScope {
    DWORD sheet;
    WORD row, rows, cols;
    BYTE col;
    CallerScope(uint32_t s, uint16_t r, uint16_t c)
    {
        KvHostState &h = KVHOST();
        sheet = h.caller_sheet, row = h.caller_row, col = h.caller_col, rows = h.caller_rows, cols = h.caller_cols;
        h.caller_sheet = s, h.caller_row = r, h.caller_col = (BYTE)c;
        const ArrayCaller &a = g_array_caller;
        bool array = a.sheet && a.sheet == s && a.row == r && a.col == c;
        h.caller_rows = array ? a.rows : 1;
        h.caller_cols = array ? a.cols : 1;
    }
    ~CallerScope()
    {
        KvHostState &h = KVHOST();
        h.caller_sheet = sheet, h.caller_row = row, h.caller_col = col, h.caller_rows = rows, h.caller_cols = cols;
    }
};

int ctx_call_excel(void *, int xlfn, int count, const KV_VALUE *args, KV_VALUE *result, uint32_t sheet,
                   uint16_t row, uint16_t col);

// Functions the host serves by number that the formula engine does not know by name; they
// are reached through the add-in call, after the add-in's own functions.
struct HostFunction {
    const char *name;
    int xlfn;
    bool macro_only; // commands run from macro sheets only
};
const HostFunction k_host_functions[] = {
    {"NOW", xlfNow, false},       {"DAY", xlfDay, false},       {"MONTH", xlfMonth, false},
    {"YEAR", xlfYear, false},     {"HOUR", xlfHour, false},     {"MINUTE", xlfMinute, false},
    {"SECOND", xlfSecond, false}, {"FORMULA.ARRAY", xlcFormulaArray, true},
};

int ctx_call_addin(void *, const char *name, int count, const KV_VALUE *args, KV_VALUE *result, uint32_t sheet,
                   uint16_t row, uint16_t col)
{
    const KvRegEntry *e = KVREG_FIND_FUNCTION(name);
    if (!e) {
        for (const HostFunction &f : k_host_functions)
            if (KVTEXT_SAME(f.name, name)) {
                if (f.macro_only && !ctx_is_macro_sheet(nullptr, sheet)) {
                    *result = KV_ERROR(xlerrValue);
                    return 1;
                }
                if (ctx_call_excel(nullptr, f.xlfn, count, args, result, sheet, row, col) != xlretSuccess)
                    *result = KV_ERROR(xlerrValue);
                return 1;
            }
        return 0;
    }
    // A registered command does its work only when a macro runs it: on a worksheet it answers
    // #VALUE!, so recalculation never starts an Expert or a training again.
    if (e->macro_type == 2 && !ctx_is_macro_sheet(nullptr, sheet)) {
        *result = KV_ERROR(xlerrValue);
        return 1;
    }
    std::vector<XLOPER> x;
    for (int i = 0; i < count; i++)
        x.push_back(KVCTX_TO_XLOPER(args[i]));
    std::vector<const XLOPER *> p;
    for (XLOPER &v : x)
        p.push_back(&v);
    XLOPER r;
    {
        CallerScope scope(sheet, row, col);
        KVREG_CALL(*e, count, p.data(), r);
    }
    *result = KVCTX_FROM_XLOPER(r);
    KVX_FREE(r);
    for (XLOPER &v : x)
        KVX_FREE(v);
    return 1;
}

int ctx_call_excel(void *, int xlfn, int count, const KV_VALUE *args, KV_VALUE *result, uint32_t sheet,
                   uint16_t row, uint16_t col)
{
    std::vector<XLOPER> x;
    for (int i = 0; i < count; i++)
        x.push_back(KVCTX_TO_XLOPER(args[i]));
    std::vector<LPXLOPER> p;
    for (XLOPER &v : x)
        p.push_back(&v);
    XLOPER r = KVX_NIL();
    int rc;
    {
        CallerScope scope(sheet, row, col);
        rc = KVHOST_EXCEL4V(xlfn, &r, count, p.data());
    }
    if (rc == xlretSuccess) {
        *result = KVCTX_FROM_XLOPER(r);
        KVX_FREE(r);
    }
    for (XLOPER &v : x)
        KVX_FREE(v);
    return rc;
}

KV_CONTEXT g_ctx; // rebuilt by KVCTX() so its style follows the workspace
} // namespace

KV_STYLE KVCTX_STYLE(void)
{
    KV_STYLE s;
    s.r1c1 = KVWS().r1c1;
    if (KVWS().german) {
        s.list_sep = ';';
        s.row_letter = 'Z';
        s.col_letter = 'S';
        s.decimal_sep = ',';
    }
    return s;
}

const KV_CONTEXT *KVCTX(void)
{
    g_ctx.host = nullptr;
    g_ctx.get_cell = ctx_get_cell;
    g_ctx.set_value = ctx_set_value;
    g_ctx.formula_cells = ctx_formula_cells;
    g_ctx.is_macro_sheet = ctx_is_macro_sheet;
    g_ctx.active_sheet = ctx_active_sheet;
    g_ctx.find_sheet = ctx_find_sheet;
    g_ctx.sheet_name = ctx_sheet_name;
    g_ctx.find_name = ctx_find_name;
    g_ctx.call_addin = ctx_call_addin;
    g_ctx.call_excel = ctx_call_excel;
    g_ctx.style = KVCTX_STYLE();
    return &g_ctx;
}

const KV_CONTEXT *KVCTX_CANONICAL_CONTEXT(void)
{
    static KV_CONTEXT canonical;
    canonical = *KVCTX();
    canonical.style = canonical_style();
    return &canonical;
}

// A formula text moved between two styles; the text as it is when it does not parse in the first.
static std::string restyled(const std::string &text, const KV_STYLE &from, const KV_STYLE &to)
{
    if (text.empty() || text[0] != '=')
        return text;
    KV_FORMULA *f = kv_formula_parse(text.c_str(), from, 0, 0, nullptr);
    if (!f)
        return text;
    std::string out = kv_formula_text(f, to, 0, 0);
    kv_formula_free(f);
    return out;
}

std::string KVCTX_TO_CANONICAL(const std::string &text)
{
    return restyled(text, KVCTX_STYLE(), canonical_style());
}

std::string KVCTX_TO_CURRENT(const std::string &text)
{
    return restyled(text, canonical_style(), KVCTX_STYLE());
}

KV_VALUE KVCTX_FROM_XLOPER(const XLOPER &v)
{
    KV_VALUE r;
    double d = 0;
    switch (KVX_TYPE(&v)) {
    case xltypeNum:
    case xltypeInt:
        KVX_NUMBER(&v, d);
        return KV_NUMBER(d);
    case xltypeStr:
        return KV_TEXT(KVX_TEXT(&v));
    case xltypeBool:
        return KV_LOGICAL(v.val.xbool != 0);
    case xltypeErr:
        return KV_ERROR(v.val.err);
    case xltypeMissing:
        return KV_MISSING_ARG();
    case xltypeRef:
    case xltypeSRef: {
        DWORD sheet = 0;
        std::vector<XLREF> areas;
        KvSheet *active = KVWS_ACTIVE_SHEET();
        KVX_AREAS(&v, active ? active->id : 0, sheet, areas);
        if (areas.empty())
            return KV_ERROR(xlerrRef);
        r.type = KV_REF;
        for (const XLREF &a : areas)
            r.areas.push_back(KV_AREA{sheet, a.rwFirst, a.rwLast, a.colFirst, a.colLast});
        return r;
    }
    case xltypeMulti:
        r.type = KV_ARRAY;
        r.rows = v.val.array.rows;
        r.cols = v.val.array.columns;
        for (size_t i = 0; i < (size_t)r.rows * r.cols; i++)
            r.items.push_back(KVCTX_FROM_XLOPER(v.val.array.lparray[i]));
        return r;
    default:
        return r; // blank
    }
}

XLOPER KVCTX_TO_XLOPER(const KV_VALUE &v)
{
    switch (v.type) {
    case KV_NUM: return KVX_NUM(v.num);
    case KV_STR: return KVX_STR(v.text);
    case KV_BOOL: return KVX_BOOL(v.logical);
    case KV_ERR: return KVX_ERR(v.err);
    case KV_MISSING: return KVX_MISSING();
    case KV_REF: {
        // One sheet per reference in the C API: areas on other sheets than the first are dropped.
        std::vector<XLREF> areas;
        for (const KV_AREA &a : v.areas)
            if (a.sheet == v.areas[0].sheet)
                areas.push_back(XLREF{a.row1, a.row2, (BYTE)a.col1, (BYTE)a.col2});
        return KVX_REF(v.areas[0].sheet, areas);
    }
    case KV_ARRAY: {
        XLOPER m = KVX_MULTI(v.rows, v.cols);
        for (size_t i = 0; i < v.items.size() && i < (size_t)v.rows * v.cols; i++)
            m.val.array.lparray[i] = KVCTX_TO_XLOPER(v.items[i]);
        return m;
    }
    default: return KVX_NIL();
    }
}

const KV_FORMULA *KVCTX_PARSED(KvCell &c, int row, int col)
{
    if (c.formula.empty())
        return nullptr;
    if (!c.parsed) {
        KV_FORMULA *f = kv_formula_parse(c.formula.c_str(), canonical_style(), (uint16_t)row, (uint16_t)col, nullptr);
        if (!f)
            return nullptr;
        c.parsed = std::shared_ptr<KV_FORMULA>(f, kv_formula_free);
    }
    return c.parsed.get();
}

namespace {
bool same_value(const KvCell &c, const KV_VALUE &v)
{
    switch (v.type) {
    case KV_NUM: return c.type == xltypeNum && c.num == v.num;
    case KV_STR: return c.type == xltypeStr && c.text == v.text;
    case KV_BOOL: return c.type == xltypeBool && (c.num != 0) == v.logical;
    case KV_ERR: return c.type == xltypeErr && c.num == v.err;
    default: return c.type == xltypeNil;
    }
}

// The value an array formula shows in the cell r, c of its range (0-based within it): an array
// or a reference one row (column) high is repeated down (across) the range, a single value fills
// it, and cells beyond what the value holds show #N/A.
KV_VALUE array_item(const KV_VALUE &v, int r, int c)
{
    if (v.type == KV_ARRAY || (v.type == KV_REF && !v.areas.empty())) {
        int rows = v.type == KV_ARRAY ? v.rows : v.areas[0].row2 - v.areas[0].row1 + 1;
        int cols = v.type == KV_ARRAY ? v.cols : v.areas[0].col2 - v.areas[0].col1 + 1;
        if (rows == 1)
            r = 0;
        if (cols == 1)
            c = 0;
        if (r >= rows || c >= cols)
            return KV_ERROR(xlerrNA);
        if (v.type == KV_ARRAY)
            return (size_t)(r * cols + c) < v.items.size() ? v.items[(size_t)(r * cols + c)] : KV_ERROR(xlerrNA);
        const KV_AREA &a = v.areas[0];
        KV_VALUE cell = kv_value_of(KVCTX(), KV_REFERENCE(KV_AREA{a.sheet, (uint16_t)(a.row1 + r), (uint16_t)(a.row1 + r),
                                                                (uint16_t)(a.col1 + c), (uint16_t)(a.col1 + c)}));
        return cell.type == KV_BLANK ? KV_NUMBER(0) : cell;
    }
    if (v.type == KV_MISSING || v.type == KV_REF)
        return v.type == KV_REF ? KV_ERROR(xlerrRef) : KV_NUMBER(0);
    return v;
}

// Computes one array formula and spreads its value; true when a cell of it changed.
bool compute_array(KvSheet &s, int row, int col)
{
    KvCell &anchor = KVCELL_AT(s, row, col);
    const KV_FORMULA *f = KVCTX_PARSED(anchor, row, col);
    WORD rows = anchor.array_rows, cols = anchor.array_cols;
    KV_VALUE v;
    if (!f)
        v = KV_ERROR(xlerrName);
    else {
        ArrayCaller outer = g_array_caller;
        g_array_caller = ArrayCaller{s.id, (uint16_t)row, (uint16_t)col, rows, cols};
        v = kv_formula_eval(KVCTX(), f, s.id, (uint16_t)row, (uint16_t)col);
        g_array_caller = outer;
    }
    bool changed = false;
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < cols; c++) {
            KV_VALUE item = array_item(v, r, c);
            if (item.type == KV_REF || item.type == KV_ARRAY || item.type == KV_MISSING)
                item = KV_ERROR(xlerrValue);
            KvCell &cell = KVCELL_AT(s, row + r, col + c);
            if (!same_value(cell, item)) {
                changed = true;
                ctx_set_value(nullptr, s.id, (uint16_t)(row + r), (uint16_t)(col + c), &item);
            }
        }
    return changed;
}

// Every array formula of the open worksheets, in sheet order; true when a value changed.
bool recalc_arrays(void)
{
    bool changed = false;
    for (auto &b : KVWS().books)
        for (auto &s : b->sheets) {
            if (s->kind != KV_WORKSHEET)
                continue;
            std::vector<uint32_t> anchors;
            for (auto &[key, c] : s->cells)
                if (c.array_rows && !c.formula.empty())
                    anchors.push_back(key);
            for (uint32_t key : anchors)
                changed |= compute_array(*s, (int)(key >> 8), (int)(key & 0xFF));
        }
    return changed;
}
} // namespace

void KVCTX_RECALC_ALL(void)
{
    std::vector<uint32_t> sheets;
    for (auto &b : KVWS().books)
        for (auto &s : b->sheets)
            if (s->kind == KV_WORKSHEET)
                sheets.push_back(s->id);
    if (sheets.empty())
        return;
    kv_recalc_sheets(KVCTX(), sheets.data(), (int)sheets.size());
    // Array formulas come after the cells they read; the cells that read them are computed
    // once more, only when an array's values moved.
    if (recalc_arrays())
        kv_recalc_sheets(KVCTX(), sheets.data(), (int)sheets.size());
}

bool KVCTX_ARRAY_OF(const KvSheet &s, int row, int col, XLREF &range)
{
    const KvCell *c = KVCELL_GET(s, row, col);
    if (!c || !c->in_array)
        return false;
    const KvCell *a = KVCELL_GET(s, c->array_row, c->array_col);
    // A mark left by an array since replaced or cleared does not count.
    if (!a || !a->array_rows || a->formula.empty() || row >= c->array_row + a->array_rows ||
        col >= c->array_col + a->array_cols)
        return false;
    range = XLREF{c->array_row, (WORD)(c->array_row + a->array_rows - 1), c->array_col,
                  (BYTE)(c->array_col + a->array_cols - 1)};
    return true;
}

bool KVCTX_ENTER_ARRAY(KvSheet &s, const XLREF &range, const std::string &text, std::string &error)
{
    // A column number of one byte is always on the sheet; only rows can run off it.
    if (range.rwFirst > range.rwLast || range.colFirst > range.colLast || range.rwLast >= KV_MAX_ROWS) {
        error = "the range is outside the sheet";
        return false;
    }
    // An array already there must lie wholly inside the new one, which replaces it.
    for (int r = range.rwFirst; r <= range.rwLast; r++)
        for (int c = range.colFirst; c <= range.colLast; c++) {
            XLREF old;
            if (KVCTX_ARRAY_OF(s, r, c, old) &&
                (old.rwFirst < range.rwFirst || old.rwLast > range.rwLast || old.colFirst < range.colFirst ||
                 old.colLast > range.colLast)) {
                error = KV_PART_OF_ARRAY;
                return false;
            }
        }
    if (text.empty() || text[0] != '=') { // a constant is entered into every cell
        for (int r = range.rwFirst; r <= range.rwLast; r++)
            for (int c = range.colFirst; c <= range.colLast; c++) {
                KvCell &cell = KVCELL_AT(s, r, c);
                cell.in_array = false;
                cell.array_rows = cell.array_cols = 0;
                cell.formula.clear();
                if (!KVCTX_ENTER(s, r, c, text, error))
                    return false;
            }
        return true;
    }
    KV_FORMULA *f = kv_formula_parse(text.c_str(), KVCTX_STYLE(), range.rwFirst, range.colFirst, &error);
    if (!f)
        return false;
    std::string canonical = kv_formula_text(f, canonical_style(), range.rwFirst, range.colFirst);
    kv_formula_free(f);
    for (int r = range.rwFirst; r <= range.rwLast; r++)
        for (int c = range.colFirst; c <= range.colLast; c++) {
            KvCell &cell = KVCELL_AT(s, r, c);
            cell.formula.clear();
            cell.parsed.reset();
            cell.array_rows = cell.array_cols = 0;
            cell.in_array = true;
            cell.array_row = range.rwFirst;
            cell.array_col = range.colFirst;
        }
    KvCell &anchor = KVCELL_AT(s, range.rwFirst, range.colFirst);
    anchor.formula = canonical;
    anchor.array_rows = (WORD)(range.rwLast - range.rwFirst + 1);
    anchor.array_cols = (WORD)(range.colLast - range.colFirst + 1);
    // Its values show at once, even under manual calculation.
    compute_array(s, range.rwFirst, range.colFirst);
    KVCTX_RECALC_IF_AUTOMATIC();
    return true;
}

void KVCTX_RECALC_IF_AUTOMATIC(void)
{
    if (!KVWS().manual_calc)
        KVCTX_RECALC_ALL();
}

bool KVCTX_ENTER(KvSheet &s, int row, int col, const std::string &text, std::string &error)
{
    if (row < 0 || row >= KV_MAX_ROWS || col < 0 || col >= KV_MAX_COLS) {
        error = "the cell is outside the sheet";
        return false;
    }
    XLREF array;
    if (KVCTX_ARRAY_OF(s, row, col, array)) {
        error = KV_PART_OF_ARRAY;
        return false;
    }
    if (!text.empty() && text[0] == '=') {
        std::string canonical;
        KV_STYLE style = KVCTX_STYLE();
        // Stored in A1 form with English separators, whatever the user types in.
        KV_FORMULA *f = kv_formula_parse(text.c_str(), style, (uint16_t)row, (uint16_t)col, &error);
        if (!f)
            return false;
        canonical = kv_formula_text(f, canonical_style(), (uint16_t)row, (uint16_t)col);
        kv_formula_free(f);
        KvCell &c = KVCELL_AT(s, row, col);
        c.formula = canonical;
        c.parsed.reset();
        c.type = xltypeNil;
        c.text.clear();
        c.num = 0;
        // A formula shows its value at once, even under manual calculation.
        KV_VALUE v = kv_formula_eval(KVCTX(), KVCTX_PARSED(c, row, col), s.id, (uint16_t)row, (uint16_t)col);
        KV_VALUE plain = kv_value_of(KVCTX(), v);
        ctx_set_value(nullptr, s.id, (uint16_t)row, (uint16_t)col, &plain);
    } else {
        double d = 0;
        std::string up = KVTEXT_UPPER(text);
        XLOPER v;
        if (text.empty())
            v = KVX_NIL();
        else if (KVTEXT_TO_NUMBER(text, d))
            v = KVX_NUM(d);
        else if (up == "TRUE" || up == "FALSE")
            v = KVX_BOOL(up == "TRUE");
        else {
            v = KVX_STR(text);
            for (int code : {0, 7, 15, 23, 29, 36, 42})
                if (up == KVTEXT_ERROR(code)) {
                    KVX_FREE(v);
                    v = KVX_ERR((WORD)code);
                }
        }
        KVCELL_SET_VALUE(s, row, col, v);
        KVX_FREE(v);
    }
    KVCTX_RECALC_IF_AUTOMATIC();
    return true;
}

bool KVCTX_USER_ENTRY(KvSheet &s, int row, int col, const std::string &text, std::string &error)
{
    if (!KVCTX_ENTER(s, row, col, text, error))
        return false;
    // Both watches run after an entry on their sheet (no other program sends data to this one);
    // an entry their own macro makes does not start them again.
    KvHostState &h = KVHOST();
    if (h.entry_depth != 0)
        return true;
    for (const std::string *macro : {&s.on_entry, &s.on_data}) {
        // One entry runs a macro once, however many watches name it.
        if (macro->empty() || (macro == &s.on_data && strcasecmp(s.on_data.c_str(), s.on_entry.c_str()) == 0))
            continue;
        std::string name = *macro; // the macro may change the watch it runs from
        h.entry_depth++;
        std::string message;
        bool ok = KVCTX_RUN_MACRO(name, message);
        h.entry_depth--;
        if (!ok) {
            error = message;
            return false;
        }
    }
    return true;
}

bool KVCTX_RUN_MACRO(const std::string &macro, std::string &message)
{
    std::string m = macro;
    if (!m.empty() && m[0] == '=')
        m.erase(0, 1);
    if (const KvRegEntry *e = KVREG_FIND_FUNCTION(m)) {
        XLOPER r;
        bool ok = KVREG_CALL(*e, 0, nullptr, r);
        KVX_FREE(r);
        if (!ok)
            message = "the macro " + m + " cannot be called without arguments";
        return ok;
    }
    // A cell of a macro sheet: a reference in either style, or a name defined on it.
    KvSheet *active = KVWS_ACTIVE_SHEET();
    uint32_t from = active ? active->id : 0;
    KV_VALUE ref;
    bool found = kv_parse_reference(KVCTX(), m.c_str(), false, from, 0, 0, &ref) ||
                 kv_parse_reference(KVCTX(), m.c_str(), true, from, 0, 0, &ref);
    if (!found) {
        size_t bang = m.rfind('!');
        std::string name = bang == std::string::npos ? m : m.substr(bang + 1);
        KvSheet *home = bang == std::string::npos ? active : KVWS_FIND_SHEET(m.substr(0, bang));
        found = home && ctx_find_name(nullptr, home->id, name.c_str(), &ref) && ref.type == KV_REF;
    }
    if (!found || ref.type != KV_REF || ref.areas.empty()) {
        message = "there is no macro " + m;
        return false;
    }
    const KV_AREA &a = ref.areas[0];
    KV_MACRO_RESULT res;
    int ok = kv_macro_run(KVCTX(), a.sheet, a.row1, a.col1, &res);
    if (!ok)
        message = res.message.empty() ? "the macro " + m + " stopped" : res.message;
    return ok != 0;
}

std::string KVCTX_VALUE_TEXT(const KV_VALUE &v)
{
    switch (v.type) {
    case KV_NUM: return KVTEXT_NUMBER(v.num);
    case KV_STR: return v.text;
    case KV_BOOL: return v.logical ? "TRUE" : "FALSE";
    case KV_ERR: return KVTEXT_ERROR(v.err);
    default: return "";
    }
}

std::string KVCTX_CELL_TEXT(KvSheet &s, int row, int col)
{
    auto it = s.cells.find(KVCELL_KEY(row, col));
    if (it == s.cells.end())
        return "";
    KvCell &c = it->second;
    XLREF array;
    if (KVCTX_ARRAY_OF(s, row, col, array)) { // every cell of an array shows its formula in braces
        KvCell &a = KVCELL_AT(s, array.rwFirst, array.colFirst);
        const KV_FORMULA *f = KVCTX_PARSED(a, array.rwFirst, array.colFirst);
        return "{" + (f ? kv_formula_text(f, KVCTX_STYLE(), array.rwFirst, array.colFirst) : a.formula) + "}";
    }
    if (!c.formula.empty()) {
        const KV_FORMULA *f = KVCTX_PARSED(c, row, col);
        return f ? kv_formula_text(f, KVCTX_STYLE(), (uint16_t)row, (uint16_t)col) : c.formula;
    }
    XLOPER v = KVCELL_VALUE(s, row, col);
    std::string t = KVCTX_VALUE_TEXT(KVCTX_FROM_XLOPER(v));
    KVX_FREE(v);
    return t;
}
