// edit — worksheet chores several features share: the documents Excel has open, names and
// named ranges, what a range holds, and moving, copying and inserting values.
#include <cstdio>
#include <cstring>

#include "addin/framewrk.h"
#include "addin/globals.h"
#include "kvaux/kvaux.h"
#include "sheet/lch.h"
#include "sheet/portmem.h"
#include "util/kvutil1.h"
#include "util/kvutil2.h"

// GET.DOCUMENT(type, name), unchecked; 1 with the answer (the caller releases it).
static int document_info(int type, const char *name, XLOPER *answer)
{
    // 258 bytes hold the length byte and the 255 characters a counted text can have at most.
    char counted[258];
    KV_TO_COUNTED(name, counted, (int)sizeof counted);
    memset(answer, 0, sizeof *answer);
    return JustExcel4(xlfGetDocument, answer, 2, TEMPNUM(type), TEMPSTR(counted)) == xlretSuccess;
}

// Type 3 of GET.DOCUMENT answers the kind of document as a number, where 2 is a chart and 5 a
// workbook. A refused call and an answer that is not a number both give 0, so a name Excel does
// not know is simply not of that kind.
static int document_kind_is(const char *name, double kind)
{
    XLOPER answer;
    if (!document_info(3, name, &answer))
        return 0;
    int is = (answer.xltype & XLTYPE_MASK) == xltypeNum && answer.val.num == kind;
    // The comparison is done by now: the answer belongs to Excel and must be given back on both
    // outcomes.
    Excel4(xlFree, nullptr, 1, &answer);
    return is;
}

// From Excel 5 on the answer is 0 without asking Excel; kind 5 is looked for only under older
// versions, and only for a file that is open.
int16_t IS_WORKBOOK(const char *name)
{
    if (EXCELVERSION >= 5 || !IS_FILE_ACTIVE(name))
        return 0;
    return document_kind_is(name, 5) ? 1 : 0;
}

int16_t IS_CHART(const char *name)
{
    return document_kind_is(name, 2) ? 1 : 0;
}

static int worksheet_extension(const char *name)
{
    // A name with no dot counts as a worksheet, as an unsaved Sheet1 does. Otherwise the text from
    // the first dot to the end must be .XLS or .XLW, in either case.
    const char *dot = strchr(name, '.');
    if (!dot)
        return 1;
    return !strcasecmp(dot, ".XLS") || !strcasecmp(dot, ".XLW");
}

// Builds one text of the open worksheet files, upper case, joined by Excel's list separator. The
// caller's buffer needs KV_RANGELIST_ROOM bytes. The result is 0 when Excel refuses the query or
// the room runs out; in the second case out keeps the names that fitted.
int16_t GETACTIVEFILES(char *out)
{
    out[0] = 0;
    XLOPER documents;
    memset(&documents, 0, sizeof documents);
    if (QELEXCEL("GetActiveFiles", 0, xltypeMulti, 1, xlfDocuments, &documents, 0) != xlretSuccess)
        return 0;
    int16_t ok = 1;
    // An answer that is no array leaves the list empty and still counts as success.
    if ((documents.xltype & XLTYPE_MASK) == xltypeMulti) {
        size_t used = 0;
        int count = documents.val.array.rows * documents.val.array.columns;
        for (int i = 0; i < count; i++) {
            const XLOPER &item = documents.val.array.lparray[i];
            if ((item.xltype & XLTYPE_MASK) != xltypeStr)
                continue;
            char name[256];
            KV_FROM_COUNTED(item.val.str, name, (int)sizeof name);
            if (!name[0] || IS_CHART(name))
                continue;
            // The 1 stands for a separator. With 10 characters used and a name of 8 the sum is 19,
            // just the length of the joined text, and it must stay below the room so that the
            // terminator fits too.
            if (used + strlen(name) + 1 >= KV_RANGELIST_ROOM) {
                ok = 0;
                break;
            }
            if (!worksheet_extension(name))
                continue;
            // The separator goes in front of each name but the first, so the list never ends with
            // one.
            if (used) {
                strcat(out, INTERNATIONAL_STRUCT.list_sep_text);
                used++;
            }
            strcat(out, name);
            used += strlen(name);
        }
    }
    Excel4(xlFree, nullptr, 1, &documents);
    KV_UPPER(out);
    return ok;
}

// A result of 1 does not promise a directory: path is also empty for a name without .XLS and for
// an unsaved document. Only a file that is not open or a refused call gives 0. The path buffer
// needs KV_PATH_SIZE bytes.
int16_t GETACTIVEFILEPATH(const char *name, char *path)
{
    path[0] = 0;
    if (!IS_FILE_ACTIVE(name))
        return 0;
    char upper[256];
    snprintf(upper, sizeof upper, "%s", name);
    KV_UPPER(upper);
    if (!strstr(upper, ".XLS"))
        return 1;
    char counted[258];
    KV_TO_COUNTED(name, counted, (int)sizeof counted);
    XLOPER answer;
    memset(&answer, 0, sizeof answer);
    // An unsaved document answers an error value: no directory, but not a failure.
    if (Excel4(xlfGetDocument, &answer, 2, TEMPNUM(2), TEMPSTR(counted)) != xlretSuccess) {
        // Excel4 is called directly with TEMPNUM and TEMPSTR operands, so their memory is released
        // by hand, here and on the way through success.
        FREEALLTEMPMEMORY();
        return 0;
    }
    FREEALLTEMPMEMORY();
    if ((answer.xltype & XLTYPE_MASK) == xltypeStr)
        KV_FROM_COUNTED(answer.val.str, path, KV_PATH_SIZE);
    Excel4(xlFree, nullptr, 1, &answer);
    return 1;
}

int16_t NAME_EXISTS_IN_FILE(const char *name, const char *file)
{
    char text[KV_FILERANGE_ROOM];
    COMBINEFILERANGE(file, name, text, KV_FILERANGE_ROOM);
    // COMBINEFILERANGE leaves the text empty when it does not fit, and a counted text cannot carry
    // more than 255 characters.
    if (!text[0] || strlen(text) > 255)
        return 0;
    char counted[258];
    KV_TO_COUNTED(text, counted, (int)sizeof counted);
    return QELEXCEL("name_exists", 0, 0, 0, xlfGetName, nullptr, 1, TEMPSTR(counted)) == xlretSuccess ? 1 : 0;
}

// Two different outcomes return 0: missing is 1 when a name is not defined in the file, and stays
// 0 when a token was too long to be read whole. An empty list returns 1.
int16_t ALL_RANGES_EXIST(const char *file, const char *list, int16_t *missing)
{
    *missing = 0;
    char names[KV_RANGELIST_ROOM];
    GETRANGELIST(file, names);
    char token[KV_FILERANGE_ROOM];
    int16_t cut = 0, start = 0, next = 0;
    for (;;) {
        GET_NEXT_TOKEN(list, token, sizeof token, &cut, start, &next);
        start = next;
        if (!token[0])
            return 1;
        if (cut)
            return 0;
        // RANGENAME_FORMAT strips blanks from the text it is given, so it works on a copy. The
        // copy is then put in upper case because GETRANGELIST delivers the names that way.
        char probe[KV_FILERANGE_ROOM];
        strcpy(probe, token);
        if (!RANGENAME_FORMAT(probe))
            continue; // range texts are Excel's to judge when they are read
        KV_UPPER(probe);
        if (!FINDRANGEINSTR(probe, names)) {
            *missing = 1;
            return 0;
        }
    }
}

int16_t NAME_A_RANGE(const char *file, const char *range, const char *name)
{
    char text[KV_FILERANGE_ROOM];
    COMBINEFILERANGE(file, range, text, KV_FILERANGE_ROOM);
    if (!text[0])
        return 0;
    Range_Object rg;
    if (!LCIRGCONSTRUCTADDR(text, &rg))
        return 0;
    int16_t ok = LCIRGCREATENAME(&rg, name);
    // Once constructed, the range object is destroyed whether or not the name could be created.
    LCIRGDESTROY(&rg);
    return ok;
}

// Names each range of the list and replaces the list by those names: two ranges become
// CHART_DEFAULT1 and CHART_DEFAULT2, or CHART_DEFAULT1_SENSITIVITY and so on for kind 108. The
// list's buffer must have room for the names, which can be longer than the ranges. On failure the
// list is emptied, while names already defined stay in the file.
int16_t MAKE_CHART_RANGE(char *list, const char *file, int16_t chart_kind)
{
    char names[KV_RANGELIST_ROOM] = "";
    char token[27];
    int16_t cut = 0, start = 0, next = 0;
    for (int k = 1;; k++) {
        GET_NEXT_TOKEN(list, token, sizeof token, &cut, start, &next);
        start = next;
        if (!token[0])
            break;
        if (cut) {
            ERRORBOXWITHHOOK("Internal Error: Notify ZWK - overflow error in get_next_token");
            list[0] = 0;
            return 0;
        }
        // The longest name takes 13 characters of prefix, 10 digits and 12 of suffix, 35 in all.
        char name[40];
        if (chart_kind == 108)
            snprintf(name, sizeof name, "%s%i_SENSITIVITY", "CHART_DEFAULT", k);
        else
            snprintf(name, sizeof name, "%s%i", "CHART_DEFAULT", k);
        if (!NAME_A_RANGE(file, token, name) || strlen(names) + strlen(name) + 2 > sizeof names) {
            list[0] = 0;
            return 0;
        }
        if (names[0])
            strcat(names, INTERNATIONAL_STRUCT.list_sep_text);
        strcat(names, name);
    }
    // The list is overwritten only now, since GET_NEXT_TOKEN reads from it until the last turn.
    strcpy(list, names);
    return 1;
}

// The flags add up over all areas of the range, and both can end up set. A range that cannot be
// read leaves them as they are at that point, which is 0 and 0 if the first area fails.
void GET_RANGE_CONTENTS_TYPE(const char *file, const char *range, int16_t *has_numbers, int16_t *has_texts)
{
    *has_numbers = 0;
    *has_texts = 0;
    if (strlen(file) > KV_BOOKSHEET_ROOM - 1)
        return;
    // PARSERANGE may rewrite the file text to include the sheet, so it gets a copy and the
    // caller's text stays as it was.
    char working_file[KV_BOOKSHEET_ROOM];
    strcpy(working_file, file);
    // Starting at 1 lets the loop make its first turn; PARSERANGE then puts in the real number of
    // areas.
    uint16_t areas = 1;
    for (uint16_t i = 1; i <= areas; i++) {
        uint16_t c1, r1, c2, r2;
        char sheet[KV_SHEETNAME_ROOM];
        if (!PARSERANGE(working_file, range, &c1, &r1, &c2, &r2, i, &areas, sheet))
            return;
        Cell_Object cell;
        if (!LCICLCONSTRUCTCOORDS(working_file, c1, r1, &cell))
            return;
        // The counters are wider than the 16-bit limits, so a last row or column of 65535 still
        // ends the loop.
        for (uint32_t r = r1; r <= r2; r++) {
            LCICLSETROW(&cell, (uint16_t)r);
            for (uint32_t c = c1; c <= c2; c++) {
                LCICLSETCOL(&cell, (uint16_t)c);
                // Preset so that a cell whose type is not delivered counts neither as number nor
                // as text.
                int16_t code = VT_ERROR;
                LCICLGETVALTYPE(&cell, &code);
                if (code == VT_NUMBER)
                    *has_numbers = 1;
                else if (code == VT_STRING)
                    *has_texts = 1;
            }
        }
        LCICLDESTROY(&cell);
    }
}

int16_t MOVECELLCONTENTS(Cell_Object *source, Cell_Object *destination)
{
    LCICLCOPY(source, destination);
    LCICLERASE(source);
    return 1;
}

// Works from left to right, erasing each source cell after its copy. Within one row the block can
// therefore move to the left over itself, but a destination that starts inside the block would
// overwrite cells not yet read.
int16_t MOVEROW(Cell_Object *source, Cell_Object *destination, uint16_t source_row, uint16_t first_col,
                uint16_t last_col, uint16_t destination_row, uint16_t destination_first_col)
{
    LCICLSETROW(source, source_row);
    LCICLSETROW(destination, destination_row);
    for (uint32_t c = first_col; c <= last_col; c++) {
        LCICLSETCOL(source, (uint16_t)c);
        // With first_col 3 and destination_first_col 7, column 5 goes to column 9.
        LCICLSETCOL(destination, (uint16_t)(destination_first_col + (c - first_col)));
        LCICLCOPY(source, destination);
        LCICLERASE(source);
    }
    return 1;
}

// Values of one block to the cell `to` through Excel's clipboard, under the label.
static int16_t copy_values(const char *source_file, const char *block, const char *destination_file,
                           const char *cell, const char *label)
{
    char from[KV_FILERANGE_ROOM], to[KV_FILERANGE_ROOM];
    COMBINEFILERANGE(source_file, block, from, KV_FILERANGE_ROOM);
    COMBINEFILERANGE(destination_file, cell, to, KV_FILERANGE_ROOM);
    if (!from[0] || !to[0] || strlen(from) > 255 || strlen(to) > 255)
        return xlretFailed;
    char counted_from[258], counted_to[258];
    KV_TO_COUNTED(from, counted_from, (int)sizeof counted_from);
    KV_TO_COUNTED(to, counted_to, (int)sizeof counted_to);
    // The order matters: copy first, then select the destination, because the paste goes to the
    // selection. The selection stays at the destination afterwards.
    if (QELEXCEL(label, 1, 0, 1, xlcCopy, nullptr, 1, TEMPSTR(counted_from)) != xlretSuccess)
        return xlretFailed;
    if (JustExcel4(xlcFormulaGoto, nullptr, 1, TEMPSTR(counted_to)) != xlretSuccess)
        return xlretFailed;
    // PASTE.SPECIAL with 3 and 1 pastes values without arithmetic; the two FALSE mean that blanks
    // are not skipped and nothing is transposed. The result is Excel's return code, where success
    // is 0, so it cannot be tested like the 1 and 0 of MOVEROW.
    return QELEXCEL(label, 1, 0, 1, xlcPasteSpecial, nullptr, 4, TEMPNUM(3), TEMPNUM(1), TEMPBOOL(0), TEMPBOOL(0));
}

int16_t COPYROW(const char *source_file, const char *destination_file, uint16_t row, uint16_t first_col,
                uint16_t last_col, uint16_t destination_row, uint16_t destination_col)
{
    char block[KV_SHORTREF_ROOM], cell[KV_SHORTREF_ROOM];
    if (MAKE_SHORTRANGE_STR(block, first_col, row, last_col, row, 0, nullptr) != xlretSuccess ||
        MAKE_SHORTCELL_STR(cell, destination_col, destination_row, 0, nullptr) != xlretSuccess)
        return xlretFailed;
    return copy_values(source_file, block, destination_file, cell, "copyrow");
}

// The destination is given as column, then row, the reverse of COPYROW.
int16_t COPYCOL(const char *source_file, const char *destination_file, uint16_t col, uint16_t first_row,
                uint16_t last_row, uint16_t destination_col, uint16_t destination_row)
{
    char block[KV_SHORTREF_ROOM], cell[KV_SHORTREF_ROOM];
    if (MAKE_SHORTRANGE_STR(block, col, first_row, col, last_row, 0, nullptr) != xlretSuccess ||
        MAKE_SHORTCELL_STR(cell, destination_col, destination_row, 0, nullptr) != xlretSuccess)
        return xlretFailed;
    return copy_values(source_file, block, destination_file, cell, "copycol");
}

// Only the cells between the two columns move down; the rest of the row stays. The block is
// selected first because INSERT acts on the selection, and its argument 2 means shift down.
int16_t INSERT_PARTIAL_ROW(const char *file, uint16_t row, uint16_t first_col, uint16_t last_col)
{
    char block[KV_SHORTREF_ROOM], text[KV_FILERANGE_ROOM];
    if (MAKE_SHORTRANGE_STR(block, first_col, row, last_col, row, 0, nullptr) != xlretSuccess) {
        _SprintfErrorBox(228);
        return 0;
    }
    COMBINEFILERANGE(file, block, text, KV_FILERANGE_ROOM);
    char counted[258];
    KV_TO_COUNTED(text, counted, (int)sizeof counted);
    if (!text[0] || JustExcel4(xlcFormulaGoto, nullptr, 1, TEMPSTR(counted)) != xlretSuccess) {
        _SprintfErrorBox(228);
        return 0;
    }
    // A refused insert (cells would be pushed off the sheet) is not reported as done.
    return QELEXCEL("insert_partial", 1, 0, 1, xlcInsert, nullptr, 1, TEMPNUM(2)) == xlretSuccess ? 1 : 0;
}
