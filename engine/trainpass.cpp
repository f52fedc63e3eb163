// trainpass — the training driver's passes and blocks: reading the caches for a run, the
// measuring pass, the weight copies of auto-stop and the auto-learn step.
#include <cstring>

#include "addin/globals.h"
#include "cache/id3.h"
#include "engine/kvlearn.h"
#include "engine/meat.h"
#include "engine/train.h"
#include "kvaux/algo.h"
#include "kvaux/kvaux.h"
#include "kvmesh/kvmesh.h"
#include "sheet/port.h"
#include "util/kvutil1.h"
#include "util/kvutil2.h"

// Reads a run's worksheet data into global caches, measures the network's error over them, and
// looks after weight copies and the learning rate. REREAD_TRAIN_CACHES fills the handles and row
// counts that FINALFORWARDPASS later relies on, so it comes first. The measuring pass feeds one
// row at a time to the error routines and averages at the end. The auto-stop routines settle the
// mesh before they touch the weights, so that copies and restores see finished steps.
#define KV_MAXCHG 0.01f // a weight that moved less than this counts as standing still

// ---- measuring --------------------------------------------------------------------------------

static uint16_t NET_INPUTS(void)
{
    return (uint16_t)CURRENTNET.layer_size[0];
}

static uint16_t NET_OUTPUTS(void)
{
    // Layer 0 is the input, so a net with one hidden layer has its outputs at index 2.
    return (uint16_t)CURRENTNET.layer_size[CURRENTNET.num_hidden_layers + 1];
}

// Measures rows 0 .. count - 1 of a cache (in the run's order when use_order). 0 when ESC stopped it.
static int MEASURE_ROWS(const float *cache, uint16_t rows, uint16_t count, uint16_t use_order, float *in, float *target,
                        uint16_t simple, float *error_out, int16_t *stop_out)
{
    RESET_CUMULATIVE_ERROR();
    for (uint16_t i = 0; i < count; i++) {
        // With quick_exit on, a stop is looked for before every row. Stopping returns before the
        // average is taken, so *error_out keeps whatever the caller had in it.
        if (G_MB_STRUCT.quick_exit) {
            TASKSWITCH(1, stop_out);
            if (*stop_out)
                return 0;
        }
        uint16_t row = 0;
        // A row that cannot be fetched is passed over: it adds nothing to the error and does not
        // end the pass.
        if (!GETVPATTERN(cache, in, target, i, use_order, 1, rows, &row, HTRAINORDER, NET_INPUTS(), NET_OUTPUTS()))
            continue;
        if (simple)
            FASTERRORQT(&CURRENTNET, in, target, &G_ALGOSTRUCT);
        else
            ERRORQT(&CURRENTNET, in, target, &G_ALGOSTRUCT);
    }
    float second = 0.0f;
    EVALUATE_AVERAGE_CELL_ERROR(error_out, STDDEVARRAY, &CURRENTNET, &second);
    return 1;
}

void FINALFORWARDPASS_ARGS(const TRAIN_PASS_ARGS *pass, int16_t with_unseen, float *train_error_out,
                           float *unseen_error_out, int16_t *stop_out)
{
    *stop_out = 0;
    // A stop among the training rows skips the unseen rows as well, and neither error is written.
    // Callers must look at *stop_out before they use the results.
    if (!MEASURE_ROWS(pass->train_cache, pass->train_rows, pass->patterns, 1, pass->input_vector, pass->target_vector,
                      pass->simple_net, train_error_out, stop_out))
        return;
    // Unseen rows go in cache order, without the shuffled order made for the training patterns. A
    // stop here leaves the training error already written.
    if (with_unseen && pass->unseen_cache)
        MEASURE_ROWS(pass->unseen_cache, pass->unseen_rows, pass->unseen_rows, 0, pass->input_vector,
                     pass->target_vector, pass->simple_net, unseen_error_out, stop_out);
}

void FINALFORWARDPASS(const float *train_cache, const float *unseen_cache, float *input_vector, float *target_vector,
                      uint16_t patterns, float *train_error_out, float *unseen_error_out, int16_t with_unseen,
                      uint16_t simple_net, int16_t *stop_out)
{
    TRAIN_PASS_ARGS pass;
    pass.train_cache = train_cache;
    pass.unseen_cache = unseen_cache;
    pass.input_vector = input_vector;
    pass.target_vector = target_vector;
    pass.patterns = patterns;
    // Both row counts come from the globals, so the caches passed in must be those of the latest
    // read.
    pass.train_rows = G_TRAINPARSTRUCT.train_rows;
    pass.unseen_rows = TRAINRECALL.data_rows;
    pass.simple_net = simple_net;
    FINALFORWARDPASS_ARGS(&pass, with_unseen, train_error_out, unseen_error_out, stop_out);
}

// ---- reading the caches -------------------------------------------------------------------------

static void FREE_ALL_TRAIN_CACHES(void)
{
    FREE_TRAIN_CACHES(G_TRAINPARSTRUCT.cache_columns, &MINMAX_HANDLE, &TRAIN_CACHE_HANDLE, &TRAIN_UNSEEN_CACHE_HANDLE,
                      &HTRAINORDER, &HSTDDEVARRAY);
    // The pointer is dropped with its block. A successful reread leaves it null too, because
    // FILL_STDDEV works through a local pointer and unlocks the handle again.
    STDDEVARRAY = nullptr;
}

// Step 7 of the read: every output's standard deviation, refusing a constant output. 1/0.
static int FILL_STDDEV(void)
{
    const float *train = (const float *)GlobalLock(TRAIN_CACHE_HANDLE);
    if (!train)
        return _SprintfErrorBox(92, "CallTrain (train_cache_handle)");
    // From here on a failure must undo the locks taken so far. The error returns count on
    // _SprintfErrorBox answering 0.
    float *stddev = (float *)GlobalLock(HSTDDEVARRAY);
    if (!stddev) {
        GlobalUnlock(TRAIN_CACHE_HANDLE);
        return _SprintfErrorBox(92, "CallTrain (StdDevArray)");
    }
    const float *unseen = nullptr;
    if (G_TRAINPARSTRUCT.use_unseen && TRAIN_UNSEEN_CACHE_HANDLE)
        unseen = (const float *)GlobalLock(TRAIN_UNSEEN_CACHE_HANDLE);
    int ok = GET_CACHE_STDDEV_ARRAY(train, stddev, (int16_t)G_TRAINPARSTRUCT.train_rows, unseen,
                                    (int16_t)TRAINRECALL.data_rows);
    if (!ok)
        _SprintfErrorBox(27, "Train");
    // Stops at the first constant output, and the message counts from 1: a zero in stddev[0] is
    // reported as output 1. There is no early return, so the unlocks below also run on failure.
    for (uint16_t o = 0; ok && o < NET_OUTPUTS(); o++)
        if (stddev[o] == 0.0f)
            ok = _SprintfErrorBox(246, (unsigned)(o + 1));
    if (unseen)
        GlobalUnlock(TRAIN_UNSEEN_CACHE_HANDLE);
    GlobalUnlock(HSTDDEVARRAY);
    GlobalUnlock(TRAIN_CACHE_HANDLE);
    return ok;
}

// The reading itself, between the waiting message's show and take-down. 1/0.
static int READ_CACHES(int16_t report_errors)
{
    // The old blocks go first, since the handles are about to be overwritten and would otherwise
    // be lost.
    FREE_ALL_TRAIN_CACHES();
    HSTDDEVARRAY = GlobalAllocLabeled(GHND, (DWORD)NET_OUTPUTS() * sizeof(float), "call_train (hStdDevArray)");
    if (!HSTDDEVARRAY)
        return _SprintfErrorBox(26, "call_train - hStdDevArray");

    uint16_t rows = 0, columns = 0, unseen_rows = 0, unseen_columns = 0;
    int16_t with_unseen = (int16_t)G_TRAINPARSTRUCT.use_unseen;
    if (!BUILD_CACHE(G_TRAINPARSTRUCT.train_file, G_TRAINPARSTRUCT.train_ranges, &rows, &columns, 0,
                     &TRAIN_CACHE_HANDLE, with_unseen ? TRAINRECALL.data_file : nullptr,
                     with_unseen ? TRAINRECALL.data_ranges : nullptr, &unseen_rows, &unseen_columns,
                     &TRAIN_UNSEEN_CACHE_HANDLE))
        return 0;
    // Stored before the width checks: when one of them fails, the caller frees the new cache using
    // this column count.
    G_TRAINPARSTRUCT.train_rows = rows;
    G_TRAINPARSTRUCT.cache_columns = columns;
    if (with_unseen)
        TRAINRECALL.data_rows = unseen_rows;
    // Patterns are fetched as wide as the Expert: narrower caches would be read past their end.
    uint16_t needed = (uint16_t)(NET_INPUTS() + NET_OUTPUTS());
    // The width must match exactly: 3 inputs and 1 output need 4 columns, and 5 are refused just
    // as 3 are.
    if (columns != needed)
        return _SprintfErrorBox(177, (int)needed, (int)columns);
    if (with_unseen && TRAIN_UNSEEN_CACHE_HANDLE && unseen_columns != needed)
        return _SprintfErrorBox(unseen_columns > needed ? 220 : 222, (int)needed);

    // Two of the cache's rows are not counted as patterns, so 10 rows give 8. The test keeps 0 or
    // 1 row from wrapping round to a huge unsigned count.
    uint16_t patterns = (uint16_t)(rows >= 2 ? rows - 2 : 0);
    uint16_t usable = patterns;
    if (report_errors) {
        int16_t abort = 0;
        REPORT_ON_CACHE_ERRORS(rows, columns, &abort, TRAIN_CACHE_HANDLE, 0, &usable);
        if (abort)
            return 0;
    }
    PASS_KVLEARN_INITIAL_TRAIN_VALUES(usable, G_TRAINPARSTRUCT.outlier_weighting, &CURRENTNET,
                                      G_MB_STRUCT.switch_tasks, 0);

    // Sized by all patterns, not by the usable count. An empty cache still gets one entry, because
    // a block of zero bytes could not be locked.
    HTRAINORDER = GlobalAllocLabeled(GHND, (DWORD)(patterns ? patterns : 1) * sizeof(uint16_t),
                                     "call_train (hTrainOrder)");
    if (!HTRAINORDER)
        return _SprintfErrorBox(26, "call_train - hTrainOrder");
    RANDOMIZEPATTERNS(HTRAINORDER, patterns, (uint32_t)MY_TIME());

    if (with_unseen && report_errors && TRAIN_UNSEEN_CACHE_HANDLE) {
        int16_t abort = 0;
        uint16_t unseen_usable = 0;
        // Passing columns is right for the unseen cache too, as both widths have been checked
        // against needed. Only the abort answer matters here.
        REPORT_ON_CACHE_ERRORS(unseen_rows, columns, &abort, TRAIN_UNSEEN_CACHE_HANDLE, 2, &unseen_usable);
        if (abort)
            return 0;
    }
    return FILL_STDDEV();
}

int16_t REREAD_TRAIN_CACHES(int16_t report_errors)
{
    // Tested before anything is freed: if the worksheet is not active, the caches of the previous
    // read stay. Any later failure leaves no caches at all.
    if (!IS_FILE_ACTIVE(G_TRAINPARSTRUCT.train_file))
        return (int16_t)_SprintfErrorBox(44, G_TRAINPARSTRUCT.train_file);
    WAITINGMSG("Reading Worksheet");
    int ok = READ_CACHES(report_errors);
    WAITINGMSG(nullptr);
    if (!ok)
        FREE_ALL_TRAIN_CACHES();
    return ok ? 1 : 0;
}

// ---- auto-stop's copies ------------------------------------------------------------------------

int16_t RESET_AUTOSTOP_VARIABLES(float unseen_error, float train_error, int16_t *have_best_out, float *best_unseen_out,
                                 float *best_train_out, int32_t *cycles_since_best_out, CONNECTION_RECORD *copy)
{
    *have_best_out = 1;
    *best_unseen_out = unseen_error;
    *best_train_out = train_error;
    *cycles_since_best_out = 0;
    KVMESH_SETTLE(&CURRENTNET); // the copies are of the weights as they stand after the last step
    // The best errors above are set even without auto-stop; only the weight copy depends on it.
    // The copy must have room for total_connections records.
    if (G_TRAINPARSTRUCT.auto_stop && copy && CURRENTNET.ptr_connections)
        memcpy(copy, CURRENTNET.ptr_connections, (size_t)CURRENTNET.total_connections * sizeof(CONNECTION_RECORD));
    return 1;
}

void COPY_WEIGHTS_AND_MAXCHG(CONNECTION_RECORD *copy, int16_t compare, int16_t *changed_out, int32_t cycles_since_best,
                             int32_t *last_copy_at_out)
{
    *changed_out = 0;
    *last_copy_at_out = cycles_since_best;
    if (!copy || !CURRENTNET.ptr_connections)
        return;
    KVMESH_SETTLE(&CURRENTNET);
    const CONNECTION_RECORD *net = CURRENTNET.ptr_connections;
    for (int32_t i = 0; i < CURRENTNET.total_connections; i++) {
        // The difference is taken before copy[i] is overwritten, so movement is measured from the
        // previous copy. With compare on, a weight going from 0.50 to 0.52 sets *changed_out,
        // while 0.50 to 0.505 does not.
        float moved = net[i].weight - copy[i].weight;
        if (compare && (moved > KV_MAXCHG || moved < -KV_MAXCHG))
            *changed_out = 1;
        copy[i] = net[i];
    }
}

void RESTORE_WEIGHTS(const CONNECTION_RECORD *copy, int32_t connections)
{
    if (!G_TRAINPARSTRUCT.auto_stop || !copy || !CURRENTNET.ptr_connections)
        return;
    // A larger count would write past the net's connections. A smaller one restores just the
    // leading records.
    if (connections > CURRENTNET.total_connections)
        connections = CURRENTNET.total_connections;
    KVMESH_SETTLE(&CURRENTNET); // nothing held back may land on the weights restored
    memcpy(CURRENTNET.ptr_connections, copy, (size_t)connections * sizeof(CONNECTION_RECORD));
}

// ---- auto-learn ---------------------------------------------------------------------------------

float AUTOLEARN_RATE(float rate, float previous_smoothed_error, float smoothed_error)
{
    // The factor is 1 plus the relative fall of the error. From 0.30 to 0.28 it is 0.02 / 0.58 +
    // 1, about 1.034, and the rate grows. From 0.20 to 0.30 it is 0.8, which the limit below lifts
    // to 0.9, so a rate of 0.5 becomes 0.45.
    float sum = smoothed_error + previous_smoothed_error;
    // Two perfect cycles in a row leave nothing to compare: the rate stays.
    float f = sum > 0.0f ? (previous_smoothed_error - smoothed_error) / sum + 1.0f : 1.0f;
    if (f > 1.04f)
        f = 1.04f;
    if (f < 0.9f)
        f = 0.9f;
    rate *= f;
    // The floor matters because the rate is only ever multiplied: once at zero it could not grow
    // again.
    if (rate > 100.0f)
        rate = 100.0f;
    if (rate < 0.001f)
        rate = 0.001f;
    return rate;
}
