// xlhook — the nesting count by which Excel's main window is subclassed while a box, dialog
// or long operation is up. Only the count and the cursor flag so far; the subclass itself
// (ExcelCursorProc) belongs with the dialog plumbing, which takes this module over.
#pragma once
#include <cstdint>

extern int16_t HOOKCOUNT;             // nesting depth of HookExcelWindow calls
extern uint16_t WANT_CURSOR_INVISIBLE; // set: the subclass hides the cursor over Excel's window

void HookExcelWindow(void);
void UnhookExcelWindow(void);
