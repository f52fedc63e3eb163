// kvutil2 — tokens, cell reference texts, file-name checks, line reading, the INI file,
// the workspace file's save, and small numeric helpers.
#include "util/kvutil2.h"

#include <cmath>
#include <cstring>

#include "kvaux/kvaux.h"
#include "sheet/lch.h"
#include "util/kvlang.h"
#include "util/kvutil1.h"

// ---- tokens and texts ------------------------------------------------------------------------

static int IS_WHITE(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The separator is read from INTERNATIONAL_STRUCT at each test, so the way a list text splits
// follows the current setting.
static int IS_BREAK(char c)
{
    return IS_WHITE(c) || c == INTERNATIONAL_STRUCT.list_sep;
}

// The outputs are set before the arguments are checked, so a bad call leaves an empty token, which
// ends a caller's loop. With ',' as separator, "AB,CD" from 0 gives "AB" and next 2; from 2 the
// comma is skipped and "CD" comes with next 5; from 5 the token is empty.
void GET_NEXT_TOKEN(const char *text, char *token, int16_t room, int16_t *cut, int16_t start, int16_t *next)
{
    if (cut)
        *cut = 0;
    if (token && room > 0)
        token[0] = 0;
    if (next)
        *next = start;
    if (!text || !token || room <= 0 || start < 0 || (size_t)start > strlen(text))
        return;
    int16_t i = start;
    while (text[i] && IS_BREAK(text[i]))
        i++;
    int16_t copied = 0;
    while (text[i] && !IS_BREAK(text[i]) && copied < room - 1)
        token[copied++] = text[i++];
    token[copied] = 0;
    // A token of exactly room - 1 characters is whole; it is cut only when a further character of
    // it follows. With room 4, "ABC" passes, while "ABCD" becomes "ABC" and the "D" is skipped.
    if (copied == room - 1 && text[i] && !IS_BREAK(text[i])) {
        if (cut)
            *cut = 1;
        _SprintfErrorBox(89);
        while (text[i] && !IS_BREAK(text[i]))
            i++;
    }
    if (next)
        *next = i;
}

// The first place where token stands whole in list, or null.
static char *FIND_WHOLE(char *list, const char *token)
{
    size_t length = strlen(token);
    // The search goes on one character after a failed match, so a longer name does not hide the
    // right one: for "AB" in "AB1,AB" the match at 0 is refused and the one at 4 is found. The
    // token must not be empty, because strstr matches an empty text everywhere.
    for (char *p = strstr(list, token); p; p = strstr(p + 1, token)) {
        int before_ok = p == list || IS_BREAK(p[-1]);
        int after_ok = p[length] == 0 || IS_BREAK(p[length]);
        if (before_ok && after_ok)
            return p;
    }
    return nullptr;
}

int FINDRANGEINSTR(const char *name, const char *list)
{
    if (!name || !list || ALLBLANKS(name))
        return 0;
    // The cast only fits FIND_WHOLE's parameter; the list is searched and not changed.
    return FIND_WHOLE(const_cast<char *>(list), name) != nullptr;
}

// Takes out the first whole occurrence together with one separator, so that no doubled separator
// stays behind: "A,B,C" without "B" is "A,C", and without "C" it is "A,B". Returns 1 when
// something was removed.
int REMOVE_TOKEN(char *list, const char *token)
{
    if (!list || !token || !token[0])
        return 0;
    char *p = FIND_WHOLE(list, token);
    if (!p)
        return 0;
    size_t length = strlen(token);
    char after = p[length];
    // The test for a nonzero after keeps a list_sep of 0 from matching the terminator, which would
    // carry length past the end of the list.
    if (after == ' ' || (after && after == INTERNATIONAL_STRUCT.list_sep))
        length++; // the separator after it goes with it
    else if (p > list)
        p--, length++; // at the end: the separator before it goes
    memmove(p, p + length, strlen(p + length) + 1);
    return 1;
}

// Each token of sublist takes out one occurrence only: "A,B,A" less "A" leaves "B,A".
void TAKE_SUBLIST_OUT(char *list, const char *sublist)
{
    if (!list || !sublist)
        return;
    char token[260];
    int16_t cut = 0, next = 0, start = 0;
    for (;;) {
        GET_NEXT_TOKEN(sublist, token, sizeof token, &cut, start, &next);
        if (!token[0])
            break;
        // A cut token is just the beginning of a name, and removing it could take out a different
        // entry that happens to be spelled that way.
        if (!cut)
            REMOVE_TOKEN(list, token);
        start = next;
    }
}

int16_t COUNT_CHAR_IN_STR(const char *text, char c)
{
    int16_t n = 0;
    for (const char *p = text; p && *p; p++)
        n += *p == c;
    return n;
}

// Works in place: the write position never overtakes the read position, so no character is
// overwritten before it has been read.
void REMOVE_CHAR(char *text, char c)
{
    if (!text)
        return;
    char *to = text;
    for (const char *from = text; *from; from++)
        if (*from != c)
            *to++ = *from;
    *to = 0;
}

void REMOVE_SURROUNDING_BLANKS(char *text)
{
    if (!text)
        return;
    // Only spaces count here; tabs and line ends stay. A text of nothing but spaces gives start at
    // its terminator and length 0, and so becomes "".
    size_t start = strspn(text, " ");
    size_t length = strlen(text + start);
    while (length > 0 && text[start + length - 1] == ' ')
        length--;
    memmove(text, text + start, length);
    text[length] = 0;
}

// Byte 0 of each text is its length, so texts of different length differ at once and no terminator
// is needed. The result is only 0 or 1, not an order, and only a to z are folded to capitals. Two
// null pointers are equal.
int LPSTRICMP(const unsigned char *a, const unsigned char *b)
{
    if (!a || !b)
        return a != b;
    if (a[0] != b[0])
        return 1;
    for (int i = 1; i <= a[0]; i++) {
        unsigned char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = (unsigned char)(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = (unsigned char)(y - 'a' + 'A');
        if (x != y)
            return 1;
    }
    return 0;
}

int VALID_RANGENAME_CHARS_IN(const char *name)
{
    if (!name)
        return 1;
    for (const char *p = name; *p; p++) {
        // Tested first, so that a '.' or '?' serving as list separator is refused although the
        // tests below would let it through; GET_NEXT_TOKEN would split such a name.
        if (*p == INTERNATIONAL_STRUCT.list_sep)
            return 0;
        if (QEL_ISALNUM((unsigned char)*p) || *p == '_')
            continue;
        if (p > name && (*p == '.' || *p == '?'))
            continue;
        return 0;
    }
    return 1;
}

// Both slashes are in the set, so a name carrying a directory counts as odd; a colon is not in it.
// *odd is written only when the result is 1.
int ODD_CHAR_IN_FILENAME(const char *name, char *odd)
{
    static const char ODD[] = "@#$%^&*()-+=/\\|)(<>";
    for (const char *p = name; p && *p; p++) {
        if (strchr(ODD, *p)) {
            if (odd)
                *odd = *p;
            return 1;
        }
    }
    return 0;
}

void PREFIXWORKBOOK(char *name, const char *workbook)
{
    if (!name || !workbook || !name[0] || !workbook[0])
        return;
    size_t wl = strlen(workbook), nl = strlen(name);
    // The name moves up before anything is written, because the prefix goes into the same buffer.
    // It needs both lengths plus 3 bytes: "Sheet1" with "BOOK1.XLS" becomes "[BOOK1.XLS]Sheet1", 9
    // + 6 + 3 = 18 bytes.
    memmove(name + wl + 2, name, nl + 1);
    name[0] = '[';
    memcpy(name + 1, workbook, wl);
    name[wl + 1] = ']';
}

// ---- cell references ---------------------------------------------------------------------------

static int IS_DIGIT(char c)
{
    return c >= '0' && c <= '9';
}

// Takes one or two capital letters as the column, counted from 1 in base 26: "$AB$12" loses its
// "$" signs and gives column 1 * 26 + 2 = 28, row 12. Without a leading capital the column is 0,
// so lower-case text must be converted first, as SPLITNUMSOFFRANGESTR does.
uint16_t GET_A1_ROW_COL(const char *cell, uint16_t *row, uint16_t *col)
{
    char text[32];
    size_t n = 0;
    for (const char *p = cell; p && *p && n < sizeof text - 1; p++)
        if (*p != '$')
            text[n++] = *p;
    text[n] = 0;
    uint16_t c = 0;
    size_t i = 0;
    if (text[0] >= 'A' && text[0] <= 'Z') {
        c = (uint16_t)(text[0] - 64);
        i = 1;
        if (text[1] >= 'A' && text[1] <= 'Z') {
            c = (uint16_t)((text[0] - 64) * 26 + (text[1] - 64));
            i = 2;
        }
    }
    uint16_t r = (uint16_t)QEL_ATOI(text + i);
    if (row)
        *row = r;
    if (col)
        *col = c;
    return r;
}

// The first character is skipped unchecked as the row letter; GET_CELL_ROW_COL has already judged
// the form. "R12C3" gives row 12, column 3, and a missing number gives 0.
void GET_R1C1_ROW_COL(const char *cell, uint16_t *row, uint16_t *col)
{
    uint16_t r = 0, c = 0;
    if (cell && cell[0]) {
        const char *p = cell + 1;
        while (IS_DIGIT(*p))
            r = (uint16_t)(r * 10 + (*p++ - '0'));
        if (*p == INTERNATIONAL_STRUCT.col_letter || *p == INTERNATIONAL_STRUCT.col_letter_lower) {
            p++;
            while (IS_DIGIT(*p))
                c = (uint16_t)(c * 10 + (*p++ - '0'));
        }
    }
    if (row)
        *row = r;
    if (col)
        *col = c;
}

void GET_CELL_ROW_COL(const char *cell, uint16_t *row, uint16_t *col)
{
    // A digit right after the first letter is not enough, since "R12" is also column R, row 12 in
    // A1 form. Only a column letter further on makes it R1C1: "R12C3" goes there, "R12" does not.
    if (cell && cell[0] && IS_DIGIT(cell[1]) && strchr(cell + 1, INTERNATIONAL_STRUCT.col_letter))
        GET_R1C1_ROW_COL(cell, row, col);
    else
        GET_A1_ROW_COL(cell, row, col);
}

// The text must be writable: it stays upper-cased, and the colon is replaced by a terminator while
// the two halves are read, then put back. "B2:D10" gives row 2, column 2 and row 10, column 4; a
// single cell is returned as both corners.
void SPLITNUMSOFFRANGESTR(char *text, uint16_t *first_row, uint16_t *first_col, uint16_t *last_row,
                          uint16_t *last_col)
{
    if (!text)
        return;
    LSTRUPR(text);
    char *colon = strchr(text, ':');
    if (!colon) {
        GET_CELL_ROW_COL(text, first_row, first_col);
        GET_CELL_ROW_COL(text, last_row, last_col);
        return;
    }
    *colon = 0;
    GET_CELL_ROW_COL(text, first_row, first_col);
    GET_CELL_ROW_COL(colon + 1, last_row, last_col);
    *colon = ':';
}

// ---- files -------------------------------------------------------------------------------------------

int SHORTFILEFORMAT(const char *name, const char *extension)
{
    if (!name)
        return 0;
    if (name[0] == '[') { // only the file part of "[book]sheet" counts
        const char *close = strchr(name, ']');
        name = close ? close + 1 : name + 1;
    }
    size_t length = strlen(name);
    // 12 is the longest 8.3 name: 8 characters, the dot and 3 more.
    if (length < 1 || length > 12)
        return 0;
    if (extension && strcmp(extension, "*") != 0 && !strstr(name, extension))
        return 0;
    if (strchr(name, '\\') || strchr(name, ':'))
        return 0;
    const char *dot = strchr(name, '.');
    if (!dot)
        return length <= 8;
    // At least one character must stand before the dot, and no second dot may follow, so ".." and
    // ".XLS" are refused. "DATA.XLS" has its dot at 4 and 3 characters after it, and passes.
    size_t at = (size_t)(dot - name);
    return at >= 1 && at <= 8 && !strchr(dot + 1, '.') && strlen(dot + 1) <= 3;
}

int LONGFILEFORMAT(char *path, const char *extension, int16_t room)
{
    if (!path)
        return 0;
    char *p = path[0] == '[' ? path + 1 : path;
    size_t length = strlen(path);
    // Turns "C:BOOK.XLS" into "C:\BOOK.XLS" in the caller's own buffer. The extra character and
    // the terminator must both fit: length 10 needs a room of at least 12. Without that room the
    // path is judged as it stands.
    if (p[0] && p[1] == ':' && p[2] != '\\' && (int32_t)length + 1 < room) {
        memmove(p + 3, p + 2, strlen(p + 2) + 1);
        p[2] = '\\';
    }
    // A doubled backslash is refused at the start too, so network paths do not pass.
    if (strstr(path, "\\\\"))
        return 0;
    char copy[KV_PATH_ROOM], directory[KV_PATH_ROOM], file[KV_PATH_ROOM];
    if (strlen(path) >= sizeof copy)
        return 0;
    strcpy(copy, path);
    if (!SPLITPATH(copy, directory, file))
        return 0;
    return SHORTFILEFORMAT(file, extension);
}

int DELETE_DISK_FILE(const char *path)
{
    OFSTRUCT of;
    // OF_DELETE removes the file without leaving it open, so there is no handle to close.
    return OpenFile(path, &of, OF_DELETE) == HFILE_ERROR ? -1 : 0;
}

// Seeks to the end to learn the size and then back, so a caller in the middle of reading keeps its
// place. A failed seek to the end gives a negative size.
int32_t FILE_SIZE(HFILE file)
{
    LONG here = _llseek(file, 0, 1);
    LONG size = _llseek(file, 0, 2);
    if (here >= 0)
        _llseek(file, here, 0);
    return size;
}

// Reads byte by byte, so the file is left just behind the line feed. A line longer than room - 1
// comes back in pieces over several calls, each with result 1. An empty line is also 1, with "" in
// line.
int READLINE(HFILE file, char *line, int32_t room)
{
    if (!line || room <= 0)
        return 0;
    int32_t n = 0;
    char c = 0;
    // room bytes at most, the terminator among them
    while (n < room - 1) {
        if (_lread(file, &c, 1) != 1) {
            line[n] = 0;
            return 0; // a last line without its line end is not returned
        }
        line[n++] = c;
        if (c == '\n')
            break;
    }
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'))
        n--;
    line[n] = 0;
    return 1;
}

// The stop character is stored and counted, and the terminator follows it, so text needs most + 1
// bytes. 0 means nothing was left to read (or most was 0); -1 is a read error or a null text.
int32_t READ_UP_AND_INCLUDING(HFILE file, char stop, char *text, int32_t most, int16_t *found)
{
    if (found)
        *found = 0;
    if (!text)
        return -1;
    int32_t n = 0;
    while (n < most) {
        char c;
        UINT got = _lread(file, &c, 1);
        if (got == (UINT)HFILE_ERROR) {
            text[n] = 0;
            return -1;
        }
        if (got == 0)
            break;
        text[n++] = c;
        if (c == stop) {
            if (found)
                *found = 1;
            break;
        }
    }
    text[n] = 0;
    return n;
}

// The result is 1 in every case; *end and *complete carry the news. *complete is 0 for a line too
// long for room, whose rest comes with the next call, and for a last line without line feed. room
// must be at least 2, or nothing is read and *end is set.
int LINE_READ(HFILE file, char *line, int32_t room, int16_t *end, int16_t *complete)
{
    int16_t found = 0;
    if (end)
        *end = 0;
    if (complete)
        *complete = 1;
    int32_t n = READ_UP_AND_INCLUDING(file, '\n', line, room - 1, &found);
    if (n <= 0) {
        if (end)
            *end = 1;
        return 1;
    }
    if (!found) {
        if (complete)
            *complete = 0;
    } else {
        // The line feed goes, and the carriage return of CR LF; a line ended by a bare line
        // feed keeps its last character.
        n--;
        if (n > 0 && line[n - 1] == '\r')
            n--;
        line[n] = 0;
    }
    return 1;
}

int READ_INI_FILE_IN(const char *directory)
{
    char path[KV_PATH_ROOM];
    if (!directory || strlen(directory) >= sizeof path)
        return 0;
    strcpy(path, directory);
    if (!APPEND_FILE_TO_PATH(path, KV_INI_FILE))
        return 0;
    HFILE file = _lopen(path, OF_READ);
    if (file == HFILE_ERROR)
        return 0;
    // Lines are read as READLINE reads them (the last one only with its line end), but a line
    // too long for a path is passed over whole: its tail must not be taken for a file of its own.
    const int32_t most = KV_PATH_ROOM + 1; // a full path, CR and LF
    // One byte more than most, for the terminator READ_UP_AND_INCLUDING writes.
    char line[KV_PATH_ROOM + 2];
    for (;;) {
        int16_t found = 0;
        int32_t n = READ_UP_AND_INCLUDING(file, '\n', line, most, &found);
        // Fewer than most characters without a line feed can only be the end of the file.
        if (n <= 0 || (!found && n < most))
            break;
        if (!found) {
            char c = 0;
            while (_lread(file, &c, 1) == 1 && c != '\n')
                ;
            continue;
        }
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'))
            line[--n] = 0;
        // A line ended by a bare line feed can still hold KV_PATH_ROOM characters here, one too
        // many for a path with its terminator.
        if (n >= KV_PATH_ROOM)
            continue;
        REMOVE_BLANKS(line);
        if (!line[0])
            continue;
        LSTRUPR(line);
        // The line is already in capitals, so ".xls" is found as well. Other lines are passed
        // over.
        if (strstr(line, ".XL"))
            OPEN_WORKSHEET_FILE(line);
    }
    _lclose(file);
    return 1;
}

// ---- dates ---------------------------------------------------------------------------------------------

void KV_FORMAT_DATE(char *out, int month, int day, int year)
{
    if (!out)
        return;
    out[0] = 0;
    char s = INTERNATIONAL_STRUCT.date_sep;
    // The remainders hold each part to its digits, so the longest text, such as "12/31/1999", is
    // 10 characters and fills the 11 bytes with its terminator. Order 2 writes a two-digit year:
    // "99-12-31".
    int m = month % 100, d = day % 100;
    switch (INTERNATIONAL_STRUCT.date_order) {
    case 0:
        KV_WSPRINTF(out, 11, "%02i%c%02i%c%i", m, s, d, s, year % 10000);
        break;
    case 1:
        KV_WSPRINTF(out, 11, "%02i%c%02i%c%i", d, s, m, s, year % 10000);
        break;
    case 2:
        KV_WSPRINTF(out, 11, "%02i%c%02i%c%02i", year % 100, s, m, s, d);
        break;
    default:
        break; // an order Excel does not give: no date text
    }
}

void KV_FORMAT_TIME(char *out, int hour, int minute, int second)
{
    if (!out)
        return;
    char s = INTERNATIONAL_STRUCT.time_sep;
    KV_WSPRINTF(out, 9, "%02i%c%02i%c%02i", hour % 100, s, minute % 100, s, second % 100);
}

// ---- workspace -------------------------------------------------------------------------------------

int SETUP_DIFFERS(const MB_STRUCT *mb, const MB_STRUCT *old_mb)
{
    if (!mb || !old_mb)
        return 0;
    return mb->auto_expert != old_mb->auto_expert || mb->switch_tasks != old_mb->switch_tasks ||
           mb->quick_exit != old_mb->quick_exit;
}

int SAVEWORKSPACE(const MB_STRUCT *mb, const char *directory)
{
    if (KVAUX_SAVEWORKSPACE(mb, directory))
        return 1;
    _SprintfErrorBox(76);
    return 0;
}

// A result of 0 does not tell apart no change, a missing message text, an answer other than Yes
// and a failed write; for the last, SAVEWORKSPACE has already shown its message.
int OFFER_TO_SAVE_SETUP(int changed, const MB_STRUCT *mb, const char *directory)
{
    if (!changed)
        return 0;
    char text[KV_MESSAGE_ROOM];
    if (!_SprintfMessage(text, 183))
        return 0;
    if (QUESTIONBOX(text, MB_YESNO) != IDYES)
        return 0;
    return SAVEWORKSPACE(mb, directory);
}

// ---- system and numbers ----------------------------------------------------------------------------

void PEEKSWITCH(void)
{
    MSG msg;
    // PeekMessage does not wait when the queue is empty. Window procedures run inside this loop,
    // so a caller's shared state may have changed when it returns.
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
}

// On success the block is zero-filled and locked, and the caller must unlock and free *handle. On
// failure a message has been shown and *handle is 0, so there is nothing to release. A size of 0
// or less is treated as a failed allocation.
void *ALLOC_AND_LOCK(HGLOBAL *handle, int32_t size)
{
    if (!handle)
        return nullptr;
    *handle = size > 0 ? GlobalAllocLabeled(GHND, (DWORD)size, "alloc_and_lock") : 0;
    if (!*handle) {
        _SprintfErrorBox(26, "alloc_and_lock");
        return nullptr;
    }
    void *p = GlobalLock(*handle);
    if (!p) {
        _SprintfErrorBox(92, "alloc_and_lock");
        GlobalFree(*handle);
        *handle = 0;
    }
    return p;
}

uint16_t CALC_DEFAULT_NUM_NODES(uint16_t inputs, uint16_t outputs)
{
    // Inputs times the square root of outputs, rounded up: 10 and 2 give 14.14, so 15. The small
    // subtraction keeps a rounding error from lifting a whole product to the next number. The
    // result is held to 1 through 65535 before it is narrowed.
    double nodes = std::ceil((double)inputs * std::sqrt((double)outputs) - 1e-9);
    if (nodes < 1)
        nodes = 1;
    return nodes > 65535 ? 65535 : (uint16_t)nodes;
}

// Each adjustment is 5% of the span, signed so that adding it widens the range: 10 and 30 give -1
// and 1.
void CALCULATE_MINMAX_ADJUSTMENTS(float low, float high, float *low_adjust, float *high_adjust)
{
    float c = (high - low) * 0.05f;
    if (low_adjust)
        *low_adjust = -c;
    if (high_adjust)
        *high_adjust = c;
}

static int IS_CACHE_CODE(float v)
{
    // Whole numbers of this size are exact in a float, so comparing with == is reliable.
    return v == 220000.0f || v == 220001.0f || v == 220002.0f;
}

// array needs room for inputs + outputs values. A code in a copied column stops the work with 0
// and leaves array partly filled; without outputs_too the output places are set to 0 and their
// cache values are not looked at.
int COPY_CACHE_ROW_TO_ARRAY(float *array, const float *cache, uint16_t row, int outputs_too,
                            uint16_t rows_per_column, uint16_t inputs, uint16_t outputs)
{
    if (!array || !cache)
        return 0;
    for (int i = 0; i < inputs + outputs; i++) {
        if (i >= inputs && !outputs_too) {
            array[i] = 0.0f;
            continue;
        }
        // The cache lies column by column, with row counted from 0: row 3 of column 2 with 100
        // rows per column is element 203. size_t keeps the product from overflowing an int.
        float v = cache[row + (size_t)i * rows_per_column];
        if (IS_CACHE_CODE(v))
            return 0;
        array[i] = v;
    }
    return 1;
}
