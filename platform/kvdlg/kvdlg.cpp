// kvdlg — screen echo, the Excel message switch, the intro box, the language specifics it is
// told, and the dialog host's entry.
#include "platform/kvdlg/kvdlg.h"

#include <cstdio>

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

// There is no window system to paint a splash box on yet, so no box is shown: the caller is
// told so through a 0 handle and goes on with its start-up.
int16_t CALLINTROBOX(KVDLGPROC procedure, HWND *handle)
{
    if (handle)
        *handle = 0;
    return 0;
}

int16_t DESTROYINTROBOX(HWND *handle)
{
    if (handle)
        *handle = 0;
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
