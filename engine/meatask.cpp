// meatask — asking one worksheet row at a time: the one-line cache, symbol lookups straight on
// the sheet, the outputs written back, the "OUTHIDDEN" sheet, and the block routines of the charts.
#include "engine/meatask.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "addin/framewrk.h"
#include "addin/globals.h"
#include "addin/pending.h"
#include "engine/kvlearn.h"
#include "engine/train_pending.h"
#include "kvaux/algo.h"
#include "kvaux/kvaux.h"
#include "kvmesh/kvmesh.h"
#include "platform/kvdlg/kvdlg.h"
#include "sheet/lch.h"
#include "util/kvutil1.h"
#include "util/kvutil2.h"

// Runs a neural net over worksheet rows one by one: input cells are scaled into a one-line float
// array, the net is recalled on it, and the answers go back to the sheet as numbers or symbol
// words. DOASK drives this: PREPARE_ASK acquires what the run needs, ASK_ROWS loops over the rows,
// and DOASK then releases everything. Symbol words are looked up directly on the sheet for each
// cell, so no symbol table is held between rows. The routines share CURRENTNET, CURRENTRECALL and
// the min/max table behind MINMAX_HANDLE, and they take inputs first and outputs after them in
// each array. A second group works on a whole block of cached rows or checks whether data ranges
// overlap.
#define KV_REF_ROOM 260
#define KV_ASK_REF_TEXT_ROOM 365 // a file-qualified range text and its terminator

// ---- small helpers ---------------------------------------------------------------------------

static uint16_t ASK_INPUTS(void)
{
    return (uint16_t)CURRENTNET.layer_size[0];
}

static uint16_t ASK_OUTPUTS(void)
{
    // Layer 0 holds the inputs and the hidden layers follow, so the output layer comes right after
    // them: with 2 hidden layers it is layer 3.
    return (uint16_t)CURRENTNET.layer_size[CURRENTNET.num_hidden_layers + 1];
}

// The number of a TRI_NUMBER entry; 0 when it holds none.
static int TRI_NUMBER_OF(const TRI_TYPE_CELL *tri, float *value)
{
    if (tri->kind != TRI_NUMBER || !tri->block)
        return 0;
    const float *p = (const float *)GlobalLock(tri->block);
    // The result of the error box is passed on as this function's own, so the failure path counts
    // on it being 0; the same pattern is used throughout these routines.
    if (!p)
        return _SprintfErrorBox(92, "trans_one_line");
    *value = *p;
    GlobalUnlock(tri->block);
    return 1;
}

// The text of a TRI_TEXT entry into out (room bytes); "" when it holds none.
static void TRI_TEXT_OF(const TRI_TYPE_CELL *tri, char *out, int room)
{
    out[0] = 0;
    if (tri->kind != TRI_TEXT || !tri->block)
        return;
    const char *p = (const char *)GlobalLock(tri->block);
    if (!p)
        return;
    // strncpy adds no terminator when the text fills the room, so the next line sets the last byte
    // itself.
    strncpy(out, p, (size_t)room - 1);
    out[room - 1] = 0;
    GlobalUnlock(tri->block);
}

static int SAME_FILE(const char *a, const char *b)
{
    // The comparison ignores case by upper-casing both names; LSTRUPR works in place, so it gets
    // copies and the callers' names stay as they are.
    char x[KV_REF_ROOM], y[KV_REF_ROOM];
    strncpy(x, a, sizeof x - 1);
    x[sizeof x - 1] = 0;
    strncpy(y, b, sizeof y - 1);
    y[sizeof y - 1] = 0;
    LSTRUPR(x);
    LSTRUPR(y);
    return strcmp(x, y) == 0;
}

// Where a symbol table lies: its file, column and first and last rows.
struct TABLE_PLACE {
    char name[KV_REF_ROOM]; // the reference as the min row gives it, for messages
    char file[KV_REF_ROOM];
    uint16_t col, first_row, last_row;
};

// 1 when the range exists in file, with its first column's rows.
static int FIND_RANGE(const char *file, const char *range, TABLE_PLACE *place)
{
    char address[KV_ASK_REF_TEXT_ROOM];
    COMBINEFILERANGE(file, range, address, (int16_t)sizeof address);
    Range_Object object;
    if (!address[0] || !LCIRGCONSTRUCTADDR(address, &object))
        return 0;
    uint16_t first_col = 0, first_row = 0, last_col = 0, last_row = 0;
    int ok = LCIRGGETCOORDS(&object, 1, &first_col, &first_row, &last_col, &last_row);
    // The range object is released before its result is tested, so a failed coordinate read does
    // not leak it.
    LCIRGDESTROY(&object);
    if (!ok)
        return 0;
    // The place is filled only after the range was found, so a failed first search leaves nothing
    // half written for the second one in LOCATE_TABLE. The name field is not set here;
    // LOCATE_TABLE does that at its end.
    strncpy(place->file, file, sizeof place->file - 1);
    place->file[sizeof place->file - 1] = 0;
    place->col = first_col;
    place->first_row = first_row;
    place->last_row = last_row;
    return 1;
}

// The table a min entry refers to, found as the in-memory reader finds it: in the reference's
// file, else in the ask file. 1 with the place, 0 after a message.
static int LOCATE_TABLE(const char *ask_file, const TRI_TYPE_CELL *min_entry, uint16_t column, TABLE_PLACE *place)
{
    char reference[KV_REF_ROOM], file[KV_REF_ROOM], range[KV_REF_ROOM];
    TRI_TEXT_OF(min_entry, reference, sizeof reference);
    if (!reference[0])
        return _SprintfErrorBox(101, (unsigned)column);
    if (!SPLIT_SYMTABNAME(ask_file, reference, file, range)) {
        char text[KV_REF_ROOM + 64];
        snprintf(text, sizeof text, "Internal Error: Notify ZWK - symtabname %s in translate_one_line", reference);
        ERRORBOXWITHHOOK(text);
        return 0;
    }
    // The second search runs only when the reference named another file; repeating it in the same
    // file would give the same answer. Message 18 reports that both files were tried, message 162
    // that the ask file alone was.
    if (!FIND_RANGE(file, range, place)) {
        int differ = !SAME_FILE(file, ask_file);
        if (!differ || !FIND_RANGE(ask_file, range, place))
            return differ ? _SprintfErrorBox(18, range, file) : _SprintfErrorBox(162, range, file);
    }
    // A table needs at least two rows. This also keeps the scaling range built from it in
    // TABLE_MINMAX from starting at a single point, since n is then 2 or more.
    if (place->last_row <= place->first_row)
        return _SprintfErrorBox(163);
    strcpy(place->name, reference);
    return 1;
}

// A cell object on the table's sheet at its first row.
static int TABLE_CELL(const TABLE_PLACE *place, Cell_Object *cell)
{
    // On success the caller owns the cell and has to release it with LCICLDESTROY; on failure the
    // message has already been shown.
    if (LCICLCONSTRUCTCOORDS(place->file, place->col, place->first_row, cell))
        return 1;
    char text[KV_REF_ROOM + 64];
    snprintf(text, sizeof text, "Internal Error: Notify ZWK -, Cant Make Cell In File %s", place->file);
    ERRORBOXWITHHOOK(text);
    return 0;
}

// The scaling range of a table of n rows.
static void TABLE_MINMAX(const TABLE_PLACE *place, float *min_out, float *max_out)
{
    // Words have the codes 1 to n, one per table row with gaps counted too, so a table in rows 5
    // to 9 gives n = 5. The adjustments are then added to both ends, and reading and writing must
    // use this same range for a code to survive the round trip.
    float n = (float)(place->last_row - place->first_row + 1), low = 0.0f, high = 0.0f;
    CALCULATE_MINMAX_ADJUSTMENTS(1.0f, n, &low, &high);
    *min_out = 1.0f + low;
    *max_out = n + high;
}

// 1 when the scr array has an entry for every column of the Expert.
static int SCR_COVERS(HGLOBAL scr_handle)
{
    return GlobalSize(scr_handle) / sizeof(SCR_ENTRY) >= (DWORD)(ASK_INPUTS() + ASK_OUTPUTS());
}

// A scr array of the kind that covers every column of the Expert, in *handle; 0 otherwise (a
// shorter one is freed after an internal error: reading past it would read foreign memory).
static int COVERING_SCR_ARRAY(HGLOBAL *handle, int16_t kind, const RECALLSTRUCT *recall)
{
    if (!GET_SCR_ARRAY(handle, kind, recall))
        return 0;
    // The caller gets a handle only when the array is wide enough, and then has to free it; on the
    // short path it is freed here and the handle zeroed, so later cleanup does not free it twice.
    if (SCR_COVERS(*handle))
        return 1;
    GlobalFree(*handle);
    *handle = 0;
    ERRORBOXWITHHOOK("Internal Error: Notify ZWK - scr array shorter than the Expert's columns");
    return 0;
}

// ---- reading one row ---------------------------------------------------------------------------

int16_t GET_SYMBOL_IN_ROW(Cell_Object *table_cell, uint16_t row, char *word, int16_t *is_text)
{
    // Returns 0 only when the sheet cannot be read. Otherwise it returns 1 with one of three
    // answers: an empty word for a blank cell, an empty word with is_text 0 for a cell that is
    // neither blank nor text, or the trimmed upper-case word.
    word[0] = 0;
    *is_text = 1;
    int16_t type = 0;
    if (!LCICLSETROW(table_cell, row) || !LCICLGETVALTYPE(table_cell, &type))
        return 0;
    if (type == VT_BLANK)
        return 1;
    if (type != VT_STRING) {
        *is_text = 0;
        return 1;
    }
    char text[256];
    if (!LCICLGETVALSTR(table_cell, (int16_t)sizeof text, text))
        return 0;
    REMOVE_SURROUNDING_BLANKS(text);
    LSTRUPR(text);
    strncpy(word, text, KV_ASK_WORD_ROOM - 1);
    word[KV_ASK_WORD_ROOM - 1] = 0;
    return 1;
}

// Turns a word into its code by scanning the table's rows on the sheet. A return of 0 has two
// meanings, told apart by hard_failure: 1 means the table itself could not be used, 0 means the
// table is good but lacks this word. READONELINEFLOAT stops the ask on the first and merely skips
// the row on the second. The word must arrive trimmed and in upper case, because the table entries
// are compared in that form.
int16_t TRANSLATE_ONELINE_SYMBOL(const char *ask_file, const char *word, const TRI_TYPE_CELL *min_entry,
                                 const TRI_TYPE_CELL *max_entry, float *code, float *min_out, float *max_out,
                                 uint16_t row, uint16_t col, int16_t *hard_failure)
{
    *hard_failure = 0;
    TABLE_PLACE place;
    if (!LOCATE_TABLE(ask_file, min_entry, col, &place)) {
        *hard_failure = 1;
        return 0;
    }
    // The scaling range depends on the table's size alone, so it is set before the search and does
    // not depend on the word being found.
    TABLE_MINMAX(&place, min_out, max_out);
    Cell_Object cell;
    if (!TABLE_CELL(&place, &cell)) {
        *hard_failure = 1;
        return 0;
    }
    int found = 0, words = 0;
    // The scan runs from the top and ends at the first match, so for a word listed twice the upper
    // row decides. An unreadable cell or one that is not text ends it as a hard failure, while
    // blank cells are passed over.
    for (uint16_t r = place.first_row; r <= place.last_row && !found && !*hard_failure; r++) {
        char entry[KV_ASK_WORD_ROOM];
        int16_t is_text = 1;
        if (!GET_SYMBOL_IN_ROW(&cell, r, entry, &is_text)) {
            *hard_failure = 1;
            _SprintfErrorBox(173);
        } else if (!is_text) {
            *hard_failure = 1;
            _SprintfErrorBox(159, place.name, (unsigned)(r - place.first_row + 1));
        } else if (entry[0]) {
            words++;
            // Codes count from the bottom row upwards: in a table in rows 5 to 9, a word in row 5
            // gets 9 - 5 + 1 = 5 and a word in row 9 gets 1. ONELINE_TRANSLATE_NUM inverts this
            // formula, so the two must change together.
            if (strcmp(entry, word) == 0) {
                *code = (float)(place.last_row - r + 1);
                found = 1;
            }
        }
    }
    LCICLDESTROY(&cell);
    if (found || *hard_failure)
        return found ? 1 : 0;
    // A table with no words at all is a fault of the table rather than of the asked cell, so it
    // counts as a hard failure.
    if (!words) {
        *hard_failure = 1;
        return _SprintfErrorBox(160, place.name);
    }
    return _SprintfErrorBox(37, (unsigned)row, (unsigned)col, "Ask");
}

// Reads one input cell and scales it. A return of 0 ends the whole ask; 1 means the run can go on,
// and skip_row then tells whether this row can be asked. A blank cell sets skip_row alone, whereas
// a cell of the wrong kind or an unknown word also sets faulty, which ASK_ROWS counts.
int16_t READONELINEFLOAT(const char *ask_file, Cell_Object *cell, float *value, const TRI_TYPE_CELL *min_entry,
                         const TRI_TYPE_CELL *max_entry, uint16_t row, uint16_t col, int16_t *skip_row,
                         int16_t *faulty, int16_t silent)
{
    *skip_row = 0;
    int16_t type = 0;
    if (!LCICLGETVALTYPE(cell, &type)) {
        if (!silent)
            _SprintfErrorBox(173);
        *faulty = 1;
        return 0;
    }
    if (type == VT_BLANK) {
        *value = CACHE_BLANK;
        *skip_row = 1;
        return 1;
    }
    if (type == VT_NUMBER) {
        float number = 0.0f, min = 0.0f, max = 0.0f;
        // The kind of the min entry decides what a column holds: a number in a symbol column makes
        // the row faulty but does not end the ask.
        if (min_entry->kind != TRI_NUMBER) {
            if (!silent)
                _SprintfErrorBox(112, (unsigned)row, (unsigned)col);
            *faulty = *skip_row = 1;
            return 1;
        }
        if (!LCICLGETVALNUM(cell, &number)) {
            if (!silent)
                _SprintfErrorBox(173);
            *faulty = 1;
            return 0;
        }
        if (!TRI_NUMBER_OF(min_entry, &min) || !TRI_NUMBER_OF(max_entry, &max))
            return 0;
        *value = SCALE_VALUE(number, min, max);
        return 1;
    }
    if (type == VT_STRING) {
        char text[256];
        if (min_entry->kind != TRI_TEXT) {
            if (!silent)
                _SprintfErrorBox(48, (unsigned)row, (unsigned)col);
            *faulty = *skip_row = 1;
            return 1;
        }
        if (!LCICLGETVALSTR(cell, (int16_t)sizeof text, text)) {
            if (!silent)
                _SprintfErrorBox(173);
            *faulty = 1;
            return 0;
        }
        REMOVE_SURROUNDING_BLANKS(text);
        // A cell holding only blanks is treated like an empty one: the row is skipped without
        // being called faulty.
        if (!text[0]) {
            *value = CACHE_BLANK;
            *skip_row = 1;
            return 1;
        }
        LSTRUPR(text);
        float code = 0.0f, min = 0.0f, max = 0.0f;
        int16_t hard = 0;
        if (TRANSLATE_ONELINE_SYMBOL(ask_file, text, min_entry, max_entry, &code, &min, &max, row, col, &hard)) {
            *value = SCALE_VALUE(code, min, max);
            return 1;
        }
        *value = CACHE_NOT_IN_TABLE;
        *faulty = *skip_row = 1;
        // An unknown word costs only this row, but a table that cannot be used would fail on the
        // following rows as well, so the ask ends there.
        return hard ? 0 : 1;
    }
    *value = CACHE_BAD;
    *faulty = *skip_row = 1;
    return 1;
}

// Fills the inputs of one row and marks the row as not to be asked by putting CACHE_BLANK into
// line[0]; ASK_ROWS tests just that entry. A return of 1 therefore means the row was dealt with,
// not that it holds a pattern.
int16_t FILL_ONE_LINE_CACHE(const char *ask_file, float *line, const SCR_ENTRY *scr, uint16_t row_index,
                            Cell_Object *cell, const TRI_TYPE_CELL *minmax, int16_t *faulty, int16_t silent)
{
    uint16_t inputs = ASK_INPUTS(), columns = (uint16_t)(inputs + ASK_OUTPUTS());
    *faulty = 0;
    for (uint16_t c = inputs; c < columns; c++)
        line[c] = CACHE_BLANK;
    for (uint16_t j = 0; j < inputs; j++) {
        // Each scr entry gives a column's first data cell, so the row index is added to it: a
        // column starting in row 4 is read in row 6 for index 2.
        uint16_t row = (uint16_t)(scr[j].row + row_index), col = scr[j].col;
        if (!LCICLSETROW(cell, row) || !LCICLSETCOL(cell, col))
            return 0;
        // The minmax array holds the min entries of all columns followed by the max entries. With
        // 3 inputs and 2 outputs, input 1 has its min at 1 and its max at 5 + 1 = 6.
        int16_t skip = 0;
        if (!READONELINEFLOAT(ask_file, cell, &line[j], &minmax[j], &minmax[columns + j], row, col, &skip, faulty,
                              silent))
            return 0;
        // The first unusable input settles the row, so later cells are not read. The marker goes
        // into entry 0 whichever column failed, overwriting a value that may already be there.
        if (skip) {
            line[0] = CACHE_BLANK;
            return 1;
        }
    }
    return 1;
}

// ---- writing one row ----------------------------------------------------------------------------

int16_t ONELINE_TRANSLATE_NUM(uint16_t first_row, uint16_t last_row, Cell_Object *table_cell, char *word,
                              float value, float *distance)
{
    // Finds the word whose code lies nearest to the value and how far off it is. The value is
    // first limited to 1..n, so an answer beyond the table's ends counts as exactly the first or
    // last code, with its distance measured from there.
    word[0] = 0;
    float n = (float)(last_row - first_row + 1);
    float x = value < 1.0f ? 1.0f : (value > n ? n : value);
    // Inverts the code formula and rounds: for rows 5 to 9 and a value of 4.2, 9 - 4.2 + 1.5 = 6.3
    // is cut to row 6, whose code is 4, at a distance of 0.2.
    long nearest = (long)((float)last_row - x + 1.5f);
    if (nearest < first_row)
        nearest = first_row;
    if (nearest > last_row)
        nearest = last_row;
    char found[KV_ASK_WORD_ROOM];
    int16_t is_text = 1;
    if (!GET_SYMBOL_IN_ROW(table_cell, (uint16_t)nearest, found, &is_text))
        return 0;
    // GET_SYMBOL_IN_ROW leaves the word empty for a blank cell and for one that is not text, so
    // both count as a gap here.
    long taken = found[0] ? nearest : -1;
    if (taken < 0) {
        // The nearest row is a gap: the nearest words below and above it compete.
        char below[KV_ASK_WORD_ROOM] = "", above[KV_ASK_WORD_ROOM] = "";
        long below_row = -1, above_row = -1;
        // Each search stops at its first word, so the buffer still holds that word when the loop
        // ends, and the row stays -1 when there was none.
        for (long r = nearest + 1; r <= last_row && below_row < 0; r++) {
            if (!GET_SYMBOL_IN_ROW(table_cell, (uint16_t)r, below, &is_text))
                return 0;
            if (below[0])
                below_row = r;
        }
        for (long r = nearest - 1; r >= first_row && above_row < 0; r--) {
            if (!GET_SYMBOL_IN_ROW(table_cell, (uint16_t)r, above, &is_text))
                return 0;
            if (above[0])
                above_row = r;
        }
        // Neither side has a word, so the table has none at all and nothing can be written.
        if (below_row < 0 && above_row < 0)
            return 0;
        float below_gap = below_row < 0 ? 0.0f : std::fabs((float)(last_row - below_row + 1) - x);
        float above_gap = above_row < 0 ? 0.0f : std::fabs((float)(last_row - above_row + 1) - x);
        // The gaps are measured in codes from the unrounded value. In rows 5 to 9 with row 7
        // empty, 3.2 lies 0.8 from row 6 (code 4) and 1.2 from row 8 (code 2), so the upper word
        // is taken. A tie also goes to the upper word.
        int take_above = below_row < 0 || (above_row >= 0 && above_gap <= below_gap);
        taken = take_above ? above_row : below_row;
        strcpy(found, take_above ? above : below);
    }
    strcpy(word, found);
    *distance = std::fabs((float)(last_row - taken + 1) - x);
    return 1;
}

// Writes one output cell. The value is scaled back when unscale is set, and becomes a word only
// when translate is set and the column has a symbol table; otherwise the number itself is written,
// which for a symbol column is the code.
int16_t ONELINE_WRITE_SCALE_TRANSLATE(const char *ask_file, Cell_Object *cell, float value, int16_t translate,
                                      int16_t unscale, const TRI_TYPE_CELL *min_entry,
                                      const TRI_TYPE_CELL *max_entry, int16_t round, uint16_t column)
{
    // A blank answer must clear the cell, or an earlier answer would remain there.
    if (value == CACHE_BLANK)
        return LCICLERASE(cell);
    float min = 0.0f, max = 0.0f;
    int symbols = min_entry->kind == TRI_TEXT;
    TABLE_PLACE place;
    if (symbols) {
        // The table is located even when no words are wanted, because the scaling range of a
        // symbol column comes from its row count.
        if (!LOCATE_TABLE(ask_file, min_entry, column, &place))
            return 0;
        TABLE_MINMAX(&place, &min, &max);
    } else if (!TRI_NUMBER_OF(min_entry, &min) || !TRI_NUMBER_OF(max_entry, &max))
        return 0;
    if (unscale)
        value = UNSCALE_VALUE(value, min, max);
    if (!translate || !symbols)
        return LCICLSETCONTENTSNUM(cell, round ? ROUNDFLOAT(value, 100000.0f) : value);
    Cell_Object table;
    if (!TABLE_CELL(&place, &table))
        return 0;
    char word[KV_ASK_WORD_ROOM];
    float distance = 0.0f;
    int ok = ONELINE_TRANSLATE_NUM(place.first_row, place.last_row, &table, word, value, &distance);
    LCICLDESTROY(&table);
    if (!ok)
        return 0;
    char text[KV_ASK_WORD_ROOM + 16];
    // The distance from the nearest word decides how sure the text sounds: 0.2 gives the plain
    // word, 0.35 gives PROBABLE and the word, 0.45 gives UNDECIDED. Next to a gap the distance can
    // exceed 0.5, as 0.8 in a table with an empty row, and that too ends as UNDECIDED.
    if (distance > 0.4f)
        strcpy(text, "UNDECIDED");
    else if (distance > 0.32f)
        snprintf(text, sizeof text, "PROBABLE %s", word);
    else
        strcpy(text, word);
    return LCICLSETCONTENTSSTR(cell, text);
}

// Writes the answers of one row, taken from behind the inputs in the line. A failed cell does not
// stop the remaining outputs from being written, but the result is then 0 and ASK_ROWS ends the
// run.
int16_t WRITE_ONE_LINE_ASK_OUTPUTS(const float *line, uint16_t row_index, const char *ask_file, const SCR_ENTRY *scr,
                                   const TRI_TYPE_CELL *minmax, Cell_Object *cell, int16_t unscale, int16_t translate)
{
    uint16_t inputs = ASK_INPUTS(), outputs = ASK_OUTPUTS(), columns = (uint16_t)(inputs + outputs);
    int16_t all = 1;
    for (uint16_t i = 0; i < outputs; i++) {
        const SCR_ENTRY *entry = &scr[inputs + i];
        if (!LCICLSETROW(cell, (uint16_t)(entry->row + row_index)) || !LCICLSETCOL(cell, entry->col) ||
            !ONELINE_WRITE_SCALE_TRANSLATE(ask_file, cell, line[inputs + i], translate, unscale,
                                           &minmax[inputs + i], &minmax[columns + inputs + i], 0, entry->col))
            all = 0;
    }
    return all;
}

// Erases the output cells of a row that is not asked.
static int ERASE_ROW_OUTPUTS(const SCR_ENTRY *scr, uint16_t row_index, Cell_Object *cell)
{
    // Old answers beside a row that was not asked would look like its results, so they are
    // cleared.
    uint16_t inputs = ASK_INPUTS();
    for (uint16_t i = 0; i < ASK_OUTPUTS(); i++) {
        const SCR_ENTRY *entry = &scr[inputs + i];
        if (!LCICLSETROW(cell, (uint16_t)(entry->row + row_index)) || !LCICLSETCOL(cell, entry->col))
            return 0;
        LCICLERASE(cell);
    }
    return 1;
}

// ---- the "OUTHIDDEN" sheet ------------------------------------------------------------------------

static int PUT_TEXT(Cell_Object *cell, uint16_t row, uint16_t col, const char *text)
{
    // The column is checked before the cell is moved, so a net too wide for the sheet ends with
    // message 5 instead of a write past the last column.
    if (col > KV_SHEET_LAST_COLUMN)
        return _SprintfErrorBox(5, (unsigned)KV_SHEET_LAST_COLUMN);
    return LCICLSETROW(cell, row) && LCICLSETCOL(cell, col) && LCICLSETCONTENTSSTR(cell, text);
}

// Writes layer names in row 1 and node names in row 2, from column 2 on, as column 1 is kept for
// the pattern names. Node numbers go on after the inputs: with 3 inputs, 2 hidden nodes and 1
// output, Node_4 and Node_5 stand in columns 2 and 3, column 4 stays empty and Node_6 stands in
// column 5.
int16_t WRITE_OUTHIDDEN_TITLES(Cell_Object *cell)
{
    uint16_t col = 2, node = (uint16_t)(ASK_INPUTS() + 1);
    int16_t last = (int16_t)(CURRENTNET.num_hidden_layers + 1);
    for (int16_t layer = 1; layer <= last; layer++) {
        char title[32];
        if (layer < last)
            snprintf(title, sizeof title, "hidden_layer_%u", (unsigned)layer);
        else
            strcpy(title, "output_layer");
        if (!PUT_TEXT(cell, 1, col, title))
            return 0;
        for (int16_t k = 0; k < CURRENTNET.layer_size[layer]; k++, col++, node++) {
            snprintf(title, sizeof title, "Node_%u", (unsigned)node);
            if (!PUT_TEXT(cell, 2, col, title))
                return 0;
        }
        col++; // one empty column between layers
    }
    return 1;
}

// Writes the current output of each hidden and output node, so it has to run right after the
// recall of its row, before the next one replaces the values. Row index 0 goes to sheet row 3,
// below the two title rows, as Pattern_1.
int16_t WRITE_OUTHIDDEN_TO_SHEET(Cell_Object *cell, uint16_t row_index)
{
    uint16_t row = (uint16_t)(row_index + 3), col = 2;
    char title[32];
    snprintf(title, sizeof title, "Pattern_%u", (unsigned)(row_index + 1));
    if (!PUT_TEXT(cell, row, 1, title))
        return 0;
    int16_t last = (int16_t)(CURRENTNET.num_hidden_layers + 1);
    for (int16_t layer = 1; layer <= last; layer++) {
        const NODE_RECORD *nodes = CURRENTNET.layer[layer].ptr_nodes;
        for (int16_t k = 0; k < CURRENTNET.layer_size[layer]; k++, col++) {
            if (col > KV_SHEET_LAST_COLUMN)
                return _SprintfErrorBox(5, (unsigned)KV_SHEET_LAST_COLUMN);
            if (!nodes || !LCICLSETROW(cell, row) || !LCICLSETCOL(cell, col) ||
                !LCICLSETCONTENTSNUM(cell, nodes[k].output))
                return 0;
        }
        // Skips the same empty column as WRITE_OUTHIDDEN_TITLES; the two column walks must stay in
        // step or values would stand under the wrong node names.
        col++;
    }
    return 1;
}

// ---- block routines of the charts -----------------------------------------------------------------

int16_t CALCULATE_ASK_ON_ROW(float *cache, uint16_t row, uint16_t rows, float *input_vector, float *output_vector)
{
    // Asks one row of a block cache and stores the answers in that same cache. When GETVPATTERN
    // returns 0, nothing is recalled and the row's outputs are not written here. The net is used
    // as it stands; DOASK takes LOCKNET before its own recalls.
    uint16_t inputs = ASK_INPUTS(), outputs = ASK_OUTPUTS(), found = 0;
    if (!GETVPATTERN(cache, input_vector, output_vector, row, 0, 0, rows, &found, 0, inputs, outputs))
        return 0;
    RECALLPATTERN(&CURRENTNET, input_vector, output_vector, &G_ALGOSTRUCT);
    // The block cache is stored column by column, unlike the one-line array: with 10 rows and 3
    // inputs, the first output of row 4 is at 3 * 10 + 4 = 34.
    for (uint16_t i = 0; i < outputs; i++)
        cache[(size_t)(inputs + i) * rows + row] = output_vector[i];
    return 1;
}

// Writes the output columns of a whole block cache to the sheet. It goes column by column, so each
// symbol table is loaded once and serves all the rows, where the one-row writer searches the sheet
// for every cell.
int16_t WRITE_ASK_OUTPUTS_TO_SHEET(const float *cache, uint16_t rows, const char *symbol_file, const char *data_file,
                                   HGLOBAL scr_handle, int16_t kind)
{
    // Only kind 1 follows the user's ask format; other kinds are written as symbol codes, scaled
    // back but not translated. Note that here every format but the unscaled one scales back, while
    // ASK_ROWS does so for just two formats.
    uint8_t format = kind == 1 ? CURRENTRECALL.ask_format : (uint8_t)KV_ASK_SYMASNUM;
    int16_t translate = format == KV_ASK_STANDARD, unscale = format != KV_ASK_UNSCALED;
    if (!SCR_COVERS(scr_handle)) {
        ERRORBOXWITHHOOK("Internal Error: Notify ZWK - scr array shorter than the Expert's columns");
        return 0;
    }
    const SCR_ENTRY *scr = (const SCR_ENTRY *)GlobalLock(scr_handle);
    if (!scr)
        return (int16_t)_SprintfErrorBox(92, "write_ask_outputs_to_sheet");
    TRI_TYPE_CELL *minmax = (TRI_TYPE_CELL *)GlobalLock(MINMAX_HANDLE);
    if (!minmax) {
        GlobalUnlock(scr_handle);
        return (int16_t)_SprintfErrorBox(92, "write_ask_outputs_to_sheet (minmax_handle)");
    }
    uint16_t inputs = ASK_INPUTS(), columns = (uint16_t)(inputs + ASK_OUTPUTS());
    int16_t ok = 1;
    Cell_Object cell;
    if (!LCICLCONSTRUCTCOORDS(data_file, 1, 1, &cell))
        ok = (int16_t)_SprintfErrorBox(53);
    for (uint16_t m = inputs; ok && m < columns; m++) {
        HGLOBAL table = 0;
        uint16_t count = 0;
        float min = 0.0f, max = 0.0f;
        SYMTAB_ENTRY *entries = nullptr;
        if (!GET_SYMTAB_INFO(&minmax[m], &minmax[columns + m], symbol_file, scr[m].col, &table, &count, &min, &max,
                             &entries)) {
            ok = 0;
            break;
        }
        // The column offset is m * rows, matching the layout that CALCULATE_ASK_ON_ROW fills. The
        // first failed cell ends this loop and, through ok, the column loop, after the table has
        // been released.
        for (uint16_t r = 0; ok && r < rows; r++)
            ok = LCICLSETROW(&cell, (uint16_t)(scr[m].row + r)) && LCICLSETCOL(&cell, scr[m].col) &&
                 WRITE_SCALE_TRANSLATE(&cell, cache[(size_t)m * rows + r], translate, unscale, entries, count, min,
                                       max, 0);
        if (table) {
            GlobalUnlock(table);
            FREE_SYMBOL_TABLE(&table, count);
        }
    }
    if (cell.ptr_xRef)
        LCICLDESTROY(&cell);
    GlobalUnlock(MINMAX_HANDLE);
    GlobalUnlock(scr_handle);
    return ok;
}

// 1 when an output column of the training data shares cells with one of the other data.
static int OUTPUTS_OVERLAP(const SCR_ENTRY *train, const SCR_ENTRY *other, uint16_t other_rows, int ask_each)
{
    uint16_t inputs = ASK_INPUTS(), columns = (uint16_t)(inputs + ASK_OUTPUTS());
    // Training data counts as two rows fewer than train_rows. The test keeps a smaller count at 0;
    // without it, 1 - 2 would turn into 65535 in the 16-bit type and seem to overlap almost
    // anything.
    uint16_t train_rows = (uint16_t)(G_TRAINPARSTRUCT.train_rows >= 2 ? G_TRAINPARSTRUCT.train_rows - 2 : 0);
    for (uint16_t t = inputs; t < columns; t++)
        for (uint16_t a = inputs; a < columns; a++) {
            if (!SCR_OVERLAPS(&train[t], &other[a], train_rows, other_rows))
                continue;
            if (!ask_each)
                return 1;
            char text[KV_MESSAGE_ROOM];
            _SprintfMessage(text, 242);
            // Any answer but Yes counts as an overlap and stops the search. Without ask_each the
            // first shared cell decides, with no question.
            if (QUESTIONBOX(text, MB_YESNO) != IDYES)
                return 1;
            break; // Yes: this training column is settled
        }
    return 0;
}

// Tells, without asking the user, whether the two data ranges share cells. It compares all
// columns, inputs included, where OUTPUTS_OVERLAP looks at outputs alone. Ranges in different
// files cannot meet, so that case ends at once.
int16_t RECALL_AND_TRAIN_RANGES_OVERLAP(const RECALLSTRUCT *recall)
{
    if (!SAME_FILE(recall->data_file, G_TRAINPARSTRUCT.train_file))
        return 0;
    HGLOBAL h_other = 0, h_train = 0;
    int16_t overlap = 0;
    // The training array is fetched only when the first one was obtained; a handle that was not
    // obtained is 0, which the release code below relies on.
    if (COVERING_SCR_ARRAY(&h_other, KV_DATA_UNSEEN, recall) && COVERING_SCR_ARRAY(&h_train, KV_DATA_TRAIN, nullptr)) {
        const SCR_ENTRY *other = (const SCR_ENTRY *)GlobalLock(h_other);
        const SCR_ENTRY *train = (const SCR_ENTRY *)GlobalLock(h_train);
        if (other && train) {
            uint16_t inputs = ASK_INPUTS(), columns = (uint16_t)(inputs + ASK_OUTPUTS());
            uint16_t train_rows = (uint16_t)(G_TRAINPARSTRUCT.train_rows >= 2 ? G_TRAINPARSTRUCT.train_rows - 2 : 0);
            for (uint16_t t = 0; t < columns && !overlap; t++)
                for (uint16_t a = 0; a < columns && !overlap; a++)
                    overlap = SCR_OVERLAPS(&train[t], &other[a], train_rows, recall->data_rows) ? 1 : 0;
        }
        if (other)
            GlobalUnlock(h_other);
        if (train)
            GlobalUnlock(h_train);
    }
    if (h_other)
        GlobalFree(h_other);
    if (h_train)
        GlobalFree(h_train);
    return overlap;
}

// ---- DOASK ----------------------------------------------------------------------------------------

// What one ask holds; released in one place whatever happened.
struct ASK_RUN {
    Cell_Object cell;        // on the ask file
    Cell_Object hidden_cell; // on the "OUTHIDDEN" sheet
    Workfile_Object hidden_file;
    // h_scr, h_line and h_vector stay locked for the whole run and are released by DROP.
    // h_train_scr is locked only within OVERLAP_ALLOWED, so DOASK just frees it.
    HGLOBAL h_scr, h_train_scr, h_line, h_vector;
    // These point into the locked blocks above and are valid only until DROP unlocks them.
    SCR_ENTRY *scr;
    float *line, *outputs;
    // Borrowed from the shared MINMAX_HANDLE: it is unlocked at the end of the ask but not freed.
    TRI_TYPE_CELL *minmax;
    // Set only after the step succeeded, so that DOASK does not unlock a net it did not lock or
    // restore a calculation mode it did not read.
    int16_t net_locked, calc_read;
    double calc_mode;
};

// Excel's calculation mode, then manual calculation. 1 when the mode was read.
static int16_t SWITCH_TO_MANUAL(double *mode)
{
    XLOPER answer;
    memset(&answer, 0, sizeof answer);
    if (QELEXCEL("DoAsk", 0, xltypeNum, 0, xlfGetDocument, &answer, 1, TEMPINT(14)) != xlretSuccess)
        return 0;
    *mode = (answer.xltype & ~(xlbitXLFree | xlbitDLLFree)) == xltypeNum ? answer.val.num : 1.0;
    // The answer belongs to Excel and is handed back with xlFree, after the number has been copied
    // out. The type test above masks the two ownership bits, since they can be set alongside the
    // type.
    Excel4(xlFree, nullptr, 1, &answer);
    QELEXCEL("DoAsk", 0, 0, 0, xlcCalculation, nullptr, 1, TEMPINT(3));
    return 1;
}

// Step 4: asking into the training sheet over its outputs needs the user's word. 0 to stop.
static int OVERLAP_ALLOWED(ASK_RUN *ask)
{
    if (!SAME_FILE(CURRENTRECALL.data_file, G_TRAINPARSTRUCT.train_file))
        return 1;
    if (!GET_SCR_ARRAY(&ask->h_train_scr, KV_DATA_TRAIN, nullptr))
        return 1; // no training ranges to overwrite
    if (!SCR_COVERS(ask->h_train_scr)) {
        ERRORBOXWITHHOOK("Internal Error: Notify ZWK - scr array shorter than the Expert's columns");
        return 0;
    }
    const SCR_ENTRY *train = (const SCR_ENTRY *)GlobalLock(ask->h_train_scr);
    if (!train)
        return _SprintfErrorBox(92, "DoAsk");
    // Needs ask->scr, so PREPARE_ASK has to lock that array first. The handle of the training
    // array stays in the ASK_RUN, and DOASK frees it on every path.
    int allowed = !OUTPUTS_OVERLAP(train, ask->scr, CURRENTRECALL.data_rows, 1);
    GlobalUnlock(ask->h_train_scr);
    return allowed;
}

// Steps 2 to 7. 1 to ask the rows.
static int PREPARE_ASK(ASK_RUN *ask, uint16_t *simple)
{
    // Acquires everything in order and returns 0 at the first failure without cleaning up: what
    // was obtained so far is recorded in the ASK_RUN, and DOASK releases it.
    uint16_t cols = 0, rows = 0, areas = 0;
    int16_t same_rows = 0, same_sheet = 0;
    char bad[KV_ASK_REF_TEXT_ROOM] = "";
    if (!COUNTRANGE_COLS_ROWS(CURRENTRECALL.data_file, CURRENTRECALL.data_ranges, &cols, &rows, &same_rows, bad, &areas,
                              &same_sheet))
        return 0;
    // The row count is refreshed from the sheet here, because the overlap check and the row loop
    // both read it from CURRENTRECALL.
    CURRENTRECALL.data_rows = rows;
    // The row cache and the scr array are as wide as the Expert: other ranges would be read past.
    if (cols != ASK_INPUTS() + ASK_OUTPUTS())
        return _SprintfErrorBox(177, (int)(ASK_INPUTS() + ASK_OUTPUTS()), (int)cols);
    if (!LOCKNET(&CURRENTNET))
        return 0;
    ask->net_locked = 1;
    if (!LCICLCONSTRUCTCOORDS(CURRENTRECALL.data_file, 1, 1, &ask->cell))
        return _SprintfErrorBox(53);
    // For this format the answers go to a new workfile, with the titles written before the first
    // row; the ask file is then only read.
    if (CURRENTRECALL.ask_format == KV_ASK_OUTHIDDEN) {
        char name[KV_WF_NAME_SIZE];
        if (!CREATE_NEW_WORKFILE("NEW", &ask->hidden_file, name))
            return _SprintfErrorBox(58);
        if (!LCICLCONSTRUCTCOORDS(name, 1, 1, &ask->hidden_cell))
            return _SprintfErrorBox(53);
        if (!WRITE_OUTHIDDEN_TITLES(&ask->hidden_cell))
            return 0;
    }
    if (!COVERING_SCR_ARRAY(&ask->h_scr, KV_DATA_ASK, nullptr))
        return 0;
    ask->scr = (SCR_ENTRY *)GlobalLock(ask->h_scr);
    if (!ask->scr)
        return _SprintfErrorBox(92, "DoAsk");
    if (!OVERLAP_ALLOWED(ask))
        return 0;
    uint16_t columns = (uint16_t)(ASK_INPUTS() + ASK_OUTPUTS());
    if (!ALLOC_CACHE(columns, &ask->h_line))
        return 0;
    ask->line = (float *)GlobalLock(ask->h_line);
    if (!ask->line)
        return _SprintfErrorBox(92, "DoAsk (ask_cache_handle)");
    ask->h_vector = GlobalAllocLabeled(GHND, (DWORD)ASK_OUTPUTS() * sizeof(float), "DoAsk (output_vector)");
    ask->outputs = ask->h_vector ? (float *)GlobalLock(ask->h_vector) : nullptr;
    // Separates the two failures: a block that could not be locked gives message 92, one that
    // could not be allocated gives message 26.
    if (!ask->outputs)
        return ask->h_vector ? _SprintfErrorBox(92, "DoAsk") : _SprintfErrorBox(26, "DoAsk");
    ask->minmax = (TRI_TYPE_CELL *)GlobalLock(MINMAX_HANDLE);
    if (!ask->minmax)
        return _SprintfErrorBox(92, "read_range_into_cache (minmax_handle)");
    FIND_OUT_IF_SIMPLE_NET(simple, &G_MB_STRUCT, &G_NETSIZES_STRUCT, &G_ALGOSTRUCT, &G_KOHONEN_STRUCT);
    if (CURRENTRECALL.ask_format != KV_ASK_OUTHIDDEN && !KV_OPASK_JUST_CALLED) {
        // The view is placed two columns and two rows before the first output cell, but not below
        // 1: column 7 gives 5, column 2 gives 1.
        const SCR_ENTRY *first = &ask->scr[ASK_INPUTS()];
        BRINGSHEETTOTOP(CURRENTRECALL.data_file, (uint16_t)(first->col > 2 ? first->col - 2 : 1),
                        (uint16_t)(first->row > 2 ? first->row - 2 : 1));
    }
    // Comes last, so a failure in an earlier step leaves Excel's calculation mode untouched.
    // Manual mode keeps Excel from recalculating after each cell that is written.
    ask->calc_read = SWITCH_TO_MANUAL(&ask->calc_mode);
    return 1;
}

// Step 8: every row. 1 when all were processed.
static int ASK_ROWS(ASK_RUN *ask, uint16_t simple)
{
    uint8_t format = CURRENTRECALL.ask_format;
    int16_t translate = format == KV_ASK_STANDARD, unscale = format == KV_ASK_STANDARD || format == KV_ASK_SYMASNUM;
    uint16_t inputs = ASK_INPUTS();
    int faulty_rows = 0;
    for (uint16_t r = 0; r < CURRENTRECALL.data_rows; r++) {
        // A stop requested through TASKSWITCH returns 0, so DOASK treats the run as unfinished;
        // rows already written stay on the sheet.
        if (G_MB_STRUCT.quick_exit) {
            int16_t stop = 0;
            TASKSWITCH(1, &stop);
            if (stop)
                return 0;
        }
        int16_t faulty = 0;
        if (!FILL_ONE_LINE_CACHE(CURRENTRECALL.data_file, ask->line, ask->scr, r, &ask->cell, ask->minmax, &faulty, 0))
            return 0;
        // FILL_ONE_LINE_CACHE marks a skipped row in entry 0, so this single test covers all the
        // inputs.
        int asked = ask->line[0] != CACHE_BLANK;
        if (asked) {
            if (simple)
                FASTRECALLPATTERN(&CURRENTNET, ask->line, ask->outputs, &G_ALGOSTRUCT);
            else
                RECALLPATTERN(&CURRENTNET, ask->line, ask->outputs, &G_ALGOSTRUCT);
            // The line doubles as the input vector, with the inputs at its front; the answers are
            // copied in behind them because WRITE_ONE_LINE_ASK_OUTPUTS reads them there.
            for (uint16_t i = 0; i < ASK_OUTPUTS(); i++)
                ask->line[inputs + i] = ask->outputs[i];
        } else if (faulty && ++faulty_rows == KV_ASK_FAULTY_QUESTION_AT) {
            // The count passes the limit once, so the question appears at most once in a run, and
            // Yes ends the ask. Rows that are merely blank are not counted.
            char text[KV_MESSAGE_ROOM];
            _SprintfMessage(text, 257);
            if (QUESTIONBOX(text, MB_YESNO) == IDYES)
                return 0;
        }
        int written;
        // A row that is not asked leaves its line on the hidden sheet empty, since the nodes would
        // still hold the values of an earlier pattern. On the ask file its old outputs are erased
        // instead.
        if (format == KV_ASK_OUTHIDDEN)
            written = !asked || WRITE_OUTHIDDEN_TO_SHEET(&ask->hidden_cell, r);
        else if (!asked)
            written = ERASE_ROW_OUTPUTS(ask->scr, r, &ask->cell);
        else
            written = WRITE_ONE_LINE_ASK_OUTPUTS(ask->line, r, CURRENTRECALL.data_file, ask->scr, ask->minmax,
                                                 &ask->cell, unscale, translate);
        if (!written)
            return 0;
    }
    return 1;
}

// Releases a block that was kept locked and zeroes the handle; a handle of 0 is passed over, so it
// can be called for steps that were never reached.
static void DROP(HGLOBAL *handle)
{
    if (!*handle)
        return;
    GlobalUnlock(*handle);
    GlobalFree(*handle);
    *handle = 0;
}

// Runs one complete ask on CURRENTRECALL and returns 1 only when every row was processed. There is
// no early return, so the release code below runs after a success, a failure or a stop by the
// user.
int16_t DOASK(void)
{
    ASK_RUN ask;
    // The cleanup reads zero as not acquired, so the whole structure must be cleared before the
    // first step can fail.
    memset(&ask, 0, sizeof ask);
    SHOWICON(1);
    char name[sizeof G_NETSIZES_STRUCT.netname], text[64];
    strcpy(name, G_NETSIZES_STRUCT.netname);
    LSTRLWR(name);
    snprintf(text, sizeof text, "Asking %s", name);
    WAITINGMSG(text);

    uint16_t simple = 0;
    int ok = PREPARE_ASK(&ask, &simple) && ASK_ROWS(&ask, simple);

    ECHO_ON();
    // Excel gets back the mode it had before the ask, and only when that mode was really read;
    // otherwise ask.calc_mode would still be 0.
    if (ask.calc_read)
        QELEXCEL("DoAsk", 0, 0, 0, xlcCalculation, nullptr, 1, TEMPINT((int16_t)ask.calc_mode));
    if (ask.minmax)
        GlobalUnlock(MINMAX_HANDLE);
    // The entry handlers are set only after a complete ask with the link on, and not when
    // KV_OPASK_JUST_CALLED is set.
    if (ok && HOTLINK && !KV_OPASK_JUST_CALLED)
        TURN_ONENTRY_ON();
    if (ask.cell.ptr_xRef)
        LCICLDESTROY(&ask.cell);
    // The cell on the hidden sheet is released before the workfile object it was made for.
    if (ask.hidden_cell.ptr_xRef)
        LCICLDESTROY(&ask.hidden_cell);
    if (ask.hidden_file.hfilename)
        LCIWFDESTROY(&ask.hidden_file);
    DROP(&ask.h_vector);
    DROP(&ask.h_line);
    DROP(&ask.h_scr);
    if (ask.h_train_scr)
        GlobalFree(ask.h_train_scr);
    if (ask.net_locked)
        UNLOCKNET(&CURRENTNET);
    // Ends the waiting message and the icon begun at the top, whatever the outcome.
    WAITINGMSG(nullptr);
    SHOWICON(0);
    return ok ? 1 : 0;
}
