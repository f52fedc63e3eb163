// waitbox — the waiting box "Please Wait": a modeless box with a message, up while an
// operation takes a while, with mouse and keyboard input switched off meanwhile.
//
// The text is kept here as well, for the workbench page and tests (KVAUX_WAITMSG_TEXT).
#include <cstring>

#include "kvaux/icon.h"
#include "kvaux/kvaux.h"

// The box's template: a tiny edit that takes the focus (so no key reaches the message), the
// message itself, and the program's icon below it.
static const KVDLG_ITEM WAITING_ITEMS[] = {
    {"EDIT", "", 101, 28, 1, 2, 2, WS_VISIBLE | WS_TABSTOP},
    {"EDIT", "", 102, 4, 10, 50, 46, WS_VISIBLE | WS_BORDER | ES_MULTILINE | ES_CENTER},
    {"STATIC", "ZWKicon", -1, 21, 31, 18, 20, WS_VISIBLE | SS_ICON},
};
static const KVDLG_TEMPLATE WAITINGBOX = {
    "WAITINGBOX", "Please Wait", WS_POPUP | WS_VISIBLE | WS_CAPTION, 140, 49, 58, 60, WAITING_ITEMS,
    (int)(sizeof WAITING_ITEMS / sizeof WAITING_ITEMS[0])};

static struct {
    char text[KV_MESSAGE_ROOM]; // the message shown, a copy of the caller's
    int up;                     // a waiting message is up (even if its box could not be made)
    HWND box;                   // the box, 0 when none
    FARPROC instance;           // the box procedure's instance
} WAITING;

BOOL WAITINGPROC(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_INITDIALOG:
        SetDlgItemText(dialog, 102, WAITING.text);
        KVAUX_CENTRE_BOX(dialog);
        return TRUE;
    case WM_COMMAND:
        return TRUE;
    default:
        return FALSE;
    }
}

void SHOWWAITMSG(const char *text)
{
    if (!text) {
        WAITING.text[0] = 0;
        if (!WAITING.up)
            return; // nothing up: the cursor and input were never taken away here
        WAITING.up = 0;
        ShowCursor(TRUE);
        if (KVAUX_IS_WINDOW_OF(WAITING.box, "#32770", "Please Wait"))
            DestroyWindow(WAITING.box);
        WAITING.box = 0;
        if (WAITING.instance)
            FreeProcInstance(WAITING.instance);
        WAITING.instance = nullptr;
        EnableHardwareInput(TRUE);
        SetActiveWindow(KVAUX_EXCEL_WINDOW());
        return;
    }
    // The caller's text may not outlive the call: the box keeps its own copy.
    strncpy(WAITING.text, text, sizeof WAITING.text - 1);
    WAITING.text[sizeof WAITING.text - 1] = 0;
    if (WAITING.up) {
        // A second message while the box is up only changes what it says: one box, one cursor step.
        if (WAITING.box)
            SetDlgItemText(WAITING.box, 102, WAITING.text);
        return;
    }
    WAITING.up = 1;
    SHOWICON(1);
    ShowCursor(FALSE);
    EnableHardwareInput(FALSE);
    KVDLG_REGISTER_TEMPLATE(KVAUX_HINSTANCE, &WAITINGBOX);
    WAITING.instance = MakeProcInstance(reinterpret_cast<FARPROC>(WAITINGPROC), KVAUX_HINSTANCE);
    WAITING.box = CreateDialog(KVAUX_HINSTANCE, "WaitingBox", KVAUX_EXCEL_WINDOW(), WAITINGPROC);
    if (WAITING.box) {
        EnableWindow(WAITING.box, TRUE);
        ShowWindow(WAITING.box, SW_SHOWNORMAL);
    }
}

const char *KVAUX_WAITMSG_TEXT(void)
{
    return WAITING.up ? WAITING.text : nullptr;
}

HWND KVAUX_WAITBOX_WINDOW(void)
{
    return WAITING.box;
}
