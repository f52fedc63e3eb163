// meat — the Expert's lifecycle (create, open, save, close and the bookkeeping around them) and
// the training history file.
//
// Every step that can fail shows its own message and returns 0. The steps work on the add-in's
// globals (addin/globals.h): the current network, the settings records and the flags.
#pragma once
#include <cstdint>

#include "engine/train.h"
#include "kvaux/records.h"
#include "platform/win16/win16.h"
#include "util/kvlang.h"

// ---- the history file ------------------------------------------------------------------------
#define KV_HIST_HEADER_BYTES 90 // each header line: 88 characters, blank-padded, then CR LF
#define KV_HIST_EMPTY_BYTES 180 // a file this long or shorter holds no history

// Creates or replaces "kvtemp.his" in directory with its two header lines. language may be
// null: the list separator is then ",". 1 on success.
int16_t MAKE_NEW_TEMPHISFILE(const char *directory, const ALGOSTRUCT *algo, const NETSIZES_STRUCT *netsizes,
                             const INTERNATIONAL_REC *language);
// Copies history_path over directory's "kvtemp.his", and the other way round.
int16_t COPY_HISTFILE_OVER_TEMPFILE(const char *history_path, const char *directory);
int16_t COPY_TEMPFILE_OVER_HISTFILE(const char *history_path, const char *directory);
// Copies source over target in blocks of 80 bytes. 1 when the whole file was copied.
int16_t FILECOPY(const char *source, const char *target);
// 1 when ORIGINALPATH's "kvtemp.his" is at most 180 bytes long or cannot be measured.
int16_t ISHISTORYEMPTY(void);
// Writes text and CR LF to file; 0 after message 76 when fewer bytes were written.
int16_t WRITELINE(const char *text, HFILE file);
// Appends one history record to the file at path: the data line of the errors a measuring
// pass gives now, the weights text with record_weights, then an empty line. 1 when written,
// or when the pass asked to stop (*abort_out = 1); 0 after a file error.
int16_t RECORD_HISTORY(int32_t cycle, HISTSTRUCT *hist, const TRAIN_PASS_ARGS *pass, float *train_error_out,
                       float *unseen_error_out, char *line, const char *path, TRAINPARSTRUCT *trainpar,
                       int16_t with_unseen, int16_t *abort_out);
// The data line of a history record (without CR LF) into line (room KV_HISTLINE_BYTES).
void FORMAT_HISTORY_LINE(char *line, float train_error, float unseen_error, int16_t with_unseen, uint32_t cycle,
                         float learning_rate, char separator);

// ---- the lifecycle ------------------------------------------------------------------------------
int16_t ALLOC_NET_AND_TELL(KVRUN_NETSTRUCT *net, NETSIZES_STRUCT *netsizes);
int16_t KVAUX_CALL_CREATE(const char *directory, ALGOSTRUCT *algo, NETSIZES_STRUCT *netsizes,
                          const INTERNATIONAL_REC *language, KVRUN_NETSTRUCT *net, int16_t *history_active);
int16_t CALL_CREATE(const char *directory);
void KVAUX_SUCCESSFUL_CREATE(int16_t keep_caches, int16_t keep_settings);
void AFTER_SUCCESSFUL_CREATE(int16_t keep_caches, int16_t keep_settings);
void UNDO_CREATE(const NETSIZES_STRUCT *copy);
int16_t IRREVERSIBLE_LOADNET_AND_TELL(const char *file_name, int16_t flag);
// 1 when typed (empty = "NONE") is the Expert's password. *not_an_expert = 1 after message 114
// when the file cannot be read; a wrong password gives message 176.
int16_t CHECKPASSWORD(const char *path, const char *typed, int16_t *not_an_expert);
void AFTER_SUCCESSFUL_OPEN(const char *file_name);
int16_t SAVE_NET_AND_HISTORY(const char *path);
void SAVE_OVER_HISTORY_IF_ACTIVE(const char *history_path);
int16_t AFTER_SUCCESSFUL_SAVEAS(const char *path);
void RANDWEIGHT(float low, float high);
void AFTER_SUCCESSFUL_RANDOMIZE(void);
void CALL_RESET(void);
void RESET_LEARNING_RATE(void);
void AFTER_SUCCESSFUL_TRAIN(void);
// Ends every training run: errors, cycles and time settled, the run's blocks released.
void TRAIN_EXIT_ROUTINE(TRAIN_RUN_STATE *run, int16_t success);
// 1 when the Expert has a training data file on record.
int16_t DIDTRAINONTHISNET(void);
// Before a command replaces a changed Expert: IDYES (saved), IDNO (not saved) or IDCANCEL (the
// command must stop; also when the save failed). IDNO without a question when nothing changed.
int16_t ASKABOUTSAVE(void);
// The scratch workbooks "NEW*", "TRAIN*", "UNSEEN*" (.X?S) of the add-in's directory that
// hold nothing but an empty sheet.
void ERASE_ALL_EMPTY_FILES(void);
// Closes the current Expert as the add-in closes (a changed Expert is offered a save under its
// own name). 1.
int16_t CLEANUP(void);

// ---- the weights as text -------------------------------------------------------------------------
// The largest number of links into one layer of CURRENTNET (0 without nodes).
int32_t CALCULATE_MAX_CONNS(void);
// Writes CURRENTNET's weights as lines of "source -> node" labels and values at the file's
// position, one field pair per layer a line; placeholder: layers with fewer links than the
// line number get a "x","x" pair. work is the caller's text buffer (KV_HISTLINE_BYTES or more).
// 1, or 0 after message 76.
int16_t WRITE_WEIGHTS_TO_TEXT(HFILE file, char *work, int16_t placeholder);
