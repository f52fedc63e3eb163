// webstate — the state one page is shown, built on the main thread from the host.
//
// A page sees the whole window (bar, documents, box, status) but only the part of the
// active sheet it is scrolled to, so a full-size sheet costs no more than a small one.
#include <algorithm>

#include "host/web/webcore.h"

using nlohmann::json;

// Turns the host's current state into one JSON object for a page. KVWEB_STATE asks the host for
// its documents and menu bar, takes status, box, notice and beep from the shared record, and hands
// the larger parts to small builders. An absent icon, interrupt box, waiting text or grid is sent
// as null rather than left out, so the top-level keys stay the same. The grid needs a valid active
// document and sheet, and its view is clamped before cells are requested.
static json bar_json(const KvWebBar &bar)
{
    json menus = json::array();
    for (const KvWebMenu &menu : bar.menus) {
        json items = json::array();
        // An item with an empty procedure is flagged "host", which lets the page tell it from
        // items that name one.
        for (const KvWebMenuItem &item : menu.items)
            items.push_back({{"text", item.text}, {"enabled", item.enabled}, {"checked", item.checked},
                             {"host", item.procedure.empty()}});
        menus.push_back({{"text", menu.text}, {"enabled", menu.enabled}, {"items", items}});
    }
    return {{"id", bar.id}, {"menus", menus}};
}

static json documents_json(const std::vector<KvWebDocument> &docs, int active)
{
    json out = json::array();
    for (size_t i = 0; i < docs.size(); i++) {
        json sheets = json::array();
        for (const KvWebSheet &sh : docs[i].sheets) sheets.push_back({{"name", sh.name}, {"kind", sh.kind}});
        // The index is compared as int, so an active value of -1 marks no document.
        out.push_back({{"name", docs[i].name}, {"alias", docs[i].alias}, {"kind", docs[i].kind},
                       {"sheets", sheets}, {"sheet", docs[i].active_sheet}, {"dirty", docs[i].dirty},
                       {"active", (int)i == active}});
    }
    return out;
}

// The visible rectangle, clamped to the sheet; a view scrolled on another sheet starts at A1.
static KvWebView clamp_view(const KvWebView &asked, const std::string &doc, int sheet)
{
    KvWebView v = asked;
    if (v.doc != doc || v.sheet != sheet) {
        v.top = 1;
        v.left = 1;
    }
    v.doc = doc;
    v.sheet = sheet;
    v.rows = std::clamp(v.rows, 1, KVWEB_MAX_VIEW_ROWS);
    v.cols = std::clamp(v.cols, 1, KVWEB_MAX_VIEW_COLS);
    v.top = std::clamp(v.top, 1, KVWEB_MAX_ROWS);
    v.left = std::clamp(v.left, 1, KVWEB_MAX_COLS);
    // The origin is within 1..max by now, so at least one row and column remain. With top =
    // KVWEB_MAX_ROWS - 4, a taller view is cut to 5 rows. Doing this before top is clamped could
    // give zero or negative sizes.
    v.rows = std::min(v.rows, KVWEB_MAX_ROWS - v.top + 1);
    v.cols = std::min(v.cols, KVWEB_MAX_COLS - v.left + 1);
    return v;
}

// The caller must have checked that sheet is a valid index into doc.sheets. The clamped geometry
// is sent back, so the page learns which view it really got.
static json grid_json(KvWebHost &host, const KvWebView &asked, const KvWebDocument &doc, int sheet)
{
    KvWebView v = clamp_view(asked, doc.name, sheet);
    json grid = {{"doc", doc.name}, {"sheet", sheet}, {"top", v.top}, {"left", v.left},
                 {"rows", v.rows}, {"cols", v.cols}, {"maxRows", KVWEB_MAX_ROWS}, {"maxCols", KVWEB_MAX_COLS}};
    const std::string &kind = doc.sheets[(size_t)sheet].kind;
    grid["kind"] = kind;
    // A chart's grid stops here, without the widths, cells, sel and formula keys.
    if (kind == "chart") return grid;

    json widths = json::array();
    // Widths cover all columns of the sheet, not just those in view.
    for (int c = 1; c <= KVWEB_MAX_COLS; c++) widths.push_back(host.column_width(doc.name, sheet, c));
    grid["widths"] = widths;

    std::vector<KvWebCell> cells;
    host.cells(doc.name, sheet, v.top, v.left, v.rows, v.cols, cells);
    json list = json::array(); // only the cells that show something: [row, col, text, kind, fill]
    for (int r = 0; r < v.rows; r++)
        for (int c = 0; c < v.cols; c++) {
            // The list is read row by row: with 10 columns in view, r = 2 and c = 3 give index 23.
            size_t i = (size_t)r * (size_t)v.cols + (size_t)c;
            // A list shorter than the view is accepted; the cells it lacks are treated as blank.
            if (i >= cells.size()) break;
            const KvWebCell &cell = cells[i];
            if (cell.text.empty() && cell.fill.empty()) continue;
            // Positions are 1-based sheet coordinates, so top = 5 and r = 2 give row 7. The kind
            // is wrapped in a string because a bare char would be stored as a number.
            list.push_back({v.top + r, v.left + c, cell.text, std::string(1, cell.kind), cell.fill});
        }
    grid["cells"] = list;

    KvWebRect sel;
    int row = 1, col = 1;
    if (host.selection(doc.name, sheet, sel, row, col)) {
        grid["sel"] = {{"r1", sel.r1}, {"c1", sel.c1}, {"r2", sel.r2}, {"c2", sel.c2}, {"row", row}, {"col", col}};
        // The formula is that of the active cell, wherever the view is scrolled.
        grid["formula"] = host.formula_text(doc.name, sheet, row, col);
    }
    return grid;
}

static json icon_json(KvWebHost &host)
{
    KvWebIcon icon;
    if (!host.progress_icon(icon)) return nullptr;
    json lines = json::array();
    for (const KvWebIconLine &l : icon.lines)
        lines.push_back({{"text", l.text}, {"color", l.color}, {"background", l.background}});
    return {{"lines", lines}};
}

static json interrupt_json(KvWebHost &host)
{
    KvWebInterruptBox box;
    if (!host.interrupt_box(box)) return nullptr;
    return {{"caption", box.caption}, {"lines", box.lines}};
}

json KVWEB_STATE(KvWebHost &host, const KvWebView &view, const KvWebShared &shared)
{
    std::vector<KvWebDocument> docs = host.documents();
    int active = host.active_document();
    json state = {{"bar", bar_json(host.active_bar())},
                  {"docs", documents_json(docs, active)},
                  {"r1c1", host.r1c1_mode()},
                  {"status", shared.status},
                  {"box", shared.box},
                  {"notice", {{"seq", shared.notice_seq}, {"text", shared.notice}}},
                  {"waiting", nullptr},
                  {"icon", icon_json(host)},
                  {"interrupt", interrupt_json(host)},
                  {"beep", shared.beep_seq},
                  {"grid", nullptr}};
    std::string waiting = host.waiting_text();
    if (!waiting.empty()) state["waiting"] = waiting;
    // Both indexes are checked before use; if either is out of range, grid stays null.
    if (active >= 0 && active < (int)docs.size()) {
        const KvWebDocument &doc = docs[(size_t)active];
        int sheet = doc.active_sheet;
        if (sheet >= 0 && sheet < (int)doc.sheets.size()) state["grid"] = grid_json(host, view, doc, sheet);
    }
    return state;
}
