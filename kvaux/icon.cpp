// icon — the progress icon: a popup window that is only ever shown minimised and paints the
// current error and the cycles (or the elapsed time) into its icon area.
#include "kvaux/icon.h"

#include <cstring>

#include "kvaux/kvaux.h"

#define ICON_LINE_ROOM 20 // 19 characters and the 0

static HWND ICONWINDOW = 0;
static int CLASS_REGISTERED = 0;
static HWND EXCELWINDOW = 0;
static HINSTANCE CALLER_INSTANCE = 0;
static HFONT ICONFONT = 0;
static char ERROR_TEXT[ICON_LINE_ROOM];
static char COUNT_TEXT[ICON_LINE_ROOM];
static int16_t UNSEEN_FLAG = 0;
static int16_t TRAINING_FLAG = 0;
static int16_t TIME_FLAG = 0;
static uint16_t ALGORITHM = 0;
static HWND CURRENT_HDLG = 0;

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
    SetActiveWindow(EXCELWINDOW);
}

static void COPY_LINE(char *line, const char *text)
{
    strncpy(line, text, ICON_LINE_ROOM - 1);
    line[ICON_LINE_ROOM - 1] = 0;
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
    HGDIOBJ old_font = SelectObject(hdc, ICONFONT);
    SetBkMode(hdc, OPAQUE);
    if (UNSEEN_FLAG)
        SetBkColor(hdc, RGB(60, 255, 60)); // light green: line 1 is the unseen data's error
    if (TRAINING_FLAG)
        SetTextColor(hdc, ALGORITHM == KV_ALGO_BACKPERC ? RGB(255, 0, 0) : RGB(0, 255, 0));
    else
        SetTextColor(hdc, RGB(0, 0, 0));
    TextOut(hdc, 0, 0, ERROR_TEXT, (int)strlen(ERROR_TEXT));
    SetBkColor(hdc, RGB(255, 255, 255));
    int count = (int)strlen(COUNT_TEXT);
    if (TIME_FLAG)
        count = count > 3 ? count - 3 : 0; // hh:mm: the seconds would change too fast to read
    TextOut(hdc, 0, 20, COUNT_TEXT, count);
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
            if (ICONFONT)
                DeleteObject(ICONFONT);
            ICONFONT = 0;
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
        else if (CURRENT_HDLG)
            SetActiveWindow(CURRENT_HDLG);
        else
            ACTIVATE_EXCEL();
        return 0;
    case WM_SHOWWINDOW:
    case WM_SETFOCUS:
        return 0;
    case WM_DESTROY:
        // Gone with its owner, Excel's main window: nothing of it may be used again.
        if (hwnd == ICONWINDOW) {
            if (ICONFONT)
                DeleteObject(ICONFONT);
            ICONFONT = 0;
            ICONWINDOW = 0;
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
    if (!KVAUX_IS_WINDOW_OF(ICONWINDOW, KVAUX_ICON_CLASS, "Kestrova")) {
        // No icon of ours is up: what the handles name, if anything, is not ours to free (the
        // window system was started afresh), and a class left by a window that went with its
        // owner is registered again below.
        ICONWINDOW = 0;
        ICONFONT = 0;
        if (CLASS_REGISTERED)
            UnregisterClass(KVAUX_ICON_CLASS, KVAUX_HINSTANCE);
        CLASS_REGISTERED = 0;
    }
    EXCELWINDOW = excel_window;
    CALLER_INSTANCE = instance;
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
    CLASS_REGISTERED = 1;
    HWND hwnd = CreateWindow(KVAUX_ICON_CLASS, "Kestrova", WS_POPUP | WS_SYSMENU, 20, 500, 50, 50, excel_window, 0,
                             instance, nullptr);
    if (!hwnd) {
        UnregisterClass(KVAUX_ICON_CLASS, KVAUX_HINSTANCE);
        CLASS_REGISTERED = 0;
        DeleteObject(font);
        return 0;
    }
    if (ICONFONT)
        DeleteObject(ICONFONT);
    ICONFONT = font;
    ICONWINDOW = hwnd;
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
    if (KVAUX_IS_WINDOW_OF(ICONWINDOW, KVAUX_ICON_CLASS, "Kestrova")) {
        SendMessage(ICONWINDOW, WM_COMMAND, KVAUX_ICON_QUIT, 0);
        // kvaux may be unloaded while Excel's window lives on: the window must not outlive its
        // procedure, so it goes now rather than with its owner.
        DestroyWindow(ICONWINDOW);
    }
    // Command 101 let the font go, as did a window that went with its owner; a handle left from
    // before the window system started afresh names nothing of ours.
    ICONWINDOW = 0;
    ICONFONT = 0;
    if (CLASS_REGISTERED)
        UnregisterClass(KVAUX_ICON_CLASS, KVAUX_HINSTANCE);
    CLASS_REGISTERED = 0;
    return 1;
}

void SHOWICON(int16_t flag)
{
    if (!ICONWINDOW)
        return;
    ShowWindow(ICONWINDOW, flag ? SW_SHOWMINIMIZED : SW_HIDE);
    UpdateWindow(ICONWINDOW);
}

int16_t UPDATEICON(uint16_t use_unseen, NETSIZES_STRUCT description, int32_t elapsed, int16_t training,
                   const MB_STRUCT *mb, const ALGOSTRUCT *algo)
{
    if (!ICONWINDOW)
        return 0;
    UNSEEN_FLAG = use_unseen ? 1 : 0;
    TRAINING_FLAG = training ? 1 : 0;
    TIME_FLAG = mb && mb->auto_expert ? 1 : 0;
    ALGORITHM = algo ? algo->algorithm : 0;
    float error = use_unseen ? description.unseen_error : description.train_error;
    if (error > 100.0f)
        error = 100.0f;
    char text[64];
    DTOA(error, text, 5);
    COPY_LINE(ERROR_TEXT, text);
    if (TIME_FLAG)
        MAKE_TIMESTR(text, elapsed);
    else
        KV_WSPRINTF(text, sizeof text, "%ld", description.cycles);
    COPY_LINE(COUNT_TEXT, text);
    InvalidateRect(ICONWINDOW, nullptr, TRUE);
    UpdateWindow(ICONWINDOW);
    if (KVAUX_SPECIFICS() < 5)
        ACTIVATE_EXCEL();
    return 1;
}

int16_t TELL_ICON_TRAINING(void)
{
    TRAINING_FLAG = 1;
    return 1;
}

int16_t TELL_ICON_NOT_TRAINING(void)
{
    TRAINING_FLAG = 0;
    return 1;
}

int16_t SET_CURRENT_HDLG(HWND dialog)
{
    CURRENT_HDLG = dialog;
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
    return ICONWINDOW;
}

HWND KVAUX_EXCEL_WINDOW(void)
{
    return EXCELWINDOW;
}

HWND KVAUX_CURRENT_HDLG(void)
{
    return CURRENT_HDLG;
}

const char *KVAUX_ICON_LINE(int line)
{
    return line == 1 ? ERROR_TEXT : line == 2 ? COUNT_TEXT : "";
}
