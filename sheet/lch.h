// lch — range reference texts (their forms, checks, splitting and joining, and reading them
// through Excel's TEXTREF and REFTEXT) and the worksheet editing helpers built on them.
//
// The list separator and the R1C1 letters come from INTERNATIONAL_STRUCT (util/kvlang.h).
// Checks answer 0 without a message unless a comment names one.
#pragma once
#include <cstdint>

#include "platform/xlcall/xlcall.h"
#include "sheet/port.h"
#include "util/kvlang.h"

#define KV_AREA_TEXT_MAX 26    // longest area text
#define KV_RANGELIST_ROOM 1200 // a range list or a list of names and its terminator
#define KV_SHEET_NAME_MAX 12   // a sheet name inside a book sheet text
#define KV_BOOKSHEET_ROOM 110  // a file argument that may become "[BOOK]SHEET"

// ---- forms (each removes the blanks of the text it is given, in place) ----------------------
int16_t CELL_FORMATR1C1(char *text);  // R1..R16832, C1..C255, absolute, nothing after
int16_t R1C1RANGE_FORMAT(char *text); // a cell or two cells joined by ":"
// 1 for an R1C1 text, or an A1 text Excel reads (rewritten to R1C1 when rewrite is set; the
// text then needs room for 27). *flag is always 0.
int16_t RANGE_FORMAT(char *text, int16_t *flag, int16_t rewrite);
int16_t RANGENAME_FORMAT(char *text); // a possible defined name, not a range text

// ---- file and sheet parts ---------------------------------------------------------------------
// "%s!%s"; an empty out after a message when size is too small.
void COMBINEFILERANGE(const char *file, const char *range, char *out, int16_t size);
// file: room 110; range: room 257.
int16_t SPLITFILERANGE(const char *text, char *file, char *range);
// file: room 110; sheet: room 256 (upper-cased).
void GET_FILE_AND_SHEET_OF_FILESHEETRANGE(const char *text, char *file, char *sheet);
void COPY_FILE_WITHOUT_SHEET(const char *text, char *out);
int16_t GET_SHEET_GIVEN_FILE_AND_RANGE(const char *file, const char *range, char *sheet);

// ---- reading areas through Excel ------------------------------------------------------------------
// Rows and columns of area `area` of a range text or name in the file. With Excel 5 and later
// file (room KV_BOOKSHEET_ROOM) may be rewritten to "[BOOK]SHEET" and sheet (room 13) is the
// area's sheet, upper-cased.
int16_t PARSERANGE(char *file, const char *range, uint16_t *first_col, uint16_t *first_row, uint16_t *last_col,
                   uint16_t *last_row, uint16_t area, uint16_t *areas, char *sheet);
// TEXTREF in R1C1, then A1 reading. 0, or 32 when neither reads; out is the caller's to xlFree.
int16_t MODELESSTEXTREF(LPXLOPER out, const char *counted_text);
int16_t MODELESS_TEXTREF_OF_EXTERN(LPXLOPER out, const char *file, const char *area);
// REFTEXT in the asked style, without "$" and without sheet; out: room 256. 0 or 32.
int16_t MODELESSREFTEXT(LPXLOPER reference, char *out, int16_t a1);
// An A1 text to R1C1 (text: room 256). sheet (room 256) or null.
int16_t TRANSLATE_TO_R1C1_FORMAT(char *text, char *sheet);
// Moves a definition's sheet into the file argument (room KV_BOOKSHEET_ROOM); sheet: room 13.
// Messages 287 (sheet name too long) and 288 (3-D reference).
int16_t TRANSFER_SHEET_FROM_RANGENAME_TO_FILENAME(char *definition, char *file, char *sheet);

// ---- range lists -------------------------------------------------------------------------------------
// bad_token: room 365.
int16_t COUNTRANGE_COLS_ROWS(const char *file, const char *list, uint16_t *cols, uint16_t *rows,
                             int16_t *same_rows, char *bad_token, uint16_t *areas, int16_t *same_sheet);
// out: room KV_RANGELIST_ROOM.
int16_t CHG_NAMES_TO_RANGES(char *out, const char *list, const char *file, int16_t drop_reserved_rows);
int16_t GETRANGELIST(const char *file, char *out); // out: room KV_RANGELIST_ROOM; message 132
int16_t GETRANGENAMEOFRANGE(const char *file, const char *range, char *name); // name: room 256

// ---- language specifics and reference style -------------------------------------------------------------
int16_t GET_LANGUAGE_SPECIFICS(INTERNATIONAL_REC *record);
void FIND_OUT_EMPTY_FILE_SIZES(void); // into INTERNATIONAL_STRUCT
int16_t IS_IT_A1_OR_R1C1(int16_t *was_a1); // *was_a1 = 1 when Excel shows A1 references

// ---- documents ----------------------------------------------------------------------------------------------
int16_t GETACTIVEFILES(char *out); // out: room KV_RANGELIST_ROOM
int16_t IS_WORKBOOK(const char *name);
int16_t IS_CHART(const char *name);
int16_t GETACTIVEFILEPATH(const char *name, char *path); // path: room 110
int OPEN_WORKSHEET_FILE(const char *path);
int16_t NAME_EXISTS_IN_FILE(const char *name, const char *file);
int16_t ALL_RANGES_EXIST(const char *file, const char *list, int16_t *missing);
int16_t NAME_A_RANGE(const char *file, const char *range, const char *name);
// list (room KV_RANGELIST_ROOM) becomes the names given; chart kind 108 is the sensitivity chart.
int16_t MAKE_CHART_RANGE(char *list, const char *file, int16_t chart_kind);
void GET_RANGE_CONTENTS_TYPE(const char *file, const char *range, int16_t *has_numbers, int16_t *has_texts);

// ---- moving and copying values --------------------------------------------------------------------------------
int16_t MOVECELLCONTENTS(Cell_Object *source, Cell_Object *destination);
int16_t MOVEROW(Cell_Object *source, Cell_Object *destination, uint16_t source_row, uint16_t first_col,
                uint16_t last_col, uint16_t destination_row, uint16_t destination_first_col);
int16_t COPYROW(const char *source_file, const char *destination_file, uint16_t row, uint16_t first_col,
                uint16_t last_col, uint16_t destination_row, uint16_t destination_col);
int16_t COPYCOL(const char *source_file, const char *destination_file, uint16_t col, uint16_t first_row,
                uint16_t last_row, uint16_t destination_col, uint16_t destination_row);
int16_t INSERT_PARTIAL_ROW(const char *file, uint16_t row, uint16_t first_col, uint16_t last_col);

