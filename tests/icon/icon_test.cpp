// The progress icon: its window, its two painted lines and their colours, and how it refuses
// to be moved or closed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "icon_fixture.h"

using icontest::IconTest;

namespace {

// Feeds small records to UPDATEICON and reads back what the icon painted from the paint record:
// texts, positions, colours and font. Other tests send the icon window messages directly and watch
// which window becomes active. The rest follow the window's life, from class registration to its
// end by DESTROYICONWIN, by Excel's window closing or by a reset of the window system, counting
// live GDI objects to see that the font is freed just once. The module remembers its icon,
// training flag and specifics between calls, so the order of calls within a test matters.
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kGreen = RGB(0, 255, 0);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kLightGreen = RGB(60, 255, 60);

// Everything else in the record is zeroed, so the painted lines can depend only on these three
// values.
NETSIZES_STRUCT net(float train_error, float unseen_error, int32_t cycles)
{
    NETSIZES_STRUCT n;
    std::memset(&n, 0, sizeof n);
    n.train_error = train_error;
    n.unseen_error = unseen_error;
    n.cycles = cycles;
    return n;
}

MB_STRUCT mode(uint16_t auto_expert)
{
    MB_STRUCT mb;
    std::memset(&mb, 0, sizeof mb);
    mb.auto_expert = auto_expert;
    return mb;
}

ALGOSTRUCT algorithm(uint16_t code)
{
    ALGOSTRUCT a;
    std::memset(&a, 0, sizeof a);
    a.algorithm = code;
    return a;
}

} // namespace

TEST_F(IconTest, StartUpMakesAHiddenMinimisedPopupOwnedByExcel)
{
    open_icon();
    EXPECT_EQ(KVAUX_ICON_WINDOW(), icon);
    char text[64];
    GetClassName(icon, text, sizeof text);
    EXPECT_STREQ(text, "theiconclass");
    GetWindowText(icon, text, sizeof text);
    EXPECT_STREQ(text, "Kestrova");
    EXPECT_EQ(GetParent(icon), excel);
    // WS_POPUP is the top bit and GetWindowLong returns a signed value, so both sides are cast to
    // DWORD before they are compared.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLong(icon, GWL_STYLE)), static_cast<DWORD>(WS_POPUP | WS_SYSMENU));
    RECT r;
    GetWindowRect(icon, &r);
    EXPECT_EQ(r.left, 20);
    EXPECT_EQ(r.top, 500);
    EXPECT_EQ(r.right - r.left, 50);
    EXPECT_EQ(GetClassWord(icon, GCW_HICON), 0) << "no class icon: the window paints its own";
    EXPECT_TRUE(IsIconic(icon));
    EXPECT_FALSE(IsWindowVisible(icon)) << "idle: hidden";

    SHOWICON(1);
    EXPECT_TRUE(IsWindowVisible(icon));
    EXPECT_TRUE(IsIconic(icon)) << "shown only ever minimised";
    SHOWICON(0);
    EXPECT_FALSE(IsWindowVisible(icon));
}

// open_icon is not called here; an update without a window must answer 0 and must not create one.
TEST_F(IconTest, UpdateBeforeTheWindowExistsDoesNothing)
{
    NETSIZES_STRUCT n = net(3.25f, 0, 10);
    MB_STRUCT mb = mode(0);
    ALGOSTRUCT a = algorithm(KV_ALGO_BACKPROP);
    EXPECT_EQ(UPDATEICON(0, n, 0, 0, &mb, &a), 0);
    EXPECT_EQ(KVAUX_ICON_WINDOW(), 0);
}

TEST_F(IconTest, SecondRegistrationOfTheClassFailsWithoutAWindow)
{
    open_icon();
    // A value other than 0 is put in first, so the check below shows that the failed call cleared
    // the output.
    HWND second = 77;
    EXPECT_EQ(MAKEICONWIN(excel, 0x1234, &second), 0);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(KVGDI_LIVE_OBJECTS(), 1) << "only the first icon's font is kept";
}

TEST_F(IconTest, TwoLinesAndColoursAfterEachUpdate)
{
    open_icon();
    // A nonzero unseen picks the unseen error and the light green background: case three paints
    // 12.5, not 3.25. An error of 150 is held at "100.", and whole numbers keep their point, as in
    // "2.". The auto-expert replaces the cycles with the elapsed time: 3725 seconds are 1 hour, 2
    // minutes and 5 seconds, painted as 01:02. Text is black when idle; in training it is red for
    // BACKPERC and green for BACKPROP.
    struct Case {
        const char *what;
        uint16_t unseen;
        float train_error, unseen_error;
        int32_t cycles, elapsed;
        int16_t training;
        uint16_t auto_expert, algo;
        const char *line1, *line2;
        COLORREF text, line1_bk;
    } cases[] = {
        {"idle, professional", 0, 3.25f, 9.0f, 1200, 0, 0, 0, KV_ALGO_BACKPROP, "3.25", "1200", kBlack, kWhite},
        {"error above 100", 0, 150.0f, 0.0f, 7, 0, 0, 0, KV_ALGO_BACKPROP, "100.", "7", kBlack, kWhite},
        {"unseen error, light green", 1, 3.25f, 12.5f, 40, 0, 0, 0, KV_ALGO_BACKPROP, "12.5", "40", kBlack,
         kLightGreen},
        {"training BACKPERC is red", 0, 0.5f, 0.0f, 3, 0, 1, 0, KV_ALGO_BACKPERC, "0.5", "3", kRed, kWhite},
        {"training BACKPROP is green", 1, 0.5f, 2.0f, 3, 0, 1, 0, KV_ALGO_BACKPROP, "2.", "3", kGreen, kLightGreen},
        {"auto-expert shows hh:mm", 0, 1.0f, 0.0f, 99999, 3725, 1, 1, KV_ALGO_BACKPROP, "1.", "01:02", kGreen,
         kWhite},
        {"auto-expert at the start", 0, 1.0f, 0.0f, 0, 0, 0, 1, KV_ALGO_BACKPERC, "1.", "00:00", kBlack, kWhite},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        NETSIZES_STRUCT n = net(c.train_error, c.unseen_error, c.cycles);
        MB_STRUCT mb = mode(c.auto_expert);
        ALGOSTRUCT a = algorithm(c.algo);
        // The count is copied out before the update, because the record goes on changing with each
        // paint.
        int paints = KVPAINT_RECORD(icon)->paints;
        ASSERT_EQ(UPDATEICON(c.unseen, n, c.elapsed, c.training, &mb, &a), 1);
        const KvPaintRecord *r = KVPAINT_RECORD(icon);
        EXPECT_EQ(r->paints, paints + 1) << "painted at once, not when messages next come";
        EXPECT_TRUE(r->filled);
        EXPECT_EQ(r->fill, kWhite) << "the background is erased with the class brush";
        // The checks below index both runs, so the test must stop here if either is missing.
        ASSERT_EQ(r->runs.size(), 2u);
        EXPECT_EQ(r->runs[0].text, c.line1);
        EXPECT_EQ(r->runs[0].x, 0);
        EXPECT_EQ(r->runs[0].y, 0);
        EXPECT_EQ(r->runs[0].text_color, c.text);
        EXPECT_EQ(r->runs[0].bk_color, c.line1_bk);
        // The background colour shows behind the text only in OPAQUE mode.
        EXPECT_EQ(r->runs[0].bk_mode, OPAQUE);
        EXPECT_EQ(r->runs[0].font, "Helvetica");
        EXPECT_EQ(r->runs[0].font_height, 8);
        EXPECT_EQ(r->runs[1].text, c.line2);
        EXPECT_EQ(r->runs[1].x, 0);
        EXPECT_EQ(r->runs[1].y, 20);
        EXPECT_EQ(r->runs[1].text_color, c.text);
        // The second line stays on white even when the first has the light green background.
        EXPECT_EQ(r->runs[1].bk_color, kWhite);
        EXPECT_EQ(GetActiveWindow(), excel) << "the activation goes back to Excel";
    }
}

TEST_F(IconTest, TrainingFlagColoursTheNextPaint)
{
    open_icon();
    NETSIZES_STRUCT n = net(4.0f, 0, 5);
    MB_STRUCT mb = mode(0);
    ALGOSTRUCT a = algorithm(KV_ALGO_BACKPERC);
    // The driver tells the icon first and then updates with training 1; the end of a run
    // updates with 0 and then says it is over.
    TELL_ICON_TRAINING();
    UPDATEICON(0, n, 0, 1, &mb, &a);
    EXPECT_EQ(KVPAINT_RECORD(icon)->runs[0].text_color, kRed);
    TELL_ICON_NOT_TRAINING();
    // WM_PAINT is sent without a new update, so the lines from the last update are painted again
    // under the changed flag. The text stays "4." and only the colour turns black.
    SendMessage(icon, WM_PAINT, 0, 0);
    EXPECT_EQ(KVPAINT_RECORD(icon)->runs[0].text_color, kBlack);
    EXPECT_EQ(KVPAINT_RECORD(icon)->runs[0].text, "4.");
    // No algorithm is passed this time; red rather than green shows that BACKPERC is remembered
    // from the last update.
    TELL_ICON_TRAINING();
    SendMessage(icon, WM_PAINT, 0, 0);
    EXPECT_EQ(KVPAINT_RECORD(icon)->runs[0].text_color, kRed) << "repaints keep the flag";
}

TEST_F(IconTest, SecondLineKeepsTheSecondsForTheWorkbench)
{
    open_icon();
    NETSIZES_STRUCT n = net(1.0f, 0, 0);
    MB_STRUCT mb = mode(1);
    ALGOSTRUCT a = algorithm(KV_ALGO_BACKPROP);
    // 360000 seconds are exactly 100 hours. The stored line keeps the seconds, while the painted
    // one drops the final ":00". Cutting to five characters would be wrong here, as it would leave
    // "100:0".
    UPDATEICON(0, n, 360000, 1, &mb, &a);
    EXPECT_STREQ(KVAUX_ICON_LINE(1), "1.");
    EXPECT_STREQ(KVAUX_ICON_LINE(2), "100:00:00");
    EXPECT_EQ(KVPAINT_RECORD(icon)->runs[1].text, "100:00");
}

TEST_F(IconTest, SpecificsOfFiveOrMoreLeaveTheActivationAlone)
{
    open_icon();
    HWND other = KVWIN_CREATE("OTHER", icontest::excel_proc, 0);
    NETSIZES_STRUCT n = net(1.0f, 0, 0);
    MB_STRUCT mb = mode(0);
    ALGOSTRUCT a = algorithm(KV_ALGO_BACKPROP);
    // The limit lies between 4 and 5, so both sides of it are tried.
    struct { uint16_t specifics; bool excel_active; } cases[] = {{0, true}, {4, true}, {5, false}, {9, false}};
    for (const auto &c : cases) {
        INFORMKVAUXOFSPECIFICS(c.specifics);
        // Another window is made active before each update; otherwise Excel would already be
        // active and the check would prove nothing.
        SetActiveWindow(other);
        UPDATEICON(0, n, 0, 0, &mb, &a);
        EXPECT_EQ(GetActiveWindow() == excel, c.excel_active) << "specifics " << c.specifics;
    }
    INFORMKVAUXOFSPECIFICS(0);
    // The fixture doesn't know this extra window, so the test destroys it itself.
    DestroyWindow(other);
}

TEST_F(IconTest, TheUserCannotCloseMoveOrRestoreTheIcon)
{
    open_icon();
    HWND other = KVWIN_CREATE("OTHER", icontest::excel_proc, 0);
    // Windows uses the low four bits of a WM_SYSCOMMAND wparam internally, so the third case sets
    // one of them: the command must still be recognised as SC_CLOSE.
    struct { const char *what; UINT message; WPARAM wparam; } cases[] = {
        {"close request", WM_CLOSE, 0},
        {"system menu close", WM_SYSCOMMAND, SC_CLOSE},
        {"Alt+F4 close", WM_SYSCOMMAND, SC_CLOSE | 0x0002},
        {"restore", WM_SYSCOMMAND, SC_RESTORE},
        {"move", WM_SYSCOMMAND, SC_MOVE},
        {"maximise", WM_SYSCOMMAND, SC_MAXIMIZE},
        {"cursor over it", WM_SETCURSOR, 0},
    };
    for (const auto &c : cases) {
        SetActiveWindow(other);
        SendMessage(icon, c.message, c.wparam, 0);
        EXPECT_TRUE(IsWindow(icon)) << c.what;
        EXPECT_EQ(GetActiveWindow(), excel) << c.what;
        EXPECT_TRUE(IsIconic(icon)) << c.what;
    }
    EXPECT_EQ(SendMessage(icon, WM_CLOSE, 0, 0), 1) << "a refused close answers 1";
    // The mark in wparam tells the module's own close from a user's. It is answered with 0 instead
    // of 1, and the window stays in both cases.
    EXPECT_EQ(SendMessage(icon, WM_CLOSE, KVAUX_ICON_CLOSE_MARK, 0), 0);
    EXPECT_TRUE(IsWindow(icon)) << "its own close leaves it to go with Excel's window";
    DestroyWindow(other);
}

TEST_F(IconTest, SystemCommandsGoToTheCurrentDialogOnceOneIsRecorded)
{
    open_icon();
    HWND dialog = KVWIN_CREATE("DIALOG", icontest::excel_proc, 0);
    SET_CURRENT_HDLG(dialog);
    SetActiveWindow(excel);
    // With a dialog recorded, a restore activates that dialog instead of Excel.
    SendMessage(icon, WM_SYSCOMMAND, SC_RESTORE, 0);
    EXPECT_EQ(GetActiveWindow(), dialog);
    // The dialog is made active first, so that the move to Excel can be seen.
    SetActiveWindow(dialog);
    SendMessage(icon, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    EXPECT_EQ(GetActiveWindow(), excel) << "maximising always goes to Excel";
    // The recorded handle is now stale, since nothing has cleared it; the next command must notice
    // that and use Excel's window.
    DestroyWindow(dialog);
    SendMessage(icon, WM_SYSCOMMAND, SC_RESTORE, 0);
    EXPECT_EQ(GetActiveWindow(), excel) << "a dialog that has closed is not activated";
    SET_CURRENT_HDLG(0);
}

TEST_F(IconTest, ShutdownLetsTheFontGoAndKeepsTheWindow)
{
    open_icon();
    EXPECT_EQ(KVGDI_LIVE_OBJECTS(), 1);
    // A wparam of TRUE means that the session really is ending. One live object before and none
    // after shows that the font is released while the window remains.
    SendMessage(icon, WM_ENDSESSION, TRUE, 0);
    EXPECT_EQ(KVGDI_LIVE_OBJECTS(), 0);
    EXPECT_TRUE(IsWindow(icon));
}

TEST_F(IconTest, DestroyLeavesNoWindowFontOrClass)
{
    open_icon();
    // The icon is shown first, so the destroy is tested on a visible window.
    SHOWICON(1);
    EXPECT_EQ(DESTROYICONWIN(), 1);
    EXPECT_FALSE(IsWindow(icon));
    EXPECT_EQ(KVAUX_ICON_WINDOW(), 0);
    EXPECT_EQ(KVGDI_LIVE_OBJECTS(), 0);
    EXPECT_TRUE(IsWindow(excel));
    // The class is gone too: a fresh start registers it again.
    HWND again = 0;
    // MAKEICONWIN fails while its class is still registered, so an answer of 1 proves that the
    // destroy removed the class as well.
    ASSERT_EQ(MAKEICONWIN(excel, 0x1234, &again), 1);
    EXPECT_NE(again, 0);
    EXPECT_EQ(DESTROYICONWIN(), 1);
    EXPECT_EQ(DESTROYICONWIN(), 1) << "a second close is harmless";
    NETSIZES_STRUCT n = net(1.0f, 0, 0);
    // With no window the update answers 0, even when the mode and algorithm records are null.
    EXPECT_EQ(UPDATEICON(0, n, 0, 0, nullptr, nullptr), 0);
}

TEST(TimeText, HoursMinutesSeconds)
{
    // Negative time counts as zero, and hours grow past two digits as needed. For 4000000 seconds,
    // 1111 hours take 3999600 and the 400 left are 6 minutes 40 seconds.
    struct { int32_t seconds; const char *text; } cases[] = {
        {0, "00:00:00"},     {59, "00:00:59"},      {60, "00:01:00"},       {3661, "01:01:01"},
        {3725, "01:02:05"},  {86399, "23:59:59"},   {360000, "100:00:00"},  {-5, "00:00:00"},
        // Past 45 days the minutes no longer fit 16 bits; the text stays right.
        {4000000, "1111:06:40"}, {2147483647, "596523:14:07"},
    };
    for (const auto &c : cases) {
        // The longest text, 596523:14:07 for the largest int32_t, has 12 characters, so 13 bytes
        // just hold it with its terminator. The fill of x makes a missing terminator show up.
        char out[13];
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(MAKE_TIMESTR(out, c.seconds), 1);
        EXPECT_STREQ(out, c.text) << c.seconds;
    }
}

TEST_F(IconTest, GoingWithExcelsWindowFreesTheFontAndAllowsAFreshStart)
{
    open_icon();
    TNTSTRUCT tnt;
    std::memset(&tnt, 0, sizeof tnt);
    CALLINTERRUPTBOX(1, &tnt);
    HWND box = KVAUX_INTERRUPTBOX_WINDOW();
    // Only Excel's window is destroyed, without DESTROYICONWIN. Ownership carries this on to the
    // icon and from there to the interrupt box, and the module must forget both handles and its
    // font.
    DestroyWindow(excel);
    EXPECT_FALSE(IsWindow(icon));
    EXPECT_FALSE(IsWindow(box)) << "owned by the icon, so gone with it";
    EXPECT_EQ(KVAUX_INTERRUPTBOX_WINDOW(), 0);
    EXPECT_EQ(KVAUX_INTERRUPT_MODE(), 0);
    EXPECT_EQ(KVAUX_ICON_WINDOW(), 0);
    EXPECT_EQ(KVGDI_LIVE_OBJECTS(), 0);
    NETSIZES_STRUCT n = net(1.0f, 0, 0);
    EXPECT_EQ(UPDATEICON(0, n, 0, 0, nullptr, nullptr), 0);

    // The member is set again so that the fixture's teardown destroys the new window and not the
    // dead handle.
    excel = KVWIN_CREATE("XLMAIN", icontest::excel_proc, 0);
    HWND again = 0;
    EXPECT_EQ(MAKEICONWIN(excel, 0x1234, &again), 1) << "the class left behind is registered afresh";
    EXPECT_TRUE(IsWindow(again));
}

TEST_F(IconTest, AfterTheWindowSystemStartsAfreshNothingOfAnotherIsFreed)
{
    open_icon();
    KVUSER_RESET(); // forgets every window and GDI object without a word to anyone
    excel = KVWIN_CREATE("XLMAIN", icontest::excel_proc, 0);
    // The brush stands for an object the module doesn't own. It is made before the new icon, so if
    // clearing up old state freed it by mistake, the count of 2 below would fail.
    HBRUSH someone_elses = CreateSolidBrush(RGB(1, 2, 3));
    HWND again = 0;
    ASSERT_EQ(MAKEICONWIN(excel, 0x1234, &again), 1);
    EXPECT_EQ(KVGDI_LIVE_OBJECTS(), 2) << "the other brush and the new icon font";
    NETSIZES_STRUCT n = net(2.5f, 0, 9);
    MB_STRUCT mb = mode(0);
    ALGOSTRUCT a = algorithm(KV_ALGO_BACKPROP);
    UPDATEICON(0, n, 0, 0, &mb, &a);
    EXPECT_EQ(KVPAINT_RECORD(again)->runs.at(0).font, "Helvetica");
    DESTROYICONWIN();
    // DeleteObject succeeds only if the brush is still alive, so closing the icon must have freed
    // its own font and nothing else.
    EXPECT_TRUE(DeleteObject(someone_elses));
    EXPECT_EQ(KVGDI_LIVE_OBJECTS(), 0);
}
