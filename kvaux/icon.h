// icon — the three small windows that tell the user what the add-in is doing: the progress
// icon (current error and cycles or time), the interrupt box while training runs from a menu,
// and the waiting box (SHOWWAITMSG, kvaux.h).
//
// One Excel, one add-in: the windows and what they show are module-wide. The add-in never
// draws into them itself; it calls these.
#pragma once
#include <cstdint>

#include "kvaux/records.h"
#include "platform/win16/win16.h"

// kvaux's own instance: its class and dialog templates are registered under it.
#define KVAUX_HINSTANCE ((HINSTANCE)0x0A5C)
#define KVAUX_ICON_CLASS "theiconclass"
#define KVAUX_ICON_QUIT 101       // command: the icon lets its font go and closes quietly
#define KVAUX_ICON_CLOSE_MARK 332 // wParam of the icon's own close request

// ---- progress icon -----------------------------------------------------------------------------
// Keeps Excel's window and the instance, makes the icon font, registers "theiconclass" and
// makes the icon window (shown minimised) into *icon_window. 1; 0 when the class cannot be
// registered or the window cannot be made (no window then, *icon_window 0).
int16_t MAKEICONWIN(HWND excel_window, HINSTANCE instance, HWND *icon_window);
// Takes down the interrupt and waiting boxes if up, lets the icon's font go, destroys the icon
// window and unregisters its class. 1.
int16_t DESTROYICONWIN(void);
// 1: shown minimised; 0: hidden.
void SHOWICON(int16_t flag);
// Line 1: the unseen or train error with 5 decimals (100 at most); line 2: the elapsed time
// (auto-expert mode) or the cycles. Paints at once, then hands the activation back to Excel.
// 0 when there is no icon window.
int16_t UPDATEICON(uint16_t use_unseen, NETSIZES_STRUCT description, int32_t elapsed, int16_t training,
                   const MB_STRUCT *mb, const ALGOSTRUCT *algo);
int16_t TELL_ICON_TRAINING(void);
int16_t TELL_ICON_NOT_TRAINING(void);
// Records the dialog the icon activates when the user tries to use it. 1.
int16_t SET_CURRENT_HDLG(HWND dialog);
// seconds as h:mm:ss, each part two digits at least ("00:00:00", "100:00:00"); out needs 13
// bytes. A negative count shows as 0. 1.
int16_t MAKE_TIMESTR(char *out, int32_t seconds);
LRESULT ICONWNDPROC(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// ---- interrupt box -------------------------------------------------------------------------------
// Mode 1: how to stop, and during a best-net search which candidate trains (read from *tnt
// again at every click into the box); mode 2: "Completing Last Pass". Shows the icon; the box
// is owned by the icon window. A box already up is replaced. 1.
int16_t CALLINTERRUPTBOX(int16_t mode, const TNTSTRUCT *tnt);
int16_t DESTROYINTERRUPTBOX(void); // 1, also when no box is up
BOOL INTERRUPTPROC(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

// ---- waiting box ---------------------------------------------------------------------------------
BOOL WAITINGPROC(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

// ---- what the windows are, for the workbench and tests ------------------------------------------
HWND KVAUX_ICON_WINDOW(void);         // 0 until MAKEICONWIN, again after DESTROYICONWIN
HWND KVAUX_EXCEL_WINDOW(void);        // the owner given to MAKEICONWIN
HWND KVAUX_CURRENT_HDLG(void);        // the dialog last recorded, 0 at load
HWND KVAUX_INTERRUPTBOX_WINDOW(void); // 0 while no interrupt box is up
int16_t KVAUX_INTERRUPT_MODE(void);   // mode of the box up, 0 while none
HWND KVAUX_WAITBOX_WINDOW(void);      // 0 while no waiting box is up
// The icon's two lines as they are kept (line 2 in full, before the paint drops the seconds).
const char *KVAUX_ICON_LINE(int line);

// 1 when hwnd is a live window of that class with that title: a handle kept from before the
// window system was started afresh (tests) may name somebody else's window.
int KVAUX_IS_WINDOW_OF(HWND hwnd, const char *class_name, const char *title);

// Moves the box to the middle of the screen, size and Z order kept, and records it as the
// current dialog (the interrupt and waiting boxes).
void KVAUX_CENTRE_BOX(HWND box);
