// user — windows, the message queue, keys and cursor: the USER services the add-in uses.
//
// One thread (the host's main thread) owns all of it. The only call other threads may make
// is KVQUEUE_POST_FROM_ANY_THREAD; the main thread takes those messages into its queue the
// next time it looks at the queue or at the key state.
#pragma once
#include "win16.h"

#include <string>
#include <vector>

typedef intptr_t LONG_PTR; // window longs hold native pointers (GWL_WNDPROC)
typedef WORD ATOM;
typedef uint16_t HCURSOR;
typedef uint16_t HICON;
typedef uint16_t HBRUSH;
typedef uint16_t HMENU;
typedef int16_t SHORT;
typedef LRESULT (*WNDPROC)(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
typedef void (*TIMERPROC)(HWND hwnd, UINT message, UINT id, DWORD time);

struct POINT {
    int x, y;
};
struct RECT {
    int left, top, right, bottom;
};
struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time; // GetTickCount when posted
    POINT pt;   // cursor position when posted
};
struct WNDCLASS {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
};
struct CREATESTRUCT { // what WM_CREATE's lParam points to
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy, cx, y, x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
};

// ---- messages ------------------------------------------------------------------------------
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_SETREDRAW 0x000B
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUERYENDSESSION 0x0011
#define WM_QUIT 0x0012
#define WM_ERASEBKGND 0x0014
#define WM_ENDSESSION 0x0016
#define WM_SHOWWINDOW 0x0018
#define WM_ACTIVATEAPP 0x001C
#define WM_SETCURSOR 0x0020
#define WM_MOUSEACTIVATE 0x0021
#define WM_SETFONT 0x0030
#define WM_GETFONT 0x0031
#define WM_NCDESTROY 0x0082
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_SYSCHAR 0x0106
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define WM_HSCROLL 0x0114
#define WM_VSCROLL 0x0115
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_LBUTTONDBLCLK 0x0203
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
#define WM_USER 0x0400

#define SC_SIZE 0xF000
#define SC_MOVE 0xF010
#define SC_MINIMIZE 0xF020
#define SC_MAXIMIZE 0xF030
#define SC_CLOSE 0xF060
#define SC_RESTORE 0xF120
#define SC_TASKLIST 0xF130
#define SC_SCREENSAVE 0xF140

#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
#define PM_NOYIELD 0x0002

// ---- keys ----------------------------------------------------------------------------------
#define VK_CANCEL 0x03
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_PAUSE 0x13
#define VK_CAPITAL 0x14
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_INSERT 0x2D
#define VK_DELETE 0x2E
#define VK_F1 0x70

// ---- window styles, show commands, window longs --------------------------------------------
#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_MINIMIZE 0x20000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_SYSMENU 0x00080000L

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9

#define GWL_WNDPROC (-4)
#define GWL_ID (-12)
#define GWL_STYLE (-16)
#define GCW_HBRBACKGROUND (-10)
#define GCW_HCURSOR (-12)
#define GCW_HICON (-14)

#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004

#define SM_CXSCREEN 0
#define SM_CYSCREEN 1

#define MAKEINTRESOURCE(i) (reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(static_cast<WORD>(i))))
#define IDC_ARROW MAKEINTRESOURCE(32512)
#define IDC_IBEAM MAKEINTRESOURCE(32513)
#define IDC_WAIT MAKEINTRESOURCE(32514)
#define IDC_CROSS MAKEINTRESOURCE(32515)

extern "C" {
// ---- windows -------------------------------------------------------------------------------
// A window's procedure gets WM_CREATE (lParam: CREATESTRUCT *) when made; answering -1 undoes
// the window and CreateWindow answers 0. A child's ID is the hMenu argument.
ATOM RegisterClass(const WNDCLASS *wc);           // 0 when the name is taken or missing
BOOL UnregisterClass(LPCSTR name, HINSTANCE instance); // refused while a window of it exists
HWND CreateWindow(LPCSTR class_name, LPCSTR title, DWORD style, int x, int y, int width, int height,
                  HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
// The same without a registered class: the class name only names it (GetClassName).
HWND KVWIN_CREATE(const char *class_name, WNDPROC proc, HWND parent);
BOOL DestroyWindow(HWND hwnd); // children first get WM_DESTROY after their parent, as in Windows
BOOL IsWindow(HWND hwnd);
HWND GetParent(HWND hwnd);
HWND GetDlgItem(HWND parent, int id);
int GetDlgCtrlID(HWND hwnd);
int GetClassName(HWND hwnd, LPSTR out, int size);
HWND GetActiveWindow(void);
HWND SetActiveWindow(HWND hwnd); // the previous one; sends WM_ACTIVATE to both
HWND GetFocus(void);
HWND SetFocus(HWND hwnd);        // the previous one; WM_KILLFOCUS to it, WM_SETFOCUS to the new
LONG_PTR GetWindowLong(HWND hwnd, int index);
LONG_PTR SetWindowLong(HWND hwnd, int index, LONG_PTR value); // the previous value
WORD GetClassWord(HWND hwnd, int index);
WORD SetClassWord(HWND hwnd, int index, WORD value);
LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
// Keeps the window text (WM_SETTEXT/WM_GETTEXT/WM_GETTEXTLENGTH), destroys on WM_CLOSE, turns
// SC_CLOSE into WM_CLOSE; answers 0 to the rest.
LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
BOOL SetWindowText(HWND hwnd, LPCSTR text);          // through WM_SETTEXT, so subclasses see it
int GetWindowText(HWND hwnd, LPSTR out, int size);   // through WM_GETTEXT; characters copied
int GetWindowTextLength(HWND hwnd);
BOOL EnableWindow(HWND hwnd, BOOL enable);           // non-zero when it was disabled before
BOOL IsWindowEnabled(HWND hwnd);
BOOL ShowWindow(HWND hwnd, int command);             // non-zero when it was visible before
BOOL IsWindowVisible(HWND hwnd);
BOOL GetWindowRect(HWND hwnd, RECT *rect);
BOOL GetClientRect(HWND hwnd, RECT *rect);
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
BOOL SetWindowPos(HWND hwnd, HWND after, int x, int y, int width, int height, UINT flags);
// Painting: InvalidateRect marks the window; WM_PAINT comes when the queue is otherwise empty,
// or at once through UpdateWindow. What the procedure draws is recorded (gdi, below).
BOOL InvalidateRect(HWND hwnd, const RECT *rect, BOOL erase);
BOOL UpdateWindow(HWND hwnd);
BOOL IsIconic(HWND hwnd); // shown minimised (SW_SHOWMINIMIZED, SW_MINIMIZE, SW_SHOWMINNOACTIVE)
int GetSystemMetrics(int index); // the screen is 1024 x 768

// ---- message queue ---------------------------------------------------------------------------
// One queue, first in first out. When no posted message matches, PeekMessage and GetMessage
// call the idle hook (if any; not while it runs), then look again; after that come WM_QUIT
// (from PostQuitMessage), WM_PAINT for a marked window, WM_TIMER for a due timer.
// GetMessage never waits unless KVQUEUE_SET_BLOCKING(1): when nothing can arrive it answers 0
// with a WM_QUIT message (wParam 0) and KVQUEUE_STARVED counts it. With blocking on, it waits
// for a message from another thread or a due timer.
BOOL PostMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam); // hwnd 0: for the task
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam); // 0 for no window
BOOL PeekMessage(MSG *msg, HWND hwnd, UINT first, UINT last, UINT remove);
BOOL GetMessage(MSG *msg, HWND hwnd, UINT first, UINT last); // 0 for WM_QUIT
BOOL TranslateMessage(const MSG *msg); // posts WM_CHAR for a character key's WM_KEYDOWN
LRESULT DispatchMessage(const MSG *msg);
void PostQuitMessage(int code);
UINT SetTimer(HWND hwnd, UINT id, UINT ms, TIMERPROC proc); // the timer's id, 0 on failure
BOOL KillTimer(HWND hwnd, UINT id);

// The only call other threads may make: the message waits in an inbox until the main thread
// next looks at the queue or the key state. WM_KEYDOWN/WM_KEYUP also press and release the key.
void KVQUEUE_POST_FROM_ANY_THREAD(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
// Called when the queue has nothing for PeekMessage/GetMessage; answers non-zero when it
// posted something. Null removes it. A hook that posts on every call keeps a
// "while (PeekMessage(...))" loop going: post only what the script holds.
void KVQUEUE_SET_IDLE_HOOK(int (*hook)(void *context), void *context);
void KVQUEUE_SET_BLOCKING(int on);
int KVQUEUE_LENGTH(void);   // messages waiting (posted ones, not counting the inbox)
long KVQUEUE_STARVED(void); // times GetMessage answered 0 because nothing could arrive

// ---- keys, cursor and hardware input -----------------------------------------------------------
// GetAsyncKeyState: 0x8000 while down, plus 0x0001 when pressed since the last call asked.
// GetKeyState follows the key messages taken from the queue: negative while down, low bit
// toggled by each press.
SHORT GetKeyState(int vk);
SHORT GetAsyncKeyState(int vk);
// Hardware input as a person makes it: sets the key state and posts WM_KEYDOWN / WM_KEYUP to
// the focus window (else the active window, else the task). Dropped while hardware input is off.
void KVKEY_PRESS(int vk);
void KVKEY_RELEASE(int vk);
void KVKEY_TYPE(const char *text); // WM_CHAR per character to the focus window
BOOL EnableHardwareInput(BOOL enable); // the previous state
int KVINPUT_ENABLED(void);
HCURSOR LoadCursor(HINSTANCE instance, LPCSTR name); // IDC_ARROW, IDC_WAIT, ...; 0 for others
HCURSOR SetCursor(HCURSOR cursor);                   // the previous; 0 = no cursor
HCURSOR KVCURSOR_CURRENT(void);
const char *KVCURSOR_NAME(HCURSOR cursor);           // "arrow", "ibeam", "wait", "cross", "none"
int ShowCursor(BOOL show);                           // the new display count; shown while >= 0
BOOL GetCursorPos(POINT *pt);
BOOL SetCursorPos(int x, int y);
void ClipCursor(const RECT *rect);                   // null frees the cursor
int KVCURSOR_CLIP(RECT *rect);                       // 1 and the rectangle while confined

// Test teardown: forgets every window, class, message, timer and key, without sending anything.
void KVUSER_RESET(void);
}

// ---- drawing (GDI) -----------------------------------------------------------------------------
// Nothing reaches a screen: every window keeps a record of what its procedure drew, which tests
// and the workbench read (KVPAINT_RECORD). BeginPaint starts the record afresh, so after a
// paint it holds exactly what that paint drew; GetDC adds to it.
typedef uint16_t HDC;
typedef uint16_t HFONT;
typedef uint16_t HGDIOBJ;
typedef uint32_t COLORREF;

#define RGB(r, g, b) \
    (static_cast<COLORREF>(static_cast<BYTE>(r)) | (static_cast<COLORREF>(static_cast<BYTE>(g)) << 8) | \
     (static_cast<COLORREF>(static_cast<BYTE>(b)) << 16))
#define GetRValue(c) (static_cast<BYTE>((c) & 0xFF))
#define GetGValue(c) (static_cast<BYTE>(((c) >> 8) & 0xFF))
#define GetBValue(c) (static_cast<BYTE>(((c) >> 16) & 0xFF))

#define TRANSPARENT 1
#define OPAQUE 2

#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define SYSTEM_FONT 13

#define FW_NORMAL 400
#define FW_BOLD 700
#define PROOF_QUALITY 2

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;  // the background still had to be erased when painting began
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[16];
};

extern "C" {
// BeginPaint validates the window; when the invalidation asked for erasing it sends
// WM_ERASEBKGND (wParam: the DC) and, when the procedure leaves that to DefWindowProc (answer
// 0), fills the client area with the class brush. One DC per window at a time.
HDC BeginPaint(HWND hwnd, PAINTSTRUCT *paint);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT *paint);
HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC hdc); // 1 when released
// A fresh DC draws black text on white, opaque, with the system font.
COLORREF SetTextColor(HDC hdc, COLORREF color); // the previous colour
COLORREF SetBkColor(HDC hdc, COLORREF color);
COLORREF GetTextColor(HDC hdc);
COLORREF GetBkColor(HDC hdc);
int SetBkMode(HDC hdc, int mode); // the previous mode; 0 for a bad DC
BOOL TextOut(HDC hdc, int x, int y, LPCSTR text, int count);
int FillRect(HDC hdc, const RECT *rect, HBRUSH brush);
HBRUSH CreateSolidBrush(COLORREF color);
HFONT CreateFont(int height, int width, int escapement, int orientation, int weight, BYTE italic,
                 BYTE underline, BYTE strike_out, BYTE char_set, BYTE out_precision, BYTE clip_precision,
                 BYTE quality, BYTE pitch_and_family, LPCSTR face);
HGDIOBJ GetStockObject(int index);
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object); // the object it replaces; 0 for a bad DC or object
BOOL DeleteObject(HGDIOBJ object); // refused for stock objects and for one selected into a DC
// GDI objects made and not deleted (stock objects do not count): a leak check.
int KVGDI_LIVE_OBJECTS(void);
}

// One TextOut as recorded: where, what, and the DC's colours and font at the time.
struct KvTextRun {
    int x = 0, y = 0;
    std::string text;
    COLORREF text_color = 0;
    COLORREF bk_color = 0;
    int bk_mode = OPAQUE;
    std::string font; // face of the selected font, "System" for the system font
    int font_height = 0;
};
struct KvPaintRecord {
    int paints = 0;          // BeginPaint calls so far
    bool filled = false;     // a FillRect or background erase since the record began
    COLORREF fill = 0;       // colour of the last fill
    RECT fill_rect{0, 0, 0, 0};
    std::vector<KvTextRun> runs; // in drawing order
};
// The window's record; null for no window.
const KvPaintRecord *KVPAINT_RECORD(HWND hwnd);

// ---- controls and dialogs --------------------------------------------------------------------------
// The control classes "STATIC", "BUTTON", "EDIT", "LISTBOX" and "COMBOBOX" exist without being
// registered. Their texts go through WM_SETTEXT/WM_GETTEXT as in any window.
#define WS_TABSTOP 0x00010000L
#define WS_GROUP 0x00020000L
#define SS_LEFT 0x0000L
#define SS_CENTER 0x0001L
#define SS_RIGHT 0x0002L
#define SS_ICON 0x0003L
#define SS_NOPREFIX 0x0080L
#define BS_PUSHBUTTON 0x0000L
#define BS_DEFPUSHBUTTON 0x0001L
#define BS_CHECKBOX 0x0002L
#define BS_AUTOCHECKBOX 0x0003L
#define BS_RADIOBUTTON 0x0004L
#define BS_AUTORADIOBUTTON 0x0009L
#define ES_CENTER 0x0001L
#define ES_MULTILINE 0x0004L
#define LBS_SORT 0x0002L
#define CBS_DROPDOWN 0x0002L
#define CBS_DROPDOWNLIST 0x0003L
#define CBS_SORT 0x0100L

#define BM_GETCHECK (WM_USER + 0)
#define BM_SETCHECK (WM_USER + 1)
#define BST_UNCHECKED 0
#define BST_CHECKED 1
#define BST_INDETERMINATE 2

#define LB_ADDSTRING (WM_USER + 1)
#define LB_INSERTSTRING (WM_USER + 2)
#define LB_DELETESTRING (WM_USER + 3)
#define LB_RESETCONTENT (WM_USER + 5)
#define LB_SETCURSEL (WM_USER + 7)
#define LB_GETCURSEL (WM_USER + 9)
#define LB_GETTEXT (WM_USER + 10)
#define LB_GETTEXTLEN (WM_USER + 11)
#define LB_GETCOUNT (WM_USER + 12)
#define LB_OKAY 0
#define LB_ERR (-1)
#define LB_ERRSPACE (-2)

#define CB_ADDSTRING (WM_USER + 3)
#define CB_DELETESTRING (WM_USER + 4)
#define CB_GETCOUNT (WM_USER + 6)
#define CB_GETCURSEL (WM_USER + 7)
#define CB_GETLBTEXT (WM_USER + 8)
#define CB_GETLBTEXTLEN (WM_USER + 9)
#define CB_INSERTSTRING (WM_USER + 10)
#define CB_RESETCONTENT (WM_USER + 11)
#define CB_SETCURSEL (WM_USER + 14)
#define CB_OKAY 0
#define CB_ERR (-1)
#define CB_ERRSPACE (-2)

// A list or combo box holds at most this many bytes of strings (each with its 0), as the 64 KB
// segment of a Windows 3.1 list box did; a string that does not fit answers LB_ERRSPACE.
#define KV_LISTBOX_ROOM 65535L

#define BN_CLICKED 0
#define EN_CHANGE 0x0300
#define MAKELONG(low, high) \
    (static_cast<LPARAM>(static_cast<uint32_t>(static_cast<WORD>(low)) | (static_cast<uint32_t>(static_cast<WORD>(high)) << 16)))
#define MAKELPARAM(low, high) MAKELONG(low, high)
#define LOWORD(l) (static_cast<WORD>(static_cast<uint32_t>(l) & 0xFFFF))
#define HIWORD(l) (static_cast<WORD>((static_cast<uint32_t>(l) >> 16) & 0xFFFF))

// What a person does to controls arrives as messages: WM_LBUTTONUP on a button clicks it (an
// auto check box toggles, an auto radio button is checked and the others of its group cleared)
// and tells the parent WM_COMMAND(id, MAKELONG(button, BN_CLICKED)); WM_CHAR into an edit types
// (backspace, 8, takes the last character away) and tells the parent EN_CHANGE the same way.

// A dialog procedure answers non-zero for a message it handled; the rest get DefWindowProc.
typedef BOOL (*DLGPROC)(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

// A dialog template: what a dialog resource holds. Places and sizes are dialog units; one unit
// is two pixels either way (the system font's cell is 8 x 16 pixels).
struct KVDLG_ITEM {
    const char *class_name; // "STATIC", "BUTTON", "EDIT", "LISTBOX", "COMBOBOX"
    const char *text;
    int id;
    int x, y, cx, cy;
    DWORD style; // WS_CHILD is added
};
struct KVDLG_TEMPLATE {
    const char *name; // the resource name, matched without regard to case
    const char *caption;
    DWORD style;
    int x, y, cx, cy;
    const KVDLG_ITEM *items;
    int count;
};

extern "C" {
// Makes the template known as a resource of instance. The template must outlive its use.
// Registering the same name of the same instance again replaces it.
BOOL KVDLG_REGISTER_TEMPLATE(HINSTANCE instance, const KVDLG_TEMPLATE *dialog);
// A modeless dialog: the frame window (class "#32770") owned by owner, its controls, then
// WM_INITDIALOG (wParam: the first control with WS_TABSTOP, lParam: param) to the procedure;
// when that answers non-zero the focus goes to that control. Shown when the template has
// WS_VISIBLE. 0 when the template is unknown, the owner is no window or there is no procedure.
HWND CreateDialog(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC proc);
HWND CreateDialogParam(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param);
HWND CreateDialogIndirectParam(HINSTANCE instance, const KVDLG_TEMPLATE *dialog, HWND owner, DLGPROC proc,
                               LPARAM param);
LRESULT DefDlgProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
// A modal dialog: the owner is disabled, the queue is pumped (through IsDialogMessage) until the
// procedure calls EndDialog, then the dialog goes, the owner is enabled and activated again, and
// the value given to EndDialog comes back. -1 when the dialog cannot be made, or when nothing
// more can arrive (GetMessage starved: a script ran out) before EndDialog; a WM_QUIT posted while
// the dialog is up ends it with -1 too and is posted again for the caller's loop.
int DialogBoxParam(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param);
int DialogBoxIndirectParam(HINSTANCE instance, const KVDLG_TEMPLATE *dialog, HWND owner, DLGPROC proc,
                           LPARAM param);
BOOL EndDialog(HWND dialog, int result); // a modeless dialog is only hidden
// Keys meant for the dialog: Enter is WM_COMMAND IDOK, ESC is IDCANCEL, Tab moves the focus to
// the next control with WS_TABSTOP. TRUE when the message was the dialog's and has been handled
// (and must not be dispatched again).
BOOL IsDialogMessage(HWND dialog, MSG *msg);
LRESULT SendDlgItemMessage(HWND dialog, int id, UINT message, WPARAM wparam, LPARAM lparam); // 0: no control
BOOL SetDlgItemText(HWND dialog, int id, LPCSTR text);
int GetDlgItemText(HWND dialog, int id, LPSTR out, int size);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
// The text a static control or button shows: "&&" shows as "&", a single "&" only underlines
// the next character and is not shown (none of that with SS_NOPREFIX). Characters copied.
int KVCTL_SHOWN_TEXT(HWND control, LPSTR out, int size);
}
