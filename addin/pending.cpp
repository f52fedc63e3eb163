// pending — the least versions of routines whose own modules come later (see pending.h).
#include "addin/pending.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "addin/framewrk.h"
#include "addin/globals.h"
#include "addin/kestrova.h"
#include "engine/kvfile.h"
#include "kvaux/algo.h"
#include "kvaux/kvaux.h"
#include "sheet/lch.h"
#include "util/kvutil1.h"
#include "util/kvutil2.h"

// ---- start-up and close steps --------------------------------------------------------------------
int16_t IntroProc(HWND hDlg, UINT message, WPARAM wparam, LPARAM lparam)
{
    // Initialisation and commands are answered as handled; the box needs nothing else yet.
    return (message == 0x0110 /* WM_INITDIALOG */ || message == 0x0111 /* WM_COMMAND */) ? 1 : 0;
}

// ---- commands and macros not built yet --------------------------------------------------------------------
static int16_t command_not_available(const char *command)
{
    // snprintf cuts an overlong name and still ends the text. The longest name passed here,
    // "Continue Interrupted Train", gives 26 + 21 = 47 characters, well within 120.
    char text[120];
    snprintf(text, sizeof text, "%s is not available yet", command);
    PAUSE(text);
    // The same 1 a command returns when one of its checks fails, so Excel gets the same answer in
    // both cases.
    return 1;
}

static LPXLOPER macro_not_available(const char *name)
{
    // Macro functions set 2 here, where the menu commands set 1.
    TYPE_OF_CALLER = 2;
    char text[120];
    snprintf(text, sizeof text, "%s is not available yet", name);
    ERRORBOXWITHHOOK(text);
    // The result is #VALUE! in a shared global, so the pointer stays valid after the return. The
    // next routine to use ALLPURPOSEXLOPER overwrites it.
    ALLPURPOSEXLOPER.xltype = xltypeErr;
    ALLPURPOSEXLOPER.val.err = xlerrValue;
    return &ALLPURPOSEXLOPER;
}

static int16_t logical_macro_not_available(const char *name)
{
    // Called for its message and for setting TYPE_OF_CALLER; the #VALUE! result it returns is
    // dropped.
    macro_not_available(name);
    return 0; // FALSE: a logical result has no error value
}

int16_t MenuStartTnt(void)
{
    TYPE_OF_CALLER = 1;
    return command_not_available("Start Search For Best Net");
}

int16_t MenuNew(void)
{
    TYPE_OF_CALLER = 1;
    // Releases the array last handed to Excel. In the commands that have checks it runs before
    // them, so it happens even when the command is then refused.
    GENERAL_JUNK();
    return command_not_available("New Expert");
}

int16_t MenuOpen(void)
{
    TYPE_OF_CALLER = 1;
    GENERAL_JUNK();
    return command_not_available("Open Expert");
}

int16_t MenuSave(void)
{
    TYPE_OF_CALLER = 1;
    GENERAL_JUNK();
    // The check has already shown message 119, so the command just ends with 1 and the user sees
    // one message, not two.
    if (!MENU_NEEDS_EXPERT())
        return 1;
    return command_not_available("Save");
}

int16_t MenuSaveAs(void)
{
    TYPE_OF_CALLER = 1;
    GENERAL_JUNK();
    if (!MENU_NEEDS_EXPERT())
        return 1;
    return command_not_available("Save As");
}

int16_t MenuDelete(void)
{
    TYPE_OF_CALLER = 1;
    GENERAL_JUNK();
    return command_not_available("Delete");
}

int16_t MenuTrain(void)
{
    TYPE_OF_CALLER = 1;
    GENERAL_JUNK();
    if (!MENU_NEEDS_EXPERT())
        return 1;
    return command_not_available("Train Expert");
}

int16_t MenuAsk(void)
{
    TYPE_OF_CALLER = 1;
    GENERAL_JUNK();
    // The || stops at the first check that fails: without an Expert only message 119 appears, and
    // the training check is not run. "ASK" is the command name put into message 107.
    if (!MENU_NEEDS_EXPERT() || !MENU_NEEDS_TRAINING("ASK"))
        return 1;
    return command_not_available("Ask Expert");
}

int16_t MenuLinkOn(void)
{
    TYPE_OF_CALLER = 1;
    GENERAL_JUNK();
    // Only the message is shown; the menu entry is not swapped here, that being the work of
    // TOGGLE_LINK_MENU.
    return command_not_available("Enable Ask Link");
}

int16_t MenuLinkOff(void)
{
    TYPE_OF_CALLER = 1;
    GENERAL_JUNK();
    return command_not_available("Disable Ask Link");
}

int16_t MenuCacheTrain(void)
{
    TYPE_OF_CALLER = 1;
    GENERAL_JUNK();
    // Continuing needs three things, tested in this order: a trained net (107), the min/max rows
    // (108) and the training cache (120). The first one lacking decides the message.
    if (!MENU_NEEDS_TRAINING("CONTINUE TRAIN") || !MENU_NEEDS_TRAIN_CACHE())
        return 1;
    return command_not_available("Continue Interrupted Train");
}

int16_t MenuReset(void)
{
    TYPE_OF_CALLER = 1;
    GENERAL_JUNK();
    if (!MENU_NEEDS_EXPERT())
        return 1;
    return command_not_available("Reset Counter");
}

int16_t MenuRandomize(void)
{
    TYPE_OF_CALLER = 1;
    GENERAL_JUNK();
    if (!MENU_NEEDS_EXPERT())
        return 1;
    return command_not_available("Randomize Weights");
}

int16_t MenuDispWgts(void)
{
    TYPE_OF_CALLER = 1;
    GENERAL_JUNK();
    if (!MENU_NEEDS_EXPERT())
        return 1;
    return command_not_available("Display Weights");
}

int16_t MenuUpdWgts(void)
{
    TYPE_OF_CALLER = 1;
    GENERAL_JUNK();
    if (!MENU_NEEDS_EXPERT())
        return 1;
    return command_not_available("Reload Weights");
}

int16_t MenuSetup(void)
{
    TYPE_OF_CALLER = 1;
    GENERAL_JUNK();
    return command_not_available("Setup");
}

int16_t MenuPostCharts(void)
{
    TYPE_OF_CALLER = 1;
    GENERAL_JUNK();
    // Asks for the min/max rows directly, without the DIDTRAINONTHISNET test that
    // MENU_NEEDS_TRAINING makes first, so message 107 cannot come up here.
    if (!MENU_NEEDS_EXPERT() || !MENU_NEEDS_MINMAX())
        return 1;
    return command_not_available("Chart Outputs");
}

int16_t MenuPreCharts(void)
{
    TYPE_OF_CALLER = 1;
    GENERAL_JUNK();
    // Needs the same as MenuPostCharts, but missing min/max rows are told as message 217 with
    // "Input Charts" in it.
    if (!MENU_NEEDS_EXPERT() || !MENU_NEEDS_MINMAX_FOR("Input Charts"))
        return 1;
    return command_not_available("Chart Inputs");
}

int16_t MenuStatus(void)
{
    TYPE_OF_CALLER = 1;
    GENERAL_JUNK();
    if (!MENU_NEEDS_EXPERT())
        return 1;
    return command_not_available("Status Of Expert");
}

int16_t MenuNotes(void)
{
    TYPE_OF_CALLER = 1;
    GENERAL_JUNK();
    if (!MENU_NEEDS_EXPERT())
        return 1;
    return command_not_available("Notes");
}

int16_t MenuIsolateBad(void)
{
    TYPE_OF_CALLER = 1;
    GENERAL_JUNK();
    // Answers without asking for an Expert first, as do the accuracy, reserve-data and
    // cross-multiply commands below.
    return command_not_available("Isolate Bad Predictions");
}

int16_t MenuAccuracy(void)
{
    TYPE_OF_CALLER = 1;
    GENERAL_JUNK();
    return command_not_available("Measure Accuracy");
}

int16_t MenuReserveData(void)
{
    TYPE_OF_CALLER = 1;
    GENERAL_JUNK();
    return command_not_available("Reserve Predict Test Data");
}

int16_t MenuCrossProduct(void)
{
    TYPE_OF_CALLER = 1;
    GENERAL_JUNK();
    return command_not_available("Cross Multiply");
}

// The three Help menu commands make no checks and leave the last array handed to Excel in place.
int16_t MenuHelpIndex(void)
{
    TYPE_OF_CALLER = 1;
    return command_not_available("Help Index");
}

int16_t MenuAbout(void)
{
    TYPE_OF_CALLER = 1;
    return command_not_available("About");
}

int16_t MenuSupport(void)
{
    TYPE_OF_CALLER = 1;
    return command_not_available("Phone Numbers");
}

// No row of the menu tables names this command, so it is not reached from the add-in's own menus.
int16_t MenuReserveLog(void)
{
    TYPE_OF_CALLER = 1;
    GENERAL_JUNK();
    return command_not_available("Reserve Log");
}

// None of the 30 arguments is read. The parameter list still has to agree with the type text the
// procedure is registered with, which has one letter per argument.
int16_t KV_OPASK(LPXLOPER a1, LPXLOPER a2, LPXLOPER a3, LPXLOPER a4, LPXLOPER a5, LPXLOPER a6, LPXLOPER a7,
    LPXLOPER a8, LPXLOPER a9, LPXLOPER a10, LPXLOPER a11, LPXLOPER a12, LPXLOPER a13, LPXLOPER a14,
    LPXLOPER a15, LPXLOPER a16, LPXLOPER a17, LPXLOPER a18, LPXLOPER a19, LPXLOPER a20, LPXLOPER a21,
    LPXLOPER a22, LPXLOPER a23, LPXLOPER a24, LPXLOPER a25, LPXLOPER a26, LPXLOPER a27, LPXLOPER a28,
    LPXLOPER a29, LPXLOPER a30)
{
    return logical_macro_not_available("KV_OPASK");
}

LPXLOPER KV_SET(const char *a1, LPXLOPER a2)
{
    // Returning an LPXLOPER lets the caller's cell show #VALUE!, which the int16_t macros cannot
    // do.
    return macro_not_available("KV_SET");
}

LPXLOPER KV_GET(const char *a1, LPXLOPER a2)
{
    return macro_not_available("KV_GET");
}

int16_t KV_REPEAT_ASK(void)
{
    // Shows the box and then gives FALSE, so a formula cannot tell this answer from an ordinary
    // FALSE.
    return logical_macro_not_available("KV_REPEAT_ASK");
}

int16_t KV_HOTLINK(LPXLOPER a1)
{
    return logical_macro_not_available("KV_HOTLINK");
}

int16_t KV_SUM(LPXLOPER a1)
{
    // The argument is not looked at; whatever is passed, the result is 0.
    return logical_macro_not_available("KV_SUM");
}
