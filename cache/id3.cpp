// id3 — the data cache, min/max rows, the incomplete-row scan, the scr array and symbol tables.
#include "cache/id3.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "addin/globals.h"
#include "engine/kvfile.h"
#include "kvaux/kvaux.h"
#include "sheet/lch.h"
#include "util/kvutil1.h"
#include "util/kvutil2.h"

#define RANGE_TOKEN_ROOM 28 // a range name of at most 27 characters
// READ_CELL passes this room to LCICLGETVALSTR, so a text buffer handed to READ_CELL must hold at
// least this many characters.
#define CELL_TEXT_ROOM 256

// Copies as much of source as fits in room (cutting is intended where it is used).
static void COPY_CUT(char *dest, size_t room, const char *source)
{
    // The scan stops at room - 1, which leaves one place for the closing zero: a room of 17 keeps
    // at most 16 characters. The room must be at least 1, because room - 1 would wrap around at 0.
    size_t n = strnlen(source, room - 1);
    memcpy(dest, source, n);
    dest[n] = 0;
}

// An internal or plain-text failure: the box, then 0 for the caller to return (the box itself
// answers with the button pressed, which would read as success).
static int FAIL(const char *text)
{
    ERRORBOX(text);
    return 0;
}

// The cache stores its marks for blank, bad and unknown cells in the same floats as the data, and
// they are recognised by exact comparison. Test a cached value here before doing arithmetic on it,
// since scaling a mark turns it into an ordinary number.
int16_t IS_CODE(float value)
{
    return (int16_t)(value == CACHE_BLANK || value == CACHE_BAD || value == CACHE_NOT_IN_TABLE);
}

// The count is in cells of four bytes, and *handle must be 0 on entry so that a live block is not
// lost. On success the caller owns an unlocked block. If the allocation or the lock fails, *handle
// is 0 again and there is nothing to free.
int16_t ALLOC_CACHE(int32_t count, HGLOBAL *handle)
{
    if (*handle)
        return (int16_t)FAIL("Internal Error: Notify ZWK - calling alloc_cache with non-null HANDLE");
    if (count < 0)
        return (int16_t)FAIL("Alloc_Cache Failed");
    GlobalCompact(0xFFFFFFFFu);
    *handle = GlobalAllocLabeled(GHND, (DWORD)count * 4, "alloc_cache (handle)");
    if (!*handle)
        return (int16_t)FAIL("Alloc_Cache Failed");
    float *cells = (float *)GlobalLock(*handle);
    if (!cells) {
        ERRORBOX("Lock Failed In alloc_cache");
        GlobalFree(*handle);
        *handle = 0;
        return 0;
    }
    // The cells are set to the blank mark rather than left with GHND's zero bytes, so a cell that
    // is not filled later counts as blank.
    for (int32_t i = 0; i < count; i++)
        cells[i] = CACHE_BLANK;
    GlobalUnlock(*handle);
    return 1;
}

// ---- scaling ------------------------------------------------------------------------------

float SCALE_VALUE(float value, float min, float max)
{
    // A straight line takes min to low_scale and max to high_scale. With scales -1 and 1 and a
    // span of 0 to 10, 7.5 gives -1 + 0.75 * 2 = 0.5. Nothing is clamped, so 12 gives 1.4. The
    // span must not be zero; for typed numbers MIN_AND_MAX_OK refuses an equal pair.
    const ALGOSTRUCT &a = G_ALGOSTRUCT;
    return a.low_scale + (value - min) / (max - min) * (a.high_scale - a.low_scale);
}

// Inverse of SCALE_VALUE: with scales -1 and 1 and a span of 0 to 10, 0.5 gives 0 + 1.5 * 10 / 2 =
// 7.5. It needs high_scale to differ from low_scale, and a mark must be filtered out before the
// call.
float UNSCALE_VALUE(float value, float min, float max)
{
    const ALGOSTRUCT &a = G_ALGOSTRUCT;
    return min + (value - a.low_scale) * (max - min) / (a.high_scale - a.low_scale);
}

// Turns the difference of two scaled values back into the column's own units. The offsets cancel,
// so only the ratio of the spans is applied: with scales -1 and 1 and a span of 0 to 10, 0.5 and
// -0.5 differ by 5. A returned 0 can be a real difference, so the caller must look at *flag to
// learn that one of the values was a mark.
float LPFLOAT_SUBTRACT(float a, float b, int16_t *flag, float min, float max)
{
    if (IS_CODE(a) || IS_CODE(b)) {
        *flag = 1;
        return 0.0f;
    }
    *flag = 0;
    return (max - min) * (a - b) / (G_ALGOSTRUCT.high_scale - G_ALGOSTRUCT.low_scale);
}

// ---- cells ----------------------------------------------------------------------------------

static void TRIM(char *text)
{
    // Only spaces are removed, not tabs or other white space. The test n > start keeps the second
    // loop from running past the first one on a text of spaces alone, which ends up empty.
    size_t start = 0, n = strlen(text);
    while (text[start] == ' ')
        start++;
    while (n > start && text[n - 1] == ' ')
        n--;
    // Source and destination overlap in the same buffer, hence memmove and not memcpy.
    memmove(text, text + start, n - start);
    text[n - start] = 0;
}

// The cast matters: toupper is undefined for negative values, which accented characters give where
// char is signed. Cell texts and table words both pass through here, so symbols match whatever
// their case.
static void UPPER(char *text)
{
    for (; *text; text++)
        *text = (char)toupper((unsigned char)*text);
}

// The cell's kind (VT_...) and, for numbers and texts, its value (texts trimmed, upper case).
// 0 after message 173 when it cannot be read.
static int READ_CELL(Cell_Object *cell, int16_t *type, float *number, char *text)
{
    // Text and number get defined values first, so callers may test text[0] whatever kind of cell
    // comes back.
    text[0] = 0;
    *number = 0;
    if (!LCICLGETVALTYPE(cell, type))
        return _SprintfErrorBox(173);
    if (*type == VT_NUMBER && !LCICLGETVALNUM(cell, number))
        return _SprintfErrorBox(173);
    if (*type == VT_STRING) {
        if (!LCICLGETVALSTR(cell, CELL_TEXT_ROOM, text))
            return _SprintfErrorBox(173);
        TRIM(text);
        UPPER(text);
    }
    return 1;
}

// Copies n bytes into a new block and returns it unlocked; the caller owns and frees it. On
// failure it returns 0 and leaves nothing allocated.
static HGLOBAL BLOCK_OF(const void *data, size_t n)
{
    HGLOBAL h = GlobalAllocLabeled(GHND, (DWORD)n, "read_tri_type_cell");
    void *p = h ? GlobalLock(h) : nullptr;
    if (!p) {
        if (h)
            GlobalFree(h);
        return 0;
    }
    memcpy(p, data, n);
    GlobalUnlock(h);
    return h;
}

// The result owns a new block for a number (one float) or a text (trimmed, upper case,
// zero-terminated), which the caller must free. The old tri->block is overwritten without being
// freed. A cell of another kind is still a successful read: it returns 1 with TRI_OTHER and leaves
// the judgement to MIN_AND_MAX_OK.
int16_t READTRITYPECELL(Cell_Object *cell, TRI_TYPE_CELL *tri)
{
    int16_t type;
    float number;
    char text[CELL_TEXT_ROOM];
    tri->kind = TRI_OTHER;
    tri->block = 0;
    if (!READ_CELL(cell, &type, &number, text))
        return 0;
    if (type == VT_BLANK || (type == VT_STRING && !text[0])) {
        tri->kind = TRI_BLANK;
    } else if (type == VT_NUMBER) {
        tri->block = BLOCK_OF(&number, 4);
        tri->kind = TRI_NUMBER;
    } else if (type == VT_STRING) {
        tri->block = BLOCK_OF(text, strlen(text) + 1);
        tri->kind = TRI_TEXT;
    } else {
        return 1;
    }
    // Without its block the cell is turned back to blank, so that later code does not take the
    // kind as a promise that there is something to lock.
    if ((tri->kind == TRI_NUMBER || tri->kind == TRI_TEXT) && !tri->block) {
        tri->kind = TRI_BLANK;
        return _SprintfErrorBox(26, "read_tri_type_cell");
    }
    return 1;
}

// Counterpart of READTRITYPECELL. Whatever is neither a text nor a number with a block, TRI_OTHER
// included, erases the cell.
int16_t WRITETRITYPECELL(Cell_Object *cell, const TRI_TYPE_CELL *tri)
{
    if (tri->kind == TRI_TEXT && tri->block) {
        const char *t = (const char *)GlobalLock(tri->block);
        int16_t ok = t ? LCICLSETCONTENTSSTR(cell, t) : 0;
        GlobalUnlock(tri->block);
        return ok;
    }
    if (tri->kind == TRI_NUMBER && tri->block) {
        const float *f = (const float *)GlobalLock(tri->block);
        int16_t ok = f ? LCICLSETCONTENTSNUM(cell, *f) : 0;
        GlobalUnlock(tri->block);
        return ok;
    }
    return LCICLERASE(cell);
}

// The block is read as a float without a look at the kind, so the caller must already know that it
// is TRI_NUMBER. A failed lock gives 0.
static float TRI_NUMBER_OF(const TRI_TYPE_CELL *tri)
{
    float v = 0;
    const float *f = (const float *)GlobalLock(tri->block);
    if (f)
        v = *f;
    GlobalUnlock(tri->block);
    return v;
}

// ---- min/max rows ---------------------------------------------------------------------------

// Builds the range object of range on file; 0 when there is no such range. A name the file
// does not define is told apart first, so that looking for a table is not reported as a
// failed Excel call.
static int FIND_RANGE(const char *file, const char *range, Range_Object *r)
{
    // Only a range reported as missing ends the search here; when the check fails for another
    // reason, construction is still tried. On success r belongs to the caller, who must pass it to
    // LCIRGDESTROY.
    int16_t missing = 0;
    if (!ALL_RANGES_EXIST(file, range, &missing) && missing)
        return 0;
    char full[KV_PATH_ROOM + 300];
    COMBINEFILERANGE(file, range, full, (int16_t)sizeof full);
    return full[0] && LCIRGCONSTRUCTADDR(full, r);
}

static int RANGE_EXISTS(const char *file, const char *range)
{
    Range_Object r{};
    if (!FIND_RANGE(file, range, &r))
        return 0;
    LCIRGDESTROY(&r);
    return 1;
}

// SPLIT_SYMTABNAME for callers that take its refusal as an internal error: after its own message,
// a box naming the reference and the caller, then 0.
static int16_t SPLIT_OR_FAIL(const char *data_file, const char *reference, char *file, char *range,
                             const char *caller)
{
    if (SPLIT_SYMTABNAME(data_file, reference, file, range))
        return 1;
    char text[KV_MESSAGE_ROOM];
    char shown[120];
    COPY_CUT(shown, sizeof shown, reference);
    snprintf(text, sizeof text, "Internal Error: Notify ZWK - symtabname %s in %s", shown, caller);
    return (int16_t)FAIL(text);
}

// Decides whether a column's last two rows can define its scaling. A text in the min cell names a
// symbol table and the max cell is then ignored; a number needs a larger number as its max. For a
// table only the existence of the range is checked here; its words are checked when
// READ_SYMTAB_INTO_MEMORY reads them.
int16_t MIN_AND_MAX_OK(TRI_TYPE_CELL *min_cell, TRI_TYPE_CELL *max_cell, uint16_t column, const char *data_file)
{
    switch (min_cell->kind) {
    case TRI_TEXT: {
        char reference[CELL_TEXT_ROOM] = {0};
        const char *t = (const char *)GlobalLock(min_cell->block);
        if (t)
            snprintf(reference, sizeof reference, "%s", t);
        GlobalUnlock(min_cell->block);
        if (!reference[0])
            return (int16_t)_SprintfErrorBox(103, column);
        char file[KV_PATH_ROOM + 300], range[300];
        if (!SPLIT_OR_FAIL(data_file, reference, file, range, "min_and_max_ok"))
            return 0;
        if (!RANGE_EXISTS(file, range))
            return (int16_t)_SprintfErrorBox(162, reference, file);
        return 1;
    }
    case TRI_NUMBER: {
        if (max_cell->kind != TRI_NUMBER)
            return (int16_t)_SprintfErrorBox(103, column);
        float lo = TRI_NUMBER_OF(min_cell), hi = TRI_NUMBER_OF(max_cell);
        // A reversed pair and an equal pair get different messages. The equal pair must be refused
        // as well, because SCALE_VALUE divides by max - min.
        if (hi < lo)
            return (int16_t)_SprintfErrorBox(104, column);
        if (hi == lo)
            return (int16_t)_SprintfErrorBox(264, column);
        return 1;
    }
    case TRI_BLANK:
        return (int16_t)_SprintfErrorBox(101, column);
    case TRI_OTHER:
        return (int16_t)_SprintfErrorBox(102, column);
    default:
        return (int16_t)FAIL("Internal Error: Notify ZWK - min_and_max_ok mincell.celltype");
    }
}

// Derives a column's min and max from its numbers, with the unseen data widening the result.
// Blanks in the column are skipped, while a word there fails with message 249; finding no number
// at all gives 250. Bounded columns take the observed range plus a margin, others a band around
// the mean, for which sum and n are gathered in the same pass.
int16_t MINMAX_OF_VALUES(const float *values, int32_t count, const float *unseen, int32_t unseen_count,
                         int16_t bounded, uint16_t column, float *min_out, float *max_out)
{
    double smallest = 0, largest = 0, sum = 0;
    int32_t n = 0;
    auto take = [&](float v) {
        if (n == 0 || v < smallest)
            smallest = v;
        if (n == 0 || v > largest)
            largest = v;
        sum += v;
        n++;
    };
    for (int32_t i = 0; i < count; i++) {
        if (values[i] == CACHE_BLANK)
            continue;
        if (IS_CODE(values[i]))
            return (int16_t)_SprintfErrorBox(249, column);
        take(values[i]);
    }
    for (int32_t i = 0; unseen && i < unseen_count; i++) {
        if (values && unseen[i] == CACHE_BLANK)
            continue;
        if (IS_CODE(unseen[i]))
            break; // a word in the unseen data ends its scan without a message
        take(unseen[i]);
    }
    if (n == 0)
        return (int16_t)_SprintfErrorBox(250, column);
    if (bounded) {
        // The margin is 1.5 percent of the range on each side: values from 0 to 100 give -1.5 and
        // 101.5. Equal values give no margin, so min equals max, and MIN_AND_MAX_OK refuses that
        // pair when BUILD_CACHE reads it back.
        double span = (largest - smallest) * 0.015;
        *min_out = (float)(smallest - span);
        *max_out = (float)(largest + span);
    } else {
        // The deviation needs the finished mean, hence a second pass. It divides by n, not n - 1:
        // the values 4 and 6 have mean 5 and deviation 1, which gives -1 and 11. In the column
        // itself only blanks need skipping, since the first pass has refused the other marks.
        double mean = sum / n, squares = 0;
        for (int32_t i = 0; i < count; i++)
            if (values[i] != CACHE_BLANK)
                squares += (values[i] - mean) * (values[i] - mean);
        for (int32_t i = 0; unseen && i < unseen_count; i++) {
            if (unseen[i] == CACHE_BLANK)
                continue;
            if (IS_CODE(unseen[i]))
                break; // the same cells as the sum: up to the first word
            squares += (unseen[i] - mean) * (unseen[i] - mean);
        }
        double sd = std::sqrt(squares / n);
        *min_out = (float)(mean - 6 * sd);
        *max_out = (float)(mean + 6 * sd);
    }
    return 1;
}

// ---- symbol tables ----------------------------------------------------------------------------

int16_t SPLIT_SYMTABNAME(const char *data_file, const char *reference, char *file_out, char *range_out)
{
    file_out[0] = range_out[0] = 0;
    // A reference without an exclamation mark is a bare range name and belongs to the data file;
    // otherwise it is split into file and range. The caller's buffers must hold KV_PATH_ROOM
    // characters for the file and 257 for the range.
    if (!strchr(reference, '!')) {
        if (!reference[0])
            return (int16_t)_SprintfErrorBox(162, reference, "");
        snprintf(file_out, KV_PATH_ROOM, "%s", data_file);
        snprintf(range_out, 257, "%s", reference);
        return 1;
    }
    if (!SPLITFILERANGE(reference, file_out, range_out) || !range_out[0])
        return (int16_t)_SprintfErrorBox(162, reference, "");
    // The format check works on a copy, so file_out keeps the name as it was split whatever the
    // call does to its argument.
    char checked[KV_PATH_ROOM];
    snprintf(checked, sizeof checked, "%s", file_out);
    if (!LONGFILEFORMAT(checked, "*", KV_PATH_ROOM))
        return (int16_t)_SprintfErrorBox(154, file_out);
    return 1;
}

// Turns a column of words into entries with numeric codes. A null word stands for a cell that is
// not text and is refused; an empty one is a gap. Codes count down from rows to 1 by row, and a
// gap uses up its code: RED, gap, GREEN, BLUE gives RED 4, GREEN 2, BLUE 1 and a count of 3. On
// success the caller owns the unlocked table.
int16_t BUILD_SYMTAB(const char *name, const char *const *words, uint16_t rows, HGLOBAL *table, uint16_t *count,
                     float *min_out, float *max_out)
{
    if (rows < 2)
        return (int16_t)_SprintfErrorBox(163);
    // The first pass only validates and counts gaps. As nothing is allocated yet, its refusals can
    // return directly, and the table can then be sized to the words alone.
    uint16_t gaps = 0;
    for (uint16_t i = 0; i < rows; i++) {
        if (!words[i])
            return (int16_t)_SprintfErrorBox(159, name, (unsigned)(i + 1));
        char word[CELL_TEXT_ROOM];
        snprintf(word, sizeof word, "%s", words[i]);
        TRIM(word);
        if (!word[0]) {
            gaps++;
            continue;
        }
        if (strlen(word) > KV_SYMBOL_MAX) {
            char first[17];
            COPY_CUT(first, sizeof first, word);
            return (int16_t)_SprintfErrorBox(161, name, first, (unsigned)KV_SYMBOL_MAX);
        }
    }
    if (gaps == rows)
        return (int16_t)_SprintfErrorBox(160, name);
    float low_adjust, high_adjust;
    // The scaling span comes from all the rows, gaps included, because the codes run over that
    // same range of 1 to rows.
    CALCULATE_MINMAX_ADJUSTMENTS(1.0f, (float)rows, &low_adjust, &high_adjust);
    *min_out = 1.0f + low_adjust;
    *max_out = (float)rows + high_adjust;
    *count = (uint16_t)(rows - gaps);
    *table = GlobalAllocLabeled(GHND, (DWORD)*count * sizeof(SYMTAB_ENTRY), "READ_SYMTAB_INTO_MEMORY (table)");
    if (!*table)
        return (int16_t)_SprintfErrorBox(26, "READ_SYMTAB_INTO_MEMORY");
    SYMTAB_ENTRY *entries = (SYMTAB_ENTRY *)GlobalLock(*table);
    if (!entries) {
        GlobalFree(*table);
        *table = 0;
        return (int16_t)_SprintfErrorBox(92, "read_symtab_into_memory");
    }
    uint16_t code = rows, k = 0;
    // The code drops in the loop header, so it also moves on when a gap is skipped. The entries
    // therefore stay in strictly falling order of code, which TRANSLATE_NUM_TO_SYMBOL depends on.
    for (uint16_t i = 0; i < rows; i++, code--) {
        char word[CELL_TEXT_ROOM];
        snprintf(word, sizeof word, "%s", words[i]);
        TRIM(word);
        UPPER(word);
        if (!word[0])
            continue;
        entries[k].code = code;
        // An entry holds its length in the first byte and then the zero-terminated word.
        // TRANSLATE_SYMBOL compares from the second byte, while TRANSLATE_NUM_TO_SYMBOL uses the
        // length to copy the entry.
        entries[k].symbol[0] = (char)strlen(word);
        memcpy(entries[k].symbol + 1, word, strlen(word) + 1);
        k++;
    }
    GlobalUnlock(*table);
    return 1;
}

// Finds the range a min cell names, reads the words of its first column and has BUILD_SYMTAB make
// the table. *table must be 0 on entry; on success it is an unlocked block that the caller gives
// to FREE_SYMBOL_TABLE. The column number serves only for the message about a missing reference.
int16_t READ_SYMTAB_INTO_MEMORY(const char *data_file, const char *reference, HGLOBAL *table, uint16_t *count,
                                float *min_out, float *max_out, uint16_t column)
{
    if (*table)
        return (int16_t)FAIL(
            "Internal Error: Notify ZWK - read_symtab_into_memory is receiving a non Null handle (never freed)");
    if (!data_file || !data_file[0])
        return (int16_t)FAIL("Internal Error: Notify ZWK - in read_symtab_into_memory.  passed blank filename "
                                 "instead of UNTITLENAME");
    if (!reference || !reference[0])
        return (int16_t)_SprintfErrorBox(101, column);
    char file[KV_PATH_ROOM + 300], range[300];
    if (!SPLIT_OR_FAIL(data_file, reference, file, range, "read_symtab_into_memory"))
        return 0;
    Range_Object r{};
    // The file named in the reference is tried first, then the data file. When the fallback
    // succeeds, file is replaced as well, because the cells below are read from that name.
    int found = FIND_RANGE(file, range, &r);
    if (!found && strcmp(file, data_file) != 0) {
        found = FIND_RANGE(data_file, range, &r);
        if (!found)
            return (int16_t)_SprintfErrorBox(18, reference, data_file);
        snprintf(file, sizeof file, "%s", data_file);
    } else if (!found) {
        return (int16_t)_SprintfErrorBox(162, reference, file);
    }
    uint16_t fc, fr, lc, lr;
    int ok = LCIRGGETCOORDS(&r, 1, &fc, &fr, &lc, &lr);
    LCIRGDESTROY(&r);
    if (!ok)
        return 0;
    // Both end rows count, so rows 5 to 9 make 5 words. Only the first area of the range is used.
    uint16_t rows = (uint16_t)(lr - fr + 1);
    if (rows < 2)
        return (int16_t)_SprintfErrorBox(163);

    // Only the first column counts; each cell's text is read once and kept for both passes, for
    // every row of the range however long the table is.
    HGLOBAL h_texts = GlobalAllocLabeled(GHND, (DWORD)rows * (KV_SYMBOL_MAX + 2), "read_symtab_into_memory (texts)");
    HGLOBAL h_words = GlobalAllocLabeled(GHND, (DWORD)rows * sizeof(const char *), "read_symtab_into_memory (words)");
    char *texts = h_texts ? (char *)GlobalLock(h_texts) : nullptr;
    const char **words = h_words ? (const char **)GlobalLock(h_words) : nullptr;
    // From here on failures are carried in ok instead of returning, so that both scratch blocks
    // and the cell reach the clean-up at the end.
    ok = 1;
    if (!h_texts || !h_words)
        ok = _SprintfErrorBox(26, "READ_SYMTAB_INTO_MEMORY");
    else if (!texts || !words)
        ok = _SprintfErrorBox(92, "read_symtab_into_memory");
    Cell_Object cell{};
    int have_cell = 0;
    if (ok) {
        have_cell = LCICLCONSTRUCTCOORDS(file, fc, fr, &cell);
        if (!have_cell)
            ok = _SprintfErrorBox(53);
    }
    for (uint16_t i = 0; i < rows && ok; i++) {
        int16_t type;
        float number;
        char text[CELL_TEXT_ROOM];
        ok = LCICLSETROW(&cell, (uint16_t)(fr + i)) && READ_CELL(&cell, &type, &number, text);
        if (!ok)
            break;
        // The three cases speak BUILD_SYMTAB's language: an empty string for a gap, a pointer into
        // the texts block for a word, and null for a number or other kind, which BUILD_SYMTAB
        // reports with its row.
        if (type == VT_BLANK) {
            words[i] = "";
        } else if (type == VT_STRING) {
            if (strlen(text) > KV_SYMBOL_MAX) {
                char first[17];
                COPY_CUT(first, sizeof first, text);
                ok = _SprintfErrorBox(161, reference, first, (unsigned)KV_SYMBOL_MAX);
                break;
            }
            // Each row has its own slot of KV_SYMBOL_MAX + 2 bytes, so the pointers in words stay
            // valid while later rows are read. The length test above ensures that the word fits
            // uncut.
            char *kept = texts + (size_t)i * (KV_SYMBOL_MAX + 2);
            COPY_CUT(kept, KV_SYMBOL_MAX + 2, text);
            words[i] = kept;
        } else {
            words[i] = nullptr;
        }
    }
    if (have_cell)
        LCICLDESTROY(&cell);
    if (ok)
        ok = BUILD_SYMTAB(reference, words, rows, table, count, min_out, max_out);
    // The scratch blocks can go whether or not the table was built, since BUILD_SYMTAB copies the
    // words into its entries. A block is unlocked only if its lock succeeded.
    if (h_texts) {
        if (texts)
            GlobalUnlock(h_texts);
        GlobalFree(h_texts);
    }
    if (h_words) {
        if (words)
            GlobalUnlock(h_words);
        GlobalFree(h_words);
    }
    return (int16_t)(ok ? 1 : 0);
}

// Gives a column's scaling limits in one of two ways. A numeric pair yields its two numbers and no
// table; a text yields the limits computed from the symbol table, and that table stays locked
// behind *locked. MIN_AND_MAX_OK must have accepted the pair, as any min that is not text is read
// as a number. The caller ends with FREE_SYMBOL_TABLE, which also drops the lock.
int16_t GET_SYMTAB_INFO(TRI_TYPE_CELL *min_cell, TRI_TYPE_CELL *max_cell, const char *data_file, uint16_t column,
                        HGLOBAL *table, uint16_t *count, float *min_out, float *max_out, SYMTAB_ENTRY **locked)
{
    *table = 0;
    *count = 0;
    *locked = nullptr;
    if (min_cell->kind != TRI_TEXT) {
        *min_out = TRI_NUMBER_OF(min_cell);
        *max_out = TRI_NUMBER_OF(max_cell);
        return 1;
    }
    char reference[CELL_TEXT_ROOM] = {0};
    const char *t = (const char *)GlobalLock(min_cell->block);
    if (t)
        snprintf(reference, sizeof reference, "%s", t);
    GlobalUnlock(min_cell->block);
    if (!READ_SYMTAB_INTO_MEMORY(data_file, reference, table, count, min_out, max_out, column))
        return 0;
    *locked = (SYMTAB_ENTRY *)GlobalLock(*table);
    if (!*locked) {
        FREE_SYMBOL_TABLE(table, *count);
        return (int16_t)_SprintfErrorBox(92, "get_symtab_info");
    }
    return 1;
}

// The word must already be trimmed and in upper case, as READ_CELL leaves it, because the
// comparison is exact. If a word occurs twice, the earlier row and so the higher code wins. *code
// is set only on success, and a null table simply means no match.
int16_t TRANSLATE_SYMBOL(const char *word, const SYMTAB_ENTRY *table, uint16_t count, uint16_t *code)
{
    if (!table)
        return 0;
    for (uint16_t i = 0; i < count; i++)
        if (strcmp(table[i].symbol + 1, word) == 0) {
            *code = table[i].code;
            return 1;
        }
    return 0;
}

// Finds the entry whose code lies nearest to an unscaled value and reports how far away it is. The
// walk relies on falling codes and stops at the first neighbouring pair whose lower code the value
// reaches. With codes 4, 2, 1 and value 2.7 the pair is 4 and 2, so 2 is taken with a distance of
// 0.7. A tie goes to the higher code.
int16_t TRANSLATE_NUM_TO_SYMBOL(const SYMTAB_ENTRY *table, uint16_t count, char *counted_out, int16_t room,
                                float value, float *distance)
{
    if (!table || count == 0)
        return 0;
    // The last entry, which has the lowest code, is the answer when the value lies below all codes
    // or the table has a single entry; the loop then finds nothing.
    uint16_t taken = (uint16_t)(count - 1);
    for (uint16_t i = 0; i + 1 < count; i++)
        if (value >= table[i + 1].code) {
            float here = std::fabs(value - table[i].code), next = std::fabs(value - table[i + 1].code);
            taken = next < here ? (uint16_t)(i + 1) : i;
            break;
        }
    *distance = std::fabs(value - table[taken].code);
    // The copy takes the length byte, the word and its closing zero, hence length + 2. The
    // unsigned cast keeps a length byte from being read as negative.
    size_t n = (size_t)(uint8_t)table[taken].symbol[0] + 2;
    if ((int)n > room)
        return (int16_t)FAIL(
            "Internal Error: Notify ZWK - In translate_num_to_symbol.  symbol not declared long enough");
    memcpy(counted_out, table[taken].symbol, n);
    return 1;
}

void FREE_SYMBOL_TABLE(HGLOBAL *table, uint16_t count)
{
    if (!*table)
        return;
    // GET_SYMTAB_INFO hands its table over locked, so any locks are released before the block is
    // freed. A handle of 0 is accepted, which lets BUILD_CACHE call this for numeric columns too.
    while (GlobalFlags(*table) & GMEM_LOCKCOUNT)
        GlobalUnlock(*table);
    GlobalFree(*table);
    *table = 0;
}

// Words the answer by how close the value is to a code: up to 0.32 the word alone, up to 0.4 with
// PROBABLE before it, beyond that UNDECIDED. With codes 3 and 2, a value of 2.35 lies 0.35 from 2
// and gives PROBABLE with that word. The caller's buffer needs 40 characters.
int16_t SCALE_TRANSLATE_TEXT(float unscaled, const SYMTAB_ENTRY *table, uint16_t count, char *out)
{
    char counted[23];
    float d;
    if (!TRANSLATE_NUM_TO_SYMBOL(table, count, counted, sizeof counted, unscaled, &d))
        return 0;
    const char *word = counted + 1;
    if (d > 0.4f)
        strcpy(out, "UNDECIDED");
    else if (d > 0.32f)
        snprintf(out, 40, "PROBABLE %s", word);
    else
        snprintf(out, 40, "%s", word);
    return 1;
}

int16_t WRITE_SCALE_TRANSLATE(Cell_Object *cell, float value, int16_t translate, int16_t unscale,
                              const SYMTAB_ENTRY *table, uint16_t count, float min, float max, int16_t round)
{
    // Symbol codes are compared in unscaled units, so translating implies unscaling even when the
    // caller did not ask for it.
    if (translate)
        unscale = 1;
    // The blank test has to come before unscaling, which would turn the mark into an ordinary
    // number.
    if (value == CACHE_BLANK)
        return LCICLERASE(cell);
    if (unscale)
        value = UNSCALE_VALUE(value, min, max);
    char text[40];
    // Without a table, or when no symbol can be found, the cell gets the number instead.
    if (translate && table && SCALE_TRANSLATE_TEXT(value, table, count, text))
        return LCICLSETCONTENTSSTR(cell, text);
    if (round)
        value = ROUNDFLOAT(value, 100000.0f);
    return LCICLSETCONTENTSNUM(cell, value);
}

// ---- reading cells into the cache --------------------------------------------------------------

int16_t READLPFLOAT(Cell_Object *cell, float *value, float min, float max, uint16_t symbols,
                    const SYMTAB_ENTRY *table)
{
    // Converts one cell to its cached form: numbers are scaled, and words are replaced by their
    // code and then scaled the same way. Unknown words and unusable kinds are stored as marks and
    // still return 1; REPORT_ON_CACHE_ERRORS deals with them later. Only a cell that cannot be
    // read returns 0.
    int16_t type;
    float number;
    char text[CELL_TEXT_ROOM];
    if (!READ_CELL(cell, &type, &number, text))
        return 0;
    if (type == VT_BLANK || (type == VT_STRING && !text[0])) {
        *value = CACHE_BLANK;
    } else if (type == VT_NUMBER) {
        *value = SCALE_VALUE(number, min, max);
    } else if (type == VT_STRING) {
        // The code is read only after TRANSLATE_SYMBOL has succeeded, as it is left unset
        // otherwise.
        uint16_t code;
        *value = TRANSLATE_SYMBOL(text, table, symbols, &code) ? SCALE_VALUE((float)code, min, max)
                                                                : CACHE_NOT_IN_TABLE;
    } else {
        *value = CACHE_BAD;
    }
    return 1;
}

// One area of a range list: its worksheet block.
struct AREA {
    // Both ends are inclusive, so columns 3 to 5 make a width of 3.
    uint16_t first_col, first_row, last_col, last_row;
};

// The areas of every range of the list on file, in order (at most room). 0 after a message.
static int AREAS_OF_LIST(const char *file, const char *ranges, AREA *areas, int room, int *count, char *bad)
{
    *count = 0;
    // Each pass takes the token at start, and next then carries the position of the one after it;
    // an empty token ends the list. An empty list therefore succeeds with a count of 0, which
    // callers must test themselves. The bad buffer needs 300 characters and is filled only for a
    // range without areas.
    int16_t start = 0, next = 0;
    for (;;) {
        char token[300];
        int16_t cut = 0;
        GET_NEXT_TOKEN(ranges, token, sizeof token, &cut, start, &next);
        if (!token[0])
            return 1;
        if (strlen(token) > RANGE_TOKEN_ROOM - 1)
            return FAIL("Internal Error: Notify ZWK -: rangename too large for get_next_token in build_cache");
        start = next;
        char full[KV_PATH_ROOM + 300];
        COMBINEFILERANGE(file, token, full, (int16_t)sizeof full);
        Range_Object r{};
        if (!full[0] || !LCIRGCONSTRUCTADDR(full, &r))
            return FAIL("Internal Error: Notify ZWK -: 'read_range_into_cache' Unable To Construct Addr");
        char name[300];
        uint16_t n = 0;
        LCIRGGETNAMEANDSUBRANGES(&r, name, &n);
        if (n == 0) {
            snprintf(bad, 300, "%s", token);
            LCIRGDESTROY(&r);
            return 0;
        }
        // All areas or none: a list cut short would give fewer columns than the cache has.
        int whole = 1;
        // Areas are numbered from 1 to n. The range object is destroyed after the loop on success
        // and failure alike.
        for (uint16_t a = 1; whole && a <= n; a++) {
            if (*count >= room) {
                whole = FAIL("Internal Error: Notify ZWK - build_cache: too many areas in the range list");
                break;
            }
            AREA &x = areas[(*count)++];
            whole = LCIRGGETCOORDS(&r, a, &x.first_col, &x.first_row, &x.last_col, &x.last_row);
        }
        LCIRGDESTROY(&r);
        if (!whole)
            return 0;
    }
}

// Room of the area arrays in this code. A list with a 65th area fails in AREAS_OF_LIST instead of
// being cut.
#define MAX_AREAS 64

// Reads rows cells of a worksheet column into values: numbers as they are, blanks as
// CACHE_BLANK, anything else as CACHE_NOT_IN_TABLE (a word for the min/max rules). 0 after a
// message.
static int READ_COLUMN_VALUES(const char *file, uint16_t col, uint16_t first_row, uint16_t rows, float *values)
{
    // With no rows this succeeds without touching the worksheet or values.
    if (rows == 0)
        return 1;
    Cell_Object cell{};
    if (!LCICLCONSTRUCTCOORDS(file, col, first_row, &cell))
        return _SprintfErrorBox(53);
    int ok = 1;
    for (uint16_t i = 0; ok && i < rows; i++) {
        int16_t type;
        float number;
        char text[CELL_TEXT_ROOM];
        ok = LCICLSETROW(&cell, (uint16_t)(first_row + i)) && READ_CELL(&cell, &type, &number, text);
        if (ok)
            values[i] = (type == VT_BLANK || (type == VT_STRING && !text[0])) ? CACHE_BLANK
                        : type == VT_NUMBER                                      ? number
                                                                                 : CACHE_NOT_IN_TABLE;
    }
    LCICLDESTROY(&cell);
    return ok;
}

// Where the unseen data's cache column k lies: its worksheet column, first row and row count.
// 0 when the unseen ranges have no such column (then there is nothing to widen the span with).
static int UNSEEN_COLUMN_ORIGIN(uint16_t k, uint16_t *col, uint16_t *first_row, uint16_t *rows)
{
    if (!TRAINRECALL.data_file[0] || !TRAINRECALL.data_ranges[0])
        return 0;
    AREA areas[MAX_AREAS];
    int count = 0;
    char bad[300];
    if (!AREAS_OF_LIST(TRAINRECALL.data_file, TRAINRECALL.data_ranges, areas, MAX_AREAS, &count, bad))
        return 0;
    uint16_t seen = 0;
    // Walks the areas from left to right with seen as the number of cache columns already passed.
    // For areas 3 and 2 columns wide, k = 4 is past the first area (seen becomes 3) and falls on
    // the second column of the second.
    for (int a = 0; a < count; a++) {
        uint16_t width = (uint16_t)(areas[a].last_col - areas[a].first_col + 1);
        if (k < seen + width) {
            *col = (uint16_t)(areas[a].first_col + (k - seen));
            *first_row = areas[a].first_row;
            *rows = (uint16_t)(areas[count - 1].last_row - areas[count - 1].first_row + 1);
            return 1;
        }
        seen = (uint16_t)(seen + width);
    }
    return 0;
}

// Fills a blank min/max pair of a column from its data rows (AUTOMATIC_MINMAX): col is the
// worksheet column, k its cache column, column the number messages give. With unseen data the
// same column of the unseen ranges widens the span.
static int AUTOMATIC_MINMAX(const char *file, uint16_t col, uint16_t first_row, uint16_t data_rows, uint16_t k,
                            uint16_t column, int16_t bounded, int16_t is_output)
{
    uint16_t unseen_col = 0, unseen_row = 0, unseen_rows = 0;
    if (G_TRAINPARSTRUCT.use_unseen && !UNSEEN_COLUMN_ORIGIN(k, &unseen_col, &unseen_row, &unseen_rows))
        unseen_rows = 0;
    HGLOBAL h = 0, hu = 0;
    // At least one cell is requested even without data rows, because a movable block of size 0
    // cannot be locked. MINMAX_OF_VALUES still gets the true row count.
    if (!ALLOC_CACHE(data_rows ? data_rows : 1, &h))
        return 0;
    if (unseen_rows && !ALLOC_CACHE(unseen_rows, &hu)) {
        GlobalFree(h);
        return 0;
    }
    float *values = (float *)GlobalLock(h);
    float *unseen = hu ? (float *)GlobalLock(hu) : nullptr;
    int ok = values && (!hu || unseen);
    if (!ok)
        _SprintfErrorBox(92, "automatic_minmax");
    ok = ok && READ_COLUMN_VALUES(file, col, first_row, data_rows, values);
    ok = ok && (!unseen || READ_COLUMN_VALUES(TRAINRECALL.data_file, unseen_col, unseen_row, unseen_rows, unseen));
    float lo = 0, hi = 0;
    // Inputs take the observed range plus its margin whatever the setting; only outputs use the
    // band of six deviations, and only when bounded is off.
    ok = ok && MINMAX_OF_VALUES(values, data_rows, unseen, unseen ? unseen_rows : 0, (int16_t)(bounded || !is_output),
                                column, &lo, &hi);
    if (ok) {
        // The range's two last rows; without data rows, the two rows below its first row.
        uint16_t min_row = (uint16_t)(data_rows ? first_row + data_rows : first_row + 1);
        Cell_Object cell{};
        ok = LCICLCONSTRUCTCOORDS(file, col, min_row, &cell);
        if (!ok)
            _SprintfErrorBox(53);
        // With first_row 2 and 10 data rows, the min goes to row 12 and the max to row 13. These
        // are the cells BUILD_CACHE reads back as last_row - 1 and last_row.
        ok = ok && LCICLSETCONTENTSNUM(&cell, lo) && LCICLSETROW(&cell, (uint16_t)(min_row + 1)) &&
             LCICLSETCONTENTSNUM(&cell, hi);
        LCICLDESTROY(&cell);
    }
    if (unseen)
        GlobalUnlock(hu);
    if (hu)
        GlobalFree(hu);
    if (values)
        GlobalUnlock(h);
    GlobalFree(h);
    return ok;
}


// Reads the ranges into a new cache stored column by column, so row r of a column is at column *
// rows + r. Mode 0 reads data with its two min/max rows, fills the shared MINMAX_HANDLE and, when
// unseen data is in use, calls itself in mode 3 for that. Other modes scale with the array an
// earlier mode 0 run left, so they need that run first. Mode 1 leaves the columns beyond the
// inputs blank.
int16_t BUILD_CACHE(const char *file, const char *ranges, uint16_t *rows, uint16_t *columns, int16_t mode,
                    HGLOBAL *cache, const char *unseen_file, const char *unseen_ranges, uint16_t *unseen_rows,
                    uint16_t *unseen_columns, HGLOBAL *unseen_cache)
{
    if (*cache)
        return (int16_t)FAIL("Internal Error: Notify ZWK - Calling build_cache without freeing prior cache first");
    WAITINGMSG("Reading Worksheet");
    AREA areas[MAX_AREAS];
    int count = 0, ok = 1;
    char bad[300] = {0};
    if (!AREAS_OF_LIST(file, ranges, areas, MAX_AREAS, &count, bad) || count == 0)
        ok = 0;
    *rows = *columns = 0;
    for (int a = 0; ok && a < count; a++) {
        *columns = (uint16_t)(*columns + areas[a].last_col - areas[a].first_col + 1);
        *rows = (uint16_t)(areas[a].last_row - areas[a].first_row + 1);
    }
    // Rows are read by their place in the first area's count: an area of another height would
    // be read beyond its end or only in part.
    for (int a = 1; ok && a < count; a++)
        if (areas[a].last_row - areas[a].first_row != areas[0].last_row - areas[0].first_row)
            ok = _SprintfErrorBox(150);
    if (ok && mode == 0 && *rows < 3) // the min and max rows and at least one pattern
        ok = _SprintfErrorBox(171);
    const uint16_t inputs = G_NETSIZES_STRUCT.layer_nodes[0];

    // Mode 0: blank min/max pairs are offered to be filled, then the array is made.
    if (ok && mode == 0) {
        // Two column numbers run side by side: column is the place in the cache, which tells
        // inputs from outputs, and c is the worksheet column used for reading and messages.
        int asked = 0;
        uint16_t column = 0;
        for (int a = 0; ok && a < count; a++)
            for (uint16_t c = areas[a].first_col; ok && c <= areas[a].last_col; c++, column++) {
                Cell_Object cell{};
                TRI_TYPE_CELL tri{};
                uint16_t min_row = (uint16_t)(areas[a].last_row - 1);
                ok = LCICLCONSTRUCTCOORDS(file, c, min_row, &cell) && READTRITYPECELL(&cell, &tri);
                LCICLDESTROY(&cell);
                // Only the kind matters in this pass, so the block is freed at once. The pair is
                // read again further down, after any blank ones have been filled in.
                if (tri.block)
                    GlobalFree(tri.block);
                if (!ok || tri.kind != TRI_BLANK)
                    continue;
                // The question is put once, at the first blank min cell, and a yes covers the
                // remaining columns too. A caller of type 2 is not asked, and its blank pairs are
                // filled directly.
                if (!asked && TYPE_OF_CALLER != 2) {
                    asked = 1;
                    char text[KV_MESSAGE_ROOM];
                    _SprintfMessage(text, 248);
                    if (QUESTIONBOX(text, MB_YESNO) != IDYES) {
                        if (G_TRAINPARSTRUCT.use_unseen) {
                            _SprintfMessage(text, 256);
                            PAUSE(text);
                        }
                        ok = 0;
                        break;
                    }
                }
                uint16_t data_rows = (uint16_t)(*rows >= 2 ? *rows - 2 : 0);
                ok = AUTOMATIC_MINMAX(file, c, areas[a].first_row, data_rows, column, c, G_MINMAX_IS_BOUNDED,
                                      column >= inputs);
            }
        TASKSWITCH(0, nullptr);
        // The array is made only now because its size depends on the total number of columns.
        ok = ok && ALLOCMINMAX(&MINMAX_HANDLE, *columns);
    }
    ok = ok && ALLOC_CACHE((int32_t)*rows * *columns, cache);

    float *cells = ok ? (float *)GlobalLock(*cache) : nullptr;
    if (ok && !cells)
        ok = _SprintfErrorBox(92, "read_range_into_cache");
    TRI_TYPE_CELL *minmax = nullptr;
    if (ok && MINMAX_HANDLE) {
        minmax = (TRI_TYPE_CELL *)GlobalLock(MINMAX_HANDLE);
        if (!minmax)
            ok = _SprintfErrorBox(92, "read_range_into_cache (minmax_handle)");
    }
    if (ok && !minmax)
        ok = FAIL("Internal Error: Notify ZWK - build_cache has no min/max array");
    uint16_t column = 0;
    for (int a = 0; ok && a < count; a++)
        for (uint16_t c = areas[a].first_col; ok && c <= areas[a].last_col; c++, column++) {
            if (column >= GlobalSize(MINMAX_HANDLE) / (2 * sizeof(TRI_TYPE_CELL))) {
                ok = FAIL("Internal Error: Notify ZWK - build_cache column beyond the min/max array");
                break;
            }
            // The array holds the min cells of all columns first and then the max cells: with 5
            // columns, column 2 uses entries 2 and 7. The offset is this cache's own width, so it
            // must equal the width the array was made for. For unseen data the width check further
            // down ensures that before the mode 3 call.
            TRI_TYPE_CELL &lo = minmax[column], &hi = minmax[*columns + column];
            Cell_Object cell{};
            if (!LCICLCONSTRUCTCOORDS(file, c, areas[a].first_row, &cell)) {
                ok = _SprintfErrorBox(53);
                break;
            }
            if (mode == 0) {
                ok = LCICLSETROW(&cell, (uint16_t)(areas[a].last_row - 1)) && READTRITYPECELL(&cell, &lo);
                // A text in the min row means a symbol table, so the max row is not read and its
                // entry is marked blank.
                if (ok && lo.kind == TRI_TEXT) {
                    hi.kind = TRI_BLANK;
                } else if (ok) {
                    ok = LCICLSETROW(&cell, areas[a].last_row) && READTRITYPECELL(&cell, &hi);
                }
                ok = ok && MIN_AND_MAX_OK(&lo, &hi, c, file);
                if (ok && lo.kind == TRI_TEXT) {
                    // completed with the data file so the table is found from any sheet
                    char *t = (char *)GlobalLock(lo.block);
                    if (t && !strchr(t, '!')) {
                        char full[KV_PATH_ROOM + 300];
                        COMBINEFILERANGE(file, t, full, (int16_t)sizeof full);
                        // The full name has been built before this point because t points into the
                        // block that is now released. The new block then takes its place in the
                        // min/max array.
                        GlobalUnlock(lo.block);
                        GlobalFree(lo.block);
                        lo.block = BLOCK_OF(full, strlen(full) + 1);
                        if (!lo.block)
                            ok = _SprintfErrorBox(26, "read_tri_type_cell");
                    } else if (t) {
                        GlobalUnlock(lo.block);
                    }
                }
            }
            HGLOBAL table = 0;
            uint16_t symbols = 0;
            float lo_v = 0, hi_v = 1;
            SYMTAB_ENTRY *entries = nullptr;
            ok = ok && GET_SYMTAB_INFO(&lo, &hi, file, c, &table, &symbols, &lo_v, &hi_v, &entries);
            for (uint16_t r = 0; ok && r < *rows; r++) {
                int32_t index = (int32_t)column * *rows + r;
                // In mode 1 the columns after the inputs are not read from the worksheet. With 10
                // rows and 3 inputs, index 30 is the first cell of column 3, where the blanks
                // begin.
                if (mode == 1 && index >= (int32_t)*rows * inputs) {
                    cells[index] = CACHE_BLANK;
                    continue;
                }
                if (mode == 0 && r >= *rows - 2) { // the min/max rows, stored scaled as the limits
                    cells[index] = entries ? CACHE_BLANK : SCALE_VALUE(r == *rows - 2 ? lo_v : hi_v, lo_v, hi_v);
                    continue;
                }
                ok = LCICLSETROW(&cell, (uint16_t)(areas[a].first_row + r));
                int16_t type = VT_BLANK;
                ok = ok && LCICLGETVALTYPE(&cell, &type);
                // A number in a symbol column is refused here; READLPFLOAT would scale it as if it
                // were a symbol's code.
                if (ok && entries && type != VT_STRING && type != VT_BLANK) {
                    ok = _SprintfErrorBox(112, (unsigned)(areas[a].first_row + r), (unsigned)c);
                    break;
                }
                ok = ok && READLPFLOAT(&cell, &cells[index], lo_v, hi_v, symbols, entries);
            }
            // Runs once per column, also after a failure, and releases the lock taken by
            // GET_SYMTAB_INFO. Numeric columns arrive with a handle of 0, which is accepted.
            FREE_SYMBOL_TABLE(&table, symbols);
            LCICLDESTROY(&cell);
        }
    if (minmax)
        GlobalUnlock(MINMAX_HANDLE);
    if (cells)
        GlobalUnlock(*cache);

    if (ok && mode == 0 && G_TRAINPARSTRUCT.use_unseen && unseen_cache) {
        // The unseen data must have the Expert's columns, no more and no fewer.
        AREA unseen_areas[MAX_AREAS];
        int unseen_count = 0;
        char unseen_bad[300] = {0};
        uint16_t unseen_width = 0;
        ok = AREAS_OF_LIST(unseen_file, unseen_ranges, unseen_areas, MAX_AREAS, &unseen_count, unseen_bad);
        for (int a = 0; ok && a < unseen_count; a++)
            unseen_width = (uint16_t)(unseen_width + unseen_areas[a].last_col - unseen_areas[a].first_col + 1);
        if (ok && unseen_width > *columns)
            ok = _SprintfErrorBox(220, (int)*columns);
        else if (ok && unseen_width < *columns)
            ok = _SprintfErrorBox(222, (int)*columns);
    }
    // Mode 3 treats every row as data and borrows the Expert's limits by column position, which is
    // why the widths were compared first. It is called without an unseen cache of its own, so the
    // recursion ends there.
    if (ok && mode == 0 && G_TRAINPARSTRUCT.use_unseen && unseen_cache)
        ok = BUILD_CACHE(unseen_file, unseen_ranges, unseen_rows, unseen_columns, 3, unseen_cache, nullptr, nullptr,
                         nullptr, nullptr, nullptr);
    WAITINGMSG(nullptr);
    // *cache was 0 on entry, so a handle found here was made by this call. The min/max array is
    // freed only in mode 0, the mode that creates it; the other modes merely use it.
    if (!ok) {
        if (*cache)
            GlobalFree(*cache), *cache = 0;
        if (unseen_cache && *unseen_cache)
            GlobalFree(*unseen_cache), *unseen_cache = 0;
        if (mode == 0)
            FREEMINMAX(&MINMAX_HANDLE);
        return 0;
    }
    return 1;
}

// ---- the incomplete-row scan and the scr array -------------------------------------------------

static const char *KIND_NAME(int16_t kind)
{
    switch (kind) {
    case KV_DATA_TRAIN: return "Train";
    case KV_DATA_UNSEEN: return "Unseen";
    case KV_DATA_ASK: return "Ask";
    default: return "Chart";
    }
}

// Checks a cache for marks that make it unusable, drops incomplete rows and counts the rest.
// *abort starts at 1 and is cleared only at the very end, so every early return means stop. The
// cache is changed on the way: an incomplete row gets a blank in its first column.
void REPORT_ON_CACHE_ERRORS(uint16_t rows, uint16_t columns, int16_t *abort, HGLOBAL cache, int16_t kind,
                            uint16_t *usable_rows)
{
    *abort = 1;
    *usable_rows = 0;
    float *cells = (float *)GlobalLock(cache);
    if (!cells) {
        _SprintfErrorBox(92, "report_on_cache");
        return;
    }
    HGLOBAL scr_handle = 0;
    SCR_ENTRY *scr = nullptr;
    const RECALLSTRUCT *recall = kind == KV_DATA_UNSEEN ? &TRAINRECALL : &CURRENTRECALL;
    // The worksheet places in messages come from the scr array only when it covers every
    // column of this cache (the ranges on record may differ from those the cache was read from).
    if (GET_SCR_ARRAY(&scr_handle, kind, recall) && GlobalSize(scr_handle) / sizeof(SCR_ENTRY) >= columns)
        scr = (SCR_ENTRY *)GlobalLock(scr_handle);
    const TRI_TYPE_CELL *minmax = MINMAX_HANDLE ? (const TRI_TYPE_CELL *)GlobalLock(MINMAX_HANDLE) : nullptr;
    const uint16_t inputs = G_NETSIZES_STRUCT.layer_nodes[0];
    // In training data the last two rows hold the min/max pair and are not patterns, so 12 rows
    // give 10 to examine. The other kinds have no such rows.
    uint16_t examined = kind == KV_DATA_TRAIN ? (uint16_t)(rows >= 2 ? rows - 2 : 0) : rows;
    uint16_t incomplete = 0, empty = 0;
    int blank_in_later_input = 0, stop = 0;
    for (uint16_t r = 0; r < examined && !stop; r++) {
        int blanks = 0, reals = 0;
        for (uint16_t c = 0; c < columns; c++) {
            float v = cells[(int32_t)c * rows + r];
            // With the scr array, messages name the real worksheet row and column; without it they
            // fall back to the position in the cache, counted from 1.
            unsigned row = scr ? (unsigned)(scr[c].row + r) : (unsigned)(r + 1);
            unsigned col = scr ? (unsigned)scr[c].col : (unsigned)(c + 1);
            if (v == CACHE_NOT_IN_TABLE) {
                // The same mark has two causes. In a column with a symbol table the word is
                // missing from the table; in a numeric column there should be no word at all.
                if (minmax && minmax[c].kind == TRI_TEXT)
                    _SprintfErrorBox(37, row, col, KIND_NAME(kind));
                else
                    _SprintfErrorBox(165, col, KIND_NAME(kind));
                stop = 1;
                break;
            }
            if (v == CACHE_BAD) {
                _SprintfErrorBox(81, row, col, KIND_NAME(kind));
                stop = 1;
                break;
            }
            if (v == CACHE_BLANK) {
                blanks++;
                if (c > 0 && c < inputs)
                    blank_in_later_input = 1;
            } else {
                reals++;
            }
            // As soon as a row has shown both a blank and a value it is incomplete, and the rest
            // of it is not looked at. Since cells[r] is row r of column 0, writing the blank there
            // marks the row for anyone who tests its first cell.
            if (blanks && reals) {
                incomplete++;
                cells[r] = CACHE_BLANK;
                break;
            }
        }
        // A row counts as empty only without a single value. An incomplete row has at least one,
        // so no row is counted twice.
        if (!stop && reals == 0)
            empty++;
    }
    if (minmax)
        GlobalUnlock(MINMAX_HANDLE);
    if (scr_handle) {
        GlobalUnlock(scr_handle);
        GlobalFree(scr_handle);
    }
    GlobalUnlock(cache);
    if (stop)
        return;
    // Nothing usable is left. Which message follows depends on whether a blank was seen in an
    // input after the first.
    if (incomplete + empty >= examined) {
        if (inputs > 1 && !blank_in_later_input)
            _SprintfErrorBox(259, KIND_NAME(kind));
        else
            _SprintfErrorBox(27, KIND_NAME(kind));
        return;
    }
    *usable_rows = (uint16_t)(examined - incomplete - empty);
    // Only a caller of type 1 is asked whether to go on without the dropped rows. Answering no
    // leaves *abort at 1, although *usable_rows is already set.
    if (TYPE_OF_CALLER == 1 && (incomplete || empty)) {
        char text[KV_MESSAGE_ROOM];
        _SprintfMessage(text, 155, (unsigned)incomplete, KIND_NAME(kind), (unsigned)empty,
                        kind == KV_DATA_TRAIN ? "Train Expert" : "Proceed");
        if (QUESTIONBOX(text, MB_YESNO) != IDYES)
            return;
    }
    *abort = 0;
}

// Lists for each cache column its worksheet column and first row, in the order BUILD_CACHE uses,
// so row r of cache column c lies at scr[c].row + r. On success the caller owns the unlocked block
// and frees it; otherwise *out is 0. The recall argument is used only for unseen data, since the
// other kinds take their ranges from the globals.
int16_t GET_SCR_ARRAY(HGLOBAL *out, int16_t kind, const RECALLSTRUCT *recall)
{
    const char *file = nullptr, *ranges = nullptr;
    switch (kind) {
    case KV_DATA_TRAIN: file = G_TRAINPARSTRUCT.train_file, ranges = G_TRAINPARSTRUCT.train_ranges; break;
    case KV_DATA_ASK: file = CURRENTRECALL.data_file, ranges = CURRENTRECALL.data_ranges; break;
    case KV_DATA_UNSEEN: file = recall->data_file, ranges = recall->data_ranges; break;
    default: file = G_CHARTSTRUCT.chart_file, ranges = G_CHARTSTRUCT.chart_columns; break;
    }
    *out = 0;
    // Having no file or no ranges on record is not reported as an error; it just returns 0.
    if (!file[0] || !ranges[0])
        return 0;
    AREA areas[MAX_AREAS];
    int count = 0;
    char bad[300];
    if (!AREAS_OF_LIST(file, ranges, areas, MAX_AREAS, &count, bad))
        return 0;
    uint16_t columns = 0;
    for (int a = 0; a < count; a++)
        columns = (uint16_t)(columns + areas[a].last_col - areas[a].first_col + 1);
    if (columns == 0)
        return 0;
    *out = GlobalAllocLabeled(GHND, (DWORD)columns * sizeof(SCR_ENTRY), "get_scr_array");
    if (!*out)
        return (int16_t)_SprintfErrorBox(26, "GET_SCR_ARRAY");
    SCR_ENTRY *scr = (SCR_ENTRY *)GlobalLock(*out);
    if (!scr) {
        GlobalFree(*out);
        *out = 0;
        return (int16_t)_SprintfErrorBox(92, "get_scr_array");
    }
    // The index k runs on across the areas: columns 2 to 3 and then column 5 fill entries 0, 1 and
    // 2.
    uint16_t k = 0;
    for (int a = 0; a < count; a++)
        for (uint16_t c = areas[a].first_col; c <= areas[a].last_col; c++, k++) {
            scr[k].col = c;
            scr[k].row = areas[a].first_row;
        }
    GlobalUnlock(*out);
    return 1;
}

// Tells whether two columns of data share a worksheet cell; the caller must know that both lie on
// the same sheet, as only columns and rows are compared.
int16_t SCR_OVERLAPS(const SCR_ENTRY *a, const SCR_ENTRY *b, uint16_t rows_a, uint16_t rows_b)
{
    if (a->col != b->col || rows_a == 0 || rows_b == 0)
        return 0;
    // The ends are inclusive and computed in 32 bits, so a block near the last row cannot wrap
    // around. Five rows from row 2 end at 6: a block starting at row 6 overlaps, one starting at
    // row 7 does not.
    int32_t a_end = (int32_t)a->row + rows_a - 1, b_end = (int32_t)b->row + rows_b - 1;
    return (int16_t)(a->row <= b_end && b->row <= a_end);
}
