// meatlife — creating, opening and saving the Expert, randomizing and resetting it, and the
// bookkeeping at the end of every training run.
#include <cstdio>
#include <cstring>

#include "addin/globals.h"
#include "cache/id3.h"
#include "engine/kvfile.h"
#include "engine/kvlearn.h"
#include "engine/meat.h"
#include "engine/train_pending.h"
#include "kvaux/algo.h"
#include "kvaux/kvaux.h"
#include "kvmesh/kvmesh.h"
#include "platform/kvfile/kvfile_store.h"
#include "util/kvutil1.h"
#include "util/kvutil2.h"
#include "util/xlhook.h"

static void ICON_UPDATE(int32_t elapsed)
{
    UPDATEICON(G_TRAINPARSTRUCT.use_unseen, G_NETSIZES_STRUCT, elapsed, 0, &G_MB_STRUCT, &G_ALGOSTRUCT);
}

static void TELL_LEARNING_ENGINE(const NETSIZES_STRUCT *n)
{
    TELL_KVLEARN_ABOUT_NEW_NET((int16_t)n->layer_nodes[0], (int16_t)n->layer_nodes[n->hidden_layers + 1],
                               (int16_t)(n->hidden_layers + 1), (int16_t)n->layer_nodes[1]);
}

// ---- create ---------------------------------------------------------------------------------------

int16_t ALLOC_NET_AND_TELL(KVRUN_NETSTRUCT *net, NETSIZES_STRUCT *netsizes)
{
    NETSIZES_STRUCT shape = *netsizes; // read before the allocation
    if (!ALLOC_NET(netsizes, net))
        return 0;
    TELL_LEARNING_ENGINE(&shape);
    return 1;
}

int16_t KVAUX_CALL_CREATE(const char *directory, ALGOSTRUCT *algo, NETSIZES_STRUCT *netsizes,
                          const INTERNATIONAL_REC *language, KVRUN_NETSTRUCT *net, int16_t *history_active)
{
    FREE_NET_AND_HIST_IF_EXISTS(net, history_active);
    int16_t made = ALLOC_NET_AND_TELL(net, netsizes);
    MAKE_NEW_TEMPHISFILE(directory, algo, netsizes, language); // the new Expert's history starts either way
    return made;
}

int16_t CALL_CREATE(const char *directory)
{
    return KVAUX_CALL_CREATE(directory, &G_ALGOSTRUCT, &G_NETSIZES_STRUCT, &INTERNATIONAL_STRUCT, &CURRENTNET,
                             &HISTORY_ACTIVE) ? 1 : 0;
}

void KVAUX_SUCCESSFUL_CREATE(int16_t keep_caches, int16_t keep_settings)
{
    if (!keep_caches) {
        PURE_FREE_TRAIN_CACHES(G_TRAINPARSTRUCT.cache_columns, &MINMAX_HANDLE, &TRAIN_CACHE_HANDLE,
                               &TRAIN_UNSEEN_CACHE_HANDLE, &HTRAINORDER, &HSTDDEVARRAY, &G_TRAINPARSTRUCT);
        CURRENTRECALL.ranges_set = 0;
    }
    if (!keep_settings)
        SET_DEFAULTS_ALL_SCREENS(&G_SENSESTRUCT, &G_ACCUSTRUCT, &G_ISOSTRUCT, &G_TRAINPARSTRUCT, &TRAINRECALL,
                                 &G_CHARTSTRUCT, &G_HISTSTRUCT, &G_TRANSFER_WGTS, &G_NETSIZES_STRUCT, &CURRENTRECALL,
                                 &G_TNTSTRUCT);
    float min_random = 0, max_random = 0;
    uint16_t choice = 0;
    SET_RAND_DEFAULTS(&min_random, &max_random, &choice);
    FORGETNET(&CURRENTNET, max_random, min_random);
    G_NETSIZES_STRUCT.total_train_time = 0;
    G_NETSIZES_STRUCT.train_error = 100.0f;
    G_NETSIZES_STRUCT.unseen_error = 100.0f;
    G_NETSIZES_STRUCT.cycles = 0;
}

void AFTER_SUCCESSFUL_CREATE(int16_t keep_caches, int16_t keep_settings)
{
    KVAUX_SUCCESSFUL_CREATE(keep_caches, keep_settings);
    G_MULTIPLE_NETS = 0;
    BNEEDSAVE = 0;
    ICON_UPDATE(0);
}

void UNDO_CREATE(const NETSIZES_STRUCT *copy)
{
    G_NETSIZES_STRUCT = *copy;
}

// ---- open ---------------------------------------------------------------------------------------

int16_t IRREVERSIBLE_LOADNET_AND_TELL(const char *file_name, int16_t flag)
{
    if (!IRREVERSIBLE_LOADNET(file_name, &G_NETSIZES_STRUCT, &G_MB_STRUCT, &CURRENTRECALL, &TRAINRECALL,
                              &G_TRAINPARSTRUCT, &G_HISTSTRUCT, &CURRENTNET, &MINMAX_HANDLE, &G_ALGOSTRUCT, flag))
        return 0;
    TELL_LEARNING_ENGINE(&G_NETSIZES_STRUCT);
    return 1;
}

int16_t CHECKPASSWORD(const char *path, const char *typed, int16_t *not_an_expert)
{
    // The file keeps only a salted hash, so the check is a verification, not a comparison of texts.
    int16_t matches = 0, has_password = 0;
    *not_an_expert = 0;
    if (!KVFILE_VERIFY_PASSWORD(path, typed && typed[0] ? typed : "NONE", &matches, &has_password)) {
        *not_an_expert = 1;
        return (int16_t)_SprintfErrorBox(114, path);
    }
    if (!matches)
        return (int16_t)_SprintfErrorBox(176);
    return 1;
}

void AFTER_SUCCESSFUL_OPEN(const char *file_name)
{
    char directory[KV_PATH_ROOM] = {0};
    GETDIR(directory);
    snprintf(NETFILEPATH, sizeof NETFILEPATH, "%s", directory);
    size_t n = strlen(NETFILEPATH);
    if (n && NETFILEPATH[n - 1] != '\\' && n + 1 < sizeof NETFILEPATH)
        strcat(NETFILEPATH, "\\");
    char path[KV_PATH_ROOM];
    snprintf(path, sizeof path, "%s", NETFILEPATH);
    APPEND_FILE_TO_PATH(path, file_name);
    READ_DATES_OF_FILE(path, &G_NETSIZES_STRUCT);

    char history[KV_PATH_ROOM];
    CHANGEFILEEXT(path, "XHS", history);
    if (FILE_ON_DISK(history))
        COPY_HISTFILE_OVER_TEMPFILE(history, ORIGINALPATH);
    else
        MAKE_NEW_TEMPHISFILE(ORIGINALPATH, &G_ALGOSTRUCT, &G_NETSIZES_STRUCT, &INTERNATIONAL_STRUCT);
    if (!NOW_IN_OPEN_AND_ASK)
        G_MULTIPLE_NETS = 0;
    BNEEDSAVE = 0;
    SET_REPORTSPROC_DEFAULTS(&G_TRANSFER_WGTS, &G_NETSIZES_STRUCT);
    SET_CHARTPROC_DEFAULTS(&G_CHARTSTRUCT);
    float min_random = 0, max_random = 0;
    uint16_t choice = 0;
    SET_RAND_DEFAULTS(&min_random, &max_random, &choice);
    ICON_UPDATE(0);
}

// ---- save ---------------------------------------------------------------------------------------

void SAVE_OVER_HISTORY_IF_ACTIVE(const char *history_path)
{
    if (!HISTORY_ACTIVE || ISHISTORYEMPTY())
        return;
    if (TYPE_OF_CALLER == 1 && QUESTIONBOX("Save History As Well?", MB_YESNO) != IDYES)
        return;
    WAITINGMSG("Saving History");
    COPY_TEMPFILE_OVER_HISTFILE(history_path, ORIGINALPATH);
    WAITINGMSG(nullptr);
}

int16_t SAVE_NET_AND_HISTORY(const char *path)
{
    WAITINGMSG("Saving Expert");
    char date[11] = {0}, time[9] = {0};
    MY_STRDATE(date);
    MY_STRTIME(time);
    int16_t saved = SAVENET(path, &G_NETSIZES_STRUCT, &G_MB_STRUCT, &CURRENTRECALL, &TRAINRECALL, &G_TRAINPARSTRUCT,
                            &G_HISTSTRUCT, &CURRENTNET, &MINMAX_HANDLE, &G_ALGOSTRUCT, date, time);
    WAITINGMSG(nullptr);
    if (!saved)
        return 0;
    char history[KV_PATH_ROOM];
    CHANGEFILEEXT(path, "XHS", history);
    if (FILE_ON_DISK(history) && !HISTORY_ACTIVE)
        DELETE_DISK_FILE(history);
    SAVE_OVER_HISTORY_IF_ACTIVE(history);
    return 1;
}

int16_t AFTER_SUCCESSFUL_SAVEAS(const char *path)
{
    char directory[KV_PATH_ROOM] = {0};
    GETDIR(directory);
    snprintf(NETFILEPATH, sizeof NETFILEPATH, "%s", directory);
    size_t n = strlen(NETFILEPATH);
    if (n && NETFILEPATH[n - 1] != '\\' && n + 1 < sizeof NETFILEPATH)
        strcat(NETFILEPATH, "\\");
    BNEEDSAVE = 0;
    char same[KV_PATH_ROOM];
    snprintf(same, sizeof same, "%s", NETFILEPATH);
    APPEND_FILE_TO_PATH(same, G_NETSIZES_STRUCT.netname);
    return strcmp(same, path) == 0 ? 0 : 1;
}

// ---- randomize and reset -------------------------------------------------------------------------

void RESET_LEARNING_RATE(void)
{
    G_TRAINPARSTRUCT.learning_rate = 1.0f;
}

void CALL_RESET(void)
{
    G_NETSIZES_STRUCT.cycles = 0;
    G_NETSIZES_STRUCT.total_train_time = 0;
    ICON_UPDATE(0);
}

void RANDWEIGHT(float low, float high)
{
    WAITINGMSG("Randomizing Weights");
    FORGETNET(&CURRENTNET, high, low);
    RESET_LEARNING_RATE();
    G_NETSIZES_STRUCT.train_error = 100.0f;
    G_NETSIZES_STRUCT.unseen_error = 100.0f;
    BNEEDSAVE = 1;
    CALL_RESET();
    WAITINGMSG(nullptr);
}

void AFTER_SUCCESSFUL_RANDOMIZE(void)
{
    KVAUX_AFTER_SUCCESSFUL_RANDOMIZE(&G_NETSIZES_STRUCT);
    ICON_UPDATE(0);
}

void AFTER_SUCCESSFUL_TRAIN(void)
{
    BNEEDSAVE = 1;
    G_CHARTSTRUCT.chart_file[0] = 0;
    G_CHARTSTRUCT.chart_columns[0] = 0;
}

// ---- caches -------------------------------------------------------------------------------------

void FREE_TRAIN_CACHES(uint16_t columns, HGLOBAL *minmax, HGLOBAL *train, HGLOBAL *unseen, HGLOBAL *order,
                       HGLOBAL *stddev)
{
    if (!NOW_IN_OPEN_AND_ASK && H_OPASK_ARGUMENT_STORAGE) {
        while (GlobalFlags(H_OPASK_ARGUMENT_STORAGE) & GMEM_LOCKCOUNT)
            GlobalUnlock(H_OPASK_ARGUMENT_STORAGE);
        GlobalFree(H_OPASK_ARGUMENT_STORAGE);
        H_OPASK_ARGUMENT_STORAGE = 0;
        PTR_OPASK_ARGUMENT_STORAGE = nullptr;
        CURRENT_OPASK_BUF_SIZE = 0;
    }
    PURE_FREE_TRAIN_CACHES(columns, minmax, train, unseen, order, stddev, &G_TRAINPARSTRUCT);
    if (stddev == &HSTDDEVARRAY)
        STDDEVARRAY = nullptr;
}

// ---- end of a training run -------------------------------------------------------------------------

static void RELEASE(HGLOBAL *handle)
{
    if (!*handle)
        return;
    while (GlobalFlags(*handle) & GMEM_LOCKCOUNT)
        GlobalUnlock(*handle);
    GlobalFree(*handle);
    *handle = 0;
}

void TRAIN_EXIT_ROUTINE(TRAIN_RUN_STATE *run, int16_t success)
{
    if (run->chart_made && !KEEPDATA)
        CLOSE_TRAIN_CHART(run);

    if (run->started) {
        float train = run->train_error, unseen = run->unseen_error;
        if (G_MB_STRUCT.quick_exit && run->quick_stopped) {
            train = run->last_train_error;
            unseen = run->last_unseen_error;
        }
        if (G_TRAINPARSTRUCT.auto_stop && run->have_best && run->best_unseen < unseen && run->best_copy) {
            RESTORE_WEIGHTS(run->best_copy, CURRENTNET.total_connections);
            train = run->best_train;
            unseen = run->best_unseen;
            G_NETSIZES_STRUCT.cycles -= run->cycles_since_best;
            if (G_NETSIZES_STRUCT.cycles < 0)
                G_NETSIZES_STRUCT.cycles = 0;
        }
        G_NETSIZES_STRUCT.unseen_error = unseen * 100.0f > 100.0f ? 100.0f : unseen * 100.0f;
        G_NETSIZES_STRUCT.train_error = train * 100.0f > 100.0f ? 100.0f : train * 100.0f;
        int32_t took = run->last_cycle_time - run->run_start_time;
        G_NETSIZES_STRUCT.total_train_time = run->start_total_time + (took > 0 ? took : 0);
        if (success)
            ICON_UPDATE(took > 0 ? took : 0);
    }

    RELEASE(&run->h_best_copy);
    run->best_copy = nullptr;
    RELEASE(&run->h_second_copy);
    run->second_copy = nullptr;
    RELEASE(&run->h_input_vector);
    RELEASE(&run->h_target_vector);
    RELEASE(&run->h_histline);
    run->histline = nullptr;
    if (run->train_cache_locked && TRAIN_CACHE_HANDLE)
        GlobalUnlock(TRAIN_CACHE_HANDLE);
    if (run->unseen_cache_locked && TRAIN_UNSEEN_CACHE_HANDLE)
        GlobalUnlock(TRAIN_UNSEEN_CACHE_HANDLE);
    if (run->stddev_locked && HSTDDEVARRAY) {
        GlobalUnlock(HSTDDEVARRAY);
        STDDEVARRAY = nullptr;
    }
    run->train_cache_locked = run->unseen_cache_locked = run->stddev_locked = 0;
    TASKSWITCH(0, nullptr);
    MessageBeep(0);
    if (run->hooked) {
        UnhookExcelWindow();
        run->hooked = 0;
    }
    if (run->interrupt_box_open) {
        WRAPDESTROYINTERRUPTBOX();
        run->interrupt_box_open = 0;
    }
    if (run->net_locked) {
        UNLOCKNET(&CURRENTNET);
        run->net_locked = 0;
    }
    if (!success)
        FREE_TRAIN_CACHES((uint16_t)(G_NETSIZES_STRUCT.layer_nodes[0] +
                                     G_NETSIZES_STRUCT.layer_nodes[G_NETSIZES_STRUCT.hidden_layers + 1]),
                          &MINMAX_HANDLE, &TRAIN_CACHE_HANDLE, &TRAIN_UNSEEN_CACHE_HANDLE, &HTRAINORDER, &HSTDDEVARRAY);
}
