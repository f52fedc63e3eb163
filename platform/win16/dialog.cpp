// dialog — modeless dialogs made from templates: a frame window of the dialog class "#32770"
// with child controls, whose messages go to the dialog procedure first.
//
// Templates stand where a library's dialog resources would; each library registers its own
// under its instance, and CreateDialog finds them by name.
#include "user_state.h"

#include <cctype>

using namespace kvuser;

namespace {

std::string upper(const char *s)
{
    // A null name becomes the empty string, which KVDLG_REGISTER_TEMPLATE refuses as a name, so a
    // lookup with it finds nothing.
    std::string u = s ? s : "";
    for (char &c : u)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

// A name given as MAKEINTRESOURCE(n) is the resource "#n".
std::string resource_key(LPCSTR name)
{
    auto id = reinterpret_cast<uintptr_t>(name);
    // A pointer value below 0x10000 is a number, not an address, and must not be read as text: 101
    // gives "#101", which matches a template registered under that very name.
    if (id && id < 0x10000)
        return "#" + std::to_string(id);
    return upper(name);
}

int pixels(int dialog_units)
{
    // Both axes use the same factor, so an item 50 units wide and 14 high becomes 100 by 28
    // pixels.
    return dialog_units * 2;
}

} // namespace

namespace kvuser {

LRESULT dialog_frame_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    Window *w = window(hwnd);
    // The procedure is still null while CreateWindow runs for the frame, so messages sent that
    // early go straight to DefDlgProc.
    DLGPROC proc = w ? w->dialog_proc : nullptr;
    if (proc) {
        BOOL handled = proc(hwnd, message, wparam, lparam);
        // A nonzero answer is itself the message's result; zero means "not handled" and lets the
        // default run.
        if (handled)
            return handled;
    }
    return DefDlgProc(hwnd, message, wparam, lparam);
}

} // namespace kvuser

extern "C" LRESULT DefDlgProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_CLOSE:
        // A dialog is not destroyed by a close request: it hears Cancel and decides itself.
        SendMessage(dialog, WM_COMMAND, IDCANCEL, 0);
        return 0;
    // When the procedure answers FALSE to WM_INITDIALOG the message ends up here, and the 0 tells
    // CreateDialogIndirectParam to leave the focus alone.
    case WM_INITDIALOG: return 0;
    default: return DefWindowProc(dialog, message, wparam, lparam);
    }
}

extern "C" BOOL KVDLG_REGISTER_TEMPLATE(HINSTANCE instance, const KVDLG_TEMPLATE *dialog)
{
    if (!dialog || !dialog->name || !*dialog->name || (dialog->count > 0 && !dialog->items))
        return FALSE;
    std::string key = upper(dialog->name);
    // Registering a name again under the same instance replaces its template. The table keeps the
    // caller's pointer, not a copy, so the template must stay alive as long as it can be looked
    // up.
    for (DialogResource &r : state().dialogs) {
        if (r.instance == instance && r.name == key) {
            r.dialog = dialog;
            return TRUE;
        }
    }
    state().dialogs.push_back({instance, key, dialog});
    return TRUE;
}

extern "C" HWND CreateDialogIndirectParam(HINSTANCE instance, const KVDLG_TEMPLATE *dialog, HWND owner, DLGPROC proc,
                                          LPARAM param)
{
    if (!dialog || !proc || (owner && !IsWindow(owner)))
        return 0;
    // The frame starts hidden whatever the template says, so that nothing shows before the
    // controls exist and WM_INITDIALOG has been answered; the template's own WS_VISIBLE is
    // honoured at the end.
    DWORD style = dialog->style & ~static_cast<DWORD>(WS_VISIBLE);
    HWND h = CreateWindow("#32770", dialog->caption, style, pixels(dialog->x), pixels(dialog->y),
                          pixels(dialog->cx), pixels(dialog->cy), owner, 0, instance, nullptr);
    if (!h)
        return 0;
    window(h)->dialog_proc = proc; // a dialog procedure never hears WM_CREATE
    HWND first_tab = 0;
    for (int i = 0; i < dialog->count; i++) {
        const KVDLG_ITEM &item = dialog->items[i];
        // A child has no menu, so the menu argument carries its control id. A control that cannot
        // be created is skipped and the dialog goes on without it.
        HWND c = CreateWindow(item.class_name, item.text, item.style | WS_CHILD, pixels(item.x), pixels(item.y),
                              pixels(item.cx), pixels(item.cy), h, static_cast<HMENU>(item.id), instance, nullptr);
        if (c && !first_tab && (item.style & WS_TABSTOP))
            first_tab = c;
    }
    // The procedure gets the first tab stop in template order as wParam and the caller's param as
    // lParam. A nonzero answer asks for the focus to be set to that control.
    LRESULT focus = SendMessage(h, WM_INITDIALOG, first_tab, param);
    if (!IsWindow(h))
        return 0; // the procedure gave up on its dialog while it started
    // The procedure may have destroyed this control while it handled WM_INITDIALOG, so the handle
    // is checked again.
    if (focus && first_tab && IsWindow(first_tab))
        SetFocus(first_tab);
    if (dialog->style & WS_VISIBLE)
        ShowWindow(h, SW_SHOWNORMAL);
    return h;
}

extern "C" HWND CreateDialogParam(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param)
{
    std::string key = resource_key(name);
    // The search ends with the call, so a procedure that registers templates while its dialog
    // starts cannot disturb the loop.
    for (const DialogResource &r : state().dialogs)
        if (r.instance == instance && r.name == key)
            return CreateDialogIndirectParam(instance, r.dialog, owner, proc, param);
    return 0;
}

extern "C" HWND CreateDialog(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC proc)
{
    return CreateDialogParam(instance, name, owner, proc, 0);
}

extern "C" BOOL EndDialog(HWND dialog, int result)
{
    Window *w = window(dialog);
    if (!w)
        return FALSE;
    // Only marks and hides the dialog. The window lives on until the loop in
    // DialogBoxIndirectParam sees the mark and destroys it, so a procedure can call this and still
    // return normally.
    w->dialog_ended = true;
    w->dialog_result = result;
    ShowWindow(dialog, SW_HIDE);
    return TRUE;
}

namespace {

// The control after the focus (or the first) among the dialog's tab stops, in creation order.
HWND next_tab_stop(HWND dialog)
{
    std::vector<HWND> stops;
    for (auto &[h, w] : state().windows)
        if (w.parent == dialog && (w.style & WS_TABSTOP) && w.enabled && w.visible)
            stops.push_back(h);
    if (stops.empty())
        return 0;
    HWND focus = GetFocus();
    // The step wraps round: with three stops and the focus on the last, (2 + 1) % 3 gives the
    // first. A focus outside the list also leads to the first.
    for (size_t i = 0; i < stops.size(); i++)
        if (stops[i] == focus)
            return stops[(i + 1) % stops.size()];
    return stops[0];
}

} // namespace

extern "C" BOOL IsDialogMessage(HWND dialog, MSG *msg)
{
    // Only messages for the dialog or its direct children are taken; for others the caller must
    // translate and dispatch them itself.
    if (!msg || !window(dialog) || (msg->hwnd != dialog && GetParent(msg->hwnd) != dialog))
        return FALSE;
    if (msg->message == WM_KEYDOWN) {
        switch (msg->wParam) {
        case VK_RETURN: SendMessage(dialog, WM_COMMAND, IDOK, 0); return TRUE;
        case VK_ESCAPE: SendMessage(dialog, WM_COMMAND, IDCANCEL, 0); return TRUE;
        case VK_TAB:
            if (HWND next = next_tab_stop(dialog))
                SetFocus(next);
            return TRUE;
        default: break;
        }
    }
    // TRUE tells the caller that the message has been dealt with, so it must not be dispatched a
    // second time.
    TranslateMessage(msg);
    DispatchMessage(msg);
    return TRUE;
}

extern "C" int DialogBoxIndirectParam(HINSTANCE instance, const KVDLG_TEMPLATE *dialog, HWND owner, DLGPROC proc,
                                      LPARAM param)
{
    HWND box = CreateDialogIndirectParam(instance, dialog, owner, proc, param);
    if (!box)
        return -1;
    // Remembered so that an owner that was already disabled is not enabled when the dialog ends.
    bool owner_was_enabled = owner && IsWindowEnabled(owner);
    if (owner_was_enabled)
        EnableWindow(owner, FALSE); // the owner takes no input while its modal dialog is up
    // A modal dialog is shown even without WS_VISIBLE in its template, unless the procedure ended
    // it during WM_INITDIALOG; then the loop below is skipped too.
    if (!window(box)->dialog_ended && !IsWindowVisible(box))
        ShowWindow(box, SW_SHOWNORMAL);
    while (IsWindow(box) && !window(box)->dialog_ended) {
        MSG msg;
        // GetMessage can answer 0 for two reasons. If this count has not moved, it was a quit
        // message, which is posted again; if it has, the loop just stops and posts nothing.
        long starved = KVQUEUE_STARVED();
        if (!GetMessage(&msg, 0, 0, 0)) {
            if (KVQUEUE_STARVED() == starved)
                PostQuitMessage(static_cast<int>(msg.wParam)); // the caller's loop must see it too
            break;
        }
        if (!IsDialogMessage(box, &msg)) {
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
    }
    // Read before DestroyWindow, because the result is kept in the window. A quit, or a box
    // destroyed without EndDialog, gives -1.
    int result = IsWindow(box) && window(box)->dialog_ended ? window(box)->dialog_result : -1;
    // Done before the box goes and before SetActiveWindow, so the owner is able to take input by
    // the time it is activated.
    if (owner_was_enabled && IsWindow(owner))
        EnableWindow(owner, TRUE);
    if (IsWindow(box))
        DestroyWindow(box);
    if (owner && IsWindow(owner))
        SetActiveWindow(owner);
    return result;
}

extern "C" int DialogBoxParam(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param)
{
    std::string key = resource_key(name);
    for (const DialogResource &r : state().dialogs)
        if (r.instance == instance && r.name == key)
            return DialogBoxIndirectParam(instance, r.dialog, owner, proc, param);
    return -1;
}
