// waitbox — the waiting box's text. The box window itself comes with the progress icon
// module; until then the box is the text kept here, which the workbench and tests read.
#include <cstring>

#include "kvaux/kvaux.h"

static char WAIT_TEXT[KV_MESSAGE_ROOM];
static int WAIT_UP = 0;

void SHOWWAITMSG(const char *text)
{
    if (!text) {
        WAIT_UP = 0;
        WAIT_TEXT[0] = 0;
        return;
    }
    WAIT_UP = 1;
    strncpy(WAIT_TEXT, text, sizeof WAIT_TEXT - 1);
    WAIT_TEXT[sizeof WAIT_TEXT - 1] = 0;
}

const char *KVAUX_WAITMSG_TEXT(void)
{
    return WAIT_UP ? WAIT_TEXT : nullptr;
}
