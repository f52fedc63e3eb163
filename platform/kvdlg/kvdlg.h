// kvdlg — the dialog library: dialog host, intro box, screen echo switches,
// Excel message switch and the number-to-text routine.
//
// The add-in and kvaux call it; it talks to Excel only through xlcall's Excel4 (it is a
// library of its own and never links the add-in) and to the screen through win16.
#pragma once
#include <cstdint>

#include "platform/win16/win16.h"

// A dialog procedure: window, message, word parameter, long parameter; returns a
// boolean (non-zero = the message was handled).
typedef int16_t (*KVDLGPROC)(HWND hDlg, UINT message, WPARAM wparam, LPARAM lparam);

// Called with 1 before an Excel command that may raise Excel's own messages and with 0
// after it: in between Excel's messages reach the user. Calls nest.
void ENABLE_XL_MESSAGES(int16_t flag);

// Screen updating on and off (Excel's ECHO). Failure does not matter to callers.
void ECHO_ON(void);
void ECHO_OFF(void);

// The intro box shown while the add-in opens: a window titled "Kestrova" whose messages go to
// procedure first (it hears WM_INITDIALOG once). CALLINTROBOX stores the box's window in
// *handle (0 when none could be made) and returns 1 when it is up; DESTROYINTROBOX takes it
// down and clears *handle (harmless when *handle is 0).
int16_t CALLINTROBOX(KVDLGPROC procedure, HWND *handle);
int16_t DESTROYINTROBOX(HWND *handle);

// Told once at start: the decimal separator, Excel's version and Excel's main window.
void INFORMKVDLGOFSPECIFICS(char decimal_sep, int16_t excel_version, HWND excel_window);
char KVDLG_DECIMAL_SEP(void);     // '.' until told otherwise
int16_t KVDLG_EXCEL_VERSION(void); // 0 until told
HWND KVDLG_EXCEL_WINDOW(void);     // 0 until told

// Writes the decimal text of value with digits digits after the point into out
// (zero-terminated, at most 40 characters) and returns out. (kvdlg_dtoa.cpp.)
char *KVDLG_DTOA(float value, char *out, int16_t digits);

// Runs the modal dialog whose template has that name with that procedure and returns the
// value the procedure passed to EndDialog, or -1 when the dialog cannot be run.
int16_t KVDLGDIALOGBOX(HINSTANCE instance, const char *dialog_name, KVDLGPROC procedure);

// Test hook: how deep ENABLE_XL_MESSAGES(1) calls are nested now.
int KVDLG_XL_MESSAGES_DEPTH(void);
