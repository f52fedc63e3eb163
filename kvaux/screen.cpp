// screen — mouse and keyboard input and the cursor while the add-in waits or asks.
//
// A waiting message takes input and the cursor away; every box gives them back first,
// because a box the user cannot answer would hang Excel.
#include "kvaux/kvaux.h"
#include "platform/win16/win16.h"

static int INPUT_ON = 1;
static int CURSOR_SHOWN = 1;

void KVAUX_INPUT_ON(void)
{
    INPUT_ON = 1;
    CURSOR_SHOWN = 1;
}

void KVAUX_INPUT_OFF(void)
{
    INPUT_ON = 0;
    CURSOR_SHOWN = 0;
}

int KVAUX_INPUT_IS_ON(void)
{
    return INPUT_ON;
}

int KVAUX_CURSOR_IS_SHOWN(void)
{
    return CURSOR_SHOWN;
}
