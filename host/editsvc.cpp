// editsvc — editing commands: FORMULA, FORMULA.FILL, COPY, PASTE.SPECIAL, INSERT, CLEAR,
// FORMAT.NUMBER, PATTERNS, COLUMN.WIDTH, SORT; chart commands recorded into the active chart.
#include <algorithm>

#include "host/formula/formula.h"
#include "host/hostctx.h"
#include "host/refargs.h"
#include "host/services.h"
#include "host/valuetext.h"
#include "host/workbook.h"
#include "host/xlvalue.h"

namespace {
// Answers the sheet in front if it is a chart, else null. FORMULA, FORMAT.NUMBER, PATTERNS and the
// window commands use it to choose between recording a chart command and their work on a sheet.
KvSheet *active_chart(void)
{
    KvSheet *s = KVWS_ACTIVE_SHEET();
    return s && s->kind == KV_CHART ? s : nullptr;
}

// A chart command issued at the active chart goes into its record for the renderer.
int record_chart(KvCall &c)
{
    KvSheet *chart = active_chart();
    if (!chart)
        return xlretFailed; // chart commands need a chart in front
    KvChartCommand k;
    k.xlfn = c.xlfn;
    // A missing argument is recorded as an empty string, so each argument keeps its position: a
    // call that leaves out its second still has its third at args[2].
    for (int i = 0; i < c.count; i++) {
        std::string t;
        if (!c.missing(i))
            KVARG_TEXT(c.arg(i), t);
        k.args.push_back(t);
    }
    chart->chart.push_back(k);
    c.result = KVX_BOOL(true);
    return xlretSuccess;
}

// The areas a command works on: its reference argument, else the selection.
bool target(const KvCall &c, int i, KvSheet *&s, std::vector<XLREF> &areas)
{
    DWORD sheet = 0;
    // An index beyond what a service takes, such as the 99 passed by INSERT or CLEAR, counts as
    // missing and so always means the selection.
    bool ok = c.missing(i) ? KVREF_SELECTION(sheet, areas) : KVREF_ARG(c.arg(i), sheet, areas);
    KvBook *b = nullptr;
    s = ok ? KVWS_SHEET_BY_ID(sheet, &b) : nullptr;
    // The book is marked changed as soon as the sheet is known, so handlers that get their areas
    // from this function do not set the flag themselves.
    if (s)
        b->changed = true;
    return s != nullptr;
}

// Text of a formula written for one cell, as it reads when entered at another.
std::string moved_formula(const std::string &text, int from_row, int from_col, int to_row, int to_col)
{
    // Reading at one cell and writing at another shifts relative references and keeps absolute
    // ones: "=A1+$B$1" moved one row down becomes "=A2+$B$1". Both steps use KV_STYLE(), the form
    // in which cells keep their formulas, not the user's style. Text that does not parse comes
    // back unchanged.
    KV_FORMULA *f = kv_formula_parse(text.c_str(), KV_STYLE(), (uint16_t)from_row, (uint16_t)from_col, nullptr);
    if (!f)
        return text;
    std::string t = kv_formula_text(f, KV_STYLE(), (uint16_t)to_row, (uint16_t)to_col);
    kv_formula_free(f);
    return t;
}

int svc_formula(KvCall &c)
{
    if (active_chart())
        return record_chart(c); // the text of the selected chart item
    std::string text;
    KvSheet *s = nullptr;
    std::vector<XLREF> areas;
    if (!KVARG_TEXT(c.arg(0), text) || !target(c, 1, s, areas))
        return xlretFailed;
    // With a reference the entry goes to the top left cell of its first area. Without one it goes
    // to the active cell, which need not be the selection's first.
    int row = areas[0].rwFirst, col = areas[0].colFirst;
    if (c.missing(1))
        row = s->active_row, col = s->active_col;
    std::string error;
    if (!KVCTX_USER_ENTRY(*s, row, col, text, error))
        return xlretFailed;
    c.result = KVX_BOOL(true);
    return xlretSuccess;
}

// FORMULA.ARRAY(formula_text, reference): one array formula over the reference's first area,
// or over the selection.
int svc_formula_array(KvCall &c)
{
    std::string text;
    KvSheet *s = nullptr;
    std::vector<XLREF> areas;
    if (!KVARG_TEXT(c.arg(0), text) || !target(c, 1, s, areas))
        return xlretFailed;
    std::string error;
    if (!KVCTX_ENTER_ARRAY(*s, areas[0], text, error))
        return xlretFailed;
    c.result = KVX_BOOL(true);
    return xlretSuccess;
}

int svc_formula_fill(KvCall &c)
{
    std::string text;
    KvSheet *s = nullptr;
    std::vector<XLREF> areas;
    if (!KVARG_TEXT(c.arg(0), text) || !target(c, 1, s, areas))
        return xlretFailed;
    // The formula is read at the first cell and copied relatively to the others.
    std::string error, canonical = text;
    int r0 = areas[0].rwFirst, c0 = areas[0].colFirst;
    if (!text.empty() && text[0] == '=') {
        // The typed formula is read in the user's style, KVCTX_STYLE(), and written back in
        // KV_STYLE(), because moved_formula reads only that form. A formula that does not parse
        // fails before any cell is entered.
        KV_FORMULA *f = kv_formula_parse(text.c_str(), KVCTX_STYLE(), (uint16_t)r0, (uint16_t)c0, &error);
        if (!f)
            return xlretFailed;
        canonical = kv_formula_text(f, KV_STYLE(), (uint16_t)r0, (uint16_t)c0);
        kv_formula_free(f);
    }
    bool manual = KVWS().manual_calc;
    KVWS().manual_calc = true; // one recalculation at the end, not one per cell
    KvWorkspace &ws = KVWS();
    // Three workspace settings are changed for the loop and put back after it. Nothing in between
    // may return early, or the user would be left with manual calculation and other formula
    // settings; a failing entry therefore only clears ok.
    bool r1c1 = ws.r1c1, german = ws.german;
    ws.r1c1 = false, ws.german = false; // the canonical text is entered as it is
    bool ok = true;
    for (const XLREF &a : areas)
        for (int r = a.rwFirst; ok && r <= a.rwLast; r++)
            for (int col = a.colFirst; ok && col <= a.colLast; col++)
                ok = KVCTX_ENTER(*s, r, col, canonical[0] == '=' ? moved_formula(canonical, r0, c0, r, col) : canonical,
                                 error);
    // The user's calculation mode must be back before the next call, which recalculates only in
    // automatic mode.
    ws.r1c1 = r1c1, ws.german = german, ws.manual_calc = manual;
    KVCTX_RECALC_IF_AUTOMATIC();
    if (!ok)
        return xlretFailed;
    c.result = KVX_BOOL(true);
    return xlretSuccess;
}

int svc_copy(KvCall &c)
{
    KvSheet *s = nullptr;
    std::vector<XLREF> areas;
    if (!target(c, 0, s, areas) || areas.size() != 1)
        return xlretFailed; // one block at a time, as the clipboard holds
    // The clipboard holds a sheet id and a range, not cell contents, so PASTE.SPECIAL reads the
    // source as it stands at paste time.
    KVWS().clip_sheet = s->id;
    KVWS().clip_areas = areas;
    if (!c.missing(1)) {
        // COPY with a destination pastes everything at once.
        KvSheet *d = nullptr;
        std::vector<XLREF> to;
        if (!target(c, 1, d, to))
            return xlretFailed;
        const XLREF &a = areas[0];
        for (int r = a.rwFirst; r <= a.rwLast; r++)
            for (int col = a.colFirst; col <= a.colLast; col++) {
                // Each cell keeps its offset from the block's corner: copying B2:C3 to E5 puts C3
                // at F6. Only the destination's top left cell matters, and cells that would fall
                // off the sheet are skipped.
                int tr = to[0].rwFirst + r - a.rwFirst, tc = to[0].colFirst + col - a.colFirst;
                if (tr >= KV_MAX_ROWS || tc >= KV_MAX_COLS)
                    continue;
                const KvCell *src = KVCELL_GET(*s, r, col);
                if (!src) {
                    KVCELL_CLEAR(*d, tr, tc);
                    continue;
                }
                KvCell copy = *src;
                // The stored parse belongs to the formula at its old place and must not travel
                // with the copy, whose text may be rewritten just below.
                copy.parsed.reset();
                if (!copy.formula.empty())
                    copy.formula = moved_formula(copy.formula, r, col, tr, tc);
                KVCELL_AT(*d, tr, tc) = copy;
            }
        KVCTX_RECALC_IF_AUTOMATIC();
    }
    c.result = KVX_BOOL(true);
    return xlretSuccess;
}

int svc_paste_special(KvCall &c)
{
    KvWorkspace &ws = KVWS();
    KvSheet *src = KVWS_SHEET_BY_ID(ws.clip_sheet);
    KvSheet *d = KVWS_ACTIVE_SHEET();
    if (!src || !d || ws.clip_areas.empty())
        return xlretFailed;
    double what = 1, op = 1;
    bool skip_blanks = false, transpose = false;
    if (!c.missing(0))
        KVARG_NUMBER(c.arg(0), what);
    if (!c.missing(1))
        KVARG_NUMBER(c.arg(1), op);
    if (!c.missing(2))
        KVARG_BOOL(c.arg(2), skip_blanks);
    if (!c.missing(3))
        KVARG_BOOL(c.arg(3), transpose);
    if ((int)op != 1 || ((int)what != 1 && (int)what != 3))
        return xlretFailed; // only plain pastes of everything or of values are offered
    const XLREF a = ws.clip_areas[0];
    // Values are read before anything is written, so an overlapping paste reads the originals.
    std::vector<std::pair<std::pair<int, int>, KvCell>> cells;
    for (int r = a.rwFirst; r <= a.rwLast; r++)
        for (int col = a.colFirst; col <= a.colLast; col++) {
            const KvCell *cell = KVCELL_GET(*src, r, col);
            if (skip_blanks && (!cell || cell->type == xltypeNil))
                continue;
            // Transposing swaps the two offsets: a cell 2 rows down and 1 column right of the
            // block's corner lands 1 row down and 2 columns right of the active cell.
            int dr = transpose ? col - a.colFirst : r - a.rwFirst, dc = transpose ? r - a.rwFirst : col - a.colFirst;
            int tr = d->active_row + dr, tc = d->active_col + dc;
            // A paste that would run off the sheet is refused whole. Nothing has been written at
            // this point, so the destination stays as it was, unlike COPY with a destination,
            // which drops such cells.
            if (tr >= KV_MAX_ROWS || tc >= KV_MAX_COLS)
                return xlretFailed;
            KvCell copy = cell ? *cell : KvCell();
            copy.parsed.reset();
            // Pasting values drops the formula and keeps the value the cell holds.
            if ((int)what == 3)
                copy.formula.clear();
            else if (!copy.formula.empty())
                copy.formula = moved_formula(copy.formula, r, col, tr, tc);
            cells.push_back({{tr, tc}, copy});
        }
    for (auto &[pos, cell] : cells) {
        if (cell.type == xltypeNil && cell.formula.empty() && cell.format.empty())
            KVCELL_CLEAR(*d, pos.first, pos.second);
        else
            KVCELL_AT(*d, pos.first, pos.second) = cell;
    }
    // This handler does not go through target, so it marks the changed book itself.
    if (KvBook *b = KVWS_ACTIVE_BOOK())
        b->changed = true;
    KVCTX_RECALC_IF_AUTOMATIC();
    c.result = KVX_BOOL(true);
    return xlretSuccess;
}

int svc_insert(KvCall &c)
{
    double shift = 2;
    if (!c.missing(0))
        KVARG_NUMBER(c.arg(0), shift);
    KvSheet *s = nullptr;
    std::vector<XLREF> areas;
    if (!target(c, 99, s, areas) || areas.size() != 1)
        return xlretFailed;
    XLREF a = areas[0];
    if ((int)shift == 3)
        a.colFirst = 0, a.colLast = KV_MAX_COLS - 1; // entire rows
    if ((int)shift != 2 && (int)shift != 3)
        return xlretFailed; // cells are inserted by shifting down only
    int height = a.rwLast - a.rwFirst + 1;
    // Cells pushed off the sheet's bottom would be lost: refuse, as the spreadsheet does.
    for (auto &[key, cell] : s->cells) {
        // Rows count from 0, so KV_MAX_ROWS - 1 is the last one a cell may reach. The check covers
        // all cells that would move and runs before the first is moved, so a refusal moves none.
        int r = (int)(key >> 8), col = (int)(key & 0xFF);
        if (r >= a.rwFirst && col >= a.colFirst && col <= a.colLast && r + height >= KV_MAX_ROWS)
            return xlretFailed;
    }
    // Shifted cells wait in a map of their own until the scan is over. A shifted cell has a higher
    // key, so putting it straight back would let the loop meet it again and move it twice. With
    // rows 3 and 4 selected, height is 2 and a cell in row 5 goes to row 7.
    std::map<uint32_t, KvCell> moved;
    for (auto it = s->cells.begin(); it != s->cells.end();) {
        int r = (int)(it->first >> 8), col = (int)(it->first & 0xFF);
        if (r >= a.rwFirst && col >= a.colFirst && col <= a.colLast) {
            KvCell cell = it->second;
            cell.parsed.reset();
            if (!cell.formula.empty())
                cell.formula = moved_formula(cell.formula, r, col, r + height, col);
            moved[KVCELL_KEY(r + height, col)] = cell;
            it = s->cells.erase(it);
        } else
            ++it;
    }
    for (auto &[key, cell] : moved)
        s->cells[key] = cell;
    KVCTX_RECALC_IF_AUTOMATIC();
    c.result = KVX_BOOL(true);
    return xlretSuccess;
}

int svc_clear(KvCall &c)
{
    double type = 3;
    if (!c.missing(0))
        KVARG_NUMBER(c.arg(0), type);
    KvSheet *s = nullptr;
    std::vector<XLREF> areas;
    if (!target(c, 99, s, areas))
        return xlretFailed;
    for (const XLREF &a : areas)
        for (int r = a.rwFirst; r <= a.rwLast; r++)
            for (int col = a.colFirst; col <= a.colLast; col++) {
                // The cell is looked up with find, not KVCELL_AT, so that clearing a large range
                // adds no empty cells to the map.
                auto it = s->cells.find(KVCELL_KEY(r, col));
                if (it == s->cells.end())
                    continue;
                KvCell &cell = it->second;
                // Type 1 removes the whole cell, 2 resets its format and pattern, and 3, the
                // default, sets its value to nil. After the erase both the iterator and the cell
                // reference are dangling, so nothing may use them later in this pass.
                if ((int)type == 1)
                    s->cells.erase(it);
                else if ((int)type == 2)
                    cell.format.clear(), cell.pattern = cell.fore = cell.back = 0;
                else if ((int)type == 3) {
                    XLOPER nil = KVX_NIL();
                    KVCELL_SET_VALUE(*s, r, col, nil);
                }
            }
    KVCTX_RECALC_IF_AUTOMATIC();
    c.result = KVX_BOOL(true);
    return xlretSuccess;
}

int svc_format_number(KvCall &c)
{
    if (active_chart())
        return record_chart(c);
    std::string format;
    KvSheet *s = nullptr;
    std::vector<XLREF> areas;
    if (!KVARG_TEXT(c.arg(0), format) || !target(c, 99, s, areas))
        return xlretFailed;
    // General is stored as an empty format, which PASTE.SPECIAL and SORT take to mean no format
    // when they decide whether a blank cell can be cleared. Blank cells in the range get the
    // format too.
    for (const XLREF &a : areas)
        for (int r = a.rwFirst; r <= a.rwLast; r++)
            for (int col = a.colFirst; col <= a.colLast; col++)
                KVCELL_AT(*s, r, col).format = format == "General" ? "" : format;
    c.result = KVX_BOOL(true);
    return xlretSuccess;
}

int svc_patterns(KvCall &c)
{
    if (active_chart())
        return record_chart(c);
    KvSheet *s = nullptr;
    std::vector<XLREF> areas;
    if (!target(c, 99, s, areas))
        return xlretFailed;
    // Arguments left out count as 0 and overwrite what the cells had. Only the first three are
    // read for cells; at a chart, record_chart keeps them all.
    double p = 0, fore = 0, back = 0;
    if (!c.missing(0))
        KVARG_NUMBER(c.arg(0), p);
    if (!c.missing(1))
        KVARG_NUMBER(c.arg(1), fore);
    if (!c.missing(2))
        KVARG_NUMBER(c.arg(2), back);
    for (const XLREF &a : areas)
        for (int r = a.rwFirst; r <= a.rwLast; r++)
            for (int col = a.colFirst; col <= a.colLast; col++) {
                KvCell &cell = KVCELL_AT(*s, r, col);
                cell.pattern = (int)p, cell.fore = (int)fore, cell.back = (int)back;
            }
    c.result = KVX_BOOL(true);
    return xlretSuccess;
}

int svc_column_width(KvCall &c)
{
    KvSheet *s = nullptr;
    std::vector<XLREF> areas;
    if (!target(c, 1, s, areas))
        return xlretFailed;
    double width = 8.43, type = 0;
    if (!c.missing(0))
        KVARG_NUMBER(c.arg(0), width);
    if (!c.missing(3))
        KVARG_NUMBER(c.arg(3), type);
    for (const XLREF &a : areas)
        for (int col = a.colFirst; col <= a.colLast; col++) {
            double w = width;
            // Type 3 ignores the width argument. It scans the column's cells over the whole sheet,
            // not just the selected rows, and adds one to the longest shown text: "12345" gives 6.
            if ((int)type == 3) {
                // Best fit: the widest shown value of the column, at least one character.
                w = 1;
                for (auto &[key, cell] : s->cells)
                    if ((int)(key & 0xFF) == col)
                        w = std::max<double>(w, KVCTX_CELL_TEXT(*s, (int)(key >> 8), col).size() + 1);
            }
            s->column_width[col] = w;
        }
    c.result = KVX_BOOL(true);
    return xlretSuccess;
}

int svc_sort(KvCall &c)
{
    double by = 1, order = 1;
    if (!c.missing(0))
        KVARG_NUMBER(c.arg(0), by);
    if (!c.missing(2))
        KVARG_NUMBER(c.arg(2), order);
    KvSheet *s = nullptr;
    std::vector<XLREF> areas;
    if ((int)by != 1 || !target(c, 99, s, areas) || areas.size() != 1)
        return xlretFailed; // rows of one block are sorted
    const XLREF a = areas[0];
    int key_col = a.colFirst;
    DWORD ks = 0;
    std::vector<XLREF> key;
    // Without a key reference the block's first column is the key. Only the column of a given key
    // counts, and one outside the block is refused because the collected rows hold no such cell.
    if (!c.missing(1) && KVREF_ARG(c.arg(1), ks, key))
        key_col = key[0].colFirst;
    if (key_col < a.colFirst || key_col > a.colLast)
        return xlretFailed;
    std::vector<std::vector<KvCell>> rows; // each row's cells, then its old row number in a blank cell's num
    for (int r = a.rwFirst; r <= a.rwLast; r++) {
        std::vector<KvCell> row;
        for (int col = a.colFirst; col <= a.colLast; col++) {
            const KvCell *cell = KVCELL_GET(*s, r, col);
            row.push_back(cell ? *cell : KvCell());
            row.back().parsed.reset();
        }
        // The old row number rides along at the end of each row, since after sorting it is the
        // only sign of where the row came from, and moving the formulas needs it.
        KvCell origin;
        origin.num = r;
        row.push_back(origin);
        rows.push_back(row);
    }
    // Numbers before texts before logicals before errors; blanks always last.
    auto rank = [](const KvCell &k) {
        switch (k.type) {
        case xltypeNum: return 0;
        case xltypeStr: return 1;
        case xltypeBool: return 2;
        case xltypeErr: return 3;
        default: return 4;
        }
    };
    int kc = key_col - a.colFirst;
    bool descending = (int)order == 2;
    // The stable sort keeps rows with equal keys in their old order. Descending uses greater, not
    // the negation of less, since the comparison must answer false for equal keys.
    std::stable_sort(rows.begin(), rows.end(), [&](const std::vector<KvCell> &x, const std::vector<KvCell> &y) {
        const KvCell &p = x[kc], &q = y[kc];
        // Blanks are settled before the direction is looked at, so they come last both ways.
        // Descending reverses the other groups: errors, logicals, texts, numbers.
        if (rank(p) != rank(q))
            return rank(p) == 4 ? false : rank(q) == 4 ? true : descending ? rank(p) > rank(q) : rank(p) < rank(q);
        // Texts compare in upper case, so "abc" and "ABC" are equal and keep their order; the
        // other kinds compare by num.
        bool less = p.type == xltypeStr ? KVTEXT_UPPER(p.text) < KVTEXT_UPPER(q.text) : p.num < q.num;
        bool greater = p.type == xltypeStr ? KVTEXT_UPPER(q.text) < KVTEXT_UPPER(p.text) : q.num < p.num;
        return descending ? greater : less;
    });
    // The inner loop stops one short to leave out the origin cell. All rows were copied before
    // sorting, so writing over the block loses nothing.
    for (size_t i = 0; i < rows.size(); i++)
        for (size_t j = 0; j + 1 < rows[i].size(); j++) {
            int r = a.rwFirst + (int)i, col = a.colFirst + (int)j;
            // If row 5's "=A5*2" sorts to row 2, it becomes "=A2*2".
            KvCell &cell = rows[i][j];
            // A formula keeps pointing at its own row's cells, as a sorted row carries it.
            if (!cell.formula.empty())
                cell.formula = moved_formula(cell.formula, (int)rows[i].back().num, col, r, col);
            if (cell.type == xltypeNil && cell.formula.empty() && cell.format.empty() && cell.pattern == 0)
                KVCELL_CLEAR(*s, r, col);
            else
                KVCELL_AT(*s, r, col) = cell;
        }
    KVCTX_RECALC_IF_AUTOMATIC();
    c.result = KVX_BOOL(true);
    return xlretSuccess;
}
// Window sizes: every document has a window; a chart records the change for the renderer.
int svc_window(KvCall &c)
{
    // On a sheet the command changes nothing and answers TRUE; it fails only when no book is
    // active.
    if (active_chart())
        return record_chart(c);
    if (!KVWS_ACTIVE_BOOK())
        return xlretFailed;
    c.result = KVX_BOOL(true);
    return xlretSuccess;
}
} // namespace

void KVHOST_ADD_EDIT_SERVICES(void)
{
    KVHOST_ADD_SERVICE(xlcFormula, "FORMULA", svc_formula, 1, 2);
    KVHOST_ADD_SERVICE(xlcFormulaArray, "FORMULA.ARRAY", svc_formula_array, 1, 2);
    KVHOST_ADD_SERVICE(xlcFormulaFill, "FORMULA.FILL", svc_formula_fill, 1, 2);
    KVHOST_ADD_SERVICE(xlcCopy, "COPY", svc_copy, 0, 2);
    KVHOST_ADD_SERVICE(xlcPasteSpecial, "PASTE.SPECIAL", svc_paste_special, 0, 4);
    KVHOST_ADD_SERVICE(xlcInsert, "INSERT", svc_insert, 0, 1);
    KVHOST_ADD_SERVICE(xlcClear, "CLEAR", svc_clear, 0, 1);
    KVHOST_ADD_SERVICE(xlcFormatNumber, "FORMAT.NUMBER", svc_format_number, 1, 1);
    KVHOST_ADD_SERVICE(xlcPatterns, "PATTERNS", svc_patterns, 0, 12);
    KVHOST_ADD_SERVICE(xlcColumnWidth, "COLUMN.WIDTH", svc_column_width, 0, 5);
    KVHOST_ADD_SERVICE(xlcSort, "SORT", svc_sort, 0, 7);
    // Chart commands: recorded into the chart in front for the renderer.
    const std::pair<int, const char *> chart[] = {
        {xlcGalleryArea, "GALLERY.AREA"}, {xlcGalleryBar, "GALLERY.BAR"}, {xlcGalleryColumn, "GALLERY.COLUMN"},
        {xlcGalleryLine, "GALLERY.LINE"}, {xlcGalleryPie, "GALLERY.PIE"}, {xlcGalleryScatter, "GALLERY.SCATTER"},
        {xlcGridlines, "GRIDLINES"}, {xlcAxes, "AXES"}, {xlcLegend, "LEGEND"}, {xlcAttachText, "ATTACH.TEXT"},
        {xlcSelectChart, "SELECT.CHART"}, {xlcSelectPlotArea, "SELECT.PLOT.AREA"}, {xlcMainChart, "MAIN.CHART"},
        {xlcScale, "SCALE"}, {xlcFormatLegend, "FORMAT.LEGEND"}, {xlcFormatText, "FORMAT.TEXT"},
        {xlcFormatFont, "FORMAT.FONT"},
    };
    // These commands share record_chart, which tells them apart by the function number it saves,
    // so another one needs only an entry in the table to be recorded.
    for (auto &[fn, name] : chart)
        KVHOST_ADD_SERVICE(fn, name, record_chart, 0, 30);
    KVHOST_ADD_SERVICE(xlcWindowMaximize, "WINDOW.MAXIMIZE", svc_window, 0, 1);
    KVHOST_ADD_SERVICE(xlcWindowRestore, "WINDOW.RESTORE", svc_window, 0, 1);
}
