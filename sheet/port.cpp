// port — cell and range objects, macro arguments and the small cell operations.
#include "sheet/port.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "addin/framewrk.h"
#include "addin/globals.h"
#include "sheet/lch.h"
#include "sheet/portmem.h"
#include "util/kvlang.h"
#include "util/kvutil1.h"

// Wraps Excel references in cell and range objects, and reads, writes, names and formats cells
// through them. A constructor finds the sheet's id, takes one global memory block for the
// reference and another for its area table, and links the two; LCICLDESTROY or LCIRGDESTROY gives
// both back. The other object methods expect a constructed object and take rows and columns that
// count from 1, while the blocks count from 0. Texts pass to and from Excel with a length byte in
// front, which limits them to 255 characters. Most methods answer 1 or 0, but SELECT_RANGE,
// LCIRGFILLFORMULA and SETBESTFITCOLUMNWIDTH hand on Excel's return code, where 0 is success.
Cell_Object G_CELL_OBJECT;
Range_Object G_RANGE_OBJECT;
Workfile_Object G_WORKFILE_OBJECT;

// ---- shared helpers --------------------------------------------------------------------------------
void *KV_TAKE_BLOCK(HGLOBAL *handle, DWORD bytes, const char *alloc_label, const char *lock_label, int quiet)
{
    *handle = GlobalAllocLabeled(GHND, bytes, alloc_label);
    if (!*handle) {
        if (!quiet)
            _SprintfErrorBox(26, alloc_label);
        return nullptr;
    }
    // GHND memory is movable and zero-filled: the handle has to be locked to get an address, and
    // fields nobody sets afterwards read as 0.
    void *p = GlobalLock(*handle);
    if (!p) {
        if (!quiet)
            _SprintfErrorBox(92, lock_label);
        // A block that cannot be locked is freed at once and its handle cleared, so after a null
        // answer the caller has nothing to release.
        GlobalFree(*handle);
        *handle = 0;
    }
    return p;
}

void KV_DROP_BLOCK(HGLOBAL *handle)
{
    // A zero handle is skipped and a freed one is set to 0, so half-built objects can be dropped
    // and a second drop does nothing.
    if (*handle) {
        GlobalUnlock(*handle);
        GlobalFree(*handle);
        *handle = 0;
    }
}

// Writes a length byte, the text and a closing zero: "abc" becomes 3, a, b, c, 0. A null text
// counts as empty, and a longer text is cut without notice. room covers the two extra bytes and
// must be at least 2.
void KV_TO_COUNTED(const char *text, char *counted, int room)
{
    size_t n = text ? strlen(text) : 0;
    if (n > 255)
        n = 255;
    // With room 5 a text of 6 characters is cut to 3, which fills bytes 0 to 4 exactly.
    if ((int)n > room - 2)
        n = room > 2 ? (size_t)(room - 2) : 0;
    counted[0] = (char)n;
    if (n)
        memcpy(counted + 1, text, n);
    counted[n + 1] = 0;
}

void KV_FROM_COUNTED(const char *counted, char *out, int room)
{
    // The length byte is read unsigned; as a signed char a length above 127 would come out
    // negative and the text would be lost.
    int n = counted ? (uint8_t)counted[0] : 0;
    // One byte of room is kept for the terminator, so room must be at least 1 and a longer text is
    // cut to room - 1 characters.
    if (n > room - 1)
        n = room - 1;
    if (n > 0)
        memcpy(out, counted + 1, (size_t)n);
    out[n < 0 ? 0 : n] = 0;
}

void KV_DOCUMENT_NAME_COUNTED(const char *file, char *counted, int room)
{
    // The part after the last backslash is the document name, so "C:\DATA\BOOK.XLS" gives
    // "BOOK.XLS". The colon is tried only when there is no backslash, for texts such as
    // "C:BOOK.XLS".
    const char *name = strrchr(file, '\\');
    if (!name)
        name = strrchr(file, ':');
    KV_TO_COUNTED(name ? name + 1 : file, counted, room);
}

void KV_UPPER(char *text)
{
    // The cast matters for accented letters: toupper is undefined for the negative values a signed
    // char would give.
    for (; *text; text++)
        *text = (char)toupper((unsigned char)*text);
}

// Asks Excel for the id of the named sheet, or of the active sheet when counted_name is null. *id
// is written only on success, and explain is handed to QELEXCEL.
int16_t KV_SHEET_ID_OF(const char *counted_name, const char *label, int16_t explain, DWORD *id)
{
    XLOPER answer;
    memset(&answer, 0, sizeof answer);
    int16_t rc = counted_name ? QELEXCEL(label, 0, xltypeRef, explain, xlSheetId, &answer, 1, TEMPSTR(counted_name))
                              : QELEXCEL(label, 0, xltypeRef, explain, xlSheetId, &answer, 0);
    if (rc != xlretSuccess)
        return 0;
    // The id arrives inside an external reference, so an answer of another type counts as a
    // failure but is still released below.
    int ok = (answer.xltype & XLTYPE_MASK) == xltypeRef;
    if (ok)
        *id = answer.val.mref.idSheet;
    // Only the sheet id is kept: the answer's own area block is Excel's to release.
    Excel4(xlFree, nullptr, 1, &answer);
    return ok ? 1 : 0;
}

// Gives the name of the sheet a reference lies on. out is emptied first, so it holds a valid empty
// text after a failure, and a name longer than room - 1 is cut.
int16_t KV_SHEET_NAME_OF(LPXLOPER reference, const char *label, char *out, int room)
{
    XLOPER name;
    memset(&name, 0, sizeof name);
    out[0] = 0;
    if (QELEXCEL(label, 0, xltypeStr, 1, xlSheetNm, &name, 1, reference) != xlretSuccess)
        return 0;
    int ok = (name.xltype & XLTYPE_MASK) == xltypeStr;
    if (ok)
        KV_FROM_COUNTED(name.val.str, out, room);
    Excel4(xlFree, nullptr, 1, &name);
    return ok ? 1 : 0;
}

// A reference block and an area block for `areas` areas; zero fields after a failure.
static int16_t make_reference(HGLOBAL *hxRef, LPXLOPER *ptr_xRef, HGLOBAL *hxlmref, LPXLMREF *ptr_xlmref,
                              uint16_t areas, const char *const labels[4], int quiet)
{
    *ptr_xRef = (LPXLOPER)KV_TAKE_BLOCK(hxRef, sizeof(XLOPER), labels[0], labels[1], quiet);
    if (!*ptr_xRef)
        return 0;
    *ptr_xlmref = (LPXLMREF)KV_TAKE_BLOCK(hxlmref, XLMREF_SIZE(areas ? areas : 1), labels[2], labels[3], quiet);
    // The two blocks are taken together or not at all: when the area table cannot be had, the
    // reference block goes back too.
    if (!*ptr_xlmref) {
        KV_DROP_BLOCK(hxRef);
        *ptr_xRef = nullptr;
        return 0;
    }
    (*ptr_xlmref)->count = areas;
    (*ptr_xRef)->xltype = xltypeRef;
    (*ptr_xRef)->val.mref.lpmref = *ptr_xlmref;
    return 1;
}

// ---- cells ----------------------------------------------------------------------------------------------
// A file name fits the usual block; a book sheet text ("[BOOK.XLS]a long sheet name") gets a
// longer one, since a name cut short could find another sheet.
static DWORD name_block_size(const char *filename)
{
    size_t n = strlen(filename);
    // The two extra bytes are the length byte and the terminator, so 257 is the largest size
    // needed: 1 + 255 + 1.
    return n + 2 > KV_WF_NAME_SIZE ? (DWORD)(n > 255 ? 257 : n + 2) : KV_WF_NAME_SIZE;
}

// Points the cell's reference at one cell by making the first and last row and column equal. Both
// numbers count from 0 here, so callers subtract 1 from sheet coordinates.
static void aim_cell(Cell_Object *cell, WORD row0, BYTE col0)
{
    cell->ptr_xlmref->count = 1;
    cell->ptr_xlmref->reftbl[0].rwFirst = cell->ptr_xlmref->reftbl[0].rwLast = row0;
    cell->ptr_xlmref->reftbl[0].colFirst = cell->ptr_xlmref->reftbl[0].colLast = col0;
}

// Builds a cell from a document name without a path and coordinates counted from 1. The result is
// either a complete cell, which the caller must pass to LCICLDESTROY, or 0 with nothing left
// allocated.
int16_t LCICLCONSTRUCTCOORDS(const char *filename, uint16_t col, uint16_t row, Cell_Object *cell)
{
    static const char *const labels[4] = {
        "clconstruct, ptr_Cell_Object->hxRef", "clconstruct, ptr_Cell_Object->ptr_xRef",
        "clconstruct, ptr_Cell_Object->hxlmref", "clconstruct, ptr_Cell_Object->ptr_xlmref"};
    // Clearing forgets handles without freeing them, so a cell that still owns blocks has to go
    // through LCICLDESTROY before it is built again.
    memset(cell, 0, sizeof *cell);
    if (strchr(filename, '\\')) {
        ERRORBOXWITHHOOK("Internal Error: Notify ZWK - CLConstructCoords Filename Has Path");
        return 0;
    }
    HGLOBAL hfilename = 0;
    char *bytefilename =
        (char *)KV_TAKE_BLOCK(&hfilename, name_block_size(filename), "clconstruct, hfilename", "clconstruct, bytefilename", 0);
    if (!bytefilename)
        return 0;
    int16_t ok = 0;
    DWORD id = 0;
    KV_TO_COUNTED(filename, bytefilename, (int)name_block_size(filename));
    if (make_reference(&cell->hxRef, &cell->ptr_xRef, &cell->hxlmref, &cell->ptr_xlmref, 1, labels, 0)) {
        if (KV_SHEET_ID_OF(bytefilename, "clconstruct", 1, &id)) {
            cell->ptr_xRef->val.mref.idSheet = id;
            // Row 1 and column 1 become 0 and 0; column 256 becomes 255, the largest value a BYTE
            // holds.
            aim_cell(cell, (WORD)(row - 1), (BYTE)(col - 1));
            ok = 1;
        } else
            LCICLDESTROY(cell);
    }
    KV_DROP_BLOCK(&hfilename);
    return ok;
}

// Builds a cell for the place the running function or macro was called from, using the upper left
// cell when the caller is a larger area. It fails when xlfCaller answers with something other than
// a reference.
int16_t LCICLCONSTRUCTAF(Cell_Object *cell)
{
    static const char *const labels[4] = {
        "ClAfConstruct, ptr_Cell_Object->hxRef", "ClAfConstruct, ptr_Cell_Object->ptr_xRef",
        "ClAfConstruct, ptr_Cell_Object->hxlmref", "ClAfConstruct, ptr_Cell_Object->ptr_xlmref"};
    memset(cell, 0, sizeof *cell);
    XLOPER caller;
    memset(&caller, 0, sizeof caller);
    if (QELEXCEL("LciClAfConstructAf", 0, xltypeRef | xltypeSRef, 1, xlfCaller, &caller, 0) != xlretSuccess)
        return 0;
    int16_t ok = 0;
    WORD type = caller.xltype & XLTYPE_MASK;
    DWORD id = 0;
    WORD row0 = 0;
    BYTE col0 = 0;
    // Only an external reference carries a sheet id and an area table; a table that is missing or
    // has no areas leaves ok at 0.
    if (type == xltypeRef && caller.val.mref.lpmref && caller.val.mref.lpmref->count) {
        id = caller.val.mref.idSheet;
        row0 = caller.val.mref.lpmref->reftbl[0].rwFirst;
        col0 = caller.val.mref.lpmref->reftbl[0].colFirst;
        ok = 1;
    } else if (type == xltypeSRef) {
        row0 = caller.val.sref.ref.rwFirst;
        col0 = caller.val.sref.ref.colFirst;
        // A simple reference has coordinates but no sheet id, so the id is asked for separately.
        ok = KV_SHEET_ID_OF(nullptr, "clconstructAf", 1, &id);
    }
    // The id and coordinates were copied out above because the caller's area table belongs to
    // Excel and is gone after this call.
    Excel4(xlFree, nullptr, 1, &caller);
    if (!ok)
        return 0;
    if (!make_reference(&cell->hxRef, &cell->ptr_xRef, &cell->hxlmref, &cell->ptr_xlmref, 1, labels, 0))
        return 0;
    cell->ptr_xRef->val.mref.idSheet = id;
    aim_cell(cell, row0, col0);
    return 1;
}

int16_t LCICLSETROW(Cell_Object *cell, uint16_t row)
{
    if (row > 16384)
        PAUSE("Internal Error: Notify ZWK - Attempting to set row that is too large");
    // Moves the cell by changing its area table in place, without calling Excel. First and last
    // row must change together, or the reference would grow into a block of rows.
    cell->ptr_xlmref->reftbl[0].rwFirst = cell->ptr_xlmref->reftbl[0].rwLast = (WORD)(row - 1);
    return 1;
}

int16_t LCICLSETCOL(Cell_Object *cell, uint16_t col)
{
    // Columns run from 1 to 256, stored as 0 to 255 in one byte. The row and the sheet id stay as
    // they were.
    cell->ptr_xlmref->reftbl[0].colFirst = cell->ptr_xlmref->reftbl[0].colLast = (BYTE)(col - 1);
    return 1;
}

// Gives the upper-cased name of the cell's sheet; len is the whole room of buffer, terminator
// included. The cell is passed by value, but the copy points to the same blocks, so it must not be
// destroyed here.
int16_t LCICLGETFILENAME(Cell_Object cell, int16_t len, char *buffer)
{
    if (len < 1)
        return 0;
    if (!KV_SHEET_NAME_OF(cell.ptr_xRef, "LciClGetFileName", buffer, len))
        return 0;
    KV_UPPER(buffer);
    return 1;
}

int16_t LCICLGETVALTYPE(Cell_Object *cell, int16_t *code)
{
    XLOPER value;
    memset(&value, 0, sizeof value);
    *code = VT_ERROR;
    // xltypeErr is not among the types asked for. When the coercion fails the method answers 0 and
    // *code keeps the VT_ERROR set before.
    if (JustExcel4(xlCoerce, &value, 2, cell->ptr_xRef, TEMPINT(xltypeNum | xltypeStr | xltypeBool | xltypeNil)) !=
        xlretSuccess)
        return 0;
    switch (value.xltype & XLTYPE_MASK) {
    case xltypeNil: *code = VT_BLANK; break;
    case xltypeNum:
    case xltypeInt: *code = VT_NUMBER; break;
    case xltypeStr: *code = VT_STRING; break;
    case xltypeBool: *code = VT_BOOLEAN; break;
    default: *code = VT_ERROR; break;
    }
    Excel4(xlFree, nullptr, 1, &value);
    return 1;
}

// Reads a number through the shared ALLPURPOSEXLOPER. A blank cell gives 0 with success, while a
// text or logical value gives 0 with failure, so the return value is what tells them apart.
int16_t LCICLGETVALNUM(Cell_Object *cell, float *value)
{
    *value = 0;
    memset(&ALLPURPOSEXLOPER, 0, sizeof ALLPURPOSEXLOPER);
    if (QELEXCEL("ClGetValNum", 0, 0, 0, xlCoerce, &ALLPURPOSEXLOPER, 1, cell->ptr_xRef) != xlretSuccess)
        return 0; // an error value: nothing to release
    int16_t ok = 1;
    switch (ALLPURPOSEXLOPER.xltype & XLTYPE_MASK) {
    case xltypeNum: *value = (float)ALLPURPOSEXLOPER.val.num; break;
    case xltypeInt: *value = (float)ALLPURPOSEXLOPER.val.w; break;
    case xltypeNil: break;
    default: ok = 0; break; // a text of digits is not a number here
    }
    Excel4(xlFree, nullptr, 1, &ALLPURPOSEXLOPER);
    // The shared XLOPER is marked empty after the release so that it no longer describes a value
    // Excel has taken back.
    ALLPURPOSEXLOPER.xltype = xltypeNil;
    return ok;
}

// Gives the cell's content as upper-cased text. A blank cell succeeds with an empty text, and
// content longer than len - 1 characters is cut.
int16_t LCICLGETVALSTR(Cell_Object *cell, int16_t len, char *buffer)
{
    XLOPER value;
    memset(&value, 0, sizeof value);
    if (len < 1)
        return 0;
    buffer[0] = 0;
    // Asking for text or blank makes Excel turn a number into its text, so a cell holding 12 gives
    // "12" where LCICLGETVALNUM gives the number.
    if (QELEXCEL("ClGetValStr", 0, xltypeStr | xltypeNil, 1, xlCoerce, &value, 2, cell->ptr_xRef,
                 TEMPINT(xltypeStr | xltypeNil)) != xlretSuccess)
        return 0;
    int16_t ok = 1;
    if ((value.xltype & XLTYPE_MASK) == xltypeStr) {
        KV_FROM_COUNTED(value.val.str, buffer, len);
        KV_UPPER(buffer);
    } else if ((value.xltype & XLTYPE_MASK) != xltypeNil)
        ok = 0;
    Excel4(xlFree, nullptr, 1, &value);
    return ok;
}

int16_t LCICLSETCONTENTSNUM(Cell_Object *cell, float value)
{
    // The float is widened to a double, which shows its limited precision: 0.1 arrives in the cell
    // as about 0.1000000015.
    return QELEXCEL("clSetContentsNum", 1, 0, 1, xlSet, nullptr, 2, cell->ptr_xRef, TEMPNUM((double)value)) ==
                   xlretSuccess
               ? 1
               : 0;
}

int16_t LCICLSETCONTENTSSTR(Cell_Object *cell, const char *text)
{
    size_t n = strlen(text);
    if (n > 255)
        n = 255; // a cell text handed to Excel carries its length in one byte
    HGLOBAL hbytestring = 0;
    char *bytestring = (char *)KV_TAKE_BLOCK(&hbytestring, (DWORD)(n + 2), "clsetstr, hbytestring",
                                             "clsetstr, bytestring", 0);
    if (!bytestring)
        return 0;
    KV_TO_COUNTED(text, bytestring, (int)n + 2);
    // The result is held in rc so that the text block is given back whether or not Excel accepted
    // the value.
    int16_t rc = QELEXCEL("clSetStr", 1, 0, 1, xlSet, nullptr, 2, cell->ptr_xRef, TEMPSTR(bytestring));
    KV_DROP_BLOCK(&hbytestring);
    return rc == xlretSuccess ? 1 : 0;
}

int16_t LCICLERASE(Cell_Object *cell)
{
    // The cell ends up holding a single space, which is a text: LCICLGETVALTYPE then reports
    // VT_STRING and not VT_BLANK. The outcome of the write is not passed on.
    LCICLSETCONTENTSSTR(cell, " ");
    return 1;
}

// Copies the value alone, not the formula or format. Texts and numbers are carried over; a blank,
// logical or error value, or a failed read, erases the destination. The answer is 1 in all cases.
int16_t LCICLCOPY(Cell_Object *source, Cell_Object *destination)
{
    XLOPER value;
    memset(&value, 0, sizeof value);
    int rc = Excel4(xlCoerce, &value, 1, source->ptr_xRef);
    WORD type = rc == xlretSuccess ? (WORD)(value.xltype & XLTYPE_MASK) : (WORD)xltypeErr;
    if (type == xltypeStr) {
        // The copy gets a bare type without flag bits for xlSet, while value keeps its original
        // type for xlFree. Both share one text pointer, so the release has to wait until after the
        // write.
        XLOPER text = value;
        text.xltype = xltypeStr;
        QELEXCEL("LciClCopy", 1, 0, 1, xlSet, nullptr, 2, destination->ptr_xRef, &text);
    } else if (type == xltypeNum || type == xltypeInt) {
        double d = type == xltypeNum ? value.val.num : (double)value.val.w;
        QELEXCEL("LciClCopy", 1, 0, 1, xlSet, nullptr, 2, destination->ptr_xRef, TEMPNUM(d));
    } else
        LCICLERASE(destination);
    if (rc == xlretSuccess)
        Excel4(xlFree, nullptr, 1, &value);
    return 1;
}

// Gives back both blocks and clears the pointers into them. Cells with only some or none of their
// blocks are accepted, because zero handles are skipped.
int16_t LCICLDESTROY(Cell_Object *cell)
{
    KV_DROP_BLOCK(&cell->hxlmref);
    KV_DROP_BLOCK(&cell->hxRef);
    memset(cell, 0, sizeof *cell);
    return 1;
}

// ---- ranges -----------------------------------------------------------------------------------------------
int16_t LCIRGCONSTRUCTADDR(const char *address, Range_Object *range)
{
    static const char *const labels[4] = {
        "rgconstruct, ptr_Range_Object->hxRef", "rgconstruct, ptr_Range_Object->ptr_xRef",
        "rgconstruct, ptr_Range_Object->hxlmref", "rgconstruct, ptr_Range_Object->ptr_xlmref"};
    // As with cells, clearing does not free: a range that still owns blocks needs LCIRGDESTROY
    // first.
    memset(range, 0, sizeof *range);
    if (strlen(address) > 259)
        return 0; // longer than any text the add-in builds
    char text[260];
    strcpy(text, address);
    if (strchr(text, '\\')) {
        ERRORBOXWITHHOOK("Internal Error: Notify ZWK - RgConstructAddr Filename Has Path");
        return 0;
    }
    char sep = INTERNATIONAL_STRUCT.list_sep;
    // One separator means two areas, so "R1C1:R5C1,R1C3:R5C3" with a comma as separator gets a
    // table for 2.
    uint16_t areas = (uint16_t)(COUNT_LIST_SEPS(text) + 1);
    if (!make_reference(&range->hxRef, &range->ptr_xRef, &range->hxlmref, &range->ptr_xlmref, areas, labels, 1))
        return 0;

    char file[KV_FILERANGE_ROOM] = "";
    char area_part[KV_FILERANGE_ROOM];
    char *bang = strchr(text, '!');
    if (bang) {
        size_t n = (size_t)(bang - text);
        // A file part of 109 characters and its terminator fill 110 bytes, the room file arguments
        // have elsewhere. Longer ones are refused, not cut, since a shortened name could match
        // another document.
        if (n > 109) {
            LCIRGDESTROY(range);
            return 0;
        }
        memcpy(file, text, n);
        file[n] = 0;
        strcpy(area_part, bang + 1);
    } else
        strcpy(area_part, text);

    char counted_file[KV_FILERANGE_ROOM + 1];
    // Without "!" the file part stays empty, and the null passed below then selects the active
    // sheet.
    KV_TO_COUNTED(file, counted_file, (int)sizeof counted_file);
    DWORD id = 0;
    // A file that is not open is the caller's to word in the terms of its field.
    if (!KV_SHEET_ID_OF(file[0] ? counted_file : nullptr, "rgConstructAddr", 0, &id)) {
        LCIRGDESTROY(range);
        return 0;
    }
    range->ptr_xRef->val.mref.idSheet = id;

    char probe[KV_FILERANGE_ROOM];
    // RANGENAME_FORMAT removes blanks in place, so it is given a copy and area_part keeps its
    // original text.
    strcpy(probe, area_part);
    if (areas == 1 && RANGENAME_FORMAT(probe)) {
        // A name stands for its definition, which may hold several areas of its own.
        char counted[KV_FILERANGE_ROOM + 1];
        KV_TO_COUNTED(address, counted, (int)sizeof counted);
        XLOPER def;
        memset(&def, 0, sizeof def);
        // The full address, file part included, is looked up. GET.NAME answers with the definition
        // as text in R1C1 style and with a leading "=", which is dropped before the text is split.
        if (QELEXCEL("RgConstructAddr", 0, xltypeStr, 1, xlfGetName, &def, 1, TEMPSTR(counted)) != xlretSuccess) {
            LCIRGDESTROY(range);
            return 0;
        }
        char definition[KV_FILERANGE_ROOM];
        definition[0] = 0;
        if ((def.xltype & XLTYPE_MASK) == xltypeStr)
            KV_FROM_COUNTED(def.val.str, definition, (int)sizeof definition);
        Excel4(xlFree, nullptr, 1, &def);
        strcpy(area_part, definition[0] == '=' ? definition + 1 : definition);
        uint16_t defined = (uint16_t)(COUNT_LIST_SEPS(area_part) + 1);
        if (defined > 1) {
            // The first table was sized for one area. A name defined as two areas needs a larger
            // one, and the reference must then be pointed at the new table because it still holds
            // the old address.
            KV_DROP_BLOCK(&range->hxlmref);
            range->ptr_xlmref = (LPXLMREF)KV_TAKE_BLOCK(&range->hxlmref, XLMREF_SIZE(defined), labels[2], labels[3], 1);
            if (!range->ptr_xlmref) {
                LCIRGDESTROY(range);
                return 0;
            }
            range->ptr_xRef->val.mref.lpmref = range->ptr_xlmref;
            areas = defined;
        }
    }

    range->ptr_xlmref->count = areas;
    const char *p = area_part;
    for (uint16_t i = 0; i < areas; i++) {
        const char *end = strchr(p, sep);
        size_t n = end ? (size_t)(end - p) : strlen(p);
        char piece[KV_FILERANGE_ROOM];
        memcpy(piece, p, n);
        piece[n] = 0;
        // After a separator p moves to the next piece; after the last piece it rests on the
        // terminator.
        p = end ? end + 1 : p + n;
        XLOPER ref;
        memset(&ref, 0, sizeof ref);
        if (MODELESS_TEXTREF_OF_EXTERN(&ref, file, piece) != xlretSuccess) {
            LCIRGDESTROY(range);
            return 0;
        }
        XLREF a{};
        // Only the first rectangle of each answer is kept. One reference has a single sheet id for
        // all its areas, so the first piece decides it.
        if ((ref.xltype & XLTYPE_MASK) == xltypeRef && ref.val.mref.lpmref && ref.val.mref.lpmref->count) {
            a = ref.val.mref.lpmref->reftbl[0];
            // A name defined on another sheet of the book: its areas are there, not on the sheet
            // the file part names.
            if (i == 0)
                range->ptr_xRef->val.mref.idSheet = ref.val.mref.idSheet;
        } else if ((ref.xltype & XLTYPE_MASK) == xltypeSRef)
            a = ref.val.sref.ref;
        range->ptr_xlmref->reftbl[i] = a;
        Excel4(xlFree, nullptr, 1, &ref);
    }
    return 1;
}

// Builds a range with room for the given number of areas, all still zero, which
// LCIRGINSERTSUBRANGE then fills one by one. Sheet 0 or 1 is found by filename and workfile may be
// null; higher numbers are looked up in the workfile's sheet list.
int16_t LCIRGCONSTRUCTCOORDS(const char *filename, uint16_t sheet, uint16_t areas, Range_Object *range,
                             Workfile_Object *workfile)
{
    static const char *const labels[4] = {
        "rgconstruct, ptr_Range_Object->hxRef", "rgconstruct, ptr_Range_Object->ptr_xRef",
        "rgconstruct, ptr_Range_Object->hxlmref", "rgconstruct, ptr_Range_Object->ptr_xlmref"};
    memset(range, 0, sizeof *range);
    if (strchr(filename, '\\')) {
        ERRORBOXWITHHOOK("Internal Error: Notify ZWK - RgConstructCoords Filename Has Path");
        return 0;
    }
    DWORD id = 0;
    if (sheet <= 1) {
        HGLOBAL hfilename = 0;
        char *bytefilename = (char *)KV_TAKE_BLOCK(&hfilename, name_block_size(filename), "rgconstruct, hfilename",
                                                   "rgconstruct, bytefilename", 0);
        if (!bytefilename)
            return 0;
        KV_TO_COUNTED(filename, bytefilename, (int)name_block_size(filename));
        int16_t found = KV_SHEET_ID_OF(bytefilename, "construct_rg", 1, &id);
        // The id is settled before the range takes its own blocks, so a document that is not found
        // leaves only this name block to give back.
        KV_DROP_BLOCK(&hfilename);
        if (!found)
            return 0;
    } else {
        if (!workfile) {
            ERRORBOXWITHHOOK("Internal Error: Notify ZWK - Construct Range ptr_Workfile_Object is NULL");
            return 0;
        }
        if (!workfile->ptr_sheetlist) {
            ERRORBOXWITHHOOK("Internal Error: Notify ZWK - Construct Range ptr_sheetlist is NULL");
            return 0;
        }
        if (sheet > workfile->num_sheets) {
            ERRORBOXWITHHOOK("Internal Error: Notify ZWK - Construct Range Sheet Number Beyond The Workfile");
            return 0;
        }
        // Sheet numbers count from 1, so sheet 3 is entry 2 of the list; the check above keeps the
        // index inside num_sheets.
        id = workfile->ptr_sheetlist[sheet - 1];
    }
    if (!make_reference(&range->hxRef, &range->ptr_xRef, &range->hxlmref, &range->ptr_xlmref, areas, labels, 0))
        return 0;
    range->ptr_xRef->val.mref.idSheet = id;
    return 1;
}

// An area number outside the range's block would write or read memory the range does not own.
static int area_in_range(Range_Object *range, uint16_t area, const char *routine)
{
    // Areas count from 1, so a range with 2 areas accepts 1 and 2. A range whose construction
    // failed has a null table and is refused as well.
    if (range->ptr_xlmref && area >= 1 && area <= range->ptr_xlmref->count)
        return 1;
    char text[120];
    snprintf(text, sizeof text, "Internal Error: Notify ZWK - %s Area %u Does Not Exist", routine, (unsigned)area);
    ERRORBOXWITHHOOK(text);
    return 0;
}

// Sets one area from coordinates counted from 1, column before row: 2, 3, 4, 10 is stored as
// columns 1 to 3 and rows 2 to 9. The corners are not sorted, so first must not exceed last.
int16_t LCIRGINSERTSUBRANGE(Range_Object *range, uint16_t area, uint16_t first_col, uint16_t first_row,
                            uint16_t last_col, uint16_t last_row)
{
    if (!area_in_range(range, area, "LciRgInsertSubrange"))
        return 0;
    XLREF &a = range->ptr_xlmref->reftbl[area - 1];
    a.colFirst = (BYTE)(first_col - 1);
    a.rwFirst = (WORD)(first_row - 1);
    a.colLast = (BYTE)(last_col - 1);
    a.rwLast = (WORD)(last_row - 1);
    return 1;
}

// Reverses LCIRGINSERTSUBRANGE, again with column before row. The outputs are left untouched when
// the area does not exist.
int16_t LCIRGGETCOORDS(Range_Object *range, uint16_t area, uint16_t *first_col, uint16_t *first_row,
                       uint16_t *last_col, uint16_t *last_row)
{
    if (!area_in_range(range, area, "LciRgGetCoords"))
        return 0;
    const XLREF &a = range->ptr_xlmref->reftbl[area - 1];
    *first_col = (uint16_t)(a.colFirst + 1);
    *first_row = (uint16_t)(a.rwFirst + 1);
    *last_col = (uint16_t)(a.colLast + 1);
    *last_row = (uint16_t)(a.rwLast + 1);
    return 1;
}

// Counts the rows of the first area alone, unlike LCIRGGETCOLCOUNT, which adds up all areas. For
// A1:B10 and D1:D10 the two give 10 rows and 3 columns.
int16_t LCIRGGETROWCOUNT(Range_Object *range, uint16_t *count)
{
    const XLREF &a = range->ptr_xlmref->reftbl[0];
    *count = (uint16_t)(a.rwLast - a.rwFirst + 1);
    return 1;
}

int16_t LCIRGGETCOLCOUNT(Range_Object *range, uint16_t *count)
{
    *count = 0;
    // Each area adds its width, 2 + 1 = 3 for A1:B10 and D1:D10; columns shared by two areas are
    // counted twice.
    for (WORD i = 0; i < range->ptr_xlmref->count; i++)
        *count = (uint16_t)(*count + range->ptr_xlmref->reftbl[i].colLast - range->ptr_xlmref->reftbl[i].colFirst + 1);
    return 1;
}

// *areas is set even when the name cannot be read. buffer needs KV_SHEETNAME_ROOM bytes, and the
// name keeps its case, unlike the one from LCICLGETFILENAME.
int16_t LCIRGGETNAMEANDSUBRANGES(Range_Object *range, char *buffer, uint16_t *areas)
{
    *areas = range->ptr_xlmref ? range->ptr_xlmref->count : 0;
    return KV_SHEET_NAME_OF(range->ptr_xRef, "RgGetNameAndSubranges", buffer, KV_SHEETNAME_ROOM);
}

// Goes to the range, which makes its sheet active and changes the user's selection. The answer is
// Excel's code, so it has to be compared with xlretSuccess; testing it as true or false would read
// it backwards.
int16_t SELECT_RANGE(Range_Object *range)
{
    return QELEXCEL("select_range", 1, 0, 1, xlcFormulaGoto, nullptr, 1, range->ptr_xRef);
}

int16_t LCIRGSETCOLOR(Range_Object *range, int16_t colour)
{
    // xlcPatterns works on the current selection, so without a successful select it would colour
    // whatever cells happened to be selected.
    if (SELECT_RANGE(range) != xlretSuccess)
        return 0;
    return QELEXCEL("LciRgSetColor", 1, 0, 1, xlcPatterns, nullptr, 3, TEMPNUM(17), TEMPNUM(0),
                    TEMPNUM((double)colour)) == xlretSuccess
               ? 1
               : 0;
}

// Defines a name for the first area of the range; further areas are not included. The range's
// sheet is left active afterwards.
int16_t LCIRGCREATENAME(Range_Object *range, const char *name)
{
    HGLOBAL hbyterangename = 0;
    char *byterangename = (char *)KV_TAKE_BLOCK(&hbyterangename, 367, "hbyterangename LciRgCreateName",
                                                "hbyterangename LciRgCreateName", 0);
    if (!byterangename)
        return 0;
    // The block is larger than a counted text can use: names are still cut at 255 characters.
    KV_TO_COUNTED(name, byterangename, 367);
    int16_t ok = 0;
    // The name is defined on the active sheet, so the range's sheet must be the active one first.
    if (QELEXCEL("RgCreateName", 1, 0, 1, xlcFormulaGoto, nullptr, 1, range->ptr_xRef) == xlretSuccess) {
        const XLREF &a = range->ptr_xlmref->reftbl[0];
        LPXLOPER refers_to = TEMPACTIVEREF(a.rwFirst, a.rwLast, a.colFirst, a.colLast);
        ok = QELEXCEL("RgCreateName", 0, 0, 1, xlcDefineName, nullptr, 2, TEMPSTR(byterangename), refers_to) ==
                     xlretSuccess
                 ? 1
                 : 0;
    }
    KV_DROP_BLOCK(&hbyterangename);
    return ok;
}

int16_t LCIRGFILLFORMULA(Range_Object *range, const char *formula)
{
    char counted[50];
    // 48 characters plus the length byte and the terminator fill the 50 bytes. A longer formula is
    // refused because a shortened one would calculate something else.
    if (strlen(formula) > 48) {
        ERRORBOXWITHHOOK("Internal Error: Notify ZWK - LciRgFillFormula Formula Too Long");
        return xlretFailed;
    }
    KV_TO_COUNTED(formula, counted, (int)sizeof counted);
    return QELEXCEL("LciRgFillFormula", 1, 0, 1, xlcFormulaFill, nullptr, 2, TEMPSTR(counted), range->ptr_xRef);
}

int16_t LCIRGFORMATNUMBER(Range_Object *range, const char *format)
{
    // The number format is applied to the selection, so the range must be selected first and stays
    // selected afterwards.
    if (SELECT_RANGE(range) != xlretSuccess)
        return 0;
    char counted[257];
    KV_TO_COUNTED(format, counted, (int)sizeof counted);
    return QELEXCEL("RgFormatNumber", 1, 0, 1, xlcFormatNumber, nullptr, 1, TEMPSTR(counted)) == xlretSuccess ? 1
                                                                                                              : 0;
}

// Releases a range in whatever state the constructors left it; they call it themselves on failure,
// so a caller that got 0 has nothing to destroy.
int16_t LCIRGDESTROY(Range_Object *range)
{
    KV_DROP_BLOCK(&range->hxlmref);
    KV_DROP_BLOCK(&range->hxRef);
    memset(range, 0, sizeof *range);
    return 1;
}

// ---- macro arguments ------------------------------------------------------------------------------------------
int16_t GETRANGEARGINFO(LPXLOPER argument, uint16_t area, uint16_t *first_row, uint16_t *first_col,
                        uint16_t *last_row, uint16_t *last_col, char *sheet_name, uint16_t *areas,
                        const char *argument_label)
{
    *first_row = *first_col = *last_row = *last_col = 0;
    *areas = 0;
    sheet_name[0] = 0;
    // A null argument is treated as missing and gets the same message 115 as other arguments that
    // are not references.
    WORD type = argument ? (WORD)(argument->xltype & XLTYPE_MASK) : (WORD)xltypeMissing;
    if (type != xltypeRef && type != xltypeSRef) {
        char kind[20];
        DECODE_XLOPER_TYPE(type, kind);
        _SprintfErrorBox(115, argument_label, kind);
        return 0;
    }
    if (type == xltypeRef) {
        LPXLMREF m = argument->val.mref.lpmref;
        // An area number outside the argument fails without a message, which lets a caller probe
        // for further areas.
        if (!m || area < 1 || area > m->count)
            return 0;
        const XLREF &a = m->reftbl[area - 1];
        if (!KV_SHEET_NAME_OF(argument, "GetRangeArgInfo", sheet_name, KV_SHEETNAME_ROOM))
            return 0;
        *areas = m->count;
        *first_row = (uint16_t)(a.rwFirst + 1), *last_row = (uint16_t)(a.rwLast + 1);
        *first_col = (uint16_t)(a.colFirst + 1), *last_col = (uint16_t)(a.colLast + 1);
        return 1;
    }
    // A simple reference is always one rectangle, so only area 1 exists.
    if (area != 1)
        return 0;
    // A plain area belongs to the sheet the request came from.
    XLOPER owner;
    memset(&owner, 0, sizeof owner);
    // When TYPE_OF_CALLER is 1 the active sheet's reference stands for the owner; otherwise the
    // calling cell does. Either way owner serves only to look up the sheet name.
    int16_t rc = TYPE_OF_CALLER == 1 ? QELEXCEL("GetRangeArgInfo", 0, xltypeRef, 1, xlSheetId, &owner, 0)
                                     : QELEXCEL("GetRangeArgInfo", 0, xltypeRef | xltypeSRef, 1, xlfCaller, &owner, 0);
    if (rc != xlretSuccess)
        return 0;
    int16_t ok = KV_SHEET_NAME_OF(&owner, "GetRangeArgInfo", sheet_name, KV_SHEETNAME_ROOM);
    Excel4(xlFree, nullptr, 1, &owner);
    if (!ok)
        return 0;
    const XLREF &a = argument->val.sref.ref;
    *areas = 1;
    *first_row = (uint16_t)(a.rwFirst + 1), *last_row = (uint16_t)(a.rwLast + 1);
    *first_col = (uint16_t)(a.colFirst + 1), *last_col = (uint16_t)(a.colLast + 1);
    return 1;
}

int16_t LCIMCGETARGTYPE(LPXLOPER argument, int16_t *code)
{
    // The mask removes the memory flag bits before the comparison. A null argument counts as
    // missing, which stays distinct from a blank value, and arrays and error values fall to
    // VT_ERROR.
    switch (argument ? argument->xltype & XLTYPE_MASK : xltypeMissing) {
    case xltypeNil: *code = VT_BLANK; break;
    case xltypeMissing: *code = VT_MISSING; break;
    case xltypeNum:
    case xltypeInt: *code = VT_NUMBER; break;
    case xltypeRef:
    case xltypeSRef: *code = VT_RANGE; break;
    case xltypeStr: *code = VT_STRING; break;
    default: *code = VT_ERROR; break; // a logical argument too: macros take no logical values
    }
    return 1;
}

void DECODE_XLOPER_TYPE(WORD xltype, char *out)
{
    static const struct {
        WORD bit;
        const char *name;
    } order[] = {{xltypeNum, "Number"},  {xltypeStr, "String"},           {xltypeBool, "Boolean"},
                 {xltypeRef, "Reference"}, {xltypeMulti, "Array"},         {xltypeNil, "Blank"},
                 {xltypeSRef, "Simple Reference"}, {xltypeInt, "Integer"}, {xltypeMissing, "Missing"}};
    // The first matching bit wins, so a combined type of xltypeRef and xltypeSRef reads
    // "Reference". Types outside the table, such as xltypeErr, give "Illegal". The longest name,
    // "Simple Reference", needs 17 bytes in out.
    for (const auto &o : order)
        if (xltype & XLTYPE_MASK & o.bit) {
            strcpy(out, o.name);
            return;
        }
    strcpy(out, "Illegal");
}

// Gives an upper-cased text from a text argument or, when allow_reference is set, from the upper
// left cell of the argument's first area. With it set, a number passed directly brings message
// 115; without it, the failure is silent and buffer is empty.
int16_t GET_INPUT_STRING(LPXLOPER argument, int16_t len, char *buffer, int16_t allow_reference)
{
    if (len < 1)
        return 0;
    buffer[0] = 0;
    int16_t ok = 0;
    if (argument && (argument->xltype & XLTYPE_MASK) == xltypeStr) {
        KV_FROM_COUNTED(argument->val.str, buffer, len);
        ok = 1;
    } else if (allow_reference) {
        uint16_t r1, c1, r2, c2, areas;
        char sheet[KV_SHEETNAME_ROOM];
        if (GETRANGEARGINFO(argument, 1, &r1, &c1, &r2, &c2, sheet, &areas, "String")) {
            Cell_Object cell;
            // The cell exists just for this read, and it is destroyed whether or not the text
            // could be fetched.
            if (LCICLCONSTRUCTCOORDS(sheet, c1, r1, &cell)) {
                ok = LCICLGETVALSTR(&cell, len, buffer);
                LCICLDESTROY(&cell);
            }
        }
    }
    KV_UPPER(buffer);
    return ok;
}

// ---- other cell operations --------------------------------------------------------------------------------------
int16_t GETCURRENTCELLLOCATION(char *buffer)
{
    XLOPER where;
    memset(&where, 0, sizeof where);
    buffer[0] = 0;
    // GET.CELL type 1 without a reference describes the active cell: its absolute reference as
    // text, in the style the workspace shows. buffer needs KV_SHEETNAME_ROOM bytes.
    if (QELEXCEL("get_cur_cell_loc", 0, xltypeStr, 1, xlfGetCell, &where, 1, TEMPNUM(1)) != xlretSuccess)
        return 0;
    int ok = (where.xltype & XLTYPE_MASK) == xltypeStr;
    if (ok) {
        KV_FROM_COUNTED(where.val.str, buffer, KV_SHEETNAME_ROOM);
        KV_UPPER(buffer);
    }
    Excel4(xlFree, nullptr, 1, &where);
    return ok ? 1 : 0;
}

// Fits the width of the cell's column to its contents and leaves the cell selected. The answer is
// Excel's code from the step that ended the work, 0 for success.
int16_t SETBESTFITCOLUMNWIDTH(Cell_Object *cell)
{
    int16_t rc = QELEXCEL("BestFitCol", 1, 0, 1, xlcFormulaGoto, nullptr, 1, cell->ptr_xRef);
    if (rc != xlretSuccess)
        return rc;
    // With width and reference missing, COLUMN.WIDTH acts on the selection, and type 3 asks for
    // the best fit; that is why the cell had to be selected first.
    return QELEXCEL("BestFitCol", 0, 0, 1, xlcColumnWidth, nullptr, 4, TEMPMISSING(), TEMPMISSING(), TEMPMISSING(),
                    TEMPNUM(3));
}
