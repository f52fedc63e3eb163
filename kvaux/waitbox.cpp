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

static char WAIT_TEXT[KV_MESSAGE_ROOM];
static int WAIT_UP = 0;
static HWND WAIT_BOX = 0;
static FARPROC WAIT_INSTANCE = nullptr;

BOOL WAITINGPROC(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_INITDIALOG:
        SetDlgItemText(dialog, 102, WAIT_TEXT);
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
        WAIT_TEXT[0] = 0;
        if (!WAIT_UP)
            return; // nothing up: the cursor and input were never taken away here
        WAIT_UP = 0;
        ShowCursor(TRUE);
        if (KVAUX_IS_WINDOW_OF(WAIT_BOX, "#32770", "Please Wait"))
            DestroyWindow(WAIT_BOX);
        WAIT_BOX = 0;
        if (WAIT_INSTANCE)
            FreeProcInstance(WAIT_INSTANCE);
        WAIT_INSTANCE = nullptr;
        EnableHardwareInput(TRUE);
        SetActiveWindow(KVAUX_EXCEL_WINDOW());
        return;
    }
    // The caller's text may not outlive the call: the box keeps its own copy.
    strncpy(WAIT_TEXT, text, sizeof WAIT_TEXT - 1);
    WAIT_TEXT[sizeof WAIT_TEXT - 1] = 0;
    if (WAIT_UP) {
        // A second message while the box is up only changes what it says: one box, one cursor step.
        if (WAIT_BOX)
            SetDlgItemText(WAIT_BOX, 102, WAIT_TEXT);
        return;
    }
    WAIT_UP = 1;
    SHOWICON(1);
    ShowCursor(FALSE);
    EnableHardwareInput(FALSE);
    KVDLG_REGISTER_TEMPLATE(KVAUX_HINSTANCE, &WAITINGBOX);
    WAIT_INSTANCE = MakeProcInstance(reinterpret_cast<FARPROC>(WAITINGPROC), KVAUX_HINSTANCE);
    WAIT_BOX = CreateDialog(KVAUX_HINSTANCE, "WaitingBox", KVAUX_EXCEL_WINDOW(), WAITINGPROC);
    if (WAIT_BOX) {
        EnableWindow(WAIT_BOX, TRUE);
        ShowWindow(WAIT_BOX, SW_SHOWNORMAL);
    }
}

const char *KVAUX_WAITMSG_TEXT(void)
{
    return WAIT_UP ? WAIT_TEXT : nullptr;
}

HWND KVAUX_WAITBOX_WINDOW(void)
{
    return WAIT_BOX;
}
