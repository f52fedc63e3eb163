// id3 — the data cache: worksheet ranges read into one block of scaled f32 cells, the min/max
// rows and their checks, the scan for incomplete rows, the column-origin (scr) array, and the
// symbol tables that code words as numbers and turn outputs back into words.
//
// The cache is column-major: cell (column c, row r) is at c x rows + r. Blank, unreadable and
// untranslatable cells hold the codes below, unscaled; every consumer tests IS_CODE first.
#pragma once
#include <cstdint>

#include "kvaux/records.h"
#include "platform/kvfile/kvfile_store.h"
#include "platform/win16/win16.h"
#include "sheet/port.h"

#define CACHE_BLANK 220000.0f
#define CACHE_BAD 220001.0f
#define CACHE_NOT_IN_TABLE 220002.0f

// Tri-type cells of the min/max array (the file store's record and kinds).
typedef KV_TRI_CELL TRI_TYPE_CELL;
#define TRI_TEXT KV_TRI_TEXT
#define TRI_NUMBER KV_TRI_NUMBER
#define TRI_BLANK KV_TRI_BLANK
#define TRI_OTHER KV_TRI_OTHER

// Data kinds: which file and ranges an operation reads, and the name its messages give.
enum { KV_DATA_TRAIN = 0, KV_DATA_ASK = 1, KV_DATA_UNSEEN = 2, KV_DATA_CHART = 3 };

// One entry of the scr array: where a cache column comes from on the worksheet.
struct SCR_ENTRY {
    uint16_t col;   // worksheet column
    uint16_t row;   // first row of the range
    char sheet[32]; // file and sheet, filled only by the detailed variant
};

// One symbol table entry: the code and the word as counted text (length byte, word, NUL).
#define KV_SYMBOL_MAX 21
struct SYMTAB_ENTRY {
    uint16_t code;
    char symbol[23];
};

int16_t IS_CODE(float value);
// count cells, all CACHE_BLANK, in *handle (which must be 0).
int16_t ALLOC_CACHE(int32_t count, HGLOBAL *handle);

// low_scale + (v - min) / (max - min) x (high_scale - low_scale) and its inverse, with
// G_ALGOSTRUCT's range.
float SCALE_VALUE(float value, float min, float max);
float UNSCALE_VALUE(float value, float min, float max);
// (max - min) x (a - b) / (high_scale - low_scale); *flag = 1 and 0.0 when a or b is a code.
float LPFLOAT_SUBTRACT(float a, float b, int16_t *flag, float min, float max);

// Checks a column's min/max pair (column = worksheet column for messages); data_file completes a
// symbol-table reference without "!". 1 when usable.
int16_t MIN_AND_MAX_OK(TRI_TYPE_CELL *min_cell, TRI_TYPE_CELL *max_cell, uint16_t column, const char *data_file);
// Min and max of a column's data (count values; CACHE_BLANK entries skipped; any other code is a
// word: message 249 with the column). bounded: 1.5% beyond each end; otherwise (outputs only)
// the mean -/+ 6 standard deviations. 1 on success.
int16_t MINMAX_OF_VALUES(const float *values, int32_t count, const float *unseen, int32_t unseen_count,
                         int16_t bounded, uint16_t column, float *min_out, float *max_out);

// Symbol tables.
int16_t SPLIT_SYMTABNAME(const char *data_file, const char *reference, char *file_out, char *range_out);
int16_t READ_SYMTAB_INTO_MEMORY(const char *data_file, const char *reference, HGLOBAL *table, uint16_t *count,
                                float *min_out, float *max_out, uint16_t column);
// The table of words read top to bottom from a one-column range (words[i] null: a non-text cell;
// "" or blanks: a gap). The name is for messages. Same result and messages as above.
int16_t BUILD_SYMTAB(const char *name, const char *const *words, uint16_t rows, HGLOBAL *table, uint16_t *count,
                     float *min_out, float *max_out);
int16_t GET_SYMTAB_INFO(TRI_TYPE_CELL *min_cell, TRI_TYPE_CELL *max_cell, const char *data_file, uint16_t column,
                        HGLOBAL *table, uint16_t *count, float *min_out, float *max_out, SYMTAB_ENTRY **locked);
int16_t TRANSLATE_SYMBOL(const char *word, const SYMTAB_ENTRY *table, uint16_t count, uint16_t *code);
int16_t TRANSLATE_NUM_TO_SYMBOL(const SYMTAB_ENTRY *table, uint16_t count, char *counted_out, int16_t room,
                                float value, float *distance);
void FREE_SYMBOL_TABLE(HGLOBAL *table, uint16_t count);
// The text WRITE_SCALE_TRANSLATE writes for a translated value (room 40): the word, "PROBABLE
// word" or "UNDECIDED". 0 when there is no word (the number is written instead).
int16_t SCALE_TRANSLATE_TEXT(float unscaled, const SYMTAB_ENTRY *table, uint16_t count, char *out);
int16_t WRITE_SCALE_TRANSLATE(Cell_Object *cell, float value, int16_t translate, int16_t unscale,
                              const SYMTAB_ENTRY *table, uint16_t count, float min, float max, int16_t round);

// The cache.
int16_t BUILD_CACHE(const char *file, const char *ranges, uint16_t *rows, uint16_t *columns, int16_t mode,
                    HGLOBAL *cache, const char *unseen_file, const char *unseen_ranges, uint16_t *unseen_rows,
                    uint16_t *unseen_columns, HGLOBAL *unseen_cache);
void REPORT_ON_CACHE_ERRORS(uint16_t rows, uint16_t columns, int16_t *abort, HGLOBAL cache, int16_t kind,
                            uint16_t *usable_rows);
int16_t GET_SCR_ARRAY(HGLOBAL *out, int16_t kind, const RECALLSTRUCT *recall);
int16_t SCR_OVERLAPS(const SCR_ENTRY *a, const SCR_ENTRY *b, uint16_t rows_a, uint16_t rows_b);
int16_t READLPFLOAT(Cell_Object *cell, float *value, float min, float max, uint16_t symbols,
                    const SYMTAB_ENTRY *table);
int16_t READTRITYPECELL(Cell_Object *cell, TRI_TYPE_CELL *tri);
int16_t WRITETRITYPECELL(Cell_Object *cell, const TRI_TYPE_CELL *tri);

// Frees the training caches (the file store's PURE_FREE_TRAIN_CACHES with G_TRAINPARSTRUCT).
void FREE_TRAIN_CACHES(uint16_t columns, HGLOBAL *minmax, HGLOBAL *train, HGLOBAL *unseen, HGLOBAL *order,
                       HGLOBAL *stddev);
