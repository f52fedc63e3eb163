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
