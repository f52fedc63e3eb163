// controls — the built-in control classes: static texts, buttons, edits, list and combo boxes.
//
// They exist without RegisterClass, as Windows' own do, and keep their state in the window
// (strings, selection, check), so a dialog's controls answer the messages dialog code sends.
#include "user_state.h"

#include <cstring>
#include <strings.h>

using namespace kvuser;

namespace {

// A static text has no behaviour of its own; its text stays in the window state.
LRESULT static_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    return DefWindowProc(hwnd, message, wparam, lparam);
}

// The id travels in wparam, with the control's handle in the low word of lparam and the
// notification in the high word. SendMessage returns only after the parent has handled it, so
// callers change their state first and notify last. Without a parent nothing is sent.
void tell_parent(HWND hwnd, WORD notification)
{
    Window *w = window(hwnd);
    if (w && w->parent)
        SendMessage(w->parent, WM_COMMAND, static_cast<WPARAM>(w->id), MAKELONG(hwnd, notification));
}

// The auto radio buttons of hwnd's group: its siblings from the last WS_GROUP before it up to
// the next WS_GROUP, in the order they were made.
std::vector<HWND> radio_group(HWND hwnd)
{
    // A window without a parent gets an empty list.
    std::vector<HWND> siblings;
    HWND parent = GetParent(hwnd);
    for (auto &[h, w] : state().windows)
        if (parent && w.parent == parent)
            siblings.push_back(h);
    std::vector<HWND> group;
    bool mine = false;
    // For siblings A (WS_GROUP), B, C (WS_GROUP), D, asking for B collects A and B and stops at C.
    // Asking for C clears the list at C, because mine is still false there, and yields C and D.
    for (HWND h : siblings) {
        const Window *w = window(h);
        if (w->style & WS_GROUP) {
            if (mine)
                break;
            group.clear();
        }
        // The button kind is the low four bits of the style. Other controls are left out of the
        // group, but their WS_GROUP still bounds it.
        if (w->class_name == "BUTTON" && (w->style & 0x0F) == BS_AUTORADIOBUTTON)
            group.push_back(h);
        if (h == hwnd)
            mine = true;
    }
    return group;
}

// A disabled button neither changes nor notifies. Kinds other than the two automatic ones keep
// their check and only notify the parent.
void click(HWND hwnd)
{
    Window *w = window(hwnd);
    if (!w || !w->enabled)
        return;
    DWORD kind = w->style & 0x0F;
    if (kind == BS_AUTOCHECKBOX) {
        // An indeterminate box becomes checked, as an unchecked one does.
        w->check = w->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
    } else if (kind == BS_AUTORADIOBUTTON) {
        for (HWND h : radio_group(hwnd))
            window(h)->check = h == hwnd ? BST_CHECKED : BST_UNCHECKED;
    }
    // The check is already updated here, so a parent that queries the button while handling
    // BN_CLICKED sees the new state.
    tell_parent(hwnd, BN_CLICKED);
}

LRESULT edit_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    Window *w = window(hwnd);
    if (!w)
        return 0;
    if (message == WM_CHAR && w->enabled) {
        if (wparam == VK_BACK) {
            // Returning here keeps EN_CHANGE for real changes of the text.
            if (w->text.empty())
                return 0;
            w->text.pop_back();
        } else if (wparam >= 0x20 && wparam < 0x100) {
            w->text += static_cast<char>(wparam);
        } else {
            // Control codes such as Enter (13) are swallowed without a notification.
            return 0;
        }
        tell_parent(hwnd, EN_CHANGE);
        return 0;
    }
    return DefWindowProc(hwnd, message, wparam, lparam);
}

LRESULT button_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    Window *w = window(hwnd);
    if (!w)
        return 0;
    switch (message) {
    case WM_LBUTTONUP: click(hwnd); return 0;
    case BM_GETCHECK: return static_cast<LRESULT>(w->check);
    // Values above BST_INDETERMINATE (2) count as checked, so 5 stores BST_CHECKED. Setting a
    // check this way does not notify the parent or clear the other radio buttons of the group.
    case BM_SETCHECK: w->check = static_cast<UINT>(wparam) > BST_INDETERMINATE ? BST_CHECKED : static_cast<UINT>(wparam); return 0;
    default: return DefWindowProc(hwnd, message, wparam, lparam);
    }
}

// Where a string goes in a sorted box: after every string not greater, ignoring case.
size_t sorted_place(const std::vector<std::string> &items, const char *text)
{
    size_t i = 0;
    // The scan stops at the first greater string, so it relies on the items already being in
    // order. Adding "pear" to "apple", "Pear" gives 2, behind its equal.
    while (i < items.size() && strcasecmp(items[i].c_str(), text) <= 0)
        i++;
    return i;
}

// The common work of list and combo boxes. index -1 (as a 16-bit or native value) = the end.
LRESULT insert(Window *w, WPARAM where, const char *text, bool sorted)
{
    // A null text is stored as an empty string and still costs one byte for its terminator.
    text = text ? text : "";
    long bytes = static_cast<long>(std::strlen(text)) + 1;
    // Checked before anything changes, so a full box keeps its items and selection.
    if (w->item_bytes + bytes > KV_LISTBOX_ROOM)
        return LB_ERRSPACE;
    // Narrowing to 16 bits makes 0xFFFF and a full-width -1 the same index, -1. 0xFFFE becomes -2
    // and is refused below, while an index equal to the item count appends.
    long index = static_cast<long>(static_cast<int16_t>(static_cast<uint16_t>(where)));
    size_t at;
    if (sorted)
        at = sorted_place(w->items, text);
    else if (index == -1)
        at = w->items.size();
    else if (index < 0 || static_cast<size_t>(index) > w->items.size())
        return LB_ERR;
    else
        at = static_cast<size_t>(index);
    w->items.insert(w->items.begin() + static_cast<long>(at), text);
    w->item_bytes += bytes;
    // Keeps the selection on the same string: with item 2 selected, inserting at 2 moves it to 3.
    // No selection (-1) stays as it is, since at is never negative.
    if (w->selection >= static_cast<int>(at))
        w->selection++;
    return static_cast<LRESULT>(at);
}

// WPARAM is unsigned, so a negative index arrives as a huge number and fails this one test.
bool valid(const Window *w, WPARAM index)
{
    return index < w->items.size();
}

LRESULT copy_item(const Window *w, WPARAM index, LPARAM out)
{
    if (!valid(w, index))
        return LB_ERR;
    const std::string &s = w->items[index];
    // The caller's buffer must hold the text and its terminator, as no size is passed; the length
    // message gives the size less one. A null buffer just gets the length back.
    if (out)
        std::memcpy(reinterpret_cast<char *>(out), s.c_str(), s.size() + 1);
    return static_cast<LRESULT>(s.size());
}

LRESULT remove(Window *w, WPARAM index)
{
    if (!valid(w, index))
        return LB_ERR;
    // Must come before the erase, while the string is there to measure. It gives back exactly what
    // insert charged.
    w->item_bytes -= static_cast<long>(w->items[index].size()) + 1;
    w->items.erase(w->items.begin() + static_cast<long>(index));
    // Deleting the selected item leaves no selection; deleting an earlier one shifts it, so
    // selection 3 becomes 2 when item 1 goes.
    if (w->selection == static_cast<int>(index))
        w->selection = -1;
    else if (w->selection > static_cast<int>(index))
        w->selection--;
    return static_cast<LRESULT>(w->items.size());
}

// The byte count has to be cleared together with the items, or insert would refuse strings while
// the box has room.
void reset(Window *w)
{
    w->items.clear();
    w->item_bytes = 0;
    w->selection = -1;
}

LRESULT listbox_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    Window *w = window(hwnd);
    if (!w)
        return 0;
    bool sorted = (w->style & LBS_SORT) != 0;
    switch (message) {
    case WM_CREATE: reset(w); return 0;
    case LB_ADDSTRING: return insert(w, static_cast<WPARAM>(-1), reinterpret_cast<const char *>(lparam), sorted);
    // Passing false puts the string at the given index even in an LBS_SORT box.
    case LB_INSERTSTRING: return insert(w, wparam, reinterpret_cast<const char *>(lparam), false);
    case LB_DELETESTRING: return remove(w, wparam);
    case LB_RESETCONTENT: reset(w); return 0;
    case LB_GETCOUNT: return static_cast<LRESULT>(w->items.size());
    case LB_GETTEXT: return copy_item(w, wparam, lparam);
    case LB_GETTEXTLEN: return valid(w, wparam) ? static_cast<LRESULT>(w->items[wparam].size()) : LB_ERR;
    case LB_GETCURSEL: return w->selection;
    case LB_SETCURSEL:
        // -1 (or any index outside the list) takes the selection away and answers LB_ERR.
        if (!valid(w, static_cast<WPARAM>(static_cast<uint16_t>(wparam)))) {
            w->selection = -1;
            return LB_ERR;
        }
        w->selection = static_cast<int>(static_cast<uint16_t>(wparam));
        return w->selection;
    default: return DefWindowProc(hwnd, message, wparam, lparam);
    }
}

// The edit part of a combo box is the window text; choosing an item puts its text there.
LRESULT combobox_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    Window *w = window(hwnd);
    if (!w)
        return 0;
    bool sorted = (w->style & CBS_SORT) != 0;
    switch (message) {
    case WM_CREATE: reset(w); return 0;
    // The shared helpers answer with LB_ codes, which suits a combo box because CB_ERR and
    // CB_ERRSPACE have the same values, -1 and -2.
    case CB_ADDSTRING: return insert(w, static_cast<WPARAM>(-1), reinterpret_cast<const char *>(lparam), sorted);
    case CB_INSERTSTRING: return insert(w, wparam, reinterpret_cast<const char *>(lparam), false);
    case CB_DELETESTRING: return remove(w, wparam);
    case CB_RESETCONTENT:
        reset(w);
        w->text.clear();
        return CB_OKAY;
    case CB_GETCOUNT: return static_cast<LRESULT>(w->items.size());
    case CB_GETLBTEXT: return copy_item(w, wparam, lparam);
    case CB_GETLBTEXTLEN: return valid(w, wparam) ? static_cast<LRESULT>(w->items[wparam].size()) : CB_ERR;
    case CB_GETCURSEL: return w->selection;
    // Selection and window text change together: a valid index copies the item's text, an invalid
    // one clears both.
    case CB_SETCURSEL: {
        WPARAM index = static_cast<WPARAM>(static_cast<uint16_t>(wparam));
        if (!valid(w, index)) {
            w->selection = -1;
            w->text.clear();
            return CB_ERR;
        }
        w->selection = static_cast<int>(index);
        w->text = w->items[index];
        return w->selection;
    }
    default: return DefWindowProc(hwnd, message, wparam, lparam);
    }
}

struct Builtin {
    const char *key;
    WNDPROC proc;
};

// Keys are compared exactly, case included, so system_class must be given the name in upper case.
const Builtin kBuiltins[] = {
    {"STATIC", static_proc}, {"BUTTON", button_proc},     {"EDIT", edit_proc},
    {"LISTBOX", listbox_proc}, {"COMBOBOX", combobox_proc}, {"#32770", dialog_frame_proc},
};

} // namespace

namespace kvuser {

// Registers a built-in class when asked for by name. True means the name matched and RegisterClass
// succeeded.
bool system_class(const std::string &key)
{
    for (const Builtin &b : kBuiltins) {
        if (key != b.key)
            continue;
        WNDCLASS wc{};
        wc.lpfnWndProc = b.proc;
        wc.hbrBackground = GetStockObject(WHITE_BRUSH);
        wc.hCursor = LoadCursor(0, IDC_ARROW);
        wc.lpszClassName = b.key;
        return RegisterClass(&wc) != 0;
    }
    return false;
}

} // namespace kvuser

// A missing control answers 0, which can also be a real answer, such as LB_GETCURSEL with the
// first item selected.
extern "C" LRESULT SendDlgItemMessage(HWND dialog, int id, UINT message, WPARAM wparam, LPARAM lparam)
{
    HWND control = GetDlgItem(dialog, id);
    return control ? SendMessage(control, message, wparam, lparam) : 0;
}

extern "C" BOOL SetDlgItemText(HWND dialog, int id, LPCSTR text)
{
    HWND control = GetDlgItem(dialog, id);
    return control ? SetWindowText(control, text) : FALSE;
}

extern "C" int GetDlgItemText(HWND dialog, int id, LPSTR out, int size)
{
    HWND control = GetDlgItem(dialog, id);
    if (!control) {
        // Leaves the caller a valid empty string when the control does not exist.
        if (out && size > 0)
            out[0] = '\0';
        return 0;
    }
    return GetWindowText(control, out, size);
}

// TRUE means only that the control exists. The check goes through BM_SETCHECK, so the parent gets
// no BN_CLICKED.
extern "C" BOOL CheckDlgButton(HWND dialog, int id, UINT check)
{
    HWND control = GetDlgItem(dialog, id);
    if (!control)
        return FALSE;
    SendMessage(control, BM_SETCHECK, check, 0);
    return TRUE;
}

// A missing control reads as unchecked.
extern "C" UINT IsDlgButtonChecked(HWND dialog, int id)
{
    HWND control = GetDlgItem(dialog, id);
    return control ? static_cast<UINT>(SendMessage(control, BM_GETCHECK, 0, 0)) : 0;
}

// Gives the text without its prefix marks: "&Save && Exit" becomes "Save & Exit".
extern "C" int KVCTL_SHOWN_TEXT(HWND control, LPSTR out, int size)
{
    Window *w = window(control);
    if (!w || !out || size <= 0)
        return 0;
    std::string shown;
    // The class is tested too, because the same style bit has other meanings in other classes.
    bool prefixes = !(w->class_name == "STATIC" && (w->style & SS_NOPREFIX));
    for (size_t i = 0; i < w->text.size(); i++) {
        char c = w->text[i];
        if (prefixes && c == '&') {
            if (i + 1 < w->text.size() && w->text[i + 1] == '&') {
                shown += '&';
                // Skips the second '&' of the pair, which would otherwise be taken as a new
                // prefix.
                i++;
            }
            continue;
        }
        shown += c;
    }
    // Leaves room for the terminator: "Save & Exit" with size 5 is cut to "Save" and returns 4,
    // the number of characters written.
    int n = static_cast<int>(shown.size()) < size - 1 ? static_cast<int>(shown.size()) : size - 1;
    std::memcpy(out, shown.data(), static_cast<size_t>(n));
    out[n] = '\0';
    return n;
}
