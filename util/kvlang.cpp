// kvlang — the language specifics record.
#include "util/kvlang.h"

#include <cstring>

// The English settings: the record before Excel's are read, and again after a failed read.
static constexpr INTERNATIONAL_REC ENGLISH_SPECIFICS = {
    '.', ',', {',', 0}, 0, 0, 'R', 'C', 'r', 'c', '/', ':', 0, 'y', 'm', 'd', 'h', 'm', 's',
};

void KV_ENGLISH_SPECIFICS(INTERNATIONAL_REC *r)
{
    if (!r)
        return;
    memset(r, 0, sizeof *r); // the padding as well as the fields
    *r = ENGLISH_SPECIFICS;
}

INTERNATIONAL_REC INTERNATIONAL_STRUCT = ENGLISH_SPECIFICS;
