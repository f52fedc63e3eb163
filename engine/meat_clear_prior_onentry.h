// meat_clear_prior_onentry — taking down the ask link of the Expert that is being replaced:
// Excel's ON.ENTRY and ON.DATA handlers set for the sheet of the last ask.
#pragma once
#include <cstdint>

// Removes the handlers set for G_SZSAVEDFILE (length-prefixed sheet text) and empties it;
// nothing when no handler is installed.
void CLEAR_PRIOR_ONENTRY(void);
// CLEAR_PRIOR_ONENTRY, and the link menu entry and HOTLINK switched off when the link was on.
void SET_ONENTRY_AND_MENU_OFF(void);
