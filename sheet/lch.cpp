// lch — range reference texts: forms, file and sheet parts, reading areas through Excel and
// range lists.
#include "sheet/lch.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "addin/framewrk.h"
#include "addin/globals.h"
#include "kvaux/kvaux.h"
#include "sheet/portmem.h"
#include "platform/win16/user.h"
#include "util/kvutil1.h"
#include "util/kvutil2.h"

// ---- forms ---------------------------------------------------------------------------------------------
// Digits from *p: 1 to `most` of them, a value from 1 to `top`.
static int number_part(const char **p, int most, unsigned top)
{
    // Moves the caller's pointer past the digits, so that in R120C7 it stands on the C after
    // reading 120. The digit limit is checked before the value grows, which keeps it from
    // overflowing. After a failure the pointer may stand in the middle of the number.
    unsigned value = 0;
    int digits = 0;
    while (isdigit((unsigned char)**p)) {
        if (++digits > most)
            return 0;
        value = value * 10 + (unsigned)(**p - '0');
        (*p)++;
    }
    return digits > 0 && value >= 1 && value <= top;
}

// Takes absolute cells only, with the row and column letters of Excel's language in either case.
// R12C7 passes; R12C300 fails on the column limit, and R12 or R[1]C fail for want of a plain
// number. Blanks are removed from the caller's text even when the answer is 0.
int16_t CELL_FORMATR1C1(char *text)
{
    REMOVE_BLANKS(text);
    const INTERNATIONAL_REC &l = INTERNATIONAL_STRUCT;
    const char *p = text;
    if (*p != l.row_letter && *p != l.row_letter_lower)
        return 0;
    p++;
    // 16832 rows: the worksheet's 16384 and the reserved rows some callers add below a range.
    if (!number_part(&p, 5, 16832))
        return 0;
    if (*p != l.col_letter && *p != l.col_letter_lower)
        return 0;
    p++;
    if (!number_part(&p, 3, 255))
        return 0;
    // Anything left after the column number makes the text something other than one cell.
    return *p == 0;
}

// A single cell counts as a range. The text is split at the first colon, so a second colon lands
// in the right half and fails there. The order of the corners is not checked: R5C5:R1C1 passes.
int16_t R1C1RANGE_FORMAT(char *text)
{
    REMOVE_BLANKS(text);
    char *colon = strchr(text, ':');
    if (!colon)
        return CELL_FORMATR1C1(text);
    char first[KV_FILERANGE_ROOM], second[KV_FILERANGE_ROOM];
    size_t n = (size_t)(colon - text);
    if (n >= sizeof first || strlen(colon + 1) >= sizeof second)
        return 0;
    memcpy(first, text, n);
    first[n] = 0;
    strcpy(second, colon + 1);
    return CELL_FORMATR1C1(first) && CELL_FORMATR1C1(second);
}

// The R1C1 form is tested on the text alone; only when that fails is Excel asked to read it as A1.
// With rewrite set, an A1 text is replaced by its R1C1 form, so the buffer needs KV_AREA_TEXT_MAX
// + 1 bytes. If that form is too long the text stays as it was and the result is still 1. The
// flag, when given, is set to 0.
int16_t RANGE_FORMAT(char *text, int16_t *flag, int16_t rewrite)
{
    if (flag)
        *flag = 0;
    if (strlen(text) > KV_AREA_TEXT_MAX)
        return 0;
    if (R1C1RANGE_FORMAT(text))
        return 1;
    // TRANSLATE_TO_R1C1_FORMAT overwrites its text, which the caller may not want changed.
    char copy[256];
    strcpy(copy, text);
    if (!TRANSLATE_TO_R1C1_FORMAT(copy, nullptr))
        return 0;
    if (rewrite && strlen(copy) <= KV_AREA_TEXT_MAX)
        strcpy(text, copy);
    return 1;
}

// A name is a text of allowed characters that cannot be read as a reference: SALES_95 passes, AB12
// does not because it is a cell. A dot or question mark may not come first. Blanks are removed
// from the caller's text.
int16_t RANGENAME_FORMAT(char *text)
{
    REMOVE_BLANKS(text);
    size_t n = strlen(text);
    if (n < 1 || n > 255)
        return 0;
    for (size_t i = 0; i < n; i++) {
        char c = text[i];
        // A separator inside a name would break it in two in every range list.
        if (c == INTERNATIONAL_STRUCT.list_sep)
            return 0;
        int ok = QEL_ISALNUM((unsigned char)c) || c == '_' || (i > 0 && (c == '.' || c == '?'));
        if (!ok)
            return 0;
    }
    char copy[256];
    strcpy(copy, text);
    int16_t flag;
    return RANGE_FORMAT(copy, &flag, 0) ? 0 : 1;
}

// ---- file and sheet parts ------------------------------------------------------------------------------------
void COMBINEFILERANGE(const char *file, const char *range, char *out, int16_t size)
{
    // The 2 covers the exclamation mark and the terminator: BOOK.XLS with A1 needs 8 + 2 + 2 = 12
    // bytes.
    size_t need = strlen(file) + strlen(range) + 2;
    // An empty out is how callers learn of the failure. It cannot be mistaken for a result, as a
    // joined text holds at least the exclamation mark.
    if (size < 1 || (size_t)size < need) {
        if (size >= 1)
            out[0] = 0;
        snprintf(MSGSTR, sizeof MSGSTR, "Internal Error: Notify ZWK - Unable To Combine %s and %s", file, range);
        ERRORBOXWITHHOOK(MSGSTR);
        return;
    }
    // The room was checked above.
    size_t n = strlen(file);
    memcpy(out, file, n);
    out[n] = '!';
    strcpy(out + n + 1, range);
}

// Splits at the first exclamation mark; without one the whole text is the range and file stays
// empty. Both outputs are empty when a part is too long. The range can receive 256 characters, so
// its buffer needs 257 bytes, and file needs KV_BOOKSHEET_ROOM.
int16_t SPLITFILERANGE(const char *text, char *file, char *range)
{
    file[0] = 0;
    range[0] = 0;
    const char *bang = strchr(text, '!');
    if (!bang) {
        if (strlen(text) > 255)
            return 0;
        strcpy(range, text);
        return 1;
    }
    size_t n = (size_t)(bang - text);
    if (strlen(bang + 1) > 256 || n > KV_BOOKSHEET_ROOM - 1)
        return 0;
    memcpy(file, text, n);
    file[n] = 0;
    strcpy(range, bang + 1);
    return 1;
}

// [BOOK1.XLS]Data!A1 gives file BOOK1.XLS and sheet DATA. Without a closing bracket the whole text
// goes to file and sheet stays empty. Parts that are too long are cut without notice, and only the
// sheet is put in upper case.
void GET_FILE_AND_SHEET_OF_FILESHEETRANGE(const char *text, char *file, char *sheet)
{
    file[0] = 0;
    sheet[0] = 0;
    const char *close = strchr(text, ']');
    if (!close) {
        snprintf(file, KV_BOOKSHEET_ROOM, "%s", text);
        return;
    }
    const char *open = strchr(text, '[');
    const char *from = open && open < close ? open + 1 : text;
    size_t n = (size_t)(close - from);
    if (n > KV_BOOKSHEET_ROOM - 1)
        n = KV_BOOKSHEET_ROOM - 1;
    memcpy(file, from, n);
    file[n] = 0;
    const char *bang = strchr(close, '!');
    // The sheet ends before the exclamation mark, or at the end of the text when no range follows.
    size_t m = bang ? (size_t)(bang - close - 1) : strlen(close + 1);
    if (m > 255)
        m = 255;
    memcpy(sheet, close + 1, m);
    sheet[m] = 0;
    KV_UPPER(sheet);
}

// [BOOK1.XLS]Data becomes BOOK1.XLS; a text that does not start with a bracket is copied whole. No
// size is passed, so out must be able to take the full length of text.
void COPY_FILE_WITHOUT_SHEET(const char *text, char *out)
{
    const char *close = text[0] == '[' ? strchr(text, ']') : nullptr;
    if (!close) {
        strcpy(out, text);
        return;
    }
    size_t n = (size_t)(close - text - 1);
    memcpy(out, text + 1, n);
    out[n] = 0;
}

// Lets Excel resolve the range and takes the sheet from the name it reports for the first area.
// The result is 1 with an empty sheet when that name has no bracketed book part.
int16_t GET_SHEET_GIVEN_FILE_AND_RANGE(const char *file, const char *range, char *sheet)
{
    sheet[0] = 0;
    char text[KV_FILERANGE_ROOM];
    COMBINEFILERANGE(file, range, text, KV_FILERANGE_ROOM);
    if (!text[0])
        return 0;
    Range_Object rg;
    if (!LCIRGCONSTRUCTADDR(text, &rg))
        return 0;
    uint16_t r1, c1, r2, c2, areas;
    char name[KV_SHEETNAME_ROOM];
    int16_t ok = GETRANGEARGINFO(rg.ptr_xRef, 1, &r1, &c1, &r2, &c2, name, &areas, "Range");
    // Destroyed before the outcome is tested, so that both ways out release it.
    LCIRGDESTROY(&rg);
    if (!ok)
        return 0;
    const char *close = strchr(name, ']');
    if (close) {
        strcpy(sheet, close + 1);
        KV_UPPER(sheet);
    }
    return 1;
}

// ---- reading areas through Excel ----------------------------------------------------------------------------------
int16_t MODELESSTEXTREF(LPXLOPER out, const char *counted_text)
{
    // The first turn reads the text as R1C1, the second as A1. On success the caller owns the
    // reference and has to free it; on failure out is nil and holds nothing to free.
    for (int16_t a1 = 0; a1 <= 1; a1++) {
        memset(out, 0, sizeof *out);
        if (JustExcel4(xlfTextref, out, 2, TEMPSTR(counted_text), TEMPBOOL(a1)) != xlretSuccess)
            continue;
        WORD type = out->xltype & XLTYPE_MASK;
        if (type == xltypeRef || type == xltypeSRef)
            return xlretSuccess;
        // Excel answered with something else, such as an error value. It is freed here because the
        // next turn clears out.
        Excel4(xlFree, nullptr, 1, out);
    }
    memset(out, 0, sizeof *out);
    out->xltype = xltypeNil;
    return xlretFailed;
}

int16_t MODELESS_TEXTREF_OF_EXTERN(LPXLOPER out, const char *file, const char *area)
{
    char text[KV_FILERANGE_ROOM + 1];
    // An area that already names its sheet or file wins over the file argument.
    if (strchr(area, '!'))
        snprintf(text, sizeof text, "%s", area);
    else if (file[0])
        snprintf(text, sizeof text, "%s!%s", file, area);
    else
        snprintf(text, sizeof text, "%s", area); // no file: Excel reads it on the active sheet
    if (strlen(text) > 255) {
        // Leaves out in the same state as a failed MODELESSTEXTREF, so callers handle both alike.
        memset(out, 0, sizeof *out);
        out->xltype = xltypeNil;
        return xlretFailed;
    }
    char counted[258];
    KV_TO_COUNTED(text, counted, (int)sizeof counted);
    return MODELESSTEXTREF(out, counted);
}

// Gives the bare area: [BOOK1.XLS]Data!$A$1:$B$2 becomes A1:B2. The reference stays the caller's
// to free, and out should have room for 256 bytes.
int16_t MODELESSREFTEXT(LPXLOPER reference, char *out, int16_t a1)
{
    out[0] = 0;
    XLOPER text;
    memset(&text, 0, sizeof text);
    if (JustExcel4(xlfReftext, &text, 2, reference, TEMPBOOL(a1)) != xlretSuccess)
        return xlretFailed;
    if ((text.xltype & XLTYPE_MASK) != xltypeStr) {
        Excel4(xlFree, nullptr, 1, &text);
        return xlretFailed;
    }
    char whole[256];
    KV_FROM_COUNTED(text.val.str, whole, (int)sizeof whole);
    Excel4(xlFree, nullptr, 1, &text);
    REMOVE_CHAR(whole, '$');
    const char *bang = strrchr(whole, '!');
    strcpy(out, bang ? bang + 1 : whole);
    return xlretSuccess;
}

// The active sheet of a book (null: of the active book) from GET.WORKBOOK(38); checked for the
// limits a book sheet text keeps. 0 after message 287 or 288.
static int16_t checked_sheet_text(const char *text, const char *whole_for_288)
{
    // Only the part after the bracket is measured against the sheet name limit, but a colon is
    // refused anywhere in the text, since it stands for a span of several sheets.
    const char *close = strchr(text, ']');
    const char *sheet = close ? close + 1 : text;
    if (strchr(text, ':')) {
        _SprintfErrorBox(288, whole_for_288);
        return 0;
    }
    if (strlen(sheet) > KV_SHEET_NAME_MAX) {
        _SprintfErrorBox(287, text, KV_SHEET_NAME_MAX);
        return 0;
    }
    return 1;
}

static int16_t active_sheet_of(const char *book, const char *label, char *out, int room)
{
    XLOPER answer;
    memset(&answer, 0, sizeof answer);
    int16_t rc;
    if (book && book[0]) {
        char counted[258];
        KV_TO_COUNTED(book, counted, (int)sizeof counted);
        rc = QELEXCEL(label, 0, xltypeStr, 1, xlfGetWorkbook, &answer, 2, TEMPNUM(38), TEMPSTR(counted));
    } else
        rc = QELEXCEL(label, 0, xltypeStr, 1, xlfGetWorkbook, &answer, 1, TEMPNUM(38));
    // Cleared before the return code is tested, so out is a valid empty text on failure too.
    out[0] = 0;
    if (rc != xlretSuccess)
        return 0;
    int ok = (answer.xltype & XLTYPE_MASK) == xltypeStr;
    if (ok)
        KV_FROM_COUNTED(answer.val.str, out, room);
    Excel4(xlFree, nullptr, 1, &answer);
    return ok ? 1 : 0;
}

// Excel turns the A1 text into a reference and the reference back into text: B3:C5 becomes
// R3C2:R5C3. The result can be longer than the input, so the text buffer should hold 256 bytes; it
// is written only on success. The sheet may be null when the caller has no use for it.
int16_t TRANSLATE_TO_R1C1_FORMAT(char *text, char *sheet)
{
    if (sheet)
        sheet[0] = 0;
    if (strlen(text) > 255)
        return 0;
    char counted[258];
    KV_TO_COUNTED(text, counted, (int)sizeof counted);
    XLOPER ref;
    memset(&ref, 0, sizeof ref);
    if (JustExcel4(xlfTextref, &ref, 2, TEMPSTR(counted), TEMPBOOL(1)) != xlretSuccess)
        return 0;
    WORD type = ref.xltype & XLTYPE_MASK;
    if (type != xltypeRef && type != xltypeSRef) {
        Excel4(xlFree, nullptr, 1, &ref);
        return 0;
    }
    XLOPER r1c1;
    memset(&r1c1, 0, sizeof r1c1);
    int16_t rc = JustExcel4(xlfReftext, &r1c1, 2, &ref, TEMPBOOL(0));
    // The reference has served its purpose once REFTEXT has run, so it is freed before any of the
    // exits below.
    Excel4(xlFree, nullptr, 1, &ref);
    if (rc != xlretSuccess)
        return 0;
    if ((r1c1.xltype & XLTYPE_MASK) != xltypeStr) {
        Excel4(xlFree, nullptr, 1, &r1c1);
        return 0;
    }
    char result[256];
    KV_FROM_COUNTED(r1c1.val.str, result, (int)sizeof result);
    Excel4(xlFree, nullptr, 1, &r1c1);
    // The full text, with book and sheet, also stays behind in the shared MINIBUFFER as a counted
    // text.
    KV_TO_COUNTED(result, MINIBUFFER, MINIBUFFER_SIZE);

    const char *bang = strrchr(result, '!');
    if (sheet && EXCELVERSION >= 5) {
        const char *close = strchr(result, ']');
        if (!close) {
            char active[256];
            if (!active_sheet_of(nullptr, "trans_to_r1c1", active, (int)sizeof active))
                return 0;
            if (!checked_sheet_text(active, active))
                return 0;
            strcpy(sheet, active);
        } else {
            // In [BOOK1.XLS]Data!R3C2 the distance from bracket to exclamation mark, less one, is
            // the 4 of Data.
            size_t n = bang && bang > close ? (size_t)(bang - close - 1) : 0;
            memcpy(sheet, close + 1, n);
            sheet[n] = 0;
        }
    }
    strcpy(text, bang ? bang + 1 : result);
    return 1;
}

// Moves the sheet out of the definition and into the file: =Data!R1C1:R9C2 with BOOK1.XLS becomes
// =R1C1:R9C2 with [BOOK1.XLS]Data, and sheet is DATA. The sheet comes from the definition, else
// from a bracketed file, else from the book's active sheet. On failure file and sheet are
// unchanged, though the definition may already be shortened. Before Excel 5 nothing is changed and
// the result is 1.
int16_t TRANSFER_SHEET_FROM_RANGENAME_TO_FILENAME(char *definition, char *file, char *sheet)
{
    if (EXCELVERSION < 5)
        return 1;
    char part[256] = "";
    // Only the prefix of the first area is taken off; later areas keep theirs.
    char *bang = strchr(definition, '!');
    if (bang) {
        const char *from = definition[0] == '=' ? definition + 1 : definition;
        size_t n = (size_t)(bang - from);
        if (n > 255)
            return 0;
        memcpy(part, from, n);
        part[n] = 0;
        // Excel quotes sheet names that hold blanks or signs.
        size_t m = strlen(part);
        if (m >= 2 && part[0] == '\'' && part[m - 1] == '\'') {
            // The ranges overlap, hence memmove. It moves the m - 2 characters between the quotes,
            // and the terminator goes right behind them.
            memmove(part, part + 1, m - 2);
            part[m - 2] = 0;
        }
        if (!checked_sheet_text(part, definition))
            return 0;
        char rest[KV_FILERANGE_ROOM];
        // The equals sign is kept because PARSERANGE skips the first character of the definition.
        snprintf(rest, sizeof rest, "%s%s", definition[0] == '=' ? "=" : "", bang + 1);
        strcpy(definition, rest);
    } else if (file[0] == '[' && strchr(file, ']')) {
        snprintf(part, sizeof part, "%s", file);
        if (!checked_sheet_text(part, part))
            return 0;
    } else {
        // The file's own active sheet: a name of file "!" is read there, whatever book is in front.
        if (!active_sheet_of(file, "trans_sheet_from_range", part, (int)sizeof part))
            return 0;
        if (!checked_sheet_text(part, part))
            return 0;
    }
    const char *close = strchr(part, ']');
    const char *sheet_name = close ? close + 1 : part;
    // The book comes from file, without the sheet it may already carry; from the definition only
    // the sheet is used.
    char book[KV_BOOKSHEET_ROOM];
    const char *file_close = file[0] == '[' ? strchr(file, ']') : nullptr;
    if (file_close) {
        size_t n = (size_t)(file_close - file - 1);
        memcpy(book, file + 1, n);
        book[n] = 0;
    } else
        snprintf(book, sizeof book, "%s", file);
    // Larger than a book sheet text may be, so that the full length can be tested before file is
    // overwritten. A book of KV_BOOKSHEET_ROOM - 1, a sheet of 255 and two brackets still fit.
    char joined[KV_BOOKSHEET_ROOM + 260];
    snprintf(joined, sizeof joined, "[%s]%s", book, sheet_name);
    if (strlen(joined) > KV_BOOKSHEET_ROOM - 1)
        return 0;
    strcpy(sheet, sheet_name);
    KV_UPPER(sheet);
    strcpy(file, joined);
    return 1;
}

// Finds the corners, counted from 1, of one area of a range text or a defined name. From Excel 5
// on it rewrites file to the book with its sheet, so callers pass a working copy of
// KV_BOOKSHEET_ROOM bytes. The number of areas is set before the area is checked, which lets
// callers loop from 1 and learn the limit on the first call.
int16_t PARSERANGE(char *file, const char *range, uint16_t *first_col, uint16_t *first_row, uint16_t *last_col,
                   uint16_t *last_row, uint16_t area, uint16_t *areas, char *sheet)
{
    *first_col = *first_row = *last_col = *last_row = 0;
    *areas = 0;
    sheet[0] = 0;
    if (!IS_FILE_ACTIVE(file) || strlen(range) > KV_FILERANGE_ROOM - 2)
        return 0;
    char working[KV_FILERANGE_ROOM + 1];
    char copy[KV_FILERANGE_ROOM];
    strcpy(copy, range);
    int16_t flag;
    if (RANGE_FORMAT(copy, &flag, 0)) {
        // The equals sign gives a typed range the same shape as the definition GET.NAME returns,
        // and one path below serves both.
        snprintf(working, sizeof working, "=%s", copy);
    } else {
        char qualified[KV_FILERANGE_ROOM];
        COMBINEFILERANGE(file, range, qualified, KV_FILERANGE_ROOM);
        if (!qualified[0])
            return 0;
        char counted[KV_FILERANGE_ROOM + 1];
        KV_TO_COUNTED(qualified, counted, (int)sizeof counted);
        XLOPER def;
        memset(&def, 0, sizeof def);
        if (QELEXCEL("ParseRange", 0, xltypeStr, 0, xlfGetName, &def, 1, TEMPSTR(counted)) != xlretSuccess)
            return 0;
        int ok = (def.xltype & XLTYPE_MASK) == xltypeStr;
        if (ok)
            KV_FROM_COUNTED(def.val.str, working, (int)sizeof working);
        Excel4(xlFree, nullptr, 1, &def);
        if (!ok || working[0] != '=')
            return 0;
    }
    if (EXCELVERSION >= 5 && !TRANSFER_SHEET_FROM_RANGENAME_TO_FILENAME(working, file, sheet))
        return 0;
    *areas = (uint16_t)(COUNT_LIST_SEPS(working) + 1);
    // Areas count from 1. This check also ensures that the loop below finds a separator on each
    // step.
    if (area < 1 || area > *areas)
        return 0;
    const char *p = working + 1;
    for (uint16_t i = 1; i < area; i++)
        p = strchr(p, INTERNATIONAL_STRUCT.list_sep) + 1;
    // For =R1C1:R9C2,R1C4:R9C4 and area 2, with a comma as separator, p stands on R1C4 and no
    // further separator follows, so the piece runs to the end.
    const char *end = strchr(p, INTERNATIONAL_STRUCT.list_sep);
    size_t n = end ? (size_t)(end - p) : strlen(p);
    char piece[KV_FILERANGE_ROOM];
    memcpy(piece, p, n);
    piece[n] = 0;
    char text[KV_FILERANGE_ROOM];
    // A piece that still has its own sheet is read as it stands; the others get the file, which by
    // now includes the sheet.
    if (strchr(piece, '!'))
        strcpy(text, piece);
    else {
        COMBINEFILERANGE(file, piece, text, KV_FILERANGE_ROOM);
        if (!text[0])
            return 0;
    }
    if (strlen(text) > 255)
        return 0;
    char counted[258];
    KV_TO_COUNTED(text, counted, (int)sizeof counted);
    XLOPER ref;
    if (MODELESSTEXTREF(&ref, counted) != xlretSuccess)
        return 0;
    XLREF a{};
    if ((ref.xltype & XLTYPE_MASK) == xltypeRef && ref.val.mref.lpmref && ref.val.mref.lpmref->count)
        a = ref.val.mref.lpmref->reftbl[0];
    else if ((ref.xltype & XLTYPE_MASK) == xltypeSRef)
        a = ref.val.sref.ref;
    // The corners were copied into a, so the reference can go. Excel counts rows and columns from
    // 0, hence the 1 added to each: A1:B9 has last row 8 and last column 1 there, and 9 and 2
    // here.
    Excel4(xlFree, nullptr, 1, &ref);
    *first_col = (uint16_t)(a.colFirst + 1);
    *first_row = (uint16_t)(a.rwFirst + 1);
    *last_col = (uint16_t)(a.colLast + 1);
    *last_row = (uint16_t)(a.rwLast + 1);
    return 1;
}

// ---- range lists ---------------------------------------------------------------------------------------------------
int16_t COUNTRANGE_COLS_ROWS(const char *file, const char *list, uint16_t *cols, uint16_t *rows,
                             int16_t *same_rows, char *bad_token, uint16_t *areas, int16_t *same_sheet)
{
    *cols = 0, *rows = 0, *same_rows = 1, *same_sheet = 1, *areas = 0;
    bad_token[0] = 0;
    if (!list || !list[0] || !file || !file[0] || strlen(file) > KV_BOOKSHEET_ROOM - 1)
        return 0;
    // The copy carries the sheet from one token to the next: after a token that names its sheet,
    // one without a sheet is read on the same sheet.
    char working_file[KV_BOOKSHEET_ROOM];
    strcpy(working_file, file);
    char token[364];
    char first_sheet[KV_SHEETNAME_ROOM] = "";
    int16_t cut = 0, start = 0, next = 0;
    int first_token = 1;
    for (;;) {
        GET_NEXT_TOKEN(list, token, sizeof token, &cut, start, &next);
        start = next;
        if (!token[0])
            break;
        if (cut) {
            strcpy(bad_token, token);
            return 0;
        }
        uint16_t token_cols = 0, token_areas = 0, previous_rows = 0;
        for (uint16_t k = 1;; k++) {
            uint16_t c1, r1, c2, r2;
            char sheet[KV_SHEETNAME_ROOM];
            if (!PARSERANGE(working_file, token, &c1, &r1, &c2, &r2, k, &token_areas, sheet)) {
                // A failure on the first area condemns the whole list and reports the token; on a
                // later area it only ends this token.
                if (k == 1) {
                    strcpy(bad_token, token);
                    return 0;
                }
                break;
            }
            uint16_t area_rows = (uint16_t)(r2 - r1 + 1);
            // Columns add up over areas and tokens: A1:B9 and D1:D9 give 2 + 1 = 3 columns and 9
            // rows.
            token_cols = (uint16_t)(token_cols + c2 - c1 + 1);
            if (k > 1 && area_rows != previous_rows)
                *same_rows = 0;
            previous_rows = area_rows;
            // All areas are compared with the sheet of the very first one. Before Excel 5
            // PARSERANGE leaves the sheet empty, so they all match.
            if (first_token && k == 1)
                strcpy(first_sheet, sheet);
            else if (strcmp(sheet, first_sheet) != 0)
                *same_sheet = 0;
            if (k == 1)
                *areas = (uint16_t)(*areas + token_areas);
            if (k >= token_areas)
                break;
        }
        // Each token is compared with the last area of the one before. Together with the check
        // between neighbouring areas this links all of them, so same_rows stays 1 only if every
        // height is equal. The rows reported are those of the last area.
        if (!first_token && previous_rows != *rows)
            *same_rows = 0;
        *rows = previous_rows;
        *cols = (uint16_t)(*cols + token_cols);
        first_token = 0;
    }
    return 1;
}

// Writes one range text per area, so a name with two areas becomes two entries. The out buffer
// needs KV_RANGELIST_ROOM bytes and is empty whenever the result is 0, so no partial list gets
// through.
int16_t CHG_NAMES_TO_RANGES(char *out, const char *list, const char *file, int16_t drop_reserved_rows)
{
    out[0] = 0;
    if (strlen(file) > KV_BOOKSHEET_ROOM - 1)
        return 0;
    char working_file[KV_BOOKSHEET_ROOM];
    strcpy(working_file, file);
    char token[27];
    int16_t cut = 0, start = 0, next = 0;
    size_t used = 0;
    for (;;) {
        GET_NEXT_TOKEN(list, token, sizeof token, &cut, start, &next);
        start = next;
        if (!token[0])
            break;
        if (cut) {
            out[0] = 0;
            return 0;
        }
        uint16_t token_areas = 0;
        for (uint16_t k = 1;; k++) {
            uint16_t c1, r1, c2, r2;
            char sheet[KV_SHEETNAME_ROOM];
            if (!PARSERANGE(working_file, token, &c1, &r1, &c2, &r2, k, &token_areas, sheet)) {
                if (k == 1) {
                    out[0] = 0;
                    return 0;
                }
                break;
            }
            if (drop_reserved_rows) {
                // The two bottom rows of a train range hold each column's minimum and maximum.
                if (r2 < r1 + 2) {
                    out[0] = 0;
                    return 0;
                }
                r2 = (uint16_t)(r2 - 2);
            }
            char text[KV_SHORTREF_ROOM];
            if (MAKE_SHORTRANGE_STR(text, c1, r1, c2, r2, 0, nullptr) != xlretSuccess) {
                out[0] = 0;
                return 0;
            }
            // The length with the separator that goes in front of all but the first entry; used
            // thus stays equal to the length of out.
            size_t need = strlen(text) + (used ? 1 : 0);
            if (used + need > KV_RANGELIST_ROOM - 1) {
                out[0] = 0;
                return 0;
            }
            if (used)
                strcat(out, INTERNATIONAL_STRUCT.list_sep_text);
            strcat(out, text);
            used += need;
            if (k >= token_areas)
                break;
        }
    }
    return 1;
}

// Delivers the file's defined names in upper case, which ALL_RANGES_EXIST relies on when it
// searches them. The result is 1 even when there is no file or Excel gives no names, and out is
// then empty.
int16_t GETRANGELIST(const char *file, char *out)
{
    out[0] = 0;
    if (!file || !file[0])
        return 1;
    // Mouse and keyboard input is held back while Excel is asked. Every path from here must reach
    // the call that restores the former state.
    BOOL was = EnableHardwareInput(FALSE);
    char counted[258];
    KV_DOCUMENT_NAME_COUNTED(file, counted, (int)sizeof counted);
    XLOPER names;
    memset(&names, 0, sizeof names);
    if (JustExcel4(xlfNames, &names, 1, TEMPSTR(counted)) == xlretSuccess) {
        if ((names.xltype & XLTYPE_MASK) == xltypeMulti) {
            size_t used = 0;
            int count = names.val.array.rows * names.val.array.columns;
            for (int i = 0; i < count; i++) {
                const XLOPER &item = names.val.array.lparray[i];
                if ((item.xltype & XLTYPE_MASK) != xltypeStr)
                    continue;
                char one[256];
                KV_FROM_COUNTED(item.val.str, one, (int)sizeof one);
                size_t need = strlen(one) + (used ? 1 : 0);
                if (used + need > KV_RANGELIST_ROOM - 1) {
                    // The list keeps the whole names that fitted, and the function still returns
                    // 1.
                    _SprintfErrorBox(132);
                    break;
                }
                if (used)
                    strcat(out, INTERNATIONAL_STRUCT.list_sep_text);
                strcat(out, one);
                used += need;
            }
        }
        Excel4(xlFree, nullptr, 1, &names);
    }
    KV_UPPER(out);
    EnableHardwareInput(was);
    return 1;
}

// The reverse of looking up a name: GET.DEF finds the name defined for a range, which it expects
// in R1C1 style. A range without a name gives an answer that is no text, so name stays empty and
// the result is 0. The name buffer needs 256 bytes.
int16_t GETRANGENAMEOFRANGE(const char *file, const char *range, char *name)
{
    name[0] = 0;
    char counted_range[258], counted_file[258];
    KV_TO_COUNTED(range, counted_range, (int)sizeof counted_range);
    KV_TO_COUNTED(file, counted_file, (int)sizeof counted_file);
    XLOPER answer;
    memset(&answer, 0, sizeof answer);
    if (JustExcel4(xlfGetDef, &answer, 2, TEMPSTR(counted_range), TEMPSTR(counted_file)) != xlretSuccess)
        return 0;
    if ((answer.xltype & XLTYPE_MASK) == xltypeStr)
        KV_FROM_COUNTED(answer.val.str, name, 256);
    Excel4(xlFree, nullptr, 1, &answer);
    KV_UPPER(name);
    return name[0] ? 1 : 0;
}
