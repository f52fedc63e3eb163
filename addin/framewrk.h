// framewrk — the Excel call bridge.
//
// Every request the add-in makes of Excel passes through QELEXCEL (checked: every
// failure is reported in words and answered with 32) or JustExcel4 (unchecked, for
// switches whose failure does not matter). Argument values for one call are built in
// a temporary pool with the TEMP... routines; the pool is emptied when that call ends,
// so a temporary value is valid only until the end of the next Excel call.
#pragma once
#include <cstdint>

#include "platform/xlcall/xlcall.h"

// ---- shared buffers ---------------------------------------------------------------
// Sizes are those the dialog field readers and the chart texts rely on.
#define MSGSTR_SIZE 200
#define MINIBUFFER_SIZE 352
extern char MSGSTR[MSGSTR_SIZE];         // the message being composed (zero-terminated)
extern char MINIBUFFER[MINIBUFFER_SIZE]; // length-prefixed scratch text, valid until the next use

// General-purpose result record of macro functions and start-up; whoever fills it
// through Excel releases it with xlFree.
extern XLOPER ALLPURPOSEXLOPER;

// ---- checked and unchecked calls ------------------------------------------------------
// routine_name: the caller's name for messages, or null. enable_xl_messages: let Excel's
// own messages through around the call (kvdlg ENABLE_XL_MESSAGES). expected_types: mask of
// xltype bits the result should have, 0 for any (a mismatch is reported, not failed).
// explain_error: 1 = explain an xltypeErr result in a box. function_number: flag bits
// included. result: the caller's record or null (then the answer is released here).
// count: how many LPXLOPER arguments follow.
// Returns Excel's return code, or 32 (xlretFailed) when the call failed, an argument
// was null or the result is xltypeErr.
int16_t QELEXCEL(const char *routine_name, int16_t enable_xl_messages, uint16_t expected_types,
                 int16_t explain_error, int function_number, LPXLOPER result, int count, ...);

// Excel's return code; 32 when an argument is null or the result (if any) is xltypeErr.
// Shows only the null-argument message. A result passed here is the caller's to free.
int16_t JustExcel4(int function_number, LPXLOPER result, int count, ...);

// ---- temporary values (valid until the end of the next Excel call) -------------------------
// Each returns a value in the pool, or null when the pool cannot supply the bytes.
LPXLOPER TEMPNUM(double d);
LPXLOPER TEMPSTR(const char *counted_text); // points at the caller's length-prefixed text; no copy
LPXLOPER TEMPBOOL(int16_t b);               // any non-zero stored as 1
LPXLOPER TEMPINT(int16_t i);
LPXLOPER TEMPERR(int16_t code);
LPXLOPER TEMPMISSING(void);
// Rows and columns 0-based; the sheet is the active one (xlSheetId); null when that fails.
LPXLOPER TEMPACTIVEREF(WORD first_row, WORD last_row, BYTE first_col, BYTE last_col);
LPXLOPER TEMPACTIVECELL(WORD row, BYTE col);
LPXLOPER TEMPACTIVEROW(WORD row);
LPXLOPER TEMPACTIVECOLUMN(BYTE col);

// bytes from the pool (8-byte aligned), or null after showing why.
void *GETTEMPMEMORY(uint16_t bytes);
int16_t FREEALLTEMPMEMORY(void); // empties the pool; 1

// ---- start and end ---------------------------------------------------------------------------
int16_t INITFRAMEWORK(void); // 1, or 0 after showing why
int16_t CLOSEFRAMEWRK(void); // 1

// ---- messages of the bridge (used by QELEXCEL only) --------------------------------------------
void EXPLAIN_XLOPER_ERR(int function_number, int16_t error_code, const char *routine_name);
void EXPLAIN_UNEXPECTED_TYPE(int function_number, uint16_t actual_type, const char *routine_name);

// ---- test hooks -------------------------------------------------------------------------------
// Bytes handed out since the last reset, and the pool's total size.
uint16_t KVFRAMEWRK_POOL_USED(void);
uint16_t KVFRAMEWRK_POOL_SIZE(void);
