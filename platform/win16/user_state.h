// user_state — the state window.cpp and queue.cpp share (not for other libraries).
#pragma once
#include "win16.h"

#include <deque>
#include <map>
#include <string>
#include <vector>

namespace kvuser {

struct WindowClass {
    WNDCLASS wc{};
    std::string name;
    bool registered = false; // false: made up by KVWIN_CREATE for its class name
    int windows = 0;         // windows of this class alive
};

struct Window {
    std::string class_name; // key into State::classes, upper case
    WNDPROC proc = nullptr;
    HWND parent = 0;
    int id = 0;
    DWORD style = 0;
    std::string text;
    bool enabled = true;
    bool visible = false;
    bool needs_paint = false;
    bool needs_erase = false; // the pending paint must erase the background first
    bool minimized = false;
    bool destroying = false;
    RECT rect{0, 0, 0, 0};
    KvPaintRecord paint;      // what was drawn (gdi.cpp)
    HDC dc = 0;               // the window's DC while one is out
    DLGPROC dialog_proc = nullptr; // a dialog's procedure (dialog.cpp)
    bool dialog_ended = false;     // EndDialog was called
    int dialog_result = 0;
    // Control state (controls.cpp): list and combo strings, selection, button check.
    std::vector<std::string> items;
    long item_bytes = 0;
    int selection = -1;
    UINT check = 0;
};

struct GdiObject {
    enum Kind { BRUSH, FONT } kind = BRUSH;
    bool stock = false;
    COLORREF color = 0;    // a brush's colour
    std::string face;      // a font's face
    int height = 0, width = 0, weight = 0;
};

struct DeviceContext {
    HWND hwnd = 0;
    COLORREF text_color = 0x000000;
    COLORREF bk_color = 0xFFFFFF;
    int bk_mode = 2; // OPAQUE
    HGDIOBJ font = 0;  // 0: the system font
    HGDIOBJ brush = 0;
};

struct DialogResource {
    HINSTANCE instance;
    std::string name; // upper case
    const KVDLG_TEMPLATE *dialog;
};

struct Timer {
    HWND hwnd;
    UINT id;
    UINT ms;
    TIMERPROC proc;
    DWORD due; // GetTickCount when it fires next
};

struct State {
    std::map<std::string, WindowClass> classes; // by upper-case name
    std::map<HWND, Window> windows;
    HWND next_hwnd = 0x2000; // counts up, skipping live ones
    HWND active = 0;
    HWND focus = 0;
    std::deque<MSG> queue;
    bool quit = false;
    int quit_code = 0;
    std::vector<Timer> timers;
    unsigned char key_down[256] = {};    // as the queue's key messages say
    unsigned char key_toggle[256] = {};  // flipped by each press taken from the queue
    unsigned char async_down[256] = {};  // hardware state now
    unsigned char async_since[256] = {}; // pressed since GetAsyncKeyState last asked
    bool input_enabled = true;
    HCURSOR cursor = 0;
    int cursor_count = 0;
    POINT cursor_pos{512, 384};
    bool clipped = false;
    RECT clip{0, 0, 0, 0};
    int (*idle_hook)(void *) = nullptr;
    void *idle_context = nullptr;
    bool in_idle_hook = false;
    bool blocking = false;
    long starved = 0;
    std::map<HGDIOBJ, GdiObject> gdi_objects; // made ones; stock ones answer without an entry
    HGDIOBJ next_gdi = 0x3000;
    std::map<HDC, DeviceContext> dcs;
    HDC next_dc = 0x5000;
    std::vector<DialogResource> dialogs;
};

State &state();
Window *window(HWND hwnd);
void drain_inbox(); // takes what other threads posted into the queue
void forget_window_messages(HWND hwnd);
// Makes one of the built-in control classes (or the dialog class "#32770") exist when key, an
// upper-case class name, names one; false otherwise (controls.cpp).
bool system_class(const std::string &key);
LRESULT dialog_frame_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam); // dialog.cpp

} // namespace kvuser
