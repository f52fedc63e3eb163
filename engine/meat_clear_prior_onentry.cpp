// meat_clear_prior_onentry — the ask link's handlers removed when the Expert changes.
#include "engine/meat_clear_prior_onentry.h"

#include "addin/framewrk.h"
#include "addin/globals.h"
#include "addin/kestrova.h"

void CLEAR_PRIOR_ONENTRY(void)
{
    if (!G_SZSAVEDFILE[0])
        return;
    // The same sheet text the handlers were set for, and no macro: Excel drops them.
    QELEXCEL("clear_onentry", 0, 0, 1, xlcOnEntry, nullptr, 1, TEMPSTR(G_SZSAVEDFILE));
    QELEXCEL("clear_ondata", 0, 0, 1, xlcOnData, nullptr, 1, TEMPSTR(G_SZSAVEDFILE));
    G_SZSAVEDFILE[0] = 0;
}

void SET_ONENTRY_AND_MENU_OFF(void)
{
    CLEAR_PRIOR_ONENTRY();
    if (HOTLINK) {
        TOGGLE_LINK_MENU(0);
        HOTLINK = 0;
    }
}
