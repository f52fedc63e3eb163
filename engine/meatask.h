// meatask — asking: the trained Expert run over the rows of the ask ranges, one worksheet row
// at a time, with the outputs written back into the same rows (or, for "OUTHIDDEN", every
// node's output into a new worksheet); and the two block routines the charts use to compute
// and write the outputs of a whole data cache.
#pragma once
#include <cstdint>

#include "cache/id3.h"
#include "kvaux/records.h"
#include "platform/win16/win16.h"
#include "sheet/port.h"

// Output formats of CURRENTRECALL.ask_format.
enum { KV_ASK_STANDARD = 0, KV_ASK_SYMASNUM = 1, KV_ASK_UNSCALED = 2, KV_ASK_OUTHIDDEN = 3 };

#define KV_ASK_FAULTY_QUESTION_AT 3 // the faulty row that brings the question to stop
#define KV_SHEET_LAST_COLUMN 256
#define KV_ASK_WORD_ROOM 22         // a table word and its terminator

// 1 when every row was processed.
int16_t DOASK(void);

// One worksheet row of the ask ranges into the line cache (inputs + outputs cells). 0 on a failure
// that ends the ask; 1 otherwise, with cell 0 = CACHE_BLANK when the row is not to be asked
// (*faulty = 1 when that is because of bad data).
int16_t FILL_ONE_LINE_CACHE(const char *ask_file, float *line, const SCR_ENTRY *scr, uint16_t row_index,
                            Cell_Object *cell, const TRI_TYPE_CELL *minmax, int16_t *faulty, int16_t silent);
// One input cell. 0 when the ask must end; *skip_row and *faulty say what became of the row.
int16_t READONELINEFLOAT(const char *ask_file, Cell_Object *cell, float *value, const TRI_TYPE_CELL *min_entry,
                         const TRI_TYPE_CELL *max_entry, uint16_t row, uint16_t col, int16_t *skip_row,
                         int16_t *faulty, int16_t silent);
// A word looked up straight in its symbol table on the sheet. 1 when found, with the code and
// the table's scaling range; *hard_failure = 1 when the table itself is unusable.
int16_t TRANSLATE_ONELINE_SYMBOL(const char *ask_file, const char *word, const TRI_TYPE_CELL *min_entry,
                                 const TRI_TYPE_CELL *max_entry, float *code, float *min_out, float *max_out,
                                 uint16_t row, uint16_t col, int16_t *hard_failure);
// Every output of the line cache into its cell of the row. 1 when all were written.
int16_t WRITE_ONE_LINE_ASK_OUTPUTS(const float *line, uint16_t row_index, const char *ask_file, const SCR_ENTRY *scr,
                                   const TRI_TYPE_CELL *minmax, Cell_Object *cell, int16_t unscale,
                                   int16_t translate);
int16_t ONELINE_WRITE_SCALE_TRANSLATE(const char *ask_file, Cell_Object *cell, float value, int16_t translate,
                                      int16_t unscale, const TRI_TYPE_CELL *min_entry,
                                      const TRI_TYPE_CELL *max_entry, int16_t round, uint16_t column);
// The word of the table rows first_row .. last_row whose code (last_row - row + 1) is nearest
// to value. 1 with the word and its distance; 0 when the table has no word.
int16_t ONELINE_TRANSLATE_NUM(uint16_t first_row, uint16_t last_row, Cell_Object *table_cell, char *word,
                              float value, float *distance);
// The word of one table row, trimmed and upper-cased, or "" (word: room KV_ASK_WORD_ROOM).
// *is_text = 0 for a cell that is neither text nor blank. 0 when the cell cannot be read.
int16_t GET_SYMBOL_IN_ROW(Cell_Object *table_cell, uint16_t row, char *word, int16_t *is_text);

// "OUTHIDDEN": the layer and node titles, and one asked row of node outputs (row r + 3).
int16_t WRITE_OUTHIDDEN_TITLES(Cell_Object *cell);
int16_t WRITE_OUTHIDDEN_TO_SHEET(Cell_Object *cell, uint16_t row_index);

// Computes the outputs of one row of a cache in place. 0 for a row holding a code.
int16_t CALCULATE_ASK_ON_ROW(float *cache, uint16_t row, uint16_t rows, float *input_vector, float *output_vector);
// Writes the output columns of a cache to the sheet. kind 1: in ask_format; other: as "SYMASNUM".
int16_t WRITE_ASK_OUTPUTS_TO_SHEET(const float *cache, uint16_t rows, const char *symbol_file, const char *data_file,
                                   HGLOBAL scr_handle, int16_t kind);
// 1 when the record's data overlap the training data.
int16_t RECALL_AND_TRAIN_RANGES_OVERLAP(const RECALLSTRUCT *recall);
