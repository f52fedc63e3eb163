// kvfile — the Expert file store. The ".NET" format itself comes later; until then every
// operation that needs it says so to the user and fails, and the frees do their whole job
// wherever there is nothing of the store's own format to release; plain files are written for real.
#include "engine/kvfile.h"

#include <cstdio>

#include "kvmesh/kvmesh.h"

static int16_t date_separator = '/';
static int16_t time_separator = ':';
static int16_t date_order_code;

static int16_t not_available(const char *routine)
{
    char text[120];
    snprintf(text, sizeof text, "%s is not available yet: Kestrova cannot read or write Expert files", routine);
    MessageBox(0, text, "Kestrova Error", MB_OK | MB_ICONEXCLAMATION);
    return 0;
}

int16_t REVERSIBLE_LOADNET(const char *file_name, struct NETSIZES_STRUCT *netsizes)
{
    return not_available("REVERSIBLE_LOADNET");
}

int16_t IRREVERSIBLE_LOADNET(const char *file_name, struct NETSIZES_STRUCT *netsizes, struct MB_STRUCT *mb,
                             struct RECALLSTRUCT *current_recall, struct RECALLSTRUCT *train_recall,
                             struct TRAINPARSTRUCT *trainpar, struct HISTSTRUCT *hist,
                             struct KVRUN_NETSTRUCT *net, HGLOBAL *minmax_handle, struct ALGOSTRUCT *algo,
                             int16_t flag)
{
    return not_available("IRREVERSIBLE_LOADNET");
}

int16_t SAVENET(const char *path, struct NETSIZES_STRUCT *netsizes, struct MB_STRUCT *mb,
                struct RECALLSTRUCT *current_recall, struct RECALLSTRUCT *train_recall,
                struct TRAINPARSTRUCT *trainpar, struct HISTSTRUCT *hist, struct KVRUN_NETSTRUCT *net,
                HGLOBAL *minmax_handle, struct ALGOSTRUCT *algo, const char *date_text, const char *time_text)
{
    return not_available("SAVENET");
}

int16_t READ_DATES_OF_FILE(const char *path, struct NETSIZES_STRUCT *netsizes)
{
    return not_available("READ_DATES_OF_FILE");
}

int16_t RETRIEVE_PASSWORD(const char *path, char *password)
{
    if (password)
        password[0] = 0;
    return not_available("RETRIEVE_PASSWORD");
}

int16_t ALLOC_NET(struct NETSIZES_STRUCT *netsizes, struct KVRUN_NETSTRUCT *net)
{
    return not_available("ALLOC_NET");
}

int16_t FREE_NET_AND_HIST_IF_EXISTS(struct KVRUN_NETSTRUCT *net, int16_t *history_active)
{
    if (net && !NO_NET_EXISTS(net))
        FREENET(net); // refuses, with its own message, while the engine holds the network locked
    if (history_active)
        *history_active = 0;
    return (!net || NO_NET_EXISTS(net)) ? 1 : 0;
}

int16_t ALLOCMINMAX(HGLOBAL *minmax_handle, uint16_t columns)
{
    return not_available("ALLOCMINMAX");
}

int16_t FREEMINMAX(HGLOBAL *minmax_handle)
{
    if (!minmax_handle || !*minmax_handle)
        return 1;
    // The array's cells own blocks of the store's format, which only the real store can walk.
    return not_available("FREEMINMAX");
}

static void free_block(HGLOBAL *handle)
{
    if (handle && *handle) {
        while (GlobalFlags(*handle) & GMEM_LOCKCOUNT)
            GlobalUnlock(*handle);
        GlobalFree(*handle);
        *handle = 0;
    }
}

int16_t PURE_FREE_TRAIN_CACHES(uint16_t cache_columns, HGLOBAL *minmax_handle, HGLOBAL *train_cache_handle,
                               HGLOBAL *train_unseen_cache_handle, HGLOBAL *train_order_handle,
                               HGLOBAL *stddev_handle, struct TRAINPARSTRUCT *trainpar)
{
    free_block(train_cache_handle);
    free_block(train_unseen_cache_handle);
    free_block(train_order_handle);
    free_block(stddev_handle);
    return FREEMINMAX(minmax_handle);
}

int16_t CREATE_FILE_AND_WRITE_TO_IT(const char *path, const void *data, int32_t length)
{
    if (!path || length < 0 || (length > 0 && !data))
        return 0;
    HFILE f = _lcreat(path, 0);
    if (f == HFILE_ERROR) {
        char text[160];
        snprintf(text, sizeof text, "Unable To Create File %s", path);
        MessageBox(0, text, "Kestrova Error", MB_OK | MB_ICONEXCLAMATION);
        return 0;
    }
    const char *p = (const char *)data;
    int32_t left = length;
    int ok = 1;
    while (ok && left > 0) {
        UINT piece = left > 0x8000 ? 0x8000u : (UINT)left;
        ok = _lwrite(f, p, piece) == piece;
        p += piece;
        left -= (int32_t)piece;
    }
    if (_lclose(f) != 0)
        ok = 0;
    if (!ok) {
        char text[160];
        snprintf(text, sizeof text, "Unable To Write File %s", path);
        MessageBox(0, text, "Kestrova Error", MB_OK | MB_ICONEXCLAMATION);
    }
    return ok ? 1 : 0;
}

int16_t INFORM_KVFILE_INTL(int16_t date_sep, int16_t time_sep, int16_t date_order)
{
    date_separator = date_sep;
    time_separator = time_sep;
    date_order_code = date_order;
    return 1;
}
