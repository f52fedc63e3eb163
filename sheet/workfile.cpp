// workfile — worksheet and macro-sheet files the add-in makes, saves, extends and deletes.
#include <cstdio>
#include <cstring>

#include "addin/framewrk.h"
#include "addin/globals.h"
#include "kvaux/kvaux.h"
#include "sheet/port.h"
#include "sheet/portmem.h"
#include "util/kvutil1.h"

// Commands that may meet a missing file or an Excel prompt run with Excel's macro error
// dialog switched off, so that only the add-in's own message reaches the user.
static void macro_errors(int16_t on)
{
    JustExcel4(xlfError, nullptr, 1, TEMPBOOL(on));
}

// Succeeds for a file that is not open too: is_open is then 0 and entry 0 of the sheet list stays
// 0 until LCIWFSAVE fills both in. Only a bare name is accepted, since ORIGINALPATH is put in
// front of it when saving.
int16_t LCIWFCONSTRUCTNAME(const char *filename, Workfile_Object *workfile)
{
    // Zeroed handles let each failure exit below call LCIWFDESTROY, because KV_DROP_BLOCK does
    // nothing for a 0 handle.
    memset(workfile, 0, sizeof *workfile);
    if (strchr(filename, '\\')) {
        ERRORBOXWITHHOOK("Internal Error: Notify ZWK - WfConstructName Filename Has Path");
        return 0;
    }
    // Length byte and terminator take 2 of the 29 bytes, so 27 characters is the longest name
    // KV_TO_COUNTED can keep whole.
    if (strlen(filename) > KV_WF_NAME_SIZE - 2) {
        ERRORBOXWITHHOOK("Internal Error: Notify ZWK - WfConstructName Filename Too Long");
        return 0;
    }
    workfile->num_sheets = 1;
    workfile->bytefilename = (char *)KV_TAKE_BLOCK(&workfile->hfilename, KV_WF_NAME_SIZE, "wfconstruct, hfilename",
                                                   "wfconstruct, bytefilename", 0);
    if (!workfile->bytefilename) {
        LCIWFDESTROY(workfile);
        return 0;
    }
    workfile->sheet_capacity = KV_WF_SHEET_STEP;
    workfile->ptr_sheetlist = (DWORD *)KV_TAKE_BLOCK(&workfile->h_sheetlist, KV_WF_SHEET_STEP * sizeof(DWORD),
                                                     "wfconstruct, h_sheetlist", "wfconstruct, ptr_sheetlist", 0);
    if (!workfile->ptr_sheetlist) {
        LCIWFDESTROY(workfile);
        return 0;
    }
    KV_TO_COUNTED(filename, workfile->bytefilename, KV_WF_NAME_SIZE);
    if (!IS_FILE_ACTIVE(filename)) {
        workfile->is_open = 0;
        return 1;
    }
    DWORD id = 0;
    if (!KV_SHEET_ID_OF(workfile->bytefilename, "wfconstruct", 1, &id)) {
        LCIWFDESTROY(workfile);
        return 0;
    }
    workfile->ptr_sheetlist[0] = id;
    workfile->is_open = 1;
    return 1;
}

// The new document is left active and unsaved. LCIWFSAVE must follow before another document comes
// to the front, because it saves whichever one is active.
int16_t LCIWFNEW(int16_t sheet_type)
{
    macro_errors(0);
    int16_t rc = QELEXCEL("LciWfNew", 1, 0, 1, xlcNew, nullptr, 1, TEMPNUM(sheet_type == KV_MACRO_SHEET ? 3 : 1));
    // Switched back on before rc is looked at, so a failed command cannot leave Excel's dialog
    // off.
    macro_errors(1);
    return rc == xlretSuccess ? 1 : 0;
}

// The object only supplies the name and receives the sheet id. ORIGINALPATH has to end in its
// separator, as the two texts are joined without one.
int16_t LCIWFSAVE(Workfile_Object *workfile)
{
    char name[KV_WF_NAME_SIZE];
    KV_FROM_COUNTED(workfile->bytefilename, name, (int)sizeof name);
    char path[258];
    // A counted text keeps its length in one byte, so 255 characters is the limit; a longer path
    // fails without a message.
    if (strlen(ORIGINALPATH) + strlen(name) > 255)
        return 0;
    snprintf(path, sizeof path, "%s%s", ORIGINALPATH, name);
    char counted[258];
    KV_TO_COUNTED(path, counted, (int)sizeof counted);
    macro_errors(0);
    int16_t rc = QELEXCEL("LciWfSave", 1, 0, 1, xlcSaveAs, nullptr, 1, TEMPSTR(counted));
    macro_errors(1);
    if (rc != xlretSuccess)
        return 0;
    // Entry 0 is filled by the first save only. LCIWFINSERTSHEET relies on this and sets is_open
    // to keep its own saves away from that entry.
    if (!workfile->is_open) {
        DWORD id = 0;
        if (!KV_SHEET_ID_OF(workfile->bytefilename, "LciWfSave", 1, &id))
            return 0;
        workfile->ptr_sheetlist[0] = id;
        workfile->is_open = 1;
    }
    return 1;
}

// Room in the sheet list for entry index; grows it by whole steps.
static int16_t sheetlist_room(Workfile_Object *workfile, uint16_t index)
{
    // index is 0-based: with a capacity of 30, index 29 still fits and index 30 makes the list
    // grow to 60.
    if (index < workfile->sheet_capacity)
        return 1;
    uint32_t capacity = workfile->sheet_capacity;
    while (capacity <= index)
        capacity += KV_WF_SHEET_STEP;
    // A locked block cannot be moved to a larger place, so it is unlocked first; ptr_sheetlist
    // must not be used again until GlobalLock has answered.
    GlobalUnlock(workfile->h_sheetlist);
    HGLOBAL larger = GlobalReAlloc(workfile->h_sheetlist, capacity * sizeof(DWORD), GHND);
    // A failed GlobalReAlloc leaves the old block valid. Its handle is kept and locked again
    // before the failure is reported, so the existing ids stay reachable.
    if (larger)
        workfile->h_sheetlist = larger;
    workfile->ptr_sheetlist = (DWORD *)GlobalLock(workfile->h_sheetlist);
    if (!larger) {
        _SprintfErrorBox(26, "wfinsert, h_sheetlist");
        return 0;
    }
    if (!workfile->ptr_sheetlist) {
        _SprintfErrorBox(92, "wfinsert, ptr_sheetlist");
        return 0;
    }
    workfile->sheet_capacity = (uint16_t)capacity;
    return 1;
}

// Makes one file per sheet, numbered after + 1 to after + count. For KV1.XLS with after 1 and
// count 2 these are KV1.X1S and KV1.X2S, with their ids in entries 1 and 2. The loop stops at the
// first failure; sheets finished by then stay in the list and in num_sheets.
int16_t LCIWFINSERTSHEET(Workfile_Object *workfile, uint16_t after, uint16_t count, int16_t sheet_type)
{
    HGLOBAL hold = 0;
    char *old_bytefilename =
        (char *)KV_TAKE_BLOCK(&hold, KV_WF_NAME_SIZE, "wfinsert, hfilename", "wfinsert, old_bytefilename", 0);
    if (!old_bytefilename)
        return 0;
    // LCIWFSAVE takes its name from bytefilename, so the loop overwrites that field for each
    // sheet. This copy puts the family's own name back at the end, after a failure as well.
    memcpy(old_bytefilename, workfile->bytefilename, KV_WF_NAME_SIZE);
    char base[KV_WF_NAME_SIZE];
    KV_FROM_COUNTED(old_bytefilename, base, (int)sizeof base);
    char *dot = strchr(base, '.');
    if (dot)
        *dot = 0;
    int16_t ok = 1;
    // The 32-bit counter keeps after + count from wrapping at 65535.
    for (uint32_t k = (uint32_t)after + 1; ok && k <= (uint32_t)after + count; k++) {
        char extension[4];
        char name[64];
        if (!GET_SHEET_EXTENSION((uint16_t)k, extension, sheet_type)) {
            ok = 0;
            break;
        }
        snprintf(name, sizeof name, "%s.%s", base, extension);
        if (strlen(name) > KV_WF_NAME_SIZE - 2) {
            ok = 0;
            break;
        }
        KV_TO_COUNTED(name, workfile->bytefilename, KV_WF_NAME_SIZE);
        // The new sheet's file is not open yet: its id comes from the save below.
        int16_t was_open = workfile->is_open;
        DWORD first = workfile->ptr_sheetlist[0];
        // With is_open at 1, LCIWFSAVE skips its id lookup, which would otherwise put the new
        // sheet's id in entry 0. The old flag is restored below.
        workfile->is_open = 1;
        // The order matters: the document must exist to be saved, and must be saved under its name
        // before xlSheetId can find it by that name.
        ok = LCIWFNEW(sheet_type) && LCIWFSAVE(workfile) && sheetlist_room(workfile, (uint16_t)(k - 1));
        DWORD id = 0;
        if (ok)
            ok = KV_SHEET_ID_OF(workfile->bytefilename, "wfinsert", 1, &id);
        workfile->is_open = was_open;
        workfile->ptr_sheetlist[0] = first;
        if (ok) {
            // The pointer is read from the object again here because sheetlist_room may have moved
            // the list.
            workfile->ptr_sheetlist[k - 1] = id;
            workfile->num_sheets++;
        }
    }
    memcpy(workfile->bytefilename, old_bytefilename, KV_WF_NAME_SIZE);
    KV_DROP_BLOCK(&hold);
    return ok;
}

// Meant for the top end of the family: with 3 sheets, first 2 and count 2 give last 3, entries 1
// and 2 are deleted and num_sheets becomes 1.
int16_t LCIWFDELETESHEETS(Workfile_Object *workfile, uint16_t first, uint16_t count)
{
    uint32_t last = (uint32_t)first + count - 1;
    // Has to be worked out before num_sheets is lowered below.
    int highest = first >= 1 && last == workfile->num_sheets;
    for (uint32_t k = first; k <= last && k <= workfile->num_sheets; k++)
        if (k >= 1)
            DELETE_FILE_GIVEN_ID(workfile->ptr_sheetlist[k - 1]);
    workfile->num_sheets = (uint16_t)(count >= workfile->num_sheets ? 0 : workfile->num_sheets - count);
    if (!highest) {
        ERRORBOXWITHHOOK("Internal Error: Notify ZWK - LciWfDeleteSheets Is Only Supposed To Delete Highest Sheets");
        return 0;
    }
    return 1;
}

// Releases memory only; the documents in Excel and the files on disk stay. The final clearing
// makes a second call harmless.
int16_t LCIWFDESTROY(Workfile_Object *workfile)
{
    KV_DROP_BLOCK(&workfile->h_sheetlist);
    KV_DROP_BLOCK(&workfile->hfilename);
    memset(workfile, 0, sizeof *workfile);
    return 1;
}

// A name "base" + number + extension that no open document and no file in the start-up
// directory has, drawn from *counter.
static void free_name(const char *base, const char *extension, uint16_t *counter, char *out)
{
    // The counter is raised before use, so 0 with base KV tries KV1 first, and on return it holds
    // the number that was chosen.
    for (;;) {
        (*counter)++;
        snprintf(out, KV_WF_NAME_SIZE + 8, "%s%u.%s", base, (unsigned)*counter, extension);
        char path[300];
        snprintf(path, sizeof path, "%s%s", ORIGINALPATH, out);
        // Both tests are needed: an open document may have no file yet, and a saved file may not
        // be open.
        if (!IS_FILE_ACTIVE(out) && !FILE_ON_DISK(path))
            return;
        if (*counter == 0xFFFF)
            return; // every number is taken: the constructor below refuses what is left
    }
}

// Excel makes the document first, and it must stay active until LCIWFSAVE stores it under the free
// name found in between.
static int16_t create_new_file(const char *base, Workfile_Object *workfile, char *out_name, int kind,
                               const char *label, uint16_t *counter, const char *extension)
{
    out_name[0] = 0;
    macro_errors(0);
    int16_t rc = QELEXCEL(label, 1, 0, 1, xlcNew, nullptr, 1, TEMPNUM(kind));
    macro_errors(1);
    if (rc != xlretSuccess)
        return 0;
    // Eight bytes more than a valid name needs, so an overlong name arrives too long and is
    // refused below instead of being cut to one that looks valid.
    char name[KV_WF_NAME_SIZE + 8];
    free_name(base, extension, counter, name);
    if (strlen(name) > KV_WF_NAME_SIZE - 2 || !LCIWFCONSTRUCTNAME(name, workfile)) {
        _SprintfErrorBox(55);
        return 0;
    }
    strcpy(out_name, name);
    LCIWFSAVE(workfile);
    return 1;
}

int16_t CREATE_NEW_WORKFILE(const char *base, Workfile_Object *workfile, char *out_name)
{
    // The counter lives as long as the add-in, so a number once used is not handed out again
    // even after its file was deleted.
    uint16_t counter = (uint16_t)START_NEW_WORKFILE_COUNT;
    int16_t ok = create_new_file(base, workfile, out_name, 1, "create_new_wkfile", &counter, "XLS");
    // Counts above 32767 are held as negative values and the cast at the next call brings them
    // back: 40000 is kept as -25536.
    START_NEW_WORKFILE_COUNT = (int16_t)counter;
    return ok;
}

int16_t CREATE_NEW_MACROFILE(const char *base, Workfile_Object *workfile, char *out_name)
{
    uint16_t counter = 0; // the lowest free number each time
    return create_new_file(base, workfile, out_name, 3, "create_new_macrofile", &counter, "XLM");
}

// Sheet 1 is the plain file, and sheet n carries the number n - 1. Sheet 10 gives X9 plus the kind
// letter; sheet 11 gives X10, which leaves no room for the letter, so worksheets and macro sheets
// share extensions from there on.
int16_t GET_SHEET_EXTENSION(uint16_t sheet, char *out, int16_t sheet_type)
{
    out[0] = 0;
    char kind = sheet_type == KV_MACRO_SHEET ? 'M' : 'S';
    if (sheet > 99) {
        ERRORBOXWITHHOOK("Internal Error: Notify ZWK - Too Many Sheets For 'get_sheet_extension'");
        return 0;
    }
    if (sheet < 1)
        return 0;
    if (sheet == 1) {
        out[0] = 'X', out[1] = 'L', out[2] = kind, out[3] = 0;
        return 1;
    }
    snprintf(out, 4, "X%u", (unsigned)(sheet - 1));
    if (strlen(out) < 3) {
        size_t n = strlen(out);
        out[n] = kind;
        out[n + 1] = 0;
    }
    return 1;
}

// xlSheetNm wants a reference, so one is built around the id; its single zeroed area stands for
// cell A1.
int16_t DELETE_FILE_GIVEN_ID(DWORD sheet_id)
{
    XLMREF area;
    memset(&area, 0, sizeof area);
    area.count = 1;
    XLOPER ref;
    memset(&ref, 0, sizeof ref);
    ref.xltype = xltypeRef;
    ref.val.mref.lpmref = &area;
    ref.val.mref.idSheet = sheet_id;
    char name[KV_SHEETNAME_ROOM];
    if (!KV_SHEET_NAME_OF(&ref, "del_file_given_id SheetNm", name, (int)sizeof name))
        return 0;
    // xlcFileClose is given no document and closes the active one, so the sheet has to come to the
    // front first.
    BRINGSHEETTOTOP(name, 1, 1);
    // The add-in's files are saved in its start-up directory, whatever Excel's current one is.
    char path[KV_PATH_SIZE + KV_SHEETNAME_ROOM];
    if (!strchr(name, '\\') && !strchr(name, ':'))
        snprintf(path, sizeof path, "%s%s", ORIGINALPATH, name);
    else
        snprintf(path, sizeof path, "%s", name);
    if (strlen(path) > 255)
        return 0; // a cut path could name another file
    char counted[258];
    KV_TO_COUNTED(path, counted, (int)sizeof counted);
    macro_errors(0);
    QELEXCEL("del_file_given_id Close", 0, 0, 1, xlcFileClose, nullptr, 0);
    // Deleting comes after closing so that the document is no longer open when its file goes. Only
    // this result decides the answer.
    int16_t rc = QELEXCEL("del_file_given_id FileDel", 0, 0, 1, xlcFileDelete, nullptr, 1, TEMPSTR(counted));
    macro_errors(1);
    return rc == xlretSuccess ? 1 : 0;
}

int16_t BRINGSHEETTOTOP(const char *filename, uint16_t col, uint16_t row)
{
    if (!IS_FILE_ACTIVE(filename))
        return 0;
    Cell_Object cell;
    if (!LCICLCONSTRUCTCOORDS(filename, col, row, &cell))
        return 0;
    // The second argument asks Excel to scroll until the cell is at the window's upper left
    // corner. The reference lives in the cell's locked block, so LCICLDESTROY has to wait until
    // the call is over.
    int16_t rc = QELEXCEL("bringsheet_to_top", 1, 0, 1, xlcFormulaGoto, nullptr, 2, cell.ptr_xRef, TEMPBOOL(1));
    LCICLDESTROY(&cell);
    return rc == xlretSuccess ? 1 : 0;
}

// Active means open under this name, not in front. Drive and folders are dropped before asking, so
// a full path and its bare file name get the same answer.
int16_t IS_FILE_ACTIVE(const char *filename)
{
    if (!filename || !filename[0])
        return 0;
    char counted[258];
    KV_DOCUMENT_NAME_COUNTED(filename, counted, (int)sizeof counted);
    XLOPER answer;
    memset(&answer, 0, sizeof answer);
    if (JustExcel4(xlSheetId, &answer, 1, TEMPSTR(counted)) != xlretSuccess)
        return 0;
    // An answer from Excel can hold memory that Excel owns, so it is handed back although only the
    // return code was of interest.
    Excel4(xlFree, nullptr, 1, &answer);
    return 1;
}
