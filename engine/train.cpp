// train — the training driver: preparation, the cycle loop with its stop rules, auto-stop,
// auto-learn and auto-save, interruption and the hand-over to the end-of-run routine.
#include "engine/train.h"

#include <cstring>

#include "addin/globals.h"
#include "addin/pending.h"
#include "cache/id3.h"
#include "engine/kvfile.h"
#include "engine/kvlearn.h"
#include "engine/meat.h"
#include "engine/train_pending.h"
#include "kvaux/algo.h"
#include "kvaux/kvaux.h"
#include "sheet/lch.h"
#include "sheet/port.h"
#include "util/kvlang.h"
#include "util/kvutil1.h"
#include "util/kvutil2.h"
#include "util/xlhook.h"

// Outlives a single run. A run that isn't a plain Continue clears the cycle count and both rings
// in CALL_TRAIN, while a Continue picks the count up where it stood.
TRAIN_MODULE_STATE TRAIN_STATE;

#define KV_HISTORY_DISK_WARNING 64000L // bytes the temporary history should have room for
#define KV_HISTORY_LARGE 250000L       // bytes beyond which the history is called large

int32_t MY_TIME(void)
{
    // The division is done on the unsigned tick count before the cast, so the result is at most
    // 4294967 and can't turn negative. Callers use differences between two readings, not the
    // reading itself.
    return (int32_t)(GetTickCount() / 1000);
}

// A movable zero-filled block, locked; null after message 26 or 92 with the given labels.
static void *TAKE_LOCKED(HGLOBAL *handle, DWORD bytes, const char *label, const char *alloc_name,
                         const char *lock_name)
{
    *handle = GlobalAllocLabeled(GHND, bytes, label);
    if (!*handle) {
        _SprintfErrorBox(26, alloc_name);
        return nullptr;
    }
    void *p = GlobalLock(*handle);
    if (!p) {
        // The handle is freed and zeroed here because it lives in the run state, and the
        // end-of-run routine releases every block named there. A stale handle would be freed a
        // second time.
        GlobalFree(*handle);
        *handle = 0;
        _SprintfErrorBox(92, lock_name);
    }
    return p;
}

// One run's locals beside its TRAIN_RUN_STATE.
struct TRAIN_RUN {
    TRAIN_RUN_STATE s;
    TRAIN_PASS_ARGS pass;
    // G_TRAINPARSTRUCT.stop_error turned from percent into a fraction, so 5 becomes 0.05 and
    // compares directly with the errors of the run.
    float stop_fraction;
    // Added to stop_cycles in the limit test, so that a continued run gets its own full allowance
    // of cycles instead of being charged for those of the earlier run.
    int32_t cycle_offset;
    int32_t time_limit;
    int32_t cycles_this_run;
    uint16_t inputs, outputs;
    char history_path[KV_PATH_ROOM];
    int16_t done;   // leave the loop: the run is complete
    int16_t at_once; // leave without the completion step
};

// ---- preparation ---------------------------------------------------------------------------------

// Step 4: the temporary history. 0 after Cancel (run->s.result stays 0 and nothing else runs),
// -1 on failure, 1 to go on.
static int PREPARE_HISTORY(TRAIN_RUN *run, int16_t continue_mode)
{
    if (!G_HISTSTRUCT.record_on)
        return 1;
    // Continue and tnt_on go straight to the line buffer: no question is asked and no history file
    // is created.
    if (!continue_mode && !G_TNTSTRUCT.tnt_on) {
        int fresh = ISHISTORYEMPTY();
        if (!fresh && run->s.caller_type == 1) {
            char text[KV_MESSAGE_ROOM];
            _SprintfMessage(text, 227);
            // Yes starts a fresh history and deletes the XHS file named after the Expert, No keeps
            // the existing temporary history, and Cancel ends the call. Callers other than type 1
            // aren't asked and keep a history that isn't empty.
            int answer = QUESTIONBOX(text, MB_YESNOCANCEL);
            if (answer == IDCANCEL)
                return 0;
            if (answer == IDYES) {
                fresh = 1;
                char name[KV_PATH_ROOM], saved[KV_PATH_ROOM];
                CHANGEFILEEXT(G_NETSIZES_STRUCT.netname, "XHS", name);
                strcpy(saved, NETFILEPATH);
                if (APPEND_FILE_TO_PATH(saved, name) && FILE_ON_DISK(saved))
                    DELETE_DISK_FILE(saved);
            }
        }
        if (fresh && !MAKE_NEW_TEMPHISFILE(ORIGINALPATH, &G_ALGOSTRUCT, &G_NETSIZES_STRUCT, &INTERNATIONAL_STRUCT))
            return -1;
        HISTORY_ACTIVE = 1;
    }
    run->s.histline =
        (char *)TAKE_LOCKED(&run->s.h_histline, KV_HISTLINE_BYTES, "CALL_TRAIN (histline)", "CALL_TRAIN",
                            "CallTrain (histline)");
    return run->s.histline ? 1 : -1;
}

// Step 6: the worksheet of the first train range comes to the top at that range's first cell.
static void BRING_TRAIN_SHEET_UP(void)
{
    char token[KV_AREA_TEXT_MAX + 2], file[KV_BOOKSHEET_ROOM], sheet[16];
    int16_t cut = 0, next = 0;
    GET_NEXT_TOKEN(G_TRAINPARSTRUCT.train_ranges, token, sizeof token, &cut, 0, &next);
    uint16_t col = 1, row = 1, last_col = 1, last_row = 1, areas = 0;
    strncpy(file, G_TRAINPARSTRUCT.train_file, sizeof file - 1);
    // strncpy leaves no terminator when the source fills the buffer, so the last byte is set by
    // hand.
    file[sizeof file - 1] = 0;
    // With no range text, or one that PARSERANGE rejects, the sheet still comes up, at column 1,
    // row 1.
    if (!token[0] || !PARSERANGE(file, token, &col, &row, &last_col, &last_row, 1, &areas, sheet))
        col = row = 1;
    BRINGSHEETTOTOP(G_TRAINPARSTRUCT.train_file, col, row);
}

// Steps 8 to 16 after the caches exist. 1 to start the cycles, 0 on failure; *cancelled = 1
// when the user cancelled at the disk-space warning.
static int PREPARE_RUN(TRAIN_RUN *run, int16_t continue_mode, int16_t *cancelled)
{
    TRAIN_RUN_STATE *s = &run->s;
    TELL_ICON_TRAINING();
    // Each lock below sets its flag as soon as it succeeds. Any later return can then leave the
    // cleanup to the end-of-run routine, which needs the flags to tell which locks were really
    // taken.
    STDDEVARRAY = (float *)GlobalLock(HSTDDEVARRAY);
    // The message routine's return value doubles as this function's failure result, so these
    // returns depend on it being 0.
    if (!STDDEVARRAY)
        return _SprintfErrorBox(92, "CallTrain (StdDevArray)");
    s->stddev_locked = 1;
    run->pass.train_cache = (const float *)GlobalLock(TRAIN_CACHE_HANDLE);
    if (!run->pass.train_cache)
        return _SprintfErrorBox(92, "CallTrain (train_cache_handle)");
    s->train_cache_locked = 1;
    if (G_TRAINPARSTRUCT.use_unseen) {
        if (!TRAIN_UNSEEN_CACHE_HANDLE)
            return _SprintfErrorBox(269);
        run->pass.unseen_cache = (const float *)GlobalLock(TRAIN_UNSEEN_CACHE_HANDLE);
        if (!run->pass.unseen_cache)
            return _SprintfErrorBox(92, "CallTrain (train_unseen_cache_handle)");
        s->unseen_cache_locked = 1;
    }
    run->pass.train_rows = G_TRAINPARSTRUCT.train_rows;
    run->pass.unseen_rows = TRAINRECALL.data_rows;
    // Takes off the two min/max rows: 102 cached rows give 100 patterns. Below two rows the count
    // is forced to 0, because 1 - 2 stored in a uint16_t would become 65535 patterns.
    run->pass.patterns = (uint16_t)(G_TRAINPARSTRUCT.train_rows >= 2 ? G_TRAINPARSTRUCT.train_rows - 2 : 0);

    if (G_TRAINPARSTRUCT.train_chart) {
        int32_t stop = G_TRAINPARSTRUCT.stop_cycles;
        // Room for the planned cycles plus two, capped at 90: a stop at 50 cycles gives 52 points,
        // while 88, 89 or 5000 cycles all give 90.
        int16_t points = (int16_t)(stop < 89 ? stop + 2 : 90);
        if (!SET_UP_TRAIN_CHART(s, points, continue_mode))
            return 0;
    }
    if (s->caller_type == 1) {
        WANT_CURSOR_INVISIBLE = 1;
        HookExcelWindow();
        s->hooked = 1;
        // Without a live chart the interrupt box is what the user sees of the run, so only one of
        // the two is put up.
        if (!G_TRAINPARSTRUCT.train_chart) {
            WRAPCALLINTERRUPTBOX(1, &G_TNTSTRUCT);
            s->interrupt_box_open = 1;
        }
    }
    UPDATEICON(G_TRAINPARSTRUCT.use_unseen, G_NETSIZES_STRUCT, 0, 1, &G_MB_STRUCT, &G_ALGOSTRUCT);

    s->train_error = G_NETSIZES_STRUCT.train_error * 0.01f;
    s->unseen_error = G_NETSIZES_STRUCT.unseen_error * 0.01f;
    // The error the run starts with is the first bar for auto-save, so a state no better than the
    // starting point isn't saved.
    TRAIN_STATE.autosave_error = G_TRAINPARSTRUCT.use_unseen ? s->unseen_error : s->train_error;
    // The limit in seconds: 1 hour, 30 minutes and 15 seconds give (60 + 30) * 60 + 15 = 5415.
    run->time_limit = ((int32_t)G_TRAINPARSTRUCT.time_hours * 60 + G_TRAINPARSTRUCT.time_minutes) * 60 +
                      G_TRAINPARSTRUCT.time_seconds;

    if (G_HISTSTRUCT.record_on) {
        int32_t space = DISKSPACELEFT(ORIGINALPATH[0]);
        if (space < KV_HISTORY_DISK_WARNING &&
            _SprintfCancelBox(186, (uint32_t)space, ORIGINALPATH[0]) == IDCANCEL) {
            *cancelled = 1;
            // Cancel isn't a failure: returning 1 with the flag set makes CALL_TRAIN skip the
            // cycles and still report a normal end. The started field stays 0, so the Expert's
            // errors, cycles and time are left alone.
            return 1;
        }
    }

    // The clock starts after the disk-space question, so the time the user takes to answer doesn't
    // count against the time limit.
    TRAIN_STATE.run_start_time = TRAIN_STATE.last_cycle_time = MY_TIME();
    TRAIN_STATE.last_autosave_time = TRAIN_STATE.run_start_time;
    s->run_start_time = s->last_cycle_time = TRAIN_STATE.run_start_time;
    run->pass.input_vector = (float *)TAKE_LOCKED(&s->h_input_vector, (DWORD)run->inputs * sizeof(float),
                                                  "CallTrain (hinput_vector)", "CallTrain", "CallTrain (hinput_vector)");
    if (!run->pass.input_vector)
        return 0;
    run->pass.target_vector = (float *)TAKE_LOCKED(&s->h_target_vector, (DWORD)run->outputs * sizeof(float),
                                                   "CallTrain (houtput_vector)", "CallTrain",
                                                   "CallTrain (houtput_vector)");
    if (!run->pass.target_vector)
        return 0;

    if (!continue_mode) {
        // With a line for every cycle, the history of a fresh run also gets one for the state
        // before any training.
        if (G_HISTSTRUCT.record_on && G_HISTSTRUCT.record_every == 1) {
            int16_t abort = 0;
            if (!RECORD_HISTORY(G_NETSIZES_STRUCT.cycles, &G_HISTSTRUCT, &run->pass, &s->train_error,
                                &s->unseen_error, s->histline, run->history_path, &G_TRAINPARSTRUCT,
                                (int16_t)G_TRAINPARSTRUCT.use_unseen, &abort))
                return 0;
        }
        // Makes the count 1 during the first cycle, which the limit test relies on: with
        // stop_cycles at 100, the count reaches 101 after exactly 100 cycles and the run ends.
        TRAIN_STATE.run_cycles++;
    }

    if (G_TRAINPARSTRUCT.auto_stop) {
        DWORD needed = (DWORD)CURRENTNET.total_connections * sizeof(CONNECTION_RECORD);
        // GlobalCompact(0) reports the largest free block. Half of it must hold one copy of the
        // weights, so a copy of 30000 bytes asks for a free block of 60000; otherwise the run
        // fails with message 251.
        if (GlobalCompact(0) / 2 < needed)
            return _SprintfErrorBox(251);
        int16_t stop = 0;
        // Measures the weights as they stand, so that the first best point recorded below has
        // errors that belong to the weights copied with it.
        FINALFORWARDPASS_ARGS(&run->pass, 1, &s->train_error, &s->unseen_error, &stop);
        s->best_copy = (CONNECTION_RECORD *)TAKE_LOCKED(&s->h_best_copy, needed, "CallTrain (h_copy_of_weights)",
                                                        "h_copy_of_weights", "h_copy_of_weights");
        if (!s->best_copy)
            return 0;
        s->second_copy_ok = 0;
        // Free memory is asked for again because the first copy has just been taken out of it.
        if (GlobalCompact(0) / 2 >= needed) {
            // A second copy is a luxury: without one the run simply waits longer before it stops.
            HGLOBAL h = GlobalAllocLabeled(GHND, needed, "CallTrain (h_secondcopy_of_weights)");
            void *p = h ? GlobalLock(h) : nullptr;
            if (p) {
                s->h_second_copy = h;
                s->second_copy = (CONNECTION_RECORD *)p;
                s->second_copy_ok = 1;
            } else if (h)
                GlobalFree(h);
        }
        RESET_AUTOSTOP_VARIABLES(s->unseen_error, s->train_error, &s->have_best, &s->best_unseen, &s->best_train,
                                 &s->cycles_since_best, s->best_copy);
    }
    return 1;
}

// ---- the cycle -------------------------------------------------------------------------------------

// An ESC confirmed in the middle of a pass: the run ends without its completion step.
static void STOP_AT_ONCE(TRAIN_RUN *run)
{
    run->s.interrupted = 1;
    run->s.quick_stopped = 1;
    // Weights may already have been changed by the part of the cycle that ran, so the Expert is
    // marked as needing a save.
    BNEEDSAVE = 1;
    run->done = run->at_once = 1;
}

// Step 4: one pass of learning over the patterns in a fresh order. 0 when ESC stopped it.
static int TRAINING_PASS(TRAIN_RUN *run)
{
    // The order is reshuffled for each cycle, with the current second as the seed.
    RANDOMIZEPATTERNS(HTRAINORDER, run->pass.patterns, (uint32_t)MY_TIME());
    // The error sum is shared with the measuring passes, so whatever an earlier pass left there
    // must go before this one starts adding.
    RESET_CUMULATIVE_ERROR();
    for (uint16_t i = 0; i < run->pass.patterns; i++) {
        // Only quick_exit looks for ESC between patterns. Otherwise the cycle is completed and
        // END_OF_CYCLE notices the key.
        if (G_MB_STRUCT.quick_exit) {
            int16_t stop = 0;
            TASKSWITCH(1, &stop);
            if (stop) {
                STOP_AT_ONCE(run);
                return 0;
            }
        }
        uint16_t row = 0;
        // A row for which GETVPATTERN returns 0 is skipped: it neither trains the net nor enters
        // the error.
        if (!GETVPATTERN(run->pass.train_cache, run->pass.input_vector, run->pass.target_vector, i, 1, 1,
                         run->pass.train_rows, &row, HTRAINORDER, run->inputs, run->outputs))
            continue;
        if (run->pass.simple_net)
            LEARNQTFAST(&CURRENTNET, run->pass.input_vector, run->pass.target_vector,
                        G_TRAINPARSTRUCT.learning_rate, &G_ALGOSTRUCT, G_TRAINPARSTRUCT.direct_emphasis);
        else
            LEARNQT(&CURRENTNET, run->pass.input_vector, run->pass.target_vector, G_TRAINPARSTRUCT.learning_rate,
                    &G_ALGOSTRUCT, &G_KOHONEN_STRUCT, G_TRAINPARSTRUCT.direct_emphasis);
    }
    float second = 0.0f;
    EVALUATE_AVERAGE_CELL_ERROR(&run->s.train_error, STDDEVARRAY, &CURRENTNET, &second);
    // The old value must be kept before it is overwritten, since AUTOLEARN_RATE works from the
    // pair. In the plain case the new value is the mean of old and current: 0.20 followed by 0.10
    // gives 0.15. For a simple net G_PRESENT sets the weight of the current error instead.
    CURRENTNET.previous_smoothed_error = CURRENTNET.smoothed_error;
    if (run->pass.simple_net)
        CURRENTNET.smoothed_error = (1.0f - G_PRESENT) * CURRENTNET.smoothed_error + G_PRESENT * second;
    else
        CURRENTNET.smoothed_error = (CURRENTNET.smoothed_error + second) * 0.5f;
    return 1;
}

// Measures the unseen rows in sheet order. 0 when ESC stopped it.
static int UNSEEN_PASS(const TRAIN_PASS_ARGS *pass, float *unseen_error, int16_t *stop_out)
{
    RESET_CUMULATIVE_ERROR();
    uint16_t inputs = (uint16_t)CURRENTNET.layer_size[0];
    uint16_t outputs = (uint16_t)CURRENTNET.layer_size[CURRENTNET.num_hidden_layers + 1];
    for (uint16_t r = 0; r < pass->unseen_rows; r++) {
        if (G_MB_STRUCT.quick_exit) {
            // The stop is only reported through stop_out. The caller decides what it means for the
            // run, and unseen_error keeps its former value because the evaluation below isn't
            // reached.
            TASKSWITCH(1, stop_out);
            if (*stop_out)
                return 0;
        }
        uint16_t row = 0;
        if (!GETVPATTERN(pass->unseen_cache, pass->input_vector, pass->target_vector, r, 0, 1, pass->unseen_rows,
                         &row, 0, inputs, outputs))
            continue;
        if (pass->simple_net)
            FASTERRORQT(&CURRENTNET, pass->input_vector, pass->target_vector, &G_ALGOSTRUCT);
        else
            ERRORQT(&CURRENTNET, pass->input_vector, pass->target_vector, &G_ALGOSTRUCT);
    }
    float second = 0.0f;
    EVALUATE_AVERAGE_CELL_ERROR(unseen_error, STDDEVARRAY, &CURRENTNET, &second);
    return 1;
}

// A measuring pass with unseen data that recomputes both errors; ESC under quick_exit ends
// the run at once.
static void MEASURE_BOTH(TRAIN_RUN *run)
{
    int16_t stop = 0;
    FINALFORWARDPASS_ARGS(&run->pass, 1, &run->s.train_error, &run->s.unseen_error, &stop);
    if (stop)
        STOP_AT_ONCE(run);
}

// Step 2 and 3: the limits and the stop error, before the cycle trains.
static void LIMITS_AND_STOP_ERROR(TRAIN_RUN *run)
{
    TRAIN_RUN_STATE *s = &run->s;
    int menu = s->caller_type == 1;
    if (menu && G_MB_STRUCT.auto_expert) {
        // For an auto_expert run from the menu, time replaces the cycle limit. The time tested is
        // that of the last finished cycle, so a run may exceed its limit by the length of a cycle.
        if (TRAIN_STATE.last_cycle_time - TRAIN_STATE.run_start_time > run->time_limit) {
            MEASURE_BOTH(run);
            run->done = 1;
            return;
        }
    } else if (!(menu && G_TRAINPARSTRUCT.auto_stop && !G_TNTSTRUCT.tnt_on)) {
        // The cycle limit is waived only for a menu run with auto-stop and without tnt_on, where
        // AUTOSTOP_RULE ends the run. Other callers keep it even when auto-stop is on.
        if (TRAIN_STATE.run_cycles > run->cycle_offset + G_TRAINPARSTRUCT.stop_cycles) {
            MEASURE_BOTH(run);
            run->done = 1;
            return;
        }
    }
    if (G_TRAINPARSTRUCT.auto_stop)
        return;
    int16_t stop = 0;
    // The measuring passes below are run without unseen data. This scratch variable receives their
    // unseen result, so that the error of the last unseen pass stays in the run state.
    float ignored = s->unseen_error;
    if (G_TRAINPARSTRUCT.use_unseen) {
        if (s->unseen_error <= run->stop_fraction) {
            // The stop has already been decided on the unseen error. This pass only replaces the
            // training error, gathered while the weights were still moving, by one measured on the
            // final weights.
            FINALFORWARDPASS_ARGS(&run->pass, 0, &s->train_error, &ignored, &stop);
            if (stop)
                STOP_AT_ONCE(run);
            run->done = 1;
        }
    } else if (s->train_error <= run->stop_fraction) {
        // Here the training error itself decides, so it is measured again with the weights at rest
        // and must still pass. With a stop at 0.05, a cycle error of 0.049 that measures 0.052
        // lets training go on.
        FINALFORWARDPASS_ARGS(&run->pass, 0, &s->train_error, &ignored, &stop);
        if (stop)
            STOP_AT_ONCE(run);
        else if (s->train_error <= run->stop_fraction)
            run->done = 1;
    }
}

// Runs once per cycle, after the errors are known. It follows the lowest unseen error, keeps the
// weights that gave it, and counts the cycles since. It ends the run when the unseen error is
// nearly zero, when waiting has lasted too long, when the training error has dropped below that of
// the best point, or when the weights have stopped moving.
int16_t AUTOSTOP_RULE(TRAIN_RUN_STATE *s, int16_t *stop_out)
{
    float u = s->unseen_error, t = s->train_error;
    *stop_out = 0;
    // Under 0.1 percent there is nothing left to gain; the current weights are kept, so no copy is
    // restored.
    if (u < 0.001f) {
        *stop_out = 1;
        return 1;
    }
    // With a best of 0.50 this needs an error below 0.35. The errors are noted but best_copy no
    // longer matches them, which is why have_best is cleared.
    if (u < 0.7f * s->best_unseen) {
        // A fast descent: copying now would only be overwritten next cycle.
        s->cycles_since_best = 0;
        s->have_best = 0;
        s->best_unseen = u;
        s->best_train = t;
        return 1;
    }
    // A cleared have_best forces a copy even if the error didn't fall: after a fast drop to 0.34,
    // a cycle at 0.36 is still taken as the best point. Below this test best_copy therefore holds
    // weights that can be restored.
    if (u < s->best_unseen || !s->have_best)
        return RESET_AUTOSTOP_VARIABLES(u, t, &s->have_best, &s->best_unseen, &s->best_train, &s->cycles_since_best,
                                        s->best_copy);
    s->cycles_since_best++;
    int16_t changed = 1;
    // The second copy is a reference for movement, not a point to return to. Taking it at 30 makes
    // the first comparison fall due at 40, and a new best restarts the count, so last_copy_at is
    // set afresh each time.
    if (s->cycles_since_best == 30 && s->second_copy_ok) {
        COPY_WEIGHTS_AND_MAXCHG(s->second_copy, 0, &changed, s->cycles_since_best, &s->last_copy_at);
        s->last_copy_at = 30;
        return 1;
    }
    if (s->cycles_since_best < 40)
        return 1;
    // Patience is 120 cycles without a second copy and 130 with one. A training error below that
    // of the best point also ends the wait: the net still improves on its training rows while the
    // unseen rows gain nothing, the usual sign of overfitting.
    int stop = (!s->second_copy_ok && s->cycles_since_best >= 120) || s->cycles_since_best >= 130 ||
               t < s->best_train;
    if (!stop && s->second_copy_ok && s->cycles_since_best - s->last_copy_at >= 10) {
        COPY_WEIGHTS_AND_MAXCHG(s->second_copy, 1, &changed, s->cycles_since_best, &s->last_copy_at);
        stop = !changed;
    }
    if (!stop)
        return 1;
    s->unseen_error = s->best_unseen;
    s->train_error = s->best_train;
    // The cycles after the best point are taken off again: at 500 cycles with 45 since the best,
    // the Expert goes back to 455. This must come before the counter is zeroed below.
    G_NETSIZES_STRUCT.cycles -= s->cycles_since_best;
    RESTORE_WEIGHTS(s->best_copy, CURRENTNET.total_connections);
    // The best point is in place now; the end-of-run routine must not count it off again.
    s->cycles_since_best = 0;
    *stop_out = 1;
    return 1;
}

// Auto-save after a cycle's bookkeeping: an improved Expert every half hour to "bestsave.net".
static void AUTO_SAVE_RULE(TRAIN_RUN *run)
{
    float error = G_TRAINPARSTRUCT.use_unseen ? run->s.unseen_error : run->s.train_error;
    int32_t now = TRAIN_STATE.last_cycle_time;
    // Both conditions are needed: more than half an hour since the last attempt, and an error
    // strictly below the bar. The time is that of the previous cycle's end, because END_OF_CYCLE
    // updates it only after this rule.
    if (now - TRAIN_STATE.last_autosave_time <= KV_AUTOSAVE_SECONDS || !(error < TRAIN_STATE.autosave_error))
        return;
    char path[KV_PATH_ROOM], date[12], time[10];
    strcpy(path, ORIGINALPATH);
    if (!APPEND_FILE_TO_PATH(path, KV_AUTOSAVE_FILE))
        return;
    // The saved Expert must include the time of the run in progress: 3600 seconds before the run
    // and 1900 within it are stored as 5500.
    G_NETSIZES_STRUCT.total_train_time = run->s.start_total_time + now - TRAIN_STATE.run_start_time;
    MY_STRTIME(time);
    MY_STRDATE(date);
    // A failed save has shown why; the next try waits another half hour.
    TRAIN_STATE.last_autosave_time = now;
    // Only a successful save lowers the bar, so after a failed one the same improvement still
    // qualifies at the next try.
    if (SAVENET(path, &G_NETSIZES_STRUCT, &G_MB_STRUCT, &CURRENTRECALL, &TRAINRECALL, &G_TRAINPARSTRUCT,
                &G_HISTSTRUCT, &CURRENTNET, &MINMAX_HANDLE, &G_ALGOSTRUCT, date, time))
        TRAIN_STATE.autosave_error = error;
}

// Step 7: after the passes. 0 when the run fails.
static int END_OF_CYCLE(TRAIN_RUN *run)
{
    TRAIN_RUN_STATE *s = &run->s;
    G_NETSIZES_STRUCT.cycles += 1;
    if (G_HISTSTRUCT.record_on && ++G_HISTSTRUCT.cycles_since_record == G_HISTSTRUCT.record_every) {
        // RECORD_HISTORY receives a pointer to the training error and may replace it. The cycle's
        // own value is put back when lines are written less often than every cycle, so that the
        // ring, chart and stop rules don't mix two kinds of error.
        float cycle_error = s->train_error;
        int16_t abort = 0;
        if (!RECORD_HISTORY(G_NETSIZES_STRUCT.cycles, &G_HISTSTRUCT, &run->pass, &s->train_error, &s->unseen_error,
                            s->histline, run->history_path, &G_TRAINPARSTRUCT, (int16_t)G_TRAINPARSTRUCT.use_unseen,
                            &abort))
            return 0;
        G_HISTSTRUCT.cycles_since_record = 0;
        if (abort) {
            STOP_AT_ONCE(run);
            return 1;
        }
        if (G_HISTSTRUCT.record_every > 1)
            s->train_error = cycle_error;
    }
    TRAIN_STATE.train_ring[TRAIN_STATE.ring_index] = s->train_error;
    TRAIN_STATE.unseen_ring[TRAIN_STATE.ring_index] = s->unseen_error;
    // Wraps from 5 to 0, so the slot written next is the oldest one.
    TRAIN_STATE.ring_index = (int16_t)((TRAIN_STATE.ring_index + 1) % KV_ERROR_RING);
    if (G_TRAINPARSTRUCT.train_chart)
        UPDATE_TRAIN_CHART(s, s->train_error, s->unseen_error);
    if (G_TRAINPARSTRUCT.auto_stop) {
        int16_t stop = 0;
        if (!AUTOSTOP_RULE(s, &stop))
            return 0;
        if (stop) {
            // The rule has already left the right weights and errors in place, so the run ends
            // without another measuring pass and isn't marked as interrupted.
            run->done = run->at_once = 1;
            return 1;
        }
    } else if (G_TRAINPARSTRUCT.auto_save)
        AUTO_SAVE_RULE(run);

    int16_t stop = 0;
    TASKSWITCH(1, &stop);
    if (stop) {
        // Clearing the flag along with the hook keeps the end-of-run routine from unhooking again.
        if (s->hooked) {
            UnhookExcelWindow();
            s->hooked = 0;
        }
        s->interrupted = 1;
        BNEEDSAVE = 1;
        run->done = 1;
        // Under quick_exit the user isn't made to wait for the closing measurement; otherwise
        // MEASURE_BOTH below gives the errors of the final weights.
        if (G_MB_STRUCT.quick_exit) {
            s->quick_stopped = 1;
            return 1;
        }
        if (s->interrupt_box_open) {
            // The box now tells the user the last pass is being completed.
            WRAPDESTROYINTERRUPTBOX();
            WRAPCALLINTERRUPTBOX(2, &G_TNTSTRUCT);
        }
        MEASURE_BOTH(run);
        return 1;
    }
    WANT_CURSOR_INVISIBLE = 1;
    // Turns the fraction into percent and caps it: 0.042 is stored as 4.2, and 1.3 as 100.
    G_NETSIZES_STRUCT.train_error = s->train_error * 100.0f > 100.0f ? 100.0f : s->train_error * 100.0f;
    G_NETSIZES_STRUCT.unseen_error = s->unseen_error * 100.0f > 100.0f ? 100.0f : s->unseen_error * 100.0f;
    TRAIN_STATE.last_cycle_time = s->last_cycle_time = MY_TIME();
    UPDATEICON(G_TRAINPARSTRUCT.use_unseen, G_NETSIZES_STRUCT, TRAIN_STATE.last_cycle_time - TRAIN_STATE.run_start_time,
               1, &G_MB_STRUCT, &G_ALGOSTRUCT);
    // Not reached when the run is stopped above, so an ESC at the end of cycle 20 leaves the count
    // at 20. Continue then takes 19 as its offset, and stop_cycles of 100 allows exactly 100 more
    // cycles.
    TRAIN_STATE.run_cycles++;
    if (G_TRAINPARSTRUCT.auto_learn)
        G_TRAINPARSTRUCT.learning_rate = AUTOLEARN_RATE(G_TRAINPARSTRUCT.learning_rate,
                                                        CURRENTNET.previous_smoothed_error, CURRENTNET.smoothed_error);
    return 1;
}

// The cycle loop. 0 when the run fails.
static int CYCLES(TRAIN_RUN *run)
{
    TRAIN_RUN_STATE *s = &run->s;
    s->started = 1;
    while (!run->done) {
        // Saved before anything in the cycle can change them, so that a cycle broken off halfway
        // still leaves the errors from before it at hand.
        s->last_train_error = TRAIN_STATE.last_train_error = s->train_error;
        s->last_unseen_error = TRAIN_STATE.last_unseen_error = s->unseen_error;
        int16_t ignored = 0;
        if (G_MB_STRUCT.switch_tasks)
            TASKSWITCH(0, &ignored);
        TRAIN_SCRIPTED_KEYS(run->cycles_this_run);
        LIMITS_AND_STOP_ERROR(run);
        if (run->done)
            break;
        // Leaving the loop here is a user stop, not a failure, so the function still returns 1.
        if (!TRAINING_PASS(run))
            break;
        if (G_TRAINPARSTRUCT.use_unseen && run->pass.unseen_cache) {
            int16_t stop = 0;
            if (!UNSEEN_PASS(&run->pass, &s->unseen_error, &stop)) {
                STOP_AT_ONCE(run);
                break;
            }
        }
        run->cycles_this_run++;
        if (!END_OF_CYCLE(run))
            return 0;
    }
    s->last_cycle_time = TRAIN_STATE.last_cycle_time;
    return 1;
}

// ---- the run -------------------------------------------------------------------------------------

int16_t CALL_TRAIN(int16_t *interrupted_out, int16_t continue_mode, int16_t caller_type)
{
    TRAIN_RUN run;
    // Zero means not acquired for every handle, lock flag and window flag, so the end-of-run
    // routine can be handed the state however early the run fails.
    memset(&run, 0, sizeof run);
    run.s.caller_type = caller_type;
    run.s.start_total_time = G_NETSIZES_STRUCT.total_train_time;
    run.inputs = (uint16_t)CURRENTNET.layer_size[0];
    // Layer 0 is the input and the hidden layers follow, so with two hidden layers the outputs are
    // at index 3.
    run.outputs = (uint16_t)CURRENTNET.layer_size[CURRENTNET.num_hidden_layers + 1];
    run.stop_fraction = G_TRAINPARSTRUCT.stop_error * 0.01f;

    SHOWICON(1);
    if (interrupted_out)
        *interrupted_out = 0;
    CURRENTNET.engine_flag = 0;
    int16_t ignored = 0;
    TASKSWITCH(0, &ignored);
    strcpy(run.history_path, ORIGINALPATH);
    APPEND_FILE_TO_PATH(run.history_path, KV_TEMP_HISTORY_FILE);

    uint16_t simple = 0;
    FIND_OUT_IF_SIMPLE_NET(&simple, &G_MB_STRUCT, &G_NETSIZES_STRUCT, &G_ALGOSTRUCT, &G_KOHONEN_STRUCT);
    // The older algorithm is trained as its successor, and the Expert keeps the successor.
    if (G_ALGOSTRUCT.algorithm == KV_ALGO_BACKPROP) {
        CHANGE_ENTIRE_ALGOSTRUCT(KV_ALGO_BACKPERC, KV_ACT_HTAN, &G_ALGOSTRUCT);
        // The first answer was worked out for the old algorithm, so it is asked again after the
        // change.
        FIND_OUT_IF_SIMPLE_NET(&simple, &G_MB_STRUCT, &G_NETSIZES_STRUCT, &G_ALGOSTRUCT, &G_KOHONEN_STRUCT);
    }
    run.pass.simple_net = simple;

    int history = PREPARE_HISTORY(&run, continue_mode);
    // Cancel may return without the end-of-run routine because nothing has been locked or
    // allocated yet; only the icon has to go.
    if (history == 0) {
        SHOWICON(0);
        return 0;
    }
    int ok = history > 0;
    if (ok) {
        ok = LOCKNET(&CURRENTNET);
        run.s.net_locked = ok ? 1 : 0;
    }
    if (ok && caller_type == 1)
        BRING_TRAIN_SHEET_UP();
    if (ok && (!continue_mode || G_TNTSTRUCT.tnt_on)) {
        TRAIN_STATE.run_cycles = 0;
        TRAIN_STATE.ring_index = 0;
        memset(TRAIN_STATE.train_ring, 0, sizeof TRAIN_STATE.train_ring);
        memset(TRAIN_STATE.unseen_ring, 0, sizeof TRAIN_STATE.unseen_ring);
    }
    if (ok && !continue_mode)
        ok = REREAD_TRAIN_CACHES(1);
    if (ok && continue_mode)
        run.cycle_offset = TRAIN_STATE.run_cycles > 0 ? TRAIN_STATE.run_cycles - 1 : 0;
    // Continue doesn't read the data again and depends on the caches of the earlier run, so their
    // presence is checked before anything locks them.
    if (ok && (!TRAIN_CACHE_HANDLE || !HSTDDEVARRAY || !HTRAINORDER))
    {
        ERRORBOXWITHHOOK("Internal Error: Notify ZWK - CallTrain continues without training caches");
        ok = 0;
    }
    int16_t cancelled = 0;
    if (ok)
        ok = PREPARE_RUN(&run, continue_mode, &cancelled);
    if (ok && !cancelled)
        ok = CYCLES(&run);
    run.s.result = ok ? 1 : 0;

    if (ok && !run.at_once && G_HISTSTRUCT.record_on && GET_FILESIZE(run.history_path) > KV_HISTORY_LARGE) {
        char text[KV_MESSAGE_ROOM];
        _SprintfMessage(text, 188);
        PAUSE(text);
    }
    if (interrupted_out)
        *interrupted_out = run.s.interrupted;
    int16_t result = run.s.result;
    // Reached after failures as well as normal ends, since this is where the locks, blocks and
    // windows of the run are released.
    TRAIN_EXIT_ROUTINE(&run.s, result);
    return result;
}
