// defaults — the default values of the settings records, and the workspace file.
#include <cstring>

#include "kvaux/kvaux.h"
#include "platform/win16/win16.h"

#if __has_include("kvaux/algo.h")
#include "kvaux/algo.h"
#endif
// Weak, so kvaux links while the algorithm routines are not built in yet; the defaults are
// then put in place directly.
int CHANGE_ENTIRE_ALGOSTRUCT(uint16_t algorithm, uint16_t activation, ALGOSTRUCT *algo) __attribute__((weak));

static uint16_t SPECIFICS = 0;

// Resets the network record to one hidden layer with no nodes set and no training results. Unlike
// KVAUX_AFTER_SUCCESSFUL_RANDOMIZE it leaves the accumulated training time alone.
void SET_NETSIZE_DEFAULTS(NETSIZES_STRUCT *net)
{
    if (!net)
        return;
    net->store_tag = 15;
    net->password[0] = 0;
    net->netname[0] = 0;
    net->hidden_layers = 1;
    memset(net->layer_nodes, 0, sizeof net->layer_nodes);
    net->connect_in_out = 1;
    net->custom_hidden = 0;
    net->train_error = 100.0f;
    net->unseen_error = 100.0f;
    net->cycles = 0;
    net->notes[0] = 0;
    net->saved_date[0] = 0;
    net->saved_time[0] = 0;
    // total_train_time stays: it sums every training the Expert has had.
}

// A running best-net search (on, and not fresh) keeps the user's data for its trial nets.
static int KEEP_DATA(const TNTSTRUCT *tnt)
{
    // A null tnt counts as no search running, so the data settings are then cleared.
    return tnt && tnt->tnt_on == 1 && tnt->tnt_fresh == 0;
}

void SET_CURRENTRECALL_DEFAULTS(RECALLSTRUCT *recall, const TNTSTRUCT *tnt)
{
    if (!recall)
        return;
    if (!KEEP_DATA(tnt)) {
        recall->data_file[0] = 0;
        recall->data_path[0] = 0;
        recall->data_ranges[0] = 0;
        recall->ranges_set = 0;
    }
    // The row count is reset even when the file and ranges are kept.
    recall->data_rows = 0;
}

// The two records are handled independently: a null train still lets unseen get its defaults, and
// the reverse.
void SET_TRAIN_STRUCT_DEFAULTS(TRAINPARSTRUCT *train, RECALLSTRUCT *unseen, const TNTSTRUCT *tnt)
{
    if (train) {
        train->direct_emphasis = 0.3f;
        // Only the data source is spared during a running search; the stop limits, learning rate
        // and other settings below go back to their defaults.
        if (!KEEP_DATA(tnt)) {
            train->train_file[0] = 0;
            train->train_ranges[0] = 0;
        }
        train->train_chart = 0;
        train->time_hours = 0;
        train->time_minutes = 10;
        train->time_seconds = 0;
        train->stop_cycles = 1000;
        train->stop_error = 5.0f;
        train->learning_rate = 1.0f;
        train->learning_rate_fixed = 0;
        train->user_learning_rate = 1.0f;
        train->use_unseen = 0;
        train->auto_stop = 0;
        train->train_rows = 0;
        train->cache_columns = 0;
        train->auto_learn = 1;
        train->auto_save = 0;
        train->outlier_weighting = 0.2f;
    }
    SET_CURRENTRECALL_DEFAULTS(unseen, tnt);
}

// Selects BACKPERC with HTAN, through the algorithm routine when it is linked in and by hand
// otherwise. The routine frees whatever libraries the record names, so aux_library and
// user_library must be 0 or valid handles before this call.
int SET_ALGOPROC_DEFAULTS(ALGOSTRUCT *algo)
{
    if (!algo)
        return 0;
    algo->library_file[0] = 0;
    // An undefined weak function has a null address, so this test tells whether the routine was
    // linked in.
    if (CHANGE_ENTIRE_ALGOSTRUCT)
        return CHANGE_ENTIRE_ALGOSTRUCT(KV_ALGO_BACKPERC, KV_ACT_HTAN, algo);
    // BACKPERC with HTAN binds no library, so it cannot fail.
    algo->derivative_fn = nullptr;
    algo->activation_fn = nullptr;
    algo->name_fn = nullptr;
    algo->algorithm = KV_ALGO_BACKPERC;
    algo->activation = KV_ACT_HTAN;
    strcpy(algo->algorithm_name, "BACKPERC");
    strcpy(algo->activation_name, "HTAN");
    algo->low_scale = -1.0f;
    algo->high_scale = 1.0f;
    return 1;
}

// Prefers the saved workspace and falls back to fixed values. The result tells where the settings
// came from, 1 for the file and 0 for the defaults, so 0 is not an error when mb is given.
int SET_METHODPROC_DEFAULTS(MB_STRUCT *mb, const char *directory)
{
    if (!mb)
        return 0;
    if (LOADWORKSPACE(mb, directory))
        return 1;
    // The fallback sets three words and leaves spare as it was.
    mb->auto_expert = 1;
    mb->switch_tasks = 0;
    mb->quick_exit = 0;
    return 0;
}

void SET_CHARTPROC_DEFAULTS(CHARTSTRUCT *chart)
{
    if (!chart)
        return;
    chart->chart_kind = 104;
    chart->chart_columns[0] = 0;
    chart->chart_file[0] = 0;
    chart->chart_netname[0] = 0;
}

void SET_REPORTSPROC_DEFAULTS(TRANSFER_WGTS *wgts, NETSIZES_STRUCT *net)
{
    if (!wgts)
        return;
    wgts->all_weights = 1;
    wgts->one_node = 0;
    wgts->node = 0;
}

void SET_RUNPROC_DEFAULTS(RECALLSTRUCT *recall)
{
    if (recall)
        recall->ask_format = 0;
}

void SET_HISTORY_DEFAULTS(HISTSTRUCT *hist)
{
    if (!hist)
        return;
    hist->record_every = 20;
    hist->record_on = 0;
    hist->record_weights = 0;
}

void SET_MEASURE_ACCU_DEFAULTS(ACCUSTRUCT *accu)
{
    if (!accu)
        return;
    // The ranges stay: the user measures the same ranges again and again.
    accu->low_actual = 0.0f;
    accu->high_actual = 0.0f;
    accu->tolerance = 0.0f;
    accu->accu_used = 0;
}

void SET_ISOLATE_DEFAULTS(ISOSTRUCT *iso)
{
    if (!iso)
        return;
    iso->tolerance = 0.0f;
    iso->actual_file[0] = 0;
    iso->predicted_file[0] = 0;
    iso->input_file[0] = 0;
    iso->actual_range[0] = 0;
    iso->predicted_range[0] = 0;
    iso->input_range[0] = 0;
}

// Starts with one input and 11 points; the numbers, names and intervals are cleared over their
// whole arrays, not just for the inputs in use.
void SET_SENSESTRUCT_DEFAULTS(SENSESTRUCT *sense)
{
    if (!sense)
        return;
    sense->num_inputs = 1;
    memset(sense->input_number, 0, sizeof sense->input_number);
    for (float &f : sense->interval)
        f = 0.0f;
    memset(sense->input_name, 0, sizeof sense->input_name);
    sense->output_number = 0;
    memset(sense->output_name, 0, sizeof sense->output_name);
    sense->num_points = 11;
}

// Resets the records of the screens in one go. Each routine called here accepts a null record, so
// a caller may leave some out. The network sizes, the algorithm and the workspace settings are
// reset elsewhere.
void SET_DEFAULTS_ALL_SCREENS(SENSESTRUCT *sense, ACCUSTRUCT *accu, ISOSTRUCT *iso, TRAINPARSTRUCT *train,
                              RECALLSTRUCT *unseen, CHARTSTRUCT *chart, HISTSTRUCT *hist,
                              TRANSFER_WGTS *wgts, NETSIZES_STRUCT *net, RECALLSTRUCT *ask,
                              const TNTSTRUCT *tnt)
{
    SET_SENSESTRUCT_DEFAULTS(sense);
    SET_MEASURE_ACCU_DEFAULTS(accu);
    SET_ISOLATE_DEFAULTS(iso);
    SET_TRAIN_STRUCT_DEFAULTS(train, unseen, tnt);
    SET_CHARTPROC_DEFAULTS(chart);
    SET_HISTORY_DEFAULTS(hist);
    SET_REPORTSPROC_DEFAULTS(wgts, net);
    // ask needs both calls: this one resets only ask_format, the next one the data source and row
    // count.
    SET_RUNPROC_DEFAULTS(ask);
    SET_CURRENTRECALL_DEFAULTS(ask, tnt);
}

// Each pointer is optional; a null one is skipped.
void SET_RAND_DEFAULTS(float *min_random, float *max_random, uint16_t *default_random_rb)
{
    if (min_random)
        *min_random = -1.5f;
    if (max_random)
        *max_random = 1.5f;
    if (default_random_rb)
        *default_random_rb = 105;
}

// New random weights make the earlier training meaningless, so the accumulated time goes back to 0
// together with the errors and cycles.
void KVAUX_AFTER_SUCCESSFUL_RANDOMIZE(NETSIZES_STRUCT *net)
{
    if (!net)
        return;
    net->total_train_time = 0;
    net->train_error = 100.0f;
    net->unseen_error = 100.0f;
    net->cycles = 0;
}

void INFORMKVAUXOFSPECIFICS(uint16_t value)
{
    SPECIFICS = value;
}

uint16_t KVAUX_SPECIFICS(void)
{
    return SPECIFICS;
}

// ---- workspace file -------------------------------------------------------------------------

int KVAUX_WORKSPACE_PATH(const char *directory, char *path)
{
    // path must have room for KV_PATH_ROOM characters. It is emptied first, so a refused directory
    // leaves an empty string.
    path[0] = 0;
    const char *dir = directory ? directory : "";
    size_t length = strlen(dir);
    int slash = length > 0 && dir[length - 1] != '\\';
    // Reaching KV_PATH_ROOM is already too long, because the terminator needs a place too.
    if (length + (size_t)slash + strlen(KV_WORKSPACE_FILE) >= KV_PATH_ROOM)
        return 0;
    memcpy(path, dir, length);
    if (slash)
        path[length++] = '\\';
    strcpy(path + length, KV_WORKSPACE_FILE);
    return 1;
}

// Returns 1 once the file could be opened, even if it is empty or cannot be read; mb then keeps
// the values it had. It should therefore hold sensible values before the call.
int LOADWORKSPACE(MB_STRUCT *mb, const char *directory)
{
    char path[KV_PATH_ROOM];
    if (!mb || !KVAUX_WORKSPACE_PATH(directory, path))
        return 0;
    HFILE file = _lopen(path, OF_READ);
    if (file == HFILE_ERROR)
        return 0;
    uint8_t bytes[KV_WORKSPACE_BYTES];
    UINT got = _lread(file, bytes, sizeof bytes);
    _lclose(file);
    // The error value would otherwise serve as a huge byte count and drive the loop below past
    // both arrays.
    if (got == (UINT)HFILE_ERROR)
        got = 0;
    // Little-endian words in field order; a short file changes only the bytes it holds.
    uint16_t *words[4] = {&mb->auto_expert, &mb->switch_tasks, &mb->quick_exit, &mb->spare};
    // Even offsets carry the low byte of a word and odd ones the high byte. A file of 5 bytes sets
    // auto_expert and switch_tasks fully, only the low byte of quick_exit, and nothing of spare.
    // The index i / 2 stays within the four words only while KV_WORKSPACE_BYTES is at most 8.
    for (UINT i = 0; i < got; i++) {
        uint16_t &w = *words[i / 2];
        if (i % 2 == 0)
            w = (uint16_t)((w & 0xFF00) | bytes[i]);
        else
            w = (uint16_t)((w & 0x00FF) | (bytes[i] << 8));
    }
    return 1;
}

// Writes the same four words in the order LOADWORKSPACE reads them; a change to the layout has to
// be made in both.
int KVAUX_SAVEWORKSPACE(const MB_STRUCT *mb, const char *directory)
{
    char path[KV_PATH_ROOM];
    if (!mb || !KVAUX_WORKSPACE_PATH(directory, path))
        return 0;
    const uint16_t words[4] = {mb->auto_expert, mb->switch_tasks, mb->quick_exit, mb->spare};
    uint8_t bytes[KV_WORKSPACE_BYTES];
    // Splitting by hand fixes the byte order in the file whatever the machine uses: 0x0102 is
    // stored as 02 01.
    for (int i = 0; i < 4; i++) {
        bytes[2 * i] = (uint8_t)(words[i] & 0xFF);
        bytes[2 * i + 1] = (uint8_t)(words[i] >> 8);
    }
    // _lcreat empties an existing file, so the old settings are gone even if the write below
    // fails.
    HFILE file = _lcreat(path, 0);
    if (file == HFILE_ERROR)
        return 0;
    UINT put = _lwrite(file, bytes, sizeof bytes);
    _lclose(file);
    // A short write, as on a full disk, gives 0 just like a file that could not be created.
    return put == sizeof bytes;
}

// ---- start-up ----------------------------------------------------------------------------------

int KVAUX_START_DEFAULTS(NETSIZES_STRUCT *net, MB_STRUCT *mb, const char *directory, ALGOSTRUCT *algo,
                         SENSESTRUCT *sense, ACCUSTRUCT *accu, ISOSTRUCT *iso, TRAINPARSTRUCT *train,
                         RECALLSTRUCT *unseen, CHARTSTRUCT *chart, HISTSTRUCT *hist, TRANSFER_WGTS *wgts,
                         RECALLSTRUCT *ask, const TNTSTRUCT *tnt)
{
    SET_NETSIZE_DEFAULTS(net);
    // Only this result is passed on, so the caller learns whether a workspace file was found. The
    // algorithm result can be ignored because the built-in default binds no user library.
    int from_file = SET_METHODPROC_DEFAULTS(mb, directory);
    SET_ALGOPROC_DEFAULTS(algo);
    SET_DEFAULTS_ALL_SCREENS(sense, accu, iso, train, unseen, chart, hist, wgts, net, ask, tnt);
    return from_file;
}
