// meathist — the training history file "kvtemp.his" and its moves to and from an Expert's ".XHS".
#include <cstdio>
#include <cstring>

#include "addin/globals.h"
#include "engine/meat.h"
#include "kvaux/kvaux.h"
#include "platform/kvdlg/kvdlg.h"
#include "util/kvutil1.h"

// The measuring pass belongs to the training driver, which may not be linked in.
extern decltype(FINALFORWARDPASS_ARGS) FINALFORWARDPASS_ARGS __attribute__((weak));

#define HIST_TEXT_ROOM (KV_HIST_HEADER_BYTES - 2) // characters of a header line before CR LF

// A null directory leaves just the bare file name. The path buffer must have room for KV_PATH_ROOM
// characters.
static void TEMP_PATH(const char *directory, char *path)
{
    snprintf(path, KV_PATH_ROOM, "%s", directory ? directory : "");
    APPEND_FILE_TO_PATH(path, KV_TEMP_HISTORY_FILE);
}

// Pads text to a full header line (blanks, then CR LF) and writes it. 0 after the message.
static int WRITE_HEADER_LINE(HFILE file, const char *text)
{
    char line[KV_HIST_HEADER_BYTES];
    memset(line, ' ', sizeof line);
    // Copied without its terminator, so the blanks run on to the CR LF. The text must be no longer
    // than HIST_TEXT_ROOM.
    memcpy(line, text, strlen(text));
    line[KV_HIST_HEADER_BYTES - 2] = '\r';
    line[KV_HIST_HEADER_BYTES - 1] = '\n';
    if (_lwrite(file, line, sizeof line) != sizeof line) {
        ERRORBOX("Error Writing To File");
        return 0;
    }
    return 1;
}

int16_t MAKE_NEW_TEMPHISFILE(const char *directory, const ALGOSTRUCT *algo, const NETSIZES_STRUCT *netsizes,
                             const INTERNATIONAL_REC *language)
{
    char separator = language ? language->list_sep : ',';
    // Built in room larger than a line, so that an over-long header is caught, not cut.
    char first[256];
    int n = snprintf(first, sizeof first, "\"Method: %s. Dimensions: \"", algo->algorithm_name);
    // The input and output layers count too: one hidden layer gives three numbers, such as 10,5,1
    // after the quoted text.
    int layers = netsizes->hidden_layers + 2;
    // snprintf returns the length it wanted, not what it stored, so a very long algorithm name can
    // put n past the buffer. The test on n then skips the loop, and otherwise stops it with room
    // left for a separator and a number.
    for (int j = 0; j < layers && j < 9 && n < (int)sizeof first - 8; j++) {
        if (j)
            first[n++] = separator;
        n += snprintf(first + n, sizeof first - (size_t)n, "%u", (unsigned)netsizes->layer_nodes[j]);
    }
    const char *second = "\"ERROR|UNSEEN-ERROR|CYCLES|LEARNINGRATE\"";

    char path[KV_PATH_ROOM];
    TEMP_PATH(directory, path);
    HFILE file = _lcreat(path, 0);
    if (file == HFILE_ERROR) {
        ERRORBOX("Internal Error: Notify ZWK - Cannot Create History File");
        return 0;
    }
    // The old file was already emptied by _lcreat, so a failure from here on returns 0 and leaves
    // a file without complete headers.
    int ok = 1;
    if (strlen(first) > HIST_TEXT_ROOM) {
        ERRORBOX("Internal Error: Notify ZWK - header is larger than SIZE_HIST_HEADSTR - 1 when \\n is counted as 2 chars");
        ok = 0;
    }
    ok = ok && WRITE_HEADER_LINE(file, first) && WRITE_HEADER_LINE(file, second);
    _lclose(file);
    return (int16_t)ok;
}

// Replaces the target. A source that cannot be opened returns 0 before the target is touched, but
// a later failure leaves a partial target behind.
int16_t FILECOPY(const char *source, const char *target)
{
    HFILE in = _lopen(source, OF_READ);
    if (in == HFILE_ERROR)
        return 0;
    HFILE out = _lcreat(target, 0);
    if (out == HFILE_ERROR) {
        _lclose(in);
        return 0;
    }
    int ok = 1;
    char block[80];
    for (;;) {
        UINT got = _lread(in, block, sizeof block);
        if (got == (UINT)HFILE_ERROR) {
            ok = 0;
            break;
        }
        if (got > 0 && _lwrite(out, block, got) != got) {
            ERRORBOX("Unable To Write To File.  Perhaps Drive Is Full. Try Writing To Another Drive");
            ok = 0;
            break;
        }
        // A short block marks the end: 200 bytes arrive as 80, 80 and 40, while 160 bytes need a
        // third read that returns 0.
        if (got < sizeof block)
            break;
    }
    _lclose(in);
    // A failed close also spoils the copy; the message appears only if no earlier step has failed.
    if (_lclose(out) != 0 && ok) {
        ERRORBOX("Unable To Write To File.  Perhaps Drive Is Full. Try Writing To Another Drive");
        ok = 0;
    }
    return (int16_t)ok;
}

int16_t COPY_HISTFILE_OVER_TEMPFILE(const char *history_path, const char *directory)
{
    char temp[KV_PATH_ROOM];
    TEMP_PATH(directory, temp);
    return FILECOPY(history_path, temp);
}

int16_t COPY_TEMPFILE_OVER_HISTFILE(const char *history_path, const char *directory)
{
    char temp[KV_PATH_ROOM];
    TEMP_PATH(directory, temp);
    return FILECOPY(temp, history_path);
}

// Judged by size alone, and always on the file in ORIGINALPATH.
int16_t ISHISTORYEMPTY(void)
{
    char temp[KV_PATH_ROOM];
    TEMP_PATH(ORIGINALPATH, temp);
    int32_t size = GET_FILESIZE(temp);
    return (int16_t)(size <= KV_HIST_EMPTY_BYTES);
}

int16_t WRITELINE(const char *text, HFILE file)
{
    UINT n = (UINT)strlen(text);
    // Empty text skips the first write, because _lwrite with a count of zero would set the file's
    // length instead of writing nothing.
    if ((n > 0 && _lwrite(file, text, n) != n) || _lwrite(file, "\r\n", 2) != 2)
        return (int16_t)_SprintfErrorBox(76);
    return 1;
}

// The fields follow the order of the second header line. With a comma separator, cycle 100 and no
// unseen data, the line reads: train error,"N/A",100,learning rate.
void FORMAT_HISTORY_LINE(char *line, float train_error, float unseen_error, int16_t with_unseen, uint32_t cycle,
                         float learning_rate, char separator)
{
    char train[48], unseen[48], rate[48];
    KVDLG_DTOA(train_error, train, 5);
    if (with_unseen)
        KVDLG_DTOA(unseen_error, unseen, 5);
    else
        strcpy(unseen, "\"N/A\"");
    KVDLG_DTOA(learning_rate, rate, 5);
    // Each number text is short (5 decimals); the whole is cut to the line's room all the same.
    char whole[200];
    snprintf(whole, sizeof whole, "%s%c%s%c%lu%c%s", train, separator, unseen, separator, (unsigned long)cycle,
             separator, rate);
    // The caller's line must hold KV_HISTLINE_BYTES, terminator included.
    whole[KV_HISTLINE_BYTES - 1] = 0;
    memcpy(line, whole, strlen(whole) + 1);
}

int16_t RECORD_HISTORY(int32_t cycle, HISTSTRUCT *hist, const TRAIN_PASS_ARGS *pass, float *train_error_out,
                       float *unseen_error_out, char *line, const char *path, TRAINPARSTRUCT *trainpar,
                       int16_t with_unseen, int16_t *abort_out)
{
    int16_t stop = 0;
    *abort_out = 0;
    // A weak function that was not linked in has a null address.
    if (!FINALFORWARDPASS_ARGS) {
        ERRORBOX("Internal Error: Notify ZWK - record_history has no measuring pass");
        return 0;
    }
    FINALFORWARDPASS_ARGS(pass, with_unseen, train_error_out, unseen_error_out, &stop);
    // An interrupted measurement returns 1 with the abort flag set; nothing is written and the
    // count since the last record stays.
    if (stop) {
        *abort_out = 1;
        return 1;
    }
    hist->cycles_since_record = 0;

    // _lopen does not create a file, so MAKE_NEW_TEMPHISFILE or a history copy must have run
    // before.
    HFILE file = _lopen(path, OF_READWRITE);
    if (file == HFILE_ERROR)
        return (int16_t)_SprintfErrorBox(47, path);
    // Moves to the end of the file; otherwise the record would overwrite the headers.
    _llseek(file, 0, 2);
    FORMAT_HISTORY_LINE(line, *train_error_out, *unseen_error_out, with_unseen, (uint32_t)cycle,
                        trainpar->learning_rate, INTERNATIONAL_STRUCT.list_sep);
    int16_t ok = WRITELINE(line, file);
    // The weights routine uses line as its work buffer and leaves it empty, so the data line has
    // to be written first.
    if (ok && hist->record_weights)
        ok = WRITE_WEIGHTS_TO_TEXT(file, line, 0) ? 1 : 0;
    // An empty line closes the record, with or without weights.
    if (ok)
        ok = WRITELINE("", file);
    _lclose(file);
    return ok;
}
