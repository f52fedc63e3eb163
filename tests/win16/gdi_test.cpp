// The recorded drawing surface: what a paint leaves in a window's record, the DC's colours and
// objects, and erasing with the class brush.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/heapcheck.h"
#include "platform/win16/win16.h"

namespace {

// A procedure that paints what the test sets up, the way a window procedure does.
struct Script {
    // Tests fill this in before triggering a paint, and painter reads it while handling the
    // message. The fixture puts the defaults back before each test.
    COLORREF text = 0, bk = 0;
    bool set_colours = false;
    HFONT font = 0;
    int erase_answer = 0;
} g_script;

LRESULT painter(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    // A nonzero answer says the window erased itself, so no fill is recorded. With 0 the class
    // brush is used, if there is one.
    if (message == WM_ERASEBKGND)
        return g_script.erase_answer;
    if (message != WM_PAINT)
        return DefWindowProc(hwnd, message, wparam, lparam);
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hwnd, &ps);
    // old stays 0 when no font was chosen, which makes the restore below a no-op. With a font, the
    // restore matters: a font still selected into a DC cannot be deleted by the test afterwards.
    HGDIOBJ old = g_script.font ? SelectObject(hdc, g_script.font) : 0;
    if (g_script.set_colours) {
        SetTextColor(hdc, g_script.text);
        SetBkColor(hdc, g_script.bk);
    }
    TextOut(hdc, 1, 2, "first line", 5); // only the count is drawn
    // The mode changes between the two texts, so the first run is recorded as OPAQUE and the
    // second as TRANSPARENT. This shows that each run keeps the state it was drawn with.
    SetBkMode(hdc, TRANSPARENT);
    TextOut(hdc, 3, 20, "second", 6);
    if (old)
        SelectObject(hdc, old);
    EndPaint(hwnd, &ps);
    return 0;
}

// A class name registers once, so a second call within a test needs KVUSER_RESET first, or the new
// background would not take effect. The 40 by 30 size is what the fill checks expect.
HWND make_painter(HBRUSH background)
{
    WNDCLASS wc{};
    wc.lpfnWndProc = painter;
    wc.hbrBackground = background;
    wc.lpszClassName = "painter";
    RegisterClass(&wc);
    return CreateWindow("painter", "", WS_POPUP, 0, 0, 40, 30, 0, 0, 0, nullptr);
}

class Gdi : public ::testing::Test {
protected:
    void SetUp() override { g_script = Script{}; }
};

} // namespace

TEST_F(Gdi, APaintRecordsItsTextsWithTheColoursOfTheMoment)
{
    HWND w = make_painter(GetStockObject(WHITE_BRUSH));
    ASSERT_NE(w, 0);
    g_script.set_colours = true;
    g_script.text = RGB(255, 0, 0);
    g_script.bk = RGB(60, 255, 60);
    g_script.font = CreateFont(8, 6, 0, 0, 500, 0, 0, 0, 0, 0, 0, PROOF_QUALITY, 16, "Helvetica");
    // TRUE asks for an erase as well. UpdateWindow then delivers the paint at once, so the record
    // can be read on the next line without pumping messages.
    InvalidateRect(w, nullptr, TRUE);
    UpdateWindow(w);
    const KvPaintRecord *r = KVPAINT_RECORD(w);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->paints, 1);
    ASSERT_EQ(r->runs.size(), 2u);
    EXPECT_EQ(r->runs[0].text, "first");
    EXPECT_EQ(r->runs[0].x, 1);
    EXPECT_EQ(r->runs[0].y, 2);
    EXPECT_EQ(r->runs[0].text_color, RGB(255, 0, 0));
    EXPECT_EQ(r->runs[0].bk_color, RGB(60, 255, 60));
    EXPECT_EQ(r->runs[0].bk_mode, OPAQUE);
    EXPECT_EQ(r->runs[0].font, "Helvetica");
    EXPECT_EQ(r->runs[1].text, "second");
    EXPECT_EQ(r->runs[1].bk_mode, TRANSPARENT);

    // The next paint replaces the record: it holds what the window shows now.
    g_script.set_colours = false;
    // The handle is kept aside before the script forgets it, because the font must still be
    // deleted at the end for the live count to reach 0.
    HFONT font = g_script.font;
    g_script.font = 0;
    InvalidateRect(w, nullptr, FALSE);
    UpdateWindow(w);
    // r was fetched before this paint, so the check also relies on the window's record staying at
    // the same address and being updated in place. The count goes on to 2 while the runs start
    // afresh.
    EXPECT_EQ(r->paints, 2);
    ASSERT_EQ(r->runs.size(), 2u);
    EXPECT_EQ(r->runs[0].text_color, RGB(0, 0, 0)) << "a fresh DC: black on white, system font";
    EXPECT_EQ(r->runs[0].bk_color, RGB(255, 255, 255));
    EXPECT_EQ(r->runs[0].font, "System");
    EXPECT_FALSE(r->filled) << "no erase was asked for";
    EXPECT_TRUE(DeleteObject(font));
    EXPECT_EQ(KVGDI_LIVE_OBJECTS(), 0);
    DestroyWindow(w);
}

TEST_F(Gdi, ErasingFillsWithTheClassBrushUnlessTheWindowErasesItself)
{
    // Each brush comes from a function so that it is made inside the loop, after that case's
    // KVUSER_RESET, and not when the table is built.
    struct { const char *what; HBRUSH (*brush)(); int erase_answer; bool filled; COLORREF fill; } cases[] = {
        {"white stock brush", [] { return static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)); }, 0, true,
         RGB(255, 255, 255)},
        {"solid brush", [] { return CreateSolidBrush(RGB(1, 2, 3)); }, 0, true, RGB(1, 2, 3)},
        {"the window erased itself", [] { return static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)); }, 1, false, 0},
        {"no class brush", [] { return static_cast<HBRUSH>(0); }, 0, false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        KVUSER_RESET();
        g_script.erase_answer = c.erase_answer;
        HWND w = make_painter(c.brush());
        InvalidateRect(w, nullptr, TRUE);
        UpdateWindow(w);
        const KvPaintRecord *r = KVPAINT_RECORD(w);
        EXPECT_EQ(r->filled, c.filled);
        if (c.filled) {
            EXPECT_EQ(r->fill, c.fill);
            // The fill covers the whole client area: a popup of 40 by 30 at the origin ends at
            // right 40, bottom 30.
            EXPECT_EQ(r->fill_rect.right, 40);
            EXPECT_EQ(r->fill_rect.bottom, 30);
        }
        EXPECT_EQ(r->runs.size(), 2u);
    }
}

TEST_F(Gdi, QueuedPaintsRecordAsWell)
{
    HWND w = make_painter(GetStockObject(WHITE_BRUSH));
    ShowWindow(w, SW_SHOWNORMAL);
    MSG msg;
    // Painter's BeginPaint validates the window, which lets this loop run dry. Without it the
    // window would stay invalid and WM_PAINT would keep coming.
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE))
        DispatchMessage(&msg);
    EXPECT_EQ(KVPAINT_RECORD(w)->paints, 1);
    EXPECT_TRUE(KVPAINT_RECORD(w)->filled) << "showing a window erases it";
    EXPECT_EQ(KVPAINT_RECORD(0), nullptr);
}

TEST_F(Gdi, GetDcAddsToTheRecordAndFillRectRecordsItsColour)
{
    HWND w = make_painter(GetStockObject(WHITE_BRUSH));
    HDC hdc = GetDC(w);
    ASSERT_NE(hdc, 0);
    EXPECT_EQ(GetDC(w), 0) << "one DC per window at a time";
    HBRUSH brush = CreateSolidBrush(RGB(10, 20, 30));
    RECT rect{0, 0, 5, 5};
    EXPECT_EQ(FillRect(hdc, &rect, brush), 1);
    // The setters return the previous value, so these three lines also check a new DC's defaults:
    // black text, white background, OPAQUE.
    EXPECT_EQ(SetTextColor(hdc, RGB(0, 0, 255)), RGB(0, 0, 0));
    EXPECT_EQ(SetBkColor(hdc, RGB(1, 1, 1)), RGB(255, 255, 255));
    EXPECT_EQ(SetBkMode(hdc, TRANSPARENT), OPAQUE);
    EXPECT_TRUE(TextOut(hdc, 0, 0, "x", 1));
    EXPECT_EQ(ReleaseDC(w, hdc), 1);
    EXPECT_EQ(ReleaseDC(w, hdc), 0);
    EXPECT_FALSE(TextOut(hdc, 0, 0, "late", 4)) << "a released DC draws nothing";
    const KvPaintRecord *r = KVPAINT_RECORD(w);
    EXPECT_TRUE(r->filled);
    EXPECT_EQ(r->fill, RGB(10, 20, 30));
    EXPECT_EQ(r->fill_rect.right, 5);
    ASSERT_EQ(r->runs.size(), 1u);
    EXPECT_EQ(r->runs[0].text_color, RGB(0, 0, 255));
    // Drawing through GetDC adds to the record but does not count as a paint.
    EXPECT_EQ(r->paints, 0);
    EXPECT_TRUE(DeleteObject(brush));
}

TEST_F(Gdi, ObjectsSelectedIntoADcCannotBeDeletedAndStockOnesNever)
{
    HWND w = make_painter(GetStockObject(WHITE_BRUSH));
    HDC hdc = GetDC(w);
    HFONT font = CreateFont(8, 6, 0, 0, 500, 0, 0, 0, 0, 0, 0, PROOF_QUALITY, 16, "Helvetica");
    HBRUSH brush = CreateSolidBrush(RGB(9, 9, 9));
    // Stock objects are left out of the count: one font and one brush were created, although the
    // class brush is in use too.
    EXPECT_EQ(KVGDI_LIVE_OBJECTS(), 2);
    HGDIOBJ old_font = SelectObject(hdc, font);
    EXPECT_EQ(old_font, GetStockObject(SYSTEM_FONT));
    HGDIOBJ old_brush = SelectObject(hdc, brush);
    EXPECT_EQ(old_brush, GetStockObject(WHITE_BRUSH));
    // The refused delete must leave the object usable, as the swaps below still return it.
    EXPECT_FALSE(DeleteObject(font));
    EXPECT_FALSE(DeleteObject(brush));
    // A DC holds one font and one brush separately. Selecting the old one back returns the object
    // it replaces, which from then on can be deleted.
    EXPECT_EQ(SelectObject(hdc, old_font), font);
    EXPECT_EQ(SelectObject(hdc, old_brush), brush);
    EXPECT_TRUE(DeleteObject(font));
    EXPECT_TRUE(DeleteObject(brush));
    EXPECT_FALSE(DeleteObject(font)) << "twice";
    EXPECT_FALSE(DeleteObject(GetStockObject(WHITE_BRUSH)));
    EXPECT_EQ(SelectObject(hdc, font), 0) << "a deleted object cannot be selected";
    EXPECT_EQ(KVGDI_LIVE_OBJECTS(), 0);
    ReleaseDC(w, hdc);
}
