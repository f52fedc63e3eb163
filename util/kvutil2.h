// kvutil2 — range-list tokens, cell reference texts, file-name checks, line reading,
// "KESTROVA.INI", yielding to other tasks, and the small numeric helpers.
//
// List texts are cut at the list separator of INTERNATIONAL_STRUCT and at white space.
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
// The worksheet opener READ_INI_FILE hands each listed path to (OPEN_WORKSHEET_FILE of the
// worksheet helpers); the add-in sets it before start-up reads the INI file.
typedef int (*KV_OPEN_WORKSHEET_FN)(const char *path);
void KV_SET_WORKSHEET_OPENER(KV_OPEN_WORKSHEET_FN opener);
// Opens every worksheet listed in directory's "KESTROVA.INI"; 0 when there is no such file.
int READ_INI_FILE_IN(const char *directory);

// ---- dates -----------------------------------------------------------------------------------------------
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
void PEEKSWITCH(void);
void *ALLOC_AND_LOCK(HGLOBAL *handle, int32_t size);
uint16_t CALC_DEFAULT_NUM_NODES(uint16_t inputs, uint16_t outputs);
void CALCULATE_MINMAX_ADJUSTMENTS(float low, float high, float *low_adjust, float *high_adjust);
int COPY_CACHE_ROW_TO_ARRAY(float *array, const float *cache, uint16_t row, int outputs_too,
                            uint16_t rows_per_column, uint16_t inputs, uint16_t outputs);
