// pending — routines whose own modules come later: the menu commands and macro functions whose
// work is not built yet, and start-up steps owned by other modules. Each does the least its
// job allows: a command or macro tells the user plainly that it is not available yet; a
// start-up step does nothing harmful. Whoever builds the real routine deletes it here.
#pragma once
#include <cstdint>

#include "platform/kvdlg/kvdlg.h"
#include "platform/win16/win16.h"
#include "platform/xlcall/xlcall.h"
#include "util/kvlang.h"
#include "util/kvutil2.h"
#include "engine/meat.h" // CLEANUP, ERASE_ALL_EMPTY_FILES, DIDTRAINONTHISNET moved there

// ---- start-up and close steps --------------------------------------------------------------------
// The intro box's dialog procedure (dialog plumbing).
int16_t IntroProc(HWND hDlg, UINT message, WPARAM wparam, LPARAM lparam);

// ---- menu commands (exported in upper case; each returns 1 to Excel) --------------------------------
extern "C" {
int16_t MenuStartTnt(void) __asm__("MENUSTARTTNT");
int16_t MenuNew(void) __asm__("MENUNEW");
int16_t MenuOpen(void) __asm__("MENUOPEN");
int16_t MenuSave(void) __asm__("MENUSAVE");
int16_t MenuSaveAs(void) __asm__("MENUSAVEAS");
int16_t MenuDelete(void) __asm__("MENUDELETE");
int16_t MenuTrain(void) __asm__("MENUTRAIN");
int16_t MenuAsk(void) __asm__("MENUASK");
int16_t MenuLinkOn(void) __asm__("MENULINKON");
int16_t MenuLinkOff(void) __asm__("MENULINKOFF");
int16_t MenuCacheTrain(void) __asm__("MENUCACHETRAIN");
int16_t MenuReset(void) __asm__("MENURESET");
int16_t MenuRandomize(void) __asm__("MENURANDOMIZE");
int16_t MenuDispWgts(void) __asm__("MENUDISPWGTS");
int16_t MenuUpdWgts(void) __asm__("MENUUPDWGTS");
int16_t MenuSetup(void) __asm__("MENUSETUP");
int16_t MenuPostCharts(void) __asm__("MENUPOSTCHARTS");
int16_t MenuPreCharts(void) __asm__("MENUPRECHARTS");
int16_t MenuStatus(void) __asm__("MENUSTATUS");
int16_t MenuNotes(void) __asm__("MENUNOTES");
int16_t MenuIsolateBad(void) __asm__("MENUISOLATEBAD");
int16_t MenuAccuracy(void) __asm__("MENUACCURACY");
int16_t MenuReserveData(void) __asm__("MENURESERVEDATA");
int16_t MenuCrossProduct(void) __asm__("MENUCROSSPRODUCT");
int16_t MenuHelpIndex(void) __asm__("MENUHELPINDEX");
int16_t MenuAbout(void) __asm__("MENUABOUT");
int16_t MenuSupport(void) __asm__("MENUSUPPORT");
int16_t MenuReserveLog(void) __asm__("MENURESERVELOG");
}

// ---- macro functions (exported under their upper-case names) ----------------------------------------
// The macros built so far are declared by their own modules; these headers keep them in view of
// every file that included this one for them.
#include "macros/lotusmac.h"
#include "macros/moremac.h"
extern "C" {
int16_t KV_OPASK(LPXLOPER a1, LPXLOPER a2, LPXLOPER a3, LPXLOPER a4, LPXLOPER a5, LPXLOPER a6, LPXLOPER a7,
    LPXLOPER a8, LPXLOPER a9, LPXLOPER a10, LPXLOPER a11, LPXLOPER a12, LPXLOPER a13, LPXLOPER a14,
    LPXLOPER a15, LPXLOPER a16, LPXLOPER a17, LPXLOPER a18, LPXLOPER a19, LPXLOPER a20, LPXLOPER a21,
    LPXLOPER a22, LPXLOPER a23, LPXLOPER a24, LPXLOPER a25, LPXLOPER a26, LPXLOPER a27, LPXLOPER a28,
    LPXLOPER a29, LPXLOPER a30);
LPXLOPER KV_SET(const char *a1, LPXLOPER a2);
LPXLOPER KV_GET(const char *a1, LPXLOPER a2);
int16_t KV_REPEAT_ASK(void);
int16_t KV_HOTLINK(LPXLOPER a1);
int16_t KV_SUM(LPXLOPER a1);
}
