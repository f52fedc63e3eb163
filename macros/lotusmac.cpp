// lotusmac — training and asking macro functions.
#include "macros/lotusmac.h"

#include <cstdio>
#include <cstring>

#include "addin/framewrk.h"
#include "addin/globals.h"
#include "addin/kestrova.h"
#include "addin/pending.h"
#include "cache/id3.h"
#include "dialogs/dlgutils.h"
#include "dialogs/expert.h"
#include "engine/meat.h"
#include "engine/meatask.h"
#include "engine/train.h"
#include "engine/kvlearn.h"
#include "kvmesh/kvmesh.h"
#include "platform/kvdlg/kvdlg.h"
#include "kvaux/algo.h"
#include "kvaux/kvaux.h"
// The progress icon has its own module once kvaux provides it.
#if __has_include("kvaux/icon.h")
#include "kvaux/icon.h"
#endif
#include "macros/lmacutil.h"
#include "platform/win16/user.h"
#include "sheet/lch.h"
#include "sheet/port.h"
#include "util/kvlang.h"
#include "util/kvutil1.h"
#include "util/kvutil2.h"

// Gives worksheet macros access to training and asking: arguments are checked, turned into range
// lists, and handed to the training, recall or accuracy engine. Settings are built up in working
// copies, TEMP_TRAIN and TEMP_RECALLSTRUCT, and copied to G_TRAINPARSTRUCT, TRAINRECALL or
// CURRENTRECALL after checking; the accuracy macro instead edits G_ACCUSTRUCT in place and
// restores it on failure. Training has to come before asking, because the ask macros test
// DIDTRAINONTHISNET and RECENT_TRAIN_SUCCEEDED first. The array ask runs the net itself, row by
// row, and leaves its cells in the global block H_CONTAIN_ARRAY, which the returned array points
// into.
int16_t COUNT_RANGE_ARGUMENTS(LPXLOPER *arguments, int16_t total, int16_t fixed)
{
    int16_t last = total;
    // Both a null pointer and a missing XLOPER count as omitted, but the scan stops at the last
    // one given. With total 30, fixed 6 and arguments 7, 8 and 10 given, last ends at 10 and the
    // result is 4, so the omitted argument 9 is still counted and reaches the range check.
    while (last > fixed && (!arguments[last - 1] || (arguments[last - 1]->xltype & XLTYPE_MASK) == xltypeMissing))
        last--;
    return (int16_t)(last - fixed);
}

namespace {
#define KV_RANGE_LABEL_ROOM 24

// One range argument of a training: its text (file prefix removed) appended to list, its file
// compared with the first range's. *columns and *first_area_rows describe it. 1, or 0 after
// the message.
int16_t take_train_range(const char *macro, LPXLOPER argument, int16_t number, char *first_file, char *list,
                         size_t room, uint16_t *columns, uint16_t *first_area_rows)
{
    char label[KV_RANGE_LABEL_ROOM], sheet[KV_SHEETNAME_ROOM], text[KV_MACRO_RANGES_ROOM];
    // The number in the label is the caller's count of range arguments from 1, not the position in
    // the macro's argument list; it tells the user which range a message is about.
    snprintf(label, sizeof label, "RANGE %i", (int)number);
    uint16_t rows, areas;
    if (!EDIT_MACRO_RANGE_PARAMETER(macro, label, argument, sheet, &rows, columns, text, nullptr, &areas))
        return 0;
    uint16_t r1, c1, r2, c2, count;
    char area_sheet[KV_SHEETNAME_ROOM];
    // Area 1 is read separately because its own corner rows are needed for first_area_rows. Both
    // ends are inclusive, so rows 1 to 102 give 102.
    if (!GETRANGEARGINFO(argument, 1, &r1, &c1, &r2, &c2, area_sheet, &count, "Range"))
        return 0;
    *first_area_rows = (uint16_t)(r2 - r1 + 1);
    char directory[KV_PATH_ROOM], file[KV_PATH_ROOM];
    if (!SPLITPATH(sheet, directory, file))
        return (int16_t)_SprintfErrorBox(131, macro, label);
    // An empty first_file marks the first range of a list, so the caller must pass it in as an
    // empty string and keep the same buffer for the whole list. Later ranges must name exactly the
    // same file; the comparison is case-sensitive.
    if (!first_file[0])
        strcpy(first_file, file);
    else if (strcmp(first_file, file) != 0)
        return (int16_t)_SprintfErrorBox(11, macro);
    // The file prefix is taken off because the file is recorded once for the whole list, and the
    // list holds bare ranges.
    char file_part[KV_PATH_ROOM], range_part[260];
    if (!SPLITFILERANGE(text, file_part, range_part))
        return (int16_t)_SprintfErrorBox(131, macro, label);
    // A list that would not fit its record is refused rather than cut.
    if (strlen(list) + strlen(range_part) + 2 > room)
        return (int16_t)_SprintfErrorBox(131, macro, label);
    // The separator comes from the international settings and goes in front of each range but the
    // first. The 2 in the room test above covers a one-character separator and the terminating
    // null: a list of 10 characters and a range of 5 need 17 bytes.
    if (list[0])
        strcat(list, INTERNATIONAL_STRUCT.list_sep_text);
    strcat(list, range_part);
    return 1;
}

// Columns one training row occupies: the input layer plus the output layer, which sits just after
// the hidden layers. With layer_nodes 3, 5, 1 and one hidden layer this is layer_nodes[0] +
// layer_nodes[2] = 4.
int16_t expert_columns(void)
{
    return (int16_t)(G_NETSIZES_STRUCT.layer_nodes[0] + G_NETSIZES_STRUCT.layer_nodes[G_NETSIZES_STRUCT.hidden_layers + 1]);
}

// The training parameters shared by KV_TRAIN and KV_TRAIN_UNSEEN, in the order the macros check
// them. auto_stop is null for KV_TRAIN.
int16_t edit_train_parameters(const char *macro, LPXLOPER cycles, LPXLOPER outlier, LPXLOPER stop_error,
                              LPXLOPER rate, LPXLOPER auto_stop, LPXLOPER auto_learn, LPXLOPER auto_save,
                              int16_t *rate_defaulted)
{
    // Flags are read into a local int16_t and then assigned, because the record's flag fields are
    // uint16_t. A parameter that fails ends the function at once, leaving TEMP_TRAIN partly
    // changed; the callers then do not start the training.
    int16_t flag, unused;
    if (!EDIT_MACRO_LONG_PARAMETER(macro, "NUMBER OF CYCLES", cycles, &TEMP_TRAIN.stop_cycles, 1, 1, 1, 0, 0, 1000, 1))
        return 0;
    if (!EDIT_MACRO_FLOAT_PARAMETER(macro, "STOP-ERROR", stop_error, &TEMP_TRAIN.stop_error, 1, 1, 0.01f, 1, 100.0f,
                                    5.0f, 1, 5, &unused))
        return 0;
    if (!EDIT_MACRO_FLOAT_PARAMETER(macro, "LEARNING_RATE", rate, &TEMP_TRAIN.learning_rate, 1, 1, 0.01f, 1, 100.0f,
                                    1.0f, 1, 5, rate_defaulted))
        return 0;
    // With a null auto_stop the field is left as it was, so KV_TRAIN has to clear it after this
    // call.
    if (auto_stop) {
        if (!EDIT_MACRO_BOOL_PARAMETER(macro, "AUTOSTOP_FLAG", auto_stop, 1, &flag, 0))
            return 0;
        TEMP_TRAIN.auto_stop = (uint16_t)flag;
    }
    if (!EDIT_MACRO_BOOL_PARAMETER(macro, "AUTOLEARN_FLAG", auto_learn, 1, &flag, 1))
        return 0;
    TEMP_TRAIN.auto_learn = (uint16_t)flag;
    if (!EDIT_MACRO_BOOL_PARAMETER(macro, "AUTOSAVE_FLAG", auto_save, 1, &flag, 0))
        return 0;
    TEMP_TRAIN.auto_save = (uint16_t)flag;
    if (!EDIT_MACRO_FLOAT_PARAMETER(macro, "OUTLIER WEIGHTING", outlier, &TEMP_TRAIN.outlier_weighting, 1, 1, 0.0f, 1,
                                    1.0f, 0.2f, 1, 5, &unused))
        return 0;
    // A rate the user gave is remembered separately as user_learning_rate. A defaulted one is not,
    // since the callers replace it with a calculated rate once the ranges are known.
    if (!*rate_defaulted)
        TEMP_TRAIN.user_learning_rate = TEMP_TRAIN.learning_rate;
    return 1;
}

// The training itself, once every argument was accepted. Its own outcome is the driver's to
// report: the macro has done its part.
void run_training(void)
{
    // The second argument 0 starts a new training, where KV_TRAIN_MORE passes 1 to continue one.
    // The follow-up work is skipped if CALL_TRAIN fails or reports an interruption.
    int16_t interrupted = 0;
    if (CALL_TRAIN(&interrupted, 0, 2) && !interrupted)
        AFTER_SUCCESSFUL_TRAIN();
}

// In a workbook the sheet is known by its book: "[BOOK.XLS]SHEET" -> "BOOK.XLS".
void book_of_sheet(char *sheet)
{
    // A name without a bracket pair is left as it is. The closing bracket is searched for from the
    // opening one, so close is never before open.
    char *open = strchr(sheet, '['), *close = open ? strchr(open, ']') : nullptr;
    if (!open || !close)
        return;
    // The ranges overlap, hence memmove. In the example open is at 0 and close at 9: 8 characters
    // move to the front and the null goes to index 8. Anything before the bracket, such as a
    // directory, is dropped too.
    memmove(sheet, open + 1, (size_t)(close - open - 1));
    sheet[close - open - 1] = 0;
}

// The index in this table is the format code stored in ask_format and passed as mode to
// DO_ARRAY_ASK, so the order matters: moving UNSCALED from index 2 would break the test for raw
// output there.
const char *const ASK_FORMATS[] = {"STANDARD", "SYMASNUM", "UNSCALED", "OUTHIDDEN"};

// The format word of an ask into *format (0..3); message 38 on another word.
int16_t edit_ask_format(const char *macro, LPXLOPER argument, uint8_t *format)
{
    char word[16];
    if (!EDIT_MACRO_STR_PARAMETER(macro, "FIRST PARAMETER", argument, 1, word, "STANDARD", 9, 1))
        return 0;
    // The match is exact and case-sensitive, and *format is left untouched when no word matches.
    for (uint8_t i = 0; i < 4; i++)
        if (strcmp(word, ASK_FORMATS[i]) == 0) {
            *format = i;
            return 1;
        }
    return (int16_t)_SprintfErrorBox(38);
}

// The plain message box with message msg.
int16_t pause_message(int msg, const char *word)
{
    // Returns 0 whether or not the message could be built, so a caller can pass the result
    // straight to MACRO_RESULT as a failure.
    char text[KV_MESSAGE_ROOM];
    if (_SprintfMessage(text, msg, word))
        PAUSE(text);
    return 0;
}
} // namespace

// ---- training ---------------------------------------------------------------------------------------
LPXLOPER KV_TRAIN(LPXLOPER a1, LPXLOPER a2, LPXLOPER a3, LPXLOPER a4, LPXLOPER a5, LPXLOPER a6, LPXLOPER a7,
    LPXLOPER a8, LPXLOPER a9, LPXLOPER a10, LPXLOPER a11, LPXLOPER a12, LPXLOPER a13, LPXLOPER a14,
    LPXLOPER a15, LPXLOPER a16, LPXLOPER a17, LPXLOPER a18, LPXLOPER a19, LPXLOPER a20, LPXLOPER a21,
    LPXLOPER a22, LPXLOPER a23, LPXLOPER a24, LPXLOPER a25, LPXLOPER a26, LPXLOPER a27, LPXLOPER a28,
    LPXLOPER a29, LPXLOPER a30)
{
    // Gathering the parameters in an array lets the ranges be reached by index: with 6 fixed
    // arguments, range 1 is args[6], which is a7.
    LPXLOPER args[KV_MACRO_MAX_ARGS] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15,
                                        a16, a17, a18, a19, a20, a21, a22, a23, a24, a25, a26, a27, a28, a29, a30};
    if (!MACRO_ENTRY(0, 1))
        return MACRO_RESULT(0);
    // No live chart while a macro trains.
    G_TRAINPARSTRUCT.train_chart = 0;
    // The edits go to this copy, so a refused argument leaves the accepted training settings
    // alone. The chart flag above is cleared before the copy so that both records have it off.
    TEMP_TRAIN = G_TRAINPARSTRUCT;
    if (!MACRO_NEEDS_EXPERT("TRAIN"))
        return MACRO_RESULT(0);
    int16_t rate_defaulted = 0;
    int16_t ok = edit_train_parameters("KV_TRAIN", a1, a2, a3, a4, nullptr, a5, a6, &rate_defaulted);
    // Set after the parameters are read, because the copy may carry both flags over from an
    // earlier training with unseen data.
    TEMP_TRAIN.use_unseen = 0;
    TEMP_TRAIN.auto_stop = 0;
    // Counted even when a parameter has failed; the tests on ok below keep the count from being
    // used then.
    int16_t ranges = COUNT_RANGE_ARGUMENTS(args, 30, KV_TRAIN_FIXED_ARGS);
    if (ok && ranges == 0)
        ok = (int16_t)_SprintfErrorBox(122);
    char first_file[KV_PATH_ROOM] = "";
    uint16_t columns = 0, last_rows = 0;
    if (ok)
        TEMP_TRAIN.train_ranges[0] = 0;
    // Stops at the first range refused. last_rows is overwritten on each pass, so after the loop
    // it describes the first area of the last range.
    for (int16_t i = 1; ok && i <= ranges; i++)
        ok = take_train_range("KV_TRAIN", args[KV_TRAIN_FIXED_ARGS + i - 1], i, first_file, TEMP_TRAIN.train_ranges,
                              sizeof TEMP_TRAIN.train_ranges, &columns, &last_rows);
    // The calculated rate depends on the row count, so it has to wait until the ranges have been
    // read. A last range of 102 rows passes 100.
    if (ok && rate_defaulted)
        CALCULATE_LEARNING_RATE((int16_t)(last_rows - 2), &TEMP_TRAIN.learning_rate);
    // TRAINPROC_IDOK has the final say on the assembled settings; they are not copied to
    // G_TRAINPARSTRUCT unless it accepts them.
    if (ok)
        ok = TRAINPROC_IDOK(0, first_file);
    if (!ok) {
        TRAINPROC_IDCANCEL(0);
        return MACRO_RESULT(0);
    }
    // Must come before run_training, which takes no parameters and so passes no settings on to the
    // driver.
    G_TRAINPARSTRUCT = TEMP_TRAIN;
    run_training();
    return MACRO_RESULT(1);
}

LPXLOPER KV_TRAIN_UNSEEN(LPXLOPER a1, LPXLOPER a2, LPXLOPER a3, LPXLOPER a4, LPXLOPER a5, LPXLOPER a6,
    LPXLOPER a7, LPXLOPER a8, LPXLOPER a9, LPXLOPER a10, LPXLOPER a11, LPXLOPER a12, LPXLOPER a13,
    LPXLOPER a14, LPXLOPER a15, LPXLOPER a16, LPXLOPER a17, LPXLOPER a18, LPXLOPER a19, LPXLOPER a20,
    LPXLOPER a21, LPXLOPER a22, LPXLOPER a23, LPXLOPER a24, LPXLOPER a25, LPXLOPER a26, LPXLOPER a27,
    LPXLOPER a28, LPXLOPER a29, LPXLOPER a30)
{
    LPXLOPER args[KV_MACRO_MAX_ARGS] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15,
                                        a16, a17, a18, a19, a20, a21, a22, a23, a24, a25, a26, a27, a28, a29, a30};
    const char *macro = "KV_TRAIN_UNSEEN";
    if (!MACRO_ENTRY(0, 1))
        return MACRO_RESULT(0);
    G_TRAINPARSTRUCT.train_chart = 0;
    TEMP_TRAIN = G_TRAINPARSTRUCT;
    if (!MACRO_NEEDS_EXPERT("TRAIN-UNSEEN"))
        return MACRO_RESULT(0);
    // Set before the parameters are edited; edit_train_parameters does not touch it.
    TEMP_TRAIN.use_unseen = 1;
    int16_t rate_defaulted = 0;
    int16_t ok = edit_train_parameters(macro, a1, a2, a3, a4, a5, a6, a7, &rate_defaulted);
    int16_t ranges = COUNT_RANGE_ARGUMENTS(args, 30, KV_TRAIN_UNSEEN_FIXED_ARGS);
    if (ok && ranges == 0)
        ok = (int16_t)_SprintfErrorBox(122);
    // The ranges are divided by width alone: they go to the training list until its columns add up
    // to needed, and the following ones form the unseen list. With needed 4 and ranges of 3, 1, 3
    // and 1 columns, the first two train and the last two are unseen.
    int16_t needed = expert_columns();
    char train_file[KV_PATH_ROOM] = "";
    uint16_t sum = 0, last_rows = 0;
    int16_t next = 1; // the next range argument, counted from 1
    if (ok)
        TEMP_TRAIN.train_ranges[0] = 0;
    // next is left at the first range not used for training, which is where the unseen loop
    // starts. In the example sum goes 0, 3, 4 and next ends at 3.
    while (ok && next <= ranges && sum < needed) {
        LPXLOPER argument = args[KV_TRAIN_UNSEEN_FIXED_ARGS + next - 1];
        uint16_t columns = 0;
        // Measure first: a range reaching past the train columns belongs to neither list.
        char sheet[KV_SHEETNAME_ROOM];
        uint16_t rows, areas;
        char label[KV_RANGE_LABEL_ROOM];
        snprintf(label, sizeof label, "RANGE %i", (int)next);
        ok = EDIT_MACRO_RANGE_PARAMETER(macro, label, argument, sheet, &rows, &columns, nullptr, nullptr, &areas);
        // The training columns must be filled exactly at a range boundary. With needed 4 and sum
        // 3, a range of 2 columns would give 5 and is refused with message 219.
        if (ok && sum + columns > needed)
            ok = (int16_t)_SprintfErrorBox(219);
        if (ok)
            ok = take_train_range(macro, argument, next, train_file, TEMP_TRAIN.train_ranges,
                                  sizeof TEMP_TRAIN.train_ranges, &columns, &last_rows);
        sum = (uint16_t)(sum + columns);
        next++;
    }
    // True when the training list has used up the ranges, whether or not it reached needed; either
    // way none is left for the unseen data.
    if (ok && next > ranges)
        ok = (int16_t)_SprintfErrorBox(221);
    if (ok && rate_defaulted)
        CALCULATE_LEARNING_RATE((int16_t)(last_rows - 2), &TEMP_TRAIN.learning_rate);
    if (ok)
        ok = TRAINPROC_IDOK(0, train_file);
    // The unseen ranges, on a working copy of the unseen record.
    char unseen_file[KV_PATH_ROOM] = "";
    // The list starts empty and sum starts again from 0, because the unseen ranges have to supply
    // the same number of columns as the training ranges.
    if (ok) {
        TEMP_RECALLSTRUCT = TRAINRECALL;
        TEMP_RECALLSTRUCT.data_ranges[0] = 0;
        sum = 0;
    }
    // Numbering continues from the training ranges, so messages name the argument by its place
    // among all the ranges. The loop ends once needed is reached, and ranges after that are not
    // read.
    for (int16_t i = next; ok && i <= ranges && sum < needed; i++) {
        LPXLOPER argument = args[KV_TRAIN_UNSEEN_FIXED_ARGS + i - 1];
        char sheet[KV_SHEETNAME_ROOM];
        uint16_t rows, areas, columns = 0;
        char label[KV_RANGE_LABEL_ROOM];
        snprintf(label, sizeof label, "RANGE %i", (int)i);
        ok = EDIT_MACRO_RANGE_PARAMETER(macro, label, argument, sheet, &rows, &columns, nullptr, nullptr, &areas);
        if (ok && sum + columns > needed)
            ok = (int16_t)_SprintfErrorBox(220, (int)needed);
        // Runs for the first unseen range alone, since take_train_range below fills unseen_file.
        // The directory and file are stored in the record because the list itself keeps bare
        // ranges.
        if (ok && !unseen_file[0]) {
            char directory[KV_PATH_ROOM], file[KV_PATH_ROOM], copy[KV_SHEETNAME_ROOM];
            strcpy(copy, sheet);
            if (SPLITPATH(copy, directory, file)) {
                MACRO_COPY_TEXT(TEMP_RECALLSTRUCT.data_path, (unsigned)sizeof TEMP_RECALLSTRUCT.data_path, directory);
                MACRO_COPY_TEXT(TEMP_RECALLSTRUCT.data_file, (unsigned)sizeof TEMP_RECALLSTRUCT.data_file, file);
            }
        }
        uint16_t first_rows;
        // unseen_file is separate from train_file, so the unseen data may come from another file
        // than the training data, though the unseen ranges must agree among themselves.
        if (ok)
            ok = take_train_range(macro, argument, i, unseen_file, TEMP_RECALLSTRUCT.data_ranges,
                                  sizeof TEMP_RECALLSTRUCT.data_ranges, &columns, &first_rows);
        sum = (uint16_t)(sum + columns);
    }
    // Catches ranges that run out early: with needed 4 and a single unseen range of 3 columns, sum
    // is 3 and message 222 is shown.
    if (ok && sum < needed)
        ok = (int16_t)_SprintfErrorBox(222, (int)needed);
    if (ok) {
        G_TRAINPARSTRUCT = TEMP_TRAIN;
        // Raised just for this one call and lowered whatever its result, so that a later ordinary
        // ask is not taken for an unseen one.
        ASKBOX_CALLER_IS_UNSEEN = 1;
        ok = ASKBOX_IDOK(0, unseen_file, &TEMP_RECALLSTRUCT, 0);
        ASKBOX_CALLER_IS_UNSEEN = 0;
    }
    if (!ok) {
        TRAINPROC_IDCANCEL(0);
        return MACRO_RESULT(0);
    }
    // TRAINRECALL is replaced only now, so a refusal anywhere above keeps the previous unseen
    // record. ranges_set is marked on the stored record, after the copy, and before the training
    // starts.
    TRAINRECALL = TEMP_RECALLSTRUCT;
    TRAINRECALL.ranges_set = 1;
    run_training();
    return MACRO_RESULT(1);
}

LPXLOPER KV_TRAIN_MORE(void)
{
    if (!MACRO_ENTRY(1, 1))
        return MACRO_RESULT(0);
    // Continuing needs both a net that has been trained and the cached training data still in
    // memory; without the cache handle there is nothing to continue on, and message 120 says so.
    if (!DIDTRAINONTHISNET())
        return MACRO_RESULT((int16_t)_SprintfErrorBox(107, "KV_CONTINUE_TRAIN"));
    if (!TRAIN_CACHE_HANDLE)
        return MACRO_RESULT((int16_t)_SprintfErrorBox(120));
    G_TRAINPARSTRUCT.train_chart = 0;
    int16_t interrupted = 0;
    // The 1 asks the driver to continue the existing training. The macro returns success even if
    // the training is interrupted, as the other training macros do.
    if (CALL_TRAIN(&interrupted, 1, 2) && !interrupted)
        AFTER_SUCCESSFUL_TRAIN();
    return MACRO_RESULT(1);
}

// ---- asking -----------------------------------------------------------------------------------------------
LPXLOPER KV_ASK(LPXLOPER a1, LPXLOPER a2, LPXLOPER a3, LPXLOPER a4, LPXLOPER a5, LPXLOPER a6, LPXLOPER a7,
    LPXLOPER a8, LPXLOPER a9, LPXLOPER a10, LPXLOPER a11, LPXLOPER a12, LPXLOPER a13, LPXLOPER a14,
    LPXLOPER a15, LPXLOPER a16, LPXLOPER a17, LPXLOPER a18, LPXLOPER a19, LPXLOPER a20, LPXLOPER a21,
    LPXLOPER a22, LPXLOPER a23, LPXLOPER a24, LPXLOPER a25, LPXLOPER a26, LPXLOPER a27, LPXLOPER a28,
    LPXLOPER a29, LPXLOPER a30)
{
    LPXLOPER args[KV_MACRO_MAX_ARGS] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15,
                                        a16, a17, a18, a19, a20, a21, a22, a23, a24, a25, a26, a27, a28, a29, a30};
    const char *macro = "KV_ASK";
    // Fields this macro does not set keep their values from the last accepted ask. CURRENTRECALL
    // itself is not changed until ASKBOX_IDOK has accepted the copy.
    TEMP_RECALLSTRUCT = CURRENTRECALL;
    // An operator ask has made its own entry checks.
    if (!MACRO_ENTRY(0, NOW_IN_OPEN_AND_ASK ? 0 : 1))
        return MACRO_RESULT(0);
    if (!MACRO_NEEDS_EXPERT("ASK"))
        return MACRO_RESULT(0);
    // These two refusals use the plain message box, and pause_message supplies the 0 that makes
    // the macro fail.
    if (!DIDTRAINONTHISNET())
        return MACRO_RESULT(pause_message(107, "KV_ASK"));
    if (!RECENT_TRAIN_SUCCEEDED(&MINMAX_HANDLE))
        return MACRO_RESULT(pause_message(108, nullptr));
    uint8_t format = 0;
    if (!edit_ask_format(macro, a1, &format))
        return MACRO_RESULT(0);
    // With auto_expert on, just format 0, STANDARD, is accepted.
    if (G_MB_STRUCT.auto_expert && format != 0)
        return MACRO_RESULT((int16_t)_SprintfErrorBox(212));
    TEMP_RECALLSTRUCT.ask_format = format;
    int16_t ranges = COUNT_RANGE_ARGUMENTS(args, 30, KV_ASK_FIXED_ARGS);
    if (ranges == 0)
        return MACRO_RESULT((int16_t)_SprintfErrorBox(116));
    TEMP_RECALLSTRUCT.data_ranges[0] = 0;
    char data_file[KV_SHEETNAME_ROOM] = "";
    for (int16_t i = 1; i <= ranges; i++) {
        LPXLOPER argument = args[KV_ASK_FIXED_ARGS + i - 1];
        // Starting from VT_ERROR means that a type which is not filled in is treated as not a
        // range.
        int16_t code = VT_ERROR;
        LCIMCGETARGTYPE(argument, &code);
        // The message names the position in the macro call: the format word is argument 1, so
        // range 1 is argument 2.
        if (code != VT_RANGE)
            return MACRO_RESULT((int16_t)_SprintfErrorBox(97, (int)(i + 1), macro));
        char label[KV_RANGE_LABEL_ROOM], sheet[KV_SHEETNAME_ROOM], text[KV_MACRO_RANGES_ROOM];
        snprintf(label, sizeof label, "RANGE %u", (unsigned)i);
        uint16_t rows, columns, areas;
        if (!EDIT_MACRO_RANGE_PARAMETER(macro, label, argument, sheet, &rows, &columns, text, nullptr, &areas))
            return MACRO_RESULT(0);
        // Reduces a workbook sheet to its book, so ranges on different sheets of one workbook
        // count as the same file in the comparison below.
        book_of_sheet(sheet);
        char directory[KV_PATH_ROOM], file[KV_PATH_ROOM];
        if (!SPLITPATH(sheet, directory, file))
            return MACRO_RESULT((int16_t)_SprintfErrorBox(131, macro, label));
        if (!data_file[0])
            strcpy(data_file, file);
        else if (strcmp(data_file, file) != 0)
            return MACRO_RESULT((int16_t)_SprintfErrorBox(11, macro));
        char file_part[KV_PATH_ROOM], range_part[260];
        // As in take_train_range, a list that would overflow the record is refused before anything
        // is appended.
        if (!SPLITFILERANGE(text, file_part, range_part) ||
            strlen(TEMP_RECALLSTRUCT.data_ranges) + strlen(range_part) + 2 > sizeof TEMP_RECALLSTRUCT.data_ranges)
            return MACRO_RESULT((int16_t)_SprintfErrorBox(131, macro, label));
        if (TEMP_RECALLSTRUCT.data_ranges[0])
            strcat(TEMP_RECALLSTRUCT.data_ranges, INTERNATIONAL_STRUCT.list_sep_text);
        strcat(TEMP_RECALLSTRUCT.data_ranges, range_part);
    }
    if (!ASKBOX_IDOK(0, data_file, &TEMP_RECALLSTRUCT, 0))
        return MACRO_RESULT(0);
    // Stored before DOASK, which takes no arguments. ranges_set is marked only if the ask
    // succeeds, while the macro returns success in both cases.
    CURRENTRECALL = TEMP_RECALLSTRUCT;
    if (DOASK())
        CURRENTRECALL.ranges_set = 1;
    return MACRO_RESULT(1);
}

// ---- measuring accuracy ---------------------------------------------------------------------------------
namespace {
// The sheet without its directory, and the R1C1 text of the argument's first area.
int16_t first_area_of(LPXLOPER argument, const char *sheet, char *file, size_t file_room, char *range,
                      size_t range_room)
{
    // Works on the first area alone; sheet is the name the caller already has from checking the
    // same argument.
    uint16_t r1, c1, r2, c2, areas;
    char area_sheet[KV_SHEETNAME_ROOM];
    if (!GETRANGEARGINFO(argument, 1, &r1, &c1, &r2, &c2, area_sheet, &areas, "Range"))
        return 0;
    char text[KV_SHORTREF_ROOM];
    if (MAKE_SHORTRANGE_STR(text, c1, r1, c2, r2, 0, nullptr) != xlretSuccess)
        return 0;
    // Keeps what follows the last backslash, or the whole name if there is none. The copies into
    // file and range are cut to their rooms, null included.
    const char *name = strrchr(sheet, '\\');
    name = name ? name + 1 : sheet;
    snprintf(file, file_room, "%s", name);
    snprintf(range, range_room, "%s", text);
    return 1;
}
} // namespace

LPXLOPER KV_ACCURACY_ASK(LPXLOPER a1, LPXLOPER a2, LPXLOPER a3, LPXLOPER a4, LPXLOPER a5, LPXLOPER a6,
    LPXLOPER a7)
{
    const char *macro = "KV_ACCURACY_ASK";
    if (!MACRO_ENTRY(0, 1))
        return MACRO_RESULT(0);
    // From here on the function has a single exit: steps are chained through ok instead of
    // returning, so that input is given back and the settings are restored or kept at the end.
    BOOL input_was = EnableHardwareInput(FALSE);
    // The tolerance, limits, files and ranges are written straight into G_ACCUSTRUCT because the
    // accuracy routines receive nothing but the result pointer. This copy is what a failure goes
    // back to.
    ACCUSTRUCT saved = G_ACCUSTRUCT;
    int16_t ok = 1;
    char predicted_sheet[KV_SHEETNAME_ROOM], actual_sheet[KV_SHEETNAME_ROOM], answer_sheet[KV_SHEETNAME_ROOM];
    uint16_t p_rows = 0, p_cols = 0, a_rows = 0, a_cols = 0, areas = 0, c_rows = 0, c_cols = 0;
    ok = EDIT_MACRO_RANGE_PARAMETER(macro, "RANGE_OF_PREDICTED_OUTPUTS", a1, predicted_sheet, &p_rows, &p_cols,
                                    nullptr, nullptr, &areas);
    // Accuracy pairs one predicted cell with one actual cell per row, so both ranges must be a
    // single column and, as checked below, have equally many rows.
    if (ok && p_cols > 1)
        ok = (int16_t)_SprintfErrorBox(139, macro, "RANGE_OF_PREDICTED_OUTPUTS");
    if (ok)
        ok = EDIT_MACRO_RANGE_PARAMETER(macro, "RANGE_OF_ACTUAL_OUTPUTS", a2, actual_sheet, &a_rows, &a_cols, nullptr,
                                        nullptr, &areas);
    if (ok && a_cols > 1)
        ok = (int16_t)_SprintfErrorBox(139, macro, "RANGE_OF_ACTUAL_OUTPUTS");
    if (ok && a_rows != p_rows)
        ok = (int16_t)_SprintfErrorBox(125, macro, "ACTUAL_OUTPUTS", "PREDICTED_OUTPUTS");
    int16_t symbolic = 0, unused;
    if (ok)
        ok = EDIT_MACRO_BOOL_PARAMETER(macro, "SYMBOLIC_FLAG", a3, 0, &symbolic, 0);
    // Symbols are compared word by word: only numbers need a tolerance and limits.
    if (ok)
        ok = EDIT_MACRO_FLOAT_PARAMETER(macro, "NEARNESS", a4, &G_ACCUSTRUCT.tolerance, symbolic, 1, 0.0f, 0, 0, 0.0f, 1,
                                        5, &unused);
    if (ok)
        ok = EDIT_MACRO_FLOAT_PARAMETER(macro, "LOW LIMIT ON ACTUALS", a5, &G_ACCUSTRUCT.low_actual, symbolic, 0, 0, 0,
                                        0, 0.0f, 1, 5, &unused);
    if (ok)
        ok = EDIT_MACRO_FLOAT_PARAMETER(macro, "HIGH LIMIT ON ACTUALS", a6, &G_ACCUSTRUCT.high_actual, symbolic, 0, 0,
                                        0, 0, 0.0f, 1, 5, &unused);
    // Equal limits are accepted; a high limit below the low one is refused with message 10.
    if (ok && G_ACCUSTRUCT.high_actual < G_ACCUSTRUCT.low_actual)
        ok = (int16_t)_SprintfErrorBox(10, macro);
    if (ok)
        ok = EDIT_MACRO_RANGE_PARAMETER(macro, "CELL_TO_WRITE_ACCURACY", a7, answer_sheet, &c_rows, &c_cols, nullptr,
                                        nullptr, &areas);
    // The answer is one number, so the target must be one cell in one area; a one-by-one first
    // area with further areas is refused too.
    if (ok && (c_rows != 1 || c_cols != 1 || areas != 1))
        ok = (int16_t)_SprintfErrorBox(174, "RANGE_TO_WRITE_ACCURACY");
    if (ok)
        ok = first_area_of(a2, actual_sheet, G_ACCUSTRUCT.actual_file, sizeof G_ACCUSTRUCT.actual_file,
                           G_ACCUSTRUCT.actual_range, sizeof G_ACCUSTRUCT.actual_range) &&
             first_area_of(a1, predicted_sheet, G_ACCUSTRUCT.predicted_file, sizeof G_ACCUSTRUCT.predicted_file,
                           G_ACCUSTRUCT.predicted_range, sizeof G_ACCUSTRUCT.predicted_range);
    float accuracy = 0.0f;
    if (ok)
        ok = symbolic ? SYMBOL_DO_ACCU(&accuracy) : DO_ACCU(&accuracy);
    // The range check above gave only the size of the target, so its coordinates are fetched here.
    // The cell object is destroyed only on the path where it was constructed.
    if (ok) {
        uint16_t r1, c1, r2, c2, n;
        char sheet[KV_SHEETNAME_ROOM];
        Cell_Object cell;
        ok = GETRANGEARGINFO(a7, 1, &r1, &c1, &r2, &c2, sheet, &n, "Range");
        if (ok && !LCICLCONSTRUCTCOORDS(sheet, c1, r1, &cell))
            ok = (int16_t)_SprintfErrorBox(53);
        else if (ok) {
            ok = LCICLSETCONTENTSNUM(&cell, accuracy);
            LCICLDESTROY(&cell);
        }
    }
    // Failing to write the answer counts as a failure as well: the earlier settings come back even
    // though the accuracy was computed.
    if (ok)
        G_ACCUSTRUCT.accu_used = 1;
    else
        G_ACCUSTRUCT = saved;
    // Puts back the state found on entry instead of simply enabling, so a caller that had already
    // disabled input keeps it disabled.
    EnableHardwareInput(input_was);
    return MACRO_RESULT(ok);
}

// ---- asking into an array -----------------------------------------------------------------------------
int16_t GET_DETAILED_SCR_ARRAY(LPXLOPER ask_range, HGLOBAL *handle)
{
    const NETSIZES_STRUCT &net = G_NETSIZES_STRUCT;
    // The same sum as expert_columns: one entry for each input and output column. GHND also zeroes
    // the block.
    uint16_t columns = (uint16_t)(net.layer_nodes[0] + net.layer_nodes[net.hidden_layers + 1]);
    *handle = GlobalAllocLabeled(GHND, (DWORD)columns * sizeof(SCR_ENTRY), "GET_SCR_ARRAY");
    if (!*handle)
        return (int16_t)_SprintfErrorBox(26, "GET_SCR_ARRAY");
    SCR_ENTRY *scr = (SCR_ENTRY *)GlobalLock(*handle);
    if (!scr) {
        // A block that cannot be locked is freed and the handle cleared, so the caller's cleanup
        // does not free it again.
        GlobalFree(*handle);
        *handle = 0;
        return (int16_t)_SprintfErrorBox(92, "get_scr_array");
    }
    // areas starts at 1 just to enter the loop; the first GETRANGEARGINFO call replaces it with
    // the real count.
    uint16_t filled = 0, areas = 1;
    for (uint16_t a = 1; a <= areas && a <= KV_ARRAY_ASK_MAX_AREAS && filled < columns; a++) {
        uint16_t r1, c1, r2, c2;
        char sheet[KV_SHEETNAME_ROOM];
        if (!GETRANGEARGINFO(ask_range, a, &r1, &c1, &r2, &c2, sheet, &areas, "Range"))
            break;
        // Drops the book in brackets: "[BOOK.XLS]SHEET" becomes "SHEET", and a name without a
        // bracket is kept whole.
        const char *part = strchr(sheet, ']');
        part = part ? part + 1 : sheet;
        // Entries follow the net's order, inputs first and then outputs, so the user must select
        // the columns in that order. For 2 inputs and 1 output, areas A2:B9 and D2:D9 fill the
        // entries for A, B and D, all with row 2. Columns beyond the net's count are ignored.
        for (uint16_t c = c1; c <= c2 && filled < columns; c++, filled++) {
            scr[filled].col = c;
            scr[filled].row = r1;
            MACRO_COPY_TEXT(scr[filled].sheet, (unsigned)sizeof scr[filled].sheet, part);
        }
    }
    GlobalUnlock(*handle);
    return 1;
}

namespace {
float tri_number(const TRI_TYPE_CELL &tri)
{
    // Gives 0 for a cell that is not a number, has no block or cannot be locked.
    float value = 0.0f;
    if (tri.kind == TRI_NUMBER && tri.block) {
        if (float *p = (float *)GlobalLock(tri.block)) {
            value = *p;
            GlobalUnlock(tri.block);
        }
    }
    return value;
}
} // namespace

int16_t DO_ARRAY_ASK(uint8_t mode, LPXLOPER ask_range, XLOPER *result)
{
    const NETSIZES_STRUCT &net = G_NETSIZES_STRUCT;
    uint16_t inputs = net.layer_nodes[0], columns = (uint16_t)(inputs + net.layer_nodes[net.hidden_layers + 1]);
    SHOWICON(1);
    char name[sizeof net.netname], text[80];
    MACRO_COPY_TEXT(name, (unsigned)sizeof name, net.netname);
    LSTRLWR(name);
    snprintf(text, sizeof text, "Asking %s", name);
    WAITINGMSG(text);
    // ok stays 0 until the preparations are done, so any break before that is a failure. The
    // handles and pointers start empty so that the cleanup releases just what was obtained.
    int16_t ok = 0, locked = 0;
    HGLOBAL h_scr = 0, h_line = 0;
    SCR_ENTRY *scr = nullptr;
    float *line = nullptr;
    TRI_TYPE_CELL *minmax = nullptr;
    Cell_Object cell;
    int16_t cell_made = 0;
    uint16_t r1, c1, r2, c2, areas;
    char sheet[KV_SHEETNAME_ROOM];
    // Called before H_CONTAIN_ARRAY is given a new block, as the previous answer's elements are
    // kept there until now.
    GENERAL_JUNK();
    // The loop runs once; break serves as a jump to the shared cleanup below it.
    do {
        if (!LOCKNET(&CURRENTNET))
            break;
        locked = 1;
        if (!GET_DETAILED_SCR_ARRAY(ask_range, &h_scr))
            break;
        if (!(scr = (SCR_ENTRY *)GlobalLock(h_scr))) {
            _SprintfErrorBox(92, "get_scr_array");
            break;
        }
        if (!GETRANGEARGINFO(ask_range, 1, &r1, &c1, &r2, &c2, sheet, &areas, "Range"))
            break;
        // The first area alone decides how many rows are asked: rows 2 to 11 give 10 rows and 10
        // result elements.
        uint16_t rows = (uint16_t)(r2 - r1 + 1);
        H_CONTAIN_ARRAY = GlobalAllocLabeled(GHND, (DWORD)rows * sizeof(XLOPER), "Do_Array_Ask (h_contain)");
        if (!H_CONTAIN_ARRAY) {
            _SprintfErrorBox(26, "Do_Array_Ask (h_contain)");
            break;
        }
        if (!(PTR_CONTAIN_ARRAY = (LPXLOPER)GlobalLock(H_CONTAIN_ARRAY))) {
            _SprintfErrorBox(92, "Do_Array_Ask (ptr_contain)");
            break;
        }
        // Gives every element a valid type up front, since zeroed memory is not an XLOPER type.
        // Rows skipped below keep xltypeNil.
        for (uint16_t j = 0; j < rows; j++)
            PTR_CONTAIN_ARRAY[j].xltype = xltypeNil;
        if (!ALLOC_CACHE(columns, &h_line))
            break;
        if (!(line = (float *)GlobalLock(h_line))) {
            _SprintfErrorBox(92, "Do_Array_Ask (ask_cache_handle)");
            break;
        }
        if (!(minmax = (TRI_TYPE_CELL *)GlobalLock(MINMAX_HANDLE))) {
            _SprintfErrorBox(92, "read_range_into_cache (minmax_handle)");
            break;
        }
        // An array holds numbers: a word column has no place in it.
        if (minmax[inputs].kind == TRI_TEXT)
            break;
        uint16_t simple = 0;
        FIND_OUT_IF_SIMPLE_NET(&simple, &G_MB_STRUCT, &G_NETSIZES_STRUCT, &G_ALGOSTRUCT, &G_KOHONEN_STRUCT);
        // One cell object is made for the sheet and passed along for every row, instead of
        // constructing one per row.
        if (!LCICLCONSTRUCTCOORDS(sheet, 1, 1, &cell)) {
            _SprintfErrorBox(53);
            break;
        }
        cell_made = 1;
        // MINMAX_HANDLE holds the minimum of each column followed by the maximum of each. With 3
        // inputs and 1 output, the output's low is entry 3 and its high is entry 4 + 3 = 7.
        float low = tri_number(minmax[inputs]), high = tri_number(minmax[columns + inputs]);
        float span = G_ALGOSTRUCT.high_scale - G_ALGOSTRUCT.low_scale;
        ok = 1;
        for (uint16_t j = 0; j < rows && ok; j++) {
            int16_t faulty = 0;
            // A row that cannot be read drops the whole array, whereas a blank or faulty row below
            // merely leaves its own element empty.
            if (!FILL_ONE_LINE_CACHE(sheet, line, scr, j, &cell, minmax, &faulty, 1)) {
                ok = 0;
                break;
            }
            if (line[0] == CACHE_BLANK || faulty)
                continue;
            float output = 0.0f;
            if (simple)
                FASTRECALLPATTERN(&CURRENTNET, line, &output, &G_ALGOSTRUCT);
            else
                RECALLPATTERN(&CURRENTNET, line, &output, &G_ALGOSTRUCT);
            // Maps the net's scale back to the column's real range. With scales 0.1 to 0.9, low 10
            // and high 30, an output of 0.5 gives 10 + 20 * 0.4 / 0.8 = 20. A zero span would
            // divide by zero, so the output is then left as it is.
            if (mode != 2 && span != 0.0f)
                output = low + (high - low) * (output - G_ALGOSTRUCT.low_scale) / span;
            PTR_CONTAIN_ARRAY[j].xltype = xltypeNum;
            PTR_CONTAIN_ARRAY[j].val.num = output;
        }
        if (ok) {
            memset(result, 0, sizeof *result);
            result->xltype = xltypeMulti;
            // The result borrows the elements instead of copying them, so the block has to stay
            // allocated and locked after this function returns.
            result->val.array.lparray = PTR_CONTAIN_ARRAY;
            result->val.array.rows = rows;
            result->val.array.columns = 1;
        }
    } while (0);
    ECHO_ON();
    if (cell_made)
        LCICLDESTROY(&cell);
    // Each resource is unlocked before it is freed. The min/max block is just unlocked, as it
    // belongs to the training and was not allocated here.
    if (minmax)
        GlobalUnlock(MINMAX_HANDLE);
    if (h_line) {
        if (line)
            GlobalUnlock(h_line);
        GlobalFree(h_line);
    }
    if (h_scr) {
        if (scr)
            GlobalUnlock(h_scr);
        GlobalFree(h_scr);
    }
    // On failure the partly filled array is discarded; on success it must be left alone, because
    // result points into it.
    if (!ok)
        GENERAL_JUNK();
    if (locked)
        UNLOCKNET(&CURRENTNET);
    WAITINGMSG(nullptr);
    SHOWICON(0);
    return ok;
}

LPXLOPER KV_ARRAY_ASK(LPXLOPER a1, LPXLOPER a2)
{
    // A worksheet function: recalculation calls it, so it neither claims the caller nor asks
    // about the wizard, and it fails quietly when there is nothing to ask.
    memset(&ALLPURPOSEXLOPER, 0, sizeof ALLPURPOSEXLOPER);
    // FALSE is put in place first, so each early return below hands back a complete answer.
    ALLPURPOSEXLOPER.xltype = xltypeBool;
    ALLPURPOSEXLOPER.val.xbool = 0;
    const NETSIZES_STRUCT &net = G_NETSIZES_STRUCT;
    // Besides a recently trained net, exactly one output node is required, as DO_ARRAY_ASK has
    // room for one output value and returns one column.
    if (NO_NET_EXISTS(&CURRENTNET) || !DIDTRAINONTHISNET() || !RECENT_TRAIN_SUCCEEDED(&MINMAX_HANDLE) ||
        net.layer_nodes[net.hidden_layers + 1] != 1)
        return &ALLPURPOSEXLOPER;
    GENERAL_JUNK();
    uint8_t mode = 0;
    if (!edit_ask_format("KV_ARRAY_ASK", a1, &mode))
        return &ALLPURPOSEXLOPER;
    int16_t code = VT_ERROR;
    LCIMCGETARGTYPE(a2, &code);
    // Reported as argument 2, the position of the range in the worksheet call.
    if (code != VT_RANGE) {
        _SprintfErrorBox(97, 2, "KV_ARRAY_ASK");
        return &ALLPURPOSEXLOPER;
    }
    char sheet[KV_SHEETNAME_ROOM];
    uint16_t rows, columns, areas;
    if (!EDIT_MACRO_RANGE_PARAMETER("KV_ARRAY_ASK", "ASKRANGE", a2, sheet, &rows, &columns, nullptr, nullptr, &areas))
        return &ALLPURPOSEXLOPER;
    XLOPER answer;
    if (!DO_ARRAY_ASK(mode, a2, &answer))
        return &ALLPURPOSEXLOPER;
    // Copies the array's header only; its elements stay in H_CONTAIN_ARRAY. ALLPURPOSEXLOPER is
    // global, so the pointer returned outlives this call, unlike the local answer.
    ALLPURPOSEXLOPER = answer;
    return &ALLPURPOSEXLOPER;
}
