// kvlang — the language specifics of Excel that texts depend on: separators, R1C1 letters,
// date order. One global record, filled once at load by GET_LANGUAGE_SPECIFICS and only read
// afterwards; until then it holds English settings, so the text routines work from the start.
#pragma once
#include <cstdint>

struct INTERNATIONAL_REC {
    char decimal_sep;          // decimal separator
    char list_sep;             // separates areas, ranges and names in every list text
    char list_sep_text[2];     // list_sep as a one-character text (the joiner of built lists)
    int32_t empty_sheet_size;  // bytes of a freshly saved empty worksheet file; 0 = not measured
    int32_t empty_macro_size;  // bytes of a freshly saved empty macro sheet file
    char row_letter;           // R1C1 row letter ("R")
    char col_letter;           // R1C1 column letter ("C")
    char row_letter_lower;
    char col_letter_lower;
    char date_sep;
    char time_sep;
    uint16_t date_order;       // 0 month-day-year, 1 day-month-year, 2 year-month-day
    char year_sym, month_sym, day_sym, hour_sym, minute_sym, second_sym;
};

extern INTERNATIONAL_REC INTERNATIONAL_STRUCT;

// Back to the English settings (tests and a failed read of Excel's settings).
void KV_ENGLISH_SPECIFICS(INTERNATIONAL_REC *record);
