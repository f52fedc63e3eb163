// lmacutil — entry and exit of macro functions and the argument editors.
#include "macros/lmacutil.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "addin/framewrk.h"
#include "addin/globals.h"
#include "addin/kestrova.h"
#include "kvaux/kvaux.h"
#include "kvmesh/kvmesh.h"
#include "platform/kvdlg/kvdlg.h"
#include "sheet/lch.h"
#include "sheet/port.h"
#include "util/kvlang.h"
#include "util/kvutil1.h"
#include "util/kvutil2.h"

// ---- entry and exit ----------------------------------------------------------------------------
int16_t MACRO_ENTRY(int16_t release_junk, int16_t set_caller)
{
    if (release_junk)
        GENERAL_JUNK();
    // Without set_caller neither TYPE_OF_CALLER nor the wizard is looked at, and the macro may go
    // on.
    if (!set_caller)
        return 1;
    // Set ahead of the wizard test, so it is 2 even when the answer is 0.
    TYPE_OF_CALLER = 2;
    return IS_IN_FUNCTION_WIZARD() ? 0 : 1;
}

LPXLOPER MACRO_RESULT(int16_t ok)
{
    // The record is shared and IS_IN_FUNCTION_WIZARD overwrites it too, so the returned address is
    // good only until its next use. Build the result last and return it at once.
    memset(&ALLPURPOSEXLOPER, 0, sizeof ALLPURPOSEXLOPER);
    if (ok) {
        ALLPURPOSEXLOPER.xltype = xltypeBool;
        ALLPURPOSEXLOPER.val.xbool = 1;
    } else {
        ALLPURPOSEXLOPER.xltype = xltypeErr;
        ALLPURPOSEXLOPER.val.err = xlerrValue;
    }
    return &ALLPURPOSEXLOPER;
}

int16_t MACRO_NEEDS_EXPERT(const char *word)
{
    if (!NO_NET_EXISTS(&CURRENTNET))
        return 1;
    _SprintfErrorBox(9, word);
    return 0;
}

int16_t IS_IN_FUNCTION_WIZARD(void)
{
    // Excel 4 has no wizard that calls functions while a formula is being built.
    if (EXCELVERSION < 5)
        return 0;
    memset(&ALLPURPOSEXLOPER, 0, sizeof ALLPURPOSEXLOPER);
    int16_t code = JustExcel4(xlcActivate, &ALLPURPOSEXLOPER, 0);
    int16_t inside = 0;
    // A failed call counts as being in the wizard, so in doubt the macro does not run.
    if (code != xlretSuccess)
        inside = 1;
    else if ((ALLPURPOSEXLOPER.xltype & XLTYPE_MASK) == xltypeBool && !ALLPURPOSEXLOPER.val.xbool)
        inside = 1;
    // Excel may own memory behind the answer, so it is freed once the value has been tested. After
    // a failed call there is no answer to free.
    if (code == xlretSuccess)
        JustExcel4(xlFree, nullptr, 1, &ALLPURPOSEXLOPER);
    // Leaves no stale type or pointer to freed memory in the shared record.
    memset(&ALLPURPOSEXLOPER, 0, sizeof ALLPURPOSEXLOPER);
    return inside;
}

// ---- numbers ---------------------------------------------------------------------------------------
int16_t EDIT_MACRO_FLOAT_PARAMETER(const char *macro, const char *field, LPXLOPER argument, float *out,
                                   int16_t may_default, int16_t check_min, float min, int16_t check_max, float max,
                                   float default_value, int16_t allow_cell, int16_t digits, int16_t *defaulted)
{
    *defaulted = 0;
    // A null argument is treated like an omitted one. The mask removes the flag bits that can
    // accompany the type, so the comparisons below see the plain type.
    WORD type = argument ? (WORD)(argument->xltype & XLTYPE_MASK) : (WORD)xltypeMissing;
    float value = 0.0f;
    if (type == xltypeMissing) {
        if (!may_default)
            return (int16_t)_SprintfErrorBox(60, macro, field);
        // A default is the macro's own choice: it is not held to the bounds.
        *out = default_value;
        *defaulted = 1;
        return 1;
    }
    // A number too large for single precision, such as 1e300, becomes infinite here and is refused
    // by the finite test further down.
    if (type == xltypeNum)
        value = (float)argument->val.num;
    else if (type == xltypeInt)
        value = (float)argument->val.w;
    else if ((type == xltypeRef || type == xltypeSRef) && allow_cell) {
        // A reference gets here only with allow_cell set; otherwise it ends in message 96 like any
        // other unsuitable type.
        uint16_t r1, c1, r2, c2, areas;
        char sheet[KV_SHEETNAME_ROOM];
        if (!GETRANGEARGINFO(argument, 1, &r1, &c1, &r2, &c2, sheet, &areas, "Float"))
            return 0;
        // The corners must coincide: R2C3 alone passes, while R2C3:R2C4 is refused.
        if (r1 != r2 || c1 != c2)
            return (int16_t)_SprintfErrorBox(138, macro, field);
        Cell_Object cell;
        if (!LCICLCONSTRUCTCOORDS(sheet, c1, r1, &cell))
            return 0;
        int16_t read = LCICLGETVALNUM(&cell, &value);
        // The cell object is released before the result is examined, so a failed read releases it
        // as well.
        LCICLDESTROY(&cell);
        if (!read)
            return (int16_t)_SprintfErrorBox(83, macro, field, "FLOAT");
    } else
        return (int16_t)_SprintfErrorBox(96, macro, field);
    // A cell may hold what single precision cannot; such a value is no number for us.
    if (!std::isfinite(value))
        return (int16_t)_SprintfErrorBox(96, macro, field);
    char bound[48]; // KVDLG_DTOA writes up to 41 bytes
    // Both bounds are inclusive: with min = 0 and max = 10 the values 0 and 10 pass. After a
    // refusal out has not been written.
    if (check_min && min > value)
        return (int16_t)_SprintfErrorBox(2, macro, field, KVDLG_DTOA(min, bound, digits));
    if (check_max && max < value)
        return (int16_t)_SprintfErrorBox(8, macro, field, KVDLG_DTOA(max, bound, digits));
    *out = value;
    return 1;
}

// The whole-number editors: the number editor with the bounds as numbers, then a value the type
// cannot hold (beyond, refused with beyond_message) or one with a fraction is refused.
template <typename T>
static int16_t edit_whole_parameter(const char *macro, const char *field, LPXLOPER argument, T *out,
                                    int16_t may_default, int16_t check_min, T min, int16_t check_max, T max,
                                    T default_value, int16_t allow_cell, bool (*beyond)(float), int beyond_message)
{
    float value;
    int16_t defaulted;
    // The number editor shows its own message when it fails, so this level just passes the 0 on.
    if (!EDIT_MACRO_FLOAT_PARAMETER(macro, field, argument, &value, may_default, check_min, (float)min, check_max,
                                    (float)max, (float)default_value, allow_cell, 0, &defaulted))
        return 0;
    // The default is taken from default_value and not from value, because a large 32-bit whole
    // number may have been rounded on its way through float.
    if (defaulted) {
        *out = default_value;
        return 1;
    }
    // This must come before the cast at the end, since converting a float outside the type's range
    // is undefined in C++.
    if (beyond(value))
        return (int16_t)_SprintfErrorBox(beyond_message, macro, field);
    // 2.5 differs from its floor 2 and is refused; -3.0 equals its floor and passes, so the cast
    // loses nothing.
    if (value != std::floor(value))
        return (int16_t)_SprintfErrorBox(78, macro, field);
    *out = (T)value;
    return 1;
}

int16_t EDIT_MACRO_INT_PARAMETER(const char *macro, const char *field, LPXLOPER argument, int16_t *out,
                                 int16_t may_default, int16_t check_min, int16_t min, int16_t check_max, int16_t max,
                                 int16_t default_value, int16_t allow_cell)
{
    // The accepted range is symmetric, -32767 to 32767, so -32768 is refused with message 86 even
    // when no minimum is checked.
    return edit_whole_parameter<int16_t>(macro, field, argument, out, may_default, check_min, min, check_max, max,
                                         default_value, allow_cell,
                                         [](float v) { return v < -32767.0f || v > 32767.0f; }, 86);
}

int16_t EDIT_MACRO_LONG_PARAMETER(const char *macro, const char *field, LPXLOPER argument, int32_t *out,
                                  int16_t may_default, int16_t check_min, int32_t min, int16_t check_max, int32_t max,
                                  int32_t default_value, int16_t allow_cell)
{
    // 2147483648 itself is representable as a float but not as a 32-bit value: refuse it
    // rather than let the conversion overflow.
    return edit_whole_parameter<int32_t>(macro, field, argument, out, may_default, check_min, min, check_max, max,
                                         default_value, allow_cell,
                                         [](float v) { return v < -2147483648.0f || v >= 2147483648.0f; }, 94);
}

// ---- texts and logical values ----------------------------------------------------------------------
int16_t EDIT_MACRO_STR_PARAMETER(const char *macro, const char *field, LPXLOPER argument, int16_t may_default,
                                 char *out, const char *default_text, int16_t max_length, int16_t allow_cell)
{
    // Emptied first, so a refused argument leaves an empty text and not the caller's earlier
    // content.
    out[0] = 0;
    WORD type = argument ? (WORD)(argument->xltype & XLTYPE_MASK) : (WORD)xltypeMissing;
    int omitted = type == xltypeMissing;
    if (!omitted) {
        char text[KV_MACRO_STR_ROOM];
        if (!GET_INPUT_STRING(argument, (int16_t)sizeof text, text, allow_cell))
            return (int16_t)_SprintfErrorBox(100, macro, field);
        // A text of blanks counts as no argument, so may_default decides between the default and
        // message 60.
        if (ALLBLANKS(text))
            omitted = 1;
        else {
            // Too long a text is refused, not cut. With max_length 8, eight characters plus the
            // closing 0 fill the 9 bytes the caller provides, and a ninth character gives message
            // 130.
            if ((int)strlen(text) > max_length)
                return (int16_t)_SprintfErrorBox(130, macro, field, (int)max_length);
            strcpy(out, text);
            return 1;
        }
    }
    if (!may_default)
        return (int16_t)_SprintfErrorBox(60, macro, field);
    // The default is not measured against max_length, so out must have room for it; a null
    // default_text gives an empty text.
    strcpy(out, default_text ? default_text : "");
    return 1;
}

int16_t EDIT_MACRO_BOOL_PARAMETER(const char *macro, const char *field, LPXLOPER argument, int16_t may_default,
                                  int16_t *out, int16_t default_value)
{
    WORD type = argument ? (WORD)(argument->xltype & XLTYPE_MASK) : (WORD)xltypeMissing;
    if (type == xltypeMissing) {
        if (!may_default)
            return (int16_t)_SprintfErrorBox(60, macro, field);
        *out = default_value;
        return 1;
    }
    // Only a real logical value is accepted. The number 1, the text TRUE or a cell reference ends
    // in message 29.
    if (type != xltypeBool)
        return (int16_t)_SprintfErrorBox(29, macro, field);
    *out = argument->val.xbool ? 1 : 0;
    return 1;
}

// ---- ranges ---------------------------------------------------------------------------------------------
int16_t EDIT_MACRO_RANGE_PARAMETER(const char *macro, const char *field, LPXLOPER argument, char *sheet_name,
                                   uint16_t *rows, uint16_t *columns, char *range_text, char *spare,
                                   uint16_t *areas)
{
    // The loop below adds to columns and appends to range_text, so both must start out empty.
    if (range_text)
        range_text[0] = 0;
    *rows = *columns = 0;
    *areas = 0;
    sheet_name[0] = 0;
    // Preset to a type that is refused, so an argument whose type is not reported cannot pass as a
    // range.
    int16_t code = VT_ERROR;
    LCIMCGETARGTYPE(argument, &code);
    if (code != VT_RANGE) {
        char text[KV_MESSAGE_ROOM];
        if (_SprintfMessage(text, 131, macro, field))
            ERRORBOXWITHHOOK(text);
        return 0;
    }
    // Starting at 1 gets the loop to the first area. GETRANGEARGINFO receives the address of
    // count, and the loop condition reads it again after each area.
    uint16_t count = 1;
    for (uint16_t i = 1; i <= count; i++) {
        uint16_t r1, c1, r2, c2;
        if (!GETRANGEARGINFO(argument, i, &r1, &c1, &r2, &c2, sheet_name, &count, "Range"))
            return 0;
        // Both corners are included, so rows 2 to 11 make a height of 10.
        uint16_t height = (uint16_t)(r2 - r1 + 1);
        // Areas are taken side by side: heights must agree and widths add up. Two areas of 10 rows
        // with 2 and 3 columns give rows = 10 and columns = 5.
        if (i > 1 && height != *rows)
            return (int16_t)_SprintfErrorBox(52, macro, field);
        *rows = height;
        *columns = (uint16_t)(*columns + (c2 - c1 + 1));
        if (range_text) {
            char area[KV_SHORTREF_ROOM];
            if (MAKE_SHORTRANGE_STR(area, c1, r1, c2, r2, 0, nullptr) != xlretSuccess)
                return 0;
            // The 2 covers a one-character separator and the closing 0. With 1190 characters used,
            // an area text of 8 still fits the 1200 bytes, and one of 9 is refused.
            size_t used = strlen(range_text);
            if (used + strlen(area) + 2 > KV_MACRO_RANGES_ROOM)
                return (int16_t)_SprintfErrorBox(131, macro, field);
            if (i > 1)
                strcat(range_text, INTERNATIONAL_STRUCT.list_sep_text);
            strcat(range_text, area);
        }
    }
    *areas = count;
    if (range_text) {
        // A named range is shown and stored by its name, as the dialogs would.
        char name[KV_MACRO_STR_ROOM];
        // The name replaces the joined text only if it is not empty and fits the same room;
        // otherwise the R1C1 text stays.
        if (GETRANGENAMEOFRANGE(sheet_name, range_text, name) && name[0] &&
            strlen(name) < KV_MACRO_RANGES_ROOM)
            strcpy(range_text, name);
    }
    // Done last, so the calls above receive the sheet name in its original spelling.
    LSTRUPR(sheet_name);
    return 1;
}

// ---- flat copies --------------------------------------------------------------------------------------------
int16_t GET_SIZE_NEEDED_TO_COPY_XLOPER(LPXLOPER argument, uint16_t *size)
{
    // The cases here must match those in COPY_FIRST_XLOPER_TO_SECOND, which writes exactly this
    // many bytes without checking the room.
    WORD type = (WORD)(argument->xltype & XLTYPE_MASK);
    size_t bytes = sizeof(XLOPER);
    // An Excel text starts with its length byte. For ABC the extra bytes are 1 + 3 + 1 = 5,
    // counting the closing 0. Without the unsigned cast a length above 127 could turn negative.
    if (type == xltypeStr && argument->val.str)
        bytes += (unsigned char)argument->val.str[0] + 2;
    else if (type == xltypeRef && argument->val.mref.lpmref)
        bytes += XLMREF_SIZE(argument->val.mref.lpmref->count);
    *size = (uint16_t)bytes;
    return 1;
}

int16_t COPY_FIRST_XLOPER_TO_SECOND(LPXLOPER argument, void *destination)
{
    LPXLOPER copy = (LPXLOPER)destination;
    *copy = *argument;
    // The data goes directly behind the record, in the same block, so one allocation and one
    // release cover both.
    char *behind = (char *)destination + sizeof(XLOPER);
    WORD type = (WORD)(argument->xltype & XLTYPE_MASK);
    if (type == xltypeStr && argument->val.str) {
        unsigned n = (unsigned char)argument->val.str[0];
        memcpy(behind, argument->val.str, n + 1);
        // The closing 0 is not part of an Excel text; it lets the characters after the length byte
        // be used as a C string.
        behind[n + 1] = 0;
        // The pointer now leads into the destination block itself, so that block must stay at its
        // address: moving it byte by byte would leave the pointer aimed at the old place.
        copy->val.str = behind;
    } else if (type == xltypeRef && argument->val.mref.lpmref) {
        // XLMREF_SIZE depends on the number of areas, so a reference with several areas is copied
        // with all of them.
        memcpy(behind, argument->val.mref.lpmref, XLMREF_SIZE(argument->val.mref.lpmref->count));
        copy->val.mref.lpmref = (LPXLMREF)behind;
    }
    // The copy is ours, whoever owned the original's memory.
    copy->xltype = (WORD)(copy->xltype & XLTYPE_MASK);
    return 1;
}

void MACRO_COPY_TEXT(char *field, unsigned room, const char *src)
{
    // With no room at all, not even the closing 0 may be written.
    if (!room)
        return;
    size_t n = src ? strlen(src) : 0;
    // One byte is kept for the closing 0: a 10-character text in a field of 8 keeps its first 7. A
    // null src counts as an empty text.
    if (n > room - 1)
        n = room - 1;
    if (n)
        memcpy(field, src, n);
    // Bytes behind the 0 keep their old content, so compare such fields as texts and not byte by
    // byte.
    field[n] = 0;
}
