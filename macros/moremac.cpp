// moremac — Expert macro functions.
#include "macros/moremac.h"

#include <cstdio>
#include <cstring>

#include "addin/globals.h"
#include "addin/pending.h"
#include "sheet/port.h"
#include "dialogs/filemenu.h"
#include "dialogs/options.h"
#include "cache/id3.h"
#include "engine/kvfile.h"
#include "engine/meat.h"
#include "engine/meat_clear_prior_onentry.h"
#include "kvaux/algo.h"
#include "kvaux/kvaux.h"
#include "macros/lmacutil.h"
#include "util/kvutil1.h"
#include "util/kvutil2.h"

// These worksheet macros create, open, save, delete and configure an Expert held in shared global
// records. Each one runs the entry check, edits its arguments one by one, calls the matching
// dialog or engine routine, and passes 1 or 0 through MACRO_RESULT. Because several routines write
// straight into the globals, macros that change settings copy the old record first and put it back
// when a later argument is refused. The file macros also move the current directory, so they
// remember it before parsing a path. Some macros check their arguments and then report that their
// operation is unavailable.
#define KV_MAX_NODES_IN_OUT 256
// With 7 hidden layers the outputs land in layer_nodes[8], the last of the nine entries, so
// raising this count needs a larger array and a new Expert file layout.
#define KV_HIDDEN_SIZE_ARGS 7

namespace {
// Name, password, inputs, outputs, links and hidden sizes into G_NETSIZES_STRUCT. 1/0.
int16_t edit_new_arguments(LPXLOPER *args)
{
    const char *macro = "KV_NEW";
    NETSIZES_STRUCT &net = G_NETSIZES_STRUCT;
    char text[KV_MACRO_STR_ROOM];
    if (!EDIT_MACRO_STR_PARAMETER(macro, "NET-NAME", args[0], 0, text, "", 12, 1))
        return 0;
    REMOVE_BLANKS(text);
    // The syntax check runs on the text without blanks, so the name tested is exactly the one
    // stored.
    if (!NETNAME_SYNTAX(text))
        return (int16_t)_SprintfErrorBox(17, macro);
    MACRO_COPY_TEXT(net.netname, (unsigned)sizeof net.netname, text);
    if (!EDIT_MACRO_STR_PARAMETER(macro, "Password", args[1], 1, text, "NONE", 13, 1))
        return 0;
    REMOVE_BLANKS(text);
    MACRO_COPY_TEXT(net.password, (unsigned)sizeof net.password, text);
    int16_t inputs, outputs, links;
    if (!EDIT_MACRO_INT_PARAMETER(macro, "NUMBER OF INPUTS", args[2], &inputs, 0, 1, 1, 0, 0, 0, 1) ||
        !EDIT_MACRO_INT_PARAMETER(macro, "NUMBER OF OUTPUTS", args[3], &outputs, 0, 1, 1, 0, 0, 0, 1))
        return 0;
    // The two counts are limited by their sum: 200 inputs with 56 outputs give 256 and pass, while
    // 200 with 57 are refused.
    if (inputs + outputs > KV_MAX_NODES_IN_OUT)
        return (int16_t)_SprintfErrorBox(19, macro, (int)inputs, (int)outputs, KV_MAX_NODES_IN_OUT);
    net.layer_nodes[0] = (uint16_t)inputs;
    if (!EDIT_MACRO_BOOL_PARAMETER(macro, "CONNECT INPUTS AND OUTPUTS FLAG", args[4], 1, &links, 1))
        return 0;
    net.connect_in_out = (uint16_t)links;
    // The layers are those up to the last size given; a gap before it is an omitted size.
    int16_t layers = KV_HIDDEN_SIZE_ARGS;
    // args[5] to args[11] hold the hidden sizes, so args[4 + layers] is the size of layer number
    // layers. With sizes 10, missing, 5 and the rest missing, the loop stops at 3 and layer 2 is
    // still checked below as an argument.
    while (layers > 0 && (args[4 + layers]->xltype & XLTYPE_MASK) == xltypeMissing)
        layers--;
    // Without hidden layers the inputs already feed the outputs as the neighbouring layer. Keeping
    // the flag would count those links twice: 3 inputs would give each output 3 + 1 + 3 incoming
    // links instead of 3 + 1.
    if (layers == 0)
        net.connect_in_out = 0;
    net.hidden_layers = (uint16_t)layers;
    // The outputs sit right after the last hidden layer, so their index moves with the count:
    // layer_nodes[1] with no hidden layer, layer_nodes[4] with three.
    net.layer_nodes[layers + 1] = (uint16_t)outputs;
    for (int16_t j = 1; j <= layers; j++) {
        char label[24];
        snprintf(label, sizeof label, "NODES IN LAYER %u", (unsigned)j);
        int16_t size;
        if (!EDIT_MACRO_INT_PARAMETER(macro, label, args[4 + j], &size, 0, 1, 1, 0, 0, 0, 1))
            return 0;
        net.layer_nodes[j] = (uint16_t)size;
    }
    return 1;
}
} // namespace

LPXLOPER KV_NEW(LPXLOPER a1, LPXLOPER a2, LPXLOPER a3, LPXLOPER a4, LPXLOPER a5, LPXLOPER a6, LPXLOPER a7,
    LPXLOPER a8, LPXLOPER a9, LPXLOPER a10, LPXLOPER a11, LPXLOPER a12)
{
    // The array gives the editing routine one index for all arguments: 0 to 4 are the fixed ones
    // and 5 to 11 the hidden sizes.
    LPXLOPER args[12] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12};
    if (!MACRO_ENTRY(1, 1))
        return MACRO_RESULT(0);
    // The copy must be taken before the defaults go in, because it is the only record of the
    // current Expert's sizes if an argument or CREATE_IDOK refuses.
    NETSIZES_STRUCT saved = G_NETSIZES_STRUCT;
    SET_NETSIZE_DEFAULTS(&G_NETSIZES_STRUCT);
    // Set after the defaults so that they cannot overwrite it; it marks the hidden sizes as given
    // by the caller.
    G_NETSIZES_STRUCT.custom_hidden = 1;
    if (!edit_new_arguments(args) || !CREATE_IDOK(0)) {
        G_NETSIZES_STRUCT = saved;
        return MACRO_RESULT(0);
    }
    WAITINGMSG("Creating Expert");
    // From here the saved sizes are no longer put back: a failure resets the records instead of
    // returning to the earlier Expert.
    int16_t ok = CALL_CREATE(ORIGINALPATH);
    if (ok)
        AFTER_SUCCESSFUL_CREATE(0, 0);
    else {
        _SprintfErrorBox(56);
        // A failed create leaves no Expert: every record starts again from its defaults.
        SET_NETSIZE_DEFAULTS(&G_NETSIZES_STRUCT);
        SET_DEFAULTS_ALL_SCREENS(&G_SENSESTRUCT, &G_ACCUSTRUCT, &G_ISOSTRUCT, &G_TRAINPARSTRUCT, &TRAINRECALL,
                                 &G_CHARTSTRUCT, &G_HISTSTRUCT, &G_TRANSFER_WGTS, &G_NETSIZES_STRUCT, &CURRENTRECALL,
                                 &G_TNTSTRUCT);
    }
    // Reached on success and on failure alike, so the waiting message does not stay up after a
    // failed create.
    WAITINGMSG(nullptr);
    return MACRO_RESULT(ok);
}

LPXLOPER KV_SAVE(void)
{
    if (!MACRO_ENTRY(0, 1))
        return MACRO_RESULT(0);
    // The order matters: DOSAVEDLG runs only when an Expert exists.
    if (!MACRO_NEEDS_EXPERT("SAVE") || !DOSAVEDLG(0))
        return MACRO_RESULT(0);
    // Cleared only after the save succeeded, so a refused or failed save keeps the Expert marked
    // as unsaved.
    BNEEDSAVE = 0;
    return MACRO_RESULT(1);
}

LPXLOPER KV_NOTES(LPXLOPER a1)
{
    if (!MACRO_ENTRY(1, 1))
        return MACRO_RESULT(0);
    if (!MACRO_NEEDS_EXPERT("NOTES"))
        return MACRO_RESULT(0);
    // The notes are edited in a local buffer and copied only once accepted, so a refused argument
    // leaves the old notes as they were.
    char notes[KV_MACRO_STR_ROOM];
    if (!EDIT_MACRO_STR_PARAMETER("KV_NOTES", "USER NOTES", a1, 1, notes, "", 189, 1))
        return MACRO_RESULT(0);
    MACRO_COPY_TEXT(G_NETSIZES_STRUCT.notes, (unsigned)sizeof G_NETSIZES_STRUCT.notes, notes);
    return MACRO_RESULT(1);
}

LPXLOPER KV_RESET(void)
{
    if (!MACRO_ENTRY(0, 1))
        return MACRO_RESULT(0);
    if (!MACRO_NEEDS_EXPERT("RESET"))
        return MACRO_RESULT(0);
    CALL_RESET();
    return MACRO_RESULT(1);
}

LPXLOPER KV_HISTORY(LPXLOPER a1, LPXLOPER a2, LPXLOPER a3)
{
    const char *macro = "KV_HISTORY";
    if (!MACRO_ENTRY(1, 1))
        return MACRO_RESULT(0);
    // Taken before any field changes. The switch and the cycle count are written into the live
    // record while later arguments are still unchecked, and this copy undoes them.
    OLD_HIST_STRUCT = G_HISTSTRUCT;
    if (!MACRO_NEEDS_EXPERT("RECORD HISTORY"))
        return MACRO_RESULT(0);
    int16_t on = 0, weights = 0, ok;
    ok = EDIT_MACRO_BOOL_PARAMETER(macro, "RECORD SWITCH", a1, 0, &on, 0);
    if (ok) {
        // The cycle count is read only when recording is on. When it is off, a2 is not examined
        // and the interval becomes 0.
        G_HISTSTRUCT.record_on = (uint16_t)on;
        if (on)
            ok = EDIT_MACRO_LONG_PARAMETER(macro, "NUMBER OF CYCLES", a2, &G_HISTSTRUCT.record_every, 1, 1, 1, 1, 1000,
                                           20, 1);
        else
            G_HISTSTRUCT.record_every = 0;
    }
    if (ok)
        ok = EDIT_MACRO_BOOL_PARAMETER(macro, "RECORD WEIGHTS TOO", a3, 0, &weights, 0);
    if (!ok) {
        G_HISTSTRUCT = OLD_HIST_STRUCT;
        return MACRO_RESULT(0);
    }
    // The weights flag waits in a local until all arguments have passed, so it needs no undoing.
    G_HISTSTRUCT.record_weights = (uint16_t)weights;
    HISTORY_ACTIVE = 1;
    return MACRO_RESULT(1);
}

// ---- operations still to come -----------------------------------------------------------------------
namespace {
// Returns the failure result itself, so a macro can end with a single return of this call once its
// arguments have passed.
LPXLOPER not_available_yet(const char *macro)
{
    char text[120];
    snprintf(text, sizeof text, "%s is not available yet", macro);
    ERRORBOXWITHHOOK(text);
    return MACRO_RESULT(0);
}

// A range argument with its text and sheet; rows and columns of all its areas.
int16_t edit_range(const char *macro, const char *field, LPXLOPER argument, uint16_t *rows, uint16_t *columns)
{
    // The sheet name, range text and area count are needed for the call but dropped here; callers
    // get only the row and column totals.
    char sheet[KV_SHEETNAME_ROOM], text[KV_MACRO_RANGES_ROOM];
    uint16_t areas;
    return EDIT_MACRO_RANGE_PARAMETER(macro, field, argument, sheet, rows, columns, text, nullptr, &areas);
}
} // namespace

LPXLOPER KV_DISPLAY_WGTS(LPXLOPER a1, LPXLOPER a2)
{
    const char *macro = "KV_DISPLAYWGTS";
    if (!MACRO_ENTRY(1, 1))
        return MACRO_RESULT(0);
    // The settings are only borrowed for checking the arguments; the copy goes back whether or not
    // they pass.
    TRANSFER_WGTS saved = G_TRANSFER_WGTS;
    if (!MACRO_NEEDS_EXPERT("DISPLAYWGTS"))
        return MACRO_RESULT(0);
    uint16_t rows, columns;
    int16_t ok = edit_range(macro, "RANGE_TO_DISPLAY_TO", a1, &rows, &columns);
    // All weights is the choice when no node is given; a present second argument switches it off
    // before its number is read.
    G_TRANSFER_WGTS.all_weights = 1;
    if (ok && (a2->xltype & XLTYPE_MASK) != xltypeMissing) {
        // Only hidden and output nodes have incoming links.
        const NETSIZES_STRUCT &net = G_NETSIZES_STRUCT;
        // Nodes are numbered from 1 through the layers in order. With 3 inputs, 4 hidden nodes and
        // 2 outputs the total is 9, and the accepted node numbers run from 4 to 9.
        int total = 0;
        for (int i = 0; i <= net.hidden_layers + 1; i++)
            total += net.layer_nodes[i];
        int16_t node;
        G_TRANSFER_WGTS.all_weights = 0;
        ok = EDIT_MACRO_INT_PARAMETER(macro, "NODE TO CONNECT", a2, &node, 0, 1, (int16_t)(net.layer_nodes[0] + 1), 1,
                                      (int16_t)total, 0, 1);
        if (ok)
            G_TRANSFER_WGTS.node = (uint16_t)node;
    }
    G_TRANSFER_WGTS = saved;
    return ok ? not_available_yet("KV_DISPLAY_WGTS") : MACRO_RESULT(0);
}

LPXLOPER KV_RELOAD_WGTS(LPXLOPER a1)
{
    if (!MACRO_ENTRY(0, 1))
        return MACRO_RESULT(0);
    uint16_t rows, columns;
    // The range is looked at only when an Expert exists, so a call without one does not go on to
    // complain about its argument.
    if (!MACRO_NEEDS_EXPERT("RELOADWGTS") || !edit_range("KV_RELOADWGTS", "RANGE TO RELOAD FROM", a1, &rows, &columns))
        return MACRO_RESULT(0);
    return not_available_yet("KV_RELOAD_WGTS");
}

LPXLOPER KV_LEAVEOUT_CHART(void)
{
    if (!MACRO_ENTRY(0, 1))
        return MACRO_RESULT(0);
    if (!MACRO_NEEDS_EXPERT("kv_leaveout_chart"))
        return MACRO_RESULT(0);
    char text[KV_MESSAGE_ROOM];
    // Two conditions are checked in order: this network must have been trained, and the latest
    // training must have succeeded. Each has its own message, and the macro fails even when the
    // message text cannot be built.
    if (!DIDTRAINONTHISNET()) {
        if (_SprintfMessage(text, 107, "kv_leaveout_chart"))
            PAUSE(text);
        return MACRO_RESULT(0);
    }
    if (!RECENT_TRAIN_SUCCEEDED(&MINMAX_HANDLE)) {
        if (_SprintfMessage(text, 108))
            PAUSE(text);
        return MACRO_RESULT(0);
    }
    return not_available_yet("KV_LEAVEOUT_CHART");
}

LPXLOPER KV_RESERVE_ASKS(LPXLOPER a1, LPXLOPER a2, LPXLOPER a3)
{
    const char *macro = "KV_RESERVE_ASKS";
    if (!MACRO_ENTRY(1, 1))
        return MACRO_RESULT(0);
    uint16_t rows, columns;
    float percent;
    int16_t defaulted;
    char method[KV_MACRO_STR_ROOM];
    // The arguments are edited from left to right and the first refusal ends the macro, so later
    // ones are not examined.
    if (!edit_range(macro, "SOURCE RANGE", a1, &rows, &columns) ||
        !EDIT_MACRO_FLOAT_PARAMETER(macro, "PERCENT TO REMOVE", a2, &percent, 1, 1, 0.0f, 1, 100.0f, 0.0f, 1, 2,
                                    &defaulted) ||
        !EDIT_MACRO_STR_PARAMETER(macro, "METHOD OF REMOVAL", a3, 0, method, "", 6, 1))
        return MACRO_RESULT(0);
    REMOVE_BLANKS(method);
    // The comparison is exact once blanks are gone: RANDOM and BOTTOM are the only accepted
    // methods.
    if (strcmp(method, "RANDOM") != 0 && strcmp(method, "BOTTOM") != 0)
        return MACRO_RESULT((int16_t)_SprintfErrorBox(210, macro, "METHOD OF REMOVAL"));
    return not_available_yet(macro);
}

LPXLOPER KV_MOVE_BADASKS(LPXLOPER a1, LPXLOPER a2, LPXLOPER a3, LPXLOPER a4)
{
    const char *macro = "KV_MOVE_BADASKS";
    if (!MACRO_ENTRY(1, 1))
        return MACRO_RESULT(0);
    uint16_t in_rows, in_cols, rows, cols;
    if (!edit_range(macro, "RANGE_OF_INPUTS", a1, &in_rows, &in_cols))
        return MACRO_RESULT(0);
    const char *fields[2] = {"RANGE_OF_PREDICTED_OUTPUTS", "RANGE_OF_ACTUAL_OUTPUTS"};
    LPXLOPER ranges[2] = {a2, a3};
    // Predicted and actual outputs must each be one column with as many rows as the inputs. For
    // inputs of 50 rows by 4 columns, both must be 50 by 1. Rows are totals over all areas, so a
    // split range may still match.
    for (int i = 0; i < 2; i++) {
        if (!edit_range(macro, fields[i], ranges[i], &rows, &cols))
            return MACRO_RESULT(0);
        if (cols != 1)
            return MACRO_RESULT((int16_t)_SprintfErrorBox(139, macro, fields[i]));
        if (rows != in_rows)
            return MACRO_RESULT((int16_t)_SprintfErrorBox(125, macro, fields[i], "RANGE_OF_INPUTS"));
    }
    float tolerance;
    int16_t defaulted;
    if (!EDIT_MACRO_FLOAT_PARAMETER("KV_MOVE_BAD_ASKS", "NEARNESS", a4, &tolerance, 1, 1, 0.0f, 1, 100.0f, 100.0f, 1, 5,
                                    &defaulted))
        return MACRO_RESULT(0);
    return not_available_yet(macro);
}

LPXLOPER KV_CONVERT_LOGS(LPXLOPER a1)
{
    if (!MACRO_ENTRY(0, 1))
        return MACRO_RESULT(0);
    uint16_t rows, columns;
    if (!edit_range("KV_CONVERT_LOGS", "RANGE", a1, &rows, &columns))
        return MACRO_RESULT(0);
    return not_available_yet("KV_CONVERT_LOGS");
}

LPXLOPER KV_CROSS_MULTIPLY(LPXLOPER a1)
{
    if (!MACRO_ENTRY(0, 1))
        return MACRO_RESULT(0);
    uint16_t rows, columns;
    if (!edit_range("KV_CROSS_MULTIPLY", "RANGE", a1, &rows, &columns))
        return MACRO_RESULT(0);
    return not_available_yet("KV_CROSS_MULTIPLY");
}

// ---- Expert files ----------------------------------------------------------------------------------------
namespace {
// The file name argument, blanks removed, split into directory and name; the directory made
// current. 0 when the split or the directory fails (the caller words the message).
int16_t name_and_directory(const char *macro, LPXLOPER argument, char *typed, char *name, int16_t *directory_failed)
{
    *directory_failed = 0;
    if (!EDIT_MACRO_STR_PARAMETER(macro, "FILENAME", argument, 0, typed, "", 109, 1))
        return -1;
    REMOVE_BLANKS(typed);
    char path[KV_PATH_ROOM], directory[KV_PATH_ROOM];
    // A copy is split so that typed stays whole; callers still quote it in messages, and KV_SAVEAS
    // looks for the extension in it.
    MACRO_COPY_TEXT(path, (unsigned)sizeof path, typed);
    if (!SPLITPATH(path, directory, name))
        return 0;
    // A name typed without a directory skips this and is taken in the directory already current.
    // Afterwards callers use the bare name alone.
    if (directory[0] && SUPERCHDIR(directory) != 0) { // 0 is success, as DOS answers
        *directory_failed = 1;
        return 0;
    }
    return 1;
}

// The argument is optional, with NONE standing for no password, the same word the Expert file code
// treats as unprotected.
int16_t edit_password(const char *macro, LPXLOPER argument, char *password)
{
    if (!EDIT_MACRO_STR_PARAMETER(macro, "PASSWORD", argument, 1, password, "NONE", 13, 1))
        return 0;
    REMOVE_BLANKS(password);
    return 1;
}

// The sizes are reset first because the second call is handed the size record along with the
// screen records.
void set_all_defaults(void)
{
    SET_NETSIZE_DEFAULTS(&G_NETSIZES_STRUCT);
    SET_DEFAULTS_ALL_SCREENS(&G_SENSESTRUCT, &G_ACCUSTRUCT, &G_ISOSTRUCT, &G_TRAINPARSTRUCT, &TRAINRECALL,
                             &G_CHARTSTRUCT, &G_HISTSTRUCT, &G_TRANSFER_WGTS, &G_NETSIZES_STRUCT, &CURRENTRECALL,
                             &G_TNTSTRUCT);
}

// Reads the column count from the training record, so it must run before that record is reset or
// replaced.
void free_caches(void)
{
    FREE_TRAIN_CACHES(G_TRAINPARSTRUCT.cache_columns, &MINMAX_HANDLE, &TRAIN_CACHE_HANDLE, &TRAIN_UNSEEN_CACHE_HANDLE,
                      &HTRAINORDER, &HSTDDEVARRAY);
}

// Loads in two stages. Until the first read succeeds, the current Expert can be kept; after that
// its caches are freed and a failure ends with default records rather than the old Expert. The
// current directory is left to the caller.
int16_t open_file(const char *macro, LPXLOPER a1, LPXLOPER a2)
{
    char typed[KV_MACRO_STR_ROOM], name[KV_PATH_ROOM + 8], password[KV_MACRO_STR_ROOM];
    int16_t directory_failed;
    int16_t split = name_and_directory(macro, a1, typed, name, &directory_failed);
    if (split < 0)
        return 0;
    // The split result is tested first, so name is not read when the path could not be split.
    if (!split || !NETNAME_SYNTAX(name))
        return (int16_t)_SprintfErrorBox(7, macro);
    // The bare name is enough here because the file's directory has already been made current.
    if (!FILE_ON_DISK(name))
        return (int16_t)_SprintfErrorBox(6, macro, typed);
    if (!edit_password(macro, a2, password) || !OPEN_IDOK(0, name, password))
        return 0;
    NETSIZES_STRUCT saved = G_NETSIZES_STRUCT;
    WAITINGMSG("Reading File");
    // This read checks the whole file, including length, checksum and records, before it fills the
    // size record. A damaged file is therefore refused while the caches and the other records are
    // untouched.
    int16_t ok = REVERSIBLE_LOADNET(name, &G_NETSIZES_STRUCT);
    if (!ok) {
        _SprintfErrorBox(47, name);
        G_NETSIZES_STRUCT = saved;
    } else {
        // The caches go before the defaults, since freeing them uses the old cache column count.
        // The defaults also wipe the sizes just read, and the second load has to supply them
        // again.
        free_caches();
        set_all_defaults();
        ok = IRREVERSIBLE_LOADNET_AND_TELL(name, 0);
        if (ok)
            AFTER_SUCCESSFUL_OPEN(name);
        else {
            // The failed load may have left part of its data behind, so caches, algorithm settings
            // and records are all cleared. The saved sizes are not restored, as the caches that
            // belonged to them are gone.
            free_caches();
            _SprintfErrorBox(213, name);
            SET_ALGOPROC_DEFAULTS(&G_ALGOSTRUCT);
            set_all_defaults();
            CLEAR_PRIOR_ONENTRY();
        }
    }
    WAITINGMSG(nullptr);
    return ok;
}
} // namespace

LPXLOPER KV_OPEN(LPXLOPER a1, LPXLOPER a2)
{
    // An operator ask opens its Expert on its own behalf and has made the entry checks.
    const char *macro = NOW_IN_OPEN_AND_ASK ? "kv_opask" : "KV_OPEN";
    if (!NOW_IN_OPEN_AND_ASK && !MACRO_ENTRY(1, 1))
        return MACRO_RESULT(0);
    char directory[KV_PATH_ROOM];
    GETDIR(directory);
    // An Expert file carries its own working mode, so a load that fails late could leave a foreign
    // mode behind; the copy goes back on failure.
    MB_STRUCT saved_mode = G_MB_STRUCT;
    int16_t ok = open_file(macro, a1, a2);
    if (!ok)
        G_MB_STRUCT = saved_mode;
    // The directory is put back after success too, unlike in KV_SAVEAS. An empty text means there
    // is none to return to.
    if (directory[0])
        SUPERCHDIR(directory);
    return MACRO_RESULT(ok);
}

LPXLOPER KV_SAVEAS(LPXLOPER a1, LPXLOPER a2)
{
    const char *macro = "KV_SAVEAS";
    if (!MACRO_ENTRY(1, 1))
        return MACRO_RESULT(0);
    char directory[KV_PATH_ROOM], saved_netpath[KV_PATH_SIZE], old_path[KV_PATH_ROOM + 32];
    GETDIR(directory);
    memcpy(saved_netpath, NETFILEPATH, sizeof saved_netpath);
    // The old full path is built now because the save may change both the directory and the name;
    // the success step needs the path the Expert had before.
    snprintf(old_path, sizeof old_path, "%s%s", NETFILEPATH, G_NETSIZES_STRUCT.netname);
    int16_t ok = MACRO_NEEDS_EXPERT("SAVEAS");
    // Starting from the Expert's own directory makes a name typed without a path land beside the
    // current file.
    if (ok)
        SUPERCHDIR(NETFILEPATH);
    char typed[KV_MACRO_STR_ROOM], name[KV_PATH_ROOM + 8], password[KV_MACRO_STR_ROOM];
    if (ok) {
        int16_t directory_failed;
        int16_t split = name_and_directory(macro, a1, typed, name, &directory_failed);
        // A refused argument has no further message. Otherwise the typed text must contain .NET
        // and the name may have at most 12 characters, as in ABCDEFGH.NET.
        if (split < 0)
            ok = 0;
        else if (!split || !strstr(typed, ".NET") || strlen(name) > 12)
            ok = (int16_t)_SprintfErrorBox(7, macro);
    }
    if (ok)
        ok = edit_password(macro, a2, password);
    if (ok)
        ok = SAVE_IDOK(0, name, password);
    if (ok) {
        // The date and time are stamped only after a successful save, so a failed one leaves the
        // earlier stamp.
        MY_STRDATE(G_NETSIZES_STRUCT.saved_date);
        MY_STRTIME(G_NETSIZES_STRUCT.saved_time);
        AFTER_SUCCESSFUL_SAVEAS(old_path);
    } else {
        // Only a failure returns to the earlier directory and path; after a success the current
        // directory stays as the save left it.
        if (directory[0])
            SUPERCHDIR(directory);
        memcpy(NETFILEPATH, saved_netpath, sizeof saved_netpath);
    }
    return MACRO_RESULT(ok);
}

LPXLOPER KV_DELETE(LPXLOPER a1, LPXLOPER a2)
{
    const char *macro = "KV_DELETE";
    if (!MACRO_ENTRY(1, 1))
        return MACRO_RESULT(0);
    char directory[KV_PATH_ROOM];
    GETDIR(directory);
    char typed[KV_MACRO_STR_ROOM], name[KV_PATH_ROOM + 8], password[KV_MACRO_STR_ROOM];
    int16_t directory_failed;
    int16_t split = name_and_directory(macro, a1, typed, name, &directory_failed);
    // Only 1 counts as success here. For -1 the macro fails without another message, while 0 picks
    // the message by whether the directory or the split failed.
    int16_t ok = split > 0;
    if (split == 0)
        ok = directory_failed ? (int16_t)_SprintfErrorBox(6, macro, typed) : (int16_t)_SprintfErrorBox(7, macro);
    if (ok)
        ok = edit_password(macro, a2, password);
    if (ok && !FILE_ON_DISK(name))
        ok = (int16_t)_SprintfErrorBox(6, macro, typed);
    if (ok)
        ok = DELETE_IDOK(0, name, password);
    // Runs on each path after the name was parsed, since even a refused password or missing file
    // can come after the directory change.
    if (directory[0])
        SUPERCHDIR(directory);
    return MACRO_RESULT(ok);
}

// ---- working mode -----------------------------------------------------------------------------------------
LPXLOPER KV_SETUP(LPXLOPER a1, LPXLOPER a2, LPXLOPER a3)
{
    const char *macro = "KV_SETUP";
    if (!MACRO_ENTRY(0, 1))
        return MACRO_RESULT(0);
    // The mode is written before the two flags are checked, so this copy is what undoes it when a
    // flag or METHOD_IDOK refuses.
    OLD_MB_STRUCT = G_MB_STRUCT;
    char mode[KV_MACRO_STR_ROOM];
    int16_t quick = 0, tasks = 0;
    int16_t ok = EDIT_MACRO_STR_PARAMETER(macro, "USER MODE", a1, 1, mode, "AUTO_EXPERT", 12, 1);
    if (ok) {
        // Both spellings select the same mode, and an omitted argument arrives as AUTO_EXPERT.
        if (strcmp(mode, "AUTO_EXPERT") == 0 || strcmp(mode, "AUTOEXPERT") == 0)
            G_MB_STRUCT.auto_expert = 1;
        else if (strcmp(mode, "PROFESSIONAL") == 0)
            G_MB_STRUCT.auto_expert = 0;
        else
            ok = (int16_t)_SprintfErrorBox(209);
    }
    if (ok)
        ok = EDIT_MACRO_BOOL_PARAMETER(macro, "QUICK_EXIT_FLAG", a2, 1, &quick, 0);
    if (ok)
        ok = EDIT_MACRO_BOOL_PARAMETER(macro, "SWITCH TASKS_FLAG", a3, 1, &tasks, 0);
    if (ok) {
        G_MB_STRUCT.quick_exit = (uint16_t)quick;
        G_MB_STRUCT.switch_tasks = (uint16_t)tasks;
        // METHOD_IDOK takes no arguments, so the new flags must already be in the global record
        // when it is called.
        ok = METHOD_IDOK();
    }
    if (!ok)
        G_MB_STRUCT = OLD_MB_STRUCT;
    return MACRO_RESULT(ok);
}

// ---- random weights ---------------------------------------------------------------------------------------
LPXLOPER KV_RANDOMIZE(LPXLOPER a1, LPXLOPER a2)
{
    const char *macro = "KV_RANDOMIZE";
    if (!MACRO_ENTRY(1, 1))
        return MACRO_RESULT(0);
    // The bounds are edited in place in the globals, so the old pair is kept to be restored if
    // either value or their order is refused.
    float saved_min = MIN_RANDOM, saved_max = MAX_RANDOM;
    if (!MACRO_NEEDS_EXPERT("RANDOMIZE"))
        return MACRO_RESULT(0);
    SET_RAND_DEFAULTS(&MIN_RANDOM, &MAX_RANDOM, &DEFAULT_RANDOM_RB);
    int16_t defaulted;
    int16_t ok = EDIT_MACRO_FLOAT_PARAMETER(macro, "LOWER VALUE", a1, &MIN_RANDOM, 1, 1, -10.0f, 1, 10.0f, -1.5f, 1, 5,
                                            &defaulted);
    if (ok)
        ok = EDIT_MACRO_FLOAT_PARAMETER(macro, "HIGHER VALUE", a2, &MAX_RANDOM, 1, 1, -10.0f, 1, 10.0f, 1.5f, 1, 5,
                                        &defaulted);
    // Equal bounds are refused as well: -1.5 and 1.5 pass, 0.5 and 0.5 do not. The test has to
    // wait until both values are read.
    if (ok && MIN_RANDOM >= MAX_RANDOM)
        ok = (int16_t)_SprintfErrorBox(10, macro);
    if (!ok) {
        MIN_RANDOM = saved_min;
        MAX_RANDOM = saved_max;
        return MACRO_RESULT(0);
    }
    // The weights change only here, after all checks, so a refused call leaves the network as it
    // was.
    RANDWEIGHT(MIN_RANDOM, MAX_RANDOM);
    AFTER_SUCCESSFUL_RANDOMIZE();
    return MACRO_RESULT(1);
}
