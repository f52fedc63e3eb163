// kvdlg — screen echo, the Excel message switch, the intro box, the language specifics it is
// told, and the dialog host's entry.
#include "platform/kvdlg/kvdlg.h"

#include <cstdio>

#include "platform/win16/user.h"
#include "platform/xlcall/xlcall.h"

static int xl_messages_depth;   // how deep ENABLE_XL_MESSAGES(1) calls are nested
static char decimal_separator = '.';
static int16_t excel_version;
static HWND excel_main_window;

// The host always lets Excel's own messages through to the user, so the switch only keeps its
// nesting; an unbalanced extra 0 never drives it below zero.
void ENABLE_XL_MESSAGES(int16_t flag)
{
    if (flag)
        xl_messages_depth++;
    else if (xl_messages_depth > 0)
        xl_messages_depth--;
}

int KVDLG_XL_MESSAGES_DEPTH(void) { return xl_messages_depth; }

static void echo(int on)
{
    XLOPER flag;
    flag.xltype = xltypeBool;
    flag.val.xbool = on ? 1 : 0;
    Excel4(xlfEcho, nullptr, 1, &flag); // screen updating is a nicety: a refusal changes nothing
}

void ECHO_ON(void) { echo(1); }
void ECHO_OFF(void) { echo(0); }

// The intro box is a plain window whose messages go to the add-in's dialog procedure first,
// as a dialog's would; what that procedure leaves unhandled gets the default treatment.
static KVDLGPROC intro_procedure;

static LRESULT intro_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (intro_procedure && intro_procedure(hwnd, message, wparam, lparam))
        return 1;
    return DefWindowProc(hwnd, message, wparam, lparam);
}

int16_t CALLINTROBOX(KVDLGPROC procedure, HWND *handle)
{
    if (!handle)
        return 0;
    *handle = 0;
    intro_procedure = procedure;
    HWND box = KVWIN_CREATE("KVINTROBOX", intro_window_proc, 0);
    if (!box)
        return 0;
    SetWindowText(box, "Kestrova");
    SendMessage(box, WM_INITDIALOG, 0, 0);
    ShowWindow(box, SW_SHOWNORMAL);
    *handle = box;
    return 1;
}

int16_t DESTROYINTROBOX(HWND *handle)
{
    if (handle && *handle) {
        DestroyWindow(*handle);
        *handle = 0;
    }
    intro_procedure = nullptr;
    return 1;
}

void INFORMKVDLGOFSPECIFICS(char decimal_sep, int16_t version, HWND excel_window)
{
    decimal_separator = decimal_sep ? decimal_sep : '.';
    excel_version = version;
    excel_main_window = excel_window;
}

char KVDLG_DECIMAL_SEP(void) { return decimal_separator; }
int16_t KVDLG_EXCEL_VERSION(void) { return excel_version; }
HWND KVDLG_EXCEL_WINDOW(void) { return excel_main_window; }

int16_t KVDLGDIALOGBOX(HINSTANCE instance, const char *dialog_name, KVDLGPROC procedure)
{
    char text[120];
    snprintf(text, sizeof text, "The dialog box \"%s\" is not available yet", dialog_name ? dialog_name : "");
    MessageBox(excel_main_window, text, "Kestrova Error", MB_OK | MB_ICONEXCLAMATION);
    return -1;
}
