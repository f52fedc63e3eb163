// The built-in controls and modeless dialogs made from templates: list and combo boxes keep
// their strings in order, buttons their checks, dialogs their controls by ID.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/heapcheck.h"
#include "platform/win16/win16.h"

namespace {

// Drives the built-in window classes and template dialogs through ordinary messages and calls,
// then reads their state back the same way. The list and combo tests run one body over a table
// that holds each class's message numbers. The dialog tests share a template and two dialog
// procedures that write what they hear into globals, so the tests that check those records clear
// them before making a dialog. One modal test types its keys from the queue's idle hook, because
// the call that opens the dialog does not return until the dialog ends.
HWND make_control(const char *class_name, DWORD style = 0, HWND parent = 0, int id = 0)
{
    return CreateWindow(class_name, "", style | (parent ? WS_CHILD : 0), 0, 0, 50, 50, parent,
                        static_cast<HMENU>(id), 0, nullptr);
}

// Answers the index the string landed on, or a negative error value. The index in where matters to
// the insert messages; for an add the box picks the place itself.
LRESULT add(HWND box, UINT message, const char *text, WPARAM where = 0)
{
    return SendMessage(box, message, where, reinterpret_cast<LPARAM>(text));
}

// Every string of a list (LB_) or combo (CB_) box, in order.
std::vector<std::string> strings(HWND box, bool combo)
{
    std::vector<std::string> out;
    LRESULT n = SendMessage(box, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; i++) {
        // LB_GETTEXT and CB_GETLBTEXT take no buffer size, so a string listed here must fit in 299
        // characters and its terminator.
        char text[300];
        LRESULT len = SendMessage(box, combo ? CB_GETLBTEXT : LB_GETTEXT, static_cast<WPARAM>(i),
                                  reinterpret_cast<LPARAM>(text));
        // The answered length leaves out the terminating 0, so it has to agree with strlen of the
        // copy.
        EXPECT_EQ(len, static_cast<LRESULT>(std::strlen(text)));
        out.push_back(text);
    }
    return out;
}

using List = std::vector<std::string>;

} // namespace

TEST(Controls, ListAndComboBoxesKeepStringsInOrder)
{
    // Both classes have to behave alike under different message numbers, so a row carries the
    // numbers and the error value and the checks are written once.
    struct Kind {
        const char *class_name;
        bool combo;
        UINT add, insert, reset, count, get, getsel, setsel;
        LRESULT err;
    } kinds[] = {
        {"LISTBOX", false, LB_ADDSTRING, LB_INSERTSTRING, LB_RESETCONTENT, LB_GETCOUNT, LB_GETTEXT, LB_GETCURSEL,
         LB_SETCURSEL, LB_ERR},
        {"COMBOBOX", true, CB_ADDSTRING, CB_INSERTSTRING, CB_RESETCONTENT, CB_GETCOUNT, CB_GETLBTEXT, CB_GETCURSEL,
         CB_SETCURSEL, CB_ERR},
    };
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.class_name);
        HWND box = make_control(k.class_name);
        ASSERT_NE(box, 0) << "the class exists without registering it";
        EXPECT_EQ(SendMessage(box, k.count, 0, 0), 0);
        EXPECT_EQ(add(box, k.add, "Sepal"), 0);
        EXPECT_EQ(add(box, k.add, "petal"), 1);
        EXPECT_EQ(add(box, k.insert, "Species", static_cast<WPARAM>(-1)), 2) << "-1 is the end";
        EXPECT_EQ(add(box, k.insert, "Width", 0xFFFF), 3) << "the 16-bit -1 as well";
        // The box holds four strings here, so index 1 pushes petal, Species and Width down. With
        // the empty string then put at 0 there are six, which makes 9 an index past the end.
        EXPECT_EQ(add(box, k.insert, "Length", 1), 1);
        EXPECT_EQ(add(box, k.insert, "", 0), 0);
        EXPECT_EQ(add(box, k.insert, "far", 9), k.err) << "past the end";
        EXPECT_EQ(strings(box, k.combo), (List{"", "Sepal", "Length", "petal", "Species", "Width"}));
        // Six strings have the indexes 0 to 5, so 6 is the first one outside. The seeded text
        // shows that a failed fetch leaves the caller's buffer alone.
        char text[16] = "untouched";
        EXPECT_EQ(SendMessage(box, k.get, 6, reinterpret_cast<LPARAM>(text)), k.err);
        EXPECT_STREQ(text, "untouched");

        EXPECT_EQ(SendMessage(box, k.getsel, 0, 0), k.err) << "nothing chosen yet";
        // Index 3 is petal. Inserting Top at 0 moves petal to 4, and the choice follows the
        // string, not the number.
        EXPECT_EQ(SendMessage(box, k.setsel, 3, 0), 3);
        EXPECT_EQ(SendMessage(box, k.getsel, 0, 0), 3);
        add(box, k.insert, "Top", 0);
        EXPECT_EQ(SendMessage(box, k.getsel, 0, 0), 4) << "the chosen string moves down with an insert";
        EXPECT_EQ(SendMessage(box, k.setsel, 40, 0), k.err);
        EXPECT_EQ(SendMessage(box, k.getsel, 0, 0), k.err) << "an index outside takes the choice away";

        SendMessage(box, k.reset, 0, 0);
        EXPECT_EQ(SendMessage(box, k.count, 0, 0), 0);
        EXPECT_EQ(add(box, k.add, "again"), 0);
        DestroyWindow(box);
    }
}

TEST(Controls, SortedBoxesPlaceAddedStringsIgnoringCase)
{
    struct { const char *class_name; DWORD style; UINT add, insert; bool combo; } kinds[] = {
        {"LISTBOX", LBS_SORT, LB_ADDSTRING, LB_INSERTSTRING, false},
        {"COMBOBOX", CBS_SORT, CB_ADDSTRING, CB_INSERTSTRING, true},
    };
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.class_name);
        HWND box = make_control(k.class_name, k.style);
        // Each add answers the place that was right at that moment: delta at 0, Alpha before it at
        // 0, charlie between the two at 1, then Bravo between Alpha and charlie, again at 1.
        EXPECT_EQ(add(box, k.add, "delta"), 0);
        EXPECT_EQ(add(box, k.add, "Alpha"), 0);
        EXPECT_EQ(add(box, k.add, "charlie"), 1);
        EXPECT_EQ(add(box, k.add, "Bravo"), 1);
        EXPECT_EQ(add(box, k.insert, "zulu", 0), 0) << "an insert goes where it is told, sorted or not";
        EXPECT_EQ(strings(box, k.combo), (List{"zulu", "Alpha", "Bravo", "charlie", "delta"}));
        DestroyWindow(box);
    }
}

TEST(Controls, AFullBoxAnswersErrSpaceAndKeepsWhatItHas)
{
    struct { const char *class_name; UINT add, count; LRESULT errspace; } kinds[] = {
        {"LISTBOX", LB_ADDSTRING, LB_GETCOUNT, LB_ERRSPACE},
        {"COMBOBOX", CB_ADDSTRING, CB_GETCOUNT, CB_ERRSPACE},
    };
    std::string big(253, 'x'); // 254 bytes with its 0: 258 of them leave 3 of the 65535 bytes
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.class_name);
        HWND box = make_control(k.class_name);
        LRESULT last = 0;
        int added = 0;
        // Indexes are 0 or more and the error values are negative, so the first refusal ends the
        // loop.
        while ((last = add(box, k.add, big.c_str())) >= 0)
            added++;
        EXPECT_EQ(last, k.errspace);
        EXPECT_EQ(added, 258);
        // With its terminator "ab" needs 3 bytes, exactly what 258 * 254 = 65532 leaves of 65535.
        // After it not even the 2 bytes of "a" fit.
        EXPECT_EQ(add(box, k.add, "ab"), 258) << "a short string still fits the last bytes";
        EXPECT_EQ(add(box, k.add, "a"), k.errspace);
        // 258 long strings and one short one: the two refused adds left no entry behind.
        EXPECT_EQ(SendMessage(box, k.count, 0, 0), 259);
        DestroyWindow(box);
    }
}

TEST(Controls, ComboEditPartShowsTheChosenString)
{
    HWND combo = make_control("COMBOBOX", CBS_DROPDOWN);
    add(combo, CB_ADDSTRING, "BACKPROP");
    add(combo, CB_ADDSTRING, "BACKPERC");
    // Choosing a string copies it into the edit part, and the edit part is what the combo's window
    // text reads and sets.
    SendMessage(combo, CB_SETCURSEL, 1, 0);
    char text[32];
    GetWindowText(combo, text, sizeof text);
    EXPECT_STREQ(text, "BACKPERC");
    SetWindowText(combo, "typed");
    GetWindowText(combo, text, sizeof text);
    EXPECT_STREQ(text, "typed");
    // A reset clears the edit part too, even text that was typed and not chosen. No string 0 is
    // left for the delete that follows.
    SendMessage(combo, CB_RESETCONTENT, 0, 0);
    GetWindowText(combo, text, sizeof text);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(SendMessage(combo, CB_DELETESTRING, 0, 0), CB_ERR);
    DestroyWindow(combo);
}

TEST(Controls, DeletingAStringMovesTheChoice)
{
    HWND list = make_control("LISTBOX");
    for (const char *s : {"a", "b", "c", "d"})
        add(list, LB_ADDSTRING, s);
    // The choice is "c" at 2. Deleting "a" shifts it to 1, and deleting index 1 then removes the
    // chosen string itself, so no choice remains.
    SendMessage(list, LB_SETCURSEL, 2, 0);
    EXPECT_EQ(SendMessage(list, LB_DELETESTRING, 0, 0), 3) << "answers the strings left";
    EXPECT_EQ(SendMessage(list, LB_GETCURSEL, 0, 0), 1);
    EXPECT_EQ(SendMessage(list, LB_GETTEXTLEN, 1, 0), 1);
    SendMessage(list, LB_DELETESTRING, 1, 0);
    EXPECT_EQ(SendMessage(list, LB_GETCURSEL, 0, 0), LB_ERR);
    EXPECT_EQ(strings(list, false), (List{"b", "d"}));
    DestroyWindow(list);
}

namespace {

std::vector<std::string> g_dialog_heard;
// The control that WM_INITDIALOG names in wparam, which is the one about to get the focus.
HWND g_focus_at_init = 0;

// Only records what it hears and never ends the dialog, so a command or close request leaves the
// window standing. The WM_CREATE case is a tripwire: a "create" entry would break the exact
// comparison of g_dialog_heard in the test.
BOOL test_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_INITDIALOG: {
        // The controls are there before the procedure first hears of its dialog.
        char text[64];
        GetDlgItemText(dialog, 201, text, sizeof text);
        g_dialog_heard.push_back("init:" + std::string(text) + ":" + std::to_string(lparam));
        g_focus_at_init = static_cast<HWND>(wparam);
        // TRUE lets the dialog put the focus on the control named in wparam; FALSE would mean that
        // the procedure had placed the focus itself.
        return TRUE;
    }
    case WM_COMMAND: g_dialog_heard.push_back("command:" + std::to_string(wparam)); return TRUE;
    case WM_CREATE: g_dialog_heard.push_back("create"); return TRUE;
    default: return FALSE;
    }
}

// A row is class, text, ID, x, y, width, height and style. 202 is the first row with WS_TABSTOP,
// which makes it the control expected to get the focus. WS_CHILD is not given here, yet the test
// finds it on all five controls.
const KVDLG_ITEM kItems[] = {
    {"STATIC", "&Name && Title", 201, 4, 4, 60, 10, WS_VISIBLE},
    {"EDIT", "", 202, 4, 16, 60, 10, WS_VISIBLE | WS_TABSTOP | WS_BORDER},
    {"BUTTON", "&Unseen", 203, 4, 28, 60, 10, WS_VISIBLE | BS_AUTOCHECKBOX | WS_TABSTOP},
    {"LISTBOX", "", 204, 4, 40, 60, 30, WS_VISIBLE},
    {"COMBOBOX", "", 205, 4, 72, 60, 30, WS_VISIBLE | CBS_DROPDOWNLIST},
};
// The closing 5 is the number of rows in kItems and has to change with them.
const KVDLG_TEMPLATE kBox = {"TestBox", "Test Box", WS_POPUP | WS_VISIBLE | WS_CAPTION, 10, 20, 100, 90, kItems, 5};

} // namespace

TEST(Dialogs, ATemplateMakesAFrameWithItsControlsAndInitialisesIt)
{
    g_dialog_heard.clear();
    HWND owner = KVWIN_CREATE("XLMAIN", DefWindowProc, 0);
    // Templates are kept by instance and name: TestBox under 0x78 finds nothing, while TESTBOX
    // under 0x77 finds this one.
    ASSERT_TRUE(KVDLG_REGISTER_TEMPLATE(0x77, &kBox));
    EXPECT_EQ(CreateDialog(0x77, "NoSuchBox", owner, test_dialog_proc), 0);
    EXPECT_EQ(CreateDialog(0x78, "TestBox", owner, test_dialog_proc), 0) << "another instance's resources";
    HWND box = CreateDialogParam(0x77, "TESTBOX", owner, test_dialog_proc, 42);
    ASSERT_NE(box, 0) << "names match without regard to case";
    // The text of 201 comes back raw, with its ampersands, and 42 is the last argument of
    // CreateDialogParam arriving as lparam.
    EXPECT_EQ(g_dialog_heard, (std::vector<std::string>{"init:&Name && Title:42"}))
        << "no WM_CREATE reaches a dialog procedure";
    EXPECT_EQ(g_focus_at_init, GetDlgItem(box, 202)) << "the first tab stop";
    EXPECT_EQ(GetFocus(), GetDlgItem(box, 202));
    EXPECT_TRUE(IsWindowVisible(box));
    EXPECT_EQ(GetParent(box), owner);
    char text[64];
    GetClassName(box, text, sizeof text);
    // "#32770" is the class name Windows gives to dialog windows.
    EXPECT_STREQ(text, "#32770");
    GetWindowText(box, text, sizeof text);
    EXPECT_STREQ(text, "Test Box");
    RECT r;
    GetWindowRect(box, &r);
    // Template measures come out doubled in pixels: x 10 gives 20, y 20 gives 40, width 100 gives
    // 200, and the list box's height 30 gives 60.
    EXPECT_EQ(r.left, 20);
    EXPECT_EQ(r.top, 40);
    EXPECT_EQ(r.right - r.left, 200);
    GetWindowRect(GetDlgItem(box, 204), &r);
    EXPECT_EQ(r.bottom - r.top, 60);
    struct { int id; const char *class_name; } controls[] = {
        {201, "STATIC"}, {202, "EDIT"}, {203, "BUTTON"}, {204, "LISTBOX"}, {205, "COMBOBOX"}};
    for (const auto &c : controls) {
        HWND h = GetDlgItem(box, c.id);
        ASSERT_NE(h, 0) << c.id;
        GetClassName(h, text, sizeof text);
        EXPECT_STREQ(text, c.class_name);
        EXPECT_EQ(GetDlgCtrlID(h), c.id);
        EXPECT_TRUE(GetWindowLong(h, GWL_STYLE) & WS_CHILD);
    }

    // The dialog helpers reach the controls by ID.
    EXPECT_TRUE(SetDlgItemText(box, 202, "iris.net"));
    EXPECT_EQ(GetDlgItemText(box, 202, text, sizeof text), 8);
    EXPECT_STREQ(text, "iris.net");
    // A missing control answers 0 and also empties the buffer, so the earlier "iris.net" does not
    // linger in it.
    EXPECT_EQ(GetDlgItemText(box, 999, text, sizeof text), 0);
    EXPECT_STREQ(text, "");
    EXPECT_FALSE(SetDlgItemText(box, 999, "x"));
    EXPECT_EQ(IsDlgButtonChecked(box, 203), 0u);
    EXPECT_TRUE(CheckDlgButton(box, 203, BST_CHECKED));
    EXPECT_EQ(IsDlgButtonChecked(box, 203), 1u);
    CheckDlgButton(box, 203, BST_UNCHECKED);
    EXPECT_EQ(SendDlgItemMessage(box, 203, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_EQ(SendDlgItemMessage(box, 204, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("x1")), 0);
    EXPECT_EQ(SendDlgItemMessage(box, 205, CB_INSERTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("y1")), 0);
    EXPECT_EQ(SendDlgItemMessage(box, 204, LB_GETCOUNT, 0, 0), 1);
    // An empty list would answer 0 as well; a caller that has to tell the two apart needs
    // GetDlgItem.
    EXPECT_EQ(SendDlgItemMessage(box, 999, LB_GETCOUNT, 0, 0), 0) << "no control: 0";

    // Shown texts: "&&" is one "&", a single "&" marks the mnemonic and is not shown.
    KVCTL_SHOWN_TEXT(GetDlgItem(box, 201), text, sizeof text);
    EXPECT_STREQ(text, "Name & Title");
    KVCTL_SHOWN_TEXT(GetDlgItem(box, 203), text, sizeof text);
    EXPECT_STREQ(text, "Unseen");

    // A close request is the dialog's to answer: it hears Cancel and stays.
    SendMessage(box, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(box));
    // 2 is IDCANCEL. The close arrives as an ordinary WM_COMMAND, which test_dialog_proc only
    // writes down.
    EXPECT_EQ(g_dialog_heard.back(), "command:2");

    // It goes with its owner, controls and all.
    HWND list = GetDlgItem(box, 204);
    DestroyWindow(owner);
    EXPECT_FALSE(IsWindow(box));
    EXPECT_FALSE(IsWindow(list));
}

TEST(Dialogs, ShownTextTable)
{
    // Ampersands are read from the left: in "&&&x" the first two give one "&" and the third marks
    // the x, so "&x" is shown. A single one at the end is dropped. SS_NOPREFIX turns this reading
    // off and shows the text as it stands.
    struct { const char *text; DWORD style; const char *shown; } cases[] = {
        {"Plain", 0, "Plain"},           {"&File", 0, "File"},        {"A && B", 0, "A & B"},
        {"&&&x", 0, "&x"},               {"end&", 0, "end"},          {"A && B", SS_NOPREFIX, "A && B"},
        {"", 0, ""},
    };
    for (const auto &c : cases) {
        HWND s = CreateWindow("STATIC", c.text, c.style, 0, 0, 10, 10, 0, 0, 0, nullptr);
        char out[32];
        // The answer is the length of the shown text, not of the stored one: 5 for "A && B".
        EXPECT_EQ(KVCTL_SHOWN_TEXT(s, out, sizeof out), static_cast<int>(std::strlen(c.shown))) << c.text;
        EXPECT_STREQ(out, c.shown) << c.text;
        DestroyWindow(s);
    }
}

TEST(Dialogs, AnInvisibleTemplateStaysHiddenAndABadOwnerMakesNothing)
{
    // The copy shares kBox's rows and differs in its name and in lacking WS_VISIBLE, which is what
    // keeps it hidden.
    KVDLG_TEMPLATE hidden = kBox;
    hidden.name = "Hidden";
    hidden.style = WS_POPUP | WS_CAPTION;
    KVDLG_REGISTER_TEMPLATE(0x77, &hidden);
    HWND box = CreateDialog(0x77, "Hidden", 0, test_dialog_proc);
    ASSERT_NE(box, 0);
    EXPECT_FALSE(IsWindowVisible(box));
    // Owner 0 means no owner and is accepted, but 0x7777 names no window and is refused. So is a
    // dialog without a procedure.
    EXPECT_EQ(CreateDialog(0x77, "Hidden", 0x7777, test_dialog_proc), 0);
    EXPECT_EQ(CreateDialog(0x77, "Hidden", 0, nullptr), 0);
    DestroyWindow(box);
}

namespace {

// Carries both the orders for modal_proc and what it heard. Assign a new Modal before each dialog,
// or commands from an earlier one stay in the list.
struct Modal {
    std::vector<std::string> commands; // "id/notification" the procedure heard
    std::string typed;                 // the edit's text when OK came
    bool end_at_init = false;
    bool quit_at_init = false;
} g_modal;

BOOL modal_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_INITDIALOG:
        // Both switches act before the dialog has handled any input: EndDialog settles the result
        // at once, while PostQuitMessage leaves a WM_QUIT to be found.
        if (g_modal.end_at_init)
            EndDialog(dialog, 5);
        if (g_modal.quit_at_init)
            PostQuitMessage(3);
        return TRUE;
    case WM_COMMAND:
        // As in 16-bit Windows, wparam is the control's ID and the high word of lparam the
        // notification code. A button click has code 0, so OK is written "1/0".
        g_modal.commands.push_back(std::to_string(wparam) + "/" + std::to_string(HIWORD(lparam)));
        if (wparam == IDOK) {
            char text[64];
            // The text is copied out while the edit still exists; once DialogBoxParam has
            // returned, the dialog's controls are gone.
            GetDlgItemText(dialog, 202, text, sizeof text);
            g_modal.typed = text;
            EndDialog(dialog, 7);
        } else if (wparam == IDCANCEL) {
            EndDialog(dialog, IDCANCEL);
        }
        return TRUE;
    default: return FALSE;
    }
}

// A person at the keyboard: one step each time the queue runs dry.
std::vector<void (*)()> g_steps;
// Idle hook for the queue. It answers 1 after playing a step, as there may be new input to fetch,
// and 0 once the script is used up.
int person(void *)
{
    if (g_steps.empty())
        return 0;
    auto step = g_steps.front();
    // The step leaves the list before it runs, so if it caused the hook to be called again, the
    // next step would be played and not the same one.
    g_steps.erase(g_steps.begin());
    step();
    return 1;
}

} // namespace

TEST(Dialogs, AModalDialogRunsUntilEndDialogAndGivesItsOwnerBack)
{
    g_modal = Modal{};
    HWND owner = KVWIN_CREATE("XLMAIN", DefWindowProc, 0);
    KVDLG_REGISTER_TEMPLATE(0x77, &kBox);
    // A step waits until the keys of the one before are used up, so the backspace meets finished
    // text: "iriz", then "iri", then "iris.net".
    g_steps = {[] { KVKEY_TYPE("iriz"); },
               [] { KVKEY_TYPE("\b"); },
               [] { KVKEY_TYPE("s.net"); },
               [] {
                   // kBox has no OK button, and Enter still reaches the procedure as IDOK.
                   KVKEY_PRESS(VK_RETURN);
                   KVKEY_RELEASE(VK_RETURN);
               }};
    KVQUEUE_SET_IDLE_HOOK(person, nullptr);
    int result = DialogBoxParam(0x77, "TestBox", owner, modal_proc, 0);
    // The hook belongs to the queue and not to this dialog, so it is taken out before other tests
    // run.
    KVQUEUE_SET_IDLE_HOOK(nullptr, nullptr);
    EXPECT_EQ(result, 7);
    EXPECT_EQ(g_modal.typed, "iris.net") << "typed into the first tab stop, backspace included";
    EXPECT_EQ(g_modal.commands.back(), "1/0");
    // 768 is EN_CHANGE: 4 for "iriz", 1 for the backspace and 5 for "s.net" make 10.
    EXPECT_EQ(std::count(g_modal.commands.begin(), g_modal.commands.end(), "202/768"), 10)
        << "one EN_CHANGE a key, the backspace too";
    // A modal dialog disables its owner while it runs, so the owner must come back both enabled
    // and active.
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_EQ(GetActiveWindow(), owner);
    // Only the owner is left.
    for (HWND h = 0x2000; h < 0x2100; h++) {
        if (h != owner) {
            EXPECT_FALSE(IsWindow(h)) << h;
        }
    }
    DestroyWindow(owner);
}

TEST(Dialogs, AModalDialogEndsWhenNothingMoreCanArrive)
{
    // With no input to come, the call gives up with -1 instead of waiting for ever. EndDialog
    // during WM_INITDIALOG still delivers its 5. A posted quit also gives -1, but the WM_QUIT
    // stays queued so that the caller's own loop can see it.
    struct { const char *what; bool end_at_init, quit_at_init; int result; bool quit_left; } cases[] = {
        {"script ran out", false, false, -1, false},
        {"ended while starting", true, false, 5, false},
        {"told to quit", false, true, -1, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        KVUSER_RESET();
        g_modal = Modal{};
        g_modal.end_at_init = c.end_at_init;
        g_modal.quit_at_init = c.quit_at_init;
        HWND owner = KVWIN_CREATE("XLMAIN", DefWindowProc, 0);
        EXPECT_EQ(DialogBoxIndirectParam(0, &kBox, owner, modal_proc, 0), c.result);
        EXPECT_TRUE(IsWindowEnabled(owner));
        MSG msg;
        // The filter admits WM_QUIT alone, so other leftover messages do not count, and PM_REMOVE
        // takes the quit out of the queue.
        EXPECT_EQ(PeekMessage(&msg, 0, WM_QUIT, WM_QUIT, PM_REMOVE) != 0, c.quit_left);
        if (c.quit_left) {
            EXPECT_EQ(msg.wParam, 3u);
        }
        // A template that is not found answers -1 too, the same value as a dialog cut short.
        EXPECT_EQ(DialogBoxParam(0, "NoSuchBox", owner, modal_proc, 0), -1);
        DestroyWindow(owner);
    }
}

TEST(Dialogs, ClicksCheckButtonsAndKeysMoveTheFocus)
{
    // A group runs from one WS_GROUP to the next: 302 and 303 are one set of radio buttons, 304
    // and 305 another, and the OK row ends the second.
    static const KVDLG_ITEM items[] = {
        {"BUTTON", "Unseen", 301, 0, 0, 50, 10, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX},
        {"BUTTON", "Numbers", 302, 0, 10, 50, 10, WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON},
        {"BUTTON", "Symbols", 303, 0, 20, 50, 10, WS_VISIBLE | BS_AUTORADIOBUTTON},
        {"BUTTON", "Fast", 304, 0, 30, 50, 10, WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON},
        {"BUTTON", "Slow", 305, 0, 40, 50, 10, WS_VISIBLE | BS_AUTORADIOBUTTON},
        {"BUTTON", "OK", IDOK, 0, 50, 50, 10, WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_DEFPUSHBUTTON},
    };
    static const KVDLG_TEMPLATE box = {"Buttons", "Buttons", WS_POPUP | WS_VISIBLE, 0, 0, 60, 70, items, 6};
    g_modal = Modal{};
    HWND dialog = CreateDialogIndirectParam(0, &box, 0, modal_proc, 0);
    ASSERT_NE(dialog, 0);
    // A button takes its click on the release, so the up message is enough by itself.
    auto click = [&](int id) { SendDlgItemMessage(dialog, id, WM_LBUTTONUP, 0, 0); };
    // One digit for each button from 301 to 305, so "00110" means that 303 and 304 are checked.
    auto checks = [&] {
        std::string s;
        for (int id = 301; id <= 305; id++)
            s += IsDlgButtonChecked(dialog, id) ? '1' : '0';
        return s;
    };
    click(301);
    EXPECT_EQ(checks(), "10000");
    click(301);
    EXPECT_EQ(checks(), "00000") << "a second click clears an auto check box";
    click(303);
    click(304);
    EXPECT_EQ(checks(), "00110") << "each group keeps its own choice";
    // 302 clears 303 in its own group and leaves 304 alone, which turns "00110" into "01010".
    click(302);
    EXPECT_EQ(checks(), "01010");
    // One command for each click. 303 sends none when 302 clears it, since only the clicked button
    // reports.
    EXPECT_EQ(g_modal.commands, (std::vector<std::string>{"301/0", "301/0", "303/0", "304/0", "302/0"}));
    EnableWindow(GetDlgItem(dialog, 305), FALSE);
    click(305);
    EXPECT_EQ(checks(), "01010") << "a disabled button does not click";

    // Tab goes round the tab stops; ESC is Cancel.
    EXPECT_EQ(GetFocus(), GetDlgItem(dialog, 301));
    // 303 and 305 have no WS_TABSTOP and are passed over; the last Tab wraps round to 301.
    int order[] = {302, 304, IDOK, 301};
    for (int id : order) {
        KVKEY_PRESS(VK_TAB);
        KVKEY_RELEASE(VK_TAB);
        MSG msg;
        // IsDialogMessage has to see a message first, as it turns Tab into a focus move and ESC
        // into Cancel. Only what it declines is dispatched.
        while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE))
            if (!IsDialogMessage(dialog, &msg))
                DispatchMessage(&msg);
        EXPECT_EQ(GetFocus(), GetDlgItem(dialog, id)) << id;
    }
    KVKEY_PRESS(VK_ESCAPE);
    MSG msg;
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE))
        if (!IsDialogMessage(dialog, &msg))
            DispatchMessage(&msg);
    EXPECT_EQ(g_modal.commands.back(), "2/0");
    EXPECT_FALSE(IsWindowVisible(dialog)) << "EndDialog hides a modeless dialog";
    // Ending a modeless dialog does not destroy it, so its window still has to be destroyed here.
    DestroyWindow(dialog);
}
