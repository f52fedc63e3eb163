// kvlang — the language specifics record.
#include "util/kvlang.h"

#include <cstring>

void KV_ENGLISH_SPECIFICS(INTERNATIONAL_REC *r)
{
    if (!r)
        return;
    memset(r, 0, sizeof *r);
    r->decimal_sep = '.';
    r->list_sep = ',';
    r->list_sep_text[0] = ',';
    r->row_letter = 'R';
    r->col_letter = 'C';
    r->row_letter_lower = 'r';
    r->col_letter_lower = 'c';
    r->date_sep = '/';
    r->time_sep = ':';
    r->date_order = 0;
    r->year_sym = 'y';
    r->month_sym = 'm';
    r->day_sym = 'd';
    r->hour_sym = 'h';
    r->minute_sym = 'm';
    r->second_sym = 's';
}

INTERNATIONAL_REC INTERNATIONAL_STRUCT = {
    '.', ',', {',', 0}, 0, 0, 'R', 'C', 'r', 'c', '/', ':', 0, 'y', 'm', 'd', 'h', 'm', 's',
};
