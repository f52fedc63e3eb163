// framewrk — the Excel call bridge: checked and unchecked calls, and the temporary pool
// from which the arguments of one call are built.
#include "addin/framewrk.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/kvdlg/kvdlg.h"
#include "platform/win16/win16.h"
#include "util/kvutil1.h"

// Carries requests to Excel and supplies the memory for their arguments. The TEMP... builders take
// records from a pool, QELEXCEL or JustExcel4 passes them to Excel4v, and both empty the pool
// before returning, so a record that must survive several calls has to be the caller's own.
// INITFRAMEWORK has to run before the first TEMP... call, and CLOSEFRAMEWRK ends the pool. A
// builder that gets no memory returns null, which the calling routines turn into xlretFailed
// without reaching Excel. The pool, its counters and MSGSTR are global state without locking.
char MSGSTR[MSGSTR_SIZE];
char MINIBUFFER[MINIBUFFER_SIZE];
XLOPER ALLPURPOSEXLOPER;

// ---- the temporary pool ------------------------------------------------------------------------
// The first block lives from INITFRAMEWORK to CLOSEFRAMEWRK. When one call's arguments outgrow
// it, further blocks are chained so that values already handed out never move; the reset after
// the call folds them into one larger first block.
#define POOL_START_BYTES 200
#define POOL_STEP_BYTES 100
#define POOL_MAX_EXTRA 32
#define POOL_ALIGN 8 // doubles and pointers inside XLOPERs need it

struct POOL_BLOCK {
    HGLOBAL handle;
    char *ptr;
    uint16_t size; // bytes
    uint16_t used; // bytes handed out from this block
};

static HGLOBAL h_temp_pool;       // the first block
// The byte counts are 16 bits wide, so GETTEMPMEMORY refuses growth past 0xFFFF rather than let
// this total wrap.
static uint16_t temp_pool_size;   // bytes of all blocks together
static char *ptr_temp_pool;       // the first block, locked for the pool's life
static uint16_t temp_pool_used;   // bytes handed out since the last reset
static uint16_t first_block_used; // of those, from the first block
static uint16_t first_block_size; // bytes of the first block
static POOL_BLOCK extra_blocks[POOL_MAX_EXTRA]; // chained blocks, in order of use
static int extra_count;

// Receives Excel's answer when the caller passes no result record; holds nothing between calls.
static XLOPER default_result;

// Indexed by bit position in Excel's return code, so the order must not change: xlretFailed is 32,
// bit 5, and picks "Command failed".
static const char *const RETURN_CODE_TEXT[7] = {
    "Internal Error: Notify ZWK - Macro Halted\n",
    "Internal Error: Notify ZWK - Invalid Function Number\n",
    "Internal Error: Notify ZWK - Invalid Number of Arguments\n",
    "Internal Error: Notify ZWK - Invalid XLOPER\n",
    "Internal Error: Notify ZWK - Stack Overflow\n",
    "Internal Error: Notify ZWK - Command failed\n",
    "Internal Error: Notify ZWK - Uncalced cell\n",
};

static const char ZERO_PARAMETER_TEXT[] =
    "Internal Error: Notify ZWK - A zero parameter is being passed to Excel. Check memory...\n";

static void free_extra_blocks(void)
{
    for (int i = 0; i < extra_count; i++) {
        GlobalUnlock(extra_blocks[i].handle);
        GlobalFree(extra_blocks[i].handle);
        temp_pool_size = (uint16_t)(temp_pool_size - extra_blocks[i].size);
        extra_blocks[i] = POOL_BLOCK{};
    }
    extra_count = 0;
}

// After a call nothing is handed out, so the chain can become one block of the grown size.
static void fold_extra_blocks(void)
{
    // The total has to be saved first because free_extra_blocks lowers it: with a 200-byte first
    // block and a 200-byte extra one, grown stays 400 while temp_pool_size drops to 200.
    uint16_t grown = temp_pool_size;
    free_extra_blocks();
    if (grown <= temp_pool_size || !h_temp_pool)
        return;
    // The block may move when resized, so it is unlocked here and its address is taken again
    // below, even if the resize failed and the old block remains.
    GlobalUnlock(h_temp_pool);
    HGLOBAL larger = GlobalReAlloc(h_temp_pool, grown, GHND);
    if (larger) {
        h_temp_pool = larger;
        temp_pool_size = grown;
        first_block_size = grown;
    }
    ptr_temp_pool = (char *)GlobalLock(h_temp_pool);
    // Without an address the pool is given up. Its null pointer makes GETTEMPMEMORY refuse
    // requests until INITFRAMEWORK builds a new one.
    if (!ptr_temp_pool) {
        ERRORBOXWITHHOOK("Internal Error: Notify ZWK - GetTempMemory Could Not Re-LOCK\n");
        GlobalFree(h_temp_pool);
        h_temp_pool = 0;
        temp_pool_size = 0;
        first_block_size = 0;
    }
}

// Tries the first block, then the newest extra block, then allocates another.
void *GETTEMPMEMORY(uint16_t bytes)
{
    if (!ptr_temp_pool) {
        ERRORBOXWITHHOOK("Internal Error: Notify ZWK - Calling GetTempMemory With No ptr_MemBlock");
        return nullptr;
    }
    // Rounds up to a multiple of 8 in 32 bits, so 20 bytes become 24 and a request near 65535
    // cannot wrap to a small number.
    uint32_t need = ((uint32_t)bytes + POOL_ALIGN - 1) / POOL_ALIGN * POOL_ALIGN;
    // Once a block is chained, the space left in the first one stays unused until the next reset.
    if (!extra_count && first_block_used + need <= first_block_size) {
        void *p = ptr_temp_pool + first_block_used;
        first_block_used = (uint16_t)(first_block_used + need);
        temp_pool_used = (uint16_t)(temp_pool_used + need);
        return p;
    }
    POOL_BLOCK *last = extra_count ? &extra_blocks[extra_count - 1] : nullptr;
    if (last && last->used + need <= last->size) {
        void *p = last->ptr + last->used;
        last->used = (uint16_t)(last->used + need);
        temp_pool_used = (uint16_t)(temp_pool_used + need);
        return p;
    }

    // Grow by 100-byte steps until the request fits in the new block.
    uint32_t step = (need + POOL_STEP_BYTES - 1) / POOL_STEP_BYTES * POOL_STEP_BYTES;
    if (step == 0)
        step = POOL_STEP_BYTES;
    // With 104 of 200 bytes used, a request for 150 needs 152, so step is 200 and the total
    // becomes 400. The sum is checked in 32 bits before anything is allocated.
    if (extra_count == POOL_MAX_EXTRA || temp_pool_size + step > 0xFFFF) {
        ERRORBOXWITHHOOK("Internal Error: Notify ZWK - GetTempMemory Could Not Re-Alloc");
        return nullptr;
    }
    HGLOBAL h = GlobalAllocLabeled(GHND, step, "GetTempMemory (h_temp_pool)");
    if (!h) {
        ERRORBOXWITHHOOK("Internal Error: Notify ZWK - GetTempMemory Could Not Re-Alloc");
        return nullptr;
    }
    char *p = (char *)GlobalLock(h);
    if (!p) {
        GlobalFree(h);
        ERRORBOXWITHHOOK("Internal Error: Notify ZWK - GetTempMemory Could Not Re-LOCK");
        return nullptr;
    }
    extra_blocks[extra_count++] = POOL_BLOCK{h, p, (uint16_t)step, (uint16_t)need};
    temp_pool_size = (uint16_t)(temp_pool_size + step);
    temp_pool_used = (uint16_t)(temp_pool_used + need);
    return p;
}

// Ends the life of all temporary values by resetting the counters; the bytes themselves are not
// cleared. Folding waits until now because resizing may move the first block.
int16_t FREEALLTEMPMEMORY(void)
{
    temp_pool_used = 0;
    first_block_used = 0;
    if (extra_count)
        fold_extra_blocks();
    return 1;
}

uint16_t KVFRAMEWRK_POOL_USED(void) { return temp_pool_used; }
// xlAutoClose reads zero here as a sign that the add-in is already closed.
uint16_t KVFRAMEWRK_POOL_SIZE(void) { return temp_pool_size; }

// Each failure leaves h_temp_pool at zero and ptr_temp_pool null, so a later attempt starts from
// nothing.
int16_t INITFRAMEWORK(void)
{
    if (h_temp_pool)
        CLOSEFRAMEWRK(); // a second start must not leak the first pool
    h_temp_pool = 0;
    ptr_temp_pool = nullptr;
    temp_pool_size = 0;
    temp_pool_used = 0;
    first_block_used = 0;
    extra_count = 0;
    default_result.xltype = xltypeNil;

    h_temp_pool = GlobalAllocLabeled(GHND, POOL_START_BYTES, "InitFramewrk (h_temp_pool)");
    if (!h_temp_pool) {
        ERRORBOXWITHHOOK("Internal Programmer Error: Notify ZWK - InitFramewrk Allocation Failed");
        return 0;
    }
    ptr_temp_pool = (char *)GlobalLock(h_temp_pool);
    if (!ptr_temp_pool) {
        ERRORBOXWITHHOOK("Internal Programmer Error: Notify ZWK - InitFramewrk LOCK Failed");
        GlobalFree(h_temp_pool);
        h_temp_pool = 0;
        return 0;
    }
    temp_pool_size = POOL_START_BYTES;
    first_block_size = POOL_START_BYTES;
    return 1;
}

// Clears the handle and pointer after freeing, so a repeated call frees nothing twice and
// GETTEMPMEMORY refuses requests.
int16_t CLOSEFRAMEWRK(void)
{
    free_extra_blocks();
    if (h_temp_pool) {
        GlobalUnlock(h_temp_pool);
        GlobalFree(h_temp_pool);
    }
    h_temp_pool = 0;
    ptr_temp_pool = nullptr;
    temp_pool_size = 0;
    first_block_size = 0;
    temp_pool_used = 0;
    first_block_used = 0;
    return 1;
}

// ---- temporary values ------------------------------------------------------------------------------
static LPXLOPER temp_oper(WORD type)
{
    LPXLOPER x = (LPXLOPER)GETTEMPMEMORY(sizeof(XLOPER));
    if (x) {
        // Pool bytes may hold a previous call's record, so they are cleared before the type is
        // set.
        memset(x, 0, sizeof(XLOPER));
        x->xltype = type;
    }
    return x;
}

// A null from the pool is passed on by each TEMP... routine; collect_arguments then finds it and
// the call is not made.
LPXLOPER TEMPNUM(double d)
{
    LPXLOPER x = temp_oper(xltypeNum);
    if (x)
        x->val.num = d;
    return x;
}

// The record stores only the pointer, so the text must stay in place and unchanged until the Excel
// call has returned.
LPXLOPER TEMPSTR(const char *counted_text)
{
    LPXLOPER x = temp_oper(xltypeStr);
    if (x)
        x->val.str = (char *)counted_text; // Excel only reads an argument's text
    return x;
}

LPXLOPER TEMPBOOL(int16_t b)
{
    LPXLOPER x = temp_oper(xltypeBool);
    if (x)
        x->val.xbool = b ? 1 : 0;
    return x;
}

LPXLOPER TEMPINT(int16_t i)
{
    LPXLOPER x = temp_oper(xltypeInt);
    if (x)
        x->val.w = i;
    return x;
}

LPXLOPER TEMPERR(int16_t code)
{
    LPXLOPER x = temp_oper(xltypeErr);
    if (x)
        x->val.err = (WORD)code;
    return x;
}

LPXLOPER TEMPMISSING(void) { return temp_oper(xltypeMissing); }

LPXLOPER TEMPACTIVEREF(WORD first_row, WORD last_row, BYTE first_col, BYTE last_col)
{
    // Straight to Excel: going through QELEXCEL would empty the pool under the caller's
    // other arguments.
    XLOPER sheet;
    memset(&sheet, 0, sizeof sheet);
    if (Excel4(xlSheetId, &sheet, 0) != xlretSuccess)
        return nullptr;
    if ((sheet.xltype & XLTYPE_MASK) != xltypeRef) {
        Excel4(xlFree, nullptr, 1, &sheet);
        return nullptr;
    }
    // The sheet id is copied out before xlFree, which releases what Excel attached to the record.
    DWORD id = sheet.val.mref.idSheet;
    Excel4(xlFree, nullptr, 1, &sheet);

    LPXLOPER x = temp_oper(xltypeRef);
    if (!x)
        return nullptr;
    // The reference needs a second pool piece for its one-rectangle table. Both pieces end at the
    // same reset, so neither is freed separately.
    LPXLMREF m = (LPXLMREF)GETTEMPMEMORY(XLMREF_SIZE(1));
    if (!m)
        return nullptr;
    m->count = 1;
    m->reftbl[0].rwFirst = first_row;
    m->reftbl[0].rwLast = last_row;
    m->reftbl[0].colFirst = first_col;
    m->reftbl[0].colLast = last_col;
    x->val.mref.lpmref = m;
    x->val.mref.idSheet = id;
    return x;
}

// First and last are both inclusive: row 4, column 2 gives the single cell C5.
LPXLOPER TEMPACTIVECELL(WORD row, BYTE col) { return TEMPACTIVEREF(row, row, col, col); }
LPXLOPER TEMPACTIVEROW(WORD row) { return TEMPACTIVEREF(row, row, 0, 255); }
LPXLOPER TEMPACTIVECOLUMN(BYTE col) { return TEMPACTIVEREF(0, 16383, col, col); }

// ---- messages ------------------------------------------------------------------------------------------
void EXPLAIN_XLOPER_ERR(int function_number, int16_t error_code, const char *routine_name)
{
    static const struct {
        int16_t code;
        const char *name;
    } names[] = {{xlerrNull, "xlerrNull"}, {xlerrDiv0, "xlerrDiv0"}, {xlerrValue, "xlerrValue"},
                 {xlerrRef, "xlerrRef"},   {xlerrName, "xlerrName"}, {xlerrNum, "xlerrNum"},
                 {xlerrNA, "xlerrNA"}};
    // The flag bits stay in this number: xlcAlert, 118 with xlCommand (0x8000), is shown as 32886.
    unsigned fn = (unsigned)(function_number & 0xFFFF);
    if (routine_name)
        snprintf(MSGSTR, sizeof MSGSTR,
                 "Internal Error: Notify ZWK - Routine [%s] Called QELEXCEL(%u) - xltypeErr is ",
                 routine_name, fn);
    else
        snprintf(MSGSTR, sizeof MSGSTR, "Internal Error: Notify ZWK - Excel4(%u): xltypeErr is ", fn);
    for (const auto &n : names)
        if (n.code == error_code) {
            strncat(MSGSTR, n.name, sizeof MSGSTR - strlen(MSGSTR) - 1);
            break;
        }
    ERRORBOXWITHHOOK(MSGSTR);
}

void EXPLAIN_UNEXPECTED_TYPE(int function_number, uint16_t actual_type, const char *routine_name)
{
    static const struct {
        WORD bit;
        const char *name;
    } names[] = {{xltypeNum, "xltypeNum"},     {xltypeStr, "xltypeStr"},   {xltypeBool, "xltypeBool"},
                 {xltypeRef, "xltypeRef"},     {xltypeMulti, "xltypeMulti"}, {xltypeNil, "xltypeNil"},
                 {xltypeSRef, "xltypeSRef"},   {xltypeInt, "xltypeInt"}};
    unsigned fn = (unsigned)(function_number & 0xFFFF);
    if (routine_name)
        snprintf(MSGSTR, sizeof MSGSTR,
                 "Internal Error: Notify ZWK, Routine [%s] Called QELEXCEL(%u) which returned unexpected type of ",
                 routine_name, fn);
    else
        snprintf(MSGSTR, sizeof MSGSTR,
                 "Internal Error: Notify ZWK, QELEXCEL(%u) returned unexpected type of ", fn);
    // There is no break because the names are matched bit by bit; a type outside the table leaves
    // the message without a name.
    for (const auto &n : names)
        if (actual_type & n.bit)
            strncat(MSGSTR, n.name, sizeof MSGSTR - strlen(MSGSTR) - 1);
    ERRORBOXWITHHOOK(MSGSTR);
}

static void explain_failed_call(int function_number, int rc, const char *routine_name)
{
    static const struct {
        int bit;
        const char *text;
    } flags[] = {{xlCommand, " | xlCommand"}, {xlSpecial, " | xlSpecial"}, {xlIntl, " | xlIntl"},
                 {xlPrompt, " | xlPrompt"}};
    // The flags are cut off here and spelled out below, so xlcAlert appears as 118 | xlCommand.
    unsigned number = (unsigned)(function_number & 0x0FFF);
    if (routine_name)
        snprintf(MSGSTR, sizeof MSGSTR, "Internal Error: Notify ZWK - Routine [%s] Called Excel4(%u",
                 routine_name, number);
    else
        snprintf(MSGSTR, sizeof MSGSTR, "Internal Error: Notify ZWK - Excel4(%u", number);
    for (const auto &f : flags)
        if (function_number & f.bit)
            strncat(MSGSTR, f.text, sizeof MSGSTR - strlen(MSGSTR) - 1);
    strncat(MSGSTR, ") callback failed:", sizeof MSGSTR - strlen(MSGSTR) - 1);
    ERRORBOXWITHHOOK(MSGSTR);
    // A return code can carry several bits, and each one of the seven that is set gets its own
    // box.
    for (int i = 0; i < 7; i++)
        if (rc & (1 << i))
            ERRORBOXWITHHOOK(RETURN_CODE_TEXT[i]);
}

// ---- the calls ----------------------------------------------------------------------------------------------
#define MAX_ARGUMENTS 30

// Collects the arguments; 0 when one is null (after the message), -1 when there are too many.
static int collect_arguments(int count, va_list ap, LPXLOPER *args)
{
    // Checked before any va_arg, since args has room for 30 pointers and a negative count has no
    // meaning.
    if (count < 0 || count > MAX_ARGUMENTS)
        return -1;
    int all_there = 1;
    for (int i = 0; i < count; i++) {
        args[i] = va_arg(ap, LPXLOPER);
        if (!args[i])
            all_there = 0;
    }
    if (!all_there)
        ERRORBOXWITHHOOK(ZERO_PARAMETER_TEXT);
    return all_there;
}

// Collects the arguments, calls Excel, reports a failure, releases an answer nobody asked for and
// empties the pool. Call errors and xltypeErr results both come back as xlretFailed, so callers
// test a single value; a type mismatch is reported but leaves the answer at xlretSuccess.
int16_t QELEXCEL(const char *routine_name, int16_t enable_xl_messages, uint16_t expected_types,
                 int16_t explain_error, int function_number, LPXLOPER result, int count, ...)
{
    LPXLOPER args[MAX_ARGUMENTS];
    va_list ap;
    va_start(ap, count);
    int collected = collect_arguments(count, ap, args);
    va_end(ap);
    if (collected == 0) {
        FREEALLTEMPMEMORY();
        return xlretFailed;
    }

    LPXLOPER res = result ? result : &default_result;
    int rc;
    // Excel is not called in this case, so res is unfilled; the nonzero rc keeps the checks below
    // from reading it.
    if (collected < 0) {
        rc = xlretInvCount; // Excel takes at most 30 arguments
    } else {
        if (enable_xl_messages)
            ENABLE_XL_MESSAGES(1);
        rc = Excel4v(function_number, res, count, args);
        if (enable_xl_messages)
            ENABLE_XL_MESSAGES(0);
    }

    int16_t answer = (int16_t)rc;
    if (rc != xlretSuccess) {
        explain_failed_call(function_number, rc, routine_name);
        answer = xlretFailed;
    } else if ((res->xltype & XLTYPE_MASK) == xltypeErr) {
        if (explain_error == 1)
            EXPLAIN_XLOPER_ERR(function_number, (int16_t)res->val.err, routine_name);
        answer = xlretFailed;
    } else if (expected_types && !(res->xltype & expected_types)) {
        EXPLAIN_UNEXPECTED_TYPE(function_number, (uint16_t)(res->xltype & XLTYPE_MASK), routine_name);
    }

    // Only a successful call with a real value leaves something for xlFree. The record is then
    // reset so the next call starts with xltypeNil.
    if (!result) {
        if (rc == xlretSuccess && (default_result.xltype & XLTYPE_MASK) != xltypeErr)
            Excel4(xlFree, nullptr, 1, &default_result);
        memset(&default_result, 0, sizeof default_result);
        default_result.xltype = xltypeNil;
    }
    FREEALLTEMPMEMORY();
    return answer;
}

// Passes a null result straight to Excel, so an error value can only be noticed when the caller
// supplies a record. Unlike QELEXCEL it keeps Excel's own return code, for example 4 for a wrong
// argument count.
int16_t JustExcel4(int function_number, LPXLOPER result, int count, ...)
{
    LPXLOPER args[MAX_ARGUMENTS];
    va_list ap;
    va_start(ap, count);
    int collected = collect_arguments(count, ap, args);
    va_end(ap);
    if (collected == 0) {
        FREEALLTEMPMEMORY();
        return xlretFailed;
    }
    int rc = collected < 0 ? (int)xlretInvCount : Excel4v(function_number, result, count, args);
    if (result && rc == xlretSuccess && (result->xltype & XLTYPE_MASK) == xltypeErr)
        rc = xlretFailed;
    FREEALLTEMPMEMORY();
    return (int16_t)rc;
}
