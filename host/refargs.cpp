// refargs — reading and writing references for the services.
#include "host/refargs.h"

#include "host/formula/formula.h"
#include "host/hostctx.h"
#include "host/services.h"
#include "host/xlvalue.h"

// Turns service arguments into a sheet id plus a list of areas, and turns such a pair back into
// text or into the selection. A reference value is taken as it is, while text is parsed relative
// to the active sheet and cell. Callers should use the outputs only when the result is true.
bool KVREF_ARG(const XLOPER *v, DWORD &sheet, std::vector<XLREF> &areas)
{
    areas.clear();
    KvSheet *active = KVWS_ACTIVE_SHEET();
    if (KVX_AREAS(v, active ? active->id : 0, sheet, areas))
        return !areas.empty() && KVWS_SHEET_BY_ID(sheet);
    if (KVX_TYPE(v) != xltypeStr)
        return false;
    std::string t = KVX_TEXT(v);
    // A formula-style "=A1" is read as "A1".
    if (!t.empty() && t[0] == '=')
        t.erase(0, 1);
    uint32_t from = active ? active->id : 0;
    uint16_t row = active ? active->active_row : 0, col = active ? active->active_col : 0;
    KV_VALUE ref;
    if (!kv_parse_reference(KVCTX(), t.c_str(), true, from, row, col, &ref) &&
        !kv_parse_reference(KVCTX(), t.c_str(), false, from, row, col, &ref))
        return false;
    if (ref.type != KV_REF || ref.areas.empty())
        return false;
    sheet = ref.areas[0].sheet;
    // One sheet id covers the whole list, so areas on other sheets than the first are dropped.
    for (const KV_AREA &a : ref.areas)
        if (a.sheet == sheet)
            areas.push_back(XLREF{a.row1, a.row2, (BYTE)a.col1, (BYTE)a.col2});
    return KVWS_SHEET_BY_ID(sheet) != nullptr;
}

bool KVREF_SELECTION(DWORD &sheet, std::vector<XLREF> &areas)
{
    KvSheet *s = KVWS_ACTIVE_SHEET();
    if (!s)
        return false;
    sheet = s->id;
    areas = s->selection;
    return true;
}

std::string KVREF_TEXT(DWORD sheet, const std::vector<XLREF> &areas, bool a1, bool with_sheet)
{
    std::string out;
    for (size_t i = 0; i < areas.size(); i++) {
        std::string t;
        KV_AREA a{sheet, areas[i].rwFirst, areas[i].rwLast, areas[i].colFirst, areas[i].colLast};
        // Only the first area carries the sheet name.
        kv_reference_text(KVCTX(), a, !a1, with_sheet && i == 0, &t);
        if (i)
            out += KVCTX_STYLE().list_sep;
        out += t;
    }
    return out;
}

bool KVREF_SELECT(DWORD sheet, const std::vector<XLREF> &areas)
{
    KvBook *b = nullptr;
    KvSheet *s = KVWS_SHEET_BY_ID(sheet, &b);
    if (!s || areas.empty())
        return false;
    KVWS_ACTIVATE(b, s);
    s->selection = areas;
    // The active cell becomes the first area's top left, which is why an empty list is refused
    // above.
    s->active_row = areas[0].rwFirst;
    s->active_col = areas[0].colFirst;
    return true;
}
