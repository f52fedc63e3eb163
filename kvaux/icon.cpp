// icon — the progress icon: a popup window that is only ever shown minimised and paints the
// current error and the cycles (or the elapsed time) into its icon area.
#include "kvaux/icon.h"

#include <cstring>

#include "kvaux/kvaux.h"

#define ICON_LINE_ROOM 20 // 19 characters and the 0

// The icon's module-wide values: one Excel, one add-in.
static struct {
    HWND window;               // the icon window; 0 until MAKEICONWIN succeeds
    int class_registered;      // "theiconclass" is registered
    HWND excel;                // Excel's main window: owner, and the window given the activation back
    HINSTANCE caller;          // the add-in's instance
    HFONT font;                // the icon font, made by MAKEICONWIN
    char error_text[ICON_LINE_ROOM]; // line 1
    char count_text[ICON_LINE_ROOM]; // line 2, in full (the paint drops a time's seconds)
    int16_t unseen;            // line 1 is the unseen data's error
    int16_t training;          // a training runs: coloured text
    int16_t time;              // line 2 is the elapsed time, not the cycles
    uint16_t algorithm;        // ALGOSTRUCT's algorithm at the last update
    HWND current_dialog;       // the dialog last recorded; 0 at load, never cleared
} ICON;

int KVAUX_IS_WINDOW_OF(HWND hwnd, const char *class_name, const char *title)
{
    char text[64];
    if (!hwnd || !IsWindow(hwnd))
        return 0;
    GetClassName(hwnd, text, sizeof text);
    if (strcmp(text, class_name) != 0)
        return 0;
    GetWindowText(hwnd, text, sizeof text);
    return strcmp(text, title) == 0;
}

static void ACTIVATE_EXCEL(void)
{
    SetActiveWindow(ICON.excel);
}

static void COPY_LINE(char *line, const char *text)
{
    size_t n = strnlen(text, ICON_LINE_ROOM - 1);
    memcpy(line, text, n);
    line[n] = 0;
}

int16_t MAKE_TIMESTR(char *out, int32_t seconds)
{
    // Minutes stay 32-bit: a 16-bit count would wrap after 45 days and show a wrong time.
    int32_t s = seconds < 0 ? 0 : seconds, m = 0, h = 0;
    if (s >= 60) {
        m = s / 60;
        s = s % 60;
    }
    if (m >= 60) {
        h = m / 60;
        m = m % 60;
    }
    char part[3][16];
    int32_t values[3] = {h, m, s};
    for (int i = 0; i < 3; i++)
        KV_WSPRINTF(part[i], sizeof part[i], values[i] < 10 ? "0%ld" : "%ld", values[i]);
    KV_WSPRINTF(out, 13, "%s:%s:%s", part[0], part[1], part[2]);
    return 1;
}

static void PAINT_ICON(HWND hwnd)
{
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hwnd, &ps);
    HGDIOBJ old_font = SelectObject(hdc, ICON.font);
    SetBkMode(hdc, OPAQUE);
    if (ICON.unseen)
        SetBkColor(hdc, RGB(60, 255, 60)); // light green: line 1 is the unseen data's error
    if (ICON.training)
        SetTextColor(hdc, ICON.algorithm == KV_ALGO_BACKPERC ? RGB(255, 0, 0) : RGB(0, 255, 0));
    else
        SetTextColor(hdc, RGB(0, 0, 0));
    TextOut(hdc, 0, 0, ICON.error_text, (int)strlen(ICON.error_text));
    SetBkColor(hdc, RGB(255, 255, 255));
    int count = (int)strlen(ICON.count_text);
    if (ICON.time)
        count = count > 3 ? count - 3 : 0; // hh:mm: the seconds would change too fast to read
    TextOut(hdc, 0, 20, ICON.count_text, count);
    if (old_font)
        SelectObject(hdc, old_font);
    EndPaint(hwnd, &ps);
}

LRESULT ICONWNDPROC(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_PAINT:
        PAINT_ICON(hwnd);
        return 0;
    case WM_COMMAND:
        if (wparam == KVAUX_ICON_QUIT) {
            if (ICON.font)
                DeleteObject(ICON.font);
            ICON.font = 0;
            SendMessage(hwnd, WM_CLOSE, KVAUX_ICON_CLOSE_MARK, 0);
            return 0;
        }
        break;
    case WM_CLOSE:
        // The icon stays until its owner goes; only the user's close is refused out loud.
        if (wparam == KVAUX_ICON_CLOSE_MARK)
            return 0;
        ACTIVATE_EXCEL();
        return 1;
    case WM_ENDSESSION:
        SendMessage(hwnd, WM_COMMAND, KVAUX_ICON_QUIT, 0);
        return 0;
    case WM_SYSCOMMAND:
    case WM_SETCURSOR:
        // The icon cannot be moved, restored or closed: the user is sent where the work is.
        if (message == WM_SYSCOMMAND && (wparam & 0xFFF0) == SC_MAXIMIZE)
            ACTIVATE_EXCEL();
        else if (ICON.current_dialog)
            SetActiveWindow(ICON.current_dialog);
        else
            ACTIVATE_EXCEL();
        return 0;
    case WM_SHOWWINDOW:
    case WM_SETFOCUS:
        return 0;
    case WM_DESTROY:
        // Gone with its owner, Excel's main window: nothing of it may be used again.
        if (hwnd == ICON.window) {
            if (ICON.font)
                DeleteObject(ICON.font);
            ICON.font = 0;
            ICON.window = 0;
        }
        return 0;
    default:
        break;
    }
    return DefWindowProc(hwnd, message, wparam, lparam);
}

int16_t MAKEICONWIN(HWND excel_window, HINSTANCE instance, HWND *icon_window)
{
    if (icon_window)
        *icon_window = 0;
    if (!KVAUX_IS_WINDOW_OF(ICON.window, KVAUX_ICON_CLASS, "Kestrova")) {
        // No icon of ours is up: what the handles name, if anything, is not ours to free (the
        // window system was started afresh), and a class left by a window that went with its
        // owner is registered again below.
        ICON.window = 0;
        ICON.font = 0;
        if (ICON.class_registered)
            UnregisterClass(KVAUX_ICON_CLASS, KVAUX_HINSTANCE);
        ICON.class_registered = 0;
    }
    ICON.excel = excel_window;
    ICON.caller = instance;
    HFONT font = CreateFont(8, 6, 0, 0, 500, 0, 0, 0, 0, 0, 0, PROOF_QUALITY, 16, "Helvetica");
    WNDCLASS wc;
    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = ICONWNDPROC;
    wc.hInstance = KVAUX_HINSTANCE;
    wc.hCursor = LoadCursor(0, IDC_ARROW);
    wc.hbrBackground = GetStockObject(WHITE_BRUSH);
    wc.lpszClassName = KVAUX_ICON_CLASS;
    if (!RegisterClass(&wc)) {
        DeleteObject(font); // an icon already up keeps its own font
        return 0;
    }
    ICON.class_registered = 1;
    HWND hwnd = CreateWindow(KVAUX_ICON_CLASS, "Kestrova", WS_POPUP | WS_SYSMENU, 20, 500, 50, 50, excel_window, 0,
                             instance, nullptr);
    if (!hwnd) {
        UnregisterClass(KVAUX_ICON_CLASS, KVAUX_HINSTANCE);
        ICON.class_registered = 0;
        DeleteObject(font);
        return 0;
    }
    if (ICON.font)
        DeleteObject(ICON.font);
    ICON.font = font;
    ICON.window = hwnd;
    if (icon_window)
        *icon_window = hwnd;
    ShowWindow(hwnd, SW_SHOWMINIMIZED);
    UpdateWindow(hwnd);
    return 1;
}

int16_t DESTROYICONWIN(void)
{
    if (KVAUX_INTERRUPTBOX_WINDOW())
        DESTROYINTERRUPTBOX();
    if (KVAUX_WAITBOX_WINDOW())
        SHOWWAITMSG(nullptr); // gives input and the cursor back as well
    if (KVAUX_IS_WINDOW_OF(ICON.window, KVAUX_ICON_CLASS, "Kestrova")) {
        SendMessage(ICON.window, WM_COMMAND, KVAUX_ICON_QUIT, 0);
        // kvaux may be unloaded while Excel's window lives on: the window must not outlive its
        // procedure, so it goes now rather than with its owner.
        DestroyWindow(ICON.window);
    }
    // Command 101 let the font go, as did a window that went with its owner; a handle left from
    // before the window system started afresh names nothing of ours.
    ICON.window = 0;
    ICON.font = 0;
    if (ICON.class_registered)
        UnregisterClass(KVAUX_ICON_CLASS, KVAUX_HINSTANCE);
    ICON.class_registered = 0;
    return 1;
}

void SHOWICON(int16_t flag)
{
    if (!ICON.window)
        return;
    ShowWindow(ICON.window, flag ? SW_SHOWMINIMIZED : SW_HIDE);
    UpdateWindow(ICON.window);
}

int16_t UPDATEICON(uint16_t use_unseen, NETSIZES_STRUCT description, int32_t elapsed, int16_t training,
                   const MB_STRUCT *mb, const ALGOSTRUCT *algo)
{
    if (!ICON.window)
        return 0;
    ICON.unseen = use_unseen ? 1 : 0;
    ICON.training = training ? 1 : 0;
    ICON.time = mb && mb->auto_expert ? 1 : 0;
    ICON.algorithm = algo ? algo->algorithm : 0;
    float error = use_unseen ? description.unseen_error : description.train_error;
    if (error > 100.0f)
        error = 100.0f;
    char text[64];
    DTOA(error, text, 5);
    COPY_LINE(ICON.error_text, text);
    if (ICON.time)
        MAKE_TIMESTR(text, elapsed);
    else
        KV_WSPRINTF(text, sizeof text, "%ld", description.cycles);
    COPY_LINE(ICON.count_text, text);
    InvalidateRect(ICON.window, nullptr, TRUE);
    UpdateWindow(ICON.window);
    if (KVAUX_SPECIFICS() < 5)
        ACTIVATE_EXCEL();
    return 1;
}

int16_t TELL_ICON_TRAINING(void)
{
    ICON.training = 1;
    return 1;
}

int16_t TELL_ICON_NOT_TRAINING(void)
{
    ICON.training = 0;
    return 1;
}

int16_t SET_CURRENT_HDLG(HWND dialog)
{
    ICON.current_dialog = dialog;
    return 1;
}

void KVAUX_CENTRE_BOX(HWND box)
{
    RECT r;
    if (GetWindowRect(box, &r)) {
        int x = (int)((GetSystemMetrics(SM_CXSCREEN) - (r.right - r.left)) * 0.5);
        int y = (int)((GetSystemMetrics(SM_CYSCREEN) - (r.bottom - r.top)) * 0.5);
        SetWindowPos(box, 0, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    }
    SET_CURRENT_HDLG(box);
}

HWND KVAUX_ICON_WINDOW(void)
{
    return ICON.window;
}

HWND KVAUX_EXCEL_WINDOW(void)
{
    return ICON.excel;
}

HWND KVAUX_CURRENT_HDLG(void)
{
    return ICON.current_dialog;
}

const char *KVAUX_ICON_LINE(int line)
{
    return line == 1 ? ICON.error_text : line == 2 ? ICON.count_text : "";
}
