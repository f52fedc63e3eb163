// hostctx — the formula engine's view of the workbook, cell entry and recalculation.
//
// Formulas are stored in one canonical text (A1 form, "," separators) and parsed once;
// what the user types or a macro enters is read in the workspace's current style
// (A1 or R1C1, English or German separators).
#pragma once
#include <string>

#include "host/formula/context.h"
#include "host/workbook.h"

// The context over the open workbooks; its style follows the workspace settings.
const KV_CONTEXT *KVCTX(void);
KV_STYLE KVCTX_STYLE(void);

// The same context reading the canonical form (A1, English separators): files and stored
// definitions are read with it, whatever the user's settings.
const KV_CONTEXT *KVCTX_CANONICAL_CONTEXT(void);
// A formula text ("=...") from the current style to the canonical form and back; a text that
// does not parse, or is no formula, comes back as it is.
std::string KVCTX_TO_CANONICAL(const std::string &text);
std::string KVCTX_TO_CURRENT(const std::string &text);

// Value conversions between the engine's values and the C API's (host-owned results).
KV_VALUE KVCTX_FROM_XLOPER(const XLOPER &v);
XLOPER KVCTX_TO_XLOPER(const KV_VALUE &v);

// Enters text into a cell as a user types it: "=..." a formula (in the current style),
// otherwise a number, logical, error or text constant; "" clears the value. Recalculates
// when calculation is automatic. false with error set when a formula does not parse.
bool KVCTX_ENTER(KvSheet &s, int row, int col, const std::string &text, std::string &error);
// Refused by KVCTX_ENTER for one cell of an array formula: the array changes only as a whole.
#define KV_PART_OF_ARRAY "Cannot change part of an array."
// Enters a formula over a range as one array formula ({=...} of Ctrl+Shift+Enter, or
// FORMULA.ARRAY): read in the current style, computed at once, its value spread over the range.
// A text without "=" is entered into every cell. false with error set when the formula does not
// parse or the range cuts through another array formula.
bool KVCTX_ENTER_ARRAY(KvSheet &s, const XLREF &range, const std::string &text, std::string &error);
// The range of the array formula a cell belongs to; false when it belongs to none.
bool KVCTX_ARRAY_OF(const KvSheet &s, int row, int col, XLREF &range);
// The same from the user or a macro's FORMULA: also runs the sheet's ON.ENTRY macro.
bool KVCTX_USER_ENTRY(KvSheet &s, int row, int col, const std::string &text, std::string &error);
// A formula cell's parsed tree, parsed now when needed; null for a constant.
const KV_FORMULA *KVCTX_PARSED(KvCell &c, int row, int col);
// Recalculates every open worksheet (the manual-calculation switch is the caller's business).
void KVCTX_RECALC_ALL(void);
void KVCTX_RECALC_IF_AUTOMATIC(void);

// Runs a macro: a registered command (by function text or procedure) or a macro-sheet cell
// reference ("MACRO1.XLM!A1", "[BOOK.XLS]Macros!R1C1", a name). false and a message when it
// cannot run or halts with an error.
bool KVCTX_RUN_MACRO(const std::string &macro, std::string &message);

// The formula of a cell as shown in the current style ("=SUM(R1C1:R2C1)"), or its value
// as text when it holds a constant.
std::string KVCTX_CELL_TEXT(KvSheet &s, int row, int col);
// A value as a cell listing shows it.
std::string KVCTX_VALUE_TEXT(const KV_VALUE &v);
