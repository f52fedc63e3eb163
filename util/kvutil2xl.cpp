// kvutil2xl — the kvutil2 routines that ask Excel or Windows: the current directory, Excel's
// version and clock, the ESC check, scratch files left empty, reference texts made by Excel,
// list and combo boxes, and the disk-space warning at start.
#include "util/kvutil2.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "addin/framewrk.h"
#include "addin/globals.h"
#include "kvaux/kvaux.h"
#include "platform/kvdlg/kvdlg.h"
#include "sheet/lch.h"
#include "util/kvlang.h"
#include "util/kvutil1.h"

#define KV_WIN_COM "WIN.COM"
#define KV_LOW_DISK_BYTES 500000

// text as a length-prefixed copy in counted (room 256); 0 when it does not fit.
static int COUNTED(const char *text, char *counted)
{
    size_t length = text ? strlen(text) : 0;
    if (length > 255)
        return 0;
    counted[0] = (char)length;
    memcpy(counted + 1, text ? text : "", length + 1);
    return 1;
}

// A text result of Excel into out (room bytes); 0 when it is no text or does not fit whole.
static int TEXT_OF(const XLOPER *x, char *out, size_t room)
{
    out[0] = 0;
    if ((x->xltype & XLTYPE_MASK) != xltypeStr || !x->val.str)
        return 0;
    size_t length = (uint8_t)x->val.str[0];
    if (length >= room)
        return 0;
    memcpy(out, x->val.str + 1, length);
    out[length] = 0;
    return 1;
}

// ---- directory and version ---------------------------------------------------------------------------

int GETDIR(char *out)
{
    if (!out)
        return 0;
    out[0] = 0;
    XLOPER dir;
    if (QELEXCEL("GetDir", 0, xltypeStr, 1, xlfDirectory, &dir, 0) == xlretFailed)
        return 0;
    // A directory too long for a path is refused whole: cut short it would name another one.
    int ok = TEXT_OF(&dir, out, KV_PATH_ROOM);
    JustExcel4(xlFree, nullptr, 1, &dir);
    size_t length = strlen(out);
    if (length > 3 && out[length - 1] == '\\')
        out[length - 1] = 0;
    return ok;
}

int GET_EXCEL_VERSION(int16_t *version)
{
    XLOPER answer;
    if (QELEXCEL("GetExcelVersion", 0, xltypeStr, 1, xlfGetWorkspace, &answer, 1, TEMPNUM(2)) == xlretFailed)
        return 0;
    char text[32];
    int ok = TEXT_OF(&answer, text, sizeof text);
    JustExcel4(xlFree, nullptr, 1, &answer);
    char *end = nullptr;
    double value = ok ? strtod(text, &end) : 0.0;
    if (!ok || end == text || value < 0 || value > 32767)
        return 0;
    if (version)
        *version = (int16_t)value;
    return 1;
}

// ---- date and time -----------------------------------------------------------------------------------

// A number from Excel's function fn of argument (or of none); 0 when Excel cannot give one.
static int XL_NUMBER(const char *label, int fn, const double *argument, double *out)
{
    XLOPER r;
    int16_t rc = argument ? QELEXCEL(label, 0, xltypeNum, 1, fn, &r, 1, TEMPNUM(*argument))
                          : QELEXCEL(label, 0, xltypeNum, 1, fn, &r, 0);
    if (rc == xlretFailed)
        return 0;
    int ok = (r.xltype & XLTYPE_MASK) == xltypeNum;
    if (ok)
        *out = r.val.num;
    else
        JustExcel4(xlFree, nullptr, 1, &r);
    return ok;
}

int MY_STRDATE(char *out)
{
    if (!out)
        return 0;
    out[0] = 0;
    double now = 0, month = 0, day = 0, year = 0;
    if (!XL_NUMBER("my_strdate", xlfNow, nullptr, &now) || !XL_NUMBER("my_strdate", xlfMonth, &now, &month) ||
        !XL_NUMBER("my_strdate", xlfDay, &now, &day) || !XL_NUMBER("my_strdate", xlfYear, &now, &year))
        return 0;
    KV_FORMAT_DATE(out, (int)month, (int)day, (int)year);
    return 1;
}

int MY_STRTIME(char *out)
{
    if (!out)
        return 0;
    out[0] = 0;
    double now = 0, hour = 0, minute = 0, second = 0;
    if (!XL_NUMBER("my_strtime", xlfNow, nullptr, &now) || !XL_NUMBER("my_strtime", xlfHour, &now, &hour) ||
        !XL_NUMBER("my_strtime", xlfMinute, &now, &minute) || !XL_NUMBER("my_strtime", xlfSecond, &now, &second))
        return 0;
    KV_FORMAT_TIME(out, (int)hour, (int)minute, (int)second);
    return 1;
}

// ---- yielding and ESC ---------------------------------------------------------------------------------

void TASKSWITCH(int16_t ask, int16_t *stop)
{
    ENABLE_XL_MESSAGES(1);
    if (stop)
        *stop = 0;
    // The other tasks Windows would run meanwhile are, in this process, the windows of our own
    // queue (the interrupt box, a workbench page): their waiting messages are handled here.
    PEEKSWITCH();
    XLOPER pressed;
    pressed.xltype = xltypeNil;
    int escape = JustExcel4(xlAbort, &pressed, 1, TEMPBOOL(1)) == xlretSuccess &&
                 (pressed.xltype & XLTYPE_MASK) == xltypeBool && pressed.val.xbool;
    // An ESC pressed while the add-in held the thread is in the key state before Excel has taken
    // its message. Only a call that asks takes it from there, so a mere yield does not lose it.
    if (ask && (GetAsyncKeyState(VK_ESCAPE) & 0x0001))
        escape = 1;
    if (escape && ask) {
        JustExcel4(xlAbort, nullptr, 1, TEMPBOOL(0));
        if (QUESTIONBOX(KV_ESC_QUESTION, MB_YESNO) == IDYES && stop)
            *stop = 1;
    }
    ENABLE_XL_MESSAGES(0);
}

// ---- disk space at start -------------------------------------------------------------------------------

// path = directory joined with name, without the box APPEND_FILE_TO_PATH shows for a long one
// (a long PATH entry is simply not a place to look). 0 when it does not fit.
static int QUIET_JOIN(const char *directory, const char *name, char *path)
{
    size_t length = strlen(directory);
    if (length + 1 + strlen(name) >= KV_PATH_ROOM)
        return 0;
    strcpy(path, directory);
    return APPEND_FILE_TO_PATH(path, name);
}

void CHECK_ENOUGH_DISKSPACE_FOR_SWP(void)
{
    char path[KV_PATH_ROOM];
    int found = FILE_ON_DISK(KV_WIN_COM);
    if (found)
        strcpy(path, KV_WIN_COM);
    // DOS separates the directories of PATH with ";".
    const char *list = getenv("PATH");
    while (!found && list && *list) {
        const char *end = strchr(list, ';');
        size_t length = end ? (size_t)(end - list) : strlen(list);
        char directory[KV_PATH_ROOM];
        if (length > 0 && length < sizeof directory) {
            memcpy(directory, list, length);
            directory[length] = 0;
            REMOVE_SURROUNDING_BLANKS(directory);
            found = directory[0] && QUIET_JOIN(directory, KV_WIN_COM, path) && FILE_ON_DISK(path);
        }
        list = end ? end + 1 : nullptr;
    }
    if (!found)
        return;
    char full[KV_PATH_ROOM + 20];
    if (!KVDOS_FULL_PATH(path, full, sizeof full))
        return;
    int32_t space = DISKSPACELEFT(full[0]);
    if (space > 0 && space < KV_LOW_DISK_BYTES) {
        char text[KV_MESSAGE_ROOM];
        if (_SprintfMessage(text, 271, full[0]))
            PAUSE(text);
    }
}

// ---- the INI file ------------------------------------------------------------------------------------

int READ_INI_FILE(void)
{
    return READ_INI_FILE_IN(ORIGINALPATH);
}

// ---- scratch files ---------------------------------------------------------------------------------------

// How much longer than the measured empty sheet an empty scratch file may be: a saved file's
// length may vary a little with the name it carries (one of kvhost's packages does).
#define KV_EMPTY_FILE_MARGIN 64

// The number of open documents, and whether one of them is called name (without regard to case);
// -1 when Excel cannot say.
static int OPEN_DOCUMENT_COUNT(const char *name, int *named)
{
    *named = 0;
    XLOPER list;
    list.xltype = xltypeNil;
    int16_t rc = JustExcel4(xlfDocuments, &list, 0);
    if (rc != xlretSuccess)
        return (list.xltype & XLTYPE_MASK) == xltypeErr ? 0 : -1; // #N/A: none open
    WORD type = list.xltype & XLTYPE_MASK;
    int count = type == xltypeMulti ? list.val.array.rows * list.val.array.columns : type == xltypeStr ? 1 : -1;
    for (int i = 0; i < count; i++) {
        const XLOPER *entry = type == xltypeMulti ? &list.val.array.lparray[i] : &list;
        char text[KV_PATH_ROOM];
        if (TEXT_OF(entry, text, sizeof text) && strcasecmp(text, name) == 0)
            *named = 1;
    }
    JustExcel4(xlFree, nullptr, 1, &list);
    return count;
}

// 1 when the sheet Excel names by sheet (a text, or null for the active one) has no used cell.
static int SHEET_HAS_NO_CELLS(const XLOPER *sheet)
{
    XLOPER last_row;
    last_row.xltype = xltypeNil;
    int16_t rc = sheet ? JustExcel4(xlfGetDocument, &last_row, 2, TEMPNUM(10), (LPXLOPER)sheet)
                       : JustExcel4(xlfGetDocument, &last_row, 1, TEMPNUM(10));
    if (rc != xlretSuccess)
        return 0;
    WORD type = last_row.xltype & XLTYPE_MASK;
    int none = (type == xltypeNum && last_row.val.num == 0) || (type == xltypeInt && last_row.val.w == 0);
    JustExcel4(xlFree, nullptr, 1, &last_row);
    return none;
}

// 1 when the document just opened (the active one) has no used cell on any of its sheets.
static int ACTIVE_DOCUMENT_HAS_NO_CELLS(void)
{
    XLOPER sheets;
    sheets.xltype = xltypeNil;
    if (JustExcel4(xlfGetWorkbook, &sheets, 1, TEMPNUM(1)) != xlretSuccess)
        return SHEET_HAS_NO_CELLS(nullptr); // without workbooks a document is one sheet
    int none = 0;
    if ((sheets.xltype & XLTYPE_MASK) == xltypeMulti && sheets.val.array.lparray) {
        int entries = sheets.val.array.rows * sheets.val.array.columns;
        none = entries > 0;
        for (int i = 0; i < entries && none; i++) {
            const XLOPER *sheet = &sheets.val.array.lparray[i];
            none = (sheet->xltype & XLTYPE_MASK) == xltypeStr && SHEET_HAS_NO_CELLS(sheet);
        }
    }
    JustExcel4(xlFree, nullptr, 1, &sheets);
    return none;
}

// 1 when the file at path opens as a document without a single used cell. It is opened read-only
// and closed without saving; a file that is open already is left as it is and counts as used.
static int OPENS_WITHOUT_CELLS(const char *path)
{
    char counted[256];
    if (!COUNTED(path, counted))
        return 0;
    // A document of the file's name is the file itself (or one Excel would not open it beside):
    // opening it would only bring it to the front.
    const char *file = path + strlen(path);
    while (file > path && file[-1] != '\\' && file[-1] != ':')
        file--;
    int named = 0;
    int before = OPEN_DOCUMENT_COUNT(file, &named);
    if (before < 0 || named)
        return 0;
    JustExcel4(xlfError, nullptr, 1, TEMPBOOL(0));
    int16_t rc = JustExcel4(xlcOpen, nullptr, 3, TEMPSTR(counted), TEMPNUM(0), TEMPBOOL(1));
    JustExcel4(xlfError, nullptr, 1, TEMPBOOL(1));
    if (rc != xlretSuccess)
        return 0;
    // No new document: the file was open already under another name and is not ours to close.
    if (OPEN_DOCUMENT_COUNT(file, &named) != before + 1)
        return 0;
    int none = ACTIVE_DOCUMENT_HAS_NO_CELLS();
    JustExcel4(xlfError, nullptr, 1, TEMPBOOL(0));
    JustExcel4(xlcClose, nullptr, 1, TEMPBOOL(0));
    JustExcel4(xlfError, nullptr, 1, TEMPBOOL(1));
    return none;
}

int FILE_SIZE_IS_ZERO(const char *name)
{
    if (!name || !name[0])
        return 0;
    if (INTERNATIONAL_STRUCT.empty_sheet_size == 0)
        FIND_OUT_EMPTY_FILE_SIZES();
    HFILE file = _lopen(name, OF_READWRITE);
    if (file == HFILE_ERROR)
        return 0;
    int32_t size = FILE_SIZE(file);
    _lclose(file);
    char last = name[strlen(name) - 1];
    int32_t empty = 0;
    if (last == 'M' || last == 'm')
        empty = INTERNATIONAL_STRUCT.empty_macro_size;
    else if (last == 'S' || last == 's')
        empty = INTERNATIONAL_STRUCT.empty_sheet_size;
    // A size never measured says nothing: no file is empty by it. The size only picks the files
    // worth a look; what decides is the file itself, opened, holding no cell.
    if (empty <= 0 || size < 0 || size > empty + KV_EMPTY_FILE_MARGIN)
        return 0;
    return OPENS_WITHOUT_CELLS(name);
}

void ERASE_EMPTY_FILES(const char *prefix, const char *extension_pattern)
{
    if (!prefix || !extension_pattern)
        return;
    char pattern[KV_PATH_ROOM], path[KV_PATH_ROOM], counted[256];
    KV_WSPRINTF(pattern, sizeof pattern, "%s*.%s", prefix, extension_pattern);
    if (strlen(ORIGINALPATH) >= sizeof path)
        return;
    strcpy(path, ORIGINALPATH);
    if (!APPEND_FILE_TO_PATH(path, pattern) || !COUNTED(path, counted))
        return;
    XLOPER files;
    // No match is Excel's #N/A: an ordinary answer here, not one to explain.
    if (QELEXCEL("erase_empty_files", 0, xltypeMulti, 0, xlfFiles, &files, 1, TEMPSTR(counted)) == xlretFailed)
        return;
    if ((files.xltype & XLTYPE_MASK) == xltypeMulti && files.val.array.lparray) {
        int entries = files.val.array.rows * files.val.array.columns;
        for (int i = 0; i < entries; i++) {
            const XLOPER *entry = &files.val.array.lparray[i];
            if ((entry->xltype & XLTYPE_MASK) != xltypeStr) {
                char text[KV_MESSAGE_ROOM];
                KV_WSPRINTF(text, sizeof text, "Internal Error: Notify ZWK - erase_empty_files: xltype is Not A String, Its (%u)",
                            (unsigned)(entry->xltype & XLTYPE_MASK));
                ERRORBOXWITHHOOK(text);
                break;
            }
            // Excel names files of that directory; anything that is not a plain 8.3 name (a
            // path of its own, "..") is not one of the scratch files and is left alone.
            char name[KV_PATH_ROOM], file[KV_PATH_ROOM];
            if (!TEXT_OF(entry, name, sizeof name) || !SHORTFILEFORMAT(name, "*"))
                continue;
            // Judged and deleted where Excel found it, not in whatever directory is current.
            if (QUIET_JOIN(ORIGINALPATH, name, file) && FILE_SIZE_IS_ZERO(file))
                DELETE_DISK_FILE(file);
        }
    }
    JustExcel4(xlFree, nullptr, 1, &files);
}

int16_t ERASE_AND_CLOSE_WORKFILE(const char *sheet)
{
    // FILE.CLOSE closes whatever file is active: a sheet that cannot be brought to the top (no
    // longer open) closes nothing.
    if (!sheet || !sheet[0] || !BRINGSHEETTOTOP(sheet, 1, 1))
        return xlretFailed;
    JustExcel4(xlfError, nullptr, 1, TEMPBOOL(0));
    QELEXCEL("erase_and_close", 1, 0, 1, xlcFileClose, nullptr, 0);
    // Only a plain file name of the start-up directory is deleted there.
    char path[KV_PATH_ROOM], counted_path[256];
    if (SHORTFILEFORMAT(sheet, "*") && sheet[0] != '[' && QUIET_JOIN(ORIGINALPATH, sheet, path) &&
        FILE_ON_DISK(path) && COUNTED(path, counted_path))
        QELEXCEL("erase_close_wkfile - del", 1, 0, 1, xlcFileDelete, nullptr, 1, TEMPSTR(counted_path));
    return JustExcel4(xlfError, nullptr, 1, TEMPBOOL(1));
}

// ---- list and combo boxes --------------------------------------------------------------------------

static int PARSE_INTO_BOX(HWND dialog, const char *list, int control, UINT message, WPARAM where, LRESULT full)
{
    HWND box = GetDlgItem(dialog, control);
    if (!box)
        return 0;
    BOOL was_on = EnableHardwareInput(FALSE);
    char token[260];
    int16_t cut = 0, start = 0, next = 0;
    int ok = 1;
    for (;;) {
        GET_NEXT_TOKEN(list, token, sizeof token, &cut, start, &next);
        if (!token[0])
            break;
        start = next;
        if (cut)
            continue;
        EnableHardwareInput(FALSE); // the box about a cut token gave input back
        LRESULT r = SendMessage(box, message, where, (LPARAM)token);
        if (r == full) {
            _SprintfErrorBox(91);
            ok = 0;
            break;
        }
        if (r < 0) {
            ok = 0;
            break;
        }
    }
    EnableHardwareInput(was_on);
    return ok;
}

int PARSE_INTO_LISTBOX(HWND dialog, const char *list, int control)
{
    return PARSE_INTO_BOX(dialog, list, control, LB_ADDSTRING, 0, LB_ERRSPACE);
}

int PARSE_INTO_COMBOBOX(HWND dialog, const char *list, int control)
{
    return PARSE_INTO_BOX(dialog, list, control, CB_INSERTSTRING, (WPARAM)-1, CB_ERRSPACE);
}

// ---- reference texts ----------------------------------------------------------------------------------

// REFTEXT of ref in A1 (a1 set) or R1C1 style into out (room KV_SHORTREF_ROOM): the part after
// "!" and no "$". Excel's return code.
static int16_t SHORT_REFTEXT(const char *label, XLOPER *ref, int16_t a1, char *out)
{
    out[0] = 0;
    XLOPER text;
    if (QELEXCEL(label, 0, xltypeStr, 1, xlfReftext, &text, 2, ref, TEMPBOOL(a1 ? 1 : 0)) == xlretFailed)
        return xlretFailed;
    char whole[256];
    int ok = TEXT_OF(&text, whole, sizeof whole);
    JustExcel4(xlFree, nullptr, 1, &text);
    if (!ok)
        return xlretFailed;
    const char *bang = strrchr(whole, '!');
    const char *from = bang ? bang + 1 : whole;
    size_t n = 0;
    for (; *from && n < KV_SHORTREF_ROOM - 1; from++)
        if (*from != '$')
            out[n++] = *from;
    out[n] = 0;
    return xlretSuccess;
}

int16_t MAKE_SHORTRANGE_STR(char *out, uint16_t first_col, uint16_t first_row, uint16_t last_col,
                            uint16_t last_row, int16_t a1, const char *file)
{
    if (!out)
        return xlretFailed;
    out[0] = 0;
    if (first_row < 1 || last_row < first_row || last_row > 16384 || first_col < 1 || last_col < first_col ||
        last_col > 256) {
        ERRORBOXWITHHOOK("Internal Error: Notify ZWK - make_shortrange_str Received A Block Outside The Sheet");
        return xlretFailed;
    }
    XLREF block;
    block.rwFirst = (WORD)(first_row - 1);
    block.rwLast = (WORD)(last_row - 1);
    block.colFirst = (BYTE)(first_col - 1);
    block.colLast = (BYTE)(last_col - 1);
    XLMREF area;
    XLOPER ref;
    if (file && file[0]) {
        char counted[256];
        if (!COUNTED(file, counted))
            return xlretFailed;
        XLOPER id;
        if (QELEXCEL("make_shortrange_str", 0, xltypeRef, 1, xlSheetId, &id, 1, TEMPSTR(counted)) == xlretFailed)
            return xlretFailed;
        DWORD sheet = id.val.mref.idSheet;
        JustExcel4(xlFree, nullptr, 1, &id);
        area.count = 1;
        area.reftbl[0] = block;
        ref.xltype = xltypeRef;
        ref.val.mref.lpmref = &area;
        ref.val.mref.idSheet = sheet;
    } else {
        ref.xltype = xltypeSRef;
        ref.val.sref.count = 1;
        ref.val.sref.ref = block;
    }
    return SHORT_REFTEXT("make_shortrange_str", &ref, a1, out);
}

int16_t MAKE_SHORTCELL_STR(char *out, uint16_t col, uint16_t row, int16_t a1, const char *file)
{
    int16_t rc = MAKE_SHORTRANGE_STR(out, col, row, col, row, a1, file);
    if (rc == xlretSuccess) {
        size_t n = 0;
        while (QEL_ISALNUM((unsigned char)out[n]))
            n++;
        out[n] = 0;
    }
    return rc;
}

int GETFILEHIGHLITERANGE(const char *file, char *out)
{
    if (!out)
        return 0;
    MAKE_SHORTCELL_STR(out, 1, 1, WAS_A1_MODE, nullptr);
    XLOPER selection;
    if (!file || QELEXCEL("getfilehighliterange", 0, 0, 0, xlfSelection, &selection, 0) == xlretFailed)
        return 1;
    WORD type = selection.xltype & XLTYPE_MASK;
    XLREF first;
    int have_area = 0;
    if (type == xltypeRef && selection.val.mref.lpmref && selection.val.mref.lpmref->count > 0) {
        first = selection.val.mref.lpmref->reftbl[0];
        have_area = 1;
    } else if (type == xltypeSRef) {
        first = selection.val.sref.ref;
        have_area = 1;
    }
    if (have_area) {
        XLOPER sheet_name;
        char sheet[256];
        if (JustExcel4(xlSheetNm, &sheet_name, 1, &selection) == xlretSuccess) {
            int ok = TEXT_OF(&sheet_name, sheet, sizeof sheet);
            JustExcel4(xlFree, nullptr, 1, &sheet_name);
            const char *close = strrchr(sheet, ']');
            const char *name = close ? close + 1 : sheet;
            if (ok && strcasecmp(name, file) == 0) {
                XLMREF area;
                area.count = 1;
                area.reftbl[0] = first;
                XLOPER ref;
                ref.xltype = xltypeRef;
                ref.val.mref.lpmref = &area;
                ref.val.mref.idSheet = type == xltypeRef ? selection.val.mref.idSheet : 0;
                if (type == xltypeSRef) {
                    ref.xltype = xltypeSRef;
                    ref.val.sref.count = 1;
                    ref.val.sref.ref = first;
                }
                char text[KV_SHORTREF_ROOM];
                if (SHORT_REFTEXT("getfilehighliterange", &ref, WAS_A1_MODE, text) == xlretSuccess)
                    strcpy(out, text);
            }
        }
    }
    JustExcel4(xlFree, nullptr, 1, &selection);
    return 1;
}
