// kvutil2 — range-list tokens, cell reference texts, file-name checks, line reading,
// "KESTROVA.INI", yielding to other tasks, and the small numeric helpers.
//
// List texts are cut at the list separator of INTERNATIONAL_STRUCT and at white space.
// The routines live in kvutil2.cpp (texts, files, numbers), kvutil2xl.cpp (those that ask
// Excel, the list boxes, the disk-space warning) and kvutil2ws.cpp (cells read through the
// worksheet layer).
#pragma once
#include <cstdint>

#include "kvaux/records.h"
#include "platform/win16/win16.h"

#define KV_INI_FILE "KESTROVA.INI"
#define KV_ESC_QUESTION "You Pressed ESC: Do You Wish To Stop?"

// ---- tokens and texts ------------------------------------------------------------------------
// The next token of text from start into token (room bytes); *next is the index after it. An
// over-long token is cut (*cut = 1, message 89) and *next passes over its rest. An empty token
// means the list is done.
void GET_NEXT_TOKEN(const char *text, char *token, int16_t room, int16_t *cut, int16_t start, int16_t *next);
int REMOVE_TOKEN(char *list, const char *token);
void TAKE_SUBLIST_OUT(char *list, const char *sublist);
int FINDRANGEINSTR(const char *name, const char *list);
int16_t COUNT_CHAR_IN_STR(const char *text, char c);
void REMOVE_CHAR(char *text, char c);
void REMOVE_SURROUNDING_BLANKS(char *text);
int LPSTRICMP(const unsigned char *a, const unsigned char *b); // counted texts; 0 equal
int VALID_RANGENAME_CHARS_IN(const char *name);
int ODD_CHAR_IN_FILENAME(const char *name, char *odd);
void PREFIXWORKBOOK(char *name, const char *workbook); // name needs room for both

// ---- cell references ---------------------------------------------------------------------------
void SPLITNUMSOFFRANGESTR(char *text, uint16_t *first_row, uint16_t *first_col, uint16_t *last_row,
                          uint16_t *last_col);
void GET_CELL_ROW_COL(const char *cell, uint16_t *row, uint16_t *col);
uint16_t GET_A1_ROW_COL(const char *cell, uint16_t *row, uint16_t *col);
void GET_R1C1_ROW_COL(const char *cell, uint16_t *row, uint16_t *col);

// ---- files -------------------------------------------------------------------------------------------
int SHORTFILEFORMAT(const char *name, const char *extension);
int LONGFILEFORMAT(char *path, const char *extension, int16_t room);
int DELETE_DISK_FILE(const char *path); // -1 on failure
int32_t FILE_SIZE(HFILE file);
int READLINE(HFILE file, char *line, int32_t room);
int LINE_READ(HFILE file, char *line, int32_t room, int16_t *end, int16_t *complete);
int32_t READ_UP_AND_INCLUDING(HFILE file, char stop, char *text, int32_t most, int16_t *found);
// Opens every worksheet listed in directory's "KESTROVA.INI" (OPEN_WORKSHEET_FILE of the
// worksheet editing helpers); 0 when there is no such file.
int READ_INI_FILE_IN(const char *directory);
// The same for "KESTROVA.INI" in the start-up directory ORIGINALPATH.
int READ_INI_FILE(void);
// 1 when the named scratch file (name ending in "S": worksheet, "M": macro sheet) is at most a few
// bytes longer than a freshly saved empty one and opens, read-only, without a used cell on any sheet
// (closed again without saving; a file open already counts as used). Measures the empty sizes first
// when they are not known.
int FILE_SIZE_IS_ZERO(const char *name);
// Deletes the files "<prefix>*.<pattern>" of ORIGINALPATH that hold nothing but an empty sheet.
void ERASE_EMPTY_FILES(const char *prefix, const char *extension_pattern);
// Closes the open scratch sheet (a bare file name) and deletes its file from ORIGINALPATH;
// the return code of the last Excel call (ERROR(TRUE)), 32 when the sheet is not open.
int16_t ERASE_AND_CLOSE_WORKFILE(const char *sheet);
// Excel's current directory into out (room KV_PATH_ROOM), without a final "\" except at a
// drive's root. 0 and "" when Excel cannot say.
int GETDIR(char *out);

// ---- list and combo boxes ----------------------------------------------------------------------
// Adds every token of list (room 260; over-long tokens are left out) at the end of the list box
// or combo box control of dialog. A full box: message 91, 0. Input is off meanwhile.
int PARSE_INTO_LISTBOX(HWND dialog, const char *list, int control);
int PARSE_INTO_COMBOBOX(HWND dialog, const char *list, int control);

// ---- reference texts through Excel -------------------------------------------------------------
#define KV_SHORTREF_ROOM 27 // the longest one-area text, "R16384C256:R16384C256", and room to spare
// The text of the block (1-based) in A1 (a1 set) or R1C1 form, without sheet and without "$",
// into out (room KV_SHORTREF_ROOM). With a file, the block lies on that open file's sheet.
// Excel's return code: 0, or 32 after the bridge has said why (out is then empty).
int16_t MAKE_SHORTRANGE_STR(char *out, uint16_t first_col, uint16_t first_row, uint16_t last_col,
                            uint16_t last_row, int16_t a1, const char *file);
int16_t MAKE_SHORTCELL_STR(char *out, uint16_t col, uint16_t row, int16_t a1, const char *file);
// out (room KV_SHORTREF_ROOM) = the first cell's text, or the first area of Excel's selection
// when that lies on the named file. 1.
int GETFILEHIGHLITERANGE(const char *file, char *out);

// ---- cells -----------------------------------------------------------------------------------------
struct Cell_Object; // sheet/port.h
// The cell's value when it is of the wanted type, VT_NUMBER (into *number) or VT_STRING (into
// text, upper-cased, at most room - 1 characters); *type = the cell's type. 0 for another type,
// or after an internal-error box for another wanted type or a missing buffer.
int16_t GET_CELL_STRING_OR_NUM(Cell_Object *cell, int16_t *type, int16_t wanted, float *number, int16_t room,
                               char *text);

// ---- dates -----------------------------------------------------------------------------------------------
// Today's date and the time now, from Excel's clock, in the language's order and separators.
// out needs room for 11 and 9. 0 (and "") when Excel cannot tell.
int MY_STRDATE(char *out);
int MY_STRTIME(char *out);
// Excel's version (GET.WORKSPACE(2)) as a whole number; 0 and *version unchanged on failure.
int GET_EXCEL_VERSION(int16_t *version);
// The date and time texts of MY_STRDATE and MY_STRTIME for given values, in the language's
// order and separators. out needs room for 11 and 9.
void KV_FORMAT_DATE(char *out, int month, int day, int year);
void KV_FORMAT_TIME(char *out, int hour, int minute, int second);

// ---- workspace -----------------------------------------------------------------------------------
// 1 when any of the first three words of the working mode differs from its saved copy.
int SETUP_DIFFERS(const MB_STRUCT *mb, const MB_STRUCT *old_mb);
// Writes "Kestrova.set" in directory; message 76 when it cannot be written. 1 on success.
int SAVEWORKSPACE(const MB_STRUCT *mb, const char *directory);
// On leaving: when changed, asks message 183 "Save Changes To Setup?" and on Yes writes the
// workspace file. Returns 1 when the file was written.
int OFFER_TO_SAVE_SETUP(int changed, const MB_STRUCT *mb, const char *directory);

// ---- system and numbers ----------------------------------------------------------------------------
// Gives Excel and other tasks a turn. With ask set, an ESC pressed meanwhile brings the question
// KV_ESC_QUESTION; *stop = 1 when the user answers Yes. Without ask an ESC is swallowed.
void TASKSWITCH(int16_t ask, int16_t *stop);
// Dispatches every message waiting in the task's queue.
void PEEKSWITCH(void);
// At start: message 271 in a pause box when the drive holding "WIN.COM" (current directory or
// PATH) has some but less than 500000 bytes free.
void CHECK_ENOUGH_DISKSPACE_FOR_SWP(void);
void *ALLOC_AND_LOCK(HGLOBAL *handle, int32_t size);
uint16_t CALC_DEFAULT_NUM_NODES(uint16_t inputs, uint16_t outputs);
void CALCULATE_MINMAX_ADJUSTMENTS(float low, float high, float *low_adjust, float *high_adjust);
int COPY_CACHE_ROW_TO_ARRAY(float *array, const float *cache, uint16_t row, int outputs_too,
                            uint16_t rows_per_column, uint16_t inputs, uint16_t outputs);
