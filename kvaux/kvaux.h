// kvaux — the support library: settings records and their defaults, kvaux's own message
// boxes, path, text and file helpers.
//
// The training-algorithm routines (CHANGE_ENTIRE_ALGOSTRUCT and its kin) live in algo.h.
// Every routine here takes plain addresses of the caller's records; none keeps them.
#pragma once
#include <cstdarg>
#include <cstdint>

#include "kvaux/icon.h" // progress icon, interrupt and waiting boxes
#include "kvaux/records.h"

// ---- settings defaults ---------------------------------------------------------------------
void SET_NETSIZE_DEFAULTS(NETSIZES_STRUCT *net);
void SET_TRAIN_STRUCT_DEFAULTS(TRAINPARSTRUCT *train, RECALLSTRUCT *unseen, const TNTSTRUCT *tnt);
void SET_CURRENTRECALL_DEFAULTS(RECALLSTRUCT *recall, const TNTSTRUCT *tnt);
int SET_ALGOPROC_DEFAULTS(ALGOSTRUCT *algo); // CHANGE_ENTIRE_ALGOSTRUCT's result
// 1 when "Kestrova.set" was read from the directory (nothing else set); 0 when the mode
// defaults were used instead.
int SET_METHODPROC_DEFAULTS(MB_STRUCT *mb, const char *directory);
void SET_CHARTPROC_DEFAULTS(CHARTSTRUCT *chart);
void SET_REPORTSPROC_DEFAULTS(TRANSFER_WGTS *wgts, NETSIZES_STRUCT *net);
void SET_RUNPROC_DEFAULTS(RECALLSTRUCT *recall);
void SET_HISTORY_DEFAULTS(HISTSTRUCT *hist);
void SET_MEASURE_ACCU_DEFAULTS(ACCUSTRUCT *accu);
void SET_ISOLATE_DEFAULTS(ISOSTRUCT *iso);
void SET_SENSESTRUCT_DEFAULTS(SENSESTRUCT *sense);
void SET_DEFAULTS_ALL_SCREENS(SENSESTRUCT *sense, ACCUSTRUCT *accu, ISOSTRUCT *iso, TRAINPARSTRUCT *train,
                              RECALLSTRUCT *unseen, CHARTSTRUCT *chart, HISTSTRUCT *hist,
                              TRANSFER_WGTS *wgts, NETSIZES_STRUCT *net, RECALLSTRUCT *ask,
                              const TNTSTRUCT *tnt);
// The add-in's start-up defaults, in their order: net sizes, the working mode (from the
// directory's "Kestrova.set" when there is one), the algorithm, then every screen's record.
// Returns SET_METHODPROC_DEFAULTS's result (1 = the mode came from the workspace file).
int KVAUX_START_DEFAULTS(NETSIZES_STRUCT *net, MB_STRUCT *mb, const char *directory, ALGOSTRUCT *algo,
                         SENSESTRUCT *sense, ACCUSTRUCT *accu, ISOSTRUCT *iso, TRAINPARSTRUCT *train,
                         RECALLSTRUCT *unseen, CHARTSTRUCT *chart, HISTSTRUCT *hist, TRANSFER_WGTS *wgts,
                         RECALLSTRUCT *ask, const TNTSTRUCT *tnt);
void SET_RAND_DEFAULTS(float *min_random, float *max_random, uint16_t *default_random_rb);
void KVAUX_AFTER_SUCCESSFUL_RANDOMIZE(NETSIZES_STRUCT *net);
void INFORMKVAUXOFSPECIFICS(uint16_t value);
uint16_t KVAUX_SPECIFICS(void); // the value last given to INFORMKVAUXOFSPECIFICS
// 1 when the directory's "Kestrova.set" exists and its first bytes (up to 8) were read into
// the record; a shorter file leaves the unread words as they were. 0 when there is none.
int LOADWORKSPACE(MB_STRUCT *mb, const char *directory);

// Writes the four words of the record, little-endian, as the directory's "Kestrova.set";
// 1 when all 8 bytes were written. Shows nothing: the add-in's SAVEWORKSPACE reports.
int KVAUX_SAVEWORKSPACE(const MB_STRUCT *mb, const char *directory);
// The workspace file's path in path (room KV_PATH_ROOM); 0 when it would not fit.
int KVAUX_WORKSPACE_PATH(const char *directory, char *path);

#define KV_WORKSPACE_FILE "Kestrova.set"
#define KV_WORKSPACE_BYTES 8

// ---- input and cursor -------------------------------------------------------------------------
// Mouse and keyboard input on and the arrow cursor shown / input off and no cursor.
void KVAUX_INPUT_ON(void);
void KVAUX_INPUT_OFF(void);
int KVAUX_INPUT_IS_ON(void);
int KVAUX_CURSOR_IS_SHOWN(void);

// ---- waiting box -------------------------------------------------------------------------------
// Shows the waiting box with text (the icon too; input off and the cursor one step hidden
// while it is up), or takes it down with null (input and cursor back, Excel activated; the
// icon stays). A text while the box is up only changes what it says.
void SHOWWAITMSG(const char *text);
const char *KVAUX_WAITMSG_TEXT(void); // the text shown, null while no box is up

// ---- kvaux's own message boxes --------------------------------------------------------------
// Re-enables input and shows the arrow cursor (a waiting message may have taken both away),
// beeps, and shows text titled "Kestrova Error" with the exclamation icon and OK. Returns
// the button pressed (IDOK).
int ERRORBOX(const char *text);
// The same with the title "Kestrova Message" and the information icon.
int MESSAGEBOX(const char *text);
// ERRORBOX with message msg of the add-in's table, filled from the arguments as wsprintf
// does (see KV_WVSPRINTF). A number the table lacks shows an empty text. Returns 0, so a
// failing routine can return it.
int KVAUX_SPRINTF_ERRORBOX(int msg, ...);
// The table kvaux reads its numbered texts from: the add-in hands over its lookup
// (KV_LOADSTRING of resources/kvstrings.h) at start-up. Without one, kvaux shows the number.
typedef int (*KV_MESSAGE_SOURCE)(int id, char *out, int size);
void KVAUX_SET_MESSAGE_SOURCE(KV_MESSAGE_SOURCE source);
// The text of message msg into out (at most size-1 characters); its length, 0 when unknown.
int KVAUX_MESSAGE_TEXT(int msg, char *out, int size);

// ---- wsprintf ---------------------------------------------------------------------------------
// Formats like the Windows wsprintf: %s %c %d %i %u %x %X %ld %li %lu %lx %%, with the flags "-"
// and "0", a width and (for %s) a precision. %ld and %lu take 32-bit values (int32_t,
// uint32_t), as wsprintf does. A null %s writes nothing. Writes at most size-1 characters,
// always terminated; returns the number written.
int KV_WVSPRINTF(char *out, int size, const char *format, va_list args);
int KV_WSPRINTF(char *out, int size, const char *format, ...);
#define KV_MESSAGE_ROOM 201 // a formatted message holds at most 200 characters

// ---- numbers as texts -----------------------------------------------------------------------------
// With decimals 0: value rounded half away from zero to a whole number. Otherwise value with
// decimals + (whole digits) significant digits (one more when negative), in fixed form when
// that shows the whole part, else as d.ddde+XXX; zeros ending the fraction dropped, the point
// kept ("12." for 12.0 with 2). Decimals above 9 count as 9. out needs room for 64.
void DTOA(float value, char *out, int16_t decimals);

// ---- texts -------------------------------------------------------------------------------------------
int16_t CHARFIND(const char *text, char c);
int16_t REVERSECHARFIND(const char *text, char c);
int STRINGHASCHAR(const char *text, char c);
int16_t FSTRFIND(const char *text, const char *pattern);
int INPLACEMATCH(const char *text, const char *pattern);
int16_t LSTRNCPY(char *dest, const char *source, int16_t n);
int LSTRNCMP(const char *a, const char *b, int16_t n);
void LSTRUPR(char *text);
void LSTRLWR(char *text);
int QEL_ISALNUM(int c);
int ALLBLANKS(const char *text);
void REMOVE_BLANKS(char *text);
int32_t APPEND_BLANKS_TO_STRING(char *text, int32_t count);
int INSERTCHAR(char *text, int16_t index, char c, int16_t limit);
int32_t LMEMCPY(void *dest, const void *source, int32_t count);

// ---- paths and files -----------------------------------------------------------------------------------
#define KV_PATH_ROOM 110 // every full path fits in 109 characters and its 0
int SPLITPATH(char *path, char *directory, char *file);
int MY_SPLITPATH(const char *path, char *drive, char *directory, char *name, char *extension);
int APPEND_FILE_TO_PATH(char *path, const char *file);
void CHANGEFILEEXT(const char *name, const char *extension, char *out);
int NETNAME_SYNTAX(char *name);
int SUPERCHDIR(const char *path);
int FILE_ON_DISK(const char *path);
int32_t GET_FILESIZE(const char *path);
int32_t DISKSPACELEFT(char drive);
// Test hook: DISKSPACELEFT answers bytes for that drive, as a nearly full disk would; a negative
// value goes back to asking the file system.
void KVAUX_REPORT_DISKSPACE(char drive, int32_t bytes);
