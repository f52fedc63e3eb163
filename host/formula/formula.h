// formula — parse, evaluate, recalculate and translate spreadsheet formulas.
//
// A formula is parsed once into a compact tree (KV_FORMULA) and evaluated
// many times. References are kept relative to the formula's cell, the way the
// R1C1 form writes them, so one tree serves a formula copied down a column.
// Spreadsheet errors are values (KV_ERR), never failures of these routines.
#pragma once
#include "host/formula/context.h"

#define KV_MAX_FORMULA 1024 // longest formula text accepted
#define KV_MAX_DEPTH 64     // deepest nesting of parentheses and calls accepted

// ---- parsing ---------------------------------------------------------------------------
// Parses text (with or without the leading "=") written in style.r1c1 form with
// the style's separators, for a formula held at row/col. Returns null and puts a
// short reason into *error (may be null) when the text is not a formula.
KV_FORMULA *kv_formula_parse(const char *text, const KV_STYLE &style, uint16_t row, uint16_t col,
                             std::string *error);
// Forgiving: accepts null.
void kv_formula_free(KV_FORMULA *formula);

// The formula as text ("=..."), in the R1C1 or A1 form of `style`, for the cell
// row/col. Sheet prefixes are written as they were typed.
std::string kv_formula_text(const KV_FORMULA *formula, const KV_STYLE &style, uint16_t row, uint16_t col);

// Translates formula text between the two forms for the cell row/col. Returns 0
// and an empty out when the text does not parse (then error says why).
int kv_formula_to_r1c1(const char *a1_text, const KV_STYLE &style, uint16_t row, uint16_t col,
                       std::string *out, std::string *error);
int kv_formula_to_a1(const char *r1c1_text, const KV_STYLE &style, uint16_t row, uint16_t col,
                     std::string *out, std::string *error);

// ---- evaluation -------------------------------------------------------------------------
// The value of a formula held at sheet/row/col. References stay references
// (KV_REF) when the whole formula is one; callers that store a value use
// kv_value_of to take the cell's value out of it.
KV_VALUE kv_formula_eval(const KV_CONTEXT *ctx, const KV_FORMULA *formula, uint32_t sheet, uint16_t row,
                         uint16_t col);
// Parses and evaluates text once (kvhost eval); a text that does not parse
// gives #NAME? and puts the reason into *error (may be null).
KV_VALUE kv_eval_text(const KV_CONTEXT *ctx, const char *text, uint32_t sheet, uint16_t row, uint16_t col,
                      std::string *error);
// A plain value from any value: a single-cell reference gives that cell's
// value, a larger one its top-left cell's, an array its first item, missing
// gives blank.
KV_VALUE kv_value_of(const KV_CONTEXT *ctx, const KV_VALUE &value);

// ---- recalculation ------------------------------------------------------------------------
// Recalculates every formula of the sheet(s) in sheet order, computing a
// referenced formula first when it comes later. A formula that depends on
// itself gets #VALUE! (the cycle is cut; it never hangs). Macro sheets are
// skipped. Returns the number of formulas computed.
int kv_recalc_sheet(const KV_CONTEXT *ctx, uint32_t sheet);
int kv_recalc_sheets(const KV_CONTEXT *ctx, const uint32_t *sheets, int count);

// ---- references as text (TEXTREF, REFTEXT) ---------------------------------------------------
// Reads a reference text ("Sheet1!A1:B2", "[B.XLS]S!R1C1", "R[1]C", a union
// "A1,B2" written with the list separator) in the given form, relative to
// sheet/row/col. Names are not resolved. 0 when the text is not a reference.
int kv_parse_reference(const KV_CONTEXT *ctx, const char *text, bool r1c1, uint32_t sheet, uint16_t row,
                       uint16_t col, KV_VALUE *out);
// Writes an area as text: absolute ("$A$1:$B$2", "R1C1:R2C2"), with the
// sheet prefix when with_sheet is set ("[BOOK.XLS]Sheet1!", quoted when needed).
int kv_reference_text(const KV_CONTEXT *ctx, const KV_AREA &area, bool r1c1, bool with_sheet, std::string *out);

// ---- small texts ---------------------------------------------------------------------
// Column letters of a 0-based column ("A", "IV").
std::string kv_column_letters(uint16_t col);
// A number as the General format writes it: up to 15 significant digits.
std::string kv_number_text(double value);
// "#DIV/0!" and its siblings for an xlerr code.
const char *kv_error_text(uint16_t err);

// ---- direct calls ------------------------------------------------------------------------
// Calls a built-in function by name (SUM, MAX, MIN, ... as Excel4v's xlfSum
// asks), with the calling cell sheet/row/col. #NAME? for an unknown name,
// #VALUE! for a wrong argument count.
KV_VALUE kv_call_builtin(const KV_CONTEXT *ctx, const char *name, int count, const KV_VALUE *args, uint32_t sheet,
                         uint16_t row, uint16_t col);
