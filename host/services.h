// services — kvhost's answer to Excel4v: one handler per function number.
//
// A handler reads its arguments, fills the call's result and returns an Excel return
// code. Function numbers without a handler answer xlretInvXlfn: the add-in must never
// mistake an unbuilt service for a success. Each module adds its handlers once at start.
#pragma once
#include <string>

#include "platform/xlcall/xlcall.h"

struct KvCall {
    int xlfn = 0;
    int count = 0;
    LPXLOPER *args = nullptr;
    XLOPER result{};            // what the handler answers; host-owned memory
    // The i-th argument (0-based), or null when not passed.
    const XLOPER *arg(int i) const { return i < count ? args[i] : nullptr; }
    bool missing(int i) const;  // not passed, missing or nil
};

typedef int (*KvService)(KvCall &call);

// Adds a handler; min and max argument counts are checked before it runs (xlretInvCount).
void KVHOST_ADD_SERVICE(int xlfn, const char *name, KvService fn, int min_args, int max_args);
// The name a function number is known by ("REGISTER", "xlGetName"), or "" when unknown.
std::string KVHOST_SERVICE_NAME(int xlfn);

// The Excel4v callback the host registers with XLCALL_SET_HOST.
int KVHOST_EXCEL4V(int xlfn, LPXLOPER result, int count, LPXLOPER *args);
// Installs every handler and registers the callback. Safe to call more than once.
void KVHOST_INIT_SERVICES(void);

// Excel's xlCoerce: src (a reference reads its cells) converted to one of the types of mask
// (0 = the value as it stands). Unconvertible values answer the error value #VALUE!.
int KVHOST_COERCE(const XLOPER &src, WORD mask, XLOPER &out);

// ---- argument helpers shared by the handlers ---------------------------------------------
// Coerces an argument to a number / text / logical as Excel does for function arguments
// (references read their first cell). False when it cannot be converted.
bool KVARG_NUMBER(const XLOPER *v, double &out);
bool KVARG_TEXT(const XLOPER *v, std::string &out);
bool KVARG_BOOL(const XLOPER *v, bool &out);

// ---- service groups (each module adds its own) -------------------------------------------
void KVHOST_ADD_CORE_SERVICES(void);    // services.cpp: xlFree, xlCoerce, ALERT, ECHO, ...
void KVHOST_ADD_MENU_SERVICES(void);    // menubar.cpp
void KVHOST_ADD_REGISTER_SERVICES(void); // registry.cpp
void KVHOST_ADD_SHEET_SERVICES(void);   // sheetsvc.cpp
void KVHOST_ADD_DOCUMENT_SERVICES(void); // docsvc.cpp
void KVHOST_ADD_EDIT_SERVICES(void);    // editsvc.cpp
void KVHOST_ADD_DATE_SERVICES(void);    // datesvc.cpp: NOW, DAY, MONTH, YEAR, HOUR, MINUTE, SECOND

// ---- host state the core services answer from -------------------------------------------
struct KvHostState {
    std::string addin_dos_name = "C:\\KESTROVA\\KESTROVA.XLL"; // xlGetName's answer
    unsigned main_hwnd = 0;      // Excel's main window (xlGetHwnd)
    bool break_pending = false;  // ESC pressed, seen by xlAbort
    int abort_after = -1;        // scripted: xlAbort calls before ESC is "pressed" (-1 never)
    int calls = 0;               // Excel4v calls answered
    DWORD caller_sheet = 0;      // the cell whose formula is calling the add-in (xlfCaller); 0 = none
    WORD caller_row = 0;
    BYTE caller_col = 0;
    WORD caller_rows = 1;        // the calling range's size: more than one cell for an array formula
    WORD caller_cols = 1;
    int entry_depth = 0;         // ON.ENTRY macros running (an entry they make does not re-trigger)
    bool function_wizard = false; // the Function Wizard is open: ACTIVATE() answers FALSE
};
KvHostState &KVHOST(void);

// FORMULA.ARRAY's command number, which platform/xlcall does not name yet.

// Title of the host's own message boxes (ALERT).
#define KVHOST_TITLE "Kestrova Host"
