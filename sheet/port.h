// port — the cell, range and workfile objects: the only way the add-in reads and writes
// worksheet cells, handles ranges and makes scratch worksheet and macro-sheet files.
//
// Rows and columns are 1-based here and 0-based in Excel's records; the conversion happens
// in this module alone. Every operation answers 1 (non-zero) for success and 0 for failure
// after showing its own message, unless its comment says otherwise.
#pragma once
#include <cstdint>

#include "platform/win16/win16.h"
#include "platform/xlcall/xlcall.h"

#define KV_WF_NAME_SIZE 29      // a workfile's name block: length byte, up to 27 characters, terminator
#define KV_WF_SHEET_STEP 30     // sheet list entries at construction and per growth
#define KV_SHEETNAME_ROOM 256   // room callers give for a sheet name answered by Excel
#define KV_MACRO_SHEET 10       // sheet type of a macro sheet; any other value is a worksheet

// Cell value type codes (LCICLGETVALTYPE, LCIMCGETARGTYPE).
#define VT_BLANK 1
#define VT_ERROR 2
#define VT_MISSING 3
#define VT_NUMBER 4
#define VT_RANGE 5
#define VT_STRING 6
#define VT_BOOLEAN 7

// One cell of one sheet: a reference value and its one-area XLMREF, each in its own locked block.
struct Cell_Object {
    HGLOBAL hxRef;
    LPXLOPER ptr_xRef;   // xltypeRef: val.mref.lpmref = ptr_xlmref, val.mref.idSheet = the sheet
    HGLOBAL hxlmref;
    LPXLMREF ptr_xlmref; // count 1, the cell's row and column 0-based
};

// One or more rectangular areas of one sheet.
struct Range_Object {
    HGLOBAL hxRef;
    LPXLOPER ptr_xRef;
    HGLOBAL hxlmref;
    LPXLMREF ptr_xlmref; // count = areas, one XLREF per area
};

// A worksheet or macro-sheet file (a family of files "NAME.XLS", "NAME.X1S", ... for several sheets).
struct Workfile_Object {
    int16_t is_open;          // 1 when open in Excel and entry 0 of the sheet list is known
    HGLOBAL hfilename;        // block of KV_WF_NAME_SIZE bytes
    uint16_t sheet_capacity;  // entries of the sheet list
    char *bytefilename;       // name without path: length byte, text, terminator
    DWORD *ptr_sheetlist;     // entry k-1: Excel's sheet id of sheet k
    HGLOBAL h_sheetlist;
    uint16_t num_sheets;
};

// Scratch instances, constructed and destroyed around each use.
extern Cell_Object G_CELL_OBJECT;
extern Range_Object G_RANGE_OBJECT;
extern Workfile_Object G_WORKFILE_OBJECT;

// ---- cells ---------------------------------------------------------------------------------------
int16_t LCICLCONSTRUCTCOORDS(const char *filename, uint16_t col, uint16_t row, Cell_Object *cell);
int16_t LCICLCONSTRUCTAF(Cell_Object *cell); // the calling cell of a macro function
int16_t LCICLSETROW(Cell_Object *cell, uint16_t row);
int16_t LCICLSETCOL(Cell_Object *cell, uint16_t col);
// The cell's sheet name, upper-cased, at most len - 1 characters.
int16_t LCICLGETFILENAME(Cell_Object cell, int16_t len, char *buffer);
int16_t LCICLGETVALTYPE(Cell_Object *cell, int16_t *code);
int16_t LCICLGETVALNUM(Cell_Object *cell, float *value); // numbers and blanks only
int16_t LCICLGETVALSTR(Cell_Object *cell, int16_t len, char *buffer); // upper-cased
int16_t LCICLSETCONTENTSNUM(Cell_Object *cell, float value);
int16_t LCICLSETCONTENTSSTR(Cell_Object *cell, const char *text);
int16_t LCICLERASE(Cell_Object *cell); // leaves one blank; always 1
int16_t LCICLCOPY(Cell_Object *source, Cell_Object *destination); // always 1
int16_t LCICLDESTROY(Cell_Object *cell);

// ---- ranges -------------------------------------------------------------------------------------
int16_t LCIRGCONSTRUCTADDR(const char *address, Range_Object *range); // silent on failure
int16_t LCIRGCONSTRUCTCOORDS(const char *filename, uint16_t sheet, uint16_t areas, Range_Object *range,
                             Workfile_Object *workfile);
int16_t LCIRGINSERTSUBRANGE(Range_Object *range, uint16_t area, uint16_t first_col, uint16_t first_row,
                            uint16_t last_col, uint16_t last_row);
int16_t LCIRGGETCOORDS(Range_Object *range, uint16_t area, uint16_t *first_col, uint16_t *first_row,
                       uint16_t *last_col, uint16_t *last_row);
int16_t LCIRGGETROWCOUNT(Range_Object *range, uint16_t *count); // of the first area
int16_t LCIRGGETCOLCOUNT(Range_Object *range, uint16_t *count); // over all areas
// buffer: room for KV_SHEETNAME_ROOM; not upper-cased.
int16_t LCIRGGETNAMEANDSUBRANGES(Range_Object *range, char *buffer, uint16_t *areas);
int16_t SELECT_RANGE(Range_Object *range); // the bridge's code: 0 success, 32 failure
int16_t LCIRGSETCOLOR(Range_Object *range, int16_t colour);
int16_t LCIRGCREATENAME(Range_Object *range, const char *name); // names the first area
int16_t LCIRGFILLFORMULA(Range_Object *range, const char *formula); // the bridge's code
int16_t LCIRGFORMATNUMBER(Range_Object *range, const char *format);
int16_t LCIRGDESTROY(Range_Object *range);

// ---- workfiles -----------------------------------------------------------------------------------
int16_t LCIWFCONSTRUCTNAME(const char *filename, Workfile_Object *workfile);
int16_t LCIWFNEW(int16_t sheet_type);
int16_t LCIWFSAVE(Workfile_Object *workfile); // saves the active document in ORIGINALPATH
int16_t LCIWFINSERTSHEET(Workfile_Object *workfile, uint16_t after, uint16_t count, int16_t sheet_type);
int16_t LCIWFDELETESHEETS(Workfile_Object *workfile, uint16_t first, uint16_t count);
int16_t LCIWFDESTROY(Workfile_Object *workfile);
// out_name: room for KV_WF_NAME_SIZE.
int16_t CREATE_NEW_WORKFILE(const char *base, Workfile_Object *workfile, char *out_name);
int16_t CREATE_NEW_MACROFILE(const char *base, Workfile_Object *workfile, char *out_name);
// out: 4 bytes. "XLS"/"XLM", "X1S".."X9S", "X10".."X98"; empty above 99 (after a message).
int16_t GET_SHEET_EXTENSION(uint16_t sheet, char *out, int16_t sheet_type);
int16_t DELETE_FILE_GIVEN_ID(DWORD sheet_id);
int16_t BRINGSHEETTOTOP(const char *filename, uint16_t col, uint16_t row);
int16_t IS_FILE_ACTIVE(const char *filename);

// ---- macro arguments --------------------------------------------------------------------------------
// sheet_name: room for KV_SHEETNAME_ROOM.
int16_t GETRANGEARGINFO(LPXLOPER argument, uint16_t area, uint16_t *first_row, uint16_t *first_col,
                        uint16_t *last_row, uint16_t *last_col, char *sheet_name, uint16_t *areas,
                        const char *argument_label);
int16_t LCIMCGETARGTYPE(LPXLOPER argument, int16_t *code);
void DECODE_XLOPER_TYPE(WORD xltype, char *out); // out: room for 17
int16_t GET_INPUT_STRING(LPXLOPER argument, int16_t len, char *buffer, int16_t allow_reference);

// ---- other cell operations ---------------------------------------------------------------------------
int16_t GETCURRENTCELLLOCATION(char *buffer); // room for KV_SHEETNAME_ROOM; upper-cased
int16_t SETBESTFITCOLUMNWIDTH(Cell_Object *cell); // the bridge's code

// The counted form of a zero-terminated text (at most room - 2 characters kept).
void KV_TO_COUNTED(const char *text, char *counted, int room);
