// intl — Excel's language specifics, the sizes of empty scratch files, the reference style
// and opening a worksheet file by path.
#include <cstdio>
#include <cstring>

#include "addin/framewrk.h"
#include "addin/globals.h"
#include "engine/kvfile.h"
#include "kvaux/kvaux.h"
#include "platform/kvdlg/kvdlg.h"
#include "sheet/lch.h"
#include "sheet/portmem.h"
#include "util/kvutil2.h"

// Makes an empty file with the maker, closes it and measures and deletes it; 0 when it cannot
// be made.
static int measure_empty_file(int16_t (*make)(const char *, Workfile_Object *, char *), int32_t *size)
{
    // The maker opens the new file in Excel. Its object is destroyed first, then CLOSE shuts the
    // active document, and only then is the disk file measured and deleted.
    Workfile_Object workfile;
    char name[KV_WF_NAME_SIZE];
    if (!make("EX", &workfile, name))
        return 0;
    LCIWFDESTROY(&workfile);
    QELEXCEL("Get_specifics", 0, 0, 1, xlcClose, nullptr, 0);
    char path[300];
    // Nothing is put between the two parts, so ORIGINALPATH has to end with its own separator.
    snprintf(path, sizeof path, "%s%s", ORIGINALPATH, name);
    *size = GET_FILESIZE(path);
    DELETE_DISK_FILE(path);
    return 1;
}

static void measure_into(INTERNATIONAL_REC *record)
{
    ECHO_OFF();
    // Both sizes start at 0 because measure_empty_file leaves its result untouched on failure. The
    // macro file is tried only after the sheet has worked.
    record->empty_sheet_size = 0;
    record->empty_macro_size = 0;
    if (measure_empty_file(CREATE_NEW_WORKFILE, &record->empty_sheet_size))
        measure_empty_file(CREATE_NEW_MACROFILE, &record->empty_macro_size);
    // Screen updating comes back even when a file could not be made: Excel would stay frozen.
    ECHO_ON();
}

void FIND_OUT_EMPTY_FILE_SIZES(void)
{
    measure_into(&INTERNATIONAL_STRUCT);
}

// Returns 1 in every case. When Excel does not deliver the settings, the fields keep the values
// the record came with, and the dialog and file libraries are told those.
int16_t GET_LANGUAGE_SPECIFICS(INTERNATIONAL_REC *record)
{
    measure_into(record);
    XLOPER settings;
    memset(&settings, 0, sizeof settings);
    int16_t ok = QELEXCEL("GetSpecifics", 0, xltypeMulti, 1, xlfGetWorkspace, &settings, 1, TEMPNUM(37)) ==
                 xlretSuccess;
    if (ok && (settings.xltype & XLTYPE_MASK) == xltypeMulti) {
        int count = settings.val.array.rows * settings.val.array.columns;
        // The first character of item `item` (1-based), when the item is a text.
        auto letter = [&](int item, char *field) {
            // A shorter array than expected leaves the field as it was.
            if (item > count)
                return;
            // In a counted text byte 0 is the length, so the first character is at index 1, and a
            // length of 0 means there is none.
            const XLOPER &x = settings.val.array.lparray[item - 1];
            if ((x.xltype & XLTYPE_MASK) == xltypeStr && x.val.str && (uint8_t)x.val.str[0] > 0)
                *field = x.val.str[1];
        };
        letter(3, &record->decimal_sep);
        letter(5, &record->list_sep);
        letter(6, &record->row_letter);
        letter(7, &record->col_letter);
        letter(8, &record->row_letter_lower);
        letter(9, &record->col_letter_lower);
        letter(17, &record->date_sep);
        letter(18, &record->time_sep);
        letter(19, &record->year_sym);
        letter(20, &record->month_sym);
        letter(21, &record->day_sym);
        letter(22, &record->hour_sym);
        letter(23, &record->minute_sym);
        letter(24, &record->second_sym);
        // The same separator as a terminated text, for the places that join lists with strcat.
        record->list_sep_text[0] = record->list_sep;
        record->list_sep_text[1] = 0;
        // Item 32, counted from 1, is the date order and is a number, so letter cannot read it.
        if (count >= 32) {
            const XLOPER &order = settings.val.array.lparray[31];
            if ((order.xltype & XLTYPE_MASK) == xltypeNum)
                record->date_order = (uint16_t)order.val.num;
            else if ((order.xltype & XLTYPE_MASK) == xltypeInt)
                record->date_order = (uint16_t)order.val.w;
        }
    }
    if (ok)
        Excel4(xlFree, nullptr, 1, &settings);
    INFORMKVDLGOFSPECIFICS(record->decimal_sep, EXCELVERSION, HLOTUSWND);
    INFORM_KVFILE_INTL(record->date_sep, record->time_sep, (int16_t)record->date_order);
    return 1;
}

// GET.WORKSPACE(4) is TRUE in R1C1 style, so the answer is turned round. On failure was_a1 is not
// written.
int16_t IS_IT_A1_OR_R1C1(int16_t *was_a1)
{
    XLOPER r1c1;
    memset(&r1c1, 0, sizeof r1c1);
    if (QELEXCEL("IsItA1OrR1C1", 0, xltypeBool, 1, xlfGetWorkspace, &r1c1, 1, TEMPNUM(4)) != xlretSuccess)
        return 0;
    *was_a1 = ((r1c1.xltype & XLTYPE_MASK) == xltypeBool && r1c1.val.xbool) ? 0 : 1;
    Excel4(xlFree, nullptr, 1, &r1c1);
    return 1;
}

int OPEN_WORKSHEET_FILE(const char *path)
{
    if (!path || !FILE_ON_DISK(path))
        return 0;
    char counted[258];
    if (strlen(path) > 255)
        return 0;
    KV_TO_COUNTED(path, counted, (int)sizeof counted);
    // ERROR(FALSE) keeps Excel's own messages from appearing during the open. It is switched on
    // again before the result is looked at, so a failed open cannot leave it off.
    JustExcel4(xlfError, nullptr, 1, TEMPBOOL(0));
    int16_t rc = JustExcel4(xlcOpen, nullptr, 1, TEMPSTR(counted));
    JustExcel4(xlfError, nullptr, 1, TEMPBOOL(1));
    return rc == xlretSuccess ? 1 : 0;
}
