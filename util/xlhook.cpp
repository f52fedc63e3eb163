// xlhook — nesting count of the Excel window hook.
#include "util/xlhook.h"

int16_t HOOKCOUNT = 0;
uint16_t WANT_CURSOR_INVISIBLE = 0;

void HookExcelWindow(void)
{
    HOOKCOUNT++;
}

void UnhookExcelWindow(void)
{
    HOOKCOUNT--;
    if (HOOKCOUNT < 1) {
        // The last level is gone: nothing may keep the cursor hidden any more.
        WANT_CURSOR_INVISIBLE = 0;
        HOOKCOUNT = 0;
    }
}
