// sheetsvc — services over cells, references and names: TEXTREF, REFTEXT, GET.NAME,
// GET.DEF, NAMES, DEFINE.NAME, SET.NAME, xlSet, xlfCaller, GET.CELL, SELECTION,
// FORMULA.GOTO, SELECT and the worksheet functions SUM, MAX, MIN.
#include "host/formula/formula.h"
#include "host/hostctx.h"
#include "host/refargs.h"
#include "host/registry.h"
#include "host/services.h"
#include "host/valuetext.h"
#include "host/workbook.h"
#include "host/xlvalue.h"

namespace {
// Answers the add-in's calls about cells, references and defined names, and passes SUM, MAX and
// MIN on to the formula engine. Handlers typically turn an argument into a sheet id and a list of
// areas, act on that sheet or on the active book, and leave the answer in the call's result. A
// defined name is held in its book as areas on one sheet or as a formula text, and defining it
// again replaces the older entry. Bad input ends either in an error value with a success code or
// in a failure code, for which the dispatcher releases the result.
bool a1_arg(const KvCall &c, int i, bool dflt)
{
    bool a1 = dflt;
    if (!c.missing(i))
        KVARG_BOOL(c.arg(i), a1);
    return a1;
}

// "FILE!NAME", "[BOOK]SHEET!NAME" or "NAME": the book it is looked up in and the name.
KvBook *name_book(const std::string &text, std::string &name)
{
    // The last "!" separates the two, so the document part may itself contain one.
    size_t bang = text.rfind('!');
    if (bang == std::string::npos) {
        name = text;
        return KVWS_ACTIVE_BOOK();
    }
    name = text.substr(bang + 1);
    KvBook *b = nullptr;
    std::string doc = text.substr(0, bang);
    // "!NAME" has an empty document part and means the active book.
    if (doc.empty())
        return KVWS_ACTIVE_BOOK();
    // A sheet match is tried before a book match. The result can be null when neither is found,
    // which find_name accepts.
    if (KVWS_FIND_SHEET(doc, &b))
        return b;
    return KVWS_FIND_BOOK(doc);
}

// The pointer goes into the book's vector, so it must not be kept across adding or erasing names.
KvName *find_name(KvBook *b, const std::string &name)
{
    if (!b)
        return nullptr;
    for (KvName &n : b->names)
        if (KVTEXT_SAME(n.name, name))
            return &n;
    return nullptr;
}

// A name's definition as GET.NAME shows it, in the current style: "=R1C1:R5C2,R10C1:R20C2".
// The sheet is written when it is not the active one, so that TEXTREF finds it again.
std::string definition_text(const KvName &n)
{
    // A name without areas stands for a constant or formula, kept as text.
    if (n.areas.empty())
        return KVCTX_TO_CURRENT(n.refers_to);
    KvSheet *active = KVWS_ACTIVE_SHEET();
    bool with_sheet = !active || active->id != n.sheet;
    std::string out = "=";
    // Areas are written one at a time so that each gets its own sheet prefix when one is needed.
    for (size_t i = 0; i < n.areas.size(); i++) {
        if (i)
            out += KVCTX_STYLE().list_sep;
        out += KVREF_TEXT(n.sheet, {n.areas[i]}, !KVWS().r1c1, with_sheet);
    }
    return out;
}

int svc_set_name(KvCall &c)
{
    std::string name;
    if (!KVARG_TEXT(c.arg(0), name) || KVTEXT_TRIM(name).empty()) {
        c.result = KVX_ERR(xlerrValue);
        return xlretSuccess;
    }
    if (c.missing(1)) {
        // No value deletes the name: a name registration made, else a name of the active book.
        if (!KVREG_DELETE_NAME(name))
            if (KvBook *b = KVWS_ACTIVE_BOOK())
                std::erase_if(b->names, [&](const KvName &n) { return KVTEXT_SAME(n.name, name); });
        // TRUE is answered even when no such name existed.
        c.result = KVX_BOOL(true);
        return xlretSuccess;
    }
    KvBook *b = KVWS_ACTIVE_BOOK();
    if (!b) {
        c.result = KVX_ERR(xlerrValue);
        return xlretSuccess;
    }
    KvName n;
    n.name = name;
    const XLOPER *v = c.arg(1);
    DWORD sheet = 0;
    KvSheet *active = KVWS_ACTIVE_SHEET();
    // Only a reference value gives areas here. A text that looks like a reference stays a text
    // constant, unlike in DEFINE.NAME.
    if (KVX_AREAS(v, active ? active->id : 0, sheet, n.areas))
        n.sheet = sheet;
    else {
        std::string t;
        // Text is quoted so that it remains a text constant: abc is stored as ="abc", while other
        // values just get the equals sign, as in =5.
        if (KVX_TYPE(v) == xltypeStr)
            t = "=\"" + KVX_TEXT(v) + "\"";
        else if (KVARG_TEXT(v, t))
            t = "=" + t;
        n.refers_to = t;
    }
    // Removing the old entry first keeps one definition per name in the book.
    std::erase_if(b->names, [&](const KvName &x) { return KVTEXT_SAME(x.name, name); });
    b->names.push_back(n);
    c.result = KVX_BOOL(true);
    return xlretSuccess;
}

int svc_define_name(KvCall &c)
{
    std::string name;
    KvBook *b = KVWS_ACTIVE_BOOK();
    if (!b || !KVARG_TEXT(c.arg(0), name) || KVTEXT_TRIM(name).empty())
        return xlretFailed;
    KvName n;
    n.name = KVTEXT_TRIM(name);
    // An argument that cannot be read as a logical leaves the flag at its default.
    if (!c.missing(4))
        KVARG_BOOL(c.arg(4), n.hidden);
    DWORD sheet = 0;
    // Without a second argument the name stands for the current selection.
    if (c.missing(1)) {
        if (!KVREF_SELECTION(sheet, n.areas))
            return xlretFailed;
        // KVREF_ARG also accepts reference texts, so it is tried before the argument is taken as a
        // constant.
        n.sheet = sheet;
    } else if (KVREF_ARG(c.arg(1), sheet, n.areas)) {
        n.sheet = sheet;
    } else {
        // A constant or formula the name stands for.
        std::string t;
        if (!KVARG_TEXT(c.arg(1), t))
            return xlretFailed;
        // The equals sign is added when it is absent, so 5 and =5 define the same thing.
        n.refers_to = KVCTX_TO_CANONICAL(!t.empty() && t[0] == '=' ? t : "=" + t);
    }
    // The old entry goes only after the new definition has been read, so a failed call leaves the
    // existing name in place.
    std::erase_if(b->names, [&](const KvName &x) { return KVTEXT_SAME(x.name, n.name); });
    b->names.push_back(n);
    b->changed = true;
    c.result = KVX_BOOL(true);
    return xlretSuccess;
}

int svc_get_name(KvCall &c)
{
    std::string text, name;
    c.result = KVX_ERR(xlerrName);
    if (!KVARG_TEXT(c.arg(0), text))
        return xlretSuccess;
    // The name is passed by reference, so find_name sees what name_book has just stored in it,
    // whichever argument is evaluated first.
    KvName *n = find_name(name_book(text, name), name);
    if (n)
        c.result = KVX_STR(definition_text(*n));
    return xlretSuccess;
}

// The reverse of GET.NAME: searches a book for a name with the given definition. No match, or an
// unknown document, answers #NAME? with a success code.
int svc_get_def(KvCall &c)
{
    std::string def, doc;
    c.result = KVX_ERR(xlerrName);
    if (!KVARG_TEXT(c.arg(0), def))
        return xlretSuccess;
    KvBook *b = KVWS_ACTIVE_BOOK();
    KvSheet *s = KVWS_ACTIVE_SHEET();
    // A document argument replaces both book and sheet; if it is not found, s is null and the
    // search ends below.
    if (!c.missing(1) && KVARG_TEXT(c.arg(1), doc)) {
        b = nullptr;
        s = KVWS_FIND_SHEET(doc, &b);
    }
    if (!b || !s)
        return xlretSuccess;
    // The definition is read on the document's own sheet, without activating it.
    std::string d = !def.empty() && def[0] == '=' ? def.substr(1) : def;
    KV_VALUE ref;
    // Tried as R1C1 first and then as A1, with relative parts counted from the top-left cell. What
    // parses as neither is compared as a formula text.
    bool is_ref = (kv_parse_reference(KVCTX(), d.c_str(), true, s->id, 0, 0, &ref) ||
                   kv_parse_reference(KVCTX(), d.c_str(), false, s->id, 0, 0, &ref)) &&
                  ref.type == KV_REF && !ref.areas.empty();
    DWORD sheet = is_ref ? ref.areas[0].sheet : 0;
    std::vector<XLREF> areas;
    // The parsed areas are brought into the form the names use, so that the two lists can be
    // compared field by field.
    for (const KV_AREA &a : ref.areas)
        areas.push_back(XLREF{a.row1, a.row2, (BYTE)a.col1, (BYTE)a.col2});
    for (const KvName &n : b->names) {
        // References match only with the same sheet and the same areas in the same order. The
        // sizes are compared first because std::equal reads as many entries from the name as there
        // are parsed areas.
        bool same = is_ref ? n.sheet == sheet && n.areas.size() == areas.size() &&
                                 std::equal(areas.begin(), areas.end(), n.areas.begin(),
                                            [](const XLREF &x, const XLREF &y) {
                                                return x.rwFirst == y.rwFirst && x.rwLast == y.rwLast &&
                                                       x.colFirst == y.colFirst && x.colLast == y.colLast;
                                            })
                           : KVTEXT_SAME(n.refers_to, KVCTX_TO_CANONICAL(def[0] == '=' ? def : "=" + def));
        if (same) {
            // The first match in the book's order wins.
            c.result = KVX_STR(n.name);
            break;
        }
    }
    return xlretSuccess;
}

// Wildcards of NAMES, DOCUMENTS and FILES: "*" any run, "?" one character, case ignored.
bool wild_match(const char *p, const char *s)
{
    // The end of the pattern matches only at the end of the text, so a partial match fails.
    if (!*p)
        return !*s;
    // The star first matches nothing, then takes one more character per call: for "R*1" against
    // "Rate1" it grows to "ate" before the final 1 matches.
    if (*p == '*')
        return wild_match(p + 1, s) || (*s && wild_match(p, s + 1));
    // The text is tested for its end first, so "?" needs a real character.
    return *s && (*p == '?' || toupper((unsigned char)*p) == toupper((unsigned char)*s)) && wild_match(p + 1, s + 1);
}

int svc_names(KvCall &c)
{
    KvBook *b = KVWS_ACTIVE_BOOK();
    if (!c.missing(0)) {
        std::string doc;
        if (!KVARG_TEXT(c.arg(0), doc))
            return xlretFailed;
        // C:\DATA\BOOK.XLS is cut to BOOK.XLS.
        size_t cut = doc.find_last_of("\\:");
        if (cut != std::string::npos)
            doc = doc.substr(cut + 1); // the path is not part of a document's name
        KvBook *found = nullptr;
        b = KVWS_FIND_SHEET(doc, &found) ? found : KVWS_FIND_BOOK(doc);
    }
    // Type 2 lists hidden names and type 3 lists all; any other number acts as 1 and lists the
    // visible ones.
    double type = 1;
    if (!c.missing(1))
        KVARG_NUMBER(c.arg(1), type);
    std::string match = "*";
    if (!c.missing(2))
        KVARG_TEXT(c.arg(2), match);
    std::vector<std::string> found;
    // With no book the loop runs over an empty list and the call ends in #N/A. The loop works on a
    // temporary copy of the names, which lives until it finishes.
    for (const KvName &n : b ? b->names : std::vector<KvName>())
        if ((type == 3 || (type == 2) == n.hidden) && wild_match(match.c_str(), n.name.c_str()))
            found.push_back(n.name);
    if (found.empty()) {
        c.result = KVX_ERR(xlerrNA);
        return xlretSuccess;
    }
    // One row with a column for each name, in the book's order.
    c.result = KVX_MULTI(1, (WORD)found.size());
    for (size_t i = 0; i < found.size(); i++)
        c.result.val.array.lparray[i] = KVX_STR(found[i]);
    return xlretSuccess;
}

int svc_textref(KvCall &c)
{
    std::string text;
    c.result = KVX_ERR(xlerrRef);
    if (!KVARG_TEXT(c.arg(0), text))
        return xlretSuccess;
    // The text is taken as R1C1 unless the second argument asks for A1.
    bool a1 = a1_arg(c, 1, false);
    KvSheet *active = KVWS_ACTIVE_SHEET();
    KV_VALUE ref;
    // The parser's flag means R1C1, hence the negation. Relative parts are resolved against the
    // active cell, or row and column 0 with no active sheet.
    if (!kv_parse_reference(KVCTX(), text.c_str(), !a1, active ? active->id : 0, active ? active->active_row : 0,
                            active ? active->active_col : 0, &ref) ||
        ref.type != KV_REF || ref.areas.empty())
        return xlretSuccess;
    c.result = KVCTX_TO_XLOPER(ref);
    return xlretSuccess;
}

int svc_reftext(KvCall &c)
{
    DWORD sheet = 0;
    std::vector<XLREF> areas;
    KvSheet *active = KVWS_ACTIVE_SHEET();
    // The sheet must be open because its name is written in front of the reference.
    if (!KVX_AREAS(c.arg(0), active ? active->id : 0, sheet, areas) || areas.empty() || !KVWS_SHEET_BY_ID(sheet)) {
        c.result = KVX_ERR(xlerrValue);
        return xlretSuccess;
    }
    c.result = KVX_STR(KVREF_TEXT(sheet, areas, a1_arg(c, 1, false), true));
    return xlretSuccess;
}

int svc_set(KvCall &c)
{
    DWORD sheet = 0;
    std::vector<XLREF> areas;
    KvSheet *active = KVWS_ACTIVE_SHEET();
    // Only a reference value is accepted as the target, so a reference text fails here.
    if (!KVX_AREAS(c.arg(0), active ? active->id : 0, sheet, areas) || areas.empty())
        return xlretInvXloper;
    KvBook *b = nullptr;
    // The book is fetched too, since it has to be marked as changed afterwards.
    KvSheet *s = KVWS_SHEET_BY_ID(sheet, &b);
    if (!s)
        return xlretFailed;
    const XLOPER *v = c.arg(1);
    XLOPER blank = KVX_NIL();
    for (const XLREF &a : areas)
        for (int r = a.rwFirst; r <= a.rwLast; r++)
            for (int col = a.colFirst; col <= a.colLast; col++) {
                // Without a value the cells are set to nil.
                const XLOPER *x = c.missing(1) ? &blank : v;
                if (KVX_TYPE(v) == xltypeMulti) {
                    // An array fills the area from its top-left; cells beyond it get #N/A.
                    int i = r - a.rwFirst, j = col - a.colFirst;
                    static XLOPER na = KVX_ERR(xlerrNA);
                    // Offsets count from each area's own top-left, so the array starts over in
                    // every area. A 2 by 2 array in an area of 3 rows and 2 columns leaves #N/A in
                    // the third row.
                    x = i < v->val.array.rows && j < v->val.array.columns
                            ? &v->val.array.lparray[i * v->val.array.columns + j]
                            : &na;
                }
                // A cell holds one plain value, so a reference or a nested array is refused.
                if (KVX_TYPE(x) == xltypeRef || KVX_TYPE(x) == xltypeSRef || KVX_TYPE(x) == xltypeMulti)
                    return xlretInvXloper;
                KVCELL_SET_VALUE(*s, r, col, *x);
            }
    b->changed = true;
    // Recalculation runs once after all the cells are stored, not once per cell.
    KVCTX_RECALC_IF_AUTOMATIC();
    c.result = KVX_BOOL(true);
    return xlretSuccess;
}

int svc_caller(KvCall &c)
{
    KvHostState &h = KVHOST();
    if (!h.caller_sheet) {
        c.result = KVX_ERR(xlerrRef); // not called from a cell
        return xlretSuccess;
    }
    // The last row is the first plus the size minus 1: a formula in 3 rows starting at row 4 gives
    // rows 4 to 6.
    c.result = KVX_REF(h.caller_sheet, {XLREF{h.caller_row, (WORD)(h.caller_row + h.caller_rows - 1), h.caller_col,
                                               (BYTE)(h.caller_col + h.caller_cols - 1)}});
    return xlretSuccess;
}

int svc_get_cell(KvCall &c)
{
    double type = 0;
    if (!KVARG_NUMBER(c.arg(0), type))
        return xlretFailed;
    DWORD sheet = 0;
    std::vector<XLREF> areas;
    // Both ways must yield a place to look at, since the first area is read next without a further
    // test.
    if (c.missing(1) ? !KVREF_SELECTION(sheet, areas) : !KVREF_ARG(c.arg(1), sheet, areas))
        return xlretFailed;
    KvSheet *s = KVWS_SHEET_BY_ID(sheet);
    int row = areas[0].rwFirst, col = areas[0].colFirst;
    // The active cell can be elsewhere in the selection than its top-left, so it overrides the
    // area's corner.
    if (c.missing(1)) {
        row = s->active_row; // the active cell of the selection
        col = s->active_col;
    }
    // Null when nothing is stored at that place; the format case tests for this and answers
    // General.
    const KvCell *cell = KVCELL_GET(*s, row, col);
    switch ((int)type) {
    case 1:
        c.result = KVX_STR(KVREF_TEXT(sheet, {XLREF{(WORD)row, (WORD)row, (BYTE)col, (BYTE)col}}, !KVWS().r1c1, true));
        break;
    // Rows and columns are held from 0 and reported from 1.
    case 2: c.result = KVX_NUM(row + 1); break;
    case 3: c.result = KVX_NUM(col + 1); break;
    case 5: c.result = KVCELL_VALUE(*s, row, col); break;
    // Type 6 gives the cell as text, where type 5 gives its value.
    case 6: c.result = KVX_STR(KVCTX_CELL_TEXT(*s, row, col)); break;
    case 7: c.result = KVX_STR(cell && !cell->format.empty() ? cell->format : "General"); break;
    default: return xlretInvXlfn; // other kinds of cell information are not offered
    }
    return xlretSuccess;
}

int svc_selection(KvCall &c)
{
    DWORD sheet = 0;
    std::vector<XLREF> areas;
    if (!KVREF_SELECTION(sheet, areas)) {
        c.result = KVX_ERR(xlerrRef);
        return xlretSuccess;
    }
    c.result = KVX_REF(sheet, areas);
    return xlretSuccess;
}

int svc_formula_goto(KvCall &c)
{
    DWORD sheet = 0;
    std::vector<XLREF> areas;
    // Unlike SELECTION, which answers #REF!, an argument that cannot be resolved or selected fails
    // the call itself.
    if (c.missing(0) || !KVREF_ARG(c.arg(0), sheet, areas) || !KVREF_SELECT(sheet, areas))
        return xlretFailed;
    c.result = KVX_BOOL(true);
    return xlretSuccess;
}

int svc_select(KvCall &c)
{
    KvSheet *active = KVWS_ACTIVE_SHEET();
    if (active && active->kind == KV_CHART) {
        // On a chart SELECT picks a chart item ("Axis 1"): recorded for the renderer.
        KvChartCommand k;
        k.xlfn = c.xlfn;
        // An argument that cannot be read as text is still recorded, as an empty one, so that the
        // others keep their positions.
        for (int i = 0; i < c.count; i++) {
            std::string t;
            KVARG_TEXT(c.arg(i), t);
            k.args.push_back(t);
        }
        active->chart.push_back(k);
        c.result = KVX_BOOL(true);
        return xlretSuccess;
    }
    DWORD sheet = 0;
    std::vector<XLREF> areas;
    if (c.missing(0) || !KVREF_ARG(c.arg(0), sheet, areas) || !KVREF_SELECT(sheet, areas))
        return xlretFailed;
    KvSheet *s = KVWS_SHEET_BY_ID(sheet);
    DWORD cell_sheet = 0;
    std::vector<XLREF> cell;
    // This must follow KVREF_SELECT, which puts the active cell at the top-left. A second argument
    // that is unreadable or on another sheet is ignored and the top-left stays active.
    if (!c.missing(1) && KVREF_ARG(c.arg(1), cell_sheet, cell) && cell_sheet == sheet) {
        s->active_row = cell[0].rwFirst;
        s->active_col = cell[0].colFirst;
    }
    c.result = KVX_BOOL(true);
    return xlretSuccess;
}

// SUM, MAX and MIN as the worksheet functions compute them.
int call_builtin(KvCall &c, const char *name)
{
    std::vector<KV_VALUE> args;
    // The dispatcher has already refused null arguments, so each one can be dereferenced.
    for (int i = 0; i < c.count; i++)
        args.push_back(KVCTX_FROM_XLOPER(*c.arg(i)));
    KvSheet *s = KVWS_ACTIVE_SHEET();
    // The functions are evaluated as if called from the first cell of the active sheet.
    KV_VALUE r = kv_call_builtin(KVCTX(), name, (int)args.size(), args.data(), s ? s->id : 0, 0, 0);
    c.result = KVCTX_TO_XLOPER(r);
    return xlretSuccess;
}
int svc_sum(KvCall &c) { return call_builtin(c, "SUM"); }
int svc_max(KvCall &c) { return call_builtin(c, "MAX"); }
int svc_min(KvCall &c) { return call_builtin(c, "MIN"); }
} // namespace

// The minimum counts matter to the handlers: those that read argument 0 without testing missing()
// are registered with at least 1.
void KVHOST_ADD_SHEET_SERVICES(void)
{
    KVHOST_ADD_SERVICE(xlfSetName, "SET.NAME", svc_set_name, 1, 2);
    KVHOST_ADD_SERVICE(xlcDefineName, "DEFINE.NAME", svc_define_name, 1, 7);
    KVHOST_ADD_SERVICE(xlfGetName, "GET.NAME", svc_get_name, 1, 2);
    KVHOST_ADD_SERVICE(xlfGetDef, "GET.DEF", svc_get_def, 1, 3);
    KVHOST_ADD_SERVICE(xlfNames, "NAMES", svc_names, 0, 3);
    KVHOST_ADD_SERVICE(xlfTextref, "TEXTREF", svc_textref, 1, 2);
    KVHOST_ADD_SERVICE(xlfReftext, "REFTEXT", svc_reftext, 1, 2);
    KVHOST_ADD_SERVICE(xlSet, "xlSet", svc_set, 1, 2);
    KVHOST_ADD_SERVICE(xlfCaller, "CALLER", svc_caller, 0, 0);
    KVHOST_ADD_SERVICE(xlfGetCell, "GET.CELL", svc_get_cell, 1, 2);
    KVHOST_ADD_SERVICE(xlfSelection, "SELECTION", svc_selection, 0, 0);
    KVHOST_ADD_SERVICE(xlcFormulaGoto, "FORMULA.GOTO", svc_formula_goto, 0, 2);
    KVHOST_ADD_SERVICE(xlcSelect, "SELECT", svc_select, 0, 3);
    KVHOST_ADD_SERVICE(xlfSum, "SUM", svc_sum, 0, 30);
    KVHOST_ADD_SERVICE(xlfMax, "MAX", svc_max, 0, 30);
    KVHOST_ADD_SERVICE(xlfMin, "MIN", svc_min, 0, 30);
}
