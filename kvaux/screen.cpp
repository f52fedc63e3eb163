// screen — mouse and keyboard input and the cursor while the add-in waits or asks.
//
// A waiting message takes input and the cursor away; every box gives them back first,
// because a box the user cannot answer would hang Excel.
#include "kvaux/kvaux.h"
#include "platform/win16/win16.h"

void KVAUX_INPUT_ON(void)
{
    EnableHardwareInput(TRUE);
    SetCursor(LoadCursor(0, IDC_ARROW));
}

void KVAUX_INPUT_OFF(void)
{
    EnableHardwareInput(FALSE);
    SetCursor(0);
}

int KVAUX_INPUT_IS_ON(void)
{
    return KVINPUT_ENABLED();
}

int KVAUX_CURSOR_IS_SHOWN(void)
{
    return KVCURSOR_CURRENT() != 0;
}
