// interrupt — the interrupt box "TRAINING EXPERT": how to stop a training run from a menu and,
// during the best-net search, which candidate is being trained.
#include <cstring>

#include "kvaux/icon.h"
#include "kvaux/kvaux.h"

// The box's template: three centred lines, the title line on top, all empty at first.
static const KVDLG_ITEM INTERRUPT_ITEMS[] = {
    {"STATIC", "", 103, 0, 4, 175, 12, WS_VISIBLE | SS_CENTER},
    {"STATIC", "", 101, 0, 17, 175, 12, WS_VISIBLE | SS_CENTER},
    {"STATIC", "", 102, 0, 29, 175, 12, WS_VISIBLE | SS_CENTER},
};
static const KVDLG_TEMPLATE INTERRUPTBOX = {
    "INTERRUPTBOX", "TRAINING EXPERT", WS_POPUP | WS_VISIBLE | WS_CAPTION, 6, 31, 175, 44, INTERRUPT_ITEMS,
    (int)(sizeof INTERRUPT_ITEMS / sizeof INTERRUPT_ITEMS[0])};

static struct {
    HWND box;               // the box up, 0 when none
    int16_t mode;           // 1 training (or a best-net candidate), 2 completing the last pass
    const TNTSTRUCT *tnt;   // the caller's best-net record, read again at every click
    FARPROC instance;       // the box procedure's instance
} INTERRUPT;

// initialising: the title line names the whole search; a later click names the stage it is in.
static void SET_INTERRUPT_LINES(HWND dialog, int initialising)
{
    if (INTERRUPT.mode == 1 && INTERRUPT.tnt && INTERRUPT.tnt->tnt_on) {
        char number[64], line[KV_MESSAGE_ROOM];
        DTOA(INTERRUPT.tnt->tnt_max_random, number, 3);
        KV_WSPRINTF(line, sizeof line, "Net Has %u Hidden Nodes && Weights Within +/- %s",
                    (unsigned)INTERRUPT.tnt->tnt_nodes, number);
        SetDlgItemText(dialog, 101, line);
        SetDlgItemText(dialog, 102, "To Stop, Press ESC");
        SetDlgItemText(dialog, 103, initialising            ? "Search For Best Net && Leaveout Analysis"
                                    : INTERRUPT.tnt->tnt_option ? "Leave-Out Analysis"
                                                                : "Best-Net Search");
    } else if (INTERRUPT.mode == 1) {
        SetDlgItemText(dialog, 101, "To Stop, Press ESC");
    } else {
        SetDlgItemText(dialog, 101, "Completing Last Pass");
    }
}

BOOL INTERRUPTPROC(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_INITDIALOG:
        SET_INTERRUPT_LINES(dialog, 1);
        KVAUX_CENTRE_BOX(dialog);
        return TRUE;
    case WM_LBUTTONUP:
        SET_INTERRUPT_LINES(dialog, 0);
        return TRUE;
    case WM_COMMAND:
        return TRUE;
    case WM_DESTROY:
        if (dialog == INTERRUPT.box) { // gone with the icon window
            INTERRUPT.box = 0;
            INTERRUPT.mode = 0;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

int16_t CALLINTERRUPTBOX(int16_t mode, const TNTSTRUCT *tnt)
{
    if (INTERRUPT.box)
        DESTROYINTERRUPTBOX(); // one box at a time: a second would be left behind unseen
    SHOWICON(1);
    INTERRUPT.mode = mode;
    INTERRUPT.tnt = tnt;
    KVDLG_REGISTER_TEMPLATE(KVAUX_HINSTANCE, &INTERRUPTBOX);
    INTERRUPT.instance = MakeProcInstance(reinterpret_cast<FARPROC>(INTERRUPTPROC), KVAUX_HINSTANCE);
    INTERRUPT.box = CreateDialog(KVAUX_HINSTANCE, "InterruptBox", KVAUX_ICON_WINDOW(), INTERRUPTPROC);
    return 1;
}

int16_t DESTROYINTERRUPTBOX(void)
{
    ClipCursor(nullptr);
    if (KVAUX_IS_WINDOW_OF(INTERRUPT.box, "#32770", "TRAINING EXPERT"))
        DestroyWindow(INTERRUPT.box);
    INTERRUPT.box = 0;
    INTERRUPT.mode = 0;
    if (INTERRUPT.instance)
        FreeProcInstance(INTERRUPT.instance);
    INTERRUPT.instance = nullptr;
    SetActiveWindow(KVAUX_EXCEL_WINDOW());
    return 1;
}

HWND KVAUX_INTERRUPTBOX_WINDOW(void)
{
    return INTERRUPT.box;
}

int16_t KVAUX_INTERRUPT_MODE(void)
{
    return INTERRUPT.mode;
}
