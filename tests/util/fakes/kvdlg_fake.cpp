// A stand-in for the few kvdlg routines the utilities call, for as long as the dialog
// library does not build: it counts what the real one would switch.
#include "platform/kvdlg/kvdlg.h"

static int XL_DEPTH = 0;
static int ECHO_OFF_COUNT = 0;

void ENABLE_XL_MESSAGES(int16_t flag)
{
    XL_DEPTH += flag ? 1 : -1;
}

int KVDLG_XL_MESSAGES_DEPTH(void)
{
    return XL_DEPTH;
}

void ECHO_OFF(void)
{
    ECHO_OFF_COUNT++;
}

void ECHO_ON(void)
{
    ECHO_OFF_COUNT--;
}

char KVDLG_DECIMAL_SEP(void)
{
    return '.';
}
