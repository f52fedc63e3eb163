// filemenu — the File dialogs' OK actions for callers without a window.
#include "dialogs/filemenu.h"

#include <cstdio>
#include <cstring>

#include "addin/globals.h"
#include "engine/meat.h"
#include "kvaux/kvaux.h"
#include "util/kvutil1.h"
#include "util/kvutil2.h"

int16_t CREATE_IDOK(HWND hDlg)
{
    NETSIZES_STRUCT &net = G_NETSIZES_STRUCT;
    if (!strchr(net.netname, '.')) {
        if (strlen(net.netname) + 4 >= sizeof net.netname)
            return 0;
        strcat(net.netname, ".NET");
    }
    if (!FILE_ON_DISK(net.netname))
        return 1;
    if (hDlg) {
        char text[KV_MESSAGE_ROOM];
        if (_SprintfMessage(text, 143, net.netname) && QUESTIONBOX(text, MB_YESNO) != IDYES)
            return 0;
    }
    // Replacing an Expert's file takes that Expert's password.
    int16_t not_an_expert = 0;
    return CHECKPASSWORD(net.netname, net.password, &not_an_expert) ? 1 : 0;
}

int16_t DOSAVEDLG(int16_t save_as)
{
    if (save_as)
        return 0;
    char full[KV_PATH_ROOM + 32];
    snprintf(full, sizeof full, "%s%s", NETFILEPATH, G_NETSIZES_STRUCT.netname);
    if (!SAVE_NET_AND_HISTORY(full))
        return (int16_t)_SprintfErrorBox(152, full);
    MY_STRDATE(G_NETSIZES_STRUCT.saved_date);
    MY_STRTIME(G_NETSIZES_STRUCT.saved_time);
    return 1;
}
