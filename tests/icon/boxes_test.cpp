// The interrupt box and the waiting box: their texts, where they stand, who owns them, and what
// they do to input, cursor and activation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "icon_fixture.h"

using icontest::cursor_count;
using icontest::IconTest;
using icontest::item_text;
using icontest::shown_text;

namespace {

// Drives the two boxes through the module's calls and checks the resulting windows, control texts,
// focus, cursor count and input state. A zeroed search record, filled with four values, feeds the
// interrupt box, which goes back to that record while it is up. Most tests open the icon first,
// because it owns the interrupt box; the waiting box belongs to Excel's window and can do without
// the icon. The module keeps its windows between calls, so the fixture's teardown closes whatever
// a test leaves up.
TNTSTRUCT search(uint16_t on, uint16_t option, uint16_t nodes, float max_random)
{
    TNTSTRUCT t;
    std::memset(&t, 0, sizeof t);
    t.tnt_on = on;
    t.tnt_option = option;
    t.tnt_nodes = nodes;
    t.tnt_max_random = max_random;
    return t;
}

} // namespace

TEST_F(IconTest, InterruptBoxSaysHowToStopAndWhichCandidateTrains)
{
    open_icon();
    // Mode 1 is a running training and mode 2 its last pass. In mode 1 a search moves the stop
    // hint from control 101 to 102 to make room for the candidate, while mode 2 gives the same
    // texts with or without a search. The doubled ampersands are the raw control text; a static
    // control draws them as one.
    struct Case {
        const char *what;
        int16_t mode;
        uint16_t on, option;
        const char *line101, *line102, *title;
    } cases[] = {
        {"plain training", 1, 0, 0, "To Stop, Press ESC", "", ""},
        {"best-net search", 1, 1, 0, "Net Has 6 Hidden Nodes && Weights Within +/- 0.25", "To Stop, Press ESC",
         "Search For Best Net && Leaveout Analysis"},
        {"completing the last pass", 2, 0, 0, "Completing Last Pass", "", ""},
        {"last pass during a search", 2, 1, 1, "Completing Last Pass", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TNTSTRUCT tnt = search(c.on, c.option, 6, 0.25f);
        ASSERT_EQ(CALLINTERRUPTBOX(c.mode, &tnt), 1);
        HWND box = KVAUX_INTERRUPTBOX_WINDOW();
        ASSERT_NE(box, 0);
        EXPECT_EQ(KVAUX_INTERRUPT_MODE(), c.mode);
        char caption[64];
        GetWindowText(box, caption, sizeof caption);
        EXPECT_STREQ(caption, "TRAINING EXPERT");
        EXPECT_EQ(item_text(box, 101), c.line101);
        EXPECT_EQ(item_text(box, 102), c.line102);
        EXPECT_EQ(item_text(box, 103), c.title);
        EXPECT_EQ(GetParent(box), icon) << "owned by the icon window";
        EXPECT_TRUE(IsWindowVisible(icon)) << "the icon shows while the box is up";
        EXPECT_TRUE(IsWindowVisible(box));
        EXPECT_EQ(KVAUX_CURRENT_HDLG(), box);
        // Each case takes its box down, so the next one starts with no window and mode 0.
        DESTROYINTERRUPTBOX();
        EXPECT_FALSE(IsWindow(box));
        EXPECT_EQ(KVAUX_INTERRUPTBOX_WINDOW(), 0);
        EXPECT_EQ(KVAUX_INTERRUPT_MODE(), 0);
    }
}

TEST_F(IconTest, InterruptBoxShowsOneAmpersandAndFollowsTheSearchOnAClick)
{
    open_icon();
    TNTSTRUCT tnt = search(1, 0, 3, 0.5f);
    // The box gets the record's address and reads it again later, so tnt must stay alive as long
    // as the box does.
    CALLINTERRUPTBOX(1, &tnt);
    HWND box = KVAUX_INTERRUPTBOX_WINDOW();
    // shown_text gives the text as drawn, with && folded into a single ampersand; item_text would
    // return both.
    EXPECT_EQ(shown_text(box, 101), "Net Has 3 Hidden Nodes & Weights Within +/- 0.5");
    EXPECT_EQ(shown_text(box, 103), "Search For Best Net & Leaveout Analysis");

    // The search moves on; the box reads the record again when the user clicks into it.
    tnt.tnt_nodes = 12;
    tnt.tnt_max_random = 1.125f;
    EXPECT_EQ(SendMessage(box, WM_LBUTTONUP, 0, 0), 1);
    EXPECT_EQ(shown_text(box, 101), "Net Has 12 Hidden Nodes & Weights Within +/- 1.125");
    // The option is still 0, yet the title differs from the opening one: a click names the current
    // phase, Best-Net Search for 0 and Leave-Out Analysis for 1.
    EXPECT_EQ(shown_text(box, 103), "Best-Net Search");
    tnt.tnt_option = 1;
    SendMessage(box, WM_LBUTTONUP, 0, 0);
    EXPECT_EQ(shown_text(box, 103), "Leave-Out Analysis");
    EXPECT_EQ(shown_text(box, 102), "To Stop, Press ESC");
    // Moving the mouse is answered with 0, unlike the button release, which is answered with 1.
    EXPECT_EQ(SendMessage(box, WM_MOUSEMOVE, 0, 0), 0);
}

TEST_F(IconTest, InterruptBoxIsCentredAndItsCloseGivesExcelBackAFreeCursor)
{
    open_icon();
    TNTSTRUCT tnt = search(0, 0, 0, 0);
    CALLINTERRUPTBOX(1, &tnt);
    HWND box = KVAUX_INTERRUPTBOX_WINDOW();
    RECT r;
    GetWindowRect(box, &r);
    // 175 x 44 dialog units are 350 x 88 pixels on the 1024 x 768 screen.
    EXPECT_EQ(r.right - r.left, 350);
    EXPECT_EQ(r.bottom - r.top, 88);
    // Centred means (1024 - 350) / 2 = 337 across and (768 - 88) / 2 = 340 down.
    EXPECT_EQ(r.left, 337);
    EXPECT_EQ(r.top, 340);
    // A small clip is set first, so that the check after the close can tell a released cursor from
    // one that was never confined.
    RECT clip{0, 0, 10, 10};
    ClipCursor(&clip);
    DESTROYINTERRUPTBOX();
    EXPECT_EQ(KVCURSOR_CLIP(nullptr), 0);
    EXPECT_EQ(GetActiveWindow(), excel);
    EXPECT_TRUE(IsWindow(icon));
}

TEST_F(IconTest, ASecondInterruptBoxReplacesTheFirst)
{
    open_icon();
    TNTSTRUCT tnt = search(0, 0, 0, 0);
    CALLINTERRUPTBOX(1, &tnt);
    HWND first = KVAUX_INTERRUPTBOX_WINDOW();
    // No DESTROYINTERRUPTBOX comes between the calls; the second call must itself remove the first
    // window.
    CALLINTERRUPTBOX(2, &tnt);
    HWND second = KVAUX_INTERRUPTBOX_WINDOW();
    EXPECT_FALSE(IsWindow(first));
    EXPECT_EQ(item_text(second, 101), "Completing Last Pass");
}

TEST_F(IconTest, WaitingBoxSwitchesInputOffWhileUp)
{
    open_icon();
    // The count is taken before the box goes up, since the checks below are relative to it: one
    // less while the box is up, the same again afterwards.
    int cursor = cursor_count();
    ASSERT_TRUE(KVINPUT_ENABLED());
    SHOWWAITMSG("Reading The Train Range");
    HWND box = KVAUX_WAITBOX_WINDOW();
    ASSERT_NE(box, 0);
    char caption[64];
    GetWindowText(box, caption, sizeof caption);
    EXPECT_STREQ(caption, "Please Wait");
    EXPECT_EQ(item_text(box, 102), "Reading The Train Range");
    EXPECT_STREQ(KVAUX_WAITMSG_TEXT(), "Reading The Train Range");
    EXPECT_EQ(GetParent(box), excel);
    EXPECT_TRUE(IsWindowVisible(box));
    EXPECT_TRUE(IsWindowEnabled(box));
    EXPECT_EQ(GetFocus(), GetDlgItem(box, 101)) << "the tiny edit takes the focus";
    EXPECT_FALSE(KVINPUT_ENABLED());
    EXPECT_EQ(cursor_count(), cursor - 1);
    EXPECT_TRUE(IsWindowVisible(icon));
    EXPECT_EQ(KVAUX_CURRENT_HDLG(), box);
    RECT r;
    GetWindowRect(box, &r);
    // The box is 116 by 120 pixels, so its corner lies at 454, 324.
    EXPECT_EQ(r.left, (1024 - 116) / 2);
    EXPECT_EQ(r.top, (768 - 120) / 2);

    // A key pressed meanwhile never arrives.
    int queued = KVQUEUE_LENGTH();
    KVKEY_PRESS(VK_ESCAPE);
    EXPECT_EQ(KVQUEUE_LENGTH(), queued);

    // A null text is the request to take the box down.
    SHOWWAITMSG(nullptr);
    EXPECT_FALSE(IsWindow(box));
    EXPECT_EQ(KVAUX_WAITBOX_WINDOW(), 0);
    EXPECT_EQ(KVAUX_WAITMSG_TEXT(), nullptr);
    EXPECT_TRUE(KVINPUT_ENABLED());
    EXPECT_EQ(cursor_count(), cursor);
    EXPECT_EQ(GetActiveWindow(), excel);
    EXPECT_TRUE(IsWindowVisible(icon)) << "the icon is left shown";
}

TEST_F(IconTest, WaitingBoxTakesANewTextAndIsTakenDownOnce)
{
    open_icon();
    // With a starting count of n, the first message makes it n - 1, the second leaves it there,
    // the first null brings back n and the second null changes nothing.
    int cursor = cursor_count();
    SHOWWAITMSG("Creating Expert");
    HWND box = KVAUX_WAITBOX_WINDOW();
    SHOWWAITMSG("Saving Expert");
    EXPECT_EQ(KVAUX_WAITBOX_WINDOW(), box) << "one box";
    EXPECT_EQ(item_text(box, 102), "Saving Expert");
    EXPECT_EQ(cursor_count(), cursor - 1) << "one step of the cursor";
    SHOWWAITMSG(nullptr);
    SHOWWAITMSG(nullptr);
    EXPECT_EQ(cursor_count(), cursor) << "a second take-down shows no cursor step more";
    EXPECT_TRUE(KVINPUT_ENABLED());
}

TEST_F(IconTest, WaitingBoxKeepsItsOwnCopyOfTheText)
{
    open_icon();
    char text[32];
    std::strcpy(text, "Asking Expert");
    SHOWWAITMSG(text);
    // The caller's buffer is overwritten while the box is up. Had only the pointer been kept, the
    // stored text would now read "gone".
    std::strcpy(text, "gone");
    EXPECT_STREQ(KVAUX_WAITMSG_TEXT(), "Asking Expert");
    EXPECT_EQ(item_text(KVAUX_WAITBOX_WINDOW(), 102), "Asking Expert");
}

TEST_F(IconTest, ClosingTheIconTakesEveryWindowDown)
{
    open_icon();
    TNTSTRUCT tnt = search(1, 0, 4, 0.5f);
    // Taken before the waiting box lowers the count, so the final check proves that closing the
    // icon restores it.
    int cursor = cursor_count();
    SHOWWAITMSG("Training");
    CALLINTERRUPTBOX(1, &tnt);
    HWND wait = KVAUX_WAITBOX_WINDOW(), interrupt = KVAUX_INTERRUPTBOX_WINDOW();
    // The control handles must be fetched now, because GetDlgItem can't find them once their
    // dialogs are destroyed.
    HWND controls[] = {GetDlgItem(wait, 101), GetDlgItem(wait, 102), GetDlgItem(interrupt, 101),
                       GetDlgItem(interrupt, 102), GetDlgItem(interrupt, 103)};
    // This one call must also remove the waiting box, although that box is owned by Excel's window
    // and not by the icon.
    DESTROYICONWIN();
    for (HWND h : {icon, wait, interrupt})
        EXPECT_FALSE(IsWindow(h));
    for (HWND h : controls) {
        // IsWindow(0) is false as well, so without this check a control that never existed would
        // pass as destroyed.
        EXPECT_NE(h, 0);
        EXPECT_FALSE(IsWindow(h));
    }
    EXPECT_EQ(KVAUX_WAITBOX_WINDOW(), 0);
    EXPECT_EQ(KVAUX_INTERRUPTBOX_WINDOW(), 0);
    EXPECT_TRUE(KVINPUT_ENABLED()) << "no input left switched off";
    EXPECT_EQ(cursor_count(), cursor);
    EXPECT_EQ(KVGDI_LIVE_OBJECTS(), 0);
    EXPECT_TRUE(IsWindow(excel));
}

TEST_F(IconTest, WaitingBoxWorksBeforeTheIconExists)
{
    // Tests and hosts may show waiting messages without the add-in's start-up.
    SHOWWAITMSG("Reading");
    // The fixture has made only Excel's window at this point; open_icon is left out on purpose.
    EXPECT_NE(KVAUX_WAITBOX_WINDOW(), 0);
    EXPECT_STREQ(KVAUX_WAITMSG_TEXT(), "Reading");
    SHOWWAITMSG(nullptr);
    EXPECT_EQ(KVAUX_WAITMSG_TEXT(), nullptr);
    EXPECT_TRUE(KVINPUT_ENABLED());
}
