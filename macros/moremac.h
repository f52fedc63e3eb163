// moremac — the Expert macro functions: create, save, notes, history settings and reset.
//
// Exported under their upper-case names; each returns ALLPURPOSEXLOPER, TRUE or #VALUE!.
#pragma once
#include "platform/xlcall/xlcall.h"

extern "C" {
LPXLOPER KV_NEW(LPXLOPER a1, LPXLOPER a2, LPXLOPER a3, LPXLOPER a4, LPXLOPER a5, LPXLOPER a6, LPXLOPER a7,
    LPXLOPER a8, LPXLOPER a9, LPXLOPER a10, LPXLOPER a11, LPXLOPER a12);
LPXLOPER KV_SAVE(void);
LPXLOPER KV_NOTES(LPXLOPER a1);
LPXLOPER KV_RESET(void);
LPXLOPER KV_HISTORY(LPXLOPER a1, LPXLOPER a2, LPXLOPER a3);
}

// The macros whose operations come later: each checks its arguments, then says plainly that
// the operation is not available yet and returns #VALUE!.
extern "C" {
LPXLOPER KV_DISPLAY_WGTS(LPXLOPER a1, LPXLOPER a2);
LPXLOPER KV_RELOAD_WGTS(LPXLOPER a1);
LPXLOPER KV_LEAVEOUT_CHART(void);
LPXLOPER KV_RESERVE_ASKS(LPXLOPER a1, LPXLOPER a2, LPXLOPER a3);
LPXLOPER KV_MOVE_BADASKS(LPXLOPER a1, LPXLOPER a2, LPXLOPER a3, LPXLOPER a4);
LPXLOPER KV_CONVERT_LOGS(LPXLOPER a1);
LPXLOPER KV_CROSS_MULTIPLY(LPXLOPER a1);
}
