// lmacutil — how a macro function is entered and left, and the editors that turn one Excel
// argument into a typed value with its defaults, bounds, cell references and messages.
//
// Every editor answers 1 when the value was stored and 0 after showing its message; a macro
// checks its arguments in order and stops at the first 0. The macro label and field label
// are the first two parameters of every message.
#pragma once
#include <cstdint>

#include "platform/xlcall/xlcall.h"

#define KV_MACRO_STR_ROOM 260      // texts read from arguments are cut to 259 characters
#define KV_MACRO_RANGES_ROOM 1200  // a range text built from the areas of one argument

// ---- entry and exit ----------------------------------------------------------------------------
// Entry of a macro function: the answer array of an earlier array ask released (release_junk),
// TYPE_OF_CALLER = 2 and the Function Wizard test (set_caller). 0 when the call comes from the
// wizard: the macro must then return MACRO_RESULT(0) at once, touching nothing.
int16_t MACRO_ENTRY(int16_t release_junk, int16_t set_caller);
// ALLPURPOSEXLOPER set to TRUE (ok) or #VALUE!, and its address.
LPXLOPER MACRO_RESULT(int16_t ok);
// Message 9 with the word when no Expert exists; 1 when one does.
int16_t MACRO_NEEDS_EXPERT(const char *word);

// ---- argument editors --------------------------------------------------------------------------
int16_t EDIT_MACRO_FLOAT_PARAMETER(const char *macro, const char *field, LPXLOPER argument, float *out,
                                   int16_t may_default, int16_t check_min, float min, int16_t check_max, float max,
                                   float default_value, int16_t allow_cell, int16_t digits, int16_t *defaulted);
int16_t EDIT_MACRO_INT_PARAMETER(const char *macro, const char *field, LPXLOPER argument, int16_t *out,
                                 int16_t may_default, int16_t check_min, int16_t min, int16_t check_max, int16_t max,
                                 int16_t default_value, int16_t allow_cell);
int16_t EDIT_MACRO_LONG_PARAMETER(const char *macro, const char *field, LPXLOPER argument, int32_t *out,
                                  int16_t may_default, int16_t check_min, int32_t min, int16_t check_max, int32_t max,
                                  int32_t default_value, int16_t allow_cell);
// out: room for max_length + 1 (and never less than the default text). Upper-cased.
int16_t EDIT_MACRO_STR_PARAMETER(const char *macro, const char *field, LPXLOPER argument, int16_t may_default,
                                 char *out, const char *default_text, int16_t max_length, int16_t allow_cell);
int16_t EDIT_MACRO_BOOL_PARAMETER(const char *macro, const char *field, LPXLOPER argument, int16_t may_default,
                                  int16_t *out, int16_t default_value);
// sheet_name: room for KV_SHEETNAME_ROOM (upper-cased on success). range_text: null, or room for
// KV_MACRO_RANGES_ROOM: the areas' R1C1 texts joined by the list separator, or the sheet's name
// whose definition is exactly that text. spare is never written.
int16_t EDIT_MACRO_RANGE_PARAMETER(const char *macro, const char *field, LPXLOPER argument, char *sheet_name,
                                   uint16_t *rows, uint16_t *columns, char *range_text, char *spare,
                                   uint16_t *areas);

// 1 when Excel is version 5 or later and its Function Wizard is open (ACTIVATE without argument
// fails or answers FALSE only there).
int16_t IS_IN_FUNCTION_WIZARD(void);

// ---- flat copies of argument values --------------------------------------------------------------
// The record followed by what it points to: a text (length byte and characters, then a 0) or
// the XLMREF of a reference; other types are the record alone.
int16_t GET_SIZE_NEEDED_TO_COPY_XLOPER(LPXLOPER argument, uint16_t *size);
// destination: room for GET_SIZE_NEEDED_TO_COPY_XLOPER's size, aligned as an XLOPER. 1.
int16_t COPY_FIRST_XLOPER_TO_SECOND(LPXLOPER argument, void *destination);

// Copies src into a field of room bytes, cut to fit: the editors have already bounded what
// reaches a record, so a cut here only guards the record.
void MACRO_COPY_TEXT(char *field, unsigned room, const char *src);
