// window — the window table: classes, creation and destruction, procedures and subclassing,
// texts, focus and activation, places on the screen, cursor.
#include "user_state.h"

#include <cctype>
#include <cstring>

namespace kvuser {

// Keeps simulated windows and their classes in tables held by one shared State, and maps the
// Win16-style calls onto them. Both creation paths meet in make_window, which fills the record
// before WM_CREATE is sent; DestroyWindow undoes it, children included. Texts, closing and
// painting travel as messages, so a window's procedure answers first and DefWindowProc supplies
// the stock behaviour. Sending a message can run code that changes the tables, so a Window pointer
// taken earlier must be looked up again before it is used afterwards.
State &state()
{
    static State s;
    return s;
}

Window *window(HWND hwnd)
{
    // Handle 0 stands for no window, so it gives null whatever the table holds.
    auto it = state().windows.find(hwnd);
    return it == state().windows.end() || !hwnd ? nullptr : &it->second;
}

} // namespace kvuser

using namespace kvuser;

namespace {

// Class names are compared without regard to case, so this makes the key of the class table; a
// null name becomes the empty key.
std::string upper(const char *s)
{
    std::string u = s ? s : "";
    for (char &c : u)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

HWND new_handle()
{
    State &s = state();
    // Skips 0, which callers read as failure, and any number still in use.
    while (s.next_hwnd == 0 || s.windows.count(s.next_hwnd))
        s.next_hwnd++;
    return s.next_hwnd++;
}

HWND make_window(const std::string &class_key, WNDPROC proc, LPCSTR title, DWORD style, int x, int y,
                 int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param)
{
    State &s = state();
    // The parent is checked before a handle or record exists, so a refusal leaves nothing to undo.
    if (!proc || (parent && !window(parent)))
        return 0;
    HWND h = new_handle();
    Window &w = s.windows[h];
    w.class_name = class_key;
    w.proc = proc;
    w.parent = parent;
    // The menu argument doubles as the control id when the window is a child or has a parent;
    // otherwise the id is 0.
    w.id = (style & WS_CHILD) || parent ? menu : 0;
    w.style = style;
    w.text = title ? title : "";
    // Enabled and visible are copied out of the style here and then live on their own:
    // EnableWindow and ShowWindow change these fields, not the style bits.
    w.enabled = !(style & WS_DISABLED);
    w.visible = (style & WS_VISIBLE) != 0;
    w.rect = {x, y, x + width, y + height};
    // Counted before WM_CREATE goes out, so the class cannot be unregistered while its window is
    // being created.
    s.classes[class_key].windows++;
    // The fields are filled by position, with height before width and y before x. The record lives
    // on this stack, so a procedure must not keep the pointer after WM_CREATE.
    CREATESTRUCT cs{param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style), title,
                    s.classes[class_key].name.c_str()};
    // An answer of -1 refuses the creation. The window is already in the table, so it is taken
    // down by DestroyWindow and still receives WM_DESTROY and WM_NCDESTROY.
    if (SendMessage(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(h);
        return 0;
    }
    // The procedure may have destroyed its own window during WM_CREATE; the caller then gets 0
    // instead of a dead handle.
    return window(h) ? h : 0;
}

const char *const kCursorNames[] = {"arrow", "ibeam", "wait", "cross"};
constexpr HCURSOR kFirstCursor = 0x7F00; // the arrow; the others follow

} // namespace

extern "C" ATOM RegisterClass(const WNDCLASS *wc)
{
    if (!wc || !wc->lpszClassName || !*wc->lpszClassName || !wc->lpfnWndProc)
        return 0;
    State &s = state();
    std::string key = upper(wc->lpszClassName);
    auto it = s.classes.find(key);
    // An unregistered entry may already exist because KVWIN_CREATE made it. It is filled in below
    // and keeps its window count.
    if (it != s.classes.end() && it->second.registered)
        return 0;
    WindowClass &c = s.classes[key];
    c.wc = *wc;
    c.name = wc->lpszClassName;
    // Points at the table's own copy, since the caller's name may be gone later.
    c.wc.lpszClassName = c.name.c_str();
    c.wc.lpszMenuName = nullptr; // not kept: the caller's text may not outlive the class
    c.registered = true;
    static ATOM next_atom = 0xC000; // where Windows' string atoms start
    // Stops at 0xFFFF, because one more step would wrap the 16-bit atom to 0, which means failure.
    return next_atom < 0xFFFF ? next_atom++ : next_atom;
}

extern "C" BOOL UnregisterClass(LPCSTR name, HINSTANCE instance)
{
    State &s = state();
    auto it = s.classes.find(upper(name));
    // A class with living windows stays, as they still look up their name and class words in it.
    if (it == s.classes.end() || !it->second.registered || it->second.windows > 0)
        return FALSE;
    s.classes.erase(it);
    return TRUE;
}

extern "C" HWND CreateWindow(LPCSTR class_name, LPCSTR title, DWORD style, int x, int y, int width, int height,
                             HWND parent, HMENU menu, HINSTANCE instance, LPVOID param)
{
    std::string key = upper(class_name);
    auto it = state().classes.find(key);
    // An unknown name is offered to system_class; when that succeeds the table is searched again,
    // since the earlier iterator does not point at the class.
    if ((it == state().classes.end() || !it->second.registered) && system_class(key))
        it = state().classes.find(key);
    if (it == state().classes.end() || !it->second.registered)
        return 0;
    return make_window(it->first, it->second.wc.lpfnWndProc, title, style, x, y, width, height, parent, menu,
                       instance, param);
}

// Makes a window straight from a procedure, without a registered class. The class entry only
// carries the name and the window count, and DestroyWindow drops it with its last window.
extern "C" HWND KVWIN_CREATE(const char *class_name, WNDPROC proc, HWND parent)
{
    std::string key = upper(class_name);
    WindowClass &c = state().classes[key];
    if (c.name.empty())
        c.name = class_name ? class_name : "";
    return make_window(key, proc, "", parent ? WS_CHILD : WS_OVERLAPPED, 0, 0, 0, 0, parent, 0, 0, nullptr);
}

extern "C" BOOL DestroyWindow(HWND hwnd)
{
    Window *w = window(hwnd);
    if (!w || w->destroying)
        return FALSE;
    // Blocks a second destruction when a handler of the messages below calls DestroyWindow again.
    w->destroying = true;
    SendMessage(hwnd, WM_DESTROY, 0, 0);
    // Children go after their parent has heard WM_DESTROY.
    std::vector<HWND> children;
    // Handles are collected first because each DestroyWindow erases from this table, which would
    // break the running loop.
    for (auto &[h, child] : state().windows)
        if (child.parent == hwnd)
            children.push_back(h);
    for (HWND c : children)
        DestroyWindow(c);
    SendMessage(hwnd, WM_NCDESTROY, 0, 0);
    State &s = state();
    // The handlers and the children's destruction have run since the first lookup, so the record
    // is fetched again.
    w = window(hwnd);
    if (!w)
        return TRUE;
    auto cls = s.classes.find(w->class_name);
    if (cls != s.classes.end()) {
        cls->second.windows--;
        // Registered classes stay at a count of 0 until UnregisterClass; only entries made without
        // registration vanish here.
        if (!cls->second.registered && cls->second.windows == 0)
            s.classes.erase(cls);
    }
    s.windows.erase(hwnd);
    // Active and focus are cleared directly, without messages, as the window can no longer receive
    // them.
    if (s.active == hwnd)
        s.active = 0;
    if (s.focus == hwnd)
        s.focus = 0;
    forget_window_messages(hwnd);
    return TRUE;
}

extern "C" BOOL IsWindow(HWND hwnd)
{
    return window(hwnd) != nullptr;
}

extern "C" HWND GetParent(HWND hwnd)
{
    Window *w = window(hwnd);
    return w ? w->parent : 0;
}

extern "C" HWND GetDlgItem(HWND parent, int id)
{
    // Top-level windows have parent 0, so the test on parent keeps a zero argument from matching
    // them. With duplicate ids, the first in table order wins.
    for (auto &[h, w] : state().windows)
        if (parent && w.parent == parent && w.id == id)
            return h;
    return 0;
}

extern "C" int GetDlgCtrlID(HWND hwnd)
{
    Window *w = window(hwnd);
    return w ? w->id : 0;
}

extern "C" int GetClassName(HWND hwnd, LPSTR out, int size)
{
    Window *w = window(hwnd);
    if (!w || !out || size <= 0)
        return 0;
    // Gives the name as it was spelled at registration, not the upper-case key.
    const std::string &name = state().classes[w->class_name].name;
    // One byte is reserved for the terminator: "Button" with size 4 copies 3 characters, "But",
    // and returns 3.
    int n = static_cast<int>(name.size()) < size - 1 ? static_cast<int>(name.size()) : size - 1;
    std::memcpy(out, name.data(), static_cast<size_t>(n));
    out[n] = '\0';
    return n;
}

extern "C" HWND GetActiveWindow(void)
{
    return state().active;
}

extern "C" HWND SetActiveWindow(HWND hwnd)
{
    State &s = state();
    HWND old = s.active;
    if (!window(hwnd) || hwnd == old)
        return old;
    // Set before either message, so a handler asking GetActiveWindow already sees the new window.
    // The old window hears first, with 0, then the new one, with 1.
    s.active = hwnd;
    if (window(old))
        SendMessage(old, WM_ACTIVATE, 0, static_cast<LPARAM>(hwnd));
    SendMessage(hwnd, WM_ACTIVATE, 1, static_cast<LPARAM>(old));
    return old;
}

extern "C" HWND GetFocus(void)
{
    return state().focus;
}

extern "C" HWND SetFocus(HWND hwnd)
{
    State &s = state();
    HWND old = s.focus;
    // Zero is allowed and takes the focus away from everyone; an unknown handle changes nothing.
    if (hwnd && !window(hwnd))
        return 0;
    if (hwnd == old)
        return old;
    // Stored before the messages, so GetFocus inside WM_KILLFOCUS already names the new holder.
    s.focus = hwnd;
    if (window(old))
        SendMessage(old, WM_KILLFOCUS, hwnd, 0);
    if (hwnd)
        SendMessage(hwnd, WM_SETFOCUS, old, 0);
    return old;
}

extern "C" LONG_PTR GetWindowLong(HWND hwnd, int index)
{
    Window *w = window(hwnd);
    if (!w)
        return 0;
    switch (index) {
    case GWL_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWL_ID: return w->id;
    case GWL_STYLE: return static_cast<LONG_PTR>(w->style);
    default: return 0;
    }
}

extern "C" LONG_PTR SetWindowLong(HWND hwnd, int index, LONG_PTR value)
{
    Window *w = window(hwnd);
    if (!w)
        return 0;
    // Read before the switch overwrites it. When subclassing, the caller keeps this old procedure
    // and hands it to CallWindowProc.
    LONG_PTR old = GetWindowLong(hwnd, index);
    switch (index) {
    case GWL_WNDPROC:
        if (!value)
            return 0; // a window without a procedure could not answer anything
        w->proc = reinterpret_cast<WNDPROC>(value);
        break;
    case GWL_ID: w->id = static_cast<int>(value); break;
    case GWL_STYLE: w->style = static_cast<DWORD>(value); break;
    default: return 0;
    }
    return old;
}

extern "C" WORD GetClassWord(HWND hwnd, int index)
{
    Window *w = window(hwnd);
    if (!w)
        return 0;
    const WNDCLASS &wc = state().classes[w->class_name].wc;
    switch (index) {
    case GCW_HBRBACKGROUND: return wc.hbrBackground;
    case GCW_HCURSOR: return wc.hCursor;
    case GCW_HICON: return wc.hIcon;
    default: return 0;
    }
}

extern "C" WORD SetClassWord(HWND hwnd, int index, WORD value)
{
    Window *w = window(hwnd);
    if (!w)
        return 0;
    // The record belongs to the class, so a change shows in every window of that class.
    WNDCLASS &wc = state().classes[w->class_name].wc;
    WORD old = GetClassWord(hwnd, index);
    switch (index) {
    case GCW_HBRBACKGROUND: wc.hbrBackground = value; break;
    case GCW_HCURSOR: wc.hCursor = value; break;
    case GCW_HICON: wc.hIcon = value; break;
    default: return 0;
    }
    return old;
}

// Calls the given procedure directly instead of the window's current one, so a subclass can pass a
// message on without re-entering itself.
extern "C" LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    return proc ? proc(hwnd, message, wparam, lparam) : 0;
}

extern "C" LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    Window *w = window(hwnd);
    if (!w)
        return 0;
    switch (message) {
    case WM_SETTEXT:
        w->text = lparam ? reinterpret_cast<const char *>(lparam) : "";
        return TRUE;
    case WM_GETTEXT: {
        auto *out = reinterpret_cast<char *>(lparam);
        // A zero size must leave here, as the unsigned wparam - 1 below would wrap to a huge
        // length.
        if (!out || wparam == 0)
            return 0;
        // The size includes the terminator: "hello" with wparam 4 copies "hel" and returns 3.
        size_t n = w->text.size() < wparam - 1 ? w->text.size() : wparam - 1;
        std::memcpy(out, w->text.data(), n);
        out[n] = '\0';
        return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(w->text.size());
    // Destruction is only the default answer; a procedure that handles WM_CLOSE itself can keep
    // the window.
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    case WM_SYSCOMMAND:
        // The low four bits are not part of the command, so 0xF063 still counts as SC_CLOSE
        // (0xF060).
        if ((wparam & 0xFFF0) == SC_CLOSE)
            SendMessage(hwnd, WM_CLOSE, 0, 0);
        return 0;
    case WM_PAINT: // nothing to draw: the paint is done
        w->needs_paint = false;
        w->needs_erase = false;
        return 0;
    default: return 0;
    }
}

extern "C" BOOL SetWindowText(HWND hwnd, LPCSTR text)
{
    if (!window(hwnd))
        return FALSE;
    // Sent as a message rather than stored here, so a procedure can keep its text its own way; its
    // answer decides the result.
    return SendMessage(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : "")) != 0;
}

extern "C" int GetWindowText(HWND hwnd, LPSTR out, int size)
{
    if (!window(hwnd) || !out || size <= 0)
        return 0;
    // Leaves a valid empty string if the procedure does not answer WM_GETTEXT.
    out[0] = '\0';
    return static_cast<int>(SendMessage(hwnd, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(out)));
}

extern "C" int GetWindowTextLength(HWND hwnd)
{
    return window(hwnd) ? static_cast<int>(SendMessage(hwnd, WM_GETTEXTLENGTH, 0, 0)) : 0;
}

extern "C" BOOL EnableWindow(HWND hwnd, BOOL enable)
{
    Window *w = window(hwnd);
    if (!w)
        return FALSE;
    bool was_disabled = !w->enabled;
    // WM_ENABLE goes out only on a real change. The window is marked disabled before it loses the
    // focus, so its WM_KILLFOCUS handler already sees that state.
    if (w->enabled != (enable != 0)) {
        w->enabled = enable != 0;
        if (!enable && state().focus == hwnd)
            SetFocus(0);
        SendMessage(hwnd, WM_ENABLE, enable != 0, 0);
    }
    return was_disabled;
}

extern "C" BOOL IsWindowEnabled(HWND hwnd)
{
    Window *w = window(hwnd);
    return w && w->enabled;
}

extern "C" BOOL ShowWindow(HWND hwnd, int command)
{
    Window *w = window(hwnd);
    if (!w)
        return FALSE;
    bool was = w->visible;
    bool show = command != SW_HIDE;
    // Commands in neither list, such as SW_SHOW and SW_HIDE, leave the minimized state alone.
    if (command == SW_SHOWMINIMIZED || command == SW_MINIMIZE || command == SW_SHOWMINNOACTIVE)
        w->minimized = true;
    else if (command == SW_SHOWNORMAL || command == SW_SHOWMAXIMIZED || command == SW_RESTORE)
        w->minimized = false;
    if (show != was) {
        w->visible = show;
        SendMessage(hwnd, WM_SHOWWINDOW, show, 0);
        if (show)
            InvalidateRect(hwnd, nullptr, TRUE);
    }
    bool activates = command == SW_SHOWNORMAL || command == SW_SHOW || command == SW_SHOWMAXIMIZED ||
                     command == SW_RESTORE;
    // Looked up again because the WM_SHOWWINDOW handler may have destroyed the window. Child
    // windows never become active this way.
    if (activates && window(hwnd) && !(window(hwnd)->style & WS_CHILD))
        SetActiveWindow(hwnd);
    return was;
}

extern "C" BOOL IsWindowVisible(HWND hwnd)
{
    Window *w = window(hwnd);
    return w && w->visible;
}

extern "C" BOOL GetWindowRect(HWND hwnd, RECT *rect)
{
    Window *w = window(hwnd);
    if (!w || !rect)
        return FALSE;
    *rect = w->rect;
    return TRUE;
}

extern "C" BOOL GetClientRect(HWND hwnd, RECT *rect)
{
    Window *w = window(hwnd);
    // No frame is subtracted: a window at {10, 20, 110, 70} has the client area {0, 0, 100, 50}.
    if (!w || !rect)
        return FALSE;
    *rect = {0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
    return TRUE;
}

extern "C" BOOL SetWindowPos(HWND hwnd, HWND after, int x, int y, int width, int height, UINT flags)
{
    Window *w = window(hwnd);
    if (!w)
        return FALSE;
    RECT r = w->rect;
    if (!(flags & SWP_NOMOVE)) {
        // The far edges shift first, while r still holds the old corner: moving {10, 20, 110, 70}
        // to 0, 0 gives right 100 and bottom 50, so the size is kept.
        r.right += x - r.left;
        r.bottom += y - r.top;
        r.left = x;
        r.top = y;
    }
    if (!(flags & SWP_NOSIZE)) {
        // Measured from the corner as it now stands, moved or not.
        r.right = r.left + width;
        r.bottom = r.top + height;
    }
    w->rect = r;
    return TRUE;
}

extern "C" BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint)
{
    if (!SetWindowPos(hwnd, 0, x, y, width, height, SWP_NOZORDER))
        return FALSE;
    if (repaint)
        InvalidateRect(hwnd, nullptr, TRUE);
    return TRUE;
}

extern "C" BOOL InvalidateRect(HWND hwnd, const RECT *rect, BOOL erase)
{
    Window *w = window(hwnd);
    if (!w)
        return FALSE;
    w->needs_paint = true;
    // Only ever adds the request: a later call without erase does not cancel an earlier one.
    if (erase)
        w->needs_erase = true;
    return TRUE;
}

extern "C" BOOL IsIconic(HWND hwnd)
{
    Window *w = window(hwnd);
    return w && w->minimized;
}

extern "C" BOOL UpdateWindow(HWND hwnd)
{
    Window *w = window(hwnd);
    if (!w)
        return FALSE;
    if (w->needs_paint) {
        // Cleared before sending, so a nested UpdateWindow does not paint again and an
        // InvalidateRect made by the handler is not lost here.
        w->needs_paint = false;
        SendMessage(hwnd, WM_PAINT, 0, 0);
    }
    return TRUE;
}

extern "C" int GetSystemMetrics(int index)
{
    switch (index) {
    case SM_CXSCREEN: return 1024;
    case SM_CYSCREEN: return 768;
    default: return 0;
    }
}

extern "C" HCURSOR LoadCursor(HINSTANCE instance, LPCSTR name)
{
    // The name is a number carried in a pointer, not text, and is never dereferenced. For example,
    // 32514 becomes 0x7F02, which KVCURSOR_NAME calls "wait".
    auto id = reinterpret_cast<uintptr_t>(name);
    if (instance != 0 || id < 32512 || id > 32515)
        return 0; // only the system's own cursors exist
    return static_cast<HCURSOR>(kFirstCursor + (id - 32512));
}

extern "C" HCURSOR SetCursor(HCURSOR cursor)
{
    HCURSOR old = state().cursor;
    state().cursor = cursor;
    return old;
}

extern "C" HCURSOR KVCURSOR_CURRENT(void)
{
    return state().cursor;
}

extern "C" const char *KVCURSOR_NAME(HCURSOR cursor)
{
    if (cursor >= kFirstCursor && cursor < kFirstCursor + 4)
        return kCursorNames[cursor - kFirstCursor];
    return cursor ? "other" : "none";
}

extern "C" int ShowCursor(BOOL show)
{
    // Returns the count after the change, so each hide needs its own show to balance it.
    return show ? ++state().cursor_count : --state().cursor_count;
}

extern "C" BOOL GetCursorPos(POINT *pt)
{
    if (!pt)
        return FALSE;
    *pt = state().cursor_pos;
    return TRUE;
}

extern "C" BOOL SetCursorPos(int x, int y)
{
    State &s = state();
    if (s.clipped) {
        // A confined cursor stays inside its rectangle.
        x = x < s.clip.left ? s.clip.left : x >= s.clip.right ? s.clip.right - 1 : x;
        // Right and bottom lie outside the rectangle: with top 0 and bottom 100, a y of 150
        // becomes 99.
        y = y < s.clip.top ? s.clip.top : y >= s.clip.bottom ? s.clip.bottom - 1 : y;
    }
    s.cursor_pos = {x, y};
    return TRUE;
}

extern "C" void ClipCursor(const RECT *rect)
{
    State &s = state();
    s.clipped = rect != nullptr;
    if (rect) {
        s.clip = *rect;
        // Setting the position to itself pulls a cursor outside the new rectangle in, so the clip
        // must be stored first.
        SetCursorPos(s.cursor_pos.x, s.cursor_pos.y);
    }
}

extern "C" int KVCURSOR_CLIP(RECT *rect)
{
    // The rectangle is written only while a clip is in force; otherwise the caller's value stays
    // untouched.
    if (state().clipped && rect)
        *rect = state().clip;
    return state().clipped;
}
