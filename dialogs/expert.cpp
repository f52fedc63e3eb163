// expert — the train and ask dialogs' OK actions for callers without a window.
#include "dialogs/expert.h"

#include <cstdio>
#include <cstring>

#include "addin/globals.h"
#include "kvaux/kvaux.h"
#include "macros/lmacutil.h"
#include "engine/meatask.h"
#include "sheet/lch.h"
#include "sheet/port.h"
#include "util/kvlang.h"
#include "util/kvutil1.h"
#include "util/kvutil2.h"

// Takes over the data choice of the train and ask dialogs and words the refusals. Training only
// stores the file name, with null as an empty text. Asking runs askbox_checks, which goes from the
// file name to the ranges to the network's size and stops at the first failure; refuse formats
// most of its messages and hands them to RUN_SETUP_ERRMESSAGE. The checks write to the caller's
// record before the last test, so ASKBOX_IDOK keeps a copy of data_file to put back.
int16_t TRAINPROC_IDOK(HWND hDlg, const char *file)
{
    MACRO_COPY_TEXT(TEMP_TRAIN.train_file, (unsigned)sizeof TEMP_TRAIN.train_file, file ? file : "");
    return 1;
}

void TRAINPROC_IDCANCEL(HWND hDlg) {}

void RUN_SETUP_ERRMESSAGE(const char *message, int16_t hot_linked)
{
    if (!hot_linked) {
        ERRORBOXWITHHOOK(message);
        return;
    }
    // The extra 32 bytes hold the 24-character prefix, so a message of full length is not cut.
    char text[KV_MESSAGE_ROOM + 32];
    snprintf(text, sizeof text, "Hot Linked Ask Invalid: %s", message);
    ERRORBOXWITHHOOK(text);
}

namespace {
// Message msg with its arguments through RUN_SETUP_ERRMESSAGE; always 0.
int16_t refuse(int16_t hot_linked, int msg, ...)
{
    char format[KV_MESSAGE_ROOM], text[KV_MESSAGE_ROOM];
    if (!_SprintfMessage(format, msg))
        return 0;
    // The arguments must match the loaded message's placeholders in order and type, since that
    // text is known only at run time.
    va_list args;
    va_start(args, msg);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    RUN_SETUP_ERRMESSAGE(text, hot_linked);
    return 0;
}

int16_t askbox_checks(const char *file_in, RECALLSTRUCT *recall, int16_t hot_linked)
{
    char file[KV_BOOKSHEET_ROOM];
    MACRO_COPY_TEXT(file, (unsigned)sizeof file, file_in ? file_in : "");
    REMOVE_SURROUNDING_BLANKS(file);
    if (!file[0])
        return refuse(hot_linked, 117);
    char odd = 0;
    if (ODD_CHAR_IN_FILENAME(file, &odd))
        return (int16_t)_SprintfErrorBox(258, odd);
    // Only a bare file name passes; its directory is looked up at the end with GETACTIVEFILEPATH.
    if (strchr(file, '\\') || strchr(file, ':'))
        return refuse(hot_linked, 63, file);
    if (!IS_FILE_ACTIVE(file))
        return refuse(hot_linked, 44, file);
    if (ALLBLANKS(recall->data_ranges))
        return refuse(hot_linked, 121);
    uint16_t cols = 0, rows = 0, areas = 0;
    int16_t same_rows = 1, same_sheet = 1;
    char bad[365];
    if (!COUNTRANGE_COLS_ROWS(file, recall->data_ranges, &cols, &rows, &same_rows, bad, &areas, &same_sheet)) {
        if (bad[0] && NAME_EXISTS_IN_FILE(bad, file))
            return refuse(hot_linked, 272, bad, file);
        if (file[0] >= '0' && file[0] <= '9')
            return refuse(hot_linked, 292, file);
        return refuse(hot_linked, 230, bad, file);
    }
    if (!same_rows)
        return refuse(hot_linked, 150);
    if (!same_sheet)
        return refuse(hot_linked, 289);
    // One column per input and output node. The output layer follows the hidden ones, so with one
    // hidden layer, 4 inputs and 1 output this is layer_nodes[0] + layer_nodes[2] = 5.
    int required = G_NETSIZES_STRUCT.layer_nodes[0] + G_NETSIZES_STRUCT.layer_nodes[G_NETSIZES_STRUCT.hidden_layers + 1];
    if (cols != required)
        return refuse(hot_linked, 177, required, (int)cols);
    if (strcmp(file, G_TRAINPARSTRUCT.train_file) == 0 &&
        strcmp(recall->data_ranges, G_TRAINPARSTRUCT.train_ranges) == 0)
        return refuse(hot_linked, ASKBOX_CALLER_IS_UNSEEN ? 218 : 193);
    // Must be stored before the overlap test, which is given only the record.
    MACRO_COPY_TEXT(recall->data_file, (unsigned)sizeof recall->data_file, file);
    if (ASKBOX_CALLER_IS_UNSEEN && RECALL_AND_TRAIN_RANGES_OVERLAP(recall))
        return refuse(hot_linked, 262);
    // Nothing from here on can refuse, so ASKBOX_IDOK need not restore data_path; when no path is
    // found the old one stays.
    char path[KV_PATH_ROOM] = "";
    if (GETACTIVEFILEPATH(file, path))
        MACRO_COPY_TEXT(recall->data_path, (unsigned)sizeof recall->data_path, path);
    return 1;
}
} // namespace

int16_t ASKBOX_IDOK(HWND hDlg, const char *file, RECALLSTRUCT *recall, int16_t hot_linked)
{
    char kept[sizeof recall->data_file];
    memcpy(kept, recall->data_file, sizeof kept);
    if (askbox_checks(file, recall, hot_linked))
        return 1;
    memcpy(recall->data_file, kept, sizeof kept); // a refused check leaves the record as it was
    if (hot_linked) {
        char text[KV_MESSAGE_ROOM];
        if (_SprintfMessage(text, 240))
            PAUSE(text);
    }
    return 0;
}
