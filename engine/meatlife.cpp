// meatlife — creating, opening and saving the Expert, randomizing and resetting it, and the
// bookkeeping at the end of every training run.
#include <cstdio>
#include <cstring>

#include "addin/globals.h"
#include "cache/id3.h"
#include "engine/kvfile.h"
#include "dialogs/filemenu.h"
#include "engine/kvlearn.h"
#include "engine/meat.h"
#include "engine/meat_clear_prior_onentry.h"
#include "engine/train_pending.h"
#include "kvaux/algo.h"
#include "kvaux/kvaux.h"
#include "kvmesh/kvmesh.h"
#include "addin/kestrova.h"
#include "addin/pending.h"
#include "platform/kvdlg/kvdlg.h"
#include "platform/kvfile/kvfile_store.h"
#include "sheet/lch.h"
#include "sheet/port.h"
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
    int16_t made = KVAUX_CALL_CREATE(directory, &G_ALGOSTRUCT, &G_NETSIZES_STRUCT, &INTERNATIONAL_STRUCT, &CURRENTNET,
                                     &HISTORY_ACTIVE);
    CLEAR_PRIOR_ONENTRY(); // an ask link of the old Expert must not ask the new one
    return made ? 1 : 0;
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

// The Expert just opened remembers the workbook it last asked: from the menu that workbook is
// brought back, and a hot link it had is switched on again.
static void RESTORE_ASK_LINK(void)
{
    if (!CURRENTRECALL.data_path[0]) {
        SET_ONENTRY_AND_MENU_OFF();
        return;
    }
    if (TYPE_OF_CALLER == 1 && CURRENTRECALL.data_file[0]) {
        if (IS_FILE_ACTIVE(CURRENTRECALL.data_file)) {
            BRINGSHEETTOTOP(CURRENTRECALL.data_file, 1, 1);
        } else {
            char path[KV_PATH_ROOM + sizeof CURRENTRECALL.data_file];
            snprintf(path, sizeof path, "%s", CURRENTRECALL.data_path);
            if (!APPEND_FILE_TO_PATH(path, CURRENTRECALL.data_file) || !OPEN_WORKSHEET_FILE(path)) {
                // The workbook is gone: forget it rather than ask a sheet that is not there.
                CURRENTRECALL.data_file[0] = 0;
                CURRENTRECALL.data_path[0] = 0;
            }
        }
    }
    if (CURRENTRECALL.data_file[0] && HOTLINK)
        TURN_ONENTRY_ON();
}

// The Expert's folder after an open or a save: the current directory, ending in a backslash so
// that a file name can follow.
static void NETFILEPATH_FROM_CURRENT_DIRECTORY(void)
{
    char directory[KV_PATH_ROOM] = {0};
    GETDIR(directory);
    snprintf(NETFILEPATH, sizeof NETFILEPATH, "%s", directory);
    size_t n = strlen(NETFILEPATH);
    if (n && NETFILEPATH[n - 1] != '\\' && n + 1 < sizeof NETFILEPATH)
        strcat(NETFILEPATH, "\\");
}

void AFTER_SUCCESSFUL_OPEN(const char *file_name)
{
    NETFILEPATH_FROM_CURRENT_DIRECTORY();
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
    if (!NOW_IN_OPEN_AND_ASK) {
        CLEAR_PRIOR_ONENTRY();
        G_MULTIPLE_NETS = 0;
    }
    BNEEDSAVE = 0;
    SET_REPORTSPROC_DEFAULTS(&G_TRANSFER_WGTS, &G_NETSIZES_STRUCT);
    SET_CHARTPROC_DEFAULTS(&G_CHARTSTRUCT);
    float min_random = 0, max_random = 0;
    uint16_t choice = 0;
    SET_RAND_DEFAULTS(&min_random, &max_random, &choice);
    ICON_UPDATE(0);
    if (!NOW_IN_OPEN_AND_ASK)
        RESTORE_ASK_LINK();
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
    NETFILEPATH_FROM_CURRENT_DIRECTORY();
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

// ---- before the Expert is replaced, and when the add-in closes ------------------------------------

int16_t DIDTRAINONTHISNET(void)
{
    return G_TRAINPARSTRUCT.train_file[0] ? 1 : 0;
}

int16_t ASKABOUTSAVE(void)
{
    if (!BNEEDSAVE)
        return IDNO; // nothing would be lost
    char full[KV_PATH_ROOM + 32], text[KV_MESSAGE_ROOM];
    snprintf(full, sizeof full, "%s%s", NETFILEPATH, G_NETSIZES_STRUCT.netname);
    _SprintfMessage(text, 153, full);
    size_t n = strlen(text);
    snprintf(text + n, sizeof text - n, "%s", HISTORY_ACTIVE && !ISHISTORYEMPTY() ? " And Its History?" : "?");
    int16_t answer = (int16_t)QUESTIONBOX(text, MB_YESNOCANCEL);
    if (answer == IDCANCEL)
        return IDCANCEL;
    if (answer == IDYES) {
        _SprintfMessage(text, 151);
        int16_t same_name = QUESTIONBOX(text, MB_YESNO) == IDYES;
        // A new name needs the save dialog; where it cannot be offered the save does not
        // happen, and the caller's command stops so that the changes are not lost.
        if (!DOSAVEDLG(same_name ? 0 : 1))
            return IDCANCEL;
    }
    BNEEDSAVE = 0;
    return answer;
}

void ERASE_ALL_EMPTY_FILES(void)
{
    // The scratch workbooks of earlier sessions that were never filled. Start-up measures the
    // size of an empty sheet; without it no file can be judged empty, and measuring now would
    // mean making sheets in Excel while it starts or closes, so nothing is looked at.
    if (INTERNATIONAL_STRUCT.empty_sheet_size <= 0)
        return;
    ERASE_EMPTY_FILES("NEW", "X?S");
    ERASE_EMPTY_FILES("TRAIN", "X?S");
    ERASE_EMPTY_FILES("UNSEEN", "X?S");
}

int16_t CLEANUP(void)
{
    TASKSWITCH(0, nullptr);
    if (BNEEDSAVE) {
        char text[KV_MESSAGE_ROOM];
        _SprintfMessage(text, 61);
        // Saved under its own name: the add-in is closing, so no name can be asked for.
        if (QUESTIONBOX(text, MB_YESNO) == IDYES && DOSAVEDLG(0))
            BNEEDSAVE = 0;
    }
    char history[KV_PATH_ROOM];
    snprintf(history, sizeof history, "%s", ORIGINALPATH);
    if (APPEND_FILE_TO_PATH(history, "kvtemp.his") && FILE_ON_DISK(history))
        DELETE_DISK_FILE(history);
    CHANGE_ENTIRE_ALGOSTRUCT(KV_ALGO_BACKPERC, KV_ACT_HTAN, &G_ALGOSTRUCT); // lets go of a user library
    GENERAL_JUNK();
    FREE_TRAIN_CACHES(G_TRAINPARSTRUCT.cache_columns, &MINMAX_HANDLE, &TRAIN_CACHE_HANDLE, &TRAIN_UNSEEN_CACHE_HANDLE,
                      &HTRAINORDER, &HSTDDEVARRAY);
    OFFER_TO_SAVE_SETUP(CHANGESET, &G_MB_STRUCT, ORIGINALPATH);
    FREE_NET_AND_HIST_IF_EXISTS(&CURRENTNET, &HISTORY_ACTIVE);
    ERASE_ALL_EMPTY_FILES();
    // No help system is started by this add-in, so there is none to tell to quit.
    return 1;
}

// ---- caches -------------------------------------------------------------------------------------

void FREE_TRAIN_CACHES(uint16_t columns, HGLOBAL *minmax, HGLOBAL *train, HGLOBAL *unseen, HGLOBAL *order,
                       HGLOBAL *stddev)
{
    // Without its caches the Expert cannot answer an ask link; an operator ask opening Experts
    // one after another keeps its link and arguments across them.
    if (!NOW_IN_OPEN_AND_ASK)
        CLEAR_PRIOR_ONENTRY();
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
    ECHO_ON();
    if (run->chart_made && !KEEPDATA) {
        CLOSE_TRAIN_CHART(run);
        if (run->chart_sheet[0])
            ERASE_AND_CLOSE_WORKFILE(run->chart_sheet);
        run->chart_made = 0;
    }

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
    // The run is the outermost operation: no waiting message of it may outlive it, whichever
    // way it left.
    while (WAITCOUNT > 0)
        WAITINGMSG(nullptr);
    if (run->interrupt_box_open) {
        WRAPDESTROYINTERRUPTBOX();
        run->interrupt_box_open = 0;
    }
    if (run->net_locked) {
        UNLOCKNET(&CURRENTNET);
        run->net_locked = 0;
    }
    TELL_ICON_NOT_TRAINING();
    if (!success)
        FREE_TRAIN_CACHES((uint16_t)(G_NETSIZES_STRUCT.layer_nodes[0] +
                                     G_NETSIZES_STRUCT.layer_nodes[G_NETSIZES_STRUCT.hidden_layers + 1]),
                          &MINMAX_HANDLE, &TRAIN_CACHE_HANDLE, &TRAIN_UNSEEN_CACHE_HANDLE, &HTRAINORDER, &HSTDDEVARRAY);
    SHOWICON(0);
}
