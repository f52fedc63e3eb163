// gdi — drawing into a recorded surface: device contexts, colours, brushes, fonts, text.
//
// There is no screen. Each window keeps the record of what was drawn into it, so that tests
// and the workbench page can see what a user would: texts with their colours and the fill.
#include "user_state.h"

#include <cstring>

using namespace kvuser;

namespace {

constexpr HGDIOBJ kStockBase = 0x7E00; // stock objects: kStockBase + index, never in the table

bool is_stock(HGDIOBJ object)
{
    // The range is wider than the set of real stock objects: indexes between NULL_BRUSH and
    // SYSTEM_FONT pass too, so is_brush and SelectObject check the index again.
    return object >= kStockBase && object <= kStockBase + SYSTEM_FONT;
}

int stock_index(HGDIOBJ object)
{
    return object - kStockBase;
}

COLORREF stock_brush_color(int index)
{
    switch (index) {
    case WHITE_BRUSH: return RGB(255, 255, 255);
    case LTGRAY_BRUSH: return RGB(192, 192, 192);
    case GRAY_BRUSH: return RGB(128, 128, 128);
    case DKGRAY_BRUSH: return RGB(64, 64, 64);
    // Black, and also NULL_BRUSH, whose colour is_brush tells its callers to ignore.
    default: return RGB(0, 0, 0);
    }
}

// True only for a brush that paints, with its colour in *color. NULL_BRUSH answers false like a
// font or an unknown handle, so FillRect with it returns 0 and records nothing.
bool is_brush(HGDIOBJ object, COLORREF *color)
{
    if (is_stock(object)) {
        int i = stock_index(object);
        if (i > NULL_BRUSH)
            return false;
        *color = stock_brush_color(i);
        return i != NULL_BRUSH;
    }
    auto it = state().gdi_objects.find(object);
    if (it == state().gdi_objects.end() || it->second.kind != GdiObject::BRUSH)
        return false;
    *color = it->second.color;
    return true;
}

// Made objects count up below the stock ones, skipping live handles.
HGDIOBJ new_object()
{
    State &s = state();
    // Handles run from 0x3000 to 0x7DFF. After 0x7DFF the counter stands at 0x7E00, which sends it
    // back to 0x3000, and from there it steps over handles still in use. The caller must enter the
    // object in the table, or the handle does not count as live.
    while (s.next_gdi < 0x3000 || s.next_gdi >= kStockBase || s.gdi_objects.count(s.next_gdi))
        s.next_gdi = s.next_gdi < 0x3000 || s.next_gdi >= kStockBase ? 0x3000 : static_cast<HGDIOBJ>(s.next_gdi + 1);
    return s.next_gdi++;
}

DeviceContext *dc_of(HDC hdc)
{
    auto it = state().dcs.find(hdc);
    return it == state().dcs.end() ? nullptr : &it->second;
}

HDC open_dc(HWND hwnd)
{
    State &s = state();
    Window *w = window(hwnd);
    // A window has at most one DC at a time: a second GetDC or BeginPaint fails until the first is
    // released.
    if (!w || w->dc)
        return 0;
    // 0 is skipped because it is the failure answer.
    while (s.next_dc == 0 || s.dcs.count(s.next_dc))
        s.next_dc++;
    HDC hdc = s.next_dc++;
    // Indexing creates a fresh DC, so colours and selected objects do not carry over from the
    // window's previous one.
    s.dcs[hdc].hwnd = hwnd;
    w->dc = hdc;
    return hdc;
}

void close_dc(HDC hdc)
{
    DeviceContext *dc = dc_of(hdc);
    if (!dc)
        return;
    // The window may already be gone; the DC entry is removed all the same.
    if (Window *w = window(dc->hwnd))
        w->dc = 0;
    state().dcs.erase(hdc);
}

// The record belongs to the window, not the DC, so it can still be read after the DC is closed.
// Null when either of them no longer exists.
KvPaintRecord *record_of(HDC hdc)
{
    DeviceContext *dc = dc_of(hdc);
    Window *w = dc ? window(dc->hwnd) : nullptr;
    return w ? &w->paint : nullptr;
}

void fill(HDC hdc, const RECT &rect, COLORREF color)
{
    if (KvPaintRecord *r = record_of(hdc)) {
        // Only the latest fill is kept; an earlier one is overwritten, not added to.
        r->filled = true;
        r->fill = color;
        r->fill_rect = rect;
    }
}

} // namespace

extern "C" HDC BeginPaint(HWND hwnd, PAINTSTRUCT *paint)
{
    Window *w = window(hwnd);
    if (!w || !paint)
        return 0;
    // Opened before the flags and the record are touched, so a BeginPaint that fails here loses
    // neither the pending paint nor the previous record.
    HDC hdc = open_dc(hwnd);
    if (!hdc)
        return 0;
    bool erase = w->needs_erase;
    // Cleared before WM_ERASEBKGND is sent, so an invalidation made while handling that message is
    // not wiped out.
    w->needs_paint = false;
    w->needs_erase = false;
    w->paint.paints++;
    // Each paint starts a new record, while the paint count runs on. Text drawn later through
    // GetDC is added to the runs of the last paint.
    w->paint.filled = false;
    w->paint.runs.clear();
    std::memset(paint, 0, sizeof *paint);
    paint->hdc = hdc;
    GetClientRect(hwnd, &paint->rcPaint);
    // The handler may destroy the window, so it is looked up again, and w must not be used from
    // here on.
    if (erase && SendMessage(hwnd, WM_ERASEBKGND, hdc, 0) == 0 && window(hwnd)) {
        // Left to the default handling: the class brush paints the background.
        WORD brush = GetClassWord(hwnd, GCW_HBRBACKGROUND);
        COLORREF color;
        if (brush && is_brush(brush, &color))
            fill(hdc, paint->rcPaint, color);
        paint->fErase = FALSE;
    } else {
        paint->fErase = erase;
    }
    return hdc;
}

extern "C" BOOL EndPaint(HWND hwnd, const PAINTSTRUCT *paint)
{
    if (!paint)
        return FALSE;
    DeviceContext *dc = dc_of(paint->hdc);
    // The DC must belong to this window; otherwise one window could close the DC another is still
    // drawing with.
    if (!dc || dc->hwnd != hwnd)
        return FALSE;
    close_dc(paint->hdc);
    return TRUE;
}

extern "C" HDC GetDC(HWND hwnd)
{
    return open_dc(hwnd);
}

extern "C" int ReleaseDC(HWND hwnd, HDC hdc)
{
    DeviceContext *dc = dc_of(hdc);
    if (!dc || dc->hwnd != hwnd)
        return 0;
    close_dc(hdc);
    return 1;
}

extern "C" COLORREF SetTextColor(HDC hdc, COLORREF color)
{
    DeviceContext *dc = dc_of(hdc);
    if (!dc)
        return 0;
    COLORREF old = dc->text_color;
    // Keeps the three colour bytes and drops the top one: 0x020000FF is stored as 0x000000FF.
    dc->text_color = color & 0xFFFFFF;
    return old;
}

extern "C" COLORREF SetBkColor(HDC hdc, COLORREF color)
{
    DeviceContext *dc = dc_of(hdc);
    if (!dc)
        return 0;
    COLORREF old = dc->bk_color;
    dc->bk_color = color & 0xFFFFFF;
    return old;
}

extern "C" COLORREF GetTextColor(HDC hdc)
{
    DeviceContext *dc = dc_of(hdc);
    return dc ? dc->text_color : 0;
}

extern "C" COLORREF GetBkColor(HDC hdc)
{
    DeviceContext *dc = dc_of(hdc);
    return dc ? dc->bk_color : 0;
}

extern "C" int SetBkMode(HDC hdc, int mode)
{
    DeviceContext *dc = dc_of(hdc);
    if (!dc || (mode != OPAQUE && mode != TRANSPARENT))
        return 0;
    int old = dc->bk_mode;
    dc->bk_mode = mode;
    return old;
}

extern "C" BOOL TextOut(HDC hdc, int x, int y, LPCSTR text, int count)
{
    KvPaintRecord *r = record_of(hdc);
    if (!r || !text || count < 0)
        return FALSE;
    // Needs no null check, since record_of found a record and can do so only through a live DC.
    const DeviceContext &dc = *dc_of(hdc);
    KvTextRun run;
    run.x = x;
    run.y = y;
    // Stops at count or at the terminator, whichever comes first: "Total" with count 3 records
    // "Tot", with count 10 "Total".
    run.text.assign(text, strnlen(text, static_cast<size_t>(count)));
    run.text_color = dc.text_color;
    run.bk_color = dc.bk_color;
    run.bk_mode = dc.bk_mode;
    // Face and height are copied into the run, so deleting the font later does not change what was
    // recorded.
    auto font = state().gdi_objects.find(dc.font);
    if (dc.font && font != state().gdi_objects.end()) {
        run.font = font->second.face;
        run.font_height = font->second.height;
    } else {
        run.font = "System";
        run.font_height = 16;
    }
    r->runs.push_back(run);
    return TRUE;
}

extern "C" int FillRect(HDC hdc, const RECT *rect, HBRUSH brush)
{
    COLORREF color;
    if (!dc_of(hdc) || !rect || !is_brush(brush, &color))
        return 0;
    fill(hdc, *rect, color);
    return 1;
}

extern "C" HBRUSH CreateSolidBrush(COLORREF color)
{
    HGDIOBJ h = new_object();
    GdiObject &o = state().gdi_objects[h];
    o.kind = GdiObject::BRUSH;
    o.color = color & 0xFFFFFF;
    return h;
}

extern "C" HFONT CreateFont(int height, int width, int escapement, int orientation, int weight, BYTE italic,
                            BYTE underline, BYTE strike_out, BYTE char_set, BYTE out_precision,
                            BYTE clip_precision, BYTE quality, BYTE pitch_and_family, LPCSTR face)
{
    HGDIOBJ h = new_object();
    GdiObject &o = state().gdi_objects[h];
    o.kind = GdiObject::FONT;
    // Of the arguments only face, height, width and weight are kept, and a text run takes just the
    // face and height.
    o.face = face ? face : "";
    o.height = height;
    o.width = width;
    o.weight = weight;
    return h;
}

extern "C" HGDIOBJ GetStockObject(int index)
{
    if ((index >= WHITE_BRUSH && index <= NULL_BRUSH) || index == SYSTEM_FONT)
        return static_cast<HGDIOBJ>(kStockBase + index);
    return 0;
}

extern "C" HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object)
{
    DeviceContext *dc = dc_of(hdc);
    if (!dc)
        return 0;
    bool font;
    if (is_stock(object)) {
        font = stock_index(object) == SYSTEM_FONT;
        // Rejects the indexes inside the stock range that name no object.
        if (!font && stock_index(object) > NULL_BRUSH)
            return 0;
    } else {
        auto it = state().gdi_objects.find(object);
        if (it == state().gdi_objects.end())
            return 0;
        font = it->second.kind == GdiObject::FONT;
    }
    HGDIOBJ &slot = font ? dc->font : dc->brush;
    // An empty slot is reported as its stock default, so a caller can hand the answer back later
    // to restore it.
    HGDIOBJ old = slot ? slot : GetStockObject(font ? SYSTEM_FONT : WHITE_BRUSH);
    // The system font is stored as 0, which TextOut reads as "System". In a new DC, selecting font
    // 0x3000 answers the stock font's handle; selecting that handle again answers 0x3000 and
    // empties the slot.
    slot = object == GetStockObject(SYSTEM_FONT) ? 0 : object;
    return old;
}

extern "C" BOOL DeleteObject(HGDIOBJ object)
{
    State &s = state();
    auto it = s.gdi_objects.find(object);
    // Stock objects are never in the table, so deleting one fails and does no harm.
    if (it == s.gdi_objects.end())
        return FALSE;
    for (auto &[h, dc] : s.dcs)
        if (dc.font == object || dc.brush == object)
            return FALSE; // still selected: deleting it would leave the DC drawing with nothing
    s.gdi_objects.erase(it);
    return TRUE;
}

extern "C" int KVGDI_LIVE_OBJECTS(void)
{
    // Stock objects are not counted, so the number returns to its earlier value once everything
    // created since has been deleted.
    return static_cast<int>(state().gdi_objects.size());
}

const KvPaintRecord *KVPAINT_RECORD(HWND hwnd)
{
    Window *w = window(hwnd);
    // Points into the window itself: valid only while the window exists, and its contents change
    // with the next drawing.
    return w ? &w->paint : nullptr;
}
