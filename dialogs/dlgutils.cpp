// dlgutils — Measure Accuracy's two measuring operations.
#include "dialogs/dlgutils.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "addin/globals.h"
#include "kvaux/kvaux.h"
#include "platform/kvdlg/kvdlg.h"
#include "sheet/lch.h"
#include "sheet/port.h"
#include "util/kvutil1.h"
#include "util/kvutil2.h"

namespace {
// Compares a predicted and an actual worksheet column row by row and turns the misses into a
// percentage. Both measuring functions get a pair of cells from accu_open, move the two down in
// step, tally the rows that qualify, destroy the cells and only then work out and show the result.
// G_ACCUSTRUCT supplies the files, ranges and limits. *result is zeroed first, so a failed opening
// leaves 0 there.
#define KV_ACCU_WORD_ROOM 23 // a symbol of 21 characters, its length and its terminator

// The first area of a stored file and range: sheet (room KV_BOOKSHEET_ROOM) and corners.
int16_t accu_corners(const char *stored_file, const char *range, char *file, uint16_t *col, uint16_t *first_row,
                     uint16_t *last_row)
{
    snprintf(file, KV_BOOKSHEET_ROOM, "%s", stored_file);
    uint16_t last_col, areas;
    char sheet[16];
    // last_col, areas and sheet are dropped here, so a range several columns wide is still
    // measured on a single column.
    return PARSERANGE(file, range, col, first_row, &last_col, last_row, 1, &areas, sheet);
}

// The stored predicted and actual columns: both cells aimed at their first rows, those rows and
// how many actual rows there are; 0 (after message 53 where a cell cannot be made) with nothing
// left constructed.
int16_t accu_open(Cell_Object *predicted, Cell_Object *actual, uint16_t *predicted_row, uint16_t *actual_row,
                  uint16_t *rows)
{
    char actual_file[KV_BOOKSHEET_ROOM], predicted_file[KV_BOOKSHEET_ROOM];
    uint16_t ac, ar2, pc, pr2;
    if (!accu_corners(G_ACCUSTRUCT.actual_file, G_ACCUSTRUCT.actual_range, actual_file, &ac, actual_row, &ar2) ||
        !accu_corners(G_ACCUSTRUCT.predicted_file, G_ACCUSTRUCT.predicted_range, predicted_file, &pc, predicted_row,
                      &pr2))
        return 0;
    if (!LCICLCONSTRUCTCOORDS(predicted_file, pc, *predicted_row, predicted))
        return (int16_t)_SprintfErrorBox(53);
    // The predicted cell already exists at this point, so it must be destroyed before the return:
    // the callers destroy nothing after a 0.
    if (!LCICLCONSTRUCTCOORDS(actual_file, ac, *actual_row, actual)) {
        LCICLDESTROY(predicted);
        return (int16_t)_SprintfErrorBox(53);
    }
    *rows = (uint16_t)(ar2 - *actual_row + 1);
    // Both end rows count: an actual range from row 2 to row 11 gives 11 - 2 + 1 = 10 rows.
    return 1;
}

// A text cell's word, trimmed; empty for any other cell.
void cell_word(Cell_Object *cell, char *word)
{
    word[0] = 0;
    int16_t code = 0;
    if (!LCICLGETVALTYPE(cell, &code) || code != VT_STRING)
        return;
    if (!LCICLGETVALSTR(cell, KV_ACCU_WORD_ROOM, word))
        word[0] = 0;
    REMOVE_SURROUNDING_BLANKS(word);
}

// format must take an unsigned and then a string, in that order, because the percentage arrives as
// text.
void show_accuracy(const char *format, unsigned rows, float accuracy)
{
    char number[48], text[KV_MESSAGE_ROOM];
    KVDLG_DTOA(accuracy, number, 2);
    snprintf(text, sizeof text, format, rows, number);
    PAUSE(text);
}
} // namespace

int16_t DO_ACCU(float *result)
{
    *result = 0.0f;
    Cell_Object predicted, actual;
    uint16_t pr1, ar1, n;
    if (!accu_open(&predicted, &actual, &pr1, &ar1, &n))
        return 0;
    unsigned examined = 0, misses = 0;
    int strings = 0;
    for (uint16_t i = 0; i < n; i++) {
        // The two ranges may start at different rows: with pr1 = 5 and ar1 = 2, i = 3 pairs rows 8
        // and 5.
        LCICLSETROW(&predicted, (uint16_t)(pr1 + i));
        LCICLSETROW(&actual, (uint16_t)(ar1 + i));
        int16_t ptype = 0, atype = 0;
        LCICLGETVALTYPE(&predicted, &ptype);
        LCICLGETVALTYPE(&actual, &atype);
        // Noted before the row is skipped, so one text cell in either column is enough to bring up
        // message 204.
        if (ptype == VT_STRING || atype == VT_STRING)
            strings = 1;
        if (ptype != VT_NUMBER || atype != VT_NUMBER)
            continue;
        float p = 0, a = 0;
        LCICLGETVALNUM(&predicted, &p);
        LCICLGETVALNUM(&actual, &a);
        if (a < G_ACCUSTRUCT.low_actual || a > G_ACCUSTRUCT.high_actual)
            continue;
        // With tolerance 5 and actual 10, a prediction of 12 leaves 5 - 2 = 3, a hit; 16 leaves 5
        // - 6 = -1, a miss.
        examined++;
        // The small margin lets a prediction equal to the actual value hit at tolerance 0.
        if (G_ACCUSTRUCT.tolerance - std::fabs(p - a) <= -0.00001f)
            misses++;
    }
    LCICLDESTROY(&predicted);
    LCICLDESTROY(&actual);
    // No examined row gives 0 instead of a division by zero; 40 examined with 10 misses give 75.
    float accuracy = examined ? (float)(examined - misses) / (float)examined * 100.0f : 0.0f;
    if (TYPE_OF_CALLER == 1) {
        if (strings) {
            char text[KV_MESSAGE_ROOM];
            if (_SprintfMessage(text, 204))
                PAUSE(text);
        }
        show_accuracy("Of %u Rows Examined, Accuracy Is %s%%", examined, accuracy);
    }
    *result = accuracy;
    return 1;
}

int16_t SYMBOL_DO_ACCU(float *result)
{
    *result = 0.0f;
    Cell_Object predicted, actual;
    uint16_t pr1, ar1, n;
    if (!accu_open(&predicted, &actual, &pr1, &ar1, &n))
        return 0;
    unsigned present = 0, compared = 0, misses = 0;
    for (uint16_t i = 0; i < n; i++) {
        LCICLSETROW(&actual, (uint16_t)(ar1 + i));
        char want[KV_ACCU_WORD_ROOM], got[KV_ACCU_WORD_ROOM];
        cell_word(&actual, want);
        // A blank or non-text actual cell counts nowhere, while a missing prediction still counts
        // in present.
        if (!want[0])
            continue;
        present++;
        LCICLSETROW(&predicted, (uint16_t)(pr1 + i));
        cell_word(&predicted, got);
        if (!got[0])
            continue;
        compared++;
        LSTRUPR(want);
        LSTRUPR(got);
        if (strcmp(want, got) != 0)
            misses++;
    }
    LCICLDESTROY(&predicted);
    LCICLDESTROY(&actual);
    float a1 = compared ? (float)(compared - misses) / (float)compared * 100.0f : 0.0f;
    // Spreads the hits over all present rows: 10 present, 8 compared and 2 misses give a1 = 75 and
    // a2 = 0.8 * 75 = 60, which is 6 hits in 10.
    float a2 = present ? (float)compared / (float)present * a1 : 0.0f;
    if (TYPE_OF_CALLER == 1) {
        if (compared == present)
            show_accuracy("Of %u Rows Examined, Accuracy Is %s%%", compared, a1);
        else {
            show_accuracy("For The %u Rows Where Both Actual And Predicted Were Present, Accuracy Was %s%%", compared,
                          a1);
            show_accuracy("However, For The Larger Number Of Rows (%u) Where Actual Was Present, Accuracy Was %s%%",
                          present, a2);
        }
    }
    *result = a1;
    return 1;
}
